// The look's conversion of float samples to 8 bits against the documented formula, sample by
// sample over the whole range, and its inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "look/look.h"

using pixmo::tools::ByteCurve;
using pixmo::tools::Look;
using pixmo::tools::Transform;

namespace {

double Encode(Transform t, double v) {
  if (t == Transform::Raw) return v;
  return v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

TEST(ByteCurve, EverySampleAsTheFormulaSays) {
  struct Case {
    Transform transform;
    double stops;
  } cases[] = {{Transform::Srgb, 0}, {Transform::Srgb, 1.5}, {Transform::Srgb, -3},
               {Transform::Srgb, 6}, {Transform::Raw, 0},    {Transform::Raw, 0.5},
               {Transform::Raw, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(pixmo::tools::transformName(c.transform)) + " " +
                 std::to_string(c.stops));
    Look look;
    look.transform = c.transform;
    look.exposure = c.stops;
    ByteCurve curve;
    std::string error;
    ASSERT_TRUE(curve.prepare(look, error)) << error;
    const double gain = std::exp2(c.stops);
    int wrong = 0;
    // Every 64th float from below the smallest level to above white, and the edges.
    for (uint32_t bits = 0x30000000; bits < 0x40800000; bits += 64) {
      float v;
      std::memcpy(&v, &bits, 4);
      const double level = Encode(c.transform, double(v) * gain) * 255;
      const int want = level <= 0 ? 0 : level >= 255 ? 255 : int(level + 0.5);
      wrong += curve.byte(v) != want;
    }
    EXPECT_EQ(wrong, 0);
    for (float v : {0.0f, -0.0f, -1.0f, NAN, INFINITY, -INFINITY, 1e30f}) {
      const int want = v > 0 ? 255 : 0;
      EXPECT_EQ(curve.byte(v), want) << v;
    }
    // Halves by their table, as their float value.
    for (uint32_t h = 0; h < 65536; ++h) {
      Imath::half half;
      half.setBits(uint16_t(h));
      ASSERT_EQ(curve.byte(half), curve.byte(float(half))) << h;
    }
    // The inverse gives every byte back.
    uint8_t bytes[256 * 4], back[256 * 4] = {};
    for (int b = 0; b < 256; ++b) bytes[4 * b] = bytes[4 * b + 1] = bytes[4 * b + 2] = uint8_t(b);
    float linear[256 * 3];
    curve.linearRow(bytes, 256, linear);
    curve.colourRow(linear, 256, back);
    for (int b = 0; b < 256; ++b) ASSERT_EQ(back[4 * b], b);
  }
}

}  // namespace
