/*
 * Checks the pictures a viewer derives from a frame (single planes, luminance, depth, bump
 * relief), the keys that switch between them, and the labels and messages that go with them. The
 * views work on the globals viewState and viewPictures, so the fixture puts these back to a known
 * start before each test. A typical test fills a TestFrame, calls ChooseInitialView, sends keys
 * through SelectView, and then reads viewPictures.shown or bumpShade. Expected values come from
 * hand arithmetic, from the lighting formula, or from the portable loops run over the whole frame,
 * which is how the vector and threaded paths are held to the same bytes.
 */
#include "viewer/viewmodes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "capture.h"
#include "viewer/bump.h"
#include "viewer/lookups.h"
#include "viewer/view_kernels.h"

namespace {

// A frame whose buffers the test owns.
struct TestFrame {
  std::vector<uint8_t> pixels;
  // The view keeps a raw pointer into this vector. Tests assign lists of the w * h length it
  // already has, so the storage is reused; a longer list could reallocate and leave
  // view.depthPlane dangling.
  std::vector<float> depth;
  ViewFrame view;

  // Flags and buffers are chosen independently, so a test can build a frame whose header promises
  // a Z plane that was never loaded.
  TestFrame(int w, int h, uint32_t flags, bool colour = true, bool z = false) {
    view.width = w;
    view.height = h;
    view.headerFlags = flags;
    if (colour) {
      pixels.assign(static_cast<size_t>(w) * h * 4, 0);
      view.pixels = pixels.data();
    }
    if (z) {
      depth.assign(static_cast<size_t>(w) * h, 0.0f);
      view.depthPlane = depth.data();
    }
  }
  // The index counts pixels, not bytes; the bytes lie in memory as red, green, blue, matte.
  void setPixel(size_t i, uint8_t r, uint8_t g, uint8_t b, uint8_t m) {
    uint8_t p[4] = {r, g, b, m};
    std::memcpy(&pixels[4 * i], p, 4);
  }
};

// The checks are non-fatal: a pixel that is not gray fails the test, yet its first byte is still
// returned so the caller's comparison runs too.
uint8_t grayAt(const uint8_t* picture, size_t i) {
  const uint8_t* p = picture + 4 * i;
  EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "not gray at " << i;
  EXPECT_EQ(p[3], 0) << "matte byte at " << i;
  return p[0];
}

class ViewModes : public ::testing::Test {
 protected:
  // Also called directly by a test that loops over cases. Clearing bumpProgress matters beyond
  // tidiness: one test installs a callback that captures a local vector by reference, which would
  // dangle once that test returns.
  void SetUp() override {
    viewState = ViewState{};
    ReleaseViewPictures();
    viewPictures.shadeTableValid = false;
    viewPictures.suppressProgress = false;
    viewPictures.bumpProgress = nullptr;
  }
  // ShowZ with its print captured.
  static std::string showZ(ViewFrame& f) {
    return Capture([&](FILE* err) { ShowZ(f, err); });
  }
};

TEST(SqrtApprox, KnownValueAndTenBitAccuracy) {
  // Compared bit for bit, because this exact approximation matters: the true root is about
  // 1.53623, and the colour bump tests below build their factors from 1.5360258.
  EXPECT_EQ(std::bit_cast<uint32_t>(SqrtApprox(2.36f)), std::bit_cast<uint32_t>(1.5360258f));
  EXPECT_EQ(SqrtApprox(1.0f), 1.0f);
  EXPECT_EQ(SqrtApprox(4.0f), 2.0f);
  for (float x : {0.01f, 0.5f, 0.75f, 1.5f, 3.0f, 10.0f, 123.456f, 65025.0f, 1e6f}) {
    // The tolerance is relative, 1/512 of the root: for 65025, whose root is 255, about 0.5 is
    // allowed.
    EXPECT_NEAR(SqrtApprox(x), std::sqrt(x), std::sqrt(x) * 1.0 / 512) << x;
  }
}

TEST(BumpShade, MatchesTheLightingFormula) {
  // A flat surface has dx = dy = 0, so the formula below leaves 0.6 * 255 / sqrt(2.36) = 99.6, cut
  // to 99. Later tests use 99 as the mark of flat ground.
  EXPECT_EQ(BumpFlatShade(), 99);
  const double S = 255.0 / std::sqrt(2.36);
  for (float gain : {-0.1f, 0.1f, -0.5f, 0.005f}) {
    double g = gain * -0.25;
    for (int dx = -255; dx <= 255; dx += 17)
      for (int dy = -255; dy <= 255; dy += 23) {
        // For gain -0.1, g is 0.025. With dx = 17 and dy = -2 the sum is 0.6 + 0.425 - 0.05 =
        // 0.975, the root is about 1.088, and v is about 148.8, so 148 is wanted.
        double v = S * (0.6 + g * dx + g * dy) / std::sqrt(1 + g * dx * g * dx + g * dy * g * dy);
        double want = v < 0 ? 0 : v > 255 ? 255 : std::trunc(v);
        // One step of slack, since truncation turns a tiny difference in the arithmetic into a
        // whole shade when v lies next to an integer.
        ASSERT_NEAR(BumpShade(gain, dx, dy), want, 1) << gain << " " << dx << " " << dy;
      }
  }
  std::vector<uint8_t> table(kBumpTableBytes);
  BuildBumpShadeTable(table.data(), -0.1f);
  // The table is indexed (dy + 256) * 512 + (dx + 256), so each difference may run from -256 to
  // 255, which covers the -255 to 255 that two bytes can give. Flat ground sits in the middle, at
  // 131328.
  EXPECT_EQ(table[256 * 512 + 256], 99);
  // dy picks the row and dx the column: dy = 40, dx = -3 is entry 296 * 512 + 253 = 151805.
  // Unequal differences of opposite sign would expose swapped axes.
  EXPECT_EQ(table[(40 + 256) * 512 + (-3 + 256)], BumpShade(-0.1f, -3, 40));
  EXPECT_EQ(table[0], BumpShade(-0.1f, -256, -256));
}

TEST(BumpShade, TableAndFormulaPathsAgree) {
  std::vector<uint8_t> table(kBumpTableBytes);
  // Narrow rows take the plain loop, wide ones the vector paths where the
  // processor has them; the bytes beside each height are noise to be ignored.
  // The lower rows are gentle slopes with a steep step now and then, a band
  // above them is gentle along the rows but steep across them, the top rows
  // are noise: groups of sixteen take both the register-table and the gather
  // route.
  for (int w : {37, 16, 1, 83}) {
    const int h = 29;
    std::vector<uint8_t> heights(w * h * 4);
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps by definition, so the sequence is the same on each run; the top
    // byte is taken because the low bits of such a generator repeat after short periods.
    for (auto& v : heights) v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    for (int y = 0; y < 15; ++y)
      for (int x = 0; x < w; ++x) {
        // The remainder is halved before the sum, so the base height stays within 100 to 107. The
        // extra 9 falls at x = 40, which only the width of 83 reaches: in row 0 the height goes
        // from 101 at x = 39 to 114 at x = 40.
        int gentle = 100 + (x * 7 + y * 3) % 15 / 2 + (x % 53 == 40 ? 9 : 0);
        heights[(y * w + x) * 4] = static_cast<uint8_t>(gentle);
      }
    // Odd rows lie 30 higher than even ones, while x % 3 moves the height by at most 2 along a
    // row.
    for (int y = 15; y < 22; ++y)
      for (int x = 0; x < w; ++x)
        heights[(y * w + x) * 4] = static_cast<uint8_t>(50 + (y % 2) * 30 + x % 3);
    for (float gain : {-0.1f, 0.35f}) {
      BuildBumpShadeTable(table.data(), gain);
      std::vector<uint8_t> a(w * h), b(w * h);
      // Passing no table makes this the formula result, the reference that each kernel is compared
      // with.
      ShadeRows(heights.data(), w, h, 0, h, gain, nullptr, a.data());
      // Relies on the kernels being numbered from 0 in such an order that each one up to the best
      // can run on this processor.
      for (int k = 0; k <= static_cast<int>(BestBumpTableKernel()); ++k) {
        auto kernel = static_cast<BumpTableKernel>(k);
        // Shading in two bands checks the seam: row 13 needs the heights of row 12 for its dy.
        // Both calls therefore receive the start of the whole picture and of the whole output,
        // with the band given by row numbers.
        ShadeRowsWith(kernel, heights.data(), w, h, 0, 13, gain, table.data(), b.data());
        ShadeRowsWith(kernel, heights.data(), w, h, 13, h, gain, table.data(), b.data());
        EXPECT_EQ(a, b) << gain << " width " << w << " " << BumpTableKernelName(kernel);
      }
      EXPECT_EQ(a[0], 99);  // the very first pixel is flat
      if (w < 2) continue;
      // Second pixel of the second row: dx from its left neighbour, dy from the row before.
      int c = heights[(w + 1) * 4];
      // The two differences run in opposite senses: dx is this pixel minus its left neighbour, dy
      // is the row above minus this pixel.
      EXPECT_EQ(a[w + 1], BumpShade(gain, c - heights[w * 4], heights[4] - c));
      // First column: dx = 0; first row: dy = 0.
      EXPECT_EQ(a[w], BumpShade(gain, 0, heights[0] - heights[w * 4]));
      EXPECT_EQ(a[1], BumpShade(gain, heights[4] - heights[0], 0));
    }
  }
}

TEST_F(ViewModes, PlaneAndLuminancePictures) {
  TestFrame f(2, 1, IMG_COLOR | IMG_MATTE);
  f.setPixel(0, 10, 21, 30, 200);
  f.setPixel(1, 255, 255, 254, 0);
  // Reversal turns a matte of 200 into 255 - 200 = 55 and 0 into 255. The blue case has it
  // switched on as well, to show that colour planes ignore it.
  const struct {
    int plane;
    int matteReverse;
    uint8_t a, b;
  } cases[] = {{VIEW_MATTE, 0, 200, 0},
               {VIEW_MATTE, 1, 55, 255},
               {VIEW_BLUE, 1, 30, 254},
               {VIEW_GREEN, 0, 21, 255},
               {VIEW_RED, 0, 10, 255}};
  for (const auto& c : cases) {
    viewState.matteReverse = c.matteReverse;
    ShowPlane(f.view, c.plane);
    EXPECT_EQ(viewState.viewMode, c.plane);
    EXPECT_EQ(grayAt(viewPictures.shown, 0), c.a) << c.plane;
    EXPECT_EQ(grayAt(viewPictures.shown, 1), c.b) << c.plane;
  }
  ShowLuminance(f.view);
  EXPECT_EQ(viewState.viewMode, VIEW_LUMINANCE);
  // Green counts twice: (10 + 2 * 21 + 30) / 4 = 82 / 4, which integer division makes 20.
  EXPECT_EQ(grayAt(viewPictures.shown, 0), (10 + 42 + 30) / 4);
  EXPECT_EQ(grayAt(viewPictures.shown, 1), 254);  // 1019 / 4, integer division
}

TEST_F(ViewModes, LinearZView) {
  TestFrame f(4, 1, IMG_COLOR | IMG_ZBUF, true, true);
  // In the linear view a depth of 0 means nothing was hit, so it stays out of the range. The rest
  // fall from 255 at the nearest to 55 at the farthest, which keeps them apart from the black of
  // no depth: 7 lies halfway between 2 and 12 and shows 155.
  f.depth = {2.0f, 0.0f, 12.0f, 7.0f};
  EXPECT_EQ(showZ(f.view), "Z range: [2 , 12]\n");
  EXPECT_TRUE(f.view.zConverted);
  const uint8_t* z = ZPicture(f.view);
  EXPECT_EQ(grayAt(z, 0), 255);  // nearest
  EXPECT_EQ(grayAt(z, 1), 0);    // no depth
  EXPECT_EQ(grayAt(z, 2), 55);   // farthest
  EXPECT_EQ(grayAt(z, 3), 155);
}

TEST_F(ViewModes, DegenerateZPlanes) {
  TestFrame zeros(3, 2, IMG_ZBUF, false, true);
  // With no depth to narrow the range, both ends print as the largest float.
  EXPECT_EQ(showZ(zeros.view), "Z range: [3.40282e+38 , 3.40282e+38]\n");
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(grayAt(ZPicture(zeros.view), i), 0);

  TestFrame single(3, 1, IMG_ZBUF, false, true);
  // A single distinct depth gives a range of zero width, where a plain scaling would divide by
  // zero; the pixels are expected to show as nearest, 255.
  single.depth = {0.0f, -4.5f, -4.5f};
  EXPECT_EQ(showZ(single.view), "Z range: [-4.5 , -4.5]\n");
  EXPECT_EQ(grayAt(ZPicture(single.view), 0), 0);
  EXPECT_EQ(grayAt(ZPicture(single.view), 1), 255);

  viewState.zLog = 1;
  TestFrame logSingle(2, 1, IMG_ZBUF, false, true);
  logSingle.depth = {3.0f, 3.0f};
  EXPECT_EQ(showZ(logSingle.view), "Z range: [3 , 3]\n");
  EXPECT_EQ(grayAt(ZPicture(logSingle.view), 0), 255);

  TestFrame odd(3, 1, IMG_ZBUF, false, true);
  // Converting NaN or infinity to an integer is undefined behaviour in C++, so such depths must be
  // sorted out before the shade is computed. The ordinary depth beside them must still come out
  // white.
  odd.depth = {NAN, INFINITY, 1.0f};
  viewState.zLog = 0;
  showZ(odd.view);  // must not trip the sanitizers
  EXPECT_EQ(grayAt(ZPicture(odd.view), 2), 255);
}

TEST_F(ViewModes, LogarithmicZView) {
  viewState.zLog = 1;
  TestFrame f(5, 1, IMG_ZBUF, false, true);
  // Unlike the linear view, this one counts 0 as a depth, while values beyond 1e9 either way are
  // left out of the range; hence the range 0 to 99.
  f.depth = {0.0f, 99.0f, -2e9f, 5e9f, 9.0f};
  EXPECT_EQ(showZ(f.view), "Z range: [0 , 99]\n");
  const uint8_t* z = ZPicture(f.view);
  EXPECT_EQ(grayAt(z, 0), 255);  // the minimum
  EXPECT_EQ(grayAt(z, 1), 0);    // the maximum
  EXPECT_EQ(grayAt(z, 2), 255);  // below -1e9
  EXPECT_EQ(grayAt(z, 3), 255);  // above 1e9: chosen white
  // The scale is log(1 + z - min) over log(1 + max - min). For 9 that is log 10 / log 100, one
  // half, so the shade is a middle gray.
  EXPECT_EQ(grayAt(z, 4), 255 - static_cast<int>(std::log(10.0) * 255 / std::log(100.0) + 0.5));
}

// A plane large enough to be converted in parts on several threads: each pixel shows what
// the same depth shows in a small plane of the same depths (so of the same range).
TEST_F(ViewModes, ALargeZPlaneInPartsShowsWhatASmallOneDoes) {
  const std::vector<float> depths = {0.0f, 2.5f, 40.0f, 7.25f, NAN, 3e9f, 19.0f, 1.0f, 33.0f};
  for (int logView = 0; logView < 2; ++logView) {
    viewState.zLog = logView;
    TestFrame small(static_cast<int>(depths.size()), 1, IMG_ZBUF, false, true);
    small.depth = depths;
    const std::string range = showZ(small.view);
    // Read again after the large frame has been converted, so the Z picture has to belong to its
    // own frame and not to a buffer shared between frames.
    const uint8_t* want = ZPicture(small.view);
    const int w = 701, h = 500;  // 350,500 pixels, parts of unequal length
    TestFrame large(w, h, IMG_ZBUF, false, true);
    // Repeating the nine depths gives the large plane the same minimum and maximum, without which
    // the shades could not be compared.
    for (size_t i = 0; i < large.depth.size(); ++i) large.depth[i] = depths[i % depths.size()];
    EXPECT_EQ(showZ(large.view), range);
    const uint8_t* got = ZPicture(large.view);
    for (size_t i = 0; i < large.depth.size(); ++i)
      ASSERT_EQ(std::memcmp(got + 4 * i, want + 4 * (i % depths.size()), 4), 0)
          << (logView ? "logarithmic" : "linear") << ", pixel " << i;
  }
}

TEST_F(ViewModes, ZIsConvertedOncePerFrame) {
  TestFrame f(2, 1, IMG_COLOR | IMG_ZBUF, true, true);
  f.depth = {1.0f, 10.0f};
  ViewKeyResult r;
  // SelectView takes no stream, so the process's stderr is captured. The capture spans all the key
  // presses here, and finding a single range line at the end proves that a single conversion took
  // place.
  testing::internal::CaptureStderr();
  r = SelectView('Z', {}, f.view);
  EXPECT_TRUE(r.redraw);
  EXPECT_EQ(viewState.viewMode, VIEW_Z);
  EXPECT_EQ(viewPictures.shown, ZPicture(f.view));
  r = SelectView('Z', {.shift = true}, f.view);  // already shown
  EXPECT_FALSE(r.redraw);
  EXPECT_EQ(viewState.zLog, 1);
  SelectView('C', {}, f.view);
  SelectView('Z', {.shift = true}, f.view);  // shown again, still the linear picture
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Z range: [1 , 10]\n");
  // Tells the two scales apart: the farthest depth is 55 in the linear picture and would be 0 in a
  // logarithmic one, although zLog is now 1.
  EXPECT_EQ(grayAt(viewPictures.shown, 1), 55);
  EXPECT_EQ(viewState.lastViewKey, 'Z');
}

TEST_F(ViewModes, RefusedViewsAndTheirMessages) {
  struct Case {
    uint32_t flags;
    bool colour, z;
    int key;
    const char* message;
  } cases[] = {
      {IMG_ZBUF, false, true, 'C', "No color"},
      {IMG_ZBUF, false, true, 'R', "No color"},
      {IMG_ZBUF, false, true, 'G', "No color"},
      {IMG_ZBUF, false, true, 'B', "No color"},
      {IMG_ZBUF, false, true, 'L', "No color"},
      {IMG_ZBUF, false, true, 'N', "No color"},
      {IMG_ZBUF, false, true, 'I', "No color"},
      {IMG_ZBUF, false, true, 'A', "No mask"},
      {IMG_COLOR, true, false, 'M', "No mask"},
      {IMG_COLOR, true, false, 'Z', "No Z buffer"},
      {IMG_COLOR | IMG_ZBUF, true, false, 'Z', "Z not loaded"},
      {IMG_MATTE | IMG_MATTE_ONLY, true, false, 'C', "No color"},
  };
  for (const Case& c : cases) {
    // The cases share the global state, so each starts from a fresh one.
    SetUp();
    TestFrame f(2, 2, c.flags, c.colour, c.z);
    testing::internal::CaptureStderr();
    ChooseInitialView(f.view);
    // Ends the capture and drops the range line that a frame with depth alone prints at its first
    // view. The capture has to be closed before the next case opens another.
    testing::internal::GetCapturedStderr();
    int mode = viewState.viewMode;
    uint8_t* shown = viewPictures.shown;
    // A key no case uses, so the check at the end can tell a recorded key from an untouched one.
    viewState.lastViewKey = 'X';
    ViewKeyResult r = SelectView(c.key, {}, f.view);
    EXPECT_FALSE(r.redraw) << char(c.key);
    ASSERT_NE(r.message, nullptr) << char(c.key);
    EXPECT_STREQ(r.message, c.message) << char(c.key);
    EXPECT_EQ(viewState.viewMode, mode);
    EXPECT_EQ(viewPictures.shown, shown);
    int wantKey = c.key == 'C' ? 'X' : c.key == 'M' ? 'A' : c.key;  // refused C leaves it
    EXPECT_EQ(viewState.lastViewKey, wantKey) << char(c.key);
  }
}

// In an animation a colour frame without a matte shows an opaque one: the frames of a render
// whose data covers the picture on some frames only stay in the matte view.
TEST_F(ViewModes, AnimationFramesWithoutAMatteShowAnOpaqueOne) {
  TestFrame f(2, 2, IMG_COLOR, true, false);
  f.view.isAnimation = true;
  for (size_t i = 0; i < 4; ++i) f.setPixel(i, 10, 20, 30, 255);  // as decoded without a matte
  testing::internal::CaptureStderr();
  ChooseInitialView(f.view);
  testing::internal::GetCapturedStderr();
  for (int key : {'A', 'M'}) {
    // Leaves the matte view between the two keys; otherwise the second would find it already shown
    // and report no redraw.
    viewState.viewMode = VIEW_COLOR;
    ViewKeyResult r = SelectView(key, {}, f.view);
    EXPECT_EQ(r.message, nullptr) << char(key);
    EXPECT_TRUE(r.redraw) << char(key);
    EXPECT_EQ(viewState.viewMode, VIEW_MATTE);
    ASSERT_NE(viewPictures.shown, nullptr);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(grayAt(viewPictures.shown, i), 255) << i;
  }
  // The same flags without isAnimation: a still image has no matte to offer and refuses the key.
  TestFrame still(2, 2, IMG_COLOR, true, false);
  ViewKeyResult r = SelectView('A', {}, still.view);
  ASSERT_NE(r.message, nullptr);
  EXPECT_STREQ(r.message, "No mask");
}

TEST_F(ViewModes, InitialViews) {
  TestFrame zOnly(2, 1, IMG_ZBUF, false, true);
  zOnly.depth = {1.0f, 2.0f};
  testing::internal::CaptureStderr();
  ChooseInitialView(zOnly.view);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(viewState.viewMode, VIEW_Z);
  EXPECT_EQ(viewPictures.shown, ZPicture(zOnly.view));

  TestFrame matteOnly(2, 1, IMG_MATTE | IMG_MATTE_ONLY);
  matteOnly.setPixel(1, 0, 0, 0, 77);
  ChooseInitialView(matteOnly.view);
  EXPECT_EQ(viewState.viewMode, VIEW_MATTE);
  EXPECT_EQ(grayAt(viewPictures.shown, 1), 77);

  // Neither flags nor buffers: the viewer must supply a black picture itself. The 24 bytes checked
  // are 3 * 2 pixels of 4 bytes.
  TestFrame empty(3, 2, 0, false, false);
  ChooseInitialView(empty.view);
  EXPECT_EQ(viewState.viewMode, VIEW_COLOR);
  ASSERT_NE(empty.view.pixels, nullptr);
  EXPECT_EQ(viewPictures.shown, empty.view.pixels);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(empty.view.pixels[i], 0);

  TestFrame colour(2, 1, IMG_COLOR);
  ChooseInitialView(colour.view);
  EXPECT_EQ(viewState.viewMode, VIEW_COLOR);
  // The colour view points at the frame's own buffer; no copy is made.
  EXPECT_EQ(viewPictures.shown, colour.pixels.data());
}

TEST_F(ViewModes, NormalThenInvertedLuminanceBump) {
  TestFrame f(16, 16, IMG_COLOR);
  // Red climbs by 16 per column and green by 16 per row, so the luminance climbs by 4 and 8. The
  // slopes differ, which would reveal mixed-up directions.
  for (size_t i = 0; i < 256; ++i) f.setPixel(i, i % 16 * 16, (i / 16) * 16, 0, 0);
  ChooseInitialView(f.view);
  ViewKeyResult r = SelectView('N', {}, f.view);
  EXPECT_TRUE(r.redraw);
  EXPECT_EQ(viewState.viewMode, VIEW_BUMP);
  EXPECT_EQ(viewState.bumpSource, VIEW_LUMINANCE);
  EXPECT_EQ(viewState.bumpKind, 2);
  EXPECT_EQ(ViewLabel(), "Lum Bump");
  // A copy, because the inverted bump overwrites bumpShade.
  std::vector<uint8_t> normal = viewPictures.bumpShade;

  // The heights of the luminance: the shade of an inner pixel follows the formula.
  auto lum = [&](size_t i) {
    return (f.pixels[4 * i] + 2 * f.pixels[4 * i + 1] + f.pixels[4 * i + 2]) / 4;
  };
  // Column 7 of row 5: its luminance is (112 + 160) / 4 = 68, the left neighbour has 64 and the
  // pixel above 60, so dx = 4 and dy = -8.
  size_t i = 5 * 16 + 7;
  EXPECT_EQ(normal[i], BumpShade(-0.1f, lum(i) - lum(i - 1), lum(i - 16) - lum(i)));
  EXPECT_EQ(grayAt(viewPictures.shown, i), normal[i]);

  EXPECT_FALSE(SelectView('N', {}, f.view).redraw);  // already shown
  EXPECT_TRUE(SelectView('I', {}, f.view).redraw);
  EXPECT_EQ(viewState.viewMode, VIEW_INV_BUMP);
  EXPECT_EQ(viewState.bumpKind, 1);
  EXPECT_EQ(ViewLabel(), "Inv Lum Bump");
  EXPECT_EQ(viewPictures.bumpShade[i], BumpShade(0.1f, lum(i) - lum(i - 1), lum(i - 16) - lum(i)));
  EXPECT_NE(viewPictures.bumpShade, normal);
  EXPECT_EQ(viewState.lastViewKey, 'I');

  EXPECT_TRUE(SelectView('N', {}, f.view).redraw);  // back through the luminance view
  EXPECT_EQ(viewPictures.bumpShade, normal);
}

// A frame of an animation large enough to be shaded in parts on several threads: the shades
// are those of its rows shaded one after the other.
TEST_F(ViewModes, ALargeBumpInPartsShadesAsRowByRow) {
  const int w = 640, h = 509;  // 325,760 pixels, parts of unequal height
  TestFrame f(w, h, IMG_COLOR);
  uint32_t seed = 9;
  for (size_t i = 0; i < f.pixels.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const size_t p = i / 4;
    // The sum can reach 213 + 101 + 3 = 317 and wraps at 256 in the cast, so the gentle ramps also
    // contain a few cliffs. The top two bits of the seed add a ripple of 0 to 3.
    f.pixels[i] = static_cast<uint8_t>((p % w) / 3 + (p / w) / 5 + (seed >> 30));
  }
  f.view.isAnimation = true;
  ChooseInitialView(f.view);
  ASSERT_TRUE(SelectView('N', {}, f.view).redraw);
  ASSERT_EQ(viewPictures.bumpShade.size(), static_cast<size_t>(w) * h);
  // The heights are the luminance view's (the bump picture has taken its buffer since).
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<uint8_t> heights(4 * n), table(kBumpTableBytes), want(n);
  LuminancePixels(LookupKernel::Portable, f.pixels.data(), heights.data(), n);
  // Fatal, because shadeTableGain, read next, has a meaning only while the table is valid.
  ASSERT_TRUE(viewPictures.shadeTableValid);
  const float gain = viewPictures.shadeTableGain;  // the gain the view shaded with
  BuildBumpShadeTable(table.data(), gain);
  ShadeRows(heights.data(), w, h, 0, h, gain, table.data(), want.data());
  EXPECT_EQ(viewPictures.bumpShade, want);
}

// The plane, luminance and bump pictures of a frame large enough to be made in parts on
// several threads are those the portable loops make over the whole frame at once.
TEST_F(ViewModes, LargePicturesInPartsMatchTheWholeFrameLoops) {
  const int w = 600, h = 500;  // 300,000 pixels, parts of unequal length
  const size_t n = static_cast<size_t>(w) * h;
  TestFrame f(w, h, IMG_COLOR);
  uint32_t seed = 21;
  for (auto& v : f.pixels) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  f.view.isAnimation = true;
  std::vector<uint8_t> want(4 * n);
  // Reads the pointer at the time of the call and copies the bytes, so each comparison sees the
  // picture of the latest Show call.
  auto shown = [&] { return std::vector<uint8_t>(viewPictures.shown, viewPictures.shown + 4 * n); };

  ShowPlane(f.view, VIEW_GREEN);
  PlanePixels(LookupKernel::Portable, f.pixels.data(), want.data(), n, 1, false);
  EXPECT_EQ(shown(), want) << "green plane";
  viewState.matteReverse = 1;
  ShowPlane(f.view, VIEW_MATTE);
  PlanePixels(LookupKernel::Portable, f.pixels.data(), want.data(), n, 3, true);
  EXPECT_EQ(shown(), want) << "reversed matte";
  ShowLuminance(f.view);
  LuminancePixels(LookupKernel::Portable, f.pixels.data(), want.data(), n);
  EXPECT_EQ(shown(), want) << "luminance";

  ASSERT_TRUE(SelectView('N', {}, f.view).redraw);
  const std::vector<uint8_t> shades = viewPictures.bumpShade;
  ASSERT_EQ(shades.size(), n);
  GrayPixels(LookupKernel::Portable, shades.data(), want.data(), n);
  EXPECT_EQ(shown(), want) << "gray bump";
  // A share of 100 out of 256 gives the colour factor 100 * 1.5360258 / 0.6 = 256 after truncation
  // and the white base 156 * 256 = 39936.
  viewState.bumpColor = 100;
  ShowBump(f.view, viewState.bumpGain, true);
  BumpColourPixels(LookupKernel::Portable, f.pixels.data(), shades.data(), want.data(), n,
                   static_cast<uint32_t>(100 * 1.5360258 / 0.6), (256 - 100) * 256);
  EXPECT_EQ(shown(), want) << "bump in colour";
}

TEST_F(ViewModes, BumpColourShare) {
  TestFrame f(4, 4, IMG_COLOR);
  for (size_t i = 0; i < 16; ++i) f.setPixel(i, 200, 100, 7, 0);  // flat: every shade 99
  ChooseInitialView(f.view);
  SelectView('N', {}, f.view);
  EXPECT_EQ(grayAt(viewPictures.shown, 5), 99);  // bumpColor 0: gray relief

  EXPECT_TRUE(AdjustBumpColor(true, {.ctrl = true}, f.view));
  EXPECT_EQ(viewState.bumpColor, 256);
  const uint8_t* p = viewPictures.shown + 4 * 5;
  // At the full share the factor is 256 * 1.5360258 / 0.6, cut to 655, and the base is 0. The
  // factor undoes the darkening of flat ground: red 200 comes out as 200 * 99 * 655 >> 16 = 197,
  // close to the original.
  EXPECT_EQ(p[0], 200 * 99 * 655 >> 16);
  EXPECT_EQ(p[1], 100 * 99 * 655 >> 16);
  EXPECT_EQ(p[2], 7 * 99 * 655 >> 16);

  viewState.bumpColor = 128;
  AdjustBumpColor(true, {.alt = true}, f.view);
  EXPECT_EQ(viewState.bumpColor, 138);
  // k is 353 and base 118 * 256 = 30208, so red 200 becomes (70600 + 30208) * 99 >> 16 = 152.
  int k = static_cast<int>(138 * 1.5360258 / 0.6), base = (256 - 138) * 256;
  EXPECT_EQ(viewPictures.shown[4 * 5], std::min(255, ((200 * k + base) * 99) >> 16));

  // Plain steps move the share by 1, Shift by 5, Alt by 10 (shown above), and Ctrl goes straight
  // to the end. The result is held within 0 to 256: 255 plus 5 gives 256, and 0 less 1 stays 0.
  const struct {
    int start;
    Modifiers mods;
    bool up;
    int want;
  } steps[] = {{0, {}, false, 0},
               {255, {.shift = true}, true, 256},
               {100, {}, true, 101},
               {100, {.shift = true}, false, 95},
               {30, {.ctrl = true}, false, 0}};
  for (const auto& s : steps) {
    viewState.bumpColor = s.start;
    AdjustBumpColor(s.up, s.mods, f.view);
    EXPECT_EQ(viewState.bumpColor, s.want) << s.start;
  }
}

TEST_F(ViewModes, ColourChangeKeepsInvertedRedBump) {
  TestFrame f(8, 8, IMG_COLOR);
  for (size_t i = 0; i < 64; ++i) f.setPixel(i, (i * 37) % 256, 0, 0, 0);
  ChooseInitialView(f.view);
  SelectView('R', {}, f.view);
  SelectView('I', {}, f.view);
  EXPECT_EQ(ViewLabel(), "Inv Red Bump");
  std::vector<uint8_t> shading = viewPictures.bumpShade;
  viewState.controlPlane = 3;
  EXPECT_EQ(ViewLabel(), "Inv Red Bump - R control");
  // The colour share affects how the shades are painted, not the shades themselves, so the relief,
  // its source and its inversion must survive the change.
  AdjustBumpColor(true, {.alt = true}, f.view);
  EXPECT_EQ(viewState.viewMode, VIEW_INV_BUMP);
  EXPECT_EQ(viewPictures.bumpShade, shading);
  EXPECT_EQ(ViewLabel(), "Inv Red Bump - R control");
}

TEST_F(ViewModes, PlaneOfBlackAndWhiteImageBumpsAsLuminance) {
  TestFrame f(4, 4, 0);  // black and white
  ChooseInitialView(f.view);
  SelectView('G', {}, f.view);
  // On an image without the colour flag the green view is not kept as the source; the relief is
  // recorded as one of the luminance.
  SelectView('N', {}, f.view);
  EXPECT_EQ(viewState.bumpSource, VIEW_LUMINANCE);
}

// Up moves a negative gain further from zero: by 0.005 plain, 0.05 with Shift and 0.1 with Alt.
// Ctrl restores -0.1, so that case starts from 0.7 to make the reset visible.
TEST_F(ViewModes, BumpGainKeys) {
  const struct {
    Modifiers mods;
    bool up;
    float want;
  } cases[] = {{{}, true, -0.105f},
               {{}, false, -0.095f},
               {{.shift = true}, true, -0.15f},
               {{.alt = true}, false, 0.0f},
               {{.ctrl = true}, true, -0.1f}};
  for (const auto& c : cases) {
    viewState.bumpGain = c.mods.ctrl ? 0.7f : -0.1f;
    // Set by hand so that its clearing can be seen; a table built for the old gain must not be
    // used with the new one.
    viewPictures.shadeTableValid = true;
    viewState.bumpSource = VIEW_LUMINANCE;
    viewState.viewMode = VIEW_BUMP;
    AdjustBumpGain(c.up, c.mods);
    EXPECT_NEAR(viewState.bumpGain, c.want, 1e-6);
    EXPECT_FALSE(viewPictures.shadeTableValid);
    EXPECT_EQ(viewState.viewMode, VIEW_LUMINANCE);
    // With the view back at luminance and no source recorded, the next N shades afresh with the
    // new gain.
    EXPECT_EQ(viewState.bumpSource, -1);
  }
  viewState.bumpSource = VIEW_RED;
  viewState.viewMode = VIEW_BUMP;
  AdjustBumpGain(true, {});
  EXPECT_EQ(viewState.viewMode, VIEW_BUMP);
  EXPECT_EQ(viewState.bumpSource, VIEW_RED);
}

TEST_F(ViewModes, ShadeTableOnlyForLargeOrSteppedFrames) {
  TestFrame small(64, 64, IMG_COLOR);
  ChooseInitialView(small.view);
  SelectView('N', {}, small.view);
  EXPECT_FALSE(viewPictures.shadeTableValid);

  TestFrame large(512, 256, IMG_COLOR);  // 131072 pixels
  ChooseInitialView(large.view);
  SelectView('N', {}, large.view);
  EXPECT_TRUE(viewPictures.shadeTableValid);
  EXPECT_EQ(viewPictures.shadeTableGain, -0.1f);

  // Invalidates the table of the large frame, so finding it valid at the end proves that the small
  // frame, now stepping, had it rebuilt.
  AdjustBumpGain(true, {});
  small.view.stepping = true;
  ChooseInitialView(small.view);
  // Forgets the last relief, so that N has to shade again.
  viewState.bumpSource = -1;
  SelectView('N', {}, small.view);
  EXPECT_TRUE(viewPictures.shadeTableValid);
  EXPECT_EQ(viewPictures.shadeTableGain, viewState.bumpGain);
}

TEST_F(ViewModes, ProgressLinesForStillImagesOnly) {
  std::vector<int> rows;
  viewPictures.bumpProgress = [&](int done, int total) {
    EXPECT_EQ(total, 20);
    rows.push_back(done);
  };
  TestFrame f(4, 20, IMG_COLOR);
  ChooseInitialView(f.view);
  SelectView('N', {}, f.view);
  // Progress comes after each 8 rows and once more at the end, even though the last group has just
  // 4.
  EXPECT_EQ(rows, (std::vector<int>{8, 16, 20}));

  rows.clear();
  AdjustBumpGain(true, {});  // the recomputation after a gain change draws none
  ChooseInitialView(f.view);
  SelectView('N', {}, f.view);
  EXPECT_TRUE(rows.empty());
  ChooseInitialView(f.view);
  viewState.bumpSource = -1;
  SelectView('N', {}, f.view);  // later ones do again
  EXPECT_EQ(rows.size(), 3u);

  rows.clear();
  f.view.isAnimation = true;
  ChooseInitialView(f.view);
  viewState.bumpSource = -1;
  SelectView('N', {}, f.view);
  EXPECT_TRUE(rows.empty());
}

TEST_F(ViewModes, ZBumpAndKeyRules) {
  TestFrame f(4, 4, IMG_COLOR | IMG_MATTE | IMG_ZBUF, true, true);
  for (size_t i = 0; i < 16; ++i) f.depth[i] = 1.0f + i;
  ChooseInitialView(f.view);
  testing::internal::CaptureStderr();
  SelectView('Z', {}, f.view);
  SelectView('N', {}, f.view);
  EXPECT_EQ(ViewLabel(), "Z Bump");
  SelectView('I', {}, f.view);  // rebuilds the Z view without converting again
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Z range: [1 , 16]\n");
  EXPECT_EQ(ViewLabel(), "Inv Z Bump");

  EXPECT_TRUE(SelectView('M', {}, f.view).redraw);
  EXPECT_EQ(viewState.lastViewKey, 'A');
  EXPECT_FALSE(SelectView('A', {}, f.view).redraw);
  // Shift turns L into a switch for paintLines: the flag flips while the matte view stays. The
  // comparison expects the flag to hold 0 or 1.
  int lines = viewState.paintLines;
  EXPECT_FALSE(SelectView('L', {.shift = true}, f.view).redraw);
  EXPECT_EQ(viewState.paintLines, !lines);
  EXPECT_EQ(viewState.viewMode, VIEW_MATTE);
}

TEST_F(ViewModes, Labels) {
  // Control planes 1, 2 and 3 are named B, G and R, or by their complements Y, M and C. The name
  // follows the view's label after a dash, or stands alone in the colour view, whose own label is
  // empty.
  const struct {
    int mode, source, plane, complement;
    const char* want;
  } cases[] = {
      {VIEW_MATTE, -1, 0, 0, "Mask"},
      {VIEW_BLUE, -1, 0, 0, "B plane"},
      {VIEW_GREEN, -1, 0, 0, "G plane"},
      {VIEW_RED, -1, 0, 0, "R plane"},
      {VIEW_COLOR, -1, 0, 0, ""},
      {VIEW_Z, -1, 0, 0, "Z buffer"},
      {VIEW_LUMINANCE, -1, 0, 0, "Luminance"},
      {VIEW_BUMP, VIEW_MATTE, 0, 0, "Mask Bump"},
      {VIEW_INV_BUMP, VIEW_BLUE, 0, 0, "Inv Blue Bump"},
      {VIEW_BUMP, VIEW_GREEN, 0, 0, "Green Bump"},
      {VIEW_COLOR, -1, 1, 0, "B control"},
      {VIEW_COLOR, -1, 3, 1, "C control"},
      {VIEW_LUMINANCE, -1, 1, 1, "Luminance - Y control"},
      {VIEW_RED, -1, 2, 1, "R plane - M control"},
      {VIEW_Z, -1, 2, 0, "Z buffer - G control"},
  };
  for (const auto& c : cases) {
    viewState.viewMode = c.mode;
    viewState.bumpSource = c.source;
    viewState.controlPlane = c.plane;
    viewState.controlComplement = c.complement;
    EXPECT_EQ(ViewLabel(), c.want);
  }
}

}  // namespace
