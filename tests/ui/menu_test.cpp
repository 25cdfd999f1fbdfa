// The menus and dialogs of the real pixmo, used from the keyboard and the pointer.
#include <gtest/gtest.h>
// FLTK (and with it X) after the test framework: X.h defines None.
#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/window.h"
#include "ui_program.h"

namespace fs = std::filesystem;

namespace {

using namespace uitest;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int CountLines(const std::string& text, const std::string& line) {
  int n = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

// Mapped top-level windows titled `title`.
std::vector<unsigned long> Windows(XSender& x, const std::string& title) {
  std::vector<unsigned long> found;
  Display* d = x.display();
  ::Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return found;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (x.Title(children[i]) == title) found.push_back(children[i]);
  }
  if (children) XFree(children);
  return found;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
Rect Inside(XSender& x, unsigned long window) {
  Rect r;
  x.Geometry(window, &r.x, &r.y, &r.w, &r.h);
  return r;
}

// Clicks into a text field at (fx, fy) of a dialog, empties it and types `text`.
void FillField(XSender& x, const Rect& dialog, int fx, int fy, const std::string& text) {
  Click(x, dialog.x + fx, dialog.y + fy);
  x.Tap(XK_End);
  for (int i = 0; i < 6; ++i) x.Tap(XK_BackSpace);
  Type(x, text);
}

// The file chooser's name field holds the folder: the name goes after it, then Return.
void ChooseName(XSender& x, const Rect& dialog, const std::string& name) {
  Click(x, dialog.x + 115 + 300, dialog.y + 300 + 17);
  x.Tap(XK_End);
  Type(x, name);
  Pause(100);
  x.Tap(XK_Return);
  x.Sync();
}

class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    Samplegen(dir_.path, "-W 50 -H 40 -p solid -C 3060c0 -M > still.iff");
    env_ = {"HOME=" + dir_.path.string(), "PIXMO_EVENT_LOG=" + (dir_.path / "events.log").string()};
  }
  // pixmo showing still.iff, started in `folder`; false when its window never came.
  bool ShowStill(const fs::path& folder) {
    run_ = Start({"still.iff"}, folder, env_);
    top_ = FindWindow(x_.display(), "Pixmo: still.iff - 50x40 - 1:1");
    if (top_ == 0) return false;
    w_ = Inside(x_, top_);
    Park();
    return true;
  }
  // The pointer in the window's bottom-right corner, clear of the menus and dialogs.
  void Park() { x_.MoveTo(w_.x + w_.w - 10, w_.y + w_.h - 10); }
  // Opens `name` with File > Open Image.
  void OpenImage(const std::string& name) {
    MenuCommand(x_, XK_f, XK_o);  // &Open Image...
    const unsigned long chooser = FindWindow(x_.display(), "Open Image");
    ASSERT_NE(chooser, 0u);
    ChooseName(x_, Inside(x_, chooser), name);
  }

  TempDir dir_;
  std::vector<std::string> env_;
  XSender x_;
  Program run_;
  unsigned long top_ = 0;
  Rect w_;
};

TEST_F(Menus, AltOpensEachMenuViewItemsPostTheirKeysAndExitEndsTheRun) {
  ASSERT_TRUE(ShowStill(dir_.path)) << run_.Output();
  Display* d = x_.display();

  // Each menu drops below its title over the picture's dark margin, and Escape takes it away.
  const struct {
    unsigned long key;
    int titleX;
  } menus[] = {{XK_f, 10}, {XK_v, 55}, {XK_h, 100}};
  for (const auto& m : menus) {
    auto below = [&] { return Grab(d, w_.x + m.titleX, w_.y + kMenuBarHeight + 8, 4, 4); };
    ASSERT_TRUE(PollFor([&] { return below() == std::vector<uint32_t>(16, 0x202020); }));
    AltTap(x_, m.key);
    EXPECT_TRUE(PollFor([&] { return below() != std::vector<uint32_t>(16, 0x202020); })) << m.key;
    x_.Tap(XK_Escape);
    EXPECT_TRUE(PollFor([&] { return below() == std::vector<uint32_t>(16, 0x202020); })) << m.key;
  }

  // Red Channel shows the red plane as grey, as R does.
  PickItem(x_, XK_v, 1);
  EXPECT_TRUE(PollFor([&] {
    // The 50-pixel picture sits in the middle of the window.
    return Grab(d, w_.x + (w_.w - 50) / 2 + 10, w_.y + w_.h - 52 - 20, 4, 4) ==
           std::vector<uint32_t>(16, 0x303030);
  }));
  x_.Tap(XK_c);

  // The View items post the same key presses as the keyboard.
  const struct {
    int downs;
    const char* posted;
  } items[] = {{1, "0x052 1"}, {2, "0x042 1"}, {3, "0x047 1"},
               {4, "0x041 1"}, {5, "0x043 1"}, {6, "0x04c 1"}};
  for (const auto& item : items) {
    PickItem(x_, XK_v, item.downs);
    const int times = item.downs == 1 || item.downs == 5 ? 2 : 1;  // R and C were used above
    EXPECT_TRUE(PollFor([&] {
      return CountLines(ReadAll(dir_.path / "events.log"), item.posted) == times;
    })) << item.posted;
  }
  MenuCommand(x_, XK_f, XK_x);  // E&xit
  EXPECT_EQ(run_.Finish(10), 0) << run_.Output();
}

// Exit ends the whole run: the files after the shown one are not shown (closing the window
// would move on to the next).
TEST_F(Menus, ExitEndsTheRunWhileFilesRemain) {
  fs::copy_file(dir_.path / "still.iff", dir_.path / "next.iff");
  run_ = Start({"still.iff", "next.iff"}, dir_.path, env_);
  top_ = FindWindow(x_.display(), "Pixmo: still.iff - 50x40 - 1:1");
  ASSERT_NE(top_, 0u) << run_.Output();
  w_ = Inside(x_, top_);
  Park();
  MenuCommand(x_, XK_f, XK_x);  // E&xit
  EXPECT_EQ(run_.Finish(10), 0) << run_.Output();
  EXPECT_TRUE(Windows(x_, "Pixmo: next.iff - 50x40 - 1:1").empty());
}

TEST_F(Menus, OpenAnimationWhileAnImageIsShownOpensThePatternWithTheDialogsRangeAndZoom) {
  Samplegen(dir_.path, "-W 16 -H 12 -p shape -o shot####.tif -n 10 25");
  ASSERT_TRUE(ShowStill(dir_.path)) << run_.Output();
  Display* d = x_.display();

  MenuCommand(x_, XK_f, XK_a);  // Open &Animation...
  const unsigned long chooser = FindWindow(d, "Open Animation");
  ASSERT_NE(chooser, 0u);
  const Rect c = Inside(x_, chooser);
  // The fields below the chooser: Set End Frame, end frame, zoom, shrink.
  constexpr int kExtraX = 2, kExtraY = 372;
  Click(x_, c.x + kExtraX + 20, c.y + kExtraY + 17);
  FillField(x_, c, kExtraX + 170, kExtraY + 17, "20");
  FillField(x_, c, kExtraX + 335, kExtraY + 17, "12");
  FillField(x_, c, kExtraX + 335, kExtraY + 45, "0");
  ChooseName(x_, c, "shot0010.tif");

  // The viewer leaves the still image; the pattern opens from 10 to 20 at zoom 8, shrink 1.
  EXPECT_TRUE(PollFor([&] {
    const std::string t = x_.Title(top_);
    return t.rfind("Pixmo: shot", 0) == 0 && t.size() > 14 &&
           t.substr(t.size() - 14) == " - 16x12 - 8:1";
  })) << x_.Title(top_);
  Rect a;
  EXPECT_TRUE(PollFor([&] {
    a = Inside(x_, top_);
    return a.w >= 16 * 8 && a.h - kMenuBarHeight >= 12 * 8;
  })) << a.w
      << "x" << a.h;

  // Shift-W writes every frame from the in point to the out point.
  x_.MoveTo(a.x + a.w / 2, a.y + a.h / 2);
  Pause(300);
  x_.Key(XK_Shift_L, true);
  x_.Tap(XK_w);
  x_.Key(XK_Shift_L, false);
  x_.Sync();
  EXPECT_TRUE(PollFor(
      [&] { return run_.Output().find("pixmo.out.20 ...done") != std::string::npos; }, 20000))
      << run_.Output();
  for (int f = 10; f <= 20; ++f)
    EXPECT_TRUE(fs::exists(dir_.path / ("pixmo.out." + std::to_string(f)))) << f;
  EXPECT_FALSE(fs::exists(dir_.path / "pixmo.out.21"));
  EXPECT_FALSE(fs::exists(dir_.path / "pixmo.out.9"));
  x_.RequestClose(top_);
  EXPECT_EQ(run_.Finish(10), 0) << run_.Output();
}

// A menu opened and closed from the keyboard leaves no modifier held in the viewer: its Alt
// release went to the menu, so after Alt+F (or V, H), Escape and = the luminance steps by
// 0.01, not by Alt's 0.50.
TEST_F(Menus, AMenuOpenedFromTheKeyboardLeavesNoModifierHeld) {
  ASSERT_TRUE(ShowStill(dir_.path)) << run_.Output();
  Display* d = x_.display();
  const struct {
    unsigned long key;
    int titleX;
    const char* luminance;
  } menus[] = {{XK_f, 10, "Lum    : 1.01 1.01 1.01"},
               {XK_v, 55, "Lum    : 1.02 1.02 1.02"},
               {XK_h, 100, "Lum    : 1.03 1.03 1.03"}};
  for (const auto& m : menus) {
    auto below = [&] { return Grab(d, w_.x + m.titleX, w_.y + kMenuBarHeight + 8, 4, 4); };
    ASSERT_TRUE(PollFor([&] { return below() == std::vector<uint32_t>(16, 0x202020); }));
    AltTap(x_, m.key);
    ASSERT_TRUE(PollFor([&] { return below() != std::vector<uint32_t>(16, 0x202020); })) << m.key;
    x_.Tap(XK_Escape);
    ASSERT_TRUE(PollFor([&] { return below() == std::vector<uint32_t>(16, 0x202020); })) << m.key;
    Park();
    x_.Tap(XK_equal);
    x_.Tap(XK_p);
    EXPECT_TRUE(PollFor([&] { return run_.Output().find(m.luminance) != std::string::npos; }))
        << m.luminance << "\n"
        << run_.Output();
  }
  x_.RequestClose(top_);
  EXPECT_EQ(run_.Finish(10), 0) << run_.Output();
}

TEST_F(Menus, SaveWritesTheChosenTypeByItsExtensionAndAllFilesNatively) {
  ASSERT_TRUE(ShowStill(dir_.path)) << run_.Output();
  Display* d = x_.display();

  // From "Zenora Image" two down is "Targa"; "All Files" is the last of fourteen. A typed
  // extension that names a type picks it, even with the native entry left chosen.
  const struct {
    int downs;
    const char* typed;
    const char* written;
  } saves[] = {{2, "out", "out.tga"}, {12, "plain", "plain"}, {0, "final.png", "final.png"}};
  for (const auto& s : saves) {
    Park();
    MenuCommand(x_, XK_f, XK_s);  // &Save Image...
    const unsigned long chooser = FindWindow(d, "Save Image");
    ASSERT_NE(chooser, 0u);
    const Rect c = Inside(x_, chooser);
    Click(x_, c.x + 65 + 100, c.y + 10 + 12);  // the type list
    Pause(300);
    for (int i = 0; i < s.downs; ++i) x_.Tap(XK_Down);
    x_.Tap(XK_Return);
    Pause(200);
    ChooseName(x_, c, s.typed);
    EXPECT_TRUE(PollFor(
        [&] {
          return fs::exists(dir_.path / s.written) && fs::file_size(dir_.path / s.written) > 0;
        },
        20000))
        << s.written << "\n"
        << run_.Output();
  }
  EXPECT_TRUE(PollFor([&] { return run_.Output().find("plain ...done") != std::string::npos; }))
      << run_.Output();
  EXPECT_EQ(ReadAll(dir_.path / "plain").substr(0, 4), "FOR4");
  const std::string targa = ReadAll(dir_.path / "out.tga");
  EXPECT_NE(targa.substr(0, 4), "FOR4");
  EXPECT_GT(targa.size(), 50u * 40u * 3u);
  EXPECT_EQ(ReadAll(dir_.path / "final.png").substr(0, 4), "\x89PNG");

  // A type pixmo reads but cannot write: nothing is written, and the window says so.
  Park();
  MenuCommand(x_, XK_f, XK_s);
  const unsigned long chooser = FindWindow(d, "Save Image");
  ASSERT_NE(chooser, 0u);
  ChooseName(x_, Inside(x_, chooser), "film.cin");
  EXPECT_TRUE(PollFor([&] {
    return run_.Output().find("film.cin: not written: cannot write .cin") != std::string::npos;
  })) << run_.Output();
  // The message bar along the bottom of the window.
  EXPECT_TRUE(PollFor([&] {
    return Grab(d, w_.x, w_.y + w_.h - 20, 3, 20) == std::vector<uint32_t>(60, 0x000000);
  }));
  EXPECT_FALSE(fs::exists(dir_.path / "film.cin"));
  x_.RequestClose(top_);
  EXPECT_EQ(run_.Finish(10), 0) << run_.Output();
}

TEST_F(Menus, OneHelpWindowAtATimeAndTheNextOpensWhereTheLastWasClosed) {
  ASSERT_TRUE(ShowStill(dir_.path)) << run_.Output();
  Display* d = x_.display();

  PickItem(x_, XK_h, 6);  // Keyboard...
  unsigned long first = FindWindow(d, "Pixmo Help");
  ASSERT_NE(first, 0u);
  // A help window is for reading: keys typed into it leave the picture alone (R, here the
  // red channel) and Escape closes it, while keys typed on the picture beside it are the
  // picture's (G, logged after the R it follows).
  const Rect help = Inside(x_, first);
  const auto intoHelp = [&] {
    x_.MoveTo(help.x + help.w / 2, help.y + help.h / 2);
    x_.Sync();
    Pause(100);
  };
  const auto posted = [&](const char* line) {
    return CountLines(ReadAll(dir_.path / "events.log"), line);
  };
  intoHelp();
  x_.Tap(XK_r);
  Park();
  Pause(100);
  x_.Tap(XK_g);
  EXPECT_TRUE(PollFor([&] { return posted("0x047 1") == 1; }));
  EXPECT_EQ(posted("0x052 1"), 0);
  intoHelp();
  x_.Tap(XK_Escape);
  x_.Sync();
  EXPECT_TRUE(PollFor([&] { return Windows(x_, "Pixmo Help").empty(); }));
  EXPECT_EQ(posted("0x01b 1"), 0);  // the picture would take Escape as its own

  Park();
  PickItem(x_, XK_h, 6);  // Keyboard... again
  first = FindWindow(d, "Pixmo Help");
  ASSERT_NE(first, 0u);
  Park();
  PickItem(x_, XK_h, 5);  // Mouse Controls...
  EXPECT_TRUE(PollFor([&] {
    const std::vector<unsigned long> open = Windows(x_, "Pixmo Help");
    return open.size() == 1 && open[0] != first;
  }));
  const std::vector<unsigned long> open = Windows(x_, "Pixmo Help");
  ASSERT_EQ(open.size(), 1u);

  // Moved, then closed: the next help window opens there.
  XMoveWindow(d, open[0], 40, 30);
  x_.Sync();
  EXPECT_TRUE(PollFor([&] {
    const Rect r = Inside(x_, open[0]);
    return r.x == 40 && r.y == 30;
  }));
  Pause(300);
  x_.RequestClose(open[0]);
  EXPECT_TRUE(PollFor([&] { return Windows(x_, "Pixmo Help").empty(); }));
  Park();
  PickItem(x_, XK_h, 4);  // Command Line...
  const unsigned long next = FindWindow(d, "Pixmo Help");
  ASSERT_NE(next, 0u);
  EXPECT_TRUE(PollFor([&] {
    const Rect r = Inside(x_, next);
    return r.x == 40 && r.y == 30;
  }));
  x_.RequestClose(top_);
  EXPECT_EQ(run_.Finish(10), 0) << run_.Output();
}

TEST_F(Menus, TheEmptyWindowOpensAnImageFromTheMenuAndTheHelpAndAboutBoxesOpenAndClose) {
  Program run = Start({}, dir_.path, env_);  // standard input is a character device
  Display* d = x_.display();
  const unsigned long top = FindWindow(d, "Pixmo");
  ASSERT_NE(top, 0u) << run.Output();
  Rect w = Inside(x_, top);
  x_.MoveTo(w.x + w.w / 2, w.y + w.h / 2);

  // Each closes with its OK button: bottom right, and in the middle of the about box.
  const struct {
    int downs;
    const char* title;
    bool centred;
  } boxes[] = {{2, "Help on Opening and Saving Images", false}, {8, "About Pixmo", true}};
  for (const auto& b : boxes) {
    PickItem(x_, XK_h, b.downs);
    const unsigned long box = FindWindow(d, b.title);
    ASSERT_NE(box, 0u) << b.title;
    const Rect r = Inside(x_, box);
    Click(x_, b.centred ? r.x + r.w / 2 : r.x + r.w - 84, r.y + r.h - 22);
    EXPECT_TRUE(PollFor([&] { return Windows(x_, b.title).empty(); })) << b.title;
    x_.MoveTo(w.x + w.w / 2, w.y + w.h / 2);
  }

  ASSERT_NO_FATAL_FAILURE(OpenImage("still.iff"));
  EXPECT_TRUE(PollFor([&] { return x_.Title(top) == "Pixmo: still.iff - 50x40 - 1:1"; }))
      << x_.Title(top);
  x_.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

TEST_F(Menus, LastFolderOfTheOpenDialogSurvivesARestart) {
  for (const char* folder : {"a", "b"}) {
    fs::create_directories(dir_.path / folder);
    fs::copy_file(dir_.path / "still.iff", dir_.path / folder / "still.iff");
  }
  fs::copy_file(dir_.path / "still.iff", dir_.path / "b" / "other.iff");
  fs::copy_file(dir_.path / "still.iff", dir_.path / "a" / "only-a.iff");
  // The empty window, started in `folder`, opens `name` from its dialog.
  auto openFromEmptyWindow = [&](const char* folder, const std::string& name) {
    Program run = Start({}, dir_.path / folder, env_);
    const unsigned long top = FindWindow(x_.display(), "Pixmo");
    ASSERT_NE(top, 0u) << run.Output();
    const Rect w = Inside(x_, top);
    x_.MoveTo(w.x + w.w / 2, w.y + w.h / 2);
    ASSERT_NO_FATAL_FAILURE(OpenImage(name));
    EXPECT_TRUE(PollFor([&] { return x_.Title(top) == "Pixmo: " + name + " - 50x40 - 1:1"; }))
        << folder << ": " << x_.Title(top);
    x_.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0) << run.Output();
  };

  // A file opened from the dialog in b: the next run, in a, finds b's file only through the
  // folder kept from the first run.
  ASSERT_TRUE(ShowStill(dir_.path / "b")) << run_.Output();
  ASSERT_NO_FATAL_FAILURE(OpenImage("other.iff"));
  EXPECT_TRUE(PollFor([&] { return x_.Title(top_) == "Pixmo: other.iff - 50x40 - 1:1"; }))
      << x_.Title(top_);
  x_.RequestClose(top_);
  EXPECT_EQ(run_.Finish(10), 0) << run_.Output();
  openFromEmptyWindow("a", "other.iff");

  // A file named on the command line is kept the same way: a/only-a.iff, then from b.
  run_ = Start({"a/only-a.iff"}, dir_.path, env_);
  top_ = FindWindow(x_.display(), "Pixmo: only-a.iff - 50x40 - 1:1");
  ASSERT_NE(top_, 0u) << run_.Output();
  x_.RequestClose(top_);
  EXPECT_EQ(run_.Finish(10), 0) << run_.Output();
  openFromEmptyWindow("b", "only-a.iff");
}

}  // namespace

namespace {

bool Ink(uint32_t p) {
  return (p >> 16 & 0xFF) < 0x60 && (p >> 8 & 0xFF) < 0x60 && (p & 0xFF) < 0x60;
}

// First and last columns of `px` (w wide, rows from the top) with ink in rows from..to and
// columns first..last; -1 when there is none.
std::pair<int, int> InkColumns(const std::vector<uint32_t>& px, int w, int from, int to,
                               int first = 0, int last = -1) {
  int left = -1, right = -1;
  if (last < 0) last = w - 1;
  for (int r = std::max(from, 0); r <= to && size_t(r + 1) * w <= px.size(); ++r)
    for (int c = first; c <= last; ++c)
      if (Ink(px[size_t(r) * w + c])) {
        if (left < 0 || c < left) left = c;
        right = std::max(right, c);
      }
  return {left, right};
}

// Width of the ink of `text` in FLTK's `font` at `size`, drawn in black on `background` here
// as the program draws it there (the same fonts), measured as on the screen.
int InkWidth(Fl_Font font, int size, const char* text, Fl_Color background) {
  fl_open_display();
  fl_font(font, size);
  const int w = int(fl_width(text)) + 20, h = size * 2;
  Fl_Offscreen off = fl_create_offscreen(w, h);
  fl_begin_offscreen(off);
  fl_color(background);
  fl_rectf(0, 0, w, h);
  fl_color(FL_BLACK);
  fl_font(font, size);
  fl_draw(text, 10, size + 2);
  std::vector<uchar> rgb(size_t(w) * h * 3);
  fl_read_image(rgb.data(), 0, 0, w, h);
  fl_end_offscreen();
  fl_delete_offscreen(off);
  std::vector<uint32_t> px(size_t(w) * h);
  for (size_t i = 0; i < px.size(); ++i)
    px[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
  const std::pair<int, int> cols = InkColumns(px, w, 0, h - 1);
  return cols.first < 0 ? 0 : cols.second - cols.first + 1;
}

// Scrolled to its end, the Keyboard page's last line is drawn whole above the horizontal
// scroll bar, not under it.
TEST_F(Menus, TheKeyboardHelpsLastLineShowsWholeAboveItsScrollBar) {
  ASSERT_TRUE(ShowStill(dir_.path)) << run_.Output();
  Display* d = x_.display();
  PickItem(x_, XK_h, 6);  // Keyboard...
  const unsigned long help = FindWindow(d, "Pixmo Help");
  ASSERT_NE(help, 0u);
  const Rect r = Inside(x_, help);
  x_.MoveTo(r.x + r.w / 2, r.y + r.h / 2);
  for (int i = 0; i < 300; ++i) {
    x_.Button(5, true);
    x_.Button(5, false);
  }
  x_.Sync();
  // The text display: 10 pixels in, 420 high, as wide as the window but for its margins.
  const int tw = r.w - 20, th = 420;
  std::vector<uint32_t> px;
  EXPECT_TRUE(PollFor([&] {
    const std::vector<uint32_t> before = px;
    Pause(200);
    px = Grab(d, r.x + 10, r.y + 10, tw, th);
    return px == before;
  }));
  ASSERT_EQ(px.size(), size_t(tw) * th);
  // The white text area ends where the scroll bar's grey begins, in the middle column of the
  // text (left of the vertical bar).
  const auto white = [&](int row) { return px[size_t(row) * tw + tw / 4] == 0xFFFFFF; };
  int areaEnd = th - 1;
  while (areaEnd > 0 && !white(areaEnd)) --areaEnd;
  int inkBottom = -1;
  for (int row = areaEnd; row >= 0 && inkBottom < 0; --row)
    if (InkColumns(px, tw, row, row, 4, tw - 24).first >= 0) inkBottom = row;
  ASSERT_GT(inkBottom, th / 2) << "no text near the bottom";
  EXPECT_GE(areaEnd - inkBottom, 2) << "the last line touches the scroll bar";
  // That line is the page's last, whole: as wide as its text.
  const std::pair<int, int> cols = InkColumns(px, tw, inkBottom - 9, inkBottom, 4, tw - 24);
  const int want = InkWidth(
      FL_COURIER, 12, "(Shift, Alt larger steps; Ctrl sets the darkest or brightest).", FL_WHITE);
  EXPECT_NEAR(cols.second - cols.first + 1, want, 1) << cols.first << ".." << cols.second;
  x_.RequestClose(help);
  x_.RequestClose(top_);
  EXPECT_EQ(run_.Finish(10), 0) << run_.Output();
}

// The About box names the version, centred on its own line under the description.
TEST_F(Menus, TheAboutBoxShowsTheVersion) {
  Program run = Start({}, dir_.path, env_);  // the empty window
  Display* d = x_.display();
  const unsigned long top = FindWindow(d, "Pixmo");
  ASSERT_NE(top, 0u) << run.Output();
  const Rect w = Inside(x_, top);
  x_.MoveTo(w.x + w.w / 2, w.y + w.h / 2);
  PickItem(x_, XK_h, 8);  // About...
  const unsigned long about = FindWindow(d, "About Pixmo");
  ASSERT_NE(about, 0u);
  const Rect a = Inside(x_, about);
  const int want = InkWidth(FL_HELVETICA, 14, "Version " PIXMO_VERSION, FL_BACKGROUND_COLOR);
  std::pair<int, int> cols;
  EXPECT_TRUE(PollFor([&] {
    cols = InkColumns(Grab(d, a.x, a.y, a.w, a.h), a.w, 64, 80);  // the third line's band
    return cols.first >= 0 && std::abs(cols.second - cols.first + 1 - want) <= 1;
  })) << cols.first
      << ".." << cols.second << " against " << want;
  EXPECT_NEAR((cols.first + cols.second) / 2, a.w / 2, 3);
  x_.Tap(XK_Return);
  EXPECT_TRUE(PollFor([&] { return Windows(x_, "About Pixmo").empty(); }));
  x_.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

}  // namespace
