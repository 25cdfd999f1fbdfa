// Sequences as they lie on disk, played in the real window: names with an ending of their own.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "display/font.h"
#include "display/window.h"
#include "status_reader.h"
#include "ui/timeline_strip.h"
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
    // Closed while the last step may still be read: the close must end the run all the same.
    x.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0) << run.Output();
    EXPECT_EQ(run.Output().find("not found"), std::string::npos) << run.Output();
  }
}

// Processes whose command line names something in `dir`: converters of the test's frames.
int ProcessesNaming(const std::filesystem::path& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::FILE* f = std::fopen((e.path() / "cmdline").c_str(), "rb");
    if (!f) continue;
    std::string line(4096, '\0');
    line.resize(std::fread(line.data(), 1, line.size(), f));
    std::fclose(f);
    if (pid != std::to_string(getpid()) && line.find(dir.string()) != std::string::npos) ++n;
  }
  return n;
}

// PNG frames are read ahead by converters the workers start: played on, turned back and
// reloaded while converters run, the sequence then shows each frame's own colour, and once the
// window is closed no converter of the frames is left.
TEST_F(Sequences, ConvertedFramesReadAheadShowTheirOwnPicturesAndLeaveNoConverter) {
  for (int i = 0; i < 24; ++i) {
    char args[200];
    std::snprintf(args, sizeof args,
                  "-W 96 -H 64 -p solid -C %06x -M | %s/morphix -t png %s/shot.%04d.png",
                  kColours[i % 3], PIXMO_BIN_DIR, dir_.c_str(), i + 1);
    Samplegen(args);
  }
  const std::string log = (dir_ / "presents.log").string();
  auto presents = [&] {
    std::ifstream in(log);
    return int(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  };
  Program run = Start({"-r", "300", "shot.####.png"}, dir_, {"PIXMO_PRESENT_LOG=" + log});
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: shot.####.png - 96x64 - 1:1", &c);
  ASSERT_NE(top, 0u) << run.Output();
  ASSERT_TRUE(PollFor([&] { return presents() >= 12; })) << run.Output();
  x.Tap(XK_comma);  // backward: converters for the frames ahead are killed
  const int turned = presents();
  ASSERT_TRUE(PollFor([&] { return presents() >= turned + 12; })) << run.Output();
  x.Tap(XK_u);  // the shown frame read again, what was read ahead dropped
  x.Tap(XK_period);
  const int reloaded = presents();
  ASSERT_TRUE(PollFor([&] { return presents() >= reloaded + 30; })) << run.Output();
  x.Tap(XK_space);
  x.Key(XK_Control_L, true);
  x.Tap(XK_Left);
  x.Key(XK_Control_L, false);
  Display* d = x.display();
  const int mx = (c.w - 96) / 2, my = (c.h - 64) / 2;
  for (int i = 0; i < 5; ++i) {
    const uint32_t want = kColours[i % 3];
    EXPECT_TRUE(PollFor([&] { return All(Grab(d, c, mx, my, 96, 64), want); }))
        << "frame " << i + 1 << "\n"
        << run.Output();
    x.Tap(XK_Right);
  }
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
  EXPECT_EQ(ProcessesNaming(dir_), 0);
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
  void Frame(int n, uint32_t colour, bool moved, int width = 96) {
    char args[200];
    const std::string name = "shot." + std::to_string(n);
    std::snprintf(args, sizeof args, "-W %d -H 64 -p solid -C %06x -M -o %s", width, colour,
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

// Frames written before the first frame found join the range as those after the last do.
TEST_F(Watching, FramesWrittenBeforeTheStartJoinTheRange) {
  for (const char* poll : {"0", "1"}) {
    SCOPED_TRACE(std::string("PIXMO_WATCH_POLL=") + poll);
    // Wide enough for the whole status line.
    for (int n = 3; n <= 5; ++n) Frame(n, kColours[0], false, 480);
    Program run =
        Start({"--watch", "-r", "20", "shot."}, dir_, {std::string("PIXMO_WATCH_POLL=") + poll});
    XSender x;
    Client c;
    const unsigned long top = Shown(x, "Pixmo: shot - 480x64 - 1:1", &c);
    ASSERT_NE(top, 0u) << run.Output();
    Display* d = x.display();
    const int mx = (c.w - 480) / 2, my = (c.h - 64) / 2;
    std::string status;
    auto statusHas = [&](const std::string& text) {
      return PollFor([&] {
        status = StatusOf(d, c);
        return status.find(text) != std::string::npos;
      });
    };
    EXPECT_TRUE(statusHas(" - on disk 3-5")) << status;
    Frame(1, kColours[1], true, 480);
    EXPECT_TRUE(statusHas(" - on disk 1-5")) << status;
    EXPECT_TRUE(PollFor([&] { return All(Grab(d, c, mx, my, 480, 64), kColours[1]); }))
        << "the frame before the start";
    x.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0) << run.Output();
    for (int n = 1; n <= 5; ++n) std::filesystem::remove(dir_ / ("shot." + std::to_string(n)));
  }
}

// View > Watch Folder is checked while --watch (or the menu) has the folder watched; picked, it
// stops the watch and loses its mark, picked again it starts both again.
TEST_F(Watching, TheMenuItemShowsWhetherTheFolderIsWatched) {
  // Wide enough for the whole status line.
  Samplegen("-W 480 -H 64 -p solid -C 3060c0 -o shot.# -n 1 3");
  Program run = Start({"--watch", "-r", "20", "shot."}, dir_);
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: shot - 480x64 - 1:1", &c);
  ASSERT_NE(top, 0u) << run.Output();
  Display* d = x.display();
  int tx, ty, tw, th;
  x.Geometry(top, &tx, &ty, &tw, &th);
  std::string status;
  const auto statusHas = [&](const std::string& text, bool want) {
    return PollFor([&] {
      status = StatusOf(d, c);
      return !status.empty() && (status.find(text) != std::string::npos) == want;
    });
  };
  // Where the View menu opens, below the status line: the picture (paused, so that nothing
  // changes there) unless the menu is open.
  const auto grab = [&] {
    std::vector<uint32_t> px;
    XImage* im = XGetImage(d, DefaultRootWindow(d), tx + 40, ty + 50, 160, 160, AllPlanes, ZPixmap);
    if (im) {
      for (int r = 0; r < 160; ++r)
        for (int k = 0; k < 160; ++k) px.push_back(XGetPixel(im, k, r) & 0xFFFFFF);
      XDestroyImage(im);
    }
    return px;
  };
  x.Tap(XK_space);
  std::vector<uint32_t> closed;
  ASSERT_TRUE(PollFor([&] {
    const std::vector<uint32_t> before = closed;
    usleep(150 * 1000);
    closed = grab();
    return !before.empty() && closed == before;
  }));
  // The menu opened from the keyboard, once it shows, still.
  const auto openMenu = [&] {
    x.Key(XK_Alt_L, true);
    x.Tap(XK_v);
    x.Key(XK_Alt_L, false);
    std::vector<uint32_t> px;
    EXPECT_TRUE(PollFor([&] {
      const std::vector<uint32_t> before = px;
      usleep(100 * 1000);
      px = grab();
      return px != closed && px == before;
    }));
    return px;
  };
  const auto closedAgain = [&] { EXPECT_TRUE(PollFor([&] { return grab() == closed; })); };
  // Black pixels of the open menu: its text and the check mark.
  const auto menuInk = [&] {
    const std::vector<uint32_t> px = openMenu();
    x.Tap(XK_Escape);
    closedAgain();
    return std::count(px.begin(), px.end(), 0x000000u);
  };
  const auto pickWatchFolder = [&] {
    openMenu();
    for (int i = 0; i < 8; ++i) x.Tap(XK_Down);  // the eighth item
    x.Tap(XK_Return);
    closedAgain();
  };
  EXPECT_TRUE(statusHas(" - on disk 1-3", true)) << status;
  const long checked = menuInk();
  pickWatchFolder();
  EXPECT_TRUE(statusHas(" - on disk", false)) << status;
  const long unchecked = menuInk();
  EXPECT_GT(checked, unchecked + 5) << "the check mark";
  pickWatchFolder();
  EXPECT_TRUE(statusHas(" - on disk 1-3", true)) << status;
  EXPECT_EQ(menuInk(), checked);
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

}  // namespace

namespace {

// The control bar's timeline strip, read back off the screen: it starts right of the Z button
// (262 pixels in, and a gap of 6) and ends 6 short of the window's edge, 3 rows below the
// bar's top and 3 above its bottom; a band of 4 rows for the in and out points, then the
// frames' marks.
struct StripReader {
  Display* d;
  Client c;  // the client area below the menu bar: the bar is its top 25 rows
  static constexpr int kLeft = 268, kTop = 3, kHeight = 19;
  int width() const { return c.w - 6 - kLeft; }
  std::vector<uint32_t> row(int fromTop) const {
    return Grab(d, c, kLeft, c.h - 1 - (kTop + fromTop), width(), 1);
  }
  std::vector<uint32_t> marks() const { return row(12); }
  std::vector<uint32_t> band() const { return row(1); }
  // The middle column of frame `index` (0-based) of `frames`.
  int columnOf(int index, int frames) const { return (2 * index + 1) * width() / (2 * frames); }
};

std::string Hex(const std::vector<uint32_t>& px) {
  std::string s;
  char t[8];
  for (uint32_t p : px) {
    std::snprintf(t, sizeof t, "%06x ", p);
    s += t;
  }
  return s;
}

int CountOf(const std::vector<uint32_t>& px, uint32_t value) {
  int n = 0;
  for (uint32_t p : px) n += p == value;
  return n;
}

struct Timeline : Sequences {
  // Frames 1..n of 64 x 48, each of its own colour.
  std::vector<uint32_t> MakeFrames(int n) {
    std::vector<uint32_t> colours;
    for (int i = 1; i <= n; ++i) {
      const uint32_t colour = 0x100000u * uint32_t(i % 16) + 0x000800u * uint32_t(i) + 0x40;
      char args[160];
      std::snprintf(args, sizeof args, "-W 64 -H 48 -p solid -C %06x -M -o shot.%d", colour, i);
      Samplegen(args);
      colours.push_back(colour);
    }
    return colours;
  }
};

// The first pass fills the strip with cached frames as it goes; the out point set at a frame
// leaves the band beyond it dark; a click on a frame's place shows that frame.
TEST_F(Timeline, ShowsTheCacheFillingThePointsAndAClickShowsItsFrame) {
  constexpr int kFrames = 12;
  const std::vector<uint32_t> colours = MakeFrames(kFrames);
  // Without the read-ahead the cache fills exactly as the playhead goes.
  Program run = Start({"--control-bar", "-r", "8", "shot."}, dir_, {"PIXMO_READ_AHEAD=0"});
  XSender x;
  Client c;
  const unsigned long top = Shown(x, "Pixmo: shot - 64x48 - 1:1", &c);
  ASSERT_NE(top, 0u) << run.Output();
  StripReader strip{x.display(), c};
  ASSERT_GT(strip.width(), kFrames);

  std::vector<int> cached;  // green columns, each time they changed
  ASSERT_TRUE(PollFor(
      [&] {
        const int n = CountOf(strip.marks(), kStripCached);
        if (cached.empty() || cached.back() != n) cached.push_back(n);
        return n >= strip.width() - strip.width() / kFrames - 2;  // all but the playhead's
      },
      20000))
      << "cached columns seen: " << cached.size();
  EXPECT_GE(cached.size(), 3u) << "the strip filled in steps";

  EXPECT_TRUE(std::is_sorted(cached.begin(), cached.end()));
  EXPECT_EQ(CountOf(strip.marks(), kStripUnknown), 0);

  // Paused on frame 4 (Ctrl-Left to the in point, three steps), the out point set there; the
  // keys go to the picture under the pointer, each once the last one's frame is shown (a
  // paused player drops steps queued behind a frame change).
  const Client view{c.x, c.y + kControlBarHeight, c.w, c.h - kControlBarHeight};
  auto statusHas = [&](const std::string& text) {
    return PollFor([&] { return StatusOf(x.display(), view).find(text) != std::string::npos; });
  };
  x.MoveTo(c.x + c.w / 2, c.y + c.h - 5);
  x.Tap(XK_space);
  x.Key(XK_Control_L, true);
  x.Tap(XK_Left);
  x.Key(XK_Control_L, false);
  ASSERT_TRUE(statusHas(" - 1 F"));
  for (int i = 2; i <= 4; ++i) {
    x.Tap(XK_Right);
    ASSERT_TRUE(statusHas(" - " + std::to_string(i) + " F"));
  }
  x.Key(XK_Shift_L, true);
  x.Tap(XK_period);
  x.Key(XK_Shift_L, false);
  const int mx = (c.w - 64) / 2;
  EXPECT_TRUE(PollFor([&] {
    const std::vector<uint32_t> band = strip.band();
    return band[size_t(strip.columnOf(1, kFrames))] == kStripInRange &&
           band[size_t(strip.columnOf(7, kFrames))] == kStripOutside &&
           band[size_t(strip.columnOf(3, kFrames))] == kStripPlayhead;
  })) << "in point at 1, out point and playhead at 4: "
      << Hex(strip.band()) << "\n"
      << StatusOf(x.display(), Client{c.x, c.y + kControlBarHeight, c.w, c.h - kControlBarHeight});

  // A click on frame 3's place shows frame 3, still paused; one on frame 9's, beyond the out
  // point, shows the out point.
  auto picture = [&] {
    return Grab(x.display(), c, mx, (c.h - kControlBarHeight - 48) / 2, 64, 48);
  };
  for (const auto& [index, shown] : {std::pair{2, 2}, std::pair{8, 3}}) {
    SCOPED_TRACE("a click on frame " + std::to_string(index + 1));
    x.MoveTo(c.x + StripReader::kLeft + strip.columnOf(index, kFrames),
             c.y + StripReader::kTop + 10);
    x.Button(1, true);
    x.Button(1, false);
    EXPECT_TRUE(PollFor([&] { return All(picture(), colours[size_t(shown)]); }));
    EXPECT_TRUE(statusHas(" - " + std::to_string(shown + 1) + " F"));
    EXPECT_TRUE(PollFor(
        [&] { return strip.marks()[size_t(strip.columnOf(shown, kFrames))] == kStripPlayhead; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(All(picture(), colours[size_t(shown)])) << "paused on it";
  }
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

}  // namespace
