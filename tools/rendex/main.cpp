// rendex: the everyday input converter. Reads a common image file with a small reader of its
// own and writes it as a native image stream on the standard output; a file none of its
// readers takes is handed to pictrans, which writes the same stream.
//   rendex PATH
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/guard.h"
#include "common/input_check.h"
#include "common/native_out.h"
#include "platform/process.h"
#include "readers.h"

using namespace pixmo::tools;

namespace {

int handOver(const char* path) {
  std::string program = FindProgram("pictrans");
  if (program.empty()) {
    fprintf(stderr, "rendex: %s: unknown image format, and pictrans was not found\n", path);
    return 1;
  }
  fflush(stdout);
  ExecProgram(program, {"pictrans", "-s", "-B", "--", path, "stdout"});
  fprintf(stderr, "rendex: cannot start %s: %s\n", program.c_str(), strerror(errno));
  return 1;
}

int convert(const char* path) {
  std::string error;
  if (!looksLikeImageFile(path, error)) {
    fprintf(stderr, "rendex: %s: %s\n", path, error.c_str());
    return 1;
  }
  uint8_t head[16] = {};
  size_t length = 0;
  if (FILE* f = fopen(path, "rb")) {
    length = fread(head, 1, sizeof head, f);
    fclose(f);
  } else {
    fprintf(stderr, "rendex: %s: %s\n", path, strerror(errno));
    return 1;
  }

  for (const Reader* reader = kReaders; reader->name; ++reader) {
    if (!reader->identify(path, head, length)) continue;
    Raster raster;
    error.clear();
    ReadResult r = reader->read(path, raster, error);
    if (r == ReadResult::Unsupported) return handOver(path);
    if (r == ReadResult::Failed) {
      fprintf(stderr, "rendex: %s: %s\n", path, error.c_str());
      return 1;
    }
    if (!writeNative(nullptr, raster, error)) {
      fprintf(stderr, "rendex: stdout: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  return handOver(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: rendex image > image.iff\n");
    return 2;
  }
  const char* path = argv[1];
  return guarded("rendex", path, [&] { return convert(path); });
}
