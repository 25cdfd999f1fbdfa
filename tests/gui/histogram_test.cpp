#include <gtest/gtest.h>
// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "pixmo_program.h"

namespace {

// A solid black picture without matte, stored plainly: every counted byte is 0.
std::string kZero, kNoise;

// The fixtures' folder, removed when the test program ends.
struct FixtureFolder {
  std::string path;
  ~FixtureFolder() {
    if (!path.empty()) std::filesystem::remove_all(path);
  }
} gFixtures;

void MakeFixtures() {
  if (!kZero.empty()) return;
  char dir[] = "/tmp/pixmo-histogram-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  gFixtures.path = dir;
  const std::string gen = PIXMO_BIN_DIR "/samplegen";
  const std::string zero = std::string(dir) + "/zero.iff", noise = std::string(dir) + "/noise.iff";
  ASSERT_EQ(std::system((gen + " -W 64 -H 48 -p solid -C 000000 -M -c 0 -o " + zero).c_str()), 0);
  ASSERT_EQ(std::system((gen + " -W 32 -H 32 -p noise -o " + noise).c_str()), 0);
  kZero = zero;
  kNoise = noise;
}

pid_t Start(std::vector<std::string> args, bool withDisplay = true, int errFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open("/dev/null", O_RDONLY);
    dup2(fd, 0);
    if (errFd >= 0) dup2(errFd, 2);
    if (!withDisplay) unsetenv("DISPLAY");
    args.insert(args.begin(), PIXMO_BIN_DIR "/pixmo");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

struct Probe {
  int x, y;  // chart pixel, origin at the lower left of the 532 x 320 area
  unsigned long rgb;
};

// Chart of a picture in which only byte value 0 occurs.
const Probe kZeroChart[] = {
    {10, 100, 0xFFFFFF},                        // the full-height bar of value 0
    {10, 200, 0xFFFFFF},  {100, 10, 0xFF0000},  // the line at the bottom for every other value
    {400, 10, 0xFF0000},  {10, 5, 0x202020},    // background below the chart
    {200, 150, 0x202020}, {14, 100, 0x202020},  // no bar for value 2
};

// Polls the screen until every probe of the chart at client origin (cx, cy)
// matches; returns the probes that still differ.
std::string ChartMismatches(Display* d, int cx, int cy, int limitMs = 5000) {
  std::string bad;
  for (int waited = 0; waited <= limitMs; waited += 50) {
    XImage* img = XGetImage(d, DefaultRootWindow(d), cx, cy, 532, 320, AllPlanes, ZPixmap);
    bad.clear();
    for (const Probe& p : kZeroChart) {
      const unsigned long got = img ? XGetPixel(img, p.x, 319 - p.y) & 0xFFFFFF : 0;
      if (got != p.rgb)
        bad += " (" + std::to_string(p.x) + "," + std::to_string(p.y) + ")=" + std::to_string(got);
    }
    if (img) XDestroyImage(img);
    if (bad.empty()) return bad;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return bad;
}

class Histogram : public ::testing::Test {
 protected:
  void SetUp() override { MakeFixtures(); }
};

TEST_F(Histogram, ShowsTheChartCentredRedrawsItAndEndsOnEscape) {
  const pid_t pid = Start({"-e", kZero});
  XSender x;
  Display* d = x.display();
  const unsigned long top = FindWindow(d, "Entropy analyzer : zero.iff");
  ASSERT_NE(top, 0u);
  int sx, sy, w, h;
  x.Geometry(top, &sx, &sy, &w, &h);
  // The window is its 532 x 320 chart (no menu bar), centred on the 1280 x 1024 screen.
  EXPECT_EQ(w, 532);
  EXPECT_EQ(h, 320);
  const int cx = sx, cy = sy + h - 320;
  EXPECT_EQ(cx, (1280 - 532) / 2);
  EXPECT_EQ(cy, (1024 - 320) / 2);
  EXPECT_EQ(ChartMismatches(d, cx, cy), "");

  // Covering and uncovering the chart wipes it (no backing store): it must be drawn again.
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0x00FF00;
  const ::Window cover =
      XCreateWindow(d, DefaultRootWindow(d), cx, cy, 532, 320, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, cover);
  XSync(d, False);
  XDestroyWindow(d, cover);
  XSync(d, False);
  EXPECT_EQ(ChartMismatches(d, cx, cy), "");

  x.MoveTo(cx + 200, cy + 100);  // a click gives the window the keyboard
  x.Button(1, true);
  x.Button(1, false);
  x.Tap(XK_Escape);
  EXPECT_EQ(WaitForExit(pid, 10), 0);
}

// Windows of the program vanish under the test's queries.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

bool Viewable(Display* d, unsigned long window) {
  XSetErrorHandler(IgnoreXError);
  XWindowAttributes a;
  return XGetWindowAttributes(d, window, &a) && a.map_state == IsViewable;
}

// The run ends once every histogram window is gone; closing one leaves the others.
// With -e on two files each window draws its own chart, and the second does not open exactly
// over the first.
TEST_F(Histogram, TwoWindowsEachDrawTheirChartAndAreOffset) {
  const std::string second = gFixtures.path + "/zero2.iff";
  std::filesystem::copy_file(kZero, second, std::filesystem::copy_options::overwrite_existing);
  const pid_t pid = Start({"-e", kZero, second});
  XSender x;
  Display* d = x.display();
  const unsigned long first = FindWindow(d, "Entropy analyzer : zero.iff");
  const unsigned long other = FindWindow(d, "Entropy analyzer : zero2.iff");
  ASSERT_NE(first, 0u);
  ASSERT_NE(other, 0u);
  int fx, fy, ox, oy, w, h;
  x.Geometry(first, &fx, &fy, &w, &h);
  x.Geometry(other, &ox, &oy, &w, &h);
  EXPECT_TRUE(fx != ox || fy != oy) << fx << "," << fy;
  // The first window, under the second, is raised to be read back.
  XRaiseWindow(d, first);
  XSync(d, False);
  EXPECT_EQ(ChartMismatches(d, fx, fy), "") << "first";
  XRaiseWindow(d, other);
  XSync(d, False);
  EXPECT_EQ(ChartMismatches(d, ox, oy), "") << "second";
  x.RequestClose(first);
  x.RequestClose(other);
  EXPECT_EQ(WaitForExit(pid, 10), 0);
}

TEST_F(Histogram, RunEndsWithStatusZeroWhenTheLastWindowIsClosed) {
  const pid_t pid = Start({"-e", kZero, kNoise});
  XSender x;
  Display* d = x.display();
  const unsigned long zero = FindWindow(d, "Entropy analyzer : zero.iff");
  const unsigned long noise = FindWindow(d, "Entropy analyzer : noise.iff");
  ASSERT_NE(zero, 0u);
  ASSERT_NE(noise, 0u);
  x.RequestClose(zero);
  for (int i = 0; i < 800 && Viewable(d, zero); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_FALSE(Viewable(d, zero));
  EXPECT_TRUE(Viewable(d, noise));
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended with a histogram window still open";
  x.RequestClose(noise);
  EXPECT_EQ(WaitForExit(pid, 10), 0);
}

TEST_F(Histogram, WithoutADisplayItSaysSoAndEndsWithStatusOne) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = Start({"-e", kZero}, false, fds[1]);
  close(fds[1]);
  std::string err;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, n);
  close(fds[0]);
  EXPECT_EQ(WaitForExit(pid, 10), 1);
  EXPECT_NE(err.find("Entropy analyzer : zero.iff"), std::string::npos) << err;
}

}  // namespace
