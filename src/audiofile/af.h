// Audio file library: one handle-based interface over WAVE, AIFF, AIFF-C and raw sample files.
//
// Every file holds one track, id 1001. Results are 0 / -1, null, 0 frames or 0.0 on failure; every
// failure is also reported through one process-wide error hook (code and message), which by default
// prints "Audio File Library error %d:  %s\n" on standard error.
//
// Samples in buffers are interleaved frames: 8-bit samples one byte as stored (unsigned for WAVE,
// signed for AIFF), 16-bit samples a host-order int16, 24-bit samples an int32 holding the
// sign-extended value.
#pragma once

#include <cstdint>

// Records are owned by the library; callers hold pointers only.
struct AFfilehandle;
struct AFfilesetup;

enum {
  DEFAULT_TRACK_ID = 1001,
};

// File format codes.
enum {
  FormatAiffc = 1,
  FormatAiff = 2,
  FormatSocketRawData = 7,
  FormatRawData = 10,
  FormatSoundDesigner1 = 20,
  FormatSoundDesigner2 = 30,
  FormatNextSnd = 40,
  FormatRiffWave = 50,
};

// Sample formats.
enum {
  SampleTwosComplement = 401,
  SampleUnsigned = 403,
};

// Miscellaneous chunk types of AIFF files.
enum {
  MiscCopy = 201,
  MiscAuthor = 202,
  MiscName = 203,
  MiscAnnotation = 204,
  MiscApplication = 205,
  MiscMidi = 206,
};

using AFerrorhook = void (*)(int code, const char* message);

// Opening and closing. Only the first character of mode counts: "r" or "w".
// For reading, setup may be null (the format is identified from the file); a setup forces its
// format, which is the only way to read raw sample data. Writing needs a setup.
AFfilehandle* AFopenfile(const char* path, const char* mode, AFfilesetup* setup);
AFfilehandle* AFopenfd(int fd, const char* mode, AFfilesetup* setup);
AFfilehandle* AFopennamedfd(int fd, const char* name, const char* mode, AFfilesetup* setup);
// Closes the descriptor (also one given to AFopenfd); a written file gets its header sizes here.
int AFclosefile(AFfilehandle* handle);

// Setups describe a file to be written: AIFF-C, 16-bit signed, 44100 Hz, 2 channels by default.
AFfilesetup* AFnewfilesetup();
void AFfreefilesetup(AFfilesetup* setup);
void AFinitfilefmt(AFfilesetup* setup, int format);
void AFinitrate(AFfilesetup* setup, int track, double rate);
void AFinitchannels(AFfilesetup* setup, int track, int channels);

// Queries. AFgetfilefmt stores the format's version (AIFF-C only, else 0) when version is non-null.
int AFgetfilefmt(AFfilehandle* handle, long* version);
int64_t AFgetframecnt(AFfilehandle* handle, int track);
int AFgetchannels(AFfilehandle* handle, int track);
double AFgetrate(AFfilehandle* handle, int track);
void AFgetsampfmt(AFfilehandle* handle, int track, int* sampleFormat, int* sampleWidth);
// 1 (AIFF-C) or 2 (AIFF); -1 if no format knows the file; -2 for any other known format.
// The descriptor's position is left where it was.
int AFidentifyfd(int fd);

// Frames.
int AFreadframes(AFfilehandle* handle, int track, void* buffer, int frames);
int AFwriteframes(AFfilehandle* handle, int track, const void* buffer, int frames);
int AFseekframe(AFfilehandle* handle, int track, int64_t frame);

// Error reporting.
void AFreporterror(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
AFerrorhook AFseterrorhook(AFerrorhook hook);
