#include "viewer/bump.h"

#include <array>
#include <bit>
#include <cmath>

namespace {

// Entry i: the square root of a float with exponent field 126 + (i >> 9) and
// the top mantissa bits (i & 0x1FF) << 14, minus the halved exponent part the
// lookup adds back.
std::array<uint32_t, 1024> makeSqrtTable() {
  std::array<uint32_t, 1024> t{};
  for (uint32_t i = 0; i < 1024; ++i) {
    uint32_t bits = ((126u + (i >> 9)) << 23) | ((i & 0x1FFu) << 14);
    float x = std::bit_cast<float>(bits);
    float root = std::sqrt(x);
    t[i] = std::bit_cast<uint32_t>(root) - ((bits >> 1) & 0x3F800000u);
  }
  return t;
}

const std::array<uint32_t, 1024> kSqrtTable = makeSqrtTable();

float bumpScale() {
  static const float s = 255.0f / SqrtApprox(2.36f);
  return s;
}

uint8_t clampShade(float v) {
  if (!(v > 0.0f)) return 0;  // negative, or not a number after an absurd gain
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

inline uint8_t shade(float S, float g, int dx, int dy) {
  float gx = g * static_cast<float>(dx);
  float gy = g * static_cast<float>(dy);
  return clampShade(S * (0.6f + gx + gy) / SqrtApprox(1.0f + gx * gx + gy * gy));
}

}  // namespace

float SqrtApprox(float x) {
  uint32_t bits = std::bit_cast<uint32_t>(x);
  return std::bit_cast<float>(((bits >> 1) & 0x3F800000u) + kSqrtTable[(bits >> 14) & 0x3FFu]);
}

uint8_t BumpShade(float gain, int dx, int dy) { return shade(bumpScale(), gain * -0.25f, dx, dy); }

uint8_t BumpFlatShade() { return clampShade(bumpScale() * 0.6f); }

void BuildBumpShadeTable(uint8_t* table, float gain) {
  float S = bumpScale();
  float g = gain * -0.25f;
  for (int dy = -256; dy < 256; ++dy) {
    uint8_t* row = table + static_cast<size_t>(dy + 256) * kBumpTableSide + 256;
    for (int dx = -256; dx < 256; ++dx) row[dx] = shade(S, g, dx, dy);
  }
}

void ShadeRows(const uint8_t* heights, int width, int height, int row0, int row1, float gain,
               const uint8_t* table, uint8_t* out) {
  if (row0 < 0) row0 = 0;
  if (row1 > height) row1 = height;
  float S = bumpScale();
  float g = gain * -0.25f;
  size_t w = static_cast<size_t>(width);
  for (int y = row0; y < row1; ++y) {
    const uint8_t* h = heights + static_cast<size_t>(y) * w * 4;
    // The first row has no row before it: dy = 0 there.
    const uint8_t* below = y > 0 ? h - w * 4 : h;
    uint8_t* o = out + static_cast<size_t>(y) * w;
    if (table) {
      const uint8_t* center = table + 256 * kBumpTableSide + 256;
      int left = h[0];
      for (size_t x = 0; x < w; ++x) {
        int c = h[4 * x];
        int dx = c - left;
        int dy = below[4 * x] - c;
        o[x] = center[dy * kBumpTableSide + dx];
        left = c;
      }
    } else {
      int left = h[0];
      for (size_t x = 0; x < w; ++x) {
        int c = h[4 * x];
        o[x] = shade(S, g, c - left, below[4 * x] - c);
        left = c;
      }
    }
  }
}
