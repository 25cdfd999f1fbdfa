/*
 * Checks which pixel format is picked for a window. WindowFormatRequest supplies the wanted
 * properties, and ChoosePixelFormat compares them with a list of formats and returns a position
 * counted from 1, or 0 to leave the decision to the standard choice. The tests vary one property
 * at a time around a format that would be accepted.
 */
#include "display/pixel_format.h"

#include <gtest/gtest.h>

namespace {

PixelFormatDesc Format(bool dbl, int bits, int overlays, bool rgba = true) {
  PixelFormatDesc f;
  f.doubleBuffer = dbl;
  f.colorBits = bits;
  f.overlayPlanes = overlays;
  f.rgba = rgba;
  return f;
}

TEST(PixelFormat, RequestIs24BitRgbaDoubleWithOneOverlay) {
  const PixelFormatDesc r = WindowFormatRequest();
  EXPECT_TRUE(r.drawToWindow);
  EXPECT_FALSE(r.drawToBitmap);
  EXPECT_TRUE(r.doubleBuffer);
  EXPECT_TRUE(r.rgba);
  EXPECT_EQ(r.colorBits, 24);
  EXPECT_EQ(r.overlayPlanes, 1);
}

TEST(PixelFormat, ChoosesTheLastAcceptableFormat) {
  const PixelFormatDesc r = WindowFormatRequest();
  // This format and the next differ from an acceptable one in a single flag, so that flag alone
  // causes the rejection.
  PixelFormatDesc noGL = Format(true, 24, 1);
  noGL.supportsGL = false;
  PixelFormatDesc bitmap = Format(true, 24, 1);
  bitmap.drawToBitmap = true;
  struct Case {
    const char* name;
    std::vector<PixelFormatDesc> formats;
    int chosen;
  } cases[] = {
      {"no formats", {}, 0},
      {"no overlay anywhere: the standard choice", {Format(true, 24, 0), Format(true, 32, 0)}, 0},
      {"last acceptable wins",
       {Format(true, 24, 1), Format(false, 24, 1), Format(true, 32, 1), Format(true, 24, 0)},
       3},
      {"single buffered only", {Format(false, 24, 1)}, 0},
      {"colour index", {Format(true, 24, 1, false)}, 0},
      {"16 colour bits are enough", {Format(true, 16, 1)}, 1},
      {"8 colour bits are not", {Format(true, 8, 1)}, 0},
      {"no GL", {noGL}, 0},
      {"bitmap drawing not asked for", {bitmap}, 0},
  };
  for (const Case& c : cases) {
    // In "last acceptable wins" the fourth format lacks an overlay and the second is single
    // buffered, which leaves 1 and 3, and the later one is taken.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChoosePixelFormat(r, c.formats), c.chosen);
  }
}

TEST(PixelFormat, RequestWithoutPlanesTakesTheStandardChoice) {
  PixelFormatDesc r = WindowFormatRequest();
  r.overlayPlanes = 0;
  // With neither overlay nor underlay planes requested the answer is 0, even though the format
  // offered would otherwise match.
  EXPECT_EQ(ChoosePixelFormat(r, {Format(true, 24, 1)}), 0);
  r.underlayPlanes = 1;
  PixelFormatDesc under = Format(true, 24, 0);
  under.underlayPlanes = 2;
  // Two underlay planes satisfy a request for one; the second format has none, so the first is
  // chosen.
  EXPECT_EQ(ChoosePixelFormat(r, {under, Format(true, 24, 0)}), 1);
}

TEST(PixelFormat, DepthBitsWhenAskedFor) {
  PixelFormatDesc r = WindowFormatRequest();
  r.depthBits = 16;
  PixelFormatDesc withDepth = Format(true, 24, 1);
  withDepth.depthBits = 24;
  // 24 depth bits cover the 16 requested. Without the depth request the second format would win as
  // the last acceptable one.
  EXPECT_EQ(ChoosePixelFormat(r, {withDepth, Format(true, 24, 1)}), 1);
}

}  // namespace
