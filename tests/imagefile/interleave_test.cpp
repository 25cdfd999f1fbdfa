// Building pixels from run-length planes: the vector interleaving against the portable one and
// a byte-wise one, and whole tiles placed into a picture wide enough that its rows are written
// past the caches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagefile/image.h"
#include "imagefile/reader.h"

namespace {

using B = std::vector<uint8_t>;

B Plane(size_t n, int seed) {
  B v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * (7 + 2 * seed) + 3 * seed + 1);
  return v;
}

TEST(Interleave, BothPathsMatchAByteWiseBuild) {
  using Build =
      void (*)(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, size_t);
  const struct {
    const char* name;
    Build build;
  } paths[] = {{"vector", imgInterleavePlanes}, {"portable", imgInterleavePlanesPortable}};
  // Lengths around the vector width, unaligned output, with and without alpha; the bytes
  // after the pixels stay untouched.
  for (const auto& path : paths)
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 64u, 1027u})
      for (size_t offset : {0u, 1u, 4u})
        for (bool alpha : {true, false}) {
          SCOPED_TRACE(std::string(path.name) + " n=" + std::to_string(n) +
                       " offset=" + std::to_string(offset) + (alpha ? " alpha" : ""));
          const B b = Plane(n, 1), g = Plane(n, 2), r = Plane(n, 3), a = Plane(n, 4);
          B out(offset + n * 4 + 8, 0x5A), want = out;
          for (size_t i = 0; i < n; ++i) {
            want[offset + i * 4] = b[i];
            want[offset + i * 4 + 1] = g[i];
            want[offset + i * 4 + 2] = r[i];
            want[offset + i * 4 + 3] = alpha ? a[i] : 255;
          }
          path.build(out.data() + offset, b.data(), g.data(), r.data(), alpha ? a.data() : nullptr,
                     n);
          EXPECT_EQ(out, want);
        }
}

// Run-length packets of one plane: runs where samples repeat, literals elsewhere.
void encodeRuns(const B& in, B& out) {
  for (size_t i = 0; i < in.size();) {
    const size_t room = std::min<size_t>(128, in.size() - i);
    size_t k = 1;
    while (k < room && in[i + k] == in[i]) ++k;
    if (k >= 2) {
      out.push_back(uint8_t(0x80 | (k - 1)));
      out.push_back(in[i]);
    } else {
      while (k < room && !(k + 1 < room && in[i + k] == in[i + k + 1])) ++k;
      out.push_back(uint8_t(k - 1));
      out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + k));
    }
    i += k;
  }
}

// A 1090 x 70 picture in tiles of 64 x 64 (the last column two pixels wide, the last row six
// high), each RLE tile placed in one step: every pixel as the slots say, in file order and in
// the view's order, with and without a matte and with a lookup on one slot.
TEST(Interleave, TilesOfAWidePictureLandWhole) {
  constexpr uint32_t W = 1090, H = 70, T = 64;
  auto sample = [](uint32_t x, uint32_t y, int slot) {
    if ((x / 9 + y / 5) % 3 != 0) return uint8_t(slot * 50 + 7);  // runs
    return uint8_t((x * 31 + y * 17) * (slot + 1) >> 2);          // noise
  };
  uint8_t invert[256];
  for (int v = 0; v < 256; ++v) invert[v] = uint8_t(255 - v);
  const struct {
    const char* what;
    bool matte, view, lookup;
  } cases[] = {{"matte", true, false, false},
               {"matte, view order", true, true, false},
               {"no matte", false, false, false},
               {"no matte, view order", false, true, false},
               {"lookup on green", true, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageReader reader;
    IffFile level{};
    level.blockId = iffId("RGBA");
    reader.image.block = &level;
    reader.image.info.width = W;
    reader.image.info.height = H;
    reader.image.info.flags = IMG_COLOR | (c.matte ? IMG_MATTE : 0);
    reader.image.info.compression = IMG_RLE;
    reader.image.info.channels = c.matte ? 4 : 3;
    reader.image.state = IMG_STATE_HEADER;
    reader.image.viewOrder = c.view;
    reader.image.slotLookup[2] = c.lookup ? invert : nullptr;
    for (uint32_t y1 = 0; y1 < H; y1 += T)
      for (uint32_t x1 = 0; x1 < W; x1 += T) {
        const uint32_t x2 = std::min(x1 + T, W) - 1, y2 = std::min(y1 + T, H) - 1;
        reader.image.tileRect = {uint16_t(x1), uint16_t(y1), uint16_t(x2), uint16_t(y2)};
        B payload;
        for (int slot = c.matte ? 0 : 1; slot < 4; ++slot) {
          B plane;
          for (uint32_t y = y1; y <= y2; ++y)
            for (uint32_t x = x1; x <= x2; ++x) plane.push_back(sample(x, y, slot));
          encodeRuns(plane, payload);
        }
        ASSERT_EQ(imgDecodeAndPlace(&reader, payload.data(), uint32_t(payload.size()), 0), 0);
      }
    ASSERT_EQ(reader.image.damagedTileCount, 0u);
    ASSERT_GE(reader.picture.pixels.size(), size_t(W) * H * 4);
    size_t wrong = 0;
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t x = 0; x < W; ++x) {
        const uint8_t* p = &reader.picture.pixels[(size_t(y) * W + x) * 4];
        uint8_t want[4] = {sample(x, y, 1), sample(x, y, 2), sample(x, y, 3),
                           c.matte ? sample(x, y, 0) : uint8_t(255)};
        if (c.lookup) want[1] = invert[want[1]];
        if (c.view) std::swap(want[0], want[2]);
        wrong += std::memcmp(p, want, 4) != 0;
      }
    EXPECT_EQ(wrong, 0u);
    imgFreePicture(&reader.picture);
    imgFreeBuffers(&reader.image);
  }
}

}  // namespace
