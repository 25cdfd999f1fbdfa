// Sound and picture watched together through the real pixmo: samplegen's beat frames flash
// where the clicks of their track are; each flash is read back from the screen and each click
// from the PulseAudio sink's monitor, on one clock. Used by the sync tests and bench_sync.
#pragma once

#include <string>
#include <vector>

namespace syncwatch {

struct Flash {
  double at;          // ms after the start, the middle of the span it appeared in
  double resolution;  // that span
};

// A key pressed during a run, at a time after the window showed.
struct Press {
  double atMs;
  unsigned long key;  // a keysym
  bool alt;
};

struct Seen {
  std::vector<Flash> flashes;
  std::vector<double> clicks;  // ms after the start
  std::vector<double> presses;
  std::string output;
};

// `frames` beat frames (480 x 270) in `dir` with long.wav, their click track repeated with sox to
// at least 125 s, and ALSA's default device routed into the PulseAudio server; false on failure.
bool MakeLongShot(const std::string& samplegen, const std::string& dir, int frames);
// One run of the built `pixmo --sound long.wav -r 24 beat.` in `dir` with `env` added, watched
// for `ms`.
Seen Watch(const std::string& dir, const std::vector<std::string>& env, double ms,
           const std::vector<Press>& presses);
// Click minus flash, for the click nearest the flash.
double Offset(const Seen& s, const Flash& f);
// "at:offset" of every flash.
std::string Describe(const Seen& s);

}  // namespace syncwatch
