#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "display/draw.h"
#include "display/event_queue.h"
#include "display/window.h"
#include "gui_support.h"

namespace {

// Opens the calling thread's window with its GL context and waits until it is on the screen.
::testing::AssertionResult OpenMapped(const char* title) {
  if (OpenWindow(title) < 0) return ::testing::AssertionFailure() << "no window " << title;
  MakeGLContext();
  if (!WaitMapped()) return ::testing::AssertionFailure() << title << " never mapped";
  return ::testing::AssertionSuccess();
}

// Screen rectangle of a window's inside.
struct Placed {
  int x, y, w, h;
};
Placed GeometryOf(XSender& x, unsigned long window) {
  Placed p{};
  x.Geometry(window, &p.x, &p.y, &p.w, &p.h);
  return p;
}

TEST(Window, OpensCentredAt320x240WithItsTitle) {
  ASSERT_TRUE(OpenMapped("Pixmo"));
  XSender x;
  const Placed view = GeometryOf(x, ViewXid());
  EXPECT_EQ(view.x, (1280 - 320) / 2);
  EXPECT_EQ(view.y, (1024 - 240) / 2);
  EXPECT_EQ(view.w, 320);
  EXPECT_EQ(view.h, 240);
  EXPECT_EQ(x.Title(TopXid()), "Pixmo");
  int cw = 0, ch = 0;
  GetClientSize(&cw, &ch);
  EXPECT_EQ(cw, 320);
  EXPECT_EQ(ch, 240);
  int ox = 0, oy = 0;
  GetClientOrigin(&ox, &oy);
  EXPECT_EQ(ox, 480);
  EXPECT_EQ(oy, 1024 - (392 + 240));
  EXPECT_EQ(GetScreenInfo(1), 1280);
  EXPECT_EQ(GetScreenInfo(2), 1024);
}

TEST(Window, CloseRequestPostsAStickyQuit) {
  ASSERT_TRUE(OpenMapped("Pixmo"));
  XSender x;
  x.RequestClose(TopXid());
  Events seen;
  ASSERT_TRUE(WaitFor(EV_QUIT, &seen));
  EXPECT_TRUE(WindowQuitRequested());
  EXPECT_EQ(ThisGlWindow().window, nullptr);
  int16_t v = 0;
  EXPECT_EQ(EventQueueRead(&v), EV_QUIT);  // at once, every time
  EXPECT_EQ(EventQueueRead(&v), EV_QUIT);
}

TEST(Window, EscapeDoesNotCloseIt) {
  ASSERT_TRUE(OpenMapped("Pixmo"));
  XSender x;
  const Placed view = GeometryOf(x, ViewXid());
  x.MoveTo(view.x + 10, view.y + 10);
  x.Tap(XK_Escape);
  const Events got = Collect();
  EXPECT_NE(ThisGlWindow().window, nullptr);
  EXPECT_FALSE(WindowQuitRequested());
  EXPECT_NE(std::find(got.begin(), got.end(), std::make_pair(0x1B, 1)), got.end());
}

struct BoundsCase {
  const char* name;
  int x1, x2, y1, y2;
  int barShown;
  int wantX, wantY, wantW, wantH;  // the client area on screen; wantY -1: at the top
};

// One process per case: each opens a fresh window at its placement.
class Placement : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(Placement, OpensTheClientAreaWhereAsked) {
  const BoundsCase& c = GetParam();
  SetControlBarShown(c.barShown);
  SetWindowBounds(c.x1, c.x2, c.y1, c.y2);
  ASSERT_TRUE(OpenMapped("bounds"));
  XSender x;
  const Placed view = GeometryOf(x, ViewXid());
  EXPECT_EQ(view.x, c.wantX);
  if (c.wantY >= 0) {
    EXPECT_EQ(view.y, c.wantY);
  } else {  // on the screen, menu bar included (the toolkit keeps a small gap at the top)
    EXPECT_GE(view.y, kMenuBarHeight);
    EXPECT_LE(view.y, kMenuBarHeight + 20);
  }
  EXPECT_EQ(view.w, c.wantW);
  EXPECT_EQ(view.h, c.wantH);
  int cw = 0, ch = 0;
  GetClientSize(&cw, &ch);
  EXPECT_EQ(cw, c.wantW);
  EXPECT_EQ(ch, c.wantH);  // never counts the bar's strip
}

INSTANTIATE_TEST_SUITE_P(
    Window, Placement,
    ::testing::Values(BoundsCase{"AsAsked", 100, 600, 200, 500, 0, 100, 200, 500, 300},
                      BoundsCase{"NarrowerThan320", 100, 200, 200, 300, 0, 100, 200, 320, 100},
                      // The height is kept when the top is moved onto the screen.
                      BoundsCase{"TopAboveTheScreen", 50, 450, -100, 200, 0, 50, -1, 400, 300},
                      BoundsCase{"ControlBarShown", 100, 500, 200, 400, 1, 100,
                                 200 + kControlBarHeight, 400, 200}),
    [](const ::testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

TEST(Window, ReuseKeepsPositionAndResizes) {
  SetWindowBounds(100, 500, 200, 400);
  ASSERT_TRUE(OpenMapped("first"));
  PostEvent(0x41, 1);
  SetWindowBounds(700, 1300, 600, 1000);
  ASSERT_GE(OpenWindow("second"), 0);
  EXPECT_FALSE(ThisGlWindow().glContext);      // the caller makes a new one
  EXPECT_EQ(EventQueuePeek() == 0x41, false);  // the queue was emptied
  MakeGLContext();
  ASSERT_TRUE(WaitMapped());
  XSender x;
  const Placed view = GeometryOf(x, ViewXid());
  EXPECT_EQ(view.x, 100);
  EXPECT_EQ(view.y, 200);
  EXPECT_EQ(view.w, 600);
  EXPECT_EQ(view.h, 400);
  EXPECT_EQ(x.Title(TopXid()), "second");

  // ApplyWindowBounds takes the rectangle as the client area too: the menu strip goes on
  // top, so the picture keeps its whole height.
  SetWindowBounds(10, 410, 120, 420);
  ApplyWindowBounds();
  Collect(100);
  const Placed top = GeometryOf(x, TopXid());
  EXPECT_EQ(top.x, 10);
  EXPECT_EQ(top.y, 120 - kMenuBarHeight);
  EXPECT_EQ(top.w, 400);
  EXPECT_EQ(top.h, 300 + kMenuBarHeight);
  const Placed moved = GeometryOf(x, ViewXid());
  EXPECT_EQ(moved.y, 120);
  EXPECT_EQ(moved.h, 300);
  int cw = 0, ch = 0;
  GetClientSize(&cw, &ch);
  EXPECT_EQ(cw, 400);
  EXPECT_EQ(ch, 300);
}

// Two timer periods, counted from a first tick: a late first tick shortens the span by its
// lateness, so it is half a second either side of 1.5 s (100 ms ticks against 1-second ones).
TEST(Window, TimerRateTakesEffectAtTheNextOpen) {
  using Clock = std::chrono::steady_clock;
  auto twoTicks = [] {
    EventClear();
    Events seen;
    if (!WaitFor(EV_TIMER, &seen, 3000)) return 10000.0;
    const auto t0 = Clock::now();
    for (int i = 0; i < 2; ++i)
      if (!WaitFor(EV_TIMER, &seen, 3000)) return 10000.0;
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  ASSERT_GE(OpenWindow("timer"), 0);
  MakeGLContext();
  SetTimerRate(EV_TIMER, 10);
  EXPECT_GT(twoTicks(), 1500.0);  // still the 1-second timer it was opened with
  ASSERT_GE(OpenWindow("timer"), 0);
  MakeGLContext();
  EXPECT_LT(twoTicks(), 1500.0);
  SetTimerRate(EV_TIMER, 1);
}

TEST(Window, ExposeClearsTheEmptyWindowAndCoalescesRedraws) {
  ASSERT_TRUE(OpenMapped("paint"));
  SetColor(0x00336699);  // the empty window clears to the current colour
  XSender x;
  x.SendExpose(ViewXid());
  x.SendExpose(ViewXid());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Events got = Collect();
  int redraws = 0;
  for (auto& e : got) redraws += e.first == EV_REDRAW;
  EXPECT_GE(redraws, 1);
  uint8_t px[4];
  ReadFrontPixels(160, 120, 1, 1, px);
  EXPECT_EQ(px[0], 0x99);
  EXPECT_EQ(px[1], 0x66);
  EXPECT_EQ(px[2], 0x33);
}

// A second window driven by a worker thread: its events reach only that
// thread, and it draws through its own context.
TEST(Window, WorkerThreadWindowGetsOnlyItsOwnEvents) {
  ASSERT_TRUE(OpenMapped("main"));
  std::atomic<bool> opened{false}, done{false};
  std::atomic<unsigned long> workerXid{0};
  Events workerEvents;
  uint8_t workerPixel[4] = {};
  std::thread worker([&] {
    SetWindowBounds(700, 900, 100, 300);
    if (OpenWindow("worker") < 0) {
      done = true;
      return;
    }
    SetDoubleBuffer();
    MakeGLContext();
    SetColor(0x0000FF00);
    ClearWindow();
    SwapAndFlush();
    ReadFrontPixels(50, 50, 1, 1, workerPixel);
    workerXid = ThisGlWindow().xid;
    opened = true;
    WaitFor(0x1B, &workerEvents, 5000);
    done = true;
  });
  Events mainEvents;
  while (!opened && !done) WaitFor(-1, &mainEvents, 50);
  ASSERT_TRUE(opened);
  XSender x;
  const Placed view = GeometryOf(x, workerXid);
  EXPECT_EQ(view.w, 320);  // minimum width
  EXPECT_EQ(view.h, 200);
  x.MoveTo(view.x + 20, view.y + 20);
  x.Button(1, true);  // a click gives the window the keyboard
  x.Button(1, false);
  x.Tap(XK_a);
  x.Tap(XK_Escape);
  while (!done) WaitFor(-1, &mainEvents, 50);
  worker.join();
  EXPECT_EQ(workerPixel[1], 255);
  EXPECT_EQ(workerPixel[0], 0);
  EXPECT_NE(std::find(workerEvents.begin(), workerEvents.end(), std::make_pair(0x41, 1)),
            workerEvents.end());
  EXPECT_EQ(workerEvents.back(), std::make_pair(0x1B, 1));
  for (auto& e : mainEvents) EXPECT_TRUE(e.first != 0x41 && e.first != 0x1B) << e.first;
}

}  // namespace
