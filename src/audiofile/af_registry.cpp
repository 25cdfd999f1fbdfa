// The format registry: one row per format, in the order identification tries them.
#include "audiofile/formats.h"

#include <cstring>
#include <unistd.h>

namespace {

// The entries are positional and must follow the field order of FormatHandler. A null entry is a
// step that the open and close code leaves out; the rows marked 0 offer identification and nothing
// more.
const FormatHandler registry[AF_REGISTRY_ROWS] = {
    {"AIFF", 1, nullptr, aiffIdentify, aiffReadInit, aiffReadHeader, aiffReadTrack,
     aiffWriteInit, aiffWriteHeader, aiffCloseTrack, aiffCloseUpdate},
    {"AIFF-C", 1, aifcGetVersion, aifcIdentify, aiffReadInit, aiffReadHeader, aiffReadTrack,
     aiffWriteInit, aiffWriteHeader, aiffCloseTrack, aiffCloseUpdate},
    {"Raw Data", 1, nullptr, nullptr, rawInit, rawReadHeader, nullptr, rawInit, nullptr, nullptr,
     nullptr},
    {"Sound Designer 1", 0, nullptr, sd1Identify, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"Sound Designer 2", 0, nullptr, sd2Identify, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr},
    {"NeXT .snd", 0, nullptr, nextIdentify, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"MS RIFF WAVE", 1, nullptr, waveIdentify, waveReadInit, waveReadHeader, waveReadTrack,
     waveWriteInit, waveWriteHeader, waveCloseTrack, waveCloseUpdate},
    {"Socket Raw Data", 1, nullptr, nullptr, rawInit, rawReadHeader, nullptr, rawInit, nullptr,
     nullptr, nullptr},
};

// Runs parallel to the registry: entry n is the code of row n, so a row added or moved there must
// be added or moved here as well.
const int formatCodes[AF_REGISTRY_ROWS] = {FormatAiff,           FormatAiffc,
                                           FormatRawData,        FormatSoundDesigner1,
                                           FormatSoundDesigner2, FormatNextSnd,
                                           FormatRiffWave,       FormatSocketRawData};

}  // namespace

int afRowOfFormat(int code) {
  for (int row = 0; row < AF_REGISTRY_ROWS; ++row)
    if (formatCodes[row] == code) return row;
  return -1;
}

// Neither this nor afHandler checks its index. The -1 that afRowOfFormat gives for an unknown code
// has to be caught before it is passed on.
int afFormatOfRow(int row) { return formatCodes[row]; }

const FormatHandler* afHandler(int row) { return &registry[row]; }

// Compares bytes 0 to 3 with magic and, when type is given, bytes 8 to 11 with it, stepping over
// the size field between them: "FORM", four size bytes, "AIFF". The descriptor is left moved, and
// identify restores it.
int afMagicAt0(int fd, const char* magic, const char* type) {
  unsigned char head[12];
  // A pipe fails here, before a byte has been consumed.
  if (afSeek(fd, 0, SEEK_SET) != 0) return 0;
  size_t want = type ? 12 : 4;
  if (afReadAll(fd, head, want) != ssize_t(want)) return 0;
  if (std::memcmp(head, magic, 4) != 0) return 0;
  return !type || std::memcmp(head + 8, type, 4) == 0;
}

// Reads at the current position, not at the start of the file. The caller keeps all eight bytes
// and takes the size from the last four.
int afReadFormHeader(int fd, const char* id, const char* formatName, unsigned char head[8], const char* op) {
  if (afReadAll(fd, head, 8) != 8) {
    AFreporterror(108, "%s: failed to read FORM chunk header from %s file\n", op, formatName);
    return -1;
  }
  if (std::memcmp(head, id, 4) != 0) {
    AFreporterror(109, "%s: failed to find FORM chunk id in %s file\n", op, formatName);
    return -1;
  }
  return 0;
}

int sd1Identify(int fd) { return afMagicAt0(fd, "SFIL", nullptr); }
int sd2Identify(int fd) { return afMagicAt0(fd, "Sd2f", nullptr); }
int nextIdentify(int fd) { return afMagicAt0(fd, ".snd", nullptr); }
