// Sequences as they lie on disk, played in the real window: names with an ending of their own.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "display/font.h"
#include "status_reader.h"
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

namespace {

// The status line along the top of the picture window, read off the screen.
std::string StatusOf(Display* d, const Client& c) {
  const int top = 15 + kFixedFont.descent - kFixedFont.height, rows = top + kFixedFont.height;
  const std::vector<uint32_t> px = Grab(d, c, 0, c.h - rows, c.w, rows);  // bottom-up
  if (px.size() != size_t(c.w) * rows) return "";
  std::vector<unsigned char> rgb(px.size() * 3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < c.w; ++x) {
      const uint32_t p = px[size_t(rows - 1 - y) * c.w + x];
      unsigned char* q = &rgb[(size_t(y) * c.w + x) * 3];
      q[0] = p >> 16, q[1] = p >> 8 & 0xFF, q[2] = p & 0xFF;
    }
  return DecodeRedText(rgb.data(), c.w, rows, top);
}

struct Watching : Sequences {
  // Frame n of `colour`, written as a renderer does: straight into its file, or under another
  // name and moved into place.
  void Frame(int n, uint32_t colour, bool moved) {
    char args[200];
    const std::string name = "shot." + std::to_string(n);
    std::snprintf(args, sizeof args, "-W 96 -H 64 -p solid -C %06x -M -o %s", colour,
                  (moved ? "incoming.iff" : name).c_str());
    Samplegen(args);
    if (moved) std::filesystem::rename(dir_ / "incoming.iff", dir_ / name);
  }
};

// Frames a renderer writes while the sequence plays join it and are shown; a frame written
// again shows its new picture; the status line names the range on disk so far. With inotify,
// and with the look every half second where there is none.
TEST_F(Watching, FramesWrittenWhilePlayingAreShownAndRewrittenOnesReadAgain) {
  for (const char* poll : {"0", "1"}) {
    SCOPED_TRACE(std::string("PIXMO_WATCH_POLL=") + poll);
    for (int n = 1; n <= 3; ++n) Frame(n, kColours[0], false);
    Program run =
        Start({"--watch", "-r", "20", "shot."}, dir_, {std::string("PIXMO_WATCH_POLL=") + poll});
    XSender x;
    Client c;
    const unsigned long top = Shown(x, "Pixmo: shot - 96x64 - 1:1", &c);
    ASSERT_NE(top, 0u) << run.Output();
    Display* d = x.display();
    const int mx = (c.w - 96) / 2, my = (c.h - 64) / 2;
    auto shows = [&](uint32_t colour) {
      return PollFor([&] { return All(Grab(d, c, mx, my, 96, 64), colour); });
    };
    std::string status;
    auto statusHas = [&](const std::string& text) {
      return PollFor([&] {
        status = StatusOf(d, c);
        return status.find(text) != std::string::npos;
      });
    };
    EXPECT_TRUE(statusHas(" - on disk 1-3")) << status;
    Frame(4, kColours[1], false);
    EXPECT_TRUE(statusHas(" - on disk 1-4")) << status;
    EXPECT_TRUE(shows(kColours[1])) << "the new frame";
    Frame(2, kColours[2], true);
    EXPECT_TRUE(shows(kColours[2])) << "the frame written again";
    x.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0) << run.Output();
    for (int n = 1; n <= 4; ++n) std::filesystem::remove(dir_ / ("shot." + std::to_string(n)));
  }
}

}  // namespace
