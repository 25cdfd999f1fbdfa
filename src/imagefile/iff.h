// Chunked IFF container: nested groups (FORM/CAT/LIST/PROP and their 4- and 8-byte aligned
// variants) holding typed chunks, read from a file, a pipe or the standard input, and written
// back with sizes patched on seekable files or closed by a GEND marker on pipes.
//
// Block: 4-byte identifier, 4-byte big-endian size, data, zero padding to the level's alignment.
// A size with the top bit set is unknown: 0x80000000 ends at GEND, 0x80000001 is not yet patched
// by a writer on a file, 0x80000002 was written on a pipe.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Library-wide result codes: 0 success, negative failure. Parse steps also return positive
// block identifiers.
enum IffError : int {
  IFF_OK = 0,
  IFF_END = -1,
  IFF_DONE = -2,
  IFF_IO = -3,
  IFF_NOT_IFF = -4,
  IFF_ABORTED = -5,
  IFF_CLIENT = -6,
  IFF_BAD_BLOCK = -7,
  IFF_SHORT = -8,
  IFF_BAD_FILE = -9,
  IFF_BROKEN_PIPE = -10,
  IFF_INCOMPLETE = -11,
  IFF_PARTIAL = -12,
  IFF_NOT_IMPLEMENTED = -13,
  IFF_IGNORED = -14,
  IFF_NOT_A_FILE = -15,
  IFF_BAD_ROOT = -16,
  IFF_PAST_BOUNDARY = -17,
  IFF_UNEXPECTED = -18,
  IFF_NO_END_MARKER = -19,
  IFF_BAD_SIZE = -20,
  IFF_BAD_OPEN = -21,
  IFF_BAD_CLOSE = -22,
  IFF_BAD_END_MARKER = -23,
  IFF_BAD_BLOCK_END = -24,
  IFF_ON_FIFO = -25,
  IFF_BAD_POINTER = -26,
  IFF_ALIGNMENT = -27,
  IFF_COMPRESSION = -28,
  IFF_NO_PARENT = -29,
  IFF_READ_ONLY = -30,
  IFF_WRITE_ONLY = -31,
  IFF_IN_USE = -32,
  IFF_NO_LIST = -33,
  IFF_NO_MEMORY = -80,
  IFF_USER = -97,
  IFF_INTERNAL = -98,
  IFF_DEBUG = -99,
  IMG_NO_HEADER = -100,
  IMG_BAD_HEADER = -101,
  IMG_BAD_SIZE = -102,
  IMG_PAGE_IN_SCANLINE = -103,
  IMG_LINE_IN_PAGE = -104,
  IMG_COLOR_ON_BLACK = -105,
  IMG_NO_Z = -106,
  IMG_PARTIAL = -107,
  IMG_AFTER_END = -108,
  IMG_NO_MASK = -109,
  IMG_BAD_TILING = -110,
  IMG_MAP_TOO_LARGE = -111,
  IMG_MAP_UNORDERED = -112,
  IMG_NO_16BITS = -113,
};

// An identifier as its four stream bytes lie in memory (never byte-swapped), so that a word read
// straight from the stream compares equal.
constexpr int32_t iffId(const char (&s)[5]) {
  auto b = [&](int i) { return uint32_t(uint8_t(s[i])); };
  if constexpr (std::endian::native == std::endian::little)
    return int32_t(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
  else
    return int32_t(b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3));
}
// The i-th character (0..3) of an identifier word, in stream order.
inline char iffIdChar(int32_t id, int i) {
  char c[4];
  std::memcpy(c, &id, 4);
  return c[i];
}

constexpr uint32_t IFF_SIZE_UNKNOWN = 0x80000000u;    // ends at GEND
constexpr uint32_t IFF_SIZE_UNWRITTEN = 0x80000001u;  // to be patched on a seekable file
constexpr uint32_t IFF_SIZE_PIPE = 0x80000002u;       // written where no seek is possible
constexpr uint32_t IFF_ROOT_END = 0xFFFFFFF0u;
constexpr uint32_t IFF_MAX_DEPTH = 512;  // deeper nesting is refused as a bad file

// flags bits
constexpr uint32_t IFF_F_READ = 0x1;
constexpr uint32_t IFF_F_WRITE = 0x2;
constexpr uint32_t IFF_F_NOSEEK = 0x10;
constexpr uint32_t IFF_F_ALLOW_RECOMPRESS = 0x20;
constexpr uint32_t IFF_F_GROUP = 0x100;
constexpr uint32_t IFF_F_LISTLIKE = 0x200;
constexpr uint32_t IFF_F_FORM = 0x400;
constexpr uint32_t IFF_F_CAT = 0x800;
constexpr uint32_t IFF_F_LIST = 0x1000;
constexpr uint32_t IFF_F_PROP = 0x2000;

struct IffFile;
using IffHandler = int (*)(IffFile* level);

// A handler set is copied into child levels and replaced as a whole by iffParseGroup.
struct IffHandlers {
  IffHandler onForm = nullptr;
  IffHandler onCat = nullptr;
  IffHandler onList = nullptr;
  IffHandler onProp = nullptr;
  void* user = nullptr;  // caller's words, never read by the library
  void* user2 = nullptr;
};

// One open level of a stream: the root, or a group (whose parent chain is the group stack).
struct IffFile {
  IffFile* parent = nullptr;
  const char* name = nullptr;  // for messages; not owned
  FILE* stream = nullptr;
  uint32_t inode = 0;
  uint32_t flags = 0;
  int32_t blockId = 0;  // current block; after a parse step: its result
  uint32_t blockSize = 0;
  int32_t groupType = 0;
  uint32_t consumed = 0;
  uint32_t position = 0;
  uint32_t end = 0;
  uint32_t alignMask = 0;
  uint32_t depth = 0;
  int32_t wait = 0;        // end-of-file patience; <0 waits for ever
  uint64_t fileBytes = 0;  // root of a regular file: its size when last looked at
  IffHandler onForm = nullptr;
  IffHandler onCat = nullptr;
  IffHandler onList = nullptr;
  IffHandler onProp = nullptr;
  void* user = nullptr;
  void* user2 = nullptr;
};

// Error texts
constexpr int IFF_ERROR_TEXT_SIZE = 256;
const char* iffErrorMessage(int code);        // the table's message, or null when not in the table
char* iffErrorText(long code, char* buffer);  // buffer of IFF_ERROR_TEXT_SIZE
void iffReportError(const char* path, long code);
const char* iffBaseName(const char* path);

// Reading
int iffInitRead(IffFile* root);
int iffParseFile(IffFile* root);
int iffParseBlock(IffFile* level);
int iffParseGroup(IffFile* level, const IffHandlers* handlers);
int iffParseGroupDefault(IffFile* level);
int iffSkipGroup(IffFile* level);
int iffEnterGroup(IffFile* level, IffFile* child);
int iffLeaveGroup(IffFile* child);
int iffReadHeader(IffFile* level);
int iffReadData(IffFile* level, void* buffer, uint32_t count);
int iffRead(IffFile* level, void* buffer, uint32_t count);
int iffSkipRest(IffFile* level);
int iffClassify(IffFile* level);

// Writing
int iffInitWrite(IffFile* root);
int iffBeginBlock(IffFile* level);
int iffWriteData(IffFile* level, const void* data, uint32_t count);
int iffWrite(IffFile* level, const void* data, uint32_t count);
int iffEndBlock(IffFile* level);
int iffBeginGroup(IffFile* level, IffFile* child);
int iffEndGroup(IffFile* child);
int iffWriteChunk(IffFile* level, int32_t id, int32_t size, const void* data);
