// Picture planes: grown cleared, kept when large enough, never showing an earlier picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imagefile/limits.h"

TEST(PicturePlane, GrowsClearedKeepsALargerPlaneAndClearsReusedMemory) {
  // A frame-sized plane: large enough for the large-page advice to apply.
  const size_t frame = size_t(2048) * 1556 * 4;
  std::vector<uint8_t> plane;
  imgGrowPlane(plane, frame);
  ASSERT_EQ(plane.size(), frame);
  EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](uint8_t v) { return v == 0; }));

  // A smaller picture read into it keeps the plane and its bytes as they are.
  std::fill(plane.begin(), plane.end(), uint8_t{0x5A});
  imgGrowPlane(plane, frame / 2);
  ASSERT_EQ(plane.size(), frame);
  EXPECT_EQ(plane[frame - 1], 0x5A);

  // Emptied but still holding its memory (a frame handed back), then grown: the old picture
  // must not show through.
  plane.clear();
  imgGrowPlane(plane, frame / 4);
  ASSERT_EQ(plane.size(), frame / 4);
  EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](uint8_t v) { return v == 0; }));

  std::vector<float> depth;
  imgGrowPlane(depth, 1000);
  ASSERT_EQ(depth.size(), 1000u);
  EXPECT_EQ(depth[999], 0.0f);
}
