// Audio file library: one handle-based interface over WAVE, AIFF, AIFF-C and raw sample files.
//
// Every file holds one track, id 1001. Results are 0 / -1, null, 0 frames or 0.0 on failure; every
// failure is also reported through one process-wide error hook (code and message), which by default
// prints "Audio File Library error %d:  %s\n" on standard error.
//
// Samples in buffers are interleaved frames: 8-bit samples one byte as stored (unsigned for WAVE,
// signed for AIFF), 16-bit samples a host-order int16, 24-bit samples an int32 holding the
// sign-extended value, 32-bit samples a host-order int32, whatever the file's byte order.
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

// Error codes passed to the error hook. The numbers are part of the interface.
enum {
  AF_ERR_WARNING = 0,           // format not recognised, or recognised but not supported
  AF_ERR_BAD_HANDLE = 1,        // null or closed handle
  AF_ERR_OPEN = 3,              // the system open failed
  AF_ERR_CLOSE = 4,             // the system close failed
  AF_ERR_READ = 5,              // a read failed
  AF_ERR_WRITE = 6,             // a write failed
  AF_ERR_SEEK = 7,              // positioning failed
  AF_ERR_NO_HANDLE = 8,         // no memory for a handle
  AF_ERR_BAD_MODE = 10,         // bad open mode or access mode
  AF_ERR_NOT_READING = 12,      // seek on a handle not opened for reading
  AF_ERR_BAD_FORMAT_CODE = 13,  // unrecognised file format code
  AF_ERR_BAD_RATE = 14,         // negative sample rate
  AF_ERR_NO_MEMORY = 20,        // no memory for a buffer or a handler's record
  AF_ERR_NO_SUSTAIN_LOOP = 21,  // an instrument without its sustain loop
  AF_ERR_BAD_SETUP = 23,        // null, invalid or unwritable setup
  AF_ERR_BAD_TRACK = 24,        // wrong track id
  AF_ERR_NO_SETUP = 26,         // no memory for a setup
  AF_ERR_BAD_MISC_TYPE = 38,    // unknown miscellaneous chunk type
  AF_ERR_COMPRESSION = 47,      // compressed track, or a compression the format cannot carry
  AF_ERR_NOT_PCM = 50,          // WAVE sample coding other than PCM
  AF_ERR_CHUNK_HEADER = 108,    // the outer chunk header or a chunk header is short
  AF_ERR_FORM = 109,            // outer chunk id, size or form type wrong
  AF_ERR_DATA_CHUNK = 110,      // position query or seek in the sample data chunk
  AF_ERR_UNPARSED_CHUNK = 111,  // a chunk that could not be skipped
  AF_ERR_BAD_HEADER = 112,      // a header chunk too small, short, missing or unusable
  AF_ERR_SKIP = 115,            // the seek over a skipped chunk failed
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

// What a file's header says of its sound, also when this library cannot read the sound (a coding
// it does not decode): the header alone is walked, nothing is reported through the error hook.
struct AFheaderinfo {
  int fileFormat = -1;  // FormatAiff, FormatAiffc or FormatRiffWave
  int channels = 0;
  double rate = 0.0;
  int64_t frames = -1;  // -1 when the header does not say
  int sampleWidth = 0;
  int waveTag = 0;  // WAVE: the fmt chunk's coding (the sub-format's under the extensible tag)
  // The coding as four characters: "NONE" for integer PCM, else the AIFF-C type ("sowt",
  // "fl32", "ulaw", ...); WAVE codings by the same names ("fl32", "alaw", "ulaw"), others "ms"
  // and their tag in two hexadecimal digits.
  char compression[5] = "";
  // WAVE: the data chunk runs past the end of the file (a copy cut short).
  bool incomplete = false;
  int blockAlign = 0;  // WAVE: the bytes of one frame, as the fmt chunk says
};
// 0, or -1 when the file cannot be opened or is none of those formats.
int AFreadheaderinfo(const char* path, AFheaderinfo* info);

// Frames.
int AFreadframes(AFfilehandle* handle, int track, void* buffer, int frames);
int AFwriteframes(AFfilehandle* handle, int track, const void* buffer, int frames);
int AFseekframe(AFfilehandle* handle, int track, int64_t frame);

// Error reporting.
void AFreporterror(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
AFerrorhook AFseterrorhook(AFerrorhook hook);
