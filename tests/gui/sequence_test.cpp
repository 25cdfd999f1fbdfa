// Sequences as they lie on disk, played in the real window: names with an ending of their own.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "viewer_run.h"

namespace {

constexpr uint32_t kColours[] = {0x3060C0, 0x30C060, 0xC0C030};

struct Sequences : Viewer {
  // Three 96 x 64 frames of one solid colour each, as OpenEXR files NAME.0001.exr ...
  void MakeExrFrames(const std::string& name) {
    for (int i = 0; i < 3; ++i) {
      char args[200];
      std::snprintf(args, sizeof args,
                    "-W 96 -H 64 -p solid -C %06x -M | %s/morphix -t exr %s.%04d.exr", kColours[i],
                    PIXMO_BIN_DIR, name.c_str(), i + 1);
      Samplegen(args);
    }
  }
};

// shot. over shot.0001.exr ... and the patterns shot.####.exr and shot.@@@@.exr all play the
// three frames: stepping shows each one's own colour.
TEST_F(Sequences, NamesWithAnEndingPlayTheirFrames) {
  MakeExrFrames("shot");
  const struct {
    const char* name;
    const char* title;  // the pattern the frames are named by
  } names[] = {
      {"shot.", "Pixmo: shot.@.exr - 96x64 - 1:1"},
      {"shot.####.exr", "Pixmo: shot.####.exr - 96x64 - 1:1"},
      {"shot.@@@@.exr", "Pixmo: shot.@@@@.exr - 96x64 - 1:1"},
  };
  for (const auto& [name, title] : names) {
    SCOPED_TRACE(name);
    Program run = Start({name}, dir_);
    XSender x;
    Client c;
    const unsigned long top = Shown(x, title, &c);
    ASSERT_NE(top, 0u) << run.Output();
    Display* d = x.display();
    const int mx = (c.w - 96) / 2, my = (c.h - 64) / 2;
    x.Tap(XK_space);
    x.Key(XK_Control_L, true);
    x.Tap(XK_Left);
    x.Key(XK_Control_L, false);
    for (int i = 0; i < 4; ++i) {
      const uint32_t want = kColours[i % 3];
      EXPECT_TRUE(PollFor([&] { return All(Grab(d, c, mx, my, 96, 64), want); }))
          << "frame " << i % 3 + 1 << "\n"
          << run.Output();
      x.Tap(XK_Right);
    }
    x.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0) << run.Output();
    EXPECT_EQ(run.Output().find("not found"), std::string::npos) << run.Output();
  }
}

}  // namespace
