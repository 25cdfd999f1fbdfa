/*
 * Feeds small tile lists to imgTileCoverage and checks the gaps, the number of uncovered pixels
 * and the tiles reported as outside. Corners are inclusive, so 0,0 to 7,7 fills an 8 x 8 picture.
 * Text flattens rectangles into one string, which makes their order part of each expectation.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefile/coverage.h"

namespace {

std::string Text(const std::vector<TileRect>& rects) {
  std::string s;
  for (const TileRect& r : rects)
    s += (s.empty() ? "" : " ") + std::to_string(r.x1) + "," + std::to_string(r.y1) + "-" +
         std::to_string(r.x2) + "," + std::to_string(r.y2);
  return s;
}

TEST(TileCoverage, NamesWhatNoTileCoversAndWhatLiesOutside) {
  struct Case {
    const char* label;
    uint32_t width, height;
    std::vector<TileRect> tiles;
    const char* uncovered;
    // Counts pixels, not rectangles: with columns 2 to 4 of an 8 x 2 picture covered, the gaps are
    // 2 and 3 columns wide, giving (2 + 3) * 2 = 10.
    uint64_t pixels;
    const char* outside;
  } cases[] = {
      {"one tile, whole", 8, 8, {{0, 0, 7, 7}}, "", 0, ""},
      {"four quarters", 8, 8, {{0, 0, 3, 3}, {4, 0, 7, 3}, {0, 4, 3, 7}, {4, 4, 7, 7}}, "", 0, ""},
      {"overlapping", 8, 8, {{0, 0, 5, 7}, {3, 0, 7, 7}}, "", 0, ""},
      {"top half missing", 8, 8, {{0, 0, 7, 3}}, "0,4-7,7", 32, ""},
      {"no tiles", 8, 4, {}, "0,0-7,3", 32, ""},
      {"only tile outside", 8, 8, {{8, 8, 15, 15}}, "0,0-7,7", 64, "8,8-15,15"},
      {"hole in the middle",
       6,
       3,
       {{0, 0, 5, 0}, {0, 1, 1, 1}, {4, 1, 5, 1}, {0, 2, 5, 2}},
       "2,1-3,1",
       2,
       ""},
      {"two gaps in one band", 8, 2, {{2, 0, 4, 1}}, "0,0-1,1 5,0-7,1", 10, ""},
      {"reaching past the right edge", 8, 8, {{0, 0, 3, 7}, {4, 0, 11, 7}}, "", 0, "4,0-11,7"},
      {"reversed corners", 8, 8, {{0, 0, 7, 7}, {5, 5, 2, 2}}, "", 0, "5,5-2,2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TileCoverage got = imgTileCoverage(c.width, c.height, c.tiles);
    EXPECT_EQ(Text(got.uncovered), c.uncovered);
    EXPECT_EQ(got.uncoveredPixels, c.pixels);
    EXPECT_EQ(Text(got.outside), c.outside);
    // An empty string starts with its terminator, so complete() must hold exactly when neither
    // text lists anything.
    EXPECT_EQ(got.complete(), *c.uncovered == 0 && *c.outside == 0);
  }
}

TEST(TileCoverage, ListsAtMostTheLimitAndCountsAll) {
  // Every other column of a 40-pixel row covered: 20 gaps.
  std::vector<TileRect> tiles;
  for (uint16_t x = 0; x < 40; x += 2) tiles.push_back({x, 0, x, 0});
  // The limit of 5 cuts the list only; both totals still include the gaps at columns 1, 3 and so
  // on up to 39.
  const TileCoverage got = imgTileCoverage(40, 1, tiles, 5);
  EXPECT_EQ(got.uncovered.size(), 5u);
  EXPECT_EQ(got.uncoveredCount, 20u);
  EXPECT_EQ(got.uncoveredPixels, 20u);
}

}  // namespace
