// How far the first click of a sound track is from the first frame on the screen: the real pixmo
// plays samplegen's beat frames (a flash on frame 1) with their click track (a click at 0 s) on a
// private Xvfb and a private PulseAudio server, through ALSA's default device and through the
// server's own client library. The screen is read back until the flash is there; the server's
// sink is recorded from its monitor, each block stamped with the time it arrived, which puts the
// click's first sample on the same clock. Medians of several runs; positive means the click comes
// after the picture.
//
//   bench_first_click [runs]      (default 7 runs a path)
#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "first_click.h"
#include "sound_env.h"
#include "xvfb_session.h"

using namespace firstclick;

namespace {

// A window of the last pixmo may be gone before its map event is read.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

const char* const kPixmo = PIXMO_BIN_DIR "/pixmo";

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  // The server first: it is started without a display.
  soundtest::PrivatePulse server;
  if (!server.running()) {
    std::printf("bench_first_click: the private PulseAudio server did not start\n");
    return 1;
  }
  XvfbSession xvfb("1024x768x24");
  if (!xvfb.ok()) {
    std::printf("bench_first_click: Xvfb did not start\n");
    return 1;
  }
  const std::string dir = soundtest::tempDir();
  if (!MakeBeatShot(PIXMO_BIN_DIR "/samplegen", dir)) {
    std::printf("bench_first_click: samplegen failed\n");
    return 1;
  }
  UsePulseAsAlsaDefault(dir);

  std::printf(
      "first click against the first frame on the screen (ms, click minus frame; %d runs,\n"
      "monitor clock within %d ms), 480x270 beat frames at 24 fps\n",
      runs, kMonitorLatencyMs);
  std::printf("%-22s %9s %9s %9s %12s %10s\n", "path", "median", "min", "max", "frame at",
              "frame res");
  struct Path {
    const char* name;
    std::vector<std::string> env;
    std::vector<Run> results;
  };
  Path paths[] = {{"ALSA default (pulse)", {}, {}},
                  {"PulseAudio client", {"ZENORA_USE_DIRECTSOUND=1"}, {}}};
  // One connection for the whole run: the server resets when its last client leaves.
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::printf("bench_first_click: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreXError);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  Place place;
  Measure(d, kPixmo, dir, {}, &place);
  if (place.w == 0) {
    std::printf("bench_first_click: pixmo's window never appeared\n");
    return 1;
  }
  // Interleaved, so a busy moment of the machine falls on both paths alike.
  for (int i = 0; i < runs; ++i)
    for (Path& p : paths) p.results.push_back(Measure(d, kPixmo, dir, p.env, &place));
  XCloseDisplay(d);
  for (Path& p : paths) {
    std::vector<double> offsets, frames, res;
    for (const Run& r : p.results) {
      if (!r.ok) {
        std::printf("  %s: a run left out: %s\n", p.name, r.why.c_str());
        continue;
      }
      offsets.push_back(r.offsetMs);
      frames.push_back(r.frameMs);
      res.push_back(r.resolutionMs);
    }
    if (offsets.empty()) {
      std::printf("%-22s no run measured\n", p.name);
      continue;
    }
    std::printf("%-22s %9.1f %9.1f %9.1f %12.1f %10.1f\n", p.name, Median(offsets),
                *std::min_element(offsets.begin(), offsets.end()),
                *std::max_element(offsets.begin(), offsets.end()), Median(frames), Median(res));
    std::printf("  each run:");
    for (double o : offsets) std::printf(" %.1f", o);
    std::printf("\n");
  }
  return 0;
}
