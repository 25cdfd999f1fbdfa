/*
 * Holds the AVX2 pixel loops to the portable ones, byte for byte. Each test makes repeatable
 * pseudo-random input, runs both kernels on it and compares the outputs, so the portable loop
 * serves as the reference and no expected pixels are written down. Without AVX2 there is nothing
 * to compare and the tests skip. A last test covers the choice of kernel through the environment.
 */
#include "viewer/view_kernels.h"

#include "viewer/bump.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Run = std::function<void(LookupKernel, const uint8_t*, const uint8_t*, uint8_t*, size_t)>;

struct Case {
  const char* label;
  Run run;
};

// Bump colour shares as the view computes them for a share b of 1..256.
uint32_t scaleFor(int b) { return static_cast<uint32_t>(b * 1.5360258 / 0.6); }
// For b = 100 the scale is 256 and the base 156 * 256 = 39936; for b = 256 the base is 0 and the
// scale 655.
uint32_t baseFor(int b) { return static_cast<uint32_t>(256 - b) * 256; }

// Captures b by value, since the returned function runs after this call has ended.
Run bumpColour(int b) {
  return [b](LookupKernel k, const uint8_t* src, const uint8_t* shade, uint8_t* out, size_t n) {
    BumpColourPixels(k, src, shade, out, n, scaleFor(b), baseFor(b));
  };
}

Run plane(int byte, bool reverse) {
  return [=](LookupKernel k, const uint8_t* src, const uint8_t*, uint8_t* out, size_t n) {
    PlanePixels(k, src, out, n, byte, reverse);
  };
}

// The vector loops against the portable ones, on noise and on the extremes
// (all 0, all 255), at lengths that end inside a block.
TEST(ViewKernels, VectorLoopsAgreeWithThePortableOnes) {
  // All loops share one signature, so each wrapper drops the buffer its loop does not read:
  // luminance ignores the second one, gray from levels ignores the pixels.
  const Case cases[] = {
      {"red plane", plane(0, false)},
      {"green plane", plane(1, false)},
      {"blue plane", plane(2, false)},
      {"matte plane", plane(3, false)},
      {"reversed matte", plane(3, true)},
      {"luminance", [](LookupKernel k, const uint8_t* src, const uint8_t*, uint8_t* out,
                       size_t n) { LuminancePixels(k, src, out, n); }},
      {"gray from levels", [](LookupKernel k, const uint8_t*, const uint8_t* levels, uint8_t* out,
                              size_t n) { GrayPixels(k, levels, out, n); }},
      {"bump colour 1", bumpColour(1)},
      {"bump colour 100", bumpColour(100)},
      {"bump colour 256", bumpColour(256)},
  };
  // Lengths on both sides of 8 and 32; 1000 is a multiple of 8 but not of 32.
  const size_t pixelCounts[] = {1, 7, 8, 9, 31, 33, 1000};
  const int fills[] = {-1, 0, 255};  // -1: noise
  if (!LookupKernelAvailable(LookupKernel::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
  uint32_t seed = 3;
  for (const Case& c : cases) {
    for (size_t n : pixelCounts) {
      for (int fill : fills) {
        std::vector<uint8_t> src(4 * n), shade(n);
        auto next = [&] {
          // The unsigned product wraps at 32 bits, and the top byte is taken because the low bits
          // of such a generator repeat after short periods.
          return static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        };
        for (auto& v : src) v = fill < 0 ? next() : static_cast<uint8_t>(fill);
        for (auto& v : shade) v = fill < 0 ? next() : static_cast<uint8_t>(fill);
        // The 32 spare bytes are compared too, so a vector loop that writes past 4 * n where the
        // portable one does not shows up as a difference.
        std::vector<uint8_t> want(4 * n + 32, 0xA5), got(4 * n + 32, 0xA5);
        c.run(LookupKernel::Portable, src.data(), shade.data(), want.data(), n);
        c.run(LookupKernel::Avx2, src.data(), shade.data(), got.data(), n);
        ASSERT_EQ(got, want) << c.label << ", " << n << " pixels, fill " << fill;
      }
    }
  }
}

// The linear Z view's range and levels from the vector loop against the portable one: depths
// of a render (a slope with noise), with zeros (no depth), non-numbers and infinities among
// them, at lengths that end inside a block; the levels also in place, as the view makes them.
TEST(ViewKernels, ZViewAgreesWithThePortableLoop) {
  if (!LookupKernelAvailable(LookupKernel::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Mix {
    const char* label;
    std::vector<float> special;  // spread over the depths, one every 5 pixels ...
    bool every;                  // ... or in turns on every pixel
  } mixes[] = {
      {"plain depths", {}, false},
      {"zeros", {0.0f, -0.0f}, false},
      {"non-numbers", {nan, 0.0f}, false},
      {"infinities", {inf, -inf, 3.0f}, false},
      {"nothing but zeros", {0.0f, -0.0f}, true},
      {"nothing but non-numbers and zeros", {nan, 0.0f, nan}, true},
      {"one distinct depth", {7.5f}, true},
      {"huge and tiny", {3e38f, -3e38f, 1e-30f}, false},
  };
  const size_t pixelCounts[] = {1, 7, 8, 9, 17, 1000};
  uint32_t seed = 5;
  for (const Mix& m : mixes) {
    for (size_t n : pixelCounts) {
      std::vector<float> z(n);
      for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The noise reaches about 0.066, more than the slope's 0.01 a pixel, so neighbouring
        // depths are not in order.
        z[i] = 1.0f + 0.01f * static_cast<float>(i) + static_cast<float>(seed >> 16) * 1e-6f;
        // Special values go to pixels 2, 7, 12 and so on, in turn. As 5 and 8 share no factor,
        // over 1000 pixels they fall on every position within a group of eight.
        if (m.every)
          z[i] = m.special[i % m.special.size()];
        else if (!m.special.empty() && i % 5 == 2)
          z[i] = m.special[(i / 5) % m.special.size()];
      }
      float lo[2] = {FLT_MAX, FLT_MAX}, hi[2] = {-FLT_MAX, -FLT_MAX};
      bool any[2];
      const LookupKernel kernels[2] = {LookupKernel::Portable, LookupKernel::Avx2};
      for (int k = 0; k < 2; ++k) any[k] = ZLinearRange(kernels[k], z.data(), n, &lo[k], &hi[k]);
      ASSERT_EQ(any[1], any[0]) << m.label << ", " << n << " pixels";
      // Compares bits, because == would treat 0 and -0 as equal and a NaN as unequal to itself.
      ASSERT_EQ(std::memcmp(&lo[1], &lo[0], 4), 0) << m.label << ", " << n << ": " << lo[1];
      ASSERT_EQ(std::memcmp(&hi[1], &hi[0], 4), 0) << m.label << ", " << n << ": " << hi[1];
      // Taken in double: 3e38 - -3e38 = 6e38 would overflow a float.
      const double range = static_cast<double>(hi[0]) - lo[0];
      // Makes the range 200 units long: a range of 10 gives 20 per unit of depth. Where all depths
      // are equal the range is 0, and 1 stands in to avoid dividing by zero.
      const double perUnit = 1.0 / ((range == 0.0 ? 1.0 : range) * 0.005);
      std::vector<uint8_t> want(4 * n + 32, 0xA5), got(4 * n + 32, 0xA5);
      ZLinearPixels(LookupKernel::Portable, z.data(), want.data(), n, lo[0], perUnit);
      ZLinearPixels(LookupKernel::Avx2, z.data(), got.data(), n, lo[0], perUnit);
      ASSERT_EQ(got, want) << m.label << ", " << n << " pixels";
      std::vector<float> inPlace = z;
      // A depth and an output pixel are both 4 bytes, so the output exactly covers the input. The
      // loop must therefore read a block's depths before it writes over them.
      ZLinearPixels(LookupKernel::Avx2, inPlace.data(), reinterpret_cast<uint8_t*>(inPlace.data()),
                    n, lo[0], perUnit);
      ASSERT_EQ(std::memcmp(inPlace.data(), want.data(), 4 * n), 0) << m.label << ", in place";
    }
  }
}

TEST(ViewKernels, PortableWhenTheEnvironmentSaysSo) {
  // The test does not set the variable itself, so it checks something only when run with
  // PIXMO_KERNELS=portable; the null check must come before strcmp.
  const char* v = std::getenv("PIXMO_KERNELS");
  if (!v || std::strcmp(v, "portable") != 0) GTEST_SKIP() << "PIXMO_KERNELS is not portable";
  EXPECT_EQ(BestViewKernel(), LookupKernel::Portable);
  EXPECT_EQ(BestLookupKernel(), LookupKernel::Portable);
  EXPECT_EQ(BestBumpTableKernel(), BumpTableKernel::Portable);
}

}  // namespace
