// The real pixmo on images made by samplegen: window, picture at its margins, view and lookup
// keys, stepping and playing an animation, closing.
#include <gtest/gtest.h>
// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "viewer_run.h"

namespace fs = std::filesystem;

namespace {

// Left edge of a 50-pixel picture centred in the 320-pixel window.
constexpr int kLeft = (320 - 50) / 2;

TEST_F(Viewer, StillImageAtItsMarginsFollowsViewAndLookupKeysAndClosingEndsTheRun) {
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 -M > still.iff");
  Program run = Start({"-v", "still.iff"}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: still.iff - 50x40 - 1:1", &c);
  ASSERT_NE(top, 0u);
  EXPECT_EQ(c.h, 144);  // 40 rows and margins of 52
  EXPECT_EQ(c.w, 320);  // the window's least width
  Display* d = x.display();

  // The picture sits in the middle: 135 pixels from the left and 52 from the bottom.
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft, 52, 50, 40), 0x3060C0); }));
  EXPECT_TRUE(All(Grab(d, c, kLeft - 1, 52, 1, 40), kBackground));
  EXPECT_TRUE(All(Grab(d, c, kLeft, 51, 50, 1), kBackground));
  EXPECT_TRUE(All(Grab(d, c, kLeft + 50, 52, 1, 40), kBackground));

  struct Step {
    unsigned long key;
    uint32_t colour;
  };
  const Step steps[] = {
      {XK_r, 0x303030},                    // red plane as gray
      {XK_g, 0x606060}, {XK_c, 0x3060C0},  // back to colour
      {XK_x, 0xCF9F3F},                    // negative
      {XK_x, 0x3060C0},
  };
  for (const Step& s : steps) {
    x.Tap(s.key);
    EXPECT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft, 52, 50, 40), s.colour); }))
        << std::hex << s.colour;
  }

  // U reads the image again: the title counts from 2.
  x.Tap(XK_u);
  EXPECT_TRUE(PollFor([&] { return x.Title(top) == "Pixmo: still.iff (2) - 50x40 - 1:1"; }))
      << x.Title(top);
  EXPECT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft, 52, 50, 40), 0x3060C0); }));

  // The middle button prints the image position under the pointer: x from the left, y from
  // the bottom row, and y again from the top row.
  x.MoveTo(c.x + kLeft + 10, c.y + c.h - 1 - (52 + 5));
  x.Button(2, true);
  x.Button(2, false);
  x.Sync();
  const std::string& out = run.Output();
  EXPECT_TRUE(Prints(run, "0001: 10.00 5.00  (10.00 34.00)\n")) << out;
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
  EXPECT_NE(out.find("1 file(s) checked, 0 error(s)"), std::string::npos) << out;
}

TEST_F(Viewer, RightButtonPaintsAndWWritesTheShownPicture) {
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 -M > still.iff");
  Program run = Start({"still.iff"}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: still.iff - 50x40 - 1:1", &c);
  ASSERT_NE(top, 0u);
  Display* d = x.display();
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft, 52, 50, 40), 0x3060C0); }));

  // A drag from column 10 to column 20 of row 5 paints a line up to, not including, its start.
  auto screenOf = [&](int col, int row, int* sx, int* sy) {
    *sx = c.x + kLeft + col;
    *sy = c.y + c.h - 1 - (52 + row);
  };
  int sx, sy;
  screenOf(10, 5, &sx, &sy);
  x.MoveTo(sx, sy);
  x.Button(3, true);
  x.Sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  screenOf(20, 5, &sx, &sy);
  x.MoveTo(sx, sy);
  x.Sync();
  EXPECT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft + 11, 52 + 5, 10, 1), 0xFFFFFF); }));
  x.Button(3, false);
  EXPECT_TRUE(All(Grab(d, c, kLeft + 10, 52 + 5, 1, 1), 0x3060C0));
  EXPECT_TRUE(All(Grab(d, c, kLeft, 52 + 6, 50, 1), 0x3060C0));

  // W writes the shown picture, paint included, to pixmo.out.1 beside the image.
  x.Tap(XK_w);
  const std::string& out = run.Output();
  EXPECT_TRUE(PollFor([&] {
    run.Output();
    return out.find("pixmo : writing pixmo.out.1 ...") != std::string::npos &&
           out.find("done") != std::string::npos;
  })) << out;
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);

  // The written file shows the painted line when viewed.
  Program again = Start({"pixmo.out.1"}, dir_);
  const unsigned long written = FindWindow(x.display(), "Pixmo: pixmo.out.1 - 50x40 - 1:1");
  ASSERT_NE(written, 0u);
  const Client w = ClientOf(x, written);
  EXPECT_TRUE(PollFor([&] { return All(Grab(d, w, kLeft + 11, 52 + 5, 10, 1), 0xFFFFFF); }));
  EXPECT_TRUE(All(Grab(d, w, kLeft, 52 + 6, 50, 1), 0x3060C0));
  x.RequestClose(written);
  EXPECT_EQ(again.Finish(10), 0);
}

// The output of a shell command run in `dir`.
std::string CommandOutput(const fs::path& dir, const std::string& command) {
  std::string out;
  FILE* p = popen(("cd '" + dir.string() + "' && " + command).c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

std::string FileBytes(const fs::path& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// F11 turns W onto the image's own file: a PNG is written back as a PNG (through the output
// converter of its type) holding the shown negative, the title says overwrite mode is on, and
// nothing but the image is left in its folder. Ctrl-W never writes.
TEST_F(Viewer, OverwriteModeReplacesTheImagesOwnFileThroughItsType) {
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 -M | " PIXMO_BIN_DIR "/morphix -t png still.png");
  Program run = Start({"still.png"}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: still.png - 50x40 - 1:1", &c);
  ASSERT_NE(top, 0u);
  Display* d = x.display();
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft, 52, 50, 40), 0x3060C0); }));
  x.Tap(XK_x);
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft, 52, 50, 40), 0xCF9F3F); }));
  const std::string before = FileBytes(dir_ / "still.png");
  x.Tap(XK_F11);
  EXPECT_TRUE(PollFor([&] { return x.Title(top) == "Pixmo: still.png - 50x40 - 1:1 - overwrite"; }))
      << x.Title(top);
  // Ctrl-W closes the window, and writes nothing.
  x.Key(XK_Control_L, true);
  x.Tap(XK_w);
  x.Key(XK_Control_L, false);
  EXPECT_EQ(run.Finish(10), 0);
  EXPECT_EQ(run.Output().find("writing"), std::string::npos) << run.Output();
  EXPECT_EQ(FileBytes(dir_ / "still.png"), before);

  Program second = Start({"still.png"}, dir_);
  const unsigned long again = Shown(x, "Pixmo: still.png - 50x40 - 1:1", &c);
  ASSERT_NE(again, 0u);
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft, 52, 50, 40), 0x3060C0); }));
  x.Tap(XK_x);
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft, 52, 50, 40), 0xCF9F3F); }));
  x.Tap(XK_F11);
  x.Tap(XK_w);
  const std::string& out = second.Output();
  EXPECT_TRUE(PollFor([&] {
    second.Output();
    return out.find("pixmo : writing still.png ...done") != std::string::npos;
  })) << out;
  x.RequestClose(again);
  EXPECT_EQ(second.Finish(10), 0) << out;

  EXPECT_EQ(Names(dir_), std::vector<std::string>{"still.png"});
  EXPECT_EQ(FileBytes(dir_ / "still.png").substr(0, 4), "\x89PNG");
  // Read back by ImageMagick: the negative as shown.
  EXPECT_NE(CommandOutput(dir_, "convert still.png -crop 1x1+10+10 -depth 8 txt:-").find("#CF9F3F"),
            std::string::npos);
}

// What cannot be written back as it was is refused, in the window and on standard error, and
// the file stays as it was: a 16-bit PNG, a type the output converter cannot write.
TEST_F(Viewer, OverwriteModeRefusesWhatCannotBeWrittenBack) {
  struct Case {
    const char* name;
    const char* make;  // run in the test's folder
    const char* says;
  };
  const Case cases[] = {
      {"deep.png", "convert -size 50x40 gradient:'#3060c0'-'#3070c0' PNG48:deep.png",
       "16 bits a sample"},
      {"film.cin", "convert -size 50x40 xc:'#3060c0' film.cin", "cannot write .cin"},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && " + k.make).c_str()), 0) << k.make;
    const std::string before = FileBytes(dir_ / k.name);
    Program run = Start({k.name}, dir_);
    XSender x;
    Client c;
    const unsigned long top = Shown(x, std::string("Pixmo: ") + k.name + " - 50x40 - 1:1", &c);
    ASSERT_NE(top, 0u) << k.name;
    Display* d = x.display();
    ASSERT_TRUE(PollFor([&] { return !All(Grab(d, c, kLeft, 52, 50, 40), kBackground); }))
        << k.name;
    x.Tap(XK_F11);
    x.Tap(XK_w);
    EXPECT_TRUE(Prints(run, std::string(k.name) + ": not written over: ")) << run.Output();
    EXPECT_NE(run.Output().find("(File > Save writes another file)"), std::string::npos);
    EXPECT_NE(run.Output().find(k.says), std::string::npos) << run.Output();
    // The message bar across the bottom of the window.
    EXPECT_TRUE(PollFor([&] {
      return All(Grab(d, c, 0, 0, 3, 20), 0x000000) && All(Grab(d, c, c.w - 3, 0, 3, 20), 0x000000);
    })) << k.name;
    x.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0);
    EXPECT_EQ(run.Output().find("writing"), std::string::npos) << run.Output();
    EXPECT_EQ(FileBytes(dir_ / k.name), before) << k.name;
  }
}

// A picture read from a command has no file to read again: U says so, and so does a lookup key
// that would show the frame again; the notice stays over the picture, which stays as it was
// (unlike a refused view's message, which goes with the next picture).
TEST_F(Viewer, TheNoFileNoticeStaysWhileTheFrameCannotBeShownAgain) {
  Program run = Start(
      {"-t"}, dir_, {"PIXMOTEST=" PIXMO_BIN_DIR "/samplegen -W 250 -H 100 -p solid -C 3060c0 -M"});
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: ", &c);
  ASSERT_NE(top, 0u);
  Display* d = x.display();
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, 35, 22, 250, 100), 0x3060C0); }));
  auto barShown = [&] {
    return All(Grab(d, c, 0, 0, 3, 20), 0x000000) && All(Grab(d, c, c.w - 3, 0, 3, 20), 0x000000);
  };
  // The label bar may be drawn a moment after the picture on a busy machine.
  EXPECT_TRUE(PollFor([&] { return All(Grab(d, c, 0, 0, c.w, 21), kBackground); }));
  x.Tap(XK_u);
  EXPECT_TRUE(PollFor(barShown));
  x.Tap(XK_x);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(barShown());
  EXPECT_TRUE(All(Grab(d, c, 35, 22, 250, 100), 0x3060C0));
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

TEST_F(Viewer, AnimationStepsWithTheArrowsPlaysAndWritesEveryFrame) {
  Samplegen("-W 64 -H 48 -p shape -o shot.@ -n 1 5");
  Program run = Start({"shot."}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: shot - 64x48 - 1:1", &c);
  ASSERT_NE(top, 0u);
  EXPECT_EQ(c.h, 172);  // animation margins: 48 rows and 62 on each side
  Display* d = x.display();
  auto picture = [&] { return Grab(d, c, 83, 62, 64, 48); };

  // Playing: the frames change by themselves.
  ASSERT_TRUE(PollFor([&] { return !All(picture(), kBackground); }));
  const std::vector<uint32_t> first = picture();
  EXPECT_TRUE(PollFor([&] { return picture() != first; }));

  // The status line in red along the top.
  auto statusDrawn = [&] {
    for (uint32_t p : Grab(d, c, 0, c.h - 17, c.w, 17))
      if (p == 0xFF0000) return true;
    return false;
  };
  EXPECT_TRUE(PollFor(statusDrawn));

  // Paused, the picture stays; the arrows step away and back.
  x.Tap(XK_space);
  std::vector<uint32_t> paused;
  ASSERT_TRUE(PollFor([&] {
    std::vector<uint32_t> a = picture();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    paused = picture();
    return a == paused;
  }));
  x.Tap(XK_Right);
  EXPECT_TRUE(PollFor([&] { return picture() != paused; }));
  x.Tap(XK_Left);
  EXPECT_TRUE(PollFor([&] { return picture() == paused; }));

  // Shift-W writes every frame from the in point to the out point, then stops.
  x.Key(XK_Shift_L, true);
  x.Tap(XK_w);
  x.Key(XK_Shift_L, false);
  const std::string& out = run.Output();
  EXPECT_TRUE(Prints(run, "pixmo : writing pixmo.out.5 ...done")) << out;
  for (int f = 1; f <= 5; ++f)
    EXPECT_TRUE(fs::exists(dir_ / ("pixmo.out." + std::to_string(f)))) << f;
  EXPECT_NE(out.find("writing frame 1 of 5\npixmo : writing pixmo.out.1 ...done"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("writing frame 5 of 5\npixmo : writing pixmo.out.5 ...done"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("pixmo.out.6"), std::string::npos) << out;

  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
}

// A lookup changed while a single plane is shown holds for every view: after R, Shift-= and C
// the colours are all brightened by 10 %, as P says.
TEST_F(Viewer, ALookupChangedInAPlaneViewHoldsForTheOtherViews) {
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 -M > still.iff");
  Program run = Start({"still.iff"}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: still.iff - 50x40 - 1:1", &c);
  ASSERT_NE(top, 0u);
  Display* d = x.display();
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft, 52, 50, 40), 0x3060C0); }));
  x.Tap(XK_r);
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft, 52, 50, 40), 0x303030); }));
  x.Key(XK_Shift_L, true);
  x.Tap(XK_equal);
  x.Key(XK_Shift_L, false);
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft, 52, 50, 40), 0x353535); }));
  const struct {
    unsigned long key;
    uint32_t colour;
  } views[] = {{XK_c, 0x356AD3}, {XK_g, 0x6A6A6A}, {XK_b, 0xD3D3D3}, {XK_c, 0x356AD3}};
  for (const auto& v : views) {
    x.Tap(v.key);
    EXPECT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft, 52, 50, 40), v.colour); }))
        << std::hex << v.colour;
  }
  x.Tap(XK_p);
  EXPECT_TRUE(Prints(run, "Lum    : 1.10 1.10 1.10")) << run.Output();
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
}

}  // namespace
