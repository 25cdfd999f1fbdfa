// Animation detection in a folder of 10,000 files: frames of two shots and
// unrelated names, as a render folder holds them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "rounds.h"
#include "shell/frames.h"
#include "shell/options.h"

int main() {
  char tmpl[] = "/tmp/pixmo-bench-detect-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  for (int i = 1; i <= 10000; ++i) {
    char name[64];
    // Odd numbers become 5000 shot frames, 1 to 9999; the even ones split into 2500 other.*.tif
    // and 2500 notes, so half the folder has to be passed over.
    if (i % 2)
      std::snprintf(name, sizeof name, "shot.%04d.exr", i);
    else if (i % 4)
      std::snprintf(name, sizeof name, "other.%05d.tif", i);
    else
      std::snprintf(name, sizeof name, "notes-%d.txt", i);
    std::ofstream(dir / name);
  }
  gSearchPrefixes.build("/nonexistent", ".");
  // The name stops at the dot, leaving number and extension to be found in the folder.
  const std::string name = (dir / "shot.").string();

  const int runs = 20;
  bench::Spread ms;
  for (int r = 0; r < runs; ++r) {
    // Cleared before each run and outside the timing, so the check below can't pass on the range
    // an earlier run left.
    gFrameSequence = FrameSequence{};
    auto t0 = std::chrono::steady_clock::now();
    int found = DetectAnimation(name);
    ms.add(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    // Only odd numbers exist, so the step has to come out as 2.
    if (!found || gFrameSequence.start != 1 || gFrameSequence.end != 9999 ||
        gFrameSequence.step != 2) {
      std::fprintf(stderr, "bench_detect: wrong range %d..%d/%d\n", gFrameSequence.start,
                   gFrameSequence.end, gFrameSequence.step);
      return 1;
    }
  }
  std::printf("detect in a folder of 10000 files (5000 frames): %s over %d runs\n",
              ms.text(" ms").c_str(), runs);
  std::filesystem::remove_all(dir);
  return 0;
}
