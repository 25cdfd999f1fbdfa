// What a frame change of an animation costs: read from disk (the first pass) against taken
// from the frame cache (every later pass), each followed by the lookups the viewer applies.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "imagefile/image.h"
#include "platform/process.h"
#include "shell/frames.h"
#include "shell/loader.h"
#include "shell/options.h"
#include "viewer/lookups.h"
#include "viewer/playback.h"

namespace {

double Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/pixmo-bench-playback-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  const std::string samplegen = ExecutableFolder() + "samplegen";
  struct Input {
    const char* label;
    int width, height;
  } inputs[] = {{"1024x768", 1024, 768}, {"2048x1556", 2048, 1556}};
  constexpr int kFrames = 12;
  FinishOptions();
  gOptions.display = 1;
  gLoaderHooks.runViewer = [] {};
  // A lookup in force, as after a gamma key: every shown frame passes the tables.
  viewState.gamma[0] = viewState.gamma[1] = viewState.gamma[2] = 1.4f;
  BuildLookupTables();
  for (const Input& in : inputs) {
    const std::string pattern = (dir / "shot.@").string();
    const std::string cmd = "'" + samplegen + "' -p shape -c 1 -W " + std::to_string(in.width) +
                            " -H " + std::to_string(in.height) + " -o '" + pattern + "' -n 1 " +
                            std::to_string(kFrames) + " > /dev/null";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "bench_playback: samplegen failed\n");
      return 1;
    }
    gStart.isAnimation = 1;
    gFrameSequence = FrameSequence{};
    gFrameSequence.start = gFrameSequence.inPoint = gFrameSequence.current = 1;
    gFrameSequence.end = gFrameSequence.outPoint = kFrames;
    gLoader.currentImageName = (dir / "shot").string();
    gLoader.frameLoaded = 1;

    FrameCache cache;
    cache.create(1, kFrames);
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 1; f <= kFrames; ++f) {
      if (ReloadFrame(f) != 0 || LoaderReader().picture.pixels.empty()) {
        std::fprintf(stderr, "bench_playback: frame %d not read\n", f);
        return 1;
      }
      ApplyLookups(LoaderReader().picture.pixels.data(),
                   static_cast<int>(LoaderReader().picture.displayWidth),
                   static_cast<int>(LoaderReader().picture.displayHeight));
      CachedFrame& e = *cache.entry(f);
      e.pixels = std::move(LoaderReader().picture.pixels);
      e.width = static_cast<int32_t>(LoaderReader().picture.displayWidth);
      e.height = static_cast<int32_t>(LoaderReader().picture.displayHeight);
      LoaderReader().picture.pixels.clear();
    }
    const double disk = Ms(t0) / kFrames;

    constexpr int kPasses = 5;
    t0 = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPasses; ++pass)
      for (int f = 1; f <= kFrames; ++f) {
        CachedFrame& e = *cache.entry(f);
        ApplyLookups(e.pixels.data(), e.width, e.height);
      }
    const double memory = Ms(t0) / (kFrames * kPasses);
    std::printf("frame change %s: from disk %.2f ms, from the cache %.2f ms (%d frames)\n",
                in.label, disk, memory, kFrames);
    cache.release();
  }
  std::filesystem::remove_all(dir);
  return 0;
}
