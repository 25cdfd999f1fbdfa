#include "viewer/view_kernels.h"

#include "viewer/bump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using Run = std::function<void(LookupKernel, const uint8_t*, const uint8_t*, uint8_t*, size_t)>;

struct Case {
  const char* label;
  Run run;
};

// Bump colour shares as the view computes them for a share b of 1..256.
uint32_t scaleFor(int b) { return static_cast<uint32_t>(b * 1.5360258 / 0.6); }
uint32_t baseFor(int b) { return static_cast<uint32_t>(256 - b) * 256; }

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
  const size_t pixelCounts[] = {1, 7, 8, 9, 31, 33, 1000};
  const int fills[] = {-1, 0, 255};  // -1: noise
  if (!LookupKernelAvailable(LookupKernel::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
  uint32_t seed = 3;
  for (const Case& c : cases) {
    for (size_t n : pixelCounts) {
      for (int fill : fills) {
        std::vector<uint8_t> src(4 * n), shade(n);
        auto next = [&] {
          return static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        };
        for (auto& v : src) v = fill < 0 ? next() : static_cast<uint8_t>(fill);
        for (auto& v : shade) v = fill < 0 ? next() : static_cast<uint8_t>(fill);
        std::vector<uint8_t> want(4 * n + 32, 0xA5), got(4 * n + 32, 0xA5);
        c.run(LookupKernel::Portable, src.data(), shade.data(), want.data(), n);
        c.run(LookupKernel::Avx2, src.data(), shade.data(), got.data(), n);
        ASSERT_EQ(got, want) << c.label << ", " << n << " pixels, fill " << fill;
      }
    }
  }
}

TEST(ViewKernels, PortableWhenTheEnvironmentSaysSo) {
  const char* v = std::getenv("PIXMO_KERNELS");
  if (!v || std::strcmp(v, "portable") != 0) GTEST_SKIP() << "PIXMO_KERNELS is not portable";
  EXPECT_EQ(BestViewKernel(), LookupKernel::Portable);
  EXPECT_EQ(BestLookupKernel(), LookupKernel::Portable);
  EXPECT_EQ(BestBumpTableKernel(), BumpTableKernel::Portable);
}

}  // namespace
