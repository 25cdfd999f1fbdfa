// The image window as a user sees it: its size, where the picture sits in it, what is
// cleared, how long messages and saved pictures last, and frames of different sizes.
#include <gtest/gtest.h>
// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "viewer_run.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kBlack = 0x000000;

// The picture fills exactly its rectangle: the rows and columns just outside it are background
// (never the black of an uncleared window).
bool PictureAt(Display* d, const Client& c, int x, int y, int w, int h, uint32_t colour) {
  if (!All(Grab(d, c, x, y, w, h), colour)) return false;
  if (x > 0 && !All(Grab(d, c, x - 1, y, 1, h), kBackground)) return false;
  if (x + w < c.w && !All(Grab(d, c, x + w, y, 1, h), kBackground)) return false;
  if (y > 0 && !All(Grab(d, c, x, y - 1, w, 1), kBackground)) return false;
  if (y + h < c.h && !All(Grab(d, c, x, y + h, w, 1), kBackground)) return false;
  return true;
}

TEST_F(Viewer, StillPictureSitsInTheMiddleOfAWindowSizedToIt) {
  const struct {
    const char* what;
    int width, height, zoom;
    int clientW, clientH;  // picture plus margins; at least 320 wide
    int x, y;              // the picture's lower-left corner
  } cases[] = {
      {"narrower than the window's minimum width", 250, 100, 1, 320, 144, 35, 22},
      {"small: margins on every side", 100, 50, 1, 320, 144, 110, 47},
      {"zoomed 64 x 48 at 4: no margin above or below", 64, 48, 4, 320, 192, 32, 0},
      {"wide enough for the window", 400, 200, 1, 400, 200, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    Samplegen("-W " + std::to_string(c.width) + " -H " + std::to_string(c.height) +
              " -p solid -C 3060c0 -M > p" + size + ".iff");
    Program run = Start({"-m", std::to_string(c.zoom), "p" + size + ".iff"}, dir_);
    XSender x;
    const unsigned long top = FindWindow(
        x.display(), "Pixmo: p" + size + ".iff - " + size + " - " + std::to_string(c.zoom) + ":1");
    ASSERT_NE(top, 0u);
    const Client cl = ClientOf(x, top);
    EXPECT_EQ(cl.w, c.clientW);
    EXPECT_EQ(cl.h, c.clientH);
    Display* d = x.display();
    x.MoveTo(cl.x + 1, cl.y + 1);
    const int pw = c.width * c.zoom, ph = c.height * c.zoom;
    EXPECT_TRUE(PollFor([&] { return PictureAt(d, cl, c.x, c.y, pw, ph, 0x3060C0); }));
    EXPECT_FALSE(Any(Grab(d, cl, 0, 0, cl.w, cl.h), kBlack));
    x.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0) << run.Output();
  }
}

TEST_F(Viewer, MessagesAndSavedPicturesLastOnlyAsLongAsTheirDrawing) {
  Samplegen("-W 250 -H 100 -p solid -C 3060c0 -M > still.iff");
  Program run = Start({"still.iff"}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: still.iff - 250x100 - 1:1", &c);
  ASSERT_NE(top, 0u);
  Display* d = x.display();
  ASSERT_TRUE(PollFor([&] { return PictureAt(d, c, 35, 22, 250, 100, 0x3060C0); }));

  // A view the image lacks: its message bar runs across the whole window ...
  x.Tap(XK_z);
  EXPECT_TRUE(PollFor([&] {
    return All(Grab(d, c, 0, 0, 3, 20), kBlack) && All(Grab(d, c, c.w - 3, 0, 3, 20), kBlack);
  }));
  // ... and goes with the next view's picture.
  x.Tap(XK_r);
  EXPECT_TRUE(PollFor([&] { return PictureAt(d, c, 35, 22, 250, 100, 0x303030); }));
  EXPECT_TRUE(All(Grab(d, c, 0, 0, c.w, 21), kBackground));
  x.Tap(XK_c);
  ASSERT_TRUE(PollFor([&] { return PictureAt(d, c, 35, 22, 250, 100, 0x3060C0); }));

  // Single-buffered, the tile rectangles of F12 save the picture under them; once a new
  // picture is drawn, a key's release must not bring the old one back.
  x.Tap(XK_f);
  x.Key(XK_F12, true);
  EXPECT_TRUE(PollFor([&] { return Any(Grab(d, c, 35, 22, 250, 100), 0xFFFFFF); }));
  x.Key(XK_F12, false);
  EXPECT_TRUE(PollFor([&] { return PictureAt(d, c, 35, 22, 250, 100, 0x3060C0); }));
  x.Tap(XK_x);
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, 35, 22, 250, 100), 0xCF9F3F); }));
  x.Tap(XK_Shift_L);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(All(Grab(d, c, 35, 22, 250, 100), 0xCF9F3F));

  // The control values reach the redirected output while the program runs.
  x.Tap(XK_p);
  const std::string& out = run.Output();
  EXPECT_TRUE(Prints(run, "pixmo : control values")) << out;
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
}

TEST_F(Viewer, FailedReloadOfAStillImageKeepsItsPicture) {
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 -M > still.iff");
  Program run = Start({"still.iff"}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: still.iff - 50x40 - 1:1", &c);
  ASSERT_NE(top, 0u);
  Display* d = x.display();
  const int px = (c.w - 50) / 2;
  ASSERT_TRUE(PollFor([&] { return PictureAt(d, c, px, 52, 50, 40, 0x3060C0); }));

  fs::remove(dir_ / "still.iff");
  x.Tap(XK_u);
  EXPECT_TRUE(PollFor([&] {
    run.Output();
    return All(Grab(d, c, 0, 0, 3, 20), kBlack) &&
           All(Grab(d, c, c.w - 3, 0, 3, 20), kBlack);  // "still.iff removed"
  }));
  EXPECT_TRUE(PictureAt(d, c, px, 52, 50, 40, 0x3060C0));
  EXPECT_EQ(x.Title(top), "Pixmo: still.iff - 50x40 - 1:1");  // nothing was read again
  // The picture is still there for the views.
  x.Tap(XK_g);
  EXPECT_TRUE(PollFor([&] { return PictureAt(d, c, px, 52, 50, 40, 0x606060); }));
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
}

// Frames of one animation in three sizes: the window grows to the largest with its whole
// menu strip counted, and every frame, from disk or from memory, is drawn at its own size in
// the middle of the window; with the frames cached, without a cache, and with a budget no
// frame fits into, where every step reads its frame from disk into the last one's buffers.
TEST_F(Viewer, MixedSizeFramesAreEachDrawnWholeInTheMiddle) {
  struct Frame {
    int width, height;
    uint32_t colour;
  };
  const Frame frames[] = {{200, 150, 0x3060C0}, {480, 360, 0x30C060}, {320, 240, 0xC0C030}};
  char colour[8];
  for (int i = 0; i < 3; ++i) {
    std::snprintf(colour, sizeof colour, "%06x", frames[i].colour);
    Samplegen("-W " + std::to_string(frames[i].width) + " -H " + std::to_string(frames[i].height) +
              " -p solid -C " + colour + " -M > shot." + std::to_string(i + 1));
  }
  const struct {
    const char* what;
    std::vector<std::string> args, env;
  } runs[] = {
      {"cached", {"shot."}, {}},
      {"without a cache", {"-k", "0", "shot."}, {}},
      {"every frame from disk", {"shot."}, {"PIXMO_MEM_AVAILABLE=1000"}},
      // Room for the first two frames only: the third is read from disk right after the
      // largest was taken from memory, at the size the reader last read.
      {"some frames from disk", {"shot."}, {"PIXMO_MEM_AVAILABLE=1000000"}},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    Program run = Start(r.args, dir_, r.env);
    XSender x;
    // Playing reads every frame once; the window grows for the largest, and its title follows.
    const unsigned long top = FindWindow(x.display(), "Pixmo: shot - 480x360 - 1:1");
    ASSERT_NE(top, 0u);
    Display* d = x.display();
    // 480 x 360 and the animation's margins of 20, below the menu strip.
    Client c;
    EXPECT_TRUE(PollFor([&] {
      c = ClientOf(x, top);
      return c.w == 520 && c.h == 400;
    })) << c.w
        << "x" << c.h;
    x.MoveTo(c.x + 1, c.y + 1);
    x.Tap(XK_space);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    auto check = [&](const Frame& f) {
      const int mx = (c.w - f.width) / 2, my = (c.h - f.height) / 2;
      EXPECT_TRUE(PollFor([&] { return PictureAt(d, c, mx, my, f.width, f.height, f.colour); }))
          << f.width << "x" << f.height;
      EXPECT_FALSE(Any(Grab(d, c, 0, 0, c.w, c.h), kBlack)) << f.width << "x" << f.height;
    };
    // Back to the first frame, then through all three, twice.
    x.Key(XK_Control_L, true);
    x.Tap(XK_Left);
    x.Key(XK_Control_L, false);
    check(frames[0]);
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 1; i <= 3; ++i) {
        x.Tap(XK_Right);
        check(frames[i % 3]);
      }
    x.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0) << run.Output();
  }
}

// While an animation plays, the label bar and the margins show what the view is now: a
// label appears, stays the same frame after frame, and leaves nothing behind when it goes.
TEST_F(Viewer, PlayingKeepsTheLabelBarAndMarginsUpToDate) {
  Samplegen("-W 64 -H 48 -p shape -o shot.@ -n 1 5");
  Program run = Start({"shot."}, dir_);
  XSender x;
  const unsigned long top = FindWindow(x.display(), "Pixmo: shot - 64x48 - 1:1");
  ASSERT_NE(top, 0u);
  const Client c = ClientOf(x, top);
  Display* d = x.display();
  x.MoveTo(c.x + 10, c.y + 10);
  const int mx = (c.w - 64) / 2, my = (c.h - 48) / 2;
  auto picture = [&] { return Grab(d, c, mx, my, 64, 48); };
  // The bottom margin holds the label bar; the side margins hold nothing.
  auto band = [&] { return Grab(d, c, 0, 0, c.w, my); };
  auto bareSides = [&] {
    return All(Grab(d, c, 0, my, mx, 48), kBackground) &&
           All(Grab(d, c, mx + 64, my, c.w - mx - 64, 48), kBackground);
  };
  auto labelOnly = [](const std::vector<uint32_t>& px) {
    for (uint32_t p : px)
      if (p != kBackground && p != 0xFF0000) return false;
    return Any(px, 0xFF0000);
  };
  ASSERT_TRUE(PollFor([&] { return All(band(), kBackground) && !All(picture(), kBackground); }));

  x.Tap(XK_r);
  std::vector<uint32_t> labelled;
  EXPECT_TRUE(PollFor([&] {
    labelled = band();
    return labelOnly(labelled);
  }));
  for (int i = 0; i < 3; ++i) {
    const std::vector<uint32_t> before = picture();
    EXPECT_TRUE(PollFor([&] { return picture() != before; }));
    EXPECT_EQ(band(), labelled);
    EXPECT_TRUE(bareSides());
  }

  x.Tap(XK_c);
  EXPECT_TRUE(PollFor([&] { return All(band(), kBackground); }));
  const std::vector<uint32_t> before = picture();
  EXPECT_TRUE(PollFor([&] { return picture() != before; }));
  EXPECT_TRUE(All(band(), kBackground));
  EXPECT_TRUE(bareSides());

  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

}  // namespace
