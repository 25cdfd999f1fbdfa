// The format registry: one row per format, in the order identification tries them.
#include "audiofile/formats.h"

#include <unistd.h>
#include <cstring>

namespace {

// With a null type these probes compare just the first four bytes of the file.
int sd1Identify(int fd) { return afMagicAt0(fd, "SFIL", nullptr); }
int sd2Identify(int fd) { return afMagicAt0(fd, "Sd2f", nullptr); }
int nextIdentify(int fd) { return afMagicAt0(fd, ".snd", nullptr); }

// Formats that are recognised but neither read nor written.
const FormatHandler kSd1Handler = {
    .code = FormatSoundDesigner1, .name = "Sound Designer 1", .identify = sd1Identify};
const FormatHandler kSd2Handler = {
    .code = FormatSoundDesigner2, .name = "Sound Designer 2", .identify = sd2Identify};
const FormatHandler kNextHandler = {
    .code = FormatNextSnd, .name = "NeXT .snd", .identify = nextIdentify};

// Identification tries the rows in this order.
const FormatHandler* const registry[] = {
    &kAiffHandler, &kAifcHandler, &kRawHandler,  &kSd1Handler,
    &kSd2Handler,  &kNextHandler, &kWaveHandler, &kSocketRawHandler,
};

// Derived from the table, so a new row is counted without further changes.
constexpr int rows = int(sizeof registry / sizeof registry[0]);

}  // namespace

// Returns -1 for an unknown code. Callers must test for that before using the row, as afHandler
// and afFormatOfRow index the table without a range check.
int afRowOfFormat(int code) {
  for (int row = 0; row < rows; ++row)
    if (registry[row]->code == code) return row;
  return -1;
}

int afFormatOfRow(int row) { return registry[row]->code; }

int afRegistryRows() { return rows; }

const FormatHandler* afHandler(int row) { return registry[row]; }

// Returns 1 on a match and 0 otherwise, including for a file that is too short or a descriptor
// that cannot seek. It leaves the position moved; identify restores it.
int afMagicAt0(int fd, const char* magic, const char* type) {
  unsigned char head[12];
  if (afSeek(fd, 0, SEEK_SET) != 0) return 0;
  // The type is at bytes 8 to 11, behind the id and a 4-byte field, so checking it takes 12 bytes.
  // A 10-byte file fails even if its id matches.
  size_t want = type ? 12 : 4;
  if (afReadAll(fd, head, want) != ssize_t(want)) return 0;
  if (std::memcmp(head, magic, 4) != 0) return 0;
  return !type || std::memcmp(head + 8, type, 4) == 0;
}

// Reads at the current position and leaves the descriptor just behind the 8 bytes, which stay in
// head for the caller. Here 0 means success, unlike afMagicAt0.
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
