/*
 * Checks how XTEST input comes out of the window layer, both as queued (code, value) pairs and as
 * direct device queries. Before each test the fixture opens a window with a 640 x 480 client area,
 * waits until it is painted, reads its place on the screen and puts the pointer inside it. The
 * tests then send input and compare the collected events, leaving out kinds that can arrive on
 * their own, such as redraws and timer ticks.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "display/device.h"
#include "display/event_queue.h"
#include "display/window.h"
#include "gui_support.h"

namespace {

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWindowBounds(100, 740, 100, 580);  // a client area 640 x 480
    ASSERT_GE(OpenWindow("input"), 0);
    MakeGLContext();
    ASSERT_TRUE(WaitMapped());
    x_.Geometry(ViewXid(), &sx_, &sy_, &w_, &h_);
    // QueriesSeeKeysHeldDown expects the pointer still at this spot.
    x_.MoveTo(sx_ + 5, sy_ + 5);
    Collect(100);
  }
  // Key presses and releases only (pointer, timer and redraw events dropped).
  Events Keys() {
    // Mouse button codes lie below EV_REDRAW, so a click would pass this filter too.
    Events keys;
    for (auto& e : Collect())
      if (e.first < EV_REDRAW || e.first > EV_QUIT) keys.push_back(e);
    return keys;
  }
  XSender x_;
  int sx_ = 0, sy_ = 0, w_ = 0, h_ = 0;
};

// A numLock of 1 or 0 sets the lock on or off before the tap; -1 leaves it as the case before left
// it.
struct KeyCase {
  const char* name;
  unsigned long keysym;
  int numLock;  // -1: either
  int code;
};

TEST_F(Input, EveryKeyPostsItsCodePressedAndReleased) {
  // Keypad keys must give one code in both Num Lock states (keypad 8 is 0x68 either way), and both
  // Shift keys share 0xA0 while the Ctrl keys differ.
  const KeyCase cases[] = {
      {"A", XK_a, -1, 0x41},
      {"M", XK_m, -1, 0x4D},
      {"Z", XK_z, -1, 0x5A},
      {"0", XK_0, -1, 0x30},
      {"5", XK_5, -1, 0x35},
      {"9", XK_9, -1, 0x39},
      {"F1", XK_F1, -1, 0x70},
      {"F5", XK_F5, -1, 0x74},
      {"F12", XK_F12, -1, 0x7B},
      {"left", XK_Left, -1, 0x25},
      {"up", XK_Up, -1, 0x26},
      {"right", XK_Right, -1, 0x27},
      {"down", XK_Down, -1, 0x28},
      {"space", XK_space, -1, 0x20},
      {"escape", XK_Escape, -1, 0x1B},
      {"left shift", XK_Shift_L, -1, 0xA0},
      {"right shift", XK_Shift_R, -1, 0xA0},
      {"left ctrl", XK_Control_L, -1, 0xA2},
      {"right ctrl", XK_Control_R, -1, 0xA3},
      {"left alt", XK_Alt_L, -1, 0xA4},
      {"keypad 8, Num Lock on", XK_KP_8, 1, 0x68},
      {"keypad 8, Num Lock off", XK_KP_8, 0, 0x68},
      {"keypad 0, Num Lock on", XK_KP_0, 1, 0x60},
      {"keypad 0, Num Lock off", XK_KP_0, 0, 0x60},
      {"keypad 5, Num Lock off", XK_KP_5, 0, 0x65},
      {"keypad 3, Num Lock on", XK_KP_3, 1, 0x63},
      {"keypad point, Num Lock off", XK_KP_Delete, 0, 0x6E},
      {"keypad point, Num Lock on", XK_KP_Delete, 1, 0x6E},
      {"keypad *", XK_KP_Multiply, 0, 0x6A},
      {"keypad +", XK_KP_Add, 1, 0x6B},
      {"keypad -", XK_KP_Subtract, 0, 0x6D},
      {"keypad /", XK_KP_Divide, 1, 0x6F},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.numLock >= 0) {
      x_.SetNumLock(c.numLock == 1);
      // Setting the lock may itself tap a key, whose events must be gone before the key under test
      // is compared.
      Collect(50);
    }
    x_.Tap(c.keysym);
    EXPECT_EQ(Keys(), (Events{{c.code, 1}, {c.code, 0}}));
  }
}

TEST_F(Input, PunctuationArrivesAsCharacterEvents) {
  const std::pair<unsigned long, int> cases[] = {
      {XK_semicolon, ';'}, {XK_apostrophe, '\''}, {XK_bracketleft, '['}, {XK_bracketright, ']'},
      {XK_slash, '/'},     {XK_backslash, '\\'},  {XK_minus, '-'},       {XK_equal, '='},
      {XK_comma, ','},     {XK_period, '.'},
  };
  for (auto [keysym, ch] : cases) {
    SCOPED_TRACE(ch);
    x_.Tap(keysym);
    // The code is 0x100 plus the unshifted character: ';' is 0x3B, which gives 0x13B.
    EXPECT_EQ(Keys(), (Events{{0x100 + ch, 1}, {0x100 + ch, 0}}));
  }
  // Once learned, the code stays, even with Shift giving another character.
  x_.Key(XK_Shift_L, true);
  // Relies on the loop above having tapped this key without Shift.
  x_.Tap(XK_semicolon);
  x_.Key(XK_Shift_L, false);
  EXPECT_EQ(Keys(), (Events{{0xA0, 1}, {0x13B, 1}, {0x13B, 0}, {0xA0, 0}}));
}

TEST_F(Input, AltKeysGoToTheMenuBarButAltF4IsNotPosted) {
  x_.Key(XK_Alt_L, true);
  x_.Tap(XK_f);
  x_.Tap(XK_F4);
  x_.Key(XK_Alt_L, false);
  // F5 is 0x74, so F4 would show up as 0x73; neither its press nor its release may appear, while F
  // arrives as 0x46.
  EXPECT_EQ(Keys(), (Events{{0xA4, 1}, {0x46, 1}, {0x46, 0}, {0xA4, 0}}));
}

// Pointer events only: the window's one-second timer may tick in between.
Events Pointer(const Events& all) {
  Events pointer;
  for (const auto& e : all)
    if (e.first == EV_POINTER_X || e.first == EV_POINTER_Y) pointer.push_back(e);
  return pointer;
}

TEST_F(Input, PointerYCountsFromTheBottomRow) {
  ASSERT_EQ(h_, 480);
  // The value is the height minus the row: the bottom row 479 gives 480 - 479 = 1 and the top row
  // 0 gives 480, so the range is 1 to 480.
  x_.MoveTo(sx_ + 7, sy_ + h_ - 1);
  Events got = Pointer(Collect());
  ASSERT_GE(got.size(), 2u);
  // A move posts X and then Y. Only the last pair is compared, since earlier motion may still be
  // in the list.
  EXPECT_EQ(got[got.size() - 2], std::make_pair(EV_POINTER_X, 7));
  EXPECT_EQ(got.back(), std::make_pair(EV_POINTER_Y, 1));
  x_.MoveTo(sx_ + 9, sy_);
  got = Pointer(Collect());
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got.back(), std::make_pair(EV_POINTER_Y, 480));
  // The direct query counts from the bottom of the screen.
  EXPECT_EQ(QueryDevice(EV_POINTER_X), sx_ + 9);
  // The same rule with the screen height of 1024 in place of the window's.
  EXPECT_EQ(QueryDevice(EV_POINTER_Y), 1024 - sy_);
  int ox = 0, oy = 0;
  GetClientOrigin(&ox, &oy);
  x_.MoveTo(sx_, sy_ + h_ - 1);
  EXPECT_EQ(QueryDevice(EV_POINTER_X) - ox, 0);
  // With sy_ at 100, for example, the pointer is in row 579 and the query gives 1024 - 579 = 445,
  // so oy has to be 444.
  EXPECT_EQ(QueryDevice(EV_POINTER_Y) - oy, 1);  // same frame as EV_POINTER_Y
}

TEST_F(Input, ButtonsPressAndReleaseUnderCapture) {
  const std::pair<int, int> buttons[] = {
      {1, EV_LEFT_BUTTON}, {2, EV_MIDDLE_BUTTON}, {3, EV_RIGHT_BUTTON}};
  for (auto [b, code] : buttons) {
    x_.Button(b, true);
    // Asked before Collect runs, so the held button must show without its event having been read.
    EXPECT_EQ(QueryDevice(code), 1);
    x_.Button(b, false);
    Events pressed;
    for (auto& e : Collect())
      if (e.first < EV_REDRAW) pressed.push_back(e);
    EXPECT_EQ(pressed, (Events{{code, 1}, {code, 0}}));
    EXPECT_EQ(QueryDevice(code), 0);
  }
  // A press outside the window: its release over the window posts nothing.
  x_.MoveTo(5, 5);
  x_.Button(1, true);
  x_.MoveTo(sx_ + 5, sy_ + 5);
  x_.Button(1, false);
  // Motion may still be reported, but key and button codes lie below EV_REDRAW.
  for (auto& e : Collect()) EXPECT_GE(e.first, EV_REDRAW);
}

TEST_F(Input, QueriesSeeKeysHeldDown) {
  x_.Key(XK_Shift_L, true);
  x_.Key(XK_a, true);
  const int codes[] = {0x41,         0x10,         0xA0,     0xA1, EV_REDRAW,
                       EV_POINTER_X, EV_POINTER_Y, EV_TIMER, 0x200};
  // No query should answer -1, so a slot left unfilled fails its check; 77 marks the slot of code
  // 0x200, which must stay as it is.
  int16_t values[9] = {-1, -1, -1, -1, -1, -1, -1, -1, 77};
  QueryDevices(9, codes, values);
  // The keys go up before the checks, which use the saved values, so the last query can see A
  // released.
  x_.Key(XK_a, false);
  x_.Key(XK_Shift_L, false);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 1);
  EXPECT_EQ(values[2], 1);
  EXPECT_EQ(values[3], 0);
  EXPECT_EQ(values[4], 0);
  EXPECT_EQ(values[5], sx_ + 5);
  // QueryDevice would give 1024 - (sy_ + 5) for the same pointer position.
  EXPECT_EQ(values[6], sy_ + 5);  // from the top, as the system gives it
  EXPECT_EQ(values[7], 0);
  EXPECT_EQ(values[8], 77);  // untouched
  EXPECT_EQ(QueryDevice(0x41), 0);
}

}  // namespace
