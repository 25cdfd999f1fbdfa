// The desktop's habits in the image window: Escape and Ctrl-W close it, Ctrl-Q ends the run,
// zoom and fit without a keypad, the wheel zooms about the pointer, full screen, the zoom in
// the title, and the pixel readout while H is held.
#include <gtest/gtest.h>
// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "display/font.h"
#include "gui_support.h"
#include "status_reader.h"
#include "viewer_run.h"
#include "xdnd_client.h"

namespace {

void CtrlTap(XSender& x, unsigned long key) {
  x.Key(XK_Control_L, true);
  x.Tap(key);
  x.Key(XK_Control_L, false);
}

// Escape moves on to the next file as closing does; Ctrl-Q ends the run there, as File > Exit
// does: the third file's window, which would wait to be closed, never comes.
TEST_F(Viewer, EscapeClosesTheWindowAndCtrlQEndsTheRun) {
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 > a.iff");
  Samplegen("-W 50 -H 40 -p solid -C c06030 > b.iff");
  Samplegen("-W 50 -H 40 -p solid -C 30c060 > c.iff");
  Program run = Start({"a.iff", "b.iff", "c.iff"}, dir_);
  XSender x;
  Client c;
  ASSERT_NE(Shown(x, "Pixmo: a.iff - 50x40 - 1:1", &c), 0u);
  x.Tap(XK_Escape);
  ASSERT_NE(Shown(x, "Pixmo: b.iff - 50x40 - 1:1", &c), 0u) << run.Output();
  CtrlTap(x, XK_q);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

// Page Up / Page Down zoom keeping the centre, Home fits the picture to the window, and the
// title follows the zoom.
TEST_F(Viewer, ZoomAndFitKeysChangeThePictureAndTheTitle) {
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 > still.iff");
  Program run = Start({"still.iff"}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: still.iff - 50x40 - 1:1", &c);
  ASSERT_NE(top, 0u);
  Display* d = x.display();
  ASSERT_EQ(c.w, 320);
  ASSERT_EQ(c.h, 144);
  struct Step {
    unsigned long key;
    const char* title;
    int zoom;
  };
  const Step steps[] = {
      {XK_Prior, "Pixmo: still.iff - 50x40 - 2:1", 2},
      {XK_Prior, "Pixmo: still.iff - 50x40 - 3:1", 3},
      {XK_Next, "Pixmo: still.iff - 50x40 - 2:1", 2},
      {XK_Home, "Pixmo: still.iff - 50x40 - 3:1", 3},  // 144 rows hold 40 three times
      {XK_Next, "Pixmo: still.iff - 50x40 - 2:1", 2},
      {XK_Next, "Pixmo: still.iff - 50x40 - 1:1", 1},
      {XK_Next, "Pixmo: still.iff - 50x40 - 1:1", 1},  // never below the start
  };
  for (const Step& s : steps) {
    x.Tap(s.key);
    EXPECT_TRUE(PollFor([&] { return x.Title(top) == s.title; })) << x.Title(top);
    // The picture in the middle of the window at that zoom, the margins around it (the
    // label bar's strip along the top may cover its top rows).
    const int w = 50 * s.zoom, h = 40 * s.zoom;
    const int left = (c.w - w) / 2, bottom = (c.h - h) / 2;
    EXPECT_TRUE(PollFor([&] {
      return All(Grab(d, c, left, bottom, w, h - 20), 0x3060C0) &&
             All(Grab(d, c, left - 1, bottom, 1, h - 20), kBackground) &&
             All(Grab(d, c, left + w, bottom, 1, h - 20), kBackground);
    })) << s.title;
  }
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
}

// The wheel zooms about the pointer: the pixel under it stays under it.
TEST_F(Viewer, TheWheelZoomsAboutThePointer) {
  ASSERT_EQ(std::system(("cd '" + dir_.string() +
                         "' && convert -size 200x150 xc:'#3060c0' -fill '#ff8000' -draw "
                         "'rectangle 120,30 121,31' dot.png")
                            .c_str()),
            0);
  Program run = Start({"dot.png"}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: dot.png - 200x150 - 1:1", &c);
  ASSERT_NE(top, 0u);
  Display* d = x.display();
  // The picture fills the window's height, centred in its least width: column 120, row 30
  // from the top is at 120 + left, 119 from the bottom. (A point near an edge cannot stay:
  // the picture is not scrolled past its edges.)
  const int left = (c.w - 200) / 2;
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, left + 120, 118, 2, 2), 0xFF8000); }));
  x.MoveTo(c.x + left + 121, c.y + 31);
  x.Sync();
  struct Step {
    int button;
    const char* title;
  };
  const Step steps[] = {{4, "Pixmo: dot.png - 200x150 - 2:1"},
                        {4, "Pixmo: dot.png - 200x150 - 3:1"},
                        {5, "Pixmo: dot.png - 200x150 - 2:1"}};
  for (const Step& s : steps) {
    x.Button(s.button, true);
    x.Button(s.button, false);
    EXPECT_TRUE(PollFor([&] { return x.Title(top) == s.title; })) << x.Title(top);
    EXPECT_TRUE(PollFor([&] { return All(Grab(d, c, left + 121, 150 - 32, 1, 1), 0xFF8000); }))
        << s.title;
  }
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
}

// F9 fills the screen and gives the window back its own size.
TEST_F(Viewer, F9TogglesFullScreen) {
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 > still.iff");
  Program run = Start({"still.iff"}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: still.iff - 50x40 - 1:1", &c);
  ASSERT_NE(top, 0u);
  Display* d = x.display();
  const int screenW = DisplayWidth(d, DefaultScreen(d));
  x.Tap(XK_F9);
  Client full;
  EXPECT_TRUE(PollFor([&] {
    full = ClientOf(x, FindWindow(d, "Pixmo: still.iff - 50x40 - 1:1"));
    return full.w == screenW;
  })) << full.w
      << "x" << full.h;
  // The picture in the middle of the screen.
  EXPECT_TRUE(PollFor([&] {
    full = ClientOf(x, FindWindow(d, "Pixmo: still.iff - 50x40 - 1:1"));
    return All(Grab(d, full, (full.w - 50) / 2, (full.h - 40) / 2, 50, 40), 0x3060C0);
  }));
  x.Tap(XK_F9);
  EXPECT_TRUE(PollFor([&] {
    const Client back = ClientOf(x, FindWindow(d, "Pixmo: still.iff - 50x40 - 1:1"));
    return back.w == 320 && back.h == 144;
  }));
  x.RequestClose(FindWindow(d, "Pixmo: still.iff - 50x40 - 1:1"));
  EXPECT_EQ(run.Finish(10), 0);
}

// While H is held the message bar shows the pixel under the pointer; the press prints it.
TEST_F(Viewer, HShowsAndPrintsThePixelUnderThePointer) {
  ASSERT_EQ(std::system(("cd '" + dir_.string() +
                         "' && convert -size 50x40 xc:'#3060c0' -fill '#ff8000' -draw "
                         "'point 10,5' dot.png")
                            .c_str()),
            0);
  Program run = Start({"dot.png"}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: dot.png - 50x40 - 1:1", &c);
  ASSERT_NE(top, 0u);
  Display* d = x.display();
  constexpr int kLeft = (320 - 50) / 2;
  ASSERT_TRUE(PollFor([&] { return All(Grab(d, c, kLeft + 10, 52 + 34, 1, 1), 0xFF8000); }));
  const struct {
    int col, row;  // from the top left
    const char* printed;
  } cases[] = {{10, 5, "x=10 y=5 R=255 G=128 B=0 A=255\n"},
               {0, 39, "x=0 y=39 R=48 G=96 B=192 A=255\n"}};
  for (const auto& k : cases) {
    x.MoveTo(c.x + kLeft + k.col, c.y + c.h - 1 - (52 + 39 - k.row));
    x.Sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    x.Key(XK_h, true);
    EXPECT_TRUE(Prints(run, k.printed)) << run.Output();
    EXPECT_TRUE(PollFor([&] { return All(Grab(d, c, 0, 0, 3, 20), 0x000000); }));
    x.Key(XK_h, false);
    EXPECT_TRUE(PollFor([&] { return All(Grab(d, c, 0, 0, 3, 20), kBackground); }));
  }
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
}

// A file dropped on the window (XDND, as a file manager drags it) opens as File > Open opens
// it: the viewer moves on to it; a folder opens as the animation of its first file.
TEST_F(Viewer, AFileOrFolderDroppedOnTheWindowOpens) {
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 > a.iff");
  Samplegen("-W 60 -H 30 -p solid -C c06030 > 'my pic.iff'");
  std::filesystem::create_directories(dir_ / "shot");
  Samplegen("-W 40 -H 20 -p solid -C 30c060 -o shot/f.# -n 1 3");
  Program run = Start({"a.iff"}, dir_);
  XSender x;
  Client c;
  unsigned long top = Shown(x, "Pixmo: a.iff - 50x40 - 1:1", &c);
  ASSERT_NE(top, 0u);
  Display* d = x.display();
  const struct {
    std::string uri;
    const char* title;
    uint32_t colour;
    int w, h;
  } drops[] = {
      {"file://" + (dir_ / "my%20pic.iff").string() + "\r\n", "Pixmo: my pic.iff - 60x30 - 1:1",
       0xC06030, 60, 30},
      {"file://" + (dir_ / "shot").string() + "\r\n", "Pixmo: f.# - 40x20 - 1:1", 0x30C060, 40, 20},
  };
  for (const auto& k : drops) {
    std::string why;
    EXPECT_TRUE(DropUriList(d, top, c.x + c.w / 2, c.y + c.h / 2, k.uri, &why)) << why;
    top = Shown(x, k.title, &c);
    ASSERT_NE(top, 0u) << k.title << "\n" << run.Output();
    EXPECT_TRUE(PollFor([&] {
      return All(Grab(d, c, (c.w - k.w) / 2, (c.h - k.h) / 2, k.w, k.h), k.colour);
    })) << k.title;
  }
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

// The empty window takes a dropped file as its line says: started without a file, and after a
// run in which no file could be shown.
TEST_F(Viewer, AFileDroppedOnTheEmptyWindowOpens) {
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 > a.iff");
  const std::vector<std::string> starts[] = {{}, {"missing.iff"}};
  for (const auto& args : starts) {
    SCOPED_TRACE(args.empty() ? "no file" : args[0]);
    Program run = Start(args, dir_);
    XSender x;
    const unsigned long empty = FindWindow(x.display(), "Pixmo");
    ASSERT_NE(empty, 0u) << run.Output();
    const Client e = ClientOf(x, empty);
    Display* d = x.display();
    std::string why;
    EXPECT_TRUE(DropUriList(d, empty, e.x + e.w / 2, e.y + e.h / 2,
                            "file://" + (dir_ / "a.iff").string() + "\r\n", &why))
        << why;
    Client c;
    const unsigned long top = Shown(x, "Pixmo: a.iff - 50x40 - 1:1", &c);
    ASSERT_NE(top, 0u) << run.Output();
    EXPECT_TRUE(
        PollFor([&] { return All(Grab(d, c, (c.w - 50) / 2, (c.h - 40) / 2, 50, 40), 0x3060C0); }));
    x.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0) << run.Output();
  }
}

// The desktop groups the window with its launcher by its class, and shows the installed icon.
TEST_F(Viewer, TheWindowIsOfClassPixmoWithTheIcon) {
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 > still.iff");
  Program run = Start({"still.iff"}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: still.iff - 50x40 - 1:1", &c);
  ASSERT_NE(top, 0u);
  std::string props;
  FILE* p = popen(("xprop -id " + std::to_string(top) + " WM_CLASS _NET_WM_ICON").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) props.append(buffer, n);
  pclose(p);
  EXPECT_NE(props.find("WM_CLASS(STRING) = \"pixmo\", \"pixmo\""), std::string::npos)
      << props.substr(0, 200);
  // 48 x 48 pixels follow the size.
  EXPECT_NE(props.find("_NET_WM_ICON(CARDINAL) = 	Icon (48 x 48):"), std::string::npos)
      << props.substr(0, 300);
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
}

// Standard error is a pipe here, as for a program started from a launcher: a picture cut
// short says "incomplete" in its title and its error in the window, and so does the error of
// a file before it that could not be opened.
TEST_F(Viewer, LoadErrorsShowInTheWindowWhenStandardErrorIsNoTerminal) {
  Samplegen("-W 300 -H 200 -p bars -c 0 > full.iff");
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 > good.iff");
  ASSERT_EQ(std::system(("cd '" + dir_.string() + "' && head -c 60000 full.iff > cut.iff").c_str()),
            0);
  const struct {
    std::vector<std::string> args;
    const char* title;
  } cases[] = {
      {{"cut.iff"}, "Pixmo: cut.iff - 300x200 - 1:1 - incomplete"},
      {{"missing.iff", "good.iff"}, "Pixmo: good.iff - 50x40 - 1:1"},
  };
  for (const auto& k : cases) {
    Program run = Start(k.args, dir_);
    XSender x;
    Client c;
    const unsigned long top = Shown(x, k.title, &c);
    ASSERT_NE(top, 0u) << k.title << "\n" << run.Output();
    Display* d = x.display();
    // The message bar along the bottom; it stays until a key is pressed.
    EXPECT_TRUE(PollFor([&] { return All(Grab(d, c, 0, 0, 3, 20), 0x000000); })) << k.title;
    x.Tap(XK_d);
    EXPECT_TRUE(PollFor([&] { return !All(Grab(d, c, 0, 0, 3, 20), 0x000000); })) << k.title;
    x.RequestClose(top);
    run.Finish(10);
  }
}

}  // namespace

namespace {

// The red line of text whose cell's top is `top` rows below the client's top, read off the
// screen.
std::string RedLineAt(Display* d, const Client& c, int top) {
  const int rows = top + kFixedFont.height;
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

// Started as from a launcher (standard error a pipe), a run in which no file could be shown
// opens the empty window with the load errors in it, each named with its file (a sound file
// said to be one), until it is closed; at a terminal nothing changes (the other tests of the
// empty window).
TEST_F(Viewer, ARunThatShowsNothingSaysWhyInTheEmptyWindow) {
  const std::string sox = "cd '" + dir_.string() + "' && sox -n -r 8000 -c 1 ";
  ASSERT_EQ(std::system((sox + "take.wav synth 0.1 sine 440").c_str()), 0);
  ASSERT_EQ(std::system((sox + "take.aiff synth 0.1 sine 440").c_str()), 0);
  const struct {
    std::vector<std::string> args;
    std::string said;     // the lines read back, joined by spaces
    std::string printed;  // on standard error too
  } cases[] = {
      {{"missing.iff", "gone.iff"},
       "missing.iff: No such file or directory gone.iff: No such file or directory",
       "gone.iff: No such file or directory"},
      {{"take.wav", "take.aiff"},
       "take.wav: a sound file (WAVE), not an image take.aiff: a sound file (AIFF), not an "
       "image",
       "take.aiff : a sound file (AIFF), not an image"},
      {{"-n", "1", "3", "1", "nothing.#"},
       "nothing.#: animation not found",
       "animation nothing.# not found"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.said);
    Program run = Start(k.args, dir_);
    XSender x;
    const unsigned long top = FindWindow(x.display(), "Pixmo");
    ASSERT_NE(top, 0u) << run.Output();
    const Client c = ClientOf(x, top);
    Display* d = x.display();
    const int step = kFixedFont.height + 2;
    std::string said;
    EXPECT_TRUE(PollFor([&] {
      said.clear();
      for (int row = 8; row + kFixedFont.height < c.h / 2; row += step) {
        const std::string line = RedLineAt(d, c, row);
        if (line.empty()) break;
        said += (said.empty() ? "" : " ") + line;
      }
      return said == k.said;
    })) << said;
    EXPECT_TRUE(Prints(run, k.printed)) << run.Output();
    x.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0) << run.Output();
  }
}

// From a launcher, a file dropped on the empty window that cannot be shown says why there.
TEST_F(Viewer, AFileDroppedOnTheEmptyWindowThatFailsSaysWhyThere) {
  const std::string sox = "cd '" + dir_.string() + "' && sox -n -r 8000 -c 1 ";
  ASSERT_EQ(std::system((sox + "take.wav synth 0.1 sine 440").c_str()), 0);
  Program run = Start({}, dir_);
  XSender x;
  const unsigned long empty = FindWindow(x.display(), "Pixmo");
  ASSERT_NE(empty, 0u) << run.Output();
  const Client e = ClientOf(x, empty);
  Display* d = x.display();
  EXPECT_TRUE(RedLineAt(d, e, 8).empty());
  std::string why;
  EXPECT_TRUE(DropUriList(d, empty, e.x + e.w / 2, e.y + e.h / 2,
                          "file://" + (dir_ / "take.wav").string() + "\r\n", &why))
      << why;
  std::string first, second;
  EXPECT_TRUE(PollFor([&] {
    first = RedLineAt(d, e, 8);
    second = RedLineAt(d, e, 8 + kFixedFont.height + 2);
    return first + " " + second == "take.wav: a sound file (WAVE), not an image";
  })) << first
      << " / " << second;
  x.RequestClose(empty);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

}  // namespace
