// The operations of each format handler, listed in the registry.
#pragma once

#include "audiofile/af_io.h"
#include "audiofile/af_records.h"

int aiffIdentify(int fd);
int aifcIdentify(int fd);
long aifcGetVersion(AFfilehandle* h);
int aiffReadInit(AFfilesetup* s, AFfilehandle* h, const char* op);
int aiffReadHeader(AFfilehandle* h, const char* op);
int aiffReadTrack(AFfilehandle* h, int trackIndex, const char* op);
int aiffWriteInit(AFfilesetup* s, AFfilehandle* h, const char* op);
int aiffWriteHeader(AFfilehandle* h, const char* op);
int aiffCloseTrack(AFfilehandle* h, int trackId, const char* op);
int aiffCloseUpdate(AFfilehandle* h, const char* op);
int aiffSetupFits(const AFfilesetup* s, const char* op);

int waveIdentify(int fd);
int waveReadInit(AFfilesetup* s, AFfilehandle* h, const char* op);
int waveReadHeader(AFfilehandle* h, const char* op);
int waveReadTrack(AFfilehandle* h, int trackIndex, const char* op);
int waveWriteInit(AFfilesetup* s, AFfilehandle* h, const char* op);
int waveWriteHeader(AFfilehandle* h, const char* op);
int waveCloseTrack(AFfilehandle* h, int trackId, const char* op);
int waveCloseUpdate(AFfilehandle* h, const char* op);
int waveSetupFits(const AFfilesetup* s, const char* op);

int rawInit(AFfilesetup* s, AFfilehandle* h, const char* op);
int rawReadHeader(AFfilehandle* h, const char* op);

// Identifiers of the formats that are recognised but not read.
int sd1Identify(int fd);
int sd2Identify(int fd);
int nextIdentify(int fd);

// Seeks to 0 and compares the leading bytes with magic (and bytes 8-11 with type when given).
int afMagicAt0(int fd, const char* magic, const char* type);
// Reads the 8-byte header of the outer chunk into head and checks its id; the failures are
// reported as the named format's.
int afReadFormHeader(int fd, const char* id, const char* formatName, unsigned char head[8],
                     const char* op);
