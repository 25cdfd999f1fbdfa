/*
 * Starts pixmo while parec records the sound sink, polls one screen row until it turns bright, and
 * puts both events on the steady clock to get the gap between them. Measure drives it: the
 * recorder must be delivering before pixmo is spawned, and both children are stopped before the
 * samples are searched. The recording's reader thread appends bytes and arrival stamps under a
 * lock. ClickAfter, TimeOf and FramesAt read them without it, so they may be called only after
 * Finish has joined that thread.
 */
#include "first_click.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace firstclick {

double Ms(Clock::time_point t, Clock::time_point origin) {
  return std::chrono::duration<double, std::milli>(t - origin).count();
}

// The parent gets fork's result, -1 on failure. The child never returns: a failed chdir or exec
// shows only as exit status 126 or 127.
pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, int out,
            const std::vector<std::string>& env) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(out >= 0 ? out : null, 1);
  dup2(null, 2);
  if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
  // putenv keeps the pointer rather than a copy; the strings in `env` outlive the exec, and the
  // parent's environment is untouched.
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

void Stop(pid_t pid) {
  // kill with 0 or -1 would signal a whole process group or every reachable process.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // 300 tries of 10 ms give the child about 3 s to go; a successful waitpid also reaps it.
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool MakeBeatShot(const std::string& samplegen, const std::string& dir) {
  const std::string make =
      "cd " + dir + " && " + samplegen + " -p beat -W 480 -H 270 -o beat.@ -n 1 48 -S clicks.wav";
  return std::system(make.c_str()) == 0;
}

void UsePulseAsAlsaDefault(const std::string& dir) {
  const std::string conf = dir + "/asound.conf";
  std::ofstream(conf) << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
}

MonitorRecording::MonitorRecording() {
  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = Spawn(
      {"parec", "-d", "ci.monitor", "--raw", "--format=s16le", "--channels=2",
       "--rate=" + std::to_string(kRate), "--latency-msec=" + std::to_string(kMonitorLatencyMs)},
      "", fds[1]);
  // With this copy of the write end open, read would never see end of file once parec is gone, and
  // Finish would hang in join.
  close(fds[1]);
  fd_ = fds[0];
  reader_ = std::thread([this] { Read(); });
  // Running once the silence of the idle sink arrives.
  for (int i = 0; i < 300 && received() < kRate; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void MonitorRecording::Finish() {
  // Ending parec closes the pipe's last writer, which lets the reader return; only then can it be
  // joined and its descriptor closed. The resets make the destructor's second call harmless.
  if (pid_ > 0) Stop(pid_);
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

size_t MonitorRecording::received() {
  std::lock_guard lk(lock_);
  return bytes_.size();
}

long MonitorRecording::ClickAfter(long from) const {
  // A frame is 4 bytes, two 16-bit channels; only the left one is tested.
  for (size_t i = static_cast<size_t>(from) * 4; i + 3 < bytes_.size(); i += 4) {
    int16_t left;
    std::memcpy(&left, &bytes_[i], 2);
    if (std::abs(left) > 3000) return static_cast<long>(i / 4);
  }
  return -1;
}

// A block is never there before its last sample was rendered, so the earliest (arrival -
// position) among blocks near `index` ties the recording's clock to the steady clock.
Clock::time_point MonitorRecording::TimeOf(long index) const {
  double best = 1e300;
  for (const auto& [end, at] : arrivals_) {
    const long frames = static_cast<long>(end / 4);
    // Only blocks within one second of `index` count. If blocks ending at frames 4410 and 8820
    // arrive at 10.105 s and 10.202 s, the differences are 10.005 and 10.002; the smaller places
    // frame 6615 at 10.152 s.
    if (std::abs(frames - index) > kRate) continue;
    best = std::min(best, std::chrono::duration<double>(at.time_since_epoch()).count() -
                              static_cast<double>(frames) / kRate);
  }
  const double t = best + static_cast<double>(index) / kRate;
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
}

long MonitorRecording::FramesAt(Clock::time_point t) const {
  long frames = 0;
  for (const auto& [end, at] : arrivals_)
    if (at <= t) frames = static_cast<long>(end / 4);
  return frames;
}

void MonitorRecording::Read() {
  std::vector<uint8_t> buf(8192);
  for (;;) {
    const ssize_t n = read(fd_, buf.data(), buf.size());
    // Stamped before taking the lock, so waiting for it cannot make the block look late.
    const auto at = Clock::now();
    if (n <= 0) return;
    std::lock_guard lk(lock_);
    bytes_.insert(bytes_.end(), buf.begin(), buf.begin() + n);
    arrivals_.emplace_back(bytes_.size(), at);
  }
}

// Share of a grabbed row that is the flash's near-white.
double Bright(Display* d, int x, int y, int w) {
  XImage* im =
      XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), 1, AllPlanes, ZPixmap);
  // A failed grab counts as unlit.
  if (!im) return 0;
  int bright = 0;
  for (int col = 0; col < w; ++col) {
    const unsigned long p = XGetPixel(im, col, 0);
    if ((p >> 16 & 255) > 180 && (p >> 8 & 255) > 180 && (p & 255) > 180) ++bright;
  }
  XDestroyImage(im);
  return static_cast<double>(bright) / w;
}

namespace {

Run Failed(const std::string& why) {
  Run r;
  r.why = why;
  return r;
}

}  // namespace

// The row through the middle of the window's place is read from before the start, so the flash
// is seen however soon after the window appears it is drawn.
Run Measure(Display* d, const std::string& pixmo, const std::string& dir,
            const std::vector<std::string>& env, Place* place) {
  Run r;
  // A MapNotify left from an earlier run would pass for this run's window.
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
  }
  MonitorRecording monitor;
  if (monitor.received() == 0) return Failed("the monitor records nothing");

  const bool finding = place->w == 0;
  const auto start = Clock::now();
  const pid_t pid = Spawn({pixmo, "--sound", "clicks.wav", "-r", "24", "beat."}, dir, -1, env);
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
    // Taken before the grab, while `shown` is taken after it, so the two enclose the flash's
    // appearance.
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
  Stop(pid);
  monitor.Finish();

  // A finding run always returns not ok; if no window was mapped, the width stays 0 and the next
  // call searches again.
  if (finding) {
    *place = mapped;
    return Failed("finding the window");
  }
  if (shown == Clock::time_point{}) return Failed("the flash never showed");
  if (!(mapped == *place))
    return Failed("the window stood elsewhere (" + std::to_string(mapped.x) + "," +
                  std::to_string(mapped.y) + " " + std::to_string(mapped.w) + "x" +
                  std::to_string(mapped.h) + ")");
  // Without an unlit grab `before` is still the epoch, and the midpoint would mean nothing.
  if (!sawUnlit) return Failed("the flash was there before pixmo started");
  const long click = monitor.ClickAfter(monitor.FramesAt(start));
  if (click < 0) return Failed("no click in the recording");
  // With `before` at 200.0 ms and `shown` at 201.2 ms the frame is put at 200.6 ms, at most 0.6 ms
  // off. A positive offset means the click came after it.
  const auto frameAt = before + (shown - before) / 2;
  r.ok = true;
  r.offsetMs = Ms(monitor.TimeOf(click), frameAt);
  r.frameMs = Ms(frameAt, start);
  r.resolutionMs = Ms(shown, before);
  return r;
}

}  // namespace firstclick
