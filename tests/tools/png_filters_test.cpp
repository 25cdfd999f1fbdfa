// PNG's row filters undone, the vector path and the portable one alike, against the filters
// applied the plain way: every type, every pixel size, rows of several lengths.
#include "png_filters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

int nearest(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Row `row` filtered with `type` against `prior` (both unfiltered).
std::vector<uint8_t> filtered(int type, const std::vector<uint8_t>& row,
                              const std::vector<uint8_t>& prior, size_t bpp) {
  std::vector<uint8_t> out(row.size());
  for (size_t i = 0; i < row.size(); ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
    const int p = type == 1   ? a
                  : type == 2 ? b
                  : type == 3 ? (a + b) / 2
                  : type == 4 ? nearest(a, b, c)
                              : 0;
    out[i] = uint8_t(row[i] - p);
  }
  return out;
}

TEST(PngFilters, EveryTypeAndPixelSizeUndoesWhatTheFilterDid) {
  std::mt19937 random(7);
  using Undo = void (*)(int, uint8_t*, const uint8_t*, size_t, size_t);
  const struct {
    const char* name;
    Undo undo;
  } paths[] = {{"vector where there is one", pixmo::tools::unfilterRow},
               {"portable", pixmo::tools::unfilterRowPortable}};
  for (const auto& path : paths)
    for (size_t bpp : {1, 2, 3, 4, 6, 8})
      for (size_t pixels : {1, 2, 5, 64, 1921})
        for (int type = 0; type <= 4; ++type)
          for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(std::string(path.name) + " bpp " + std::to_string(bpp) + " pixels " +
                         std::to_string(pixels) + " type " + std::to_string(type) + " kind " +
                         std::to_string(kind));
            const size_t bytes = bpp * pixels;
            // Noise, extremes (0 and 255 side by side: the predictions' widest spread) and a
            // smooth ramp, the picture-like case.
            std::vector<uint8_t> prior(bytes + 8), row(bytes);
            for (size_t i = 0; i < bytes; ++i) {
              prior[i] = kind == 0   ? uint8_t(random())
                         : kind == 1 ? uint8_t(random() & 1 ? 255 : 0)
                                     : uint8_t(i / bpp * 3 + i % bpp);
              row[i] = kind == 0   ? uint8_t(random())
                       : kind == 1 ? uint8_t(random() & 1 ? 255 : 0)
                                   : uint8_t(i / bpp * 3 + i % bpp + 7);
            }
            std::vector<uint8_t> data = filtered(type, row, prior, bpp);
            data.resize(bytes + 8, 0xA5);  // the slack the vector path may read
            path.undo(type, data.data(), prior.data(), bytes, bpp);
            EXPECT_TRUE(std::equal(row.begin(), row.end(), data.begin()));
            for (size_t i = bytes; i < bytes + 8; ++i) ASSERT_EQ(data[i], 0xA5) << "wrote past";
          }
}

}  // namespace
