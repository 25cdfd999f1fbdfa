// Encoding a 2048 x 1556 picture with a matte to a run-length native file, next to reading
// the same file back through the decoder. Prints the best of several runs of each.
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "common/native_in.h"
#include "common/native_out.h"
#include "patterns.h"

using namespace pixmo::tools;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void measure(const char* pattern, int runs) {
  Raster picture;
  picture.hasAlpha = true;
  std::string error;
  if (!picture.allocate(2048, 1556, error)) return;
  findPattern(pattern)->fill(picture, PatternParams{}, nullptr);
  char path[] = "/tmp/pixmo-bench-XXXXXX";
  int fd = mkstemp(path);
  close(fd);

  double encode = 1e9, decode = 1e9;
  long size = 0;
  for (int i = 0; i < runs; ++i) {
    unlink(path);  // dropping the previous file's pages is not the encoder's cost
    auto t0 = Clock::now();
    if (!writeNative(path, picture, error)) {
      fprintf(stderr, "bench: %s\n", error.c_str());
      return;
    }
    encode = std::min(encode, ms(Clock::now() - t0));
    FILE* f = fopen(path, "rb");
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    rewind(f);
    Raster back;
    t0 = Clock::now();
    bool ok = readNative(f, path, back, error);
    decode = std::min(decode, ms(Clock::now() - t0));
    fclose(f);
    if (!ok || back.rgba != picture.rgba) {
      fprintf(stderr, "bench: the picture did not come back: %s\n", error.c_str());
      return;
    }
  }
  unlink(path);
  printf(
      "%-6s 2048x1556 RGBA: encode %7.1f ms, decode %7.1f ms, ratio %.2f, file %ld bytes (%.0f%% "
      "of raw)\n",
      pattern, encode, decode, encode / decode, size, 100.0 * double(size) / (2048.0 * 1556 * 4));
}

}  // namespace

int main() {
  measure("orbs", 7);   // a smooth render: most tiles compress
  measure("ramp", 7);   // gradients
  measure("noise", 5);  // nothing compresses: the encoder must give up early
  return 0;
}
