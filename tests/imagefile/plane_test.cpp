// Picture planes: grown cleared, kept when large enough, never showing an earlier picture.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imagefile/limits.h"

namespace {
template <typename Plane>
bool AllZero(const Plane& p) {
  return std::all_of(p.begin(), p.end(), [](auto v) { return v == 0; });
}
}  // namespace

TEST(PicturePlane, GrowsClearedKeepsALargerPlaneAndClearsReusedMemory) {
  // A frame-sized plane: one the kernel maps on its own.
  const size_t frame = size_t(2048) * 1556 * 4;
  PixelPlane plane;
  imgGrowPlane(plane, frame);
  ASSERT_EQ(plane.size(), frame);
  EXPECT_TRUE(AllZero(plane));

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
  EXPECT_TRUE(AllZero(plane));

  DepthPlane depth;
  imgGrowPlane(depth, 1000);
  ASSERT_EQ(depth.size(), 1000u);
  EXPECT_EQ(depth[999], 0.0f);
}

// A new plane is only left uncleared where it is known to come fresh from the kernel: memory
// a released plane of the same size leaves behind (the heap hands it straight back) is cleared.
TEST(PicturePlane, ANewPlaneAfterAReleasedOneOfItsSizeIsClear) {
  for (const size_t bytes : {size_t(4096), IMG_MAPPED_PLANE_BYTES - 64, IMG_MAPPED_PLANE_BYTES,
                             size_t(2048) * 1556 * 4 + 12}) {
    SCOPED_TRACE(bytes);
    for (int round = 0; round < 3; ++round) {
      PixelPlane plane;
      imgGrowPlane(plane, bytes);
      ASSERT_EQ(plane.size(), bytes);
      EXPECT_TRUE(AllZero(plane));
      std::fill(plane.begin(), plane.end(), uint8_t{0xA5});
    }
    if (imgPlaneMapped(bytes)) {
      PixelPlane plane;
      imgGrowPlane(plane, bytes);
      // Mapped planes start on a large-page boundary, so the large-page advice covers them.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(plane.data()) % (uintptr_t(2) << 20), 0u);
    }
  }
  for (int round = 0; round < 3; ++round) {
    DepthPlane depth;
    imgGrowPlane(depth, IMG_MAPPED_PLANE_BYTES);
    EXPECT_TRUE(AllZero(depth));
    std::fill(depth.begin(), depth.end(), 7.0f);
  }
}

// Pages taken ahead are there before anyone writes them (none would fault), on either kind of
// page, and read as zeros; a heap plane is cleared of what it held.
TEST(PicturePlane, TakenPagesAreResidentAndCleared) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  struct Case {
    size_t bytes;
    bool large;
  };
  for (const Case c : {Case{size_t(2048) * 1556 * 4, true}, Case{size_t(2048) * 1556 * 4, false},
                       Case{IMG_MAPPED_PLANE_BYTES + 12, false}, Case{size_t(5000), true}}) {
    SCOPED_TRACE(testing::Message() << c.bytes << (c.large ? " large" : " small"));
    PixelPlane plane;
    plane.reserve(c.bytes);
    ASSERT_EQ(plane.capacity(), c.bytes);
    const size_t pages = (c.bytes + page - 1) / page;
    std::vector<unsigned char> resident(pages);
    if (imgPlaneMapped(c.bytes)) {
      ASSERT_EQ(mincore(plane.data(), c.bytes, resident.data()), 0);
      EXPECT_EQ(
          std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }),
          0);
    } else {
      std::fill_n(plane.data(), c.bytes, uint8_t{0xAB});  // the heap's earlier contents
    }
    imgTakePages(plane.data(), plane.capacity(), c.large);
    if (imgPlaneMapped(c.bytes)) {
      ASSERT_EQ(mincore(plane.data(), c.bytes, resident.data()), 0);
      EXPECT_EQ(
          std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }),
          long(pages));
    }
    plane.resize(c.bytes);
    EXPECT_TRUE(AllZero(plane));
  }
}
