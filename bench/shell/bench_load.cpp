// Loading a film-sized frame: native file opened, parsed, decoded into the
// picture and turned into viewer order, as the walk does before the viewer.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "rounds.h"
#include "shell/loader.h"
#include "shell/options.h"

int main() {
  char tmpl[] = "/tmp/pixmo-bench-load-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  const std::string samplegen = ExecutableFolder() + "samplegen";
  struct Input {
    const char* label;
    const char* options;
  } inputs[] = {
      {"2048x1556 RLE with matte", "-W 2048 -H 1556 -c 1"},
      {"2048x1556 plain with matte", "-W 2048 -H 1556 -c 0"},
  };
  FinishOptions();
  gOptions.display = 1;
  int shown = 0;
  // With an empty viewer hook a load ends without running a viewer, so no window or user enters
  // the timing.
  gLoaderHooks.runViewer = [] {};
  for (const Input& in : inputs) {
    std::string path = (dir / "frame.iff").string();
    // Single quotes keep spaces in either path from splitting the shell command. Both inputs write
    // the same frame.iff, the second replacing the first.
    std::string cmd = "'" + samplegen + "' " + in.options + " > '" + path + "'";
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "bench_load: samplegen failed\n");
      return 1;
    }
    const int runs = 10;
    bench::Spread ms;
    for (int r = 0; r < runs; ++r) {
      int before = gLoader.imagesViewed;
      auto t0 = std::chrono::steady_clock::now();
      int result = LoadImage(path.c_str());
      ms.add(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      // A result of 0 alone is not enough: the count of viewed images must also rise by exactly
      // one, or a load that skipped the picture would be timed as a success.
      if (result != 0 || gLoader.imagesViewed != before + 1) {
        std::fprintf(stderr, "bench_load: load failed (%d)\n", result);
        return 1;
      }
      shown++;
    }
    // The size is in millions of bytes, read from the file just timed.
    std::printf("load %s (%.1f MB file): %s over %d runs\n", in.label,
                std::filesystem::file_size(path) / 1e6, ms.text(" ms").c_str(), runs);
  }
  std::filesystem::remove_all(dir);
  return shown > 0 ? 0 : 1;
}
