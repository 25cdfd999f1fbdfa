// Encoding a 2048 x 1556 picture with a matte to a run-length native file, against reading
// the same file back through the decoder: the two in turns, round by round, and the median
// [min..max] of each round's encode / decode. The render-like picture (orbs) has a target.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/native_in.h"
#include "common/native_out.h"
#include "patterns.h"
#include "rounds.h"

using namespace pixmo::tools;

namespace {

bool measure(const char* pattern, int rounds, bench::Targets* targets) {
  Raster picture;
  picture.hasAlpha = true;
  std::string error;
  if (!picture.allocate(2048, 1556, error)) return false;
  findPattern(pattern)->fill(picture, PatternParams{}, nullptr);
  char path[] = "/tmp/pixmo-bench-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  if (!writeNative(path, picture, error)) {
    fprintf(stderr, "bench: %s\n", error.c_str());
    return false;
  }
  bool ok = true;
  const bench::Paired p = bench::Alternate(
      rounds,
      [&] {
        unlink(path);  // dropping the previous file's pages is not the encoder's cost
        ok = ok && writeNative(path, picture, error);
      },
      [&] {
        FILE* f = fopen(path, "rb");
        Raster back;
        ok = ok && f && readNative(f, path, back, error) && back.rgba == picture.rgba;
        if (f) fclose(f);
      });
  FILE* f = fopen(path, "rb");
  long size = 0;
  if (f) {
    fseek(f, 0, SEEK_END);
    size = ftell(f);
    fclose(f);
  }
  unlink(path);
  if (!ok) {
    fprintf(stderr, "bench: the picture did not come back: %s\n", error.c_str());
    return false;
  }
  const std::string verdict = targets ? targets->Check(std::string(pattern) + " encode / decode",
                                                       p.ratio.median(), "<=", 1.1)
                                      : std::string();
  printf(
      "%-6s 2048x1556 RGBA: encode %6.1f ms, decode %6.1f ms, encode / decode %s %s, file %ld "
      "bytes (%.0f%% of raw)\n",
      pattern, p.oursMs.median(), p.peerMs.median(), p.ratio.text().c_str(), verdict.c_str(), size,
      100.0 * double(size) / (2048.0 * 1556 * 4));
  return true;
}

}  // namespace

int main() {
  bench::Targets targets;
  bool ok = measure("orbs", 15, &targets);  // a smooth render: most tiles compress
  ok = measure("ramp", 9, nullptr) && ok;   // gradients
  ok = measure("noise", 7, nullptr) && ok;  // nothing compresses: the encoder must give up early
  if (!ok) targets.Check("every picture written and read back", 0, ">=", 1);
  targets.Verdict("bench_writer_encode");
  return 0;
}
