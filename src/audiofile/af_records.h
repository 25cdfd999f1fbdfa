// The records behind the public handles and the format handler table. Private to the library
// (and its tests).
#pragma once

#include "audiofile/af.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum {
  AF_HANDLE_MARK = 48003,
  AF_SETUP_MARK = 48004,
  AF_TRACK_MARK = 48005,
};

enum {
  AF_READ_ACCESS = 1,
  AF_WRITE_ACCESS = 2,
};

struct AFfilesetup {
  int valid = AF_SETUP_MARK;
  int fileFormat = FormatAiffc;
  int trackCount = 1;
  std::vector<int> trackIds{DEFAULT_TRACK_ID};
  int sampleFormat = SampleTwosComplement;
  int sampleWidth = 16;
  double sampleRate = 44100.0;
  int channelCount = 2;
  int compressionType = 0;
  int instrumentCount = 1;
  std::vector<int> loopIds{1, 2};
  std::vector<int> markerIds{1, 2, 3, 4};
  std::vector<std::string> markerNames{"", "", "", ""};
  int aesFlag = 0;
  std::vector<int> miscIds;
  std::vector<int> miscTypes;
  std::vector<int> miscSizes;
};

struct AFmarker {
  int id = 0;
  int64_t position = 0;  // frames
  int64_t positionFieldPos = 0;
  int64_t idFieldPos = 0;
  std::string name;
};

struct AFloop {
  int id = 0;
  int playMode = 0;
  int beginMarker = 0;
  int endMarker = 0;
  int64_t beginFieldPos = 0;
  int64_t endFieldPos = 0;
  int64_t modeFieldPos = 0;
};

struct AFinstrument {
  int id = 0;
  std::vector<AFloop> loops;
  int detune = 0;
  int gain = 0;
  int baseNote = 0;
  int lowNote = 0;
  int highNote = 0;
  int lowVelocity = 0;
  int highVelocity = 0;
  int sustainLoopId = 0;
  int releaseLoopId = 0;
};

struct AFmisc {
  int id = 0;
  int type = 0;
  int size = 0;
  std::vector<unsigned char> data;
  int64_t sizeFieldPos = 0;
  int64_t dataPos = 0;
};

struct AFtrack {
  int valid = AF_TRACK_MARK;
  int id = DEFAULT_TRACK_ID;
  int64_t dataOffset = 0;
  double sampleRate = 0.0;
  int sampleWidth = 16;
  int sampleFormat = SampleTwosComplement;
  int channelCount = 0;
  std::vector<AFmarker> markers;
  std::string compressionName;
  int compressionType = 0;
  int64_t totalSamples = 0;
  int64_t frameCount = 0;
  int fileBytesPerSample = 2;
  int memBytesPerSample = 2;
  std::vector<unsigned char> convBuffer;  // grown on demand, never shrunk
  int64_t currentSample = 0;              // counted in samples, not frames
  int64_t endOfData = 0;
  int aesFlag = 0;
  std::array<unsigned char, 24> aesData{};
  // Samples of 2 and 4 bytes are big-endian in the file: their bytes are reversed on every
  // transfer, so memory always holds them in host (little-endian) order.
  int swapBytes = 0;
};

// What each format handler keeps behind the handle.
struct AFformatData {
  virtual ~AFformatData() = default;
};

struct FormatHandler {
  int code;  // the public format code
  const char* name;
  int supported = 0;  // read and written, not only recognised
  // Refuses a setup whose values the format's header fields cannot hold (null: any setup fits).
  int (*setupFits)(const AFfilesetup* s, const char* op) = nullptr;
  long (*getVersion)(AFfilehandle* h) = nullptr;
  int (*identify)(int fd) = nullptr;
  int (*readInit)(AFfilesetup* s, AFfilehandle* h, const char* op) = nullptr;
  int (*readHeader)(AFfilehandle* h, const char* op) = nullptr;
  int (*readTrack)(AFfilehandle* h, int trackIndex, const char* op) = nullptr;
  int (*writeInit)(AFfilesetup* s, AFfilehandle* h, const char* op) = nullptr;
  int (*writeHeader)(AFfilehandle* h, const char* op) = nullptr;
  int (*closeTrack)(AFfilehandle* h, int trackId, const char* op) = nullptr;
  int (*closeUpdate)(AFfilehandle* h, const char* op) = nullptr;
};

struct AFfilehandle {
  int valid = 0;
  int fd = -1;
  int access = 0;
  std::string fileName;
  int fileFormat = 0;
  int formatRow = -1;
  int seekOk = 1;
  std::unique_ptr<AFformatData> formatData;
  std::vector<AFtrack> tracks;
  std::vector<AFinstrument> instruments;
  std::vector<AFmisc> miscs;
};

// Registry: the row of a format code, or -1; the rows in the order identification tries them.
int afRowOfFormat(int code);
int afFormatOfRow(int row);
const FormatHandler* afHandler(int row);
int afRegistryRows();

// Track helpers shared by the handlers.
// Only the default track exists; any other id is reported.
bool afTrackIdOk(int track, const char* op);
// File bytes per sample from the width, memory bytes from that (1, 2 or 4).
void afSetSampleSizes(AFtrack& t);
// Refuses a track the transfers cannot carry (no channels, width 0 or above 32 bits).
int afCheckTrackShape(const AFtrack& t, const char* op);
// Rate, width, sample format, channels and compression from a setup, and the sample sizes.
void afTrackFromSetup(AFtrack& t, const AFfilesetup* s);
// Refuses a compressed track: the transfers only carry plain samples.
int afCheckUncompressed(const AFtrack& t, const char* op);
// Sample sizes set, conversion buffer emptied, descriptor and counters at the first sample.
int afRewindTrack(AFfilehandle* h, const char* op);
// Markers, instrument and miscellaneous records of a file to be written, from its setup.
int afBuildWriteExtras(AFfilesetup* s, AFfilehandle* h, const char* op);
