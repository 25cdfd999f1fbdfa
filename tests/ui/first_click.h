// How far the first click of a sound track is from the first frame on the screen, through the
// real pixmo: samplegen's beat frames (a flash on frame 1) with their click track (a click at
// 0 s), the screen read back until the flash is there, the PulseAudio sink recorded from its
// monitor with every block stamped on arrival, so the frame and the click share one clock.
// Used by the sound tests and by bench_first_click.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace firstclick {

using Clock = std::chrono::steady_clock;
inline constexpr int kRate = 44100;          // the click track's and the recording's rate
inline constexpr int kMonitorLatencyMs = 5;  // the sink renders at most this far ahead of its clock

double Ms(Clock::time_point t, Clock::time_point origin);

// A child with `args` in `dir` (none: here), standard output on `out` (-1: none), `env`
// entries ("NAME=VALUE") added for it alone; it dies with its parent.
pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, int out,
            const std::vector<std::string>& env = {});
// Ends a child: asked first, killed when it does not go.
void Stop(pid_t pid);

// samplegen's 48 beat frames beat.1 .. beat.48 (480 x 270) and their click track clicks.wav in
// `dir`; false when samplegen failed.
bool MakeBeatShot(const std::string& samplegen, const std::string& dir);
// ALSA's default device becomes the PulseAudio server (PULSE_SERVER), as on a desktop; the
// configuration is written into `dir`.
void UsePulseAsAlsaDefault(const std::string& dir);

// The sink "ci"'s monitor as 16-bit stereo, read on a thread that stamps every block with its
// arrival.
class MonitorRecording {
 public:
  MonitorRecording();
  ~MonitorRecording() { Finish(); }
  void Finish();
  size_t received();
  // Sample frame index of the first click after frame `from`, -1 when there is none.
  long ClickAfter(long from) const;
  // The time sample frame `index` arrived.
  Clock::time_point TimeOf(long index) const;
  // Sample frame index the recording had reached at `t` (the last block that had arrived).
  long FramesAt(Clock::time_point t) const;

 private:
  void Read();
  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::vector<uint8_t> bytes_;
  std::vector<std::pair<size_t, Clock::time_point>> arrivals_;
};

// Where pixmo's window stands: the same place at every start, as there is no window manager.
struct Place {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Place&) const = default;
};

struct Run {
  bool ok = false;
  std::string why;
  double offsetMs = 0;      // click - frame, the frame taken in the middle of the span below
  double frameMs = 0;       // first frame after the start of pixmo
  double resolutionMs = 0;  // the span the frame's arrival lies in
};

// Share of a screen row at (x, y), w wide, that is the flash's near-white.
double Bright(Display* d, int x, int y, int w);

// One start of `pixmo --sound clicks.wav -r 24 beat.` in `dir` with `env` added: when the flash
// reached the screen, when the first click was rendered. `d` must select SubstructureNotify on
// the root window. With no place known yet, the run only finds the window's place.
Run Measure(Display* d, const std::string& pixmo, const std::string& dir,
            const std::vector<std::string>& env, Place* place);

}  // namespace firstclick
