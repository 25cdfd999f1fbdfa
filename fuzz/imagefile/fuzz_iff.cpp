// Parses arbitrary bytes as an IFF stream, served from an in-memory regular file, walking every
// group and reading every chunk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "imagefile/iff.h"

namespace {

int walkForm(IffFile* level) {
  IffFile child;
  int r = iffEnterGroup(level, &child);
  if (r < 0) return r;
  unsigned char buf[64];
  while ((r = iffParseBlock(&child)) >= 0) {
    if (r == 0) continue;
    uint32_t n = child.blockSize & 0x80000000u ? 16 : child.blockSize;
    if (n > sizeof buf) n = sizeof buf;
    if ((r = iffReadData(&child, buf, n)) < 0) break;
  }
  iffLeaveGroup(&child);
  return r == IFF_END ? 0 : r;
}

int ignoreOdd(IffFile* level) {
  // Exercise both the walking and the skipping paths.
  return (level->groupType & 1) ? IFF_IGNORED : walkForm(level);
}

FILE* memoryFile() {
  static FILE* f = [] {
    int fd = memfd_create("fuzz_iff", 0);
    return fd >= 0 ? fdopen(fd, "w+") : nullptr;
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = memoryFile();
  if (!f) return 0;
  if (ftruncate(fileno(f), 0) != 0) return 0;
  std::rewind(f);
  if (size) std::fwrite(data, 1, size, f);
  std::fflush(f);
  std::rewind(f);
  IffFile root{};
  root.stream = f;
  root.name = "fuzz";
  root.onForm = root.onProp = ignoreOdd;
  root.onCat = root.onList = iffParseGroupDefault;
  int r = iffParseFile(&root);
  char text[IFF_ERROR_TEXT_SIZE];
  iffErrorText(r, text);
  return 0;
}
