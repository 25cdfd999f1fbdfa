/*
 * Checks that image tiles land in the right picture bytes under shrinking, clipping, damage and
 * depth data, and that header chunks are read or refused. The placing tests share one global
 * reader, which the fixture fills in by hand as if a 128 x 64 header had been read; the header
 * tests build a real chunk stream instead. A tile goes through in two calls, decoding into the
 * reader's tile buffer and then placing into the picture, or in one combined call, and two tests
 * compare both ways byte for byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagefile/image.h"
#include "imagefile/reader.h"
#include "stream_fixture.h"

namespace {

// Carries the shrink factor into fixedShrink, which receives only the reader. The value outlives a
// test, so each test that installs fixedShrink sets it first.
uint32_t shrinkForTest = 1;
ImageReader gReader;

// Stands in as the reader's settle callback. The division rounds down: 1000 x 700 at shrink 3
// displays as 333 x 233.
void fixedShrink(ImageReader* reader) {
  reader->picture.effectiveShrink = shrinkForTest;
  reader->picture.displayWidth = reader->image.info.width / shrinkForTest;
  reader->picture.displayHeight = reader->image.info.height / shrinkForTest;
}

class Place : public testing::Test {
 protected:
  void SetUp() override {
    gReader = ImageReader{};
    imgFreePicture(&gReader.picture);
    gReader.picture.tileList.clear();
    gReader.picture.keepTileList = true;
    gReader.image.info = {};
    gReader.image.info.width = 128;
    gReader.image.info.height = 64;
    gReader.image.info.flags = IMG_COLOR | IMG_MATTE;
    gReader.image.info.channels = 4;
    gReader.image.state = IMG_STATE_HEADER;
    gReader.image.block = &level;
    level.blockId = iffId("RGBA");
  }
  void TearDown() override {
    gReader.settle = nullptr;
    imgFreePicture(&gReader.picture);
    imgFreeBuffers(&gReader.image);
    // The reader is global while level goes away with the fixture, so the pointer must not outlive
    // the test.
    gReader.image.block = nullptr;
  }
  // A w x h tile at (x1, y1) whose pixel (x, y) is x | y << 8 | 0xAB << 16 | 0xCD << 24.
  void decodeTile(uint16_t x1, uint16_t y1, uint16_t w, uint16_t h) {
    // Both corners of the rectangle are inclusive, hence the - 1: width 64 at x1 = 64 ends at 127.
    gReader.image.tileRect = {x1, y1, uint16_t(x1 + w - 1), uint16_t(y1 + h - 1)};
    std::vector<uint8_t> raw;
    // Rows go out in rising y. The first byte of each file pixel, 0xCD, ends up as the highest
    // byte of the placed pixel, and the other three keep their order below it.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) raw.insert(raw.end(), {0xCD, uint8_t(x), uint8_t(y), 0xAB});
    ASSERT_GT(imgDecodeTile(&gReader.image, raw.data(), uint32_t(raw.size())), 0);
  }
  // Takes display coordinates: rows lie displayWidth pixels apart, which differs from the image
  // width once shrunk. Copying four bytes into an integer gives the documented values on a
  // little-endian host.
  uint32_t pixel(uint32_t x, uint32_t y) {
    uint32_t v;
    std::memcpy(&v, &gReader.picture.pixels[(size_t(y) * gReader.picture.displayWidth + x) * 4], 4);
    return v;
  }
  IffFile level{};
};

// The tile's left edge, 64, becomes display column 32, so column 31 must still be zero. Display
// pixel (33, 1) holds the tile's pixel (2, 2).
TEST_F(Place, ShrinkTwoTakesEverySecondPixelOfEverySecondRow) {
  shrinkForTest = 2;
  gReader.settle = fixedShrink;
  decodeTile(64, 0, 64, 64);
  ASSERT_EQ(imgPlaceTile(&gReader, 0), 0);
  ASSERT_EQ(gReader.picture.displayWidth, 64u);
  ASSERT_EQ(gReader.picture.displayHeight, 32u);
  for (uint32_t y = 0; y < 32; ++y) {
    EXPECT_EQ(pixel(31, y), 0u) << y;
    for (uint32_t x = 32; x < 64; ++x)
      ASSERT_EQ(pixel(x, y), ((x - 32) * 2) | (y * 2) << 8 | 0xABu << 16 | 0xCDu << 24)
          << x << " " << y;
  }
  EXPECT_EQ(gReader.picture.tileList.size(), 1u);
}

// The tile spans x 6 to 13 and y 3 to 10, but only x 6 to 9 and y 3 to 4 exist in the picture.
// Pixel (9, 4) is therefore the tile's own (3, 1), giving 0x0103 in the low half.
TEST_F(Place, TilesAreClippedToThePicture) {
  gReader.image.info.width = 10;
  gReader.image.info.height = 5;
  decodeTile(6, 3, 8, 8);  // reaches past the right and top edges
  ASSERT_EQ(imgPlaceTile(&gReader, 0), 0);
  ASSERT_EQ(gReader.picture.pixels.size(), 10u * 5 * 4);
  EXPECT_EQ(pixel(6, 3), 0xCDAB0000u);
  EXPECT_EQ(pixel(9, 4), 0xCDAB0103u);
  EXPECT_EQ(pixel(5, 3), 0u);
  decodeTile(20, 20, 4, 4);  // wholly outside
  EXPECT_EQ(imgPlaceTile(&gReader, 0), 0);
}

TEST_F(Place, DamagedTileLeavesItsRectangleAsItWas) {
  decodeTile(0, 0, 4, 4);
  ASSERT_EQ(imgPlaceTile(&gReader, 0), 0);
  gReader.image.info.compression = IMG_RLE;
  gReader.image.tileRect = {0, 0, 3, 3};
  // 0x8F codes a run of 0x0F + 1 = 16 samples, one full 4 x 4 plane, so these bytes supply two of
  // the four planes.
  const uint8_t broken[4] = {0x8F, 1, 0x8F, 2};  // runs past the plane
  // Damage is reported as 0, not as a negative error, and placing afterwards also succeeds without
  // touching the earlier pixels.
  EXPECT_EQ(imgDecodeTile(&gReader.image, broken, 4), 0);
  ASSERT_EQ(imgPlaceTile(&gReader, 0), 0);
  EXPECT_EQ(pixel(3, 3), 0xCDAB0303u);
}

// The bytes are a big-endian float, and the second argument 1 selects the depth plane. Index 128 +
// 1 is row 1, column 1. Neither colour memory nor a tile list entry may result.
TEST_F(Place, DepthGoesToTheDepthPlane) {
  level.blockId = iffId("ZBUF");
  gReader.image.tileRect = {1, 1, 1, 1};
  const uint8_t z[4] = {0x40, 0x49, 0x0F, 0xDB};  // 3.14159274f
  ASSERT_EQ(imgDecodeTile(&gReader.image, z, 4), 4);
  ASSERT_EQ(imgPlaceTile(&gReader, 1), 0);
  EXPECT_TRUE(gReader.picture.pixels.empty());
  ASSERT_EQ(gReader.picture.depthPlane.size(), 128u * 64);
  EXPECT_FLOAT_EQ(gReader.picture.depthPlane[128 + 1], 3.14159274f);
  EXPECT_TRUE(gReader.picture.tileList.empty());
}

TEST_F(Place, TileListStopsAtItsLimitAndCanBeOff) {
  gReader.image.info.width = gReader.image.info.height = 8;
  decodeTile(0, 0, 1, 1);
  // One decoded tile can be placed repeatedly. Placements beyond the limit still succeed; only the
  // list stops growing.
  for (size_t i = 0; i < IMG_TILE_LIST_MAX + 5; ++i) ASSERT_EQ(imgPlaceTile(&gReader, 0), 0);
  EXPECT_EQ(gReader.picture.tileList.size(), IMG_TILE_LIST_MAX);
  gReader.picture.tileList.clear();
  gReader.picture.keepTileList = false;
  EXPECT_EQ(imgPlaceTile(&gReader, 0), 0);
  EXPECT_TRUE(gReader.picture.tileList.empty());
}

TEST_F(Place, AbsurdPictureIsRefusedNotAllocated) {
  // Four bytes for each of 65535 x 65535 pixels would need about 17 GB. The tile is a single
  // pixel, so the refusal comes from the picture's size alone.
  gReader.image.info.width = gReader.image.info.height = 65535;
  // Beyond the picture limit: not even a tile of it is decoded.
  gReader.image.tileRect = {0, 0, 0, 0};
  const uint8_t raw[4] = {1, 2, 3, 4};
  EXPECT_EQ(imgDecodeTile(&gReader.image, raw, 4), IMG_BAD_SIZE);
  EXPECT_EQ(imgPlaceTile(&gReader, 0), IFF_NO_MEMORY);
  EXPECT_TRUE(gReader.picture.pixels.empty());
}

TEST_F(Place, SwapRedBlueExchangesFirstAndThirdByte) {
  gReader.image.info.width = 2;
  gReader.image.info.height = 1;
  decodeTile(0, 0, 2, 1);
  ASSERT_EQ(imgPlaceTile(&gReader, 0), 0);
  imgSwapRedBlue(&gReader.picture);
  // Before the swap the pixel is 0xCDAB0001, in memory 01 00 AB CD; afterwards it is AB 00 01 CD.
  EXPECT_EQ(pixel(1, 0), 0xCD0100ABu);
}

// Reads a TBHD chunk from a real stream.
int readHeaderFrom(const Bytes& data, ImageFile* image) {
  Bytes b;
  // The group size counts the 4-byte CIMG type, the 8-byte TBHD chunk header and the data.
  b.id("FOR4").be32(uint32_t(4 + 8 + data.size())).id("CIMG").id("TBHD");
  b.be32(uint32_t(data.size())).append(data.v);
  GroupInFile g(b);
  int r = g.enter();
  // iffReadHeader succeeds with a positive value, so zero or less is handed back as the failure;
  // imgReadHeader then replaces r with its own result, 0 on success.
  if (r == 0 && (r = iffReadHeader(&g.child)) > 0) {
    image->block = &g.child;
    r = imgReadHeader(image);
  }
  return r;
}

// The two 16-bit aspect halves, 1 and 2, join into 0x00010002. Channels and line sizes are derived
// rather than stored: colour plus matte makes 4 channels, so a line takes 4 x 640 bytes.
TEST(ReadHeader, FieldsInHostOrder) {
  ImageFile image;
  Bytes h;
  h.be32(640).be32(480).be16(1).be16(2).be32(IMG_COLOR | IMG_MATTE | IMG_ZBUF).be16(1).be16(80);
  h.be32(IMG_RLE);
  ASSERT_EQ(readHeaderFrom(h, &image), 0);
  EXPECT_EQ(image.info.width, 640u);
  EXPECT_EQ(image.info.height, 480u);
  EXPECT_EQ(image.info.aspect, 0x00010002u);
  EXPECT_EQ(image.info.flags, IMG_COLOR | IMG_MATTE | IMG_ZBUF);
  EXPECT_EQ(image.info.depth, 1);
  EXPECT_EQ(image.info.tileCount, 80);
  EXPECT_EQ(image.info.compression, IMG_RLE);
  EXPECT_EQ(image.info.channels, 4);
  EXPECT_EQ(image.colourLineBytes, 4u * 640);
  EXPECT_EQ(image.depthLineBytes, 4u * 640);
  EXPECT_TRUE(image.state & IMG_STATE_HEADER);
}

TEST(ReadHeader, ZeroSizeOrShortChunkFails) {
  ImageFile image;
  Bytes zero;
  // This chunk has the full 24 bytes, so it fails for its zero width; the 20-byte one below fails
  // for its length.
  zero.be32(0).be32(10).zeros(16);
  EXPECT_EQ(readHeaderFrom(zero, &image), IMG_BAD_HEADER);
  EXPECT_FALSE(image.state & IMG_STATE_HEADER);
  EXPECT_EQ(readHeaderFrom(Bytes().zeros(20), &image), IFF_SHORT);
}

}  // namespace

namespace {

// The chunk handler's single-step path must leave the same picture as decoding then placing.
TEST_F(Place, SingleStepPathMatchesDecodeThenPlace) {
  // In these payloads a count byte with the top bit set repeats the next sample, and one without
  // it introduces literals; the count is the low bits plus one. "RLE inside" covers 4 x 2 pixels,
  // so 0x87 or 0x07 fills a plane of 8. The damaged RLE case ends with 0x88, nine samples for
  // eight places. QRL repeats three-byte samples first and single bytes after; its damaged case
  // asks for 2 + 4 samples where 4 fit.
  struct Case {
    const char* what;
    uint32_t shrink, compression;
    TileRect rect;
    std::vector<uint8_t> payload;
  } cases[] = {
      {"RLE inside",
       1,
       IMG_RLE,
       {8, 4, 11, 5},
       {0x87, 1, 0x07, 1, 2, 3, 4, 5, 6, 7, 8, 0x87, 3, 0x87, 4}},
      {"raw inside", 1, IMG_RLE, {0, 0, 1, 0}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"RLE clipped", 1, IMG_RLE, {126, 62, 129, 63}, {0x87, 1, 0x87, 2, 0x87, 3, 0x87, 4}},
      {"RLE shrunk", 2, IMG_RLE, {2, 2, 5, 3}, {0x87, 1, 0x87, 2, 0x87, 3, 0x87, 4}},
      {"damaged RLE", 1, IMG_RLE, {0, 0, 3, 1}, {0x87, 1, 0x87, 2, 0x87, 3, 0x88, 4}},
      {"QRL", 1, IMG_QRL, {4, 4, 7, 4}, {0x83, 1, 2, 3, 0x83, 9}},
      {"damaged QRL", 1, IMG_QRL, {4, 4, 7, 4}, {0x81, 1, 2, 3, 0x83, 4, 5, 6, 0x83, 9}},
  };
  for (const Case& c : cases) {
    shrinkForTest = c.shrink;
    gReader.settle = fixedShrink;
    gReader.image.info.compression = c.compression;
    std::vector<uint8_t> pictures[2];
    for (int way = 0; way < 2; ++way) {
      // Each way starts from a fresh picture; otherwise pixels left by the first way could hide
      // ones the second failed to write.
      imgFreePicture(&gReader.picture);
      decodeTile(0, 0, 128, 64);  // a known background everywhere
      ASSERT_EQ(imgPlaceTile(&gReader, 0), 0);
      gReader.image.tileRect = c.rect;
      const uint32_t n = uint32_t(c.payload.size());
      if (way == 0) {
        // Zero is accepted because damaged tiles decode to 0.
        ASSERT_GE(imgDecodeTile(&gReader.image, c.payload.data(), n), 0) << c.what;
        ASSERT_EQ(imgPlaceTile(&gReader, 0), 0) << c.what;
      } else {
        ASSERT_EQ(imgDecodeAndPlace(&gReader, c.payload.data(), n, 0), 0) << c.what;
      }
      pictures[way].assign(gReader.picture.pixels.begin(), gReader.picture.pixels.end());
    }
    EXPECT_EQ(pictures[0], pictures[1]) << c.what;
  }
}

}  // namespace

namespace {

// Each plane holds four samples, row 3 before row 4. The second plane alternates 0x00 and 0x10, so
// the floats are 0x40000000 (2.0) and 0x40100000 (2.25). The zero checks look just right of the
// tile and just past its last row.
TEST_F(Place, SingleStepDepthLandsInItsRows) {
  level.blockId = iffId("ZBUF");
  gReader.image.tileRect = {2, 3, 3, 4};  // 2 x 2
  // Planes, most significant first: 2.0, 2.25 in each row.
  const uint8_t planes[] = {0x83, 0x40, 0x03, 0x00, 0x10, 0x00, 0x10, 0x83, 0x00, 0x83, 0x00};
  ASSERT_EQ(imgDecodeAndPlace(&gReader, planes, sizeof planes, 1), 0);
  const DepthPlane& z = gReader.picture.depthPlane;
  ASSERT_EQ(z.size(), 128u * 64);
  EXPECT_EQ(z[3 * 128 + 2], 2.0f);
  EXPECT_EQ(z[3 * 128 + 3], 2.25f);
  EXPECT_EQ(z[4 * 128 + 2], 2.0f);
  EXPECT_EQ(z[4 * 128 + 3], 2.25f);
  EXPECT_EQ(z[3 * 128 + 4], 0.0f);
  EXPECT_EQ(z[5 * 128 + 2], 0.0f);
}

}  // namespace

namespace {

// A tile of many bands, shrunk and cut at the picture's edge, lands as when decoded whole.
TEST_F(Place, ShrunkLargeTileLandsAsWhenDecodedWhole) {
  shrinkForTest = 3;
  gReader.settle = fixedShrink;
  gReader.image.info.width = 1000;
  gReader.image.info.height = 700;
  const uint16_t w = 999, h = 702;
  // The rectangle ends at x 1005 and y 706, beyond the last column 999 and row 699, so clipping
  // and shrinking act together.
  gReader.image.tileRect = {7, 5, uint16_t(7 + w - 1), uint16_t(5 + h - 1)};
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      raw.insert(raw.end(),
                 {uint8_t(y >> 8), uint8_t(x), uint8_t(x >> 8), uint8_t(y)});  // pixel x | y << 16
  std::vector<uint8_t> pictures[2];
  for (int way = 0; way < 2; ++way) {
    imgFreePicture(&gReader.picture);
    if (way == 0) {
      ASSERT_GT(imgDecodeTile(&gReader.image, raw.data(), uint32_t(raw.size())), 0);
      ASSERT_EQ(imgPlaceTile(&gReader, 0), 0);
    } else {
      // Dropping the buffer left by the whole decode lets the size check below measure the
      // combined call alone, which must hold less than half the tile.
      imgFreeBuffers(&gReader.image);
      ASSERT_EQ(imgDecodeAndPlace(&gReader, raw.data(), uint32_t(raw.size()), 0), 0);
      EXPECT_LT(gReader.image.tilePixels.size(), raw.size() / 2);
    }
    pictures[way].assign(gReader.picture.pixels.begin(), gReader.picture.pixels.end());
  }
  EXPECT_TRUE(pictures[0] == pictures[1]);
  // The tile starts at display (7 / 3, 5 / 3); from there every third pixel of every third row.
  EXPECT_EQ(pixel(100, 200), uint32_t((100 - 2) * 3 | (200 - 1) * 3 << 16));
}

}  // namespace
