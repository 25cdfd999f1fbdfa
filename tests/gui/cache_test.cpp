// The real pixmo playing a long sequence with a frame cache budget far below the sequence:
// its resident memory stays within the budget plus a fixed margin over the run without a
// cache, the frames beyond the budget keep coming from disk, and it keeps running. And with
// the memory running out before the budget does: every frame is still drawn.
#include <gtest/gtest.h>
// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 800, kHeight = 600, kFrames = 40;
constexpr uint64_t kFrameBytes = uint64_t(kWidth) * kHeight * 4;

// pixmo in `dir` with `args`, PIXMO_MEM_AVAILABLE set to `available` when not empty, its
// address space limited to `addressLimit` bytes when that is not 0, `readAhead` false turning
// the read-ahead off.
pid_t Start(const std::vector<std::string>& args, const fs::path& dir, const std::string& available,
            uint64_t addressLimit = 0, bool readAhead = true) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!available.empty()) setenv("PIXMO_MEM_AVAILABLE", available.c_str(), 1);
    if (!readAhead) setenv("PIXMO_READ_AHEAD", "0", 1);
    if (addressLimit) {
      const struct rlimit as { addressLimit, addressLimit };
      if (setrlimit(RLIMIT_AS, &as) != 0) _exit(125);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "r", stdin)) _exit(126);
    static const std::string program = PIXMO_BIN_DIR "/pixmo";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// A "Name: value" field of a /proc file of the process, as a number; -1 when absent.
long long ProcField(pid_t pid, const char* file, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  const std::string key = name + ":";
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size(), key) == 0) return std::atoll(line.c_str() + key.size());
  return -1;
}

bool Running(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

struct PlayRun {
  bool alive = false;            // still running once it had read `untilBytes`
  long long peakKb = -1;         // VmHWM then
  long long addressPeakKb = -1;  // VmPeak then
  int status = -1;               // exit status after its window was closed
  bool windowSeen = false;
};

// Plays until the program has read `untilBytes` from files (or a minute passes), then
// closes the window as a user would.
PlayRun Play(const std::vector<std::string>& args, const fs::path& dir,
             const std::string& available, uint64_t untilBytes) {
  const pid_t pid = Start(args, dir, available);
  PlayRun r;
  // One connection for both runs, never closed: the server is gone before static destructors.
  static XSender& x = *new XSender;
  const unsigned long top =
      x.display() ? FindWindow(x.display(), "Pixmo: shot - 800x600 - 1:1") : 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (top && std::chrono::steady_clock::now() < limit && Running(pid)) {
    const long long read = ProcField(pid, "io", "rchar");
    if (read >= 0 && static_cast<uint64_t>(read) >= untilBytes) {
      r.peakKb = ProcField(pid, "status", "VmHWM");
      r.addressPeakKb = ProcField(pid, "status", "VmPeak");
      r.alive = Running(pid);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (r.alive) x.RequestClose(top);
  r.windowSeen = top != 0;
  for (int i = 0; i < 200 && Running(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (Running(pid)) kill(pid, SIGKILL);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// A folder with the sequence shot.1 to shot.<kFrames>; empty when samplegen failed.
fs::path MakeSequence(uint64_t* onDisk) {
  char tmpl[] = "/tmp/pixmo-cache-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  const fs::path dir = tmpl;
  const std::string gen = std::string(PIXMO_BIN_DIR "/samplegen -p shape -c 1 -W ") +
                          std::to_string(kWidth) + " -H " + std::to_string(kHeight) +
                          " -o shot.@ -n 1 " + std::to_string(kFrames);
  if (std::system(("cd " + dir.string() + " && " + gen).c_str()) != 0) return {};
  *onDisk = 0;
  for (const auto& e : fs::directory_iterator(dir)) *onDisk += fs::file_size(e.path());
  return dir;
}

TEST(CacheBudget, LongSequenceStaysWithinTheBudgetAndReadsTheRestFromDisk) {
  uint64_t onDisk = 0;
  const fs::path dir = MakeSequence(&onDisk);
  ASSERT_FALSE(dir.empty());

  // Room for 8 of the 40 frames at the default factor of 0.9.
  constexpr uint64_t kBudget = 8 * kFrameBytes;
  const std::string available = std::to_string(kBudget * 10 / 9 + 1024);
  // Without a cache: one frame in memory at a time; the baseline.
  const PlayRun none = Play({"-k", "0", "-r", "100", "shot."}, dir, "", onDisk * 3 / 2);
  // With the budget: the first pass reads every frame, each later one the 32 beyond the
  // budget, so this much reading means the third pass is under way.
  const PlayRun budget = Play({"-r", "100", "shot."}, dir, available, onDisk * 5 / 2);
  fs::remove_all(dir);

  ASSERT_TRUE(none.windowSeen) << "no pixmo window on "
                               << (getenv("DISPLAY") ? getenv("DISPLAY") : "no display");
  ASSERT_TRUE(none.alive);
  ASSERT_TRUE(budget.alive)
      << "frames beyond the budget never came from disk again, or the program ended (window "
      << budget.windowSeen << ", status " << budget.status << ")";
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(budget.status, 0);
  ASSERT_GT(none.peakKb, 0);
  // The shown frame, the spare buffer and the lookup buffer beside the budget, and slack.
  const long long marginKb = static_cast<long long>(4 * kFrameBytes / 1024) + 8 * 1024;
  EXPECT_LE(budget.peakKb, none.peakKb + static_cast<long long>(kBudget / 1024) + marginKb)
      << "without cache " << none.peakKb << " kB, with budget " << budget.peakKb << " kB";
}

// Screen pixels (0xRRGGBB) of a w x h rectangle at (x, y) of the screen, rows top-down.
std::vector<uint32_t> ScreenPixels(Display* d, int x, int y, int w, int h) {
  std::vector<uint32_t> px;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!image) return px;
  px.reserve(size_t(w) * h);
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      px.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFF);
  XDestroyImage(image);
  return px;
}

// One colour throughout (none at all counts too): no frame of the checkerboard looks so.
bool Flat(const std::vector<uint32_t>& px) {
  for (uint32_t p : px)
    if (p != px.front()) return false;
  return true;
}

// Polls `ok` every 20 ms for at most `limitMs`; a bound on waiting, not a measure of speed.
template <typename F>
bool Within(int limitMs, F ok) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (ok()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The address space is limited to what the program takes without a cache plus room for a few
// frames, while the budget (told a huge amount available) would keep them all: frames run out
// of memory while being read, by the main thread or by the read-ahead. Each one must be drawn
// all the same, from then on from disk, and none may be the picture of another frame.
TEST(CacheBudget, FramesThatFindNoMemoryAreReadAgainAndDrawn) {
  uint64_t onDisk = 0;
  const fs::path dir = MakeSequence(&onDisk);
  ASSERT_FALSE(dir.empty());
  const PlayRun none = Play({"-k", "0", "-r", "100", "shot."}, dir, "", onDisk * 3 / 2);
  ASSERT_TRUE(none.windowSeen) << "no pixmo window on "
                               << (getenv("DISPLAY") ? getenv("DISPLAY") : "no display");
  ASSERT_TRUE(none.alive);
  ASSERT_GT(none.addressPeakKb, 0);
  // The read-ahead's thread takes its stack out of this too.
  const uint64_t limit = uint64_t(none.addressPeakKb) * 1024 + 10 * kFrameBytes;
  static XSender& x = *new XSender;
  Display* d = x.display();

  for (const bool readAhead : {false, true}) {
    SCOPED_TRACE(readAhead ? "with the read-ahead" : "without the read-ahead");
    const pid_t pid = Start({"-r", "100", "shot."}, dir, "1000000000000000", limit, readAhead);
    const unsigned long top = FindWindow(d, "Pixmo: shot - 800x600 - 1:1");
    if (!top) kill(pid, SIGKILL);
    ASSERT_NE(top, 0u);
    int wx = 0, wy = 0, ww = 0, wh = 0;
    x.Geometry(top, &wx, &wy, &ww, &wh);
    // The picture sits at the bottom of the window inside margins of 20.
    const int px = wx + (ww - kWidth) / 2, py = wy + wh - 20 - kHeight;
    x.MoveTo(wx + 2, wy + wh - 2);  // the margin's corner: focus without covering the picture
    // A band across the middle of the picture: it crosses several squares of the checkerboard.
    auto band = [&] { return ScreenPixels(d, px, py + kHeight / 2 - 20, kWidth, 40); };
    auto picture = [&] { return ScreenPixels(d, px, py, kWidth, kHeight); };
    auto bandOf = [&](const std::vector<uint32_t>& p) {
      return std::vector<uint32_t>(p.begin() + kWidth * (kHeight / 2 - 20),
                                   p.begin() + kWidth * (kHeight / 2 + 20));
    };

    // Into the second pass: the first read every frame once.
    EXPECT_TRUE(Within(60000, [&] {
      const long long read = ProcField(pid, "io", "rchar");
      return !Running(pid) || (read >= 0 && static_cast<uint64_t>(read) >= onDisk * 6 / 5);
    }));
    int empty = 0;
    for (int i = 0; i < 12 && Running(pid); ++i) {
      empty += Flat(band()) ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    EXPECT_EQ(empty, 0) << "of 12 samples of the second pass";
    EXPECT_TRUE(Running(pid));

    // The last frame lies far beyond what the memory held: paused on it, then one back and
    // forward again, each is drawn, and as itself.
    x.Tap(XK_space);
    x.Key(XK_Control_L, true);
    x.Tap(XK_Right);
    x.Key(XK_Control_L, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<uint32_t> last = picture();
    x.Tap(XK_Left);
    std::vector<uint32_t> before;
    EXPECT_TRUE(Within(5000, [&] { return (before = picture()) != last; }));
    x.Tap(XK_Right);
    EXPECT_TRUE(Within(5000, [&] { return picture() == last; }))
        << "the last frame drawn otherwise the second time";
    EXPECT_FALSE(Flat(bandOf(last)));
    EXPECT_FALSE(Flat(bandOf(before)));
    EXPECT_TRUE(Running(pid)) << "the program ended under the limit";

    if (Running(pid)) x.RequestClose(top);
    EXPECT_TRUE(Within(10000, [&] { return !Running(pid); }));
    if (Running(pid)) kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  fs::remove_all(dir);
}

}  // namespace
