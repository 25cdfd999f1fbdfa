// Tables installed as decode-time lookups give the same picture as the same
// tables applied to the decoded frame.
#include <gtest/gtest.h>

#include <vector>

#include "imagefile/image.h"
#include "viewer/lookups.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes one 4 x 2 RGBA tile of a colour image with matte and turns it into
// red, green, blue, matte pixels as the loader does.
Bytes decodeTile(uint32_t compression, const Bytes& payload, bool withTables) {
  ImageFile image;
  IffFile level{};
  level.blockId = iffId("RGBA");
  image.block = &level;
  image.info.width = 4;
  image.info.height = 2;
  image.info.flags = IMG_COLOR | IMG_MATTE;
  image.info.compression = compression;
  image.info.channels = imgChannels(image.info.flags);
  image.state = IMG_STATE_HEADER;
  image.tileRect = {0, 0, 3, 1};
  // The loader installs the tables this way when there is no frame cache.
  for (int slot = 0; slot < 4; ++slot)
    image.slotLookup[slot] = withTables ? lookupTables.table[slot] : nullptr;
  int r = imgDecodeTile(&image, payload.data(), static_cast<uint32_t>(payload.size()));
  EXPECT_EQ(r, 32);
  if (r != 32) return {};
  ImageBuffer buffer;
  buffer.pixels.assign(image.tilePixels.begin(), image.tilePixels.begin() + 32);
  buffer.displayWidth = 4;
  buffer.displayHeight = 2;
  imgSwapRedBlue(&buffer);
  return {buffer.pixels.begin(), buffer.pixels.end()};
}

TEST(DecodeLookups, SameAsLookupsOnTheDecodedFrame) {
  // The same eight pixels (alpha, blue, green, red) in each layout: a varied
  // bottom row and a flat top row, so the coded tiles are shorter than raw.
  const Bytes raw = {255, 0,   10,  20,  128, 30,  40,  50,  0,   60,  70,
                     80,  7,   90,  100, 110, 200, 150, 160, 170, 200, 150,
                     160, 170, 200, 150, 160, 170, 200, 150, 160, 170};
  Bytes rle;
  for (int slot = 0; slot < 4; ++slot) {
    rle.push_back(0x03);  // four literal samples
    for (int p = 0; p < 4; ++p) rle.push_back(raw[4 * p + slot]);
    rle.insert(rle.end(), {0x83, raw[16 + slot]});  // a run of four
  }
  Bytes qrl = {0x03};  // bottom row: four literal pixels
  for (int p = 0; p < 4; ++p)
    qrl.insert(qrl.end(), {raw[4 * p + 1], raw[4 * p + 2], raw[4 * p + 3]});
  qrl.insert(qrl.end(), {0x83, raw[17], raw[18], raw[19]});  // top row: one run
  qrl.push_back(0x03);                                       // alpha rows
  for (int p = 0; p < 4; ++p) qrl.push_back(raw[4 * p]);
  qrl.insert(qrl.end(), {0x83, raw[16]});

  const struct {
    const char* what;
    float gamma;
    int negateBlue, cineon;
    float offsetRed;
  } settings[] = {{"gamma 2.2", 2.2f, 0, 0, 0},
                  {"negative blue, offset red", 1.0f, 1, 0, -12},
                  {"tone curve", 1.0f, 0, 1, 0}};
  const struct {
    uint32_t compression;
    const Bytes& payload;
  } layouts[] = {{IMG_UNCOMPRESSED, raw}, {IMG_RLE, rle}, {IMG_QRL, qrl}};

  for (const auto& s : settings) {
    viewState = ViewState{};
    viewState.negate[CH_BLUE] = s.negateBlue;
    viewState.offset[CH_RED] = s.offsetRed;
    viewState.cineonToLinear = s.cineon;
    StartLookups(s.gamma);
    ASSERT_EQ(viewState.lookupActive, 1);
    for (const auto& l : layouts) {
      SCOPED_TRACE(std::string(s.what) + ", compression " + std::to_string(l.compression));
      Bytes plain = decodeTile(l.compression, l.payload, false);
      Bytes looked = decodeTile(l.compression, l.payload, true);
      ASSERT_EQ(plain.size(), 32u);
      EXPECT_NE(plain, looked);
      viewState.viewMode = VIEW_COLOR;
      const uint8_t* shown = ApplyLookups(plain.data(), 4, 2);
      EXPECT_EQ(Bytes(shown, shown + 32), looked);
      for (int p = 0; p < 8; ++p) EXPECT_EQ(looked[4 * p + 3], raw[4 * p]) << "matte untouched";
    }
  }
}

}  // namespace
