// What a frame change of an animation costs: read from disk (the first pass) against taken
// from the frame store (every later pass), each followed by the lookups the viewer applies.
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
#include "viewer/frame_store.h"
#include "viewer/lookups.h"
#include "viewer/playback.h"

namespace {

double Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/pixmo-bench-playback-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, which is why tmpl is a writable array
  // and not a pointer to a literal.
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
  // Built after the gamma is set and before the first timed frame, so the cost of building the
  // tables falls in neither figure.
  BuildLookupTables();
  for (const Input& in : inputs) {
    // Both sizes write the same names, so the second pass of this loop replaces the first one's
    // frames 1 to 12.
    const std::string pattern = (dir / "shot.@").string();
    const std::string cmd = "'" + samplegen + "' -p shape -c 1 -W " + std::to_string(in.width) +
                            " -H " + std::to_string(in.height) + " -o '" + pattern + "' -n 1 " +
                            std::to_string(kFrames) + " > /dev/null";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "bench_playback: samplegen failed\n");
      return 1;
    }
    gStart.isAnimation = 1;
    // Start from a default sequence so that nothing set for the previous size carries over; the
    // range is inclusive at both ends, 1 to 12.
    gFrameSequence = FrameSequence{};
    gFrameSequence.start = gFrameSequence.inPoint = gFrameSequence.current = 1;
    gFrameSequence.end = gFrameSequence.outPoint = kFrames;
    gLoader.currentImageName = (dir / "shot").string();
    gLoader.frameLoaded = 1;

    // A new store for each size: the frame numbers repeat, and a kept 1024x768 frame 3 must not
    // answer for the 2048x1556 one.
    FrameStore store;
    store.open(1, kFrames);
    // A reference to the loader's own picture: ReloadFrame fills it in the first loop and fetch in
    // the second, so the lookups run on the same buffer in both.
    ImageBuffer& picture = LoaderReader().picture;
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 1; f <= kFrames; ++f) {
      store.prepareRead(f, picture, false, false);
      if (ReloadFrame(f) != 0 || picture.pixels.empty()) {
        std::fprintf(stderr, "bench_playback: frame %d not read\n", f);
        return 1;
      }
      store.setShown(f);
      ApplyLookups(picture.pixels.data(), static_cast<int>(picture.displayWidth),
                   static_cast<int>(picture.displayHeight));
    }
    const double disk = Ms(t0) / kFrames;

    // Every later pass takes its frames from the store, as the viewer does.
    constexpr int kPasses = 5;
    t0 = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPasses; ++pass)
      for (int f = 1; f <= kFrames; ++f) {
        bool zConverted = false;
        // A miss ends the run instead of falling back to a read, which would mix disk time into
        // the cache figure.
        if (store.fetch(f, {}, picture, &zConverted) == FrameStore::Found::No) {
          std::fprintf(stderr, "bench_playback: frame %d not kept\n", f);
          return 1;
        }
        store.setShown(f);
        ApplyLookups(picture.pixels.data(), static_cast<int>(picture.displayWidth),
                     static_cast<int>(picture.displayHeight));
      }
    // Mean over 12 x 5 = 60 frame changes: 300 ms in all would give 5 ms each.
    const double memory = Ms(t0) / (kFrames * kPasses);
    std::printf("frame change %s: from disk %.2f ms, from the cache %.2f ms (%d frames)\n",
                in.label, disk, memory, kFrames);
    store.close();
    // Emptied so that the check after ReloadFrame can't pass on pixels left from this size.
    picture.pixels.clear();
  }
  std::filesystem::remove_all(dir);
  return 0;
}
