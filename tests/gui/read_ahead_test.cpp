// Playing with the read-ahead on, frames that change on disk after the worker read them are
// shown as they are on disk when their turn comes: a removed frame as missing, a rewritten one
// with its new picture, and U reloads the shown frame.
#include <gtest/gtest.h>
// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "gui_support.h"
#include "viewer_run.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 100, kH = 80, kFrames = 12;
constexpr uint32_t kBlue = 0x3060C0, kYellow = 0xC0C030, kRed = 0xC03030, kGreen = 0x30C060;

TEST_F(Viewer, FramesChangedOnDiskAfterTheyWereReadAheadAreShownAsOnDisk) {
  auto write = [&](int frame, const char* colour) {
    Samplegen("-W 100 -H 80 -p solid -C " + std::string(colour) + " -M > shot." + std::to_string(frame));
  };
  // Odd frames blue, even ones yellow: every step shows.
  for (int f = 1; f <= kFrames; ++f) write(f, f % 2 ? "3060c0" : "c0c030");
  // One frame a second: the worker has read every frame long before playback reaches frame 9,
  // and the test stops playback well before that.
  Program run = Start({"-r", "1", "shot."}, dir_);
  XSender x;
  const unsigned long top = FindWindow(x.display(), "Pixmo: shot - 100x80 - 1:1");
  ASSERT_NE(top, 0u);
  const Client c = ClientOf(x, top);
  Display* d = x.display();
  x.MoveTo(c.x + 1, c.y + 1);
  // Read ahead by now: a file read since it was written has its access time past its change time
  // (on a file system that keeps access times; elsewhere this waits for the limit and the test
  // goes on without knowing).
  auto readSinceWritten = [&](int frame) {
    struct stat st;
    const std::string path = (dir_ / ("shot." + std::to_string(frame))).string();
    return ::stat(path.c_str(), &st) == 0 &&
           (st.st_atim.tv_sec > st.st_mtim.tv_sec ||
            (st.st_atim.tv_sec == st.st_mtim.tv_sec && st.st_atim.tv_nsec > st.st_mtim.tv_nsec));
  };
  PollFor([&] { return readSinceWritten(9) && readSinceWritten(10); }, 3000);
  x.Tap(XK_space);
  const int mx = (c.w - kW) / 2, my = (c.h - kH) / 2;
  auto shows = [&](uint32_t colour) {
    return PollFor([&] { return All(Grab(d, c, mx, my, kW, kH), colour); });
  };

  fs::remove(dir_ / "shot.9");
  write(10, "c03030");
  x.Key(XK_Control_L, true);
  x.Tap(XK_Left);
  x.Key(XK_Control_L, false);
  ASSERT_TRUE(shows(kBlue)) << "frame 1";
  for (int f = 2; f <= kFrames; ++f) {
    const uint32_t expected = f == 9 ? kBackground : f == 10 ? kRed : f % 2 ? kBlue : kYellow;
    x.Tap(XK_Right);
    EXPECT_TRUE(shows(expected)) << "frame " << f;
  }

  write(kFrames, "30c060");
  x.Tap(XK_u);
  EXPECT_TRUE(shows(kGreen)) << "frame " << kFrames << " reloaded";
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

}  // namespace
