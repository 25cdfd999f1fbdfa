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
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sound_env.h"
#include "xvfb_session.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRate = 44100;          // the click track's and the recording's rate
constexpr int kMonitorLatencyMs = 5;  // the sink renders at most this far ahead of its clock

double Ms(Clock::time_point t, Clock::time_point origin) {
  return std::chrono::duration<double, std::milli>(t - origin).count();
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, int out,
            const std::vector<std::string>& env = {}) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(out >= 0 ? out : null, 1);
  dup2(null, 2);
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The sink's monitor as 16-bit stereo, read on a thread that stamps every block with its arrival.
class MonitorRecording {
 public:
  MonitorRecording() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = Spawn({"parec", "-d", "ci.monitor", "--raw", "--format=s16le", "--channels=2",
                  "--rate=" + std::to_string(kRate), "--latency-msec=" + std::to_string(kMonitorLatencyMs)},
                 "", fds[1]);
    close(fds[1]);
    fd_ = fds[0];
    reader_ = std::thread([this] { Read(); });
    // Running once the silence of the idle sink arrives.
    for (int i = 0; i < 300 && received() < kRate; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~MonitorRecording() { Finish(); }

  void Finish() {
    if (pid_ > 0) Stop(pid_);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  size_t received() {
    std::lock_guard lk(lock_);
    return bytes_.size();
  }

  // Sample frame index of the first click after frame `from`, -1 when there is none.
  long ClickAfter(long from) const {
    for (size_t i = static_cast<size_t>(from) * 4; i + 3 < bytes_.size(); i += 4) {
      int16_t left;
      std::memcpy(&left, &bytes_[i], 2);
      if (std::abs(left) > 3000) return static_cast<long>(i / 4);
    }
    return -1;
  }

  // The time sample frame `index` arrived: a block is never there before its last sample was
  // rendered, so the earliest (arrival - position) among blocks near `index` ties the
  // recording's clock to the steady clock.
  Clock::time_point TimeOf(long index) const {
    double best = 1e300;
    for (const auto& [end, at] : arrivals_) {
      const long frames = static_cast<long>(end / 4);
      if (std::abs(frames - index) > kRate) continue;
      best = std::min(best, std::chrono::duration<double>(at.time_since_epoch()).count() -
                                static_cast<double>(frames) / kRate);
    }
    const double t = best + static_cast<double>(index) / kRate;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
  }

  // Sample frame index the recording had reached at `t` (the last block that had arrived).
  long FramesAt(Clock::time_point t) const {
    long frames = 0;
    for (const auto& [end, at] : arrivals_)
      if (at <= t) frames = static_cast<long>(end / 4);
    return frames;
  }

 private:
  void Read() {
    std::vector<uint8_t> buf(8192);
    for (;;) {
      const ssize_t n = read(fd_, buf.data(), buf.size());
      const auto at = Clock::now();
      if (n <= 0) return;
      std::lock_guard lk(lock_);
      bytes_.insert(bytes_.end(), buf.begin(), buf.begin() + n);
      arrivals_.emplace_back(bytes_.size(), at);
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex lock_;
  std::vector<uint8_t> bytes_;
  std::vector<std::pair<size_t, Clock::time_point>> arrivals_;
};

// Share of a grabbed row that is the flash's near-white.
double Bright(Display* d, int x, int y, int w) {
  XImage* im = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), 1, AllPlanes, ZPixmap);
  if (!im) return 0;
  int bright = 0;
  for (int col = 0; col < w; ++col) {
    const unsigned long p = XGetPixel(im, col, 0);
    if ((p >> 16 & 255) > 180 && (p >> 8 & 255) > 180 && (p & 255) > 180) ++bright;
  }
  XDestroyImage(im);
  return static_cast<double>(bright) / w;
}

struct Run {
  bool ok = false;
  std::string why;
  double offsetMs = 0;      // click - frame
  double frameMs = 0;       // first frame after the start of pixmo
  double resolutionMs = 0;  // the span the frame's arrival lies in
};

Run Failed(const std::string& why) {
  Run r;
  r.why = why;
  return r;
}

// Where pixmo's window stands: the same place at every start, as there is no window manager.
struct Place {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Place&) const = default;
};

// One start of pixmo: when the flash reached the screen, when the first click was rendered. The
// row through the middle of the window's place is read from before the start, so the flash is
// seen however soon after the window appears it is drawn. With no place known yet, the run only
// finds it.
Run Measure(Display* d, const std::string& dir, const std::vector<std::string>& env, Place* place) {
  Run r;
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
  }
  MonitorRecording monitor;
  if (monitor.received() == 0) return Failed("the monitor records nothing");

  const bool finding = place->w == 0;
  const auto start = Clock::now();
  const pid_t pixmo = Spawn({PIXMO_BIN_DIR "/pixmo", "--sound", "clicks.wav", "-r", "24", "beat."}, dir, -1, env);
  Place mapped;
  Clock::time_point before{}, shown{};
  bool sawUnlit = false;
  auto lookForTheWindow = [&] {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type != MapNotify || e.xmap.event != DefaultRootWindow(d)) continue;
      XWindowAttributes a;
      if (XGetWindowAttributes(d, e.xmap.window, &a)) mapped = {a.x, a.y, a.width, a.height};
    }
  };
  while (Clock::now() - start < std::chrono::seconds(20)) {
    lookForTheWindow();
    const Place& at = finding ? mapped : *place;
    if (at.w == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const auto grabbed = Clock::now();
    if (Bright(d, at.x, at.y + at.h / 2, at.w) > 0.6) {
      shown = Clock::now();
      break;
    }
    sawUnlit = true;
    before = grabbed;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  lookForTheWindow();  // while it is still there to be asked
  // The click track's first second holds the one click to find.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  Stop(pixmo);
  monitor.Finish();

  if (finding) {
    *place = mapped;
    return Failed("finding the window");
  }
  if (shown == Clock::time_point{}) return Failed("the flash never showed");
  if (!(mapped == *place))
    return Failed("the window stood elsewhere (" + std::to_string(mapped.x) + "," + std::to_string(mapped.y) + " " +
                  std::to_string(mapped.w) + "x" + std::to_string(mapped.h) + ")");
  if (!sawUnlit) return Failed("the flash was there before pixmo started");
  const long click = monitor.ClickAfter(monitor.FramesAt(start));
  if (click < 0) return Failed("no click in the recording");
  const auto frameAt = before + (shown - before) / 2;
  r.ok = true;
  r.offsetMs = Ms(monitor.TimeOf(click), frameAt);
  r.frameMs = Ms(frameAt, start);
  r.resolutionMs = Ms(shown, before);
  return r;
}

// A window of the last pixmo may be gone before its map event is read.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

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
  const std::string make = "cd " + dir + " && " PIXMO_BIN_DIR "/samplegen -p beat -W 480 -H 270 -o beat.# -n 1 48 -S clicks.wav";
  if (std::system(make.c_str()) != 0) {
    std::printf("bench_first_click: samplegen failed\n");
    return 1;
  }
  // ALSA's default device is the server, as on a desktop.
  const std::string conf = dir + "/asound.conf";
  std::ofstream(conf) << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);

  std::printf("first click against the first frame on the screen (ms, click minus frame; %d runs,\n"
              "monitor clock within %d ms), 480x270 beat frames at 24 fps\n",
              runs, kMonitorLatencyMs);
  std::printf("%-22s %9s %9s %9s %12s %10s\n", "path", "median", "min", "max", "frame at", "frame res");
  struct Path {
    const char* name;
    std::vector<std::string> env;
    std::vector<Run> results;
  };
  Path paths[] = {{"ALSA default (pulse)", {}, {}}, {"PulseAudio client", {"ZENORA_USE_DIRECTSOUND=1"}, {}}};
  // One connection for the whole run: the server resets when its last client leaves.
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::printf("bench_first_click: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(IgnoreXError);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  Place place;
  Measure(d, dir, {}, &place);
  if (place.w == 0) {
    std::printf("bench_first_click: pixmo's window never appeared\n");
    return 1;
  }
  // Interleaved, so a busy moment of the machine falls on both paths alike.
  for (int i = 0; i < runs; ++i)
    for (Path& p : paths) p.results.push_back(Measure(d, dir, p.env, &place));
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
                *std::min_element(offsets.begin(), offsets.end()), *std::max_element(offsets.begin(), offsets.end()),
                Median(frames), Median(res));
    std::printf("  each run:");
    for (double o : offsets) std::printf(" %.1f", o);
    std::printf("\n");
  }
  return 0;
}
