// Playing with the read-ahead on, frames that change on disk after the worker read them are
// shown as they are on disk when their turn comes: a removed frame as missing, a rewritten one
// with its new picture, and U reloads the shown frame. A sequence shrunk to fit the screen is
// read ahead too, and its frames read ahead are drawn as the loader draws them.
#include <gtest/gtest.h>
// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_support.h"
#include "viewer_run.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 100, kH = 80, kFrames = 12;
constexpr uint32_t kBlue = 0x3060C0, kYellow = 0xC0C030, kRed = 0xC03030, kGreen = 0x30C060;

// Read ahead by now: a file read since it was written has its access time past its change time
// (on a file system that keeps access times).
bool ReadSinceWritten(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 &&
         (st.st_atim.tv_sec > st.st_mtim.tv_sec ||
          (st.st_atim.tv_sec == st.st_mtim.tv_sec && st.st_atim.tv_nsec > st.st_mtim.tv_nsec));
}

// Also with a cache budget for 8 of the 12 frames: frames beyond it are read ahead into the
// room kept back for them (two frames) and wait there until shown.
TEST_F(Viewer, FramesChangedOnDiskAfterTheyWereReadAheadAreShownAsOnDisk) {
  auto write = [&](int frame, const char* colour) {
    Samplegen("-W 100 -H 80 -p solid -C " + std::string(colour) + " -M > shot." +
              std::to_string(frame));
  };
  struct Case {
    const char* what;
    std::vector<std::string> env;
    const char* rate;
  } cases[] = {
      // One frame a second: the worker has read every frame long before playback reaches
      // frame 9, and the test stops playback well before that.
      {"all frames cached", {}, "1"},
      // Frames 9 and 10 are read ahead, beyond the budget, while frame 8 is shown.
      {"beyond the budget",
       {"PIXMO_MEM_AVAILABLE=" + std::to_string(8 * kW * kH * 4 * 10 / 9 + 8)},
       "3"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Odd frames blue, even ones yellow: every step shows.
    for (int f = 1; f <= kFrames; ++f) write(f, f % 2 ? "3060c0" : "c0c030");
    Program run = Start({"-r", k.rate, "shot."}, dir_, k.env);
    XSender x;
    const unsigned long top = FindWindow(x.display(), "Pixmo: shot - 100x80 - 1:1");
    ASSERT_NE(top, 0u);
    const Client c = ClientOf(x, top);
    Display* d = x.display();
    x.MoveTo(c.x + 1, c.y + 1);
    // Read ahead by now: a file read since it was written has its access time past its change
    // time (on a file system that keeps access times; elsewhere this waits for the limit and
    // the test goes on without knowing).
    auto readSinceWritten = [&](int frame) {
      return ReadSinceWritten(dir_ / ("shot." + std::to_string(frame)));
    };
    PollFor([&] { return readSinceWritten(9) && readSinceWritten(10); }, 5000);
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
}

TEST_F(Viewer, AShrunkSequenceIsReadAheadAndItsFramesAreDrawnAsTheLoaderDrawsThem) {
  // 2000 wide on the 1280 x 1024 screen: shown at half size. Frames are blue and yellow by
  // turns; frame 9 is noise, where a pixel from the wrong row or column shows.
  constexpr int kBigW = 2000, kBigH = 200, kShownW = kBigW / 2, kShownH = kBigH / 2, kNoisy = 9;
  const std::string size = "-W " + std::to_string(kBigW) + " -H " + std::to_string(kBigH);
  for (int f = 1; f <= kFrames; ++f)
    Samplegen(size +
              (f == kNoisy ? " -p noise -f 9"
               : f % 2     ? " -p solid -C 3060c0"
                           : " -p solid -C c0c030") +
              " -M > shot." + std::to_string(f));
  Program run = Start({"-r", "1", "shot."}, dir_);
  XSender x;
  const unsigned long top = FindWindow(x.display(), "Pixmo: shot - 2000x200 - 1:2");
  ASSERT_NE(top, 0u);
  const Client c = ClientOf(x, top);
  Display* d = x.display();
  x.MoveTo(c.x + 1, c.y + 1);
  // At one frame a second playback is still at the first frames when the worker has read
  // frames 9 and 10.
  ASSERT_TRUE(PollFor(
      [&] { return ReadSinceWritten(dir_ / "shot.9") && ReadSinceWritten(dir_ / "shot.10"); },
      3000))
      << "frames 9 and 10 were not read ahead";
  x.Tap(XK_space);

  const int mx = (c.w - kShownW) / 2, my = (c.h - kShownH) / 2;
  auto picture = [&] { return Grab(d, c, mx, my, kShownW, kShownH); };
  auto shows = [&](uint32_t colour) { return PollFor([&] { return All(picture(), colour); }); };
  // The noisy frame once it replaced `before` and stands.
  auto noisyShown = [&](uint32_t before, std::vector<uint32_t>* seen) {
    return PollFor([&] {
      const std::vector<uint32_t> now = picture();
      if (All(now, before) || now != picture()) return false;
      *seen = now;
      return true;
    });
  };
  x.Key(XK_Control_L, true);
  x.Tap(XK_Left);
  x.Key(XK_Control_L, false);
  ASSERT_TRUE(shows(kBlue)) << "frame 1";
  // Step on to the noisy frame. A step pressed while the last frame is still being shown can go
  // with the stale steps a paused viewer drops, so each is pressed until the frame changes.
  std::vector<uint32_t> ahead, loaded;
  bool nine = false;
  for (int tries = 0; tries < 40 && !nine; ++tries) {
    const std::vector<uint32_t> before = picture();
    x.Tap(XK_Right);
    PollFor([&] { return picture() != before; }, 1000);
    nine = PollFor(
        [&] {
          const std::vector<uint32_t> now = picture();
          if (All(now, kBlue) || All(now, kYellow) || now != picture()) return false;
          ahead = now;
          return true;
        },
        300);
  }
  ASSERT_TRUE(nine) << "frame 9 read ahead";

  // Read again by the loader, then shown from the cache once frame 10 was shown: a step right
  // after U may be dropped with the events that queued during the reload, so it is repeated.
  x.Tap(XK_u);
  bool tenShown = false;
  for (int tries = 0; tries < 10 && !tenShown; ++tries) {
    x.Tap(XK_Right);
    tenShown = PollFor([&] { return All(picture(), kYellow); }, 1000);
  }
  ASSERT_TRUE(tenShown) << "frame 10";
  x.Tap(XK_Left);
  ASSERT_TRUE(noisyShown(kYellow, &loaded)) << "frame 9 read by the loader";
  EXPECT_TRUE(ahead == loaded) << "frame 9 read ahead is drawn otherwise than the loader's";
  EXPECT_FALSE(All(ahead, ahead[0]));

  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

}  // namespace
