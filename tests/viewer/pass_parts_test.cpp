#include "viewer/pass_parts.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
