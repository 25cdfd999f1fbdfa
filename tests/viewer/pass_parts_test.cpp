#include "viewer/pass_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Every part runs exactly once per call, round after round, whatever the count of parts
// against the helpers (a lost wake-up would hang, a part run twice or skipped is counted).
TEST(PassParts, EveryPartRunsOnceInEveryRound) {
  const int counts[] = {0, 1, 2, 3, 4, 5, 9, 64};
  for (int round = 0; round < 200; ++round) {
    for (int parts : counts) {
      std::vector<std::atomic<int>> runs(static_cast<size_t>(parts));
      RunParts(parts, [&](int k) { runs[static_cast<size_t>(k)].fetch_add(1); });
      for (int k = 0; k < parts; ++k)
        ASSERT_EQ(runs[static_cast<size_t>(k)].load(), 1)
            << "part " << k << " of " << parts << ", round " << round;
    }
  }
}

// The ranges cover every index once, start on whole grains, and are one range below `least`.
TEST(PassParts, RangesCoverEveryIndexOnceOnWholeGrains) {
  const struct {
    size_t count, grain, least;
  } cases[] = {
      {0, 64, 1},
      {1, 64, 1},
      {1000, 64, 1},
      {1000, 64, 2000},
      {257, 64, 1},
      {5, 1, 1},
      {4096, 64, 1},
      {(1u << 20) + 4, 64, 1u << 20},
      {(1u << 20) - 4, 64, 1u << 20},
  };
  for (const auto& c : cases) {
    std::mutex m;
    std::vector<std::pair<size_t, size_t>> ranges;
    RunRanges(c.count, c.grain, c.least, [&](size_t begin, size_t end) {
      std::lock_guard<std::mutex> lock(m);
      ranges.emplace_back(begin, end);
    });
    std::sort(ranges.begin(), ranges.end());
    size_t next = 0;
    for (const auto& [begin, end] : ranges) {
      EXPECT_EQ(begin, next) << c.count << " of grain " << c.grain;
      EXPECT_LT(begin, end) << c.count << " of grain " << c.grain;
      EXPECT_EQ(begin % c.grain, 0u) << c.count << " of grain " << c.grain;
      next = end;
    }
    EXPECT_EQ(next, c.count) << c.count << " of grain " << c.grain;
    EXPECT_LE(ranges.size(), static_cast<size_t>(4 * PassParts()));
    if (c.count < c.least) {
      EXPECT_EQ(ranges.size(), c.count ? 1u : 0u) << c.count;
    }
  }
}

}  // namespace
