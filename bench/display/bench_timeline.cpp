// What the control bar's timeline strip costs playback: the rate of frames presented (from
// PIXMO_PRESENT_LOG, the time of every present) while a cached sequence plays as fast as it can,
// with the control bar (and its strip) shown and without it, and, given another build's bin folder,
// that build's rate with its control bar (the strip's before and after). The sides take turns round
// by round; each side's readings give a median with [min..max].
//
//   bench_timeline [rounds] [other-bin-folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "status_reader.h"
#include "xvfb_session.h"

namespace {

std::string Folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("./") : exe.parent_path().string() + "/";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()      ? 0
         : v.size() % 2 ? v[v.size() / 2]
                        : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Side {
  const char* what;
  std::vector<std::string> options;
  std::string pixmoFolder;  // empty: this build's
  std::vector<double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string other = argc > 2 ? std::string(argv[2]) + "/" : std::string();
  XvfbSession xvfb("4096x2400x24");
  if (!xvfb.ok()) {
    std::fprintf(stderr, "bench_timeline: cannot start Xvfb\n");
    return 1;
  }
  std::vector<Side> sides = {
      {"this build, control bar with the timeline", {"--control-bar"}, "", {}},
      {"this build, no control bar", {}, "", {}}};
  if (!other.empty())
    sides.push_back({"the other build, control bar", {"--control-bar"}, other, {}});
  constexpr int kWidth = 3840, kHeight = 2160, kFrames = 6, kReadings = 4;
  for (int round = 0; round < rounds; ++round)
    for (size_t k = 0; k < sides.size(); ++k) {
      // Turns alternate which side goes first.
      Side& s = sides[(k + size_t(round)) % sides.size()];
      ViewerPlayback viewer(Folder(), kWidth, kHeight, kFrames, "shape", s.options, s.pixmoFolder);
      if (!viewer.WaitForMemory(60)) {
        std::fprintf(stderr, "bench_timeline: %s: %s\n", s.what, viewer.error().c_str());
        return 1;
      }
      // Each reading: the presents of one second, once the cached passes run.
      for (int r = 0; r < kReadings; ++r) {
        const size_t from = viewer.Presents().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const std::vector<double> t = viewer.Presents();
        if (t.empty()) continue;
        if (const double rate = PresentRate(t, from, t.size() - 1); rate > 0)
          s.rates.push_back(rate);
      }
    }
  std::printf("cached %dx%d, %d frames at -r 1000, %d rounds of %d readings, frames/s:\n", kWidth,
              kHeight, kFrames, rounds, kReadings);
  for (const Side& s : sides) {
    if (s.rates.empty()) continue;
    std::printf("  %-44s median %7.2f [%.2f..%.2f]\n", s.what, Median(s.rates),
                *std::min_element(s.rates.begin(), s.rates.end()),
                *std::max_element(s.rates.begin(), s.rates.end()));
  }
  const double with = Median(sides[0].rates), without = Median(sides[1].rates);
  const double before = sides.size() > 2 ? Median(sides[2].rates) : without;
  // No measurable cost: within 3% of the rate without the strip.
  const bool met = with >= 0.97 * before;
  std::printf("timeline / %s: %.3f%s\n", sides.size() > 2 ? "other build" : "no bar",
              before > 0 ? with / before : 0,
              met ? "" : "  (target of no measurable cost not met)");
  return 0;
}
