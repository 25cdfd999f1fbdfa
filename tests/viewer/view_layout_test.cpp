/*
 * Checks the arithmetic that places a picture in the viewer's window: margins, scrolling, zooming,
 * window titles and the pixel readout. The functions are called with plain numbers, so no window
 * is needed. Most tests are tables of inputs and expected results; two check a property instead,
 * that the last pixel can be reached and that the pixel under the pointer stays put.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "viewer/view_layout.h"

namespace {

TEST(ViewLayout, MarginsOfStillImagesAnimationsAndDemo) {
  struct Case {
    const char* what;
    int zoom, width, height;
    bool animation, borderOff, demo;
    int x, y;
  };
  // The still image margins are half of what the zoomed picture leaves of 192 x 144: (192 - 50) /
  // 2 = 71, and at zoom 2 (192 - 100) / 2 = 46. The animation margins fit 230 x 172 in the same
  // way, (230 - 50) / 2 = 90, but do not drop below 20 unless the border is off. The demo uses the
  // screen: (1280 - 200) / 2 = 540.
  const Case cases[] = {
      {"small still image", 1, 50, 40, false, false, false, 71, 52},
      {"small animation frame", 1, 50, 40, true, false, false, 90, 66},
      {"zoomed still image", 2, 50, 40, false, false, false, 46, 32},
      {"large still image", 1, 640, 480, false, false, false, 0, 0},
      {"wide animation keeps 20", 1, 300, 40, true, false, false, 20, 66},
      {"wide animation with -B", 1, 300, 400, true, true, false, 0, 0},
      {"animation just under the minimum", 1, 229, 171, true, false, false, 20, 20},
      {"demo centres on the screen", 2, 100, 50, false, false, true, 540, 462},
  };
  for (const Case& c : cases) {
    Margins m =
        ComputeMargins(c.zoom, c.width, c.height, c.animation, c.borderOff, c.demo, 1280, 1024);
    EXPECT_EQ(m.x, c.x) << c.what;
    EXPECT_EQ(m.y, c.y) << c.what;
  }
}

TEST(ViewLayout, KeypadScrollStepsAndDirections) {
  struct StepCase {
    Modifiers mods;
    int step;
  };
  // The steps do not add up: the first modifier gives 5 and the third 10, but both together 20.
  // All three give 0, which is no scrolling.
  const StepCase steps[] = {{{}, 1},
                            {{true, false, false}, 5},
                            {{false, false, true}, 10},
                            {{true, false, true}, 20},
                            {{true, true, true}, 0}};
  for (const StepCase& c : steps) EXPECT_EQ(ScrollStep(c.mods), c.step);

  struct DirCase {
    int digit;
    float dx, dy;
  };
  // Keys 4 and 2 raise the offsets, 6 and 8 lower them, and the corner keys do both axes at once.
  const DirCase dirs[] = {{4, 2, 0}, {6, -2, 0}, {2, 0, 2},  {8, 0, -2},
                          {1, 2, 2}, {3, -2, 2}, {7, 2, -2}, {9, -2, -2}};
  for (const DirCase& c : dirs) {
    float x = 10, y = 10;
    EXPECT_TRUE(KeypadScroll(c.digit, 2, x, y)) << c.digit;
    EXPECT_FLOAT_EQ(x, 10 + c.dx) << c.digit;
    EXPECT_FLOAT_EQ(y, 10 + c.dy) << c.digit;
  }
  float x = 3, y = 4;
  // Keys without a direction return false and must leave both offsets as they were.
  EXPECT_FALSE(KeypadScroll(5, 2, x, y));
  EXPECT_FALSE(KeypadScroll(0, 2, x, y));
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
}

TEST(ViewLayout, ScrollClamp) {
  struct Case {
    float scroll;
    int display, client, margin, zoom;
    float want;
  };
  // The upper limit is the picture's size less the whole pixels that fit: at zoom 2, 201 / 2 gives
  // 100, so 400 - 100 = 300. The margin comes off both sides, 241 - 2 * 20 = 201. A limit below 0
  // counts as 0, and a fraction within the limits is kept.
  const Case cases[] = {
      {5, 100, 100, 0, 1, 0},      // the whole picture fits: no scrolling
      {250, 400, 201, 0, 1, 199},  // 201 columns shown: 199 to 399
      {50, 400, 201, 0, 1, 50},     {-3, 400, 201, 0, 1, 0},
      {350, 400, 201, 0, 2, 300},   // 100 whole columns and half of one shown
      {350, 400, 241, 20, 2, 300},  // margins do not count
      {7.5f, 400, 201, 0, 1, 7.5f}, {5, 10, 200, 0, 4, 0},  // smaller than the area
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(ClampScroll(c.scroll, c.display, c.client, c.margin, c.zoom), c.want);
}

// Scrolled as far as it goes, the picture's last column (or top row) is drawn whole inside the
// area, and no further scrolling would be needed to see it.
TEST(ViewLayout, ScrollReachesEveryPixel) {
  for (int zoom = 1; zoom <= 4; ++zoom)
    for (int display : {50, 333, 1000})
      for (int area : {37, 200, 401}) {
        // A picture that fits stays at 0, where the second check below would not hold.
        if (display * zoom <= area) continue;
        // The huge scroll forces the upper limit, and the 40 extra cancel the two margins of 20.
        // With zoom 3, display 50 and area 37, 12 columns fit and first is 38: 12 * 3 = 36 is
        // inside, 13 * 3 = 39 is not.
        const int first = static_cast<int>(ClampScroll(1e9f, display, area + 40, 20, zoom));
        SCOPED_TRACE(testing::Message()
                     << "zoom " << zoom << " display " << display << " area " << area);
        EXPECT_LE((display - first) * zoom, area);      // the last pixel is inside
        EXPECT_GT((display - first + 1) * zoom, area);  // one more column would not fit
      }
}

TEST(ViewLayout, KeypadZoomKeepsTheCentre) {
  EXPECT_EQ(ZoomOut(1, 1), 1);  // at the initial zoom nothing happens
  EXPECT_EQ(ZoomOut(3, 2), 2);
  EXPECT_EQ(ZoomOut(2, 2), 2);
  EXPECT_EQ(ZoomIn(8), 9);  // no upper bound

  // 400 x 300 area: at zoom 1 it shows 400 x 300 image pixels, at zoom 2 200 x 150.
  float x = 100, y = 100;
  // The centre is at 100 + 400 / 2 = 300 across and 100 + 300 / 2 = 250 up. At zoom 2 half the
  // area is 100 x 75 image pixels, which gives 200 and 175; going back restores 100 and 100.
  KeepCentre(x, y, 400, 300, 1, 2);
  EXPECT_FLOAT_EQ(x, 200);
  EXPECT_FLOAT_EQ(y, 175);
  KeepCentre(x, y, 400, 300, 2, 1);
  EXPECT_FLOAT_EQ(x, 100);
  EXPECT_FLOAT_EQ(y, 100);
  KeepCentre(x, y, 400, 300, 3, 3);
  EXPECT_FLOAT_EQ(x, 100);
}

TEST(ViewLayout, Titles) {
  struct Case {
    int form, count;
    const char* title;
  };
  // A form or count of 0 is left out of the title; the form follows a colon, the count stands in
  // brackets.
  const Case cases[] = {
      {0, 0, "Pixmo: a.iff - 50x40 - 1:1"},
      {2, 0, "Pixmo: a.iff:2 - 50x40 - 1:1"},
      {0, 2, "Pixmo: a.iff (2) - 50x40 - 1:1"},
      {3, 1, "Pixmo: a.iff:3 (1) - 50x40 - 1:1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TitleText("a.iff", " - 50x40 - 1:1", c.form, c.count), c.title);
}

}  // namespace

namespace {

TEST(ViewLayout, TitleSuffixShowsTheZoomAndTheMarks) {
  struct Case {
    const char* suffix;
    int zoom;
    bool overwrite, incomplete;
    const char* result;
  };
  // Only the number before the ratio's colon is replaced, so 1:4 at zoom 12 becomes 12:4. An empty
  // suffix has no ratio and still takes the marks, overwrite before incomplete.
  const Case cases[] = {
      {" - 64x48 - 1:1", 1, false, false, " - 64x48 - 1:1"},
      {" - 64x48 - 1:1", 3, false, false, " - 64x48 - 3:1"},
      {" - 2048x1556 - 1:4", 12, false, false, " - 2048x1556 - 12:4"},
      {" - 64x48 - 2:1", 2, true, false, " - 64x48 - 2:1 - overwrite"},
      {" - 64x48 - 1:1", 1, false, true, " - 64x48 - 1:1 - incomplete"},
      {" - 64x48 - 1:1", 1, true, true, " - 64x48 - 1:1 - overwrite - incomplete"},
      {"", 2, true, false, " - overwrite"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TitleSuffixNow(c.suffix, c.zoom, c.overwrite, c.incomplete), c.result) << c.suffix;
}

TEST(ViewLayout, FitZoomTakesTheLargestZoomThatFits) {
  struct Case {
    int width, height, clientWidth, clientHeight, initialZoom, zoom;
  };
  // The smaller of the two whole quotients wins: in 350 x 1080 these are 3 and 21. If it falls
  // below the initial zoom, that is used, as for 150 x 60, where both are 1 and the result is 2. A
  // size of 0 must not be divided by.
  const Case cases[] = {
      {100, 50, 1920, 1080, 1, 19},  // the height limits it
      {100, 50, 350, 1080, 1, 3},    // the width limits it
      {640, 480, 320, 240, 1, 1},    // larger than the window: the initial zoom
      {100, 50, 150, 60, 2, 2},      // never below the initial zoom
      {0, 0, 100, 100, 1, 1},        // no picture
  };
  for (const Case& c : cases)
    EXPECT_EQ(FitZoom(c.width, c.height, c.clientWidth, c.clientHeight, c.initialZoom), c.zoom)
        << c.width << "x" << c.height << " in " << c.clientWidth << "x" << c.clientHeight;
}

// The image pixel under the pointer, whole scroll + whole (pointer - margin) / zoom, is the
// same before and after.
TEST(ViewLayout, ScrollKeepingPointHoldsTheImagePointUnderThePointer) {
  struct Case {
    float scroll;
    int pointer, oldMargin, newMargin, oldZoom, newZoom;
  };
  // In the fourth case the pointer is on pixel 150 - 71 = 79. Afterwards (150 - 46) / 2 = 52
  // pixels lie before it, so the scroll must be 27.
  const Case cases[] = {
      {0, 100, 0, 0, 1, 2},   {10, 33, 0, 0, 3, 2},     {4, 0, 0, 0, 1, 4},
      {0, 150, 71, 46, 1, 2}, {2.5f, 90, 20, 20, 2, 3},
  };
  for (const Case& c : cases) {
    const float now =
        ScrollKeepingPoint(c.scroll, c.pointer, c.oldMargin, c.newMargin, c.oldZoom, c.newZoom);
    auto pixel = [](float scroll, int offset, int zoom) {
      return std::floor(scroll) + std::floor(float(offset) / float(zoom));
    };
    EXPECT_EQ(pixel(now, c.pointer - c.newMargin, c.newZoom),
              pixel(c.scroll, c.pointer - c.oldMargin, c.oldZoom))
        << c.pointer;
    // The new scroll is whole even when the old one was not, as with 2.5 in the last case.
    EXPECT_EQ(now, std::floor(now)) << c.pointer;
  }
}

TEST(ViewLayout, PixelReadoutCountsRowsFromTheTop) {
  // 2 x 2, bottom row first: bottom-left red, bottom-right green, top-left blue, top-right
  // half-clear white.
  const uint8_t pixels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};
  const float depth[] = {1.0f, 2.0f, 3.5f, -4.25f};
  struct Case {
    int x, y;
    bool z;
    const char* text;
  };
  // The y passed in counts from the bottom, as the rows are stored, and the printed one from the
  // top: 0 becomes 2 - 1 - 0 = 1. Z appears only when depths are given, and a position outside the
  // picture gives an empty text.
  const Case cases[] = {
      {0, 0, false, "x=0 y=1 R=255 G=0 B=0 A=255"},
      {1, 0, false, "x=1 y=1 R=0 G=255 B=0 A=255"},
      {0, 1, true, "x=0 y=0 R=0 G=0 B=255 A=255 Z=3.5"},
      {1, 1, true, "x=1 y=0 R=255 G=255 B=255 A=128 Z=-4.25"},
      {2, 0, false, ""},
      {0, -1, false, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PixelReadoutText(pixels, c.z ? depth : nullptr, 2, 2, c.x, c.y), c.text)
        << c.x << "," << c.y;
  EXPECT_EQ(PixelReadoutText(nullptr, nullptr, 2, 2, 0, 0), "");
}

}  // namespace
