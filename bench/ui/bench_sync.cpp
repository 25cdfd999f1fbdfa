// How far each click of a sound track is from its frame on the screen once the animation has
// wrapped, and after a rate change: the real pixmo plays 48 beat frames (a flash every 24th, a
// 2 s loop) with a 125 s track of their clicks, so every wrap restarts a track that is still
// playing. Flashes are read back from a private Xvfb, clicks recorded from a private PulseAudio
// server's sink, on one clock. Two paths, ALSA's default device and the server's client library,
// alternate run by run; each run watches ten wraps at 24 frames a second, then keypad + (25).
// Positive means the click comes after the picture; the target is every offset within 40 ms.
//
//   bench_sync [runs]      (default 3 runs a path)
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sound_env.h"
#include "sync_watch.h"
#include "xvfb_session.h"

using namespace syncwatch;

namespace {

constexpr double kTarget = 40;
constexpr double kCoarse = 20;     // flashes seen no closer than this are left out
constexpr double kRateAt = 21000;  // ms: keypad + after ten wraps
constexpr double kWatchMs = 27000;

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Path {
  const char* name;
  std::vector<std::string> env;
  std::vector<double> wraps, rate;  // offsets after the first pass, after the rate change
  int runs = 0;
};

void Print(const char* what, const std::vector<double>& v) {
  if (v.empty()) {
    std::printf("  %-16s nothing measured\n", what);
    return;
  }
  std::printf("  %-16s %4zu flashes, median %+6.1f ms [%+.1f..%+.1f]\n", what, v.size(), Median(v),
              *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  soundtest::PrivatePulse server;  // first: it is started without a display
  if (!server.running()) {
    std::printf("bench_sync: the private PulseAudio server did not start\n");
    return 1;
  }
  XvfbSession xvfb("1024x768x24");
  if (!xvfb.ok()) {
    std::printf("bench_sync: Xvfb did not start\n");
    return 1;
  }
  const std::string dir = soundtest::tempDir();
  if (!MakeLongShot(PIXMO_BIN_DIR "/samplegen", dir, 48)) {
    std::printf("bench_sync: samplegen or sox failed\n");
    return 1;
  }
  Path paths[] = {{"ALSA default (pulse)", {}, {}, {}},
                  {"PulseAudio client", {"ZENORA_USE_DIRECTSOUND=1"}, {}, {}}};
  for (int i = 0; i < runs; ++i)
    for (Path& p : paths) {
      const Seen s = Watch(dir, p.env, kWatchMs, {{kRateAt, XK_KP_Add, false}});
      if (s.flashes.empty() || s.presses.empty()) {
        std::printf("  %s: a run left out (%s)\n", p.name, s.output.c_str());
        continue;
      }
      ++p.runs;
      for (const Flash& f : s.flashes) {
        if (f.resolution > kCoarse || f.at < 1900) continue;  // the start has bench_first_click
        if (f.at < s.presses[0])
          p.wraps.push_back(Offset(s, f));
        else if (f.at > s.presses[0] + 300)
          p.rate.push_back(Offset(s, f));
      }
    }
  std::printf(
      "clicks against their flashes on the screen (ms, click minus frame), 48 beat frames\n"
      "looping at 24 fps with a 125 s track, then 25 fps\n");
  bool met = true;
  for (const Path& p : paths) {
    std::printf("%s (%d runs)\n", p.name, p.runs);
    Print("after wraps", p.wraps);
    Print("after rate +1", p.rate);
    for (const auto* v : {&p.wraps, &p.rate})
      for (double o : *v) met = met && std::abs(o) <= kTarget;
    met = met && !p.wraps.empty() && !p.rate.empty();
  }
  std::printf(met ? "every offset within %.0f ms\n"
                  : "target not met: some offset beyond %.0f ms (or nothing measured)\n",
              kTarget);
  return 0;
}
