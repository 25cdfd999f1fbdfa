/*
 * Checks the fixed font's advances and glyph rows, the arithmetic that centres a window in a work
 * area, and what drawing and query calls do when no window exists.
 */
#include <gtest/gtest.h>

#include "display/draw.h"
#include "display/font.h"
#include "display/window.h"

namespace {

TEST(Font, CoversEveryByteAndTextWidthSumsTheAdvances) {
  for (int c = 0; c < 256; ++c) EXPECT_GT(kFixedFont.advance[c], 0) << c;
  EXPECT_EQ(TextWidth(""), 0);
  EXPECT_EQ(TextWidth("A"), kFixedFont.advance[int{'A'}]);
  // Nine characters advance 8 each and the last uses its own entry. Byte 0xE9 is negative where
  // char is signed, so the lookup has to treat it as unsigned.
  EXPECT_EQ(TextWidth("Frame 12 \xE9"), 8 * 10 + kFixedFont.advance[0xE9] - 8);
  EXPECT_EQ(TextWidth(nullptr), 0);
}

TEST(Font, GlyphsHaveInk) {
  auto ink = [](int c) {
    int n = 0;
    for (int r = 0; r < kFixedFont.height; ++r) n += __builtin_popcount(kFixedFont.rows[c][r]);
    return n;
  };
  EXPECT_EQ(ink(' '), 0);
  for (int c : {int{'A'}, int{'g'}, int{'0'}, int{';'}, int{'#'}, 0xE9}) EXPECT_GT(ink(c), 4) << c;
  // 'g' reaches below the base line, 'A' does not.
  const int base = kFixedFont.height - kFixedFont.descent;
  EXPECT_NE(kFixedFont.rows[int{'g'}][base], 0);
  EXPECT_EQ(kFixedFont.rows[int{'A'}][base], 0);
}

TEST(WindowPlacement, CentredInTheWorkArea) {
  // The window is 320 by 240: (1280 - 320) / 2 = 480 for the left edge, and (301 - 320) / 2 = -9,
  // where rounding down would give -10.
  struct Case {
    int x, y, w, h;
    WindowPlacement want;
  } cases[] = {
      {0, 0, 1280, 1024, {480, 392, 800, 632}}, {0, 0, 1921, 1081, {800, 420, 1120, 660}},
      {0, 0, 300, 200, {-10, -20, 310, 220}},  // smaller than the window: truncation toward zero
      {0, 0, 301, 201, {-9, -19, 311, 221}},    {100, 30, 1280, 1024, {580, 422, 900, 662}},
  };
  for (const Case& c : cases) {
    const WindowPlacement p = CenteredPlacement(c.x, c.y, c.w, c.h);
    EXPECT_EQ(p.left, c.want.left);
    EXPECT_EQ(p.top, c.want.top);
    EXPECT_EQ(p.right, c.want.right);
    EXPECT_EQ(p.bottom, c.want.bottom);
  }
}

TEST(WindowWithoutDisplay, OperationsDoNothing) {
  // Starting at -1 shows that the call leaves its outputs unwritten.
  int w = -1, h = -1;
  GetClientSize(&w, &h);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
  SetColor(0xFF);
  FillRect(0, 0, 10, 10);
  SavePicture();
  EXPECT_EQ(ThisGlWindow().pictureSaved, 0);
  EXPECT_EQ(GetScreenInfo(3), 24);
  EXPECT_EQ(GetScreenInfo(4), 24);
  EXPECT_EQ(GetScreenInfo(7), 0);
}

}  // namespace
