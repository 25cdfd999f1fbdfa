// The end-of-form red/blue exchange: vector path and portable path against a byte-wise one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imagefile/image.h"

namespace {

std::vector<uint8_t> Pattern(size_t bytes) {
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

TEST(SwapRedBlue, BothPathsMatchAByteWiseExchange) {
  using Swap = void (*)(uint8_t*, size_t);
  const struct {
    const char* name;
    Swap swap;
  } paths[] = {{"vector", imgSwapRedBlueBytes}, {"portable", imgSwapRedBluePortable}};
  // Lengths around the vector width, from unaligned starts; the bytes around stay untouched.
  for (const auto& path : paths)
    for (size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 17u, 1027u})
      for (size_t offset : {0u, 1u, 3u}) {
        SCOPED_TRACE(std::string(path.name) + " n=" + std::to_string(n) +
                     " offset=" + std::to_string(offset));
        std::vector<uint8_t> data = Pattern(n * 4 + offset + 8);
        std::vector<uint8_t> want = data;
        for (size_t i = 0; i < n; ++i) std::swap(want[offset + i * 4], want[offset + i * 4 + 2]);
        path.swap(data.data() + offset, n);
        EXPECT_EQ(data, want);
      }
}

TEST(SwapRedBlue, OnlyThePictureOfALargerBuffer) {
  ImageBuffer b;
  b.displayWidth = 3;
  b.displayHeight = 2;
  const std::vector<uint8_t> kept = Pattern(10 * 4);  // kept from a larger picture
  b.pixels.assign(kept.begin(), kept.end());
  std::vector<uint8_t> want = kept;
  for (size_t i = 0; i < 6; ++i) std::swap(want[i * 4], want[i * 4 + 2]);
  imgSwapRedBlue(&b);
  EXPECT_EQ(std::vector<uint8_t>(b.pixels.begin(), b.pixels.end()), want);
}

}  // namespace
