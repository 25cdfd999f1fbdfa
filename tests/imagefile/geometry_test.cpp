#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imagefile/analyser.h"
#include "imagefile/form_walk.h"
#include "imagefile/geometry.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"
#include "stream_fixture.h"

namespace {

struct Inputs {
  int32_t zoom = 1, shrink = 1;
  float scrollX = 0, scrollY = 0;
  int32_t marginX = 0, marginY = 0;
  int32_t sequence = 0, full = 0, demo = 0;
};
Inputs in;
int screenW = 1280, screenH = 1024;
int clientW = -1, clientH = -1;  // negative: no window
int derivedFreed = 0;
const char* stream = "/renders/shot.0001.iff";
ImageReader gReader;

// As the program does: the inputs as they are when the tile is placed, the outputs back into
// the view's values.
void settleFromInputs(ImageReader* reader) {
  reader->geometryInputs = GeometryInputs{in.zoom,          in.shrink,    in.marginX,  in.marginY,
                                          in.sequence != 0, in.full != 0, in.demo != 0};
  settleGeometry(reader);
}

class Geometry : public testing::Test {
 protected:
  void SetUp() override {
    in = Inputs{};
    screenW = 1280, screenH = 1024, clientW = clientH = -1, derivedFreed = 0;
    stream = "/renders/shot.0001.iff";
    gReader = ImageReader{};
    gReader.settle = settleFromInputs;
    GeometryHooks& s = gReader.geometryHooks;
    s.setMargins = [](int32_t x, int32_t y) { in.marginX = x, in.marginY = y; };
    s.setScroll = [](float x, float y) { in.scrollX = x, in.scrollY = y; };
    s.screenSize = [](int* w, int* h) { return *w = screenW, *h = screenH, true; };
    s.clientSize = [](int* w, int* h) {
      if (clientW < 0) return false;
      return *w = clientW, *h = clientH, true;
    };
    s.freeDerivedPicture = [] { ++derivedFreed; };
    imgFreePicture(&gReader.picture);
    gReader.picture.displayWidth = gReader.picture.displayHeight = 0;
    gReader.picture.effectiveShrink = 1;
    gReader.nameSeen = false;
    gReader.settings.reloadQuiet = false;
  }
  void TearDown() override { gReader = ImageReader{}; }
  // A new file of w x h, settled as its first tile would be.
  void newImage(uint32_t w, uint32_t h) {
    geometryNewFile(&gReader.geometry);
    settle(w, h);
  }
  // The tile's level names the stream.
  void settle(uint32_t w, uint32_t h) {
    IffFile level{};
    level.name = stream;
    gReader.image.block = &level;
    gReader.image.info.width = w;
    gReader.image.info.height = h;
    gReader.settle(&gReader);
    gReader.image.block = nullptr;
  }
  // Stands in for the buffers imgPlaceTile allocates.
  void allocate() {
    gReader.picture.pixels.assign(
        size_t(gReader.picture.displayWidth) * gReader.picture.displayHeight * 4, 7);
  }
};

TEST_F(Geometry, FitsOnTheScreen) {
  struct Case {
    uint32_t w, h;
    int32_t zoom, shrink;
    uint32_t effective, dw, dh;
    const char* suffix;
  } cases[] = {
      {4000, 3000, 1, 1, 4, 1000, 750, " - 4000x3000 - 1:4"},
      {1280, 1024, 1, 1, 1, 1280, 1024, " - 1280x1024 - 1:1"},
      {1281, 10, 1, 1, 2, 640, 5, " - 1281x10 - 1:2"},
      {10, 2100, 1, 1, 3, 3, 700, " - 10x2100 - 1:3"},
      {640, 480, 2, 1, 1, 640, 480, " - 640x480 - 2:1"},
      {800, 600, 2, 1, 2, 400, 300, " - 800x600 - 2:2"},  // zoom counts against the screen
      {800, 600, 1, 3, 3, 266, 200, " - 800x600 - 1:3"},  // -s is where the search starts
      {10, 10, 1, 20, 20, 1, 1, " - 10x10 - 1:20"},       // never below one pixel
      {4000000000u, 1, 1, 1, 3122561, 1280, 1, " - 4000000000x1 - 1:3122561"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    SetUp();
    in.zoom = c.zoom, in.shrink = c.shrink;
    newImage(c.w, c.h);
    EXPECT_EQ(gReader.picture.effectiveShrink, c.effective);
    EXPECT_EQ(gReader.picture.displayWidth, c.dw);
    EXPECT_EQ(gReader.picture.displayHeight, c.dh);
    EXPECT_EQ(gReader.geometry.viewWidth, c.dw);
    EXPECT_EQ(gReader.geometry.viewHeight, c.dh);
    EXPECT_EQ(gReader.geometry.titleSuffix, c.suffix);
    EXPECT_EQ(gReader.geometry.titleName, "shot.0001.iff");
    EXPECT_TRUE(gReader.geometry.titleChanged);
    EXPECT_EQ(in.scrollX, 0.0f);
    // Centred on the screen while no buffer exists.
    EXPECT_EQ(gReader.geometry.windowX, (1280 - int32_t(c.dw) * c.zoom) / 2);
    EXPECT_EQ(gReader.geometry.windowY, (1024 - int32_t(c.dh) * c.zoom) / 2);
  }
}

TEST_F(Geometry, FullResolutionKeepsTheShrinkAndScrollsToTheCentre) {
  in.full = 1;
  newImage(4000, 3000);
  EXPECT_EQ(gReader.picture.effectiveShrink, 1u);
  EXPECT_EQ(gReader.picture.displayWidth, 4000u);
  EXPECT_EQ(gReader.picture.displayHeight, 3000u);
  EXPECT_EQ(gReader.geometry.viewWidth, 1200u);
  EXPECT_EQ(gReader.geometry.viewHeight, 960u);
  EXPECT_EQ(in.scrollX, 1500.0f);
  EXPECT_EQ(in.scrollY, 1125.0f);
  EXPECT_EQ(gReader.geometry.titleSuffix, " - 4000x3000 - 1:1");
  EXPECT_EQ(gReader.geometry.windowX, (1280 - 1200) / 2);
  EXPECT_EQ(gReader.geometry.windowY, (1024 - 960) / 2);

  // At zoom 3 the view is cut to what fits in 1200 x 960 screen pixels; a small image is whole.
  SetUp();
  in.full = 1, in.zoom = 3, in.shrink = 2;
  newImage(1000, 400);
  EXPECT_EQ(gReader.picture.effectiveShrink, 2u);
  EXPECT_EQ(gReader.picture.displayWidth, 500u);
  EXPECT_EQ(gReader.geometry.viewWidth, 400u);
  EXPECT_EQ(gReader.geometry.viewHeight, 200u);

  // Demo mode ignores -F and centres the picture with the margins.
  SetUp();
  in.full = 1, in.demo = 1;
  gReader.geometry.relayoutMark = true;
  newImage(4000, 3000);
  EXPECT_EQ(gReader.picture.effectiveShrink, 4u);
  EXPECT_EQ(in.scrollX, 0.0f);
  EXPECT_EQ(in.marginX, (1280 - 1000) / 2);
  EXPECT_EQ(in.marginY, (1024 - 750) / 2);
  EXPECT_FALSE(gReader.geometry.relayoutMark);
}

TEST_F(Geometry, TitleNameOfTheStandardInputComesFromItsNameChunk) {
  stream = "stdin";
  gReader.nameText = "beauty pass";
  gReader.nameSeen = true;
  newImage(64, 64);
  EXPECT_EQ(gReader.geometry.titleName, "beauty pass");
  // A file's own name wins over its NAME chunk.
  stream = "/renders/a.iff";
  newImage(64, 64);
  EXPECT_EQ(gReader.geometry.titleName, "a.iff");
  gReader.nameSeen = false;
}

TEST_F(Geometry, EveryTileOfAStillImageSeesTheSameFit) {
  newImage(4000, 3000);
  allocate();
  settle(4000, 3000);
  EXPECT_TRUE(gReader.geometry.newImageMark);
  EXPECT_EQ(gReader.picture.effectiveShrink, 4u);
  EXPECT_EQ(gReader.geometry.largestImageSize, (ImageSize{4000, 3000}));
  // With a buffer in place the window stays where it was put.
  screenW = 2000;
  settle(4000, 3000);
  EXPECT_EQ(gReader.geometry.windowX, (1280 - 1000) / 2);
}

TEST_F(Geometry, SequenceKeepsBuffersForASmallerImageAndMovesTheMargins) {
  in.sequence = 1;
  clientW = 800, clientH = 600;
  newImage(640, 480);
  EXPECT_EQ(derivedFreed, 1);  // the first image is larger than nothing
  EXPECT_TRUE(gReader.geometry.relayoutMark);
  EXPECT_FALSE(gReader.geometry.newImageMark);
  allocate();
  const uint8_t* kept = gReader.picture.pixels.data();
  in.marginX = 80, in.marginY = 60;
  gReader.geometry.relayoutMark = gReader.geometry.clearRequest = false;

  newImage(320, 240);
  EXPECT_EQ(gReader.picture.pixels.data(), kept);
  EXPECT_EQ(derivedFreed, 1);
  EXPECT_EQ(in.marginX, 80 + 160);
  EXPECT_EQ(in.marginY, 60 + 120);
  EXPECT_EQ(gReader.geometry.pictureWidth, 800 - 2 * 240);
  EXPECT_EQ(gReader.geometry.pictureHeight, 600 - 2 * 180);
  EXPECT_TRUE(gReader.geometry.clearRequest);
  EXPECT_FALSE(gReader.geometry.relayoutMark);
  EXPECT_EQ(gReader.picture.displayWidth, 320u);
  EXPECT_EQ(gReader.geometry.titleSuffix, " - 320x240 - 1:1");

  // The same size again moves nothing; back to the first size moves the margins back.
  gReader.geometry.clearRequest = false;
  newImage(320, 240);
  EXPECT_EQ(in.marginX, 240);
  EXPECT_FALSE(gReader.geometry.clearRequest);
  newImage(640, 480);
  EXPECT_EQ(in.marginX, 80);
  EXPECT_EQ(in.marginY, 60);
  EXPECT_EQ(gReader.picture.pixels.data(), kept);

  // Larger in either direction: buffers and derived pictures go, the window is laid out anew.
  newImage(641, 100);
  EXPECT_TRUE(gReader.picture.pixels.empty());
  EXPECT_EQ(derivedFreed, 2);
  EXPECT_TRUE(gReader.geometry.relayoutMark);
  EXPECT_TRUE(gReader.geometry.clearRequest);
  EXPECT_EQ(gReader.geometry.largestImageSize, (ImageSize{641, 100}));
  EXPECT_EQ(in.marginX, 80);  // the new layout sets the margins
}

TEST_F(Geometry, SequenceOfShrunkImagesKeepsItsMargins) {
  // The same 4000 x 3000 frame after frame: the fit must not count as a size change.
  in.sequence = 1;
  clientW = 1000, clientH = 750;
  newImage(4000, 3000);
  allocate();
  in.marginX = 5;
  for (int i = 0; i < 3; ++i) newImage(4000, 3000);
  EXPECT_EQ(in.marginX, 5);
  EXPECT_EQ(gReader.picture.effectiveShrink, 4u);
  EXPECT_EQ(gReader.picture.displayWidth, 1000u);
  // A smaller one moves the margins by half the difference at the old shrink, then is fitted.
  newImage(2000, 3000);
  EXPECT_EQ(in.marginX, 5 + 2000 / 8);
  EXPECT_EQ(gReader.picture.effectiveShrink, 3u);
}

TEST_F(Geometry, RereadingAFrameKeepsTheFitUnlessItGrew) {
  newImage(4000, 3000);
  allocate();
  in.marginX = 10;
  gReader.geometry.titleChanged = false;
  gReader.settings.reloadQuiet = true;

  // A smaller frame: margins move, nothing is fitted again and the title stays.
  geometryNewFile(&gReader.geometry);
  settle(3000, 3000);
  EXPECT_FALSE(gReader.geometry.newImageMark);
  EXPECT_EQ(in.marginX, 10 + 1000 / 8);
  EXPECT_EQ(gReader.picture.displayWidth, 750u);
  EXPECT_FALSE(gReader.geometry.titleChanged);
  settle(3000, 3000);  // a later tile
  EXPECT_EQ(gReader.picture.displayWidth, 750u);
  EXPECT_FALSE(gReader.picture.pixels.empty());

  // A larger one replaces the buffers and is fitted afresh.
  geometryNewFile(&gReader.geometry);
  settle(8000, 3000);
  EXPECT_TRUE(gReader.picture.pixels.empty());
  EXPECT_EQ(gReader.picture.effectiveShrink, 7u);
  EXPECT_TRUE(gReader.geometry.titleChanged);
}

TEST_F(Geometry, StillImageForgetsTheLargestSize) {
  in.sequence = 1;
  newImage(640, 480);
  allocate();
  geometryStillImage(&gReader.geometry);
  EXPECT_EQ(gReader.geometry.largestImageSize, (ImageSize{}));
  newImage(320, 240);  // now counts as larger than anything seen
  EXPECT_TRUE(gReader.picture.pixels.empty());
}

TEST_F(Geometry, UnlinkedInputsUseAHeadlessScreen) {
  gReader.geometryHooks = GeometryHooks{};
  gReader.settle = settleGeometry;  // default inputs
  stream = nullptr;
  newImage(4000, 3000);
  EXPECT_EQ(gReader.picture.effectiveShrink, 4u);
  EXPECT_EQ(gReader.geometry.titleName, "");
  // A window layer that cannot tell gives the same.
  SetUp();
  gReader.geometryHooks.screenSize = [](int*, int*) { return false; };
  newImage(4000, 3000);
  EXPECT_EQ(gReader.picture.effectiveShrink, 4u);
}

// A CIMG form of w x h of uncompressed RGBA tiles side by side; pixel (x, y) is blue x,
// green y.
Bytes imageForm(uint16_t w, uint16_t h, uint16_t tiles = 1) {
  Bytes tbhd;
  tbhd.be32(w).be32(h).be16(1).be16(1).be32(IMG_COLOR | IMG_MATTE).be16(0).be16(tiles).be32(0);
  Bytes tbmp;
  tbmp.id("TBMP");
  for (uint16_t t = 0; t < tiles; ++t) {
    const int x1 = w * t / tiles, x2 = w * (t + 1) / tiles - 1;
    Bytes rgba;
    rgba.be16(uint16_t(x1)).be16(0).be16(uint16_t(x2)).be16(h - 1);
    for (int y = 0; y < h; ++y)
      for (int x = x1; x <= x2; ++x) rgba.raw({0xFF, uint8_t(x & 0xFF), uint8_t(y & 0xFF), 0x55});
    tbmp.chunk("RGBA", rgba.v, 3);
  }
  Bytes body;
  body.id("CIMG").chunk("TBHD", tbhd.v, 3).id("FORM").be32(uint32_t(tbmp.size())).append(tbmp.v);
  Bytes file;
  file.id("FORM").be32(uint32_t(body.size())).append(body.v);
  return file;
}

TEST_F(Geometry, ADecodedImageIsPlacedShrunk) {
  screenW = 50, screenH = 40;
  gReader.settings.display = true;
  FILE* f = fileWith(imageForm(200, 100));
  IffFile root = imgFormRoot(f, "/renders/big.iff",
                             [](IffFile* level) { return imgWalkForm(&gReader, level); });
  geometryNewFile(&gReader.geometry);
  ASSERT_EQ(iffParseFile(&root), 0);
  std::fclose(f);
  ASSERT_EQ(gReader.picture.effectiveShrink, 4u);
  ASSERT_EQ(gReader.picture.displayWidth, 50u);
  ASSERT_EQ(gReader.picture.displayHeight, 25u);
  ASSERT_EQ(gReader.picture.pixels.size(), 50u * 25 * 4);
  for (uint32_t y : {0u, 13u, 24u})
    for (uint32_t x : {0u, 7u, 49u}) {
      const uint8_t* p = &gReader.picture.pixels[(size_t(y) * 50 + x) * 4];
      EXPECT_EQ(p[0], (4 * x) & 0xFF);
      EXPECT_EQ(p[1], (4 * y) & 0xFF);
      EXPECT_EQ(p[2], 0x55);
    }
  imgFreeBuffers(&gReader.image);
}

// A screen query that fails at first (the display not ready yet) and answers later, or the
// other way round, must not place the tiles of one image at different shrinks: the file is
// fitted to the screen its first tile saw.
TEST_F(Geometry, EveryTileOfAnImageIsPlacedAtTheShrinkItsFirstTileGot) {
  static int queries;
  static bool failFirst;
  const struct {
    const char* what;
    bool failFirst;
    uint32_t shrink;
  } cases[] = {
      {"fallback first, real screen later", true, 2},   // 1600 on 1280: shrink 2
      {"real screen first, fallback later", false, 1},  // 1600 on 1920: shrink 1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    queries = 0;
    failFirst = c.failFirst;
    gReader.geometryHooks.screenSize = [](int* w, int* h) {
      const bool answers = (queries++ == 0) != failFirst;
      if (!answers) return false;
      *w = 1920, *h = 1200;
      return true;
    };
    gReader.settings.display = true;
    FILE* f = fileWith(imageForm(1600, 20, 4));
    IffFile root = imgFormRoot(f, "/renders/wide.iff",
                               [](IffFile* level) { return imgWalkForm(&gReader, level); });
    geometryNewFile(&gReader.geometry);
    ASSERT_EQ(iffParseFile(&root), 0);
    std::fclose(f);
    const uint32_t s = c.shrink, dw = 1600 / s, dh = 20 / s;
    ASSERT_EQ(gReader.picture.effectiveShrink, s);
    ASSERT_EQ(gReader.picture.displayWidth, dw);
    ASSERT_EQ(gReader.picture.displayHeight, dh);
    ASSERT_EQ(gReader.picture.pixels.size(), size_t(dw) * dh * 4);
    // Every tile is in place: columns from each quarter of the picture.
    for (uint32_t x : {0u, dw / 4 - 1, dw / 4, dw / 2 + 3, dw - 1})
      for (uint32_t y : {0u, dh - 1}) {
        const uint8_t* p = &gReader.picture.pixels[(size_t(y) * dw + x) * 4];
        EXPECT_EQ(p[0], (s * x) & 0xFF) << x << "," << y;
        EXPECT_EQ(p[1], (s * y) & 0xFF) << x << "," << y;
        EXPECT_EQ(p[2], 0x55) << x << "," << y;
      }
    imgFreeBuffers(&gReader.image);
  }
}

}  // namespace
