// Painting masks, the pointer-to-pixel mapping, painted runs and what a paint step changes in
// the frame, the plane view and the frame's own pixels.
#include <gtest/gtest.h>

#include <vector>

#include "viewer/paint.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Masks cover one pixel as a 32-bit word with red in the lowest byte, then green, blue and matte.
// A plane view picks its own channel; other views use the control plane, with the complement flag
// selecting the other two colours.
TEST(PaintMasks, ByViewAndControlPlane) {
  const struct {
    int viewMode, controlPlane, complement;
    // The two masks are complements in every row: set marks the bytes to paint, and keep marks
    // those that must survive.
    uint32_t frameSet, frameKeep;
    bool plane;
  } cases[] = {
      {VIEW_MATTE, 0, 0, 0xFF000000u, 0x00FFFFFFu, true},
      {VIEW_BLUE, 3, 1, 0x00FF0000u, 0xFF00FFFFu, true},  // a plane view ignores the control plane
      {VIEW_GREEN, 0, 0, 0x0000FF00u, 0xFFFF00FFu, true},
      {VIEW_RED, 0, 0, 0x000000FFu, 0xFFFFFF00u, true},
      {VIEW_COLOR, 0, 0, 0x00FFFFFFu, 0xFF000000u, false},
      {VIEW_COLOR, 1, 0, 0x00FF0000u, 0xFF00FFFFu, false},
      {VIEW_LUMINANCE, 3, 0, 0x000000FFu, 0xFFFFFF00u, false},
      {VIEW_COLOR, 1, 1, 0x0000FFFFu, 0xFFFF0000u, false},  // yellow: red and green
      {VIEW_BUMP, 2, 1, 0x00FF00FFu, 0xFF00FF00u, false},   // magenta
      {VIEW_Z, 3, 1, 0x00FFFF00u, 0xFF0000FFu, false},      // cyan
      {VIEW_COLOR, 0, 1, 0x00000000u, 0xFFFFFFFFu, false},  // index 4 paints nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "view " << c.viewMode << " plane " << c.controlPlane
                                    << " complement " << c.complement);
    PaintMasks m = ChoosePaintMasks(c.viewMode, c.controlPlane, c.complement);
    EXPECT_EQ(m.frame.set, c.frameSet);
    EXPECT_EQ(m.frame.keep, c.frameKeep);
    EXPECT_EQ(m.hasPlaneView, c.plane);
    // The plane picture shows one channel as gray, so a paint there has to fill red, green and
    // blue alike, whichever channel of the frame is being painted.
    if (c.plane) {
      EXPECT_EQ(m.planeView.set, 0x00FFFFFFu);
      EXPECT_EQ(m.planeView.keep, 0xFF000000u);
    }
  }
}

// Mask indices are the control plane, plus 4 for its complement: 3 is red, and 3 + 4 = 7 is cyan,
// that is green and blue. The last argument chooses zeros instead of 255. Bytes outside the mask,
// here the matte 40, keep their value.
TEST(PaintMasks, ApplyIsPerByteInRedGreenBlueMatteOrder) {
  uint8_t p[4] = {10, 20, 30, 40};
  ApplyPaintMask(p, PaintMaskByIndex(3), false);  // red
  EXPECT_EQ(Bytes(p, p + 4), (Bytes{255, 20, 30, 40}));
  ApplyPaintMask(p, PaintMaskByIndex(7), true);  // cyan, zeros
  EXPECT_EQ(Bytes(p, p + 4), (Bytes{255, 0, 0, 40}));
}

// The client origin and the margin come off first, then the zoom divides, then the first shown
// column or row is added, and the result is clamped to the image. For pointer x 129 at zoom 2 with
// first column 5: 129 - 100 - 10 = 19, 19 / 2 = 9, 9 + 5 = 14.
TEST(PaintPointer, ImagePixelUnderPointer) {
  // Client origin (100, 50), margins 10 and 5, image 40 x 30.
  const struct {
    int px, py, zoom, firstColumn, firstRow;
    ImagePixel expected;
  } cases[] = {
      {110, 55, 1, 0, 0, {0, 0}},    {129, 64, 1, 0, 0, {19, 9}},
      {129, 64, 2, 0, 0, {9, 4}},     // divided by the zoom
      {129, 64, 2, 5, 7, {14, 11}},   // plus the first shown column and row
      {109, 54, 2, 5, 7, {5, 7}},     // -1 / 2 is 0: the margin just left of the picture
      {90, 20, 1, 0, 0, {0, 0}},      // clamped low
      {500, 400, 1, 0, 0, {39, 29}},  // clamped high
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pointer " << c.px << "," << c.py << " zoom " << c.zoom);
    PointerView v;
    v.pointerX = c.px;
    v.pointerY = c.py;
    v.clientX = 100;
    v.clientY = 50;
    v.marginX = 10;
    v.marginY = 5;
    v.zoom = c.zoom;
    v.firstColumn = c.firstColumn;
    v.firstRow = c.firstRow;
    v.width = 40;
    v.height = 30;
    EXPECT_EQ(ImagePixelUnderPointer(v), c.expected);
  }
}

// A run starts at the current position and stops before the last one, which the previous step has
// already painted. Equal positions still give one pixel, and without lines only the current
// position is painted. The longer axis advances by whole pixels and the other by a fraction that
// is truncated: from (4,1) to (0,0), y goes 1, 0.75, 0.5, 0.25 and so yields 1, 0, 0, 0.
TEST(PaintRun, FromCurrentUpToButNotIncludingTheLast) {
  using P = std::vector<ImagePixel>;
  const struct {
    ImagePixel current, last;
    bool lines;
    P expected;
  } cases[] = {
      {{5, 5}, {1, 9}, false, {{5, 5}}},
      {{5, 5}, {5, 5}, true, {{5, 5}}},
      {{2, 3}, {6, 3}, true, {{2, 3}, {3, 3}, {4, 3}, {5, 3}}},
      {{6, 3}, {2, 3}, true, {{6, 3}, {5, 3}, {4, 3}, {3, 3}}},
      {{4, 7}, {4, 4}, true, {{4, 7}, {4, 6}, {4, 5}}},
      {{0, 0}, {3, 3}, true, {{0, 0}, {1, 1}, {2, 2}}},
      // Shallow slope: y moves by 1/4 per column, truncated.
      {{0, 0}, {4, 1}, true, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {{4, 1}, {0, 0}, true, {{4, 1}, {3, 0}, {2, 0}, {1, 0}}},
      // Steep: x moves by 2/3 per row; positions 0, 0.67, 1.33 truncate to 0, 0, 1.
      {{0, 0}, {2, 3}, true, {{0, 0}, {0, 1}, {1, 2}}},
      // Moving back: 10 - 2/3 = 9.33 truncates to 9.
      {{10, 0}, {8, 3}, true, {{10, 0}, {9, 1}, {8, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.current.x << "," << c.current.y << " -> " << c.last.x << "," << c.last.y);
    EXPECT_EQ(PaintRun(c.current, c.last, c.lines), c.expected);
  }
}

// A 4 x 3 frame, every pixel (10, 20, 30, 128), its lookup-applied copy and plane picture.
struct Scene {
  static constexpr int kWidth = 4, kHeight = 3;
  // Three separate pictures, so a test can tell which of them a paint step changed. The plane
  // picture starts at gray 77 with matte 0, values that no paint in these tests produces in the
  // colour bytes.
  Bytes own, lookup, plane;
  Scene() : own(kWidth * kHeight * 4), plane(kWidth * kHeight * 4, 0) {
    for (size_t i = 0; i < own.size(); i += 4) {
      own[i] = 10;
      own[i + 1] = 20;
      own[i + 2] = 30;
      own[i + 3] = 128;
      plane[i] = plane[i + 1] = plane[i + 2] = 77;
    }
    lookup = own;
  }
  // Copies out the four bytes of one pixel; x and y must lie inside the frame, as nothing checks
  // them.
  Bytes at(const Bytes& b, int x, int y) const {
    size_t i = (size_t(y) * kWidth + size_t(x)) * 4;
    return Bytes(b.begin() + long(i), b.begin() + long(i) + 4);
  }
  // The target holds bare pointers into this scene's vectors, so the scene must outlive it. With
  // lookups off, the shown frame and the own frame are the same memory, and the lookup copy is
  // left out altogether.
  PaintTarget target(bool lookupActive) {
    PaintTarget t;
    t.lookupFrame = lookupActive ? lookup.data() : own.data();
    t.planeView = plane.data();
    t.ownFrame = own.data();
    t.lookupActive = lookupActive;
    t.width = kWidth;
    t.height = kHeight;
    return t;
  }
};

// Origin, margins, zoom and scroll position keep their defaults, under which a pointer position is
// the image pixel of the same coordinates.
PointerView PointerAt(int x, int y) {
  PointerView v;
  v.pointerX = x;
  v.pointerY = y;
  v.width = Scene::kWidth;
  v.height = Scene::kHeight;
  return v;
}

// Painting reads and writes the globals viewState and paintState. They are reset before each test,
// and again afterwards so that a stroke left open or a changed view does not reach tests that run
// later.
class Painting : public ::testing::Test {
 protected:
  void SetUp() override {
    viewState = ViewState();
    paintState = PaintState();
  }
  void TearDown() override {
    viewState = ViewState();
    paintState = PaintState();
  }
};

TEST_F(Painting, OnePixelPerView) {
  const Bytes untouched{10, 20, 30, 128};
  const struct {
    const char* what;
    int viewMode, controlPlane;
    bool ctrl, lookupActive;
    // Expected bytes in the shown frame, the plane picture and the own frame, then the colour
    // reported back for drawing. In a plane view that colour comes from the plane picture,
    // otherwise from the shown frame.
    Bytes lookupPixel, planePixel, ownPixel, drawn;
  } cases[] = {
      {"ctrl in the red plane view",
       VIEW_RED,
       0,
       true,
       false,
       {0, 20, 30, 128},
       {0, 0, 0, 0},
       {0, 20, 30, 128},
       {0, 0, 0, 0}},
      {"control plane 0 in the colour view",
       VIEW_COLOR,
       0,
       false,
       false,
       {255, 255, 255, 128},
       {77, 77, 77, 0},
       {255, 255, 255, 128},
       {255, 255, 255, 128}},
      {"matte view",
       VIEW_MATTE,
       0,
       false,
       false,
       {10, 20, 30, 255},
       {255, 255, 255, 0},
       {10, 20, 30, 255},
       {255, 255, 255, 0}},
      {"blue control plane in the luminance view",
       VIEW_LUMINANCE,
       1,
       false,
       false,
       {10, 20, 255, 128},
       {77, 77, 77, 0},
       {10, 20, 255, 128},
       {10, 20, 255, 128}},
      {"lookups active: the frame's own pixels change too",
       VIEW_GREEN,
       0,
       false,
       true,
       {10, 255, 30, 128},
       {255, 255, 255, 0},
       {10, 255, 30, 128},
       {255, 255, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    viewState.viewMode = c.viewMode;
    viewState.controlPlane = c.controlPlane;
    viewState.paintLines = 1;
    // Starting and painting at the same position gives a run of exactly one pixel, even though
    // lines are on.
    StartPaint(PointerAt(2, 1));
    std::vector<PaintedPixel> painted = PaintTo(PointerAt(2, 1), s.target(c.lookupActive), c.ctrl);
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_EQ(painted[0].x, 2);
    EXPECT_EQ(painted[0].y, 1);
    EXPECT_EQ((Bytes{painted[0].red, painted[0].green, painted[0].blue, painted[0].matte}),
              c.drawn);
    // The lookup copy takes part only when lookups are active; otherwise the shown frame is the
    // own frame, so that is where the change is looked for.
    EXPECT_EQ(s.at(c.lookupActive ? s.lookup : s.own, 2, 1), c.lookupPixel);
    EXPECT_EQ(s.at(s.plane, 2, 1), c.planePixel);
    EXPECT_EQ(s.at(s.own, 2, 1), c.ownPixel);
    // Nothing else moved.
    EXPECT_EQ(s.at(s.own, 1, 1), untouched);
    EXPECT_EQ(s.at(s.plane, 1, 1), (Bytes{77, 77, 77, 0}));
  }
}

TEST_F(Painting, WithoutLookupsTheFrameIsPaintedOnce) {
  // The frame is both the shown and the own picture: an inverting paint would show twice.
  Scene s;
  PaintTarget t = s.target(false);
  t.ownFrame = t.lookupFrame;
  StartPaint(PointerAt(0, 0));
  PaintTo(PointerAt(0, 0), t, false);
  EXPECT_EQ(s.at(s.own, 0, 0), (Bytes{255, 255, 255, 128}));
}

// Follows one stroke through several steps. Each PaintTo paints from the pointer back toward the
// position stored in paintState and then stores the pointer there, so the calls depend on each
// other in order.
TEST_F(Painting, LinesJoinPositionsAndKeepTheLastPixel) {
  Scene s;
  viewState.viewMode = VIEW_COLOR;
  PaintTarget t = s.target(false);
  StartPaint(PointerAt(0, 0));
  EXPECT_EQ(paintState.painting, 1);
  std::vector<PaintedPixel> first = PaintTo(PointerAt(3, 0), t, true);
  // From (3,0) back to (0,0), not including (0,0).
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].x, 3);
  EXPECT_EQ(first[2].x, 1);
  EXPECT_EQ(s.at(s.own, 0, 0), (Bytes{10, 20, 30, 128}));
  EXPECT_EQ(s.at(s.own, 1, 0), (Bytes{0, 0, 0, 128}));
  // The newest position becomes the end point that the next run leaves out; without this update
  // the next line would again reach back to (0,0).
  EXPECT_EQ(paintState.lastPaintX, 3);
  EXPECT_EQ(paintState.lastPaintY, 0);

  std::vector<PaintedPixel> second = PaintTo(PointerAt(3, 2), t, true);
  ASSERT_EQ(second.size(), 2u);  // (3,2) and (3,1); (3,0) was painted already
  EXPECT_EQ(s.at(s.own, 3, 1), (Bytes{0, 0, 0, 128}));

  // With lines off, only the pixel under the pointer is painted, so (1,2), which lies between
  // (3,2) and (0,2), stays as it was.
  viewState.paintLines = 0;
  std::vector<PaintedPixel> point = PaintTo(PointerAt(0, 2), t, false);
  ASSERT_EQ(point.size(), 1u);
  EXPECT_EQ(s.at(s.own, 1, 2), (Bytes{10, 20, 30, 128}));

  // After the stroke ends, PaintTo returns an empty list and leaves the frame alone, so pointer
  // moves without a started stroke do no harm.
  EndPaint();
  EXPECT_EQ(paintState.painting, 0);
  EXPECT_TRUE(PaintTo(PointerAt(1, 1), t, false).empty());
  EXPECT_EQ(s.at(s.own, 1, 1), (Bytes{10, 20, 30, 128}));
}

// The reverse of the pointer mapping: the corner is the margin plus the distance from the first
// shown pixel times the zoom. Here x is 20 + (6 - 4) * 3 = 26 and y is 11 + (5 - 2) * 3 = 20.
TEST_F(Painting, DrawnRectangleCorner) {
  PointerView v;
  v.zoom = 3;
  v.marginX = 20;
  v.marginY = 11;
  v.firstColumn = 4;
  v.firstRow = 2;
  PaintedPixel p;
  p.x = 6;
  p.y = 5;
  int wx = 0, wy = 0;
  PaintedPixelCorner(p, v, &wx, &wy);
  EXPECT_EQ(wx, 26);
  EXPECT_EQ(wy, 20);
}

// An animation is written only if the image is one and either shift or the save option asks for
// it; the second row shows that both together do not help for a still image. The write itself is
// requested in every case, and the return value agrees with writeAnimation.
TEST(PaintWriteRequest, AnimationOnlyWithShiftOrSaveAnimation) {
  const struct {
    bool shift, isAnimation, saveAnimation;
    int writeAnimation;
  } cases[] = {
      {false, false, false, 0}, {true, false, true, 0}, {false, true, false, 0},
      {true, true, false, 1},   {false, true, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shift << c.isAnimation << c.saveAnimation);
    WriteState w;
    EXPECT_EQ(RequestWrite(c.shift, c.isAnimation, c.saveAnimation, w), c.writeAnimation == 1);
    EXPECT_EQ(w.writeRequested, 1);
    EXPECT_EQ(w.writeAnimation, c.writeAnimation);
  }
}

}  // namespace
