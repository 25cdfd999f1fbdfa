// The format handlers the registry lists, and the helpers they share.
#pragma once

#include "audiofile/af_io.h"
#include "audiofile/af_records.h"

// One row per format, each exported by the file that implements it; the registry lists them
// in the order identification tries them.
extern const FormatHandler kAiffHandler;       // format_aiff.cpp
extern const FormatHandler kAifcHandler;       // format_aiff.cpp
extern const FormatHandler kWaveHandler;       // format_wave.cpp
extern const FormatHandler kRawHandler;        // format_raw.cpp
extern const FormatHandler kSocketRawHandler;  // format_raw.cpp

// The header walks of AFreadheaderinfo: 0 when the header held the format's description.
int afWaveHeaderInfo(int fd, AFheaderinfo* info);  // format_wave.cpp
int afAiffHeaderInfo(int fd, AFheaderinfo* info);  // format_aiff.cpp

// Seeks to 0 and compares the leading bytes with magic (and bytes 8-11 with type when given).
int afMagicAt0(int fd, const char* magic, const char* type);
// Reads the 8-byte header of the outer chunk into head and checks its id; the failures are
// reported as the named format's.
int afReadFormHeader(int fd, const char* id, const char* formatName, unsigned char head[8],
                     const char* op);
