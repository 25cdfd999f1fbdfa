// The control bar of the real pixmo, used with the pointer and read back from the screen.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "display/window.h"
#include "ui/control_bar.h"
#include "ui/icons.h"
#include "ui_program.h"

namespace {

using namespace uitest;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BarWindow {
 public:
  BarWindow(XSender& x, unsigned long top) : x_(x), top_(top) { Refresh(); }
  void Refresh() { x_.Geometry(top_, &gx, &gy, &gw, &gh); }
  // Screen position of a control's top-left corner.
  void At(int id, int* sx, int* sy) const {
    const BarRect r = BarControlRect(id);
    *sx = gx + r.x;
    *sy = gy + kMenuBarHeight + r.y;
  }
  void Press(int id) {
    int sx, sy;
    At(id, &sx, &sy);
    const BarRect r = BarControlRect(id);
    Click(x_, sx + r.w / 2, sy + r.h / 2);
  }
  bool Shows(int id, int icon) const {
    const uint32_t* px = IconPixels(icon);
    const std::vector<uint32_t> want(px, px + kIconSize * kIconSize);
    int sx, sy;
    At(id, &sx, &sy);
    return PollFor([&] {
      return Grab(x_.display(), sx + kIconInset, sy + kIconInset, kIconSize, kIconSize) == want;
    });
  }
  // The picture of a 64 x 48 animation at its margins of 62.
  std::vector<uint32_t> Picture() const {
    return Grab(x_.display(), gx + 83, gy + gh - 62 - 48, 64, 48);
  }
  bool Still() const {
    return PollFor([&] {
      const std::vector<uint32_t> a = Picture();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      return a == Picture();
    });
  }
  bool Moves() const {
    const std::vector<uint32_t> a = Picture();
    return PollFor([&] { return Picture() != a; });
  }
  void TypeRate(const std::string& text) {
    Press(kBarRate);
    x_.Tap(XK_End);
    for (int i = 0; i < 5; ++i) x_.Tap(XK_BackSpace);
    Type(x_, text);
    x_.Tap(XK_Return);
    x_.Sync();
  }
  int gx = 0, gy = 0, gw = 0, gh = 0;

 private:
  XSender& x_;
  unsigned long top_;
};

TEST(ControlBarWindow, ButtonsDrivePlaybackAndShowItsStateRateFieldKeepsTheRangeBarKeepsTheHeight) {
  TempDir dir;
  Samplegen(dir.path, "-W 64 -H 48 -p shape -o shot.@ -n 1 5");
  const auto log = dir.path / "events.log";
  Program run = Start({"--control-bar", "shot."}, dir.path,
                      {"HOME=" + dir.path.string(), "PIXMO_EVENT_LOG=" + log.string()});
  XSender x;
  Display* d = x.display();
  const unsigned long top = FindWindow(d, "Pixmo: shot - 64x48 - 1:1");
  ASSERT_NE(top, 0u) << run.Output();
  BarWindow bar(x, top);
  x.MoveTo(bar.gx + 200, bar.gy + 10);

  // Playing forward: every button shows its icon, ">" the pause.
  for (int id : kBarButtons) EXPECT_TRUE(bar.Shows(id, BarIconFor(id, 1, false))) << id;
  EXPECT_TRUE(bar.Moves());

  // The rate stands right-aligned in its field: less room right of the number than left.
  const auto rateMargins = [&] {
    int sx, sy;
    bar.At(kBarRate, &sx, &sy);
    const BarRect r = BarControlRect(kBarRate);
    const std::vector<uint32_t> px = Grab(d, sx + 2, sy + 2, r.w - 4, r.h - 4);  // inside the frame
    int left = r.w, right = -1;
    for (size_t i = 0; i < px.size(); ++i) {
      const int col = static_cast<int>(i % static_cast<size_t>(r.w - 4));
      if ((px[i] >> 16 & 255) < 0x80 && (px[i] >> 8 & 255) < 0x80 && (px[i] & 255) < 0x80) {
        left = std::min(left, col);
        right = std::max(right, col);
      }
    }
    return std::pair<int, int>(left, r.w - 4 - 1 - right);
  };
  EXPECT_TRUE(PollFor([&] {
    const auto [left, right] = rateMargins();
    return right >= 0 && right < left;
  })) << rateMargins().first
      << " left of the rate, " << rateMargins().second << " right";

  // ">" while playing forward pauses; again, it plays on.
  bar.Press(kBarPlayForward);
  EXPECT_TRUE(bar.Shows(kBarPlayForward, kIconPlayForward));
  EXPECT_TRUE(bar.Still());
  bar.Press(kBarPlayForward);
  EXPECT_TRUE(bar.Shows(kBarPlayForward, kIconPause));
  EXPECT_TRUE(bar.Moves());

  // "<" while playing forward plays backward, unpaused.
  bar.Press(kBarPlayBackward);
  EXPECT_TRUE(bar.Shows(kBarPlayBackward, kIconPause));
  EXPECT_TRUE(bar.Shows(kBarPlayForward, kIconPlayForward));
  EXPECT_TRUE(bar.Moves());

  // Paused, "->" shows the next frame and stays on it.
  bar.Press(kBarPlayBackward);
  EXPECT_TRUE(bar.Shows(kBarPlayBackward, kIconPlayBackward));
  ASSERT_TRUE(bar.Still());
  const std::vector<uint32_t> paused = bar.Picture();
  bar.Press(kBarNext);
  EXPECT_TRUE(PollFor([&] { return bar.Picture() != paused; }));
  EXPECT_TRUE(bar.Still());
  EXPECT_TRUE(bar.Shows(kBarPlayBackward, kIconPlayBackward));

  // After a button the keys are the image window's again.
  x.Tap(XK_p);
  EXPECT_TRUE(PollFor([&] { return Count(run.Output(), "Play speed: 25 frames/sec") == 1; }))
      << run.Output();
  EXPECT_NE(ReadAll(log).find("0x050 1"), std::string::npos);

  // The rate field: 300 is taken; 301 and 0 give the message box and change nothing; the
  // current rate changes nothing.
  bar.TypeRate("300");
  x.Tap(XK_p);
  EXPECT_TRUE(PollFor([&] { return Count(run.Output(), "Play speed: 300 frames/sec") == 1; }))
      << run.Output();
  for (const char* refused : {"301", "0"}) {
    bar.TypeRate(refused);
    const unsigned long box = FindWindow(d, "Pixmo", 8000);
    EXPECT_NE(box, 0u) << refused;
    x.Tap(XK_Return);  // closes the box; the field keeps the focus
    EXPECT_TRUE(PollFor([&] { return FindWindow(d, "Pixmo", 100) == 0; })) << refused;
  }
  bar.TypeRate("300");
  EXPECT_EQ(FindWindow(d, "Pixmo", 1500), 0u);
  x.MoveTo(bar.gx + 200, bar.gy + 60);
  x.Tap(XK_p);
  EXPECT_TRUE(PollFor([&] { return Count(run.Output(), "Play speed: 300 frames/sec") == 2; }))
      << run.Output();
  EXPECT_EQ(Count(run.Output(), "Play speed: 301"), 0);
  EXPECT_EQ(Count(run.Output(), "Play speed: 0"), 0);

  // View > Control Bar hides and shows the strip; twice leaves the height as it was.
  const int height = bar.gh;
  const int expected[] = {height - kControlBarHeight, height, height - kControlBarHeight, height};
  for (int want : expected) {
    // "B" is also Blue Channel's letter: the item is reached with the arrow keys.
    PickItem(x, XK_v, 7);
    EXPECT_TRUE(PollFor([&] {
      bar.Refresh();
      return bar.gh == want;
    })) << bar.gh
        << " for " << want;
  }
  EXPECT_TRUE(bar.Shows(kBarToIn, kIconToIn));

  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

}  // namespace
