/*
 * Times the flashes a running pixmo shows and the clicks it plays against one start moment, taken
 * once its window is found. Watch polls the screen and sends the key presses as it goes, then
 * reads the clicks from the recording after the program has ended. MakeLongShot must have filled
 * the directory first; Offset and Describe work on the collected times.
 */
#include "sync_watch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "first_click.h"
#include "ui_program.h"

namespace syncwatch {

using namespace uitest;
using firstclick::Bright;
using firstclick::Clock;

bool MakeLongShot(const std::string& samplegen, const std::string& dir, int frames) {
  // sox adds the repeats to the first pass: 48 frames give 63 repeats, so 64 passes of 2 s, 128 s.
  const std::string make = "cd " + dir + " && " + samplegen +
                           " -p beat -W 480 -H 270 -o beat.# -n 1 " + std::to_string(frames) +
                           " -S clicks.wav && sox clicks.wav long.wav repeat " +
                           std::to_string(125 * 24 / frames + 1);
  if (std::system(make.c_str()) != 0) return false;
  firstclick::UsePulseAsAlsaDefault(dir);
  return true;
}

Seen Watch(const std::string& dir, const std::vector<std::string>& env, double ms,
           const std::vector<Press>& presses) {
  Seen seen;
  firstclick::MonitorRecording monitor;
  std::vector<std::string> all = env;
  all.push_back(std::string("DISPLAY=") + std::getenv("DISPLAY"));
  Program run = Start({"--sound", "long.wav", "-r", "24", "beat."}, dir, all);
  XSender x;
  const unsigned long top = FindWindow(x.display(), "Pixmo: beat - 480x270 - 1:1");
  if (top == 0) {
    seen.output = run.Output();
    return seen;
  }
  int wx, wy, ww, wh;
  x.Geometry(top, &wx, &wy, &ww, &wh);
  x.MoveTo(wx + ww / 2, wy + wh / 2);
  const auto start = Clock::now();
  const auto now = [&] { return firstclick::Ms(Clock::now(), start); };
  size_t next = 0;
  bool lit = false;
  double before = 0;
  while (now() < ms) {
    // At most one press per grab, stamped when sent; presses due after `ms` are never sent,
    // leaving seen.presses shorter.
    if (next < presses.size() && now() >= presses[next].atMs) {
      if (presses[next].alt) x.Key(XK_Alt_L, true);
      x.Tap(presses[next].key);
      if (presses[next].alt) x.Key(XK_Alt_L, false);
      seen.presses.push_back(now());
      ++next;
    }
    const double grabbed = now();
    const bool bright = Bright(x.display(), wx, wy + wh / 2, ww) > 0.6;
    const double after = now();
    // The flash appeared between the start of the last dark grab and the end of this one: 100 and
    // 112 ms give 106, resolution 12.
    if (bright && !lit) seen.flashes.push_back({(before + after) / 2, after - before});
    lit = bright;
    before = grabbed;
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  x.RequestClose(top);
  run.Finish(10);
  seen.output = run.Output();
  monitor.Finish();
  // Skipping a quarter second past each click keeps one click from counting twice.
  for (long c = monitor.ClickAfter(monitor.FramesAt(start)); c >= 0;
       c = monitor.ClickAfter(c + firstclick::kRate / 4))
    seen.clicks.push_back(firstclick::Ms(monitor.TimeOf(c), start));
  return seen;
}

double Offset(const Seen& s, const Flash& f) {
  // Without clicks this stays 1e9, beyond any tolerance.
  double best = 1e9;
  for (double c : s.clicks)
    if (std::abs(c - f.at) < std::abs(best)) best = c - f.at;
  return best;
}

std::string Describe(const Seen& s) {
  std::string text;
  char one[64];
  for (const Flash& f : s.flashes) {
    std::snprintf(one, sizeof one, "%.0f:%+.0f ", f.at, Offset(s, f));
    text += one;
  }
  return text;
}

}  // namespace syncwatch
