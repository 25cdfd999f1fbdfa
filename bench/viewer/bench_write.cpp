// Writing the shown 2048 x 1556 picture as a native file (RLE tiles, top row first), with the
// matte as it is and reversed in turns round by round, and one long painted line, in ms per
// call: medians [min..max] of the rounds.
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rounds.h"
#include "viewer/image_output.h"
#include "viewer/paint.h"

namespace {

constexpr int kWidth = 2048, kHeight = 1556;

}  // namespace

int main() {
  const size_t n = size_t(kWidth) * kHeight;
  std::vector<uint8_t> frame(n * 4);
  uint32_t seed = 1;
  for (size_t i = 0; i < frame.size(); ++i) {
    // Smooth gradients with some noise, like a rendered frame; a flat matte.
    seed = seed * 1664525u + 1013904223u;
    size_t p = i / 4;
    frame[i] = i % 4 == 3 ? 255 : uint8_t((p % kWidth) / 8 + (p / kWidth) / 8 + (seed >> 30));
  }
  char tmpl[] = "/tmp/pixmo-bench-write-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string path = dir + "/b.iff";
  FILE* quiet = std::fopen("/dev/null", "w");

  ShownPicture picture{frame.data(), frame.data(), kWidth, kHeight, true, false};
  const bench::Paired write = bench::Alternate(
      7,
      [&] {
        picture.matteReverse = false;
        WriteCurrentImage(path, nullptr, picture, nullptr, quiet);
      },
      [&] {
        picture.matteReverse = true;
        WriteCurrentImage(path, nullptr, picture, nullptr, quiet);
      });

  std::vector<uint8_t> plane(n * 4);
  PaintTarget target{frame.data(), plane.data(), frame.data(), false, kWidth, kHeight};
  PointerView from, to;
  from.width = to.width = kWidth;
  from.height = to.height = kHeight;
  to.pointerX = kWidth - 1;
  to.pointerY = kHeight - 1;
  viewState.viewMode = VIEW_RED;
  size_t painted = 0;
  bench::Spread lineMs;
  for (int r = 0; r < 20; ++r)
    lineMs.add(bench::TimeMs([&] {
      StartPaint(from);
      painted = PaintTo(to, target, false).size();
    }));

  std::printf("write 2048x1556 with matte     %8.2f ms [%.2f..%.2f]\n", write.oursMs.median(),
              write.oursMs.min(), write.oursMs.max());
  bench::Spread reversedToPlain;
  for (double ratio : write.ratio.values) reversedToPlain.add(1 / ratio);
  std::printf("  with matteReverse            %8.2f ms, %s the plain write\n",
              write.peerMs.median(), reversedToPlain.text().c_str());
  char label[64];
  std::snprintf(label, sizeof label, "paint line of %zu pixels", painted);
  std::printf("%-30s %8.3f ms [%.3f..%.3f]\n", label, lineMs.median(), lineMs.min(), lineMs.max());
  std::fclose(quiet);
  std::remove(path.c_str());
  rmdir(dir.c_str());
  return 0;
}
