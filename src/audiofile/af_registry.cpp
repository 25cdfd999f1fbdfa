// The format registry: one row per format, in the order identification tries them.
#include "audiofile/formats.h"

#include <unistd.h>
#include <cstring>

namespace {

// One row per format: code, name, whether it is read and written, then its operations.
const FormatHandler registry[] = {
    {FormatAiff, "AIFF", 1, aiffSetupFits, nullptr, aiffIdentify, aiffReadInit, aiffReadHeader,
     aiffReadTrack, aiffWriteInit, aiffWriteHeader, aiffCloseTrack, aiffCloseUpdate},
    {FormatAiffc, "AIFF-C", 1, aiffSetupFits, aifcGetVersion, aifcIdentify, aiffReadInit,
     aiffReadHeader, aiffReadTrack, aiffWriteInit, aiffWriteHeader, aiffCloseTrack,
     aiffCloseUpdate},
    {FormatRawData, "Raw Data", 1, nullptr, nullptr, nullptr, rawInit, rawReadHeader, nullptr,
     rawInit, nullptr, nullptr, nullptr},
    {FormatSoundDesigner1, "Sound Designer 1", 0, nullptr, nullptr, sd1Identify, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {FormatSoundDesigner2, "Sound Designer 2", 0, nullptr, nullptr, sd2Identify, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {FormatNextSnd, "NeXT .snd", 0, nullptr, nullptr, nextIdentify, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {FormatRiffWave, "MS RIFF WAVE", 1, waveSetupFits, nullptr, waveIdentify, waveReadInit,
     waveReadHeader, waveReadTrack, waveWriteInit, waveWriteHeader, waveCloseTrack,
     waveCloseUpdate},
    {FormatSocketRawData, "Socket Raw Data", 1, nullptr, nullptr, nullptr, rawInit, rawReadHeader,
     nullptr, rawInit, nullptr, nullptr, nullptr},
};

constexpr int rows = int(sizeof registry / sizeof registry[0]);

}  // namespace

int afRowOfFormat(int code) {
  for (int row = 0; row < rows; ++row)
    if (registry[row].code == code) return row;
  return -1;
}

int afFormatOfRow(int row) { return registry[row].code; }

int afRegistryRows() { return rows; }

const FormatHandler* afHandler(int row) { return &registry[row]; }

int afMagicAt0(int fd, const char* magic, const char* type) {
  unsigned char head[12];
  if (afSeek(fd, 0, SEEK_SET) != 0) return 0;
  size_t want = type ? 12 : 4;
  if (afReadAll(fd, head, want) != ssize_t(want)) return 0;
  if (std::memcmp(head, magic, 4) != 0) return 0;
  return !type || std::memcmp(head + 8, type, 4) == 0;
}

int afReadFormHeader(int fd, const char* id, const char* formatName, unsigned char head[8],
                     const char* op) {
  if (afReadAll(fd, head, 8) != 8) {
    AFreporterror(AF_ERR_CHUNK_HEADER, "%s: failed to read FORM chunk header from %s file\n", op,
                  formatName);
    return -1;
  }
  if (std::memcmp(head, id, 4) != 0) {
    AFreporterror(AF_ERR_FORM, "%s: failed to find FORM chunk id in %s file\n", op, formatName);
    return -1;
  }
  return 0;
}

int sd1Identify(int fd) { return afMagicAt0(fd, "SFIL", nullptr); }
int sd2Identify(int fd) { return afMagicAt0(fd, "Sd2f", nullptr); }
int nextIdentify(int fd) { return afMagicAt0(fd, ".snd", nullptr); }
