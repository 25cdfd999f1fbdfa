#include "viewer/lookup_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Tables {
  uint8_t t[4][256];
  // The pointers aim into this object's own arrays, so a copied Tables would still point at the
  // source's tables; pass it by reference.
  const uint8_t* forByte[4] = {t[0], t[1], t[2], t[3]};
};

void fill(uint8_t* table, int kind) {
  for (int i = 0; i < 256; ++i) {
    switch (kind) {
      case 0:
        table[i] = static_cast<uint8_t>(i);
        break;  // identity
      case 1:
        table[i] = static_cast<uint8_t>(255 - i);
        break;  // negative
      case 2:
        table[i] = static_cast<uint8_t>((i * i) >> 8);
        break;  // gamma-like
      default:
        table[i] = static_cast<uint8_t>(i * 37 + 11);
        break;  // scrambled
    }
  }
}

std::vector<uint8_t> reference(const std::vector<uint8_t>& src, const Tables& t) {
  std::vector<uint8_t> out(src.size());
  for (size_t i = 0; i < src.size(); ++i) out[i] = t.t[i % 4][src[i]];
  return out;
}

// Every kernel this processor has, on table mixes that take each of its
// paths (no table, one shared curve, several distinct ones, all four
// different) and on lengths that end inside a block.
TEST(LookupKernels, AgreeWithTheByteTablesOnEveryMix) {
  const int mixes[][4] = {
      {0, 0, 0, 0}, {2, 2, 2, 0}, {0, 2, 2, 2}, {1, 2, 3, 0}, {1, 2, 3, 1},
      {3, 0, 3, 0}, {1, 1, 1, 1}, {3, 2, 1, 3}, {0, 0, 0, 3}, {3, 3, 3, 3},
      {3, 1, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0},  // one pair of a pixel copied, the other looked up
  };
  // 1024 pixels run a ramp, so each byte of a pixel meets all 256 values.
  const size_t pixelCounts[] = {1, 7, 8, 9, 15, 16, 17, 64, 65, 100, 1021, 1024};
  uint32_t seed = 7;
  for (LookupKernel k : {LookupKernel::Portable, LookupKernel::Avx2, LookupKernel::Avx512Vbmi}) {
    if (!LookupKernelAvailable(k)) continue;
    SCOPED_TRACE(LookupKernelName(k));
    for (const auto& mix : mixes) {
      Tables t;
      for (int b = 0; b < 4; ++b) fill(t.t[b], mix[b]);
      for (size_t n : pixelCounts) {
        std::vector<uint8_t> src(4 * n);
        for (size_t i = 0; i < src.size(); ++i)
          src[i] = n == 1024 ? static_cast<uint8_t>(i / 4)
                             : static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        // Guard bytes past the end must stay untouched.
        std::vector<uint8_t> dst(4 * n + 64, 0xA5);
        LookupBytes(k, src.data(), dst.data(), src.size(), t.forByte);
        ASSERT_EQ(std::vector<uint8_t>(dst.begin(), dst.begin() + 4 * n), reference(src, t))
            << "mix " << mix[0] << mix[1] << mix[2] << mix[3] << " pixels " << n;
        for (size_t i = 4 * n; i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xA5) << "wrote past the end";
      }
    }
  }
}

TEST(LookupKernels, PortableIsAlwaysThereAndBestIsAvailable) {
  EXPECT_TRUE(LookupKernelAvailable(LookupKernel::Portable));
  EXPECT_TRUE(LookupKernelAvailable(BestLookupKernel()));
  if (!LookupKernelAvailable(LookupKernel::Avx512Vbmi))
    GTEST_LOG_(INFO) << "this processor has no byte permutes; only the portable kernel was checked";
}

}  // namespace
