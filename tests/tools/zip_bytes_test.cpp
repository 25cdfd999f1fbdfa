// The byte steps of OpenEXR's zip blocks undone, the vector path and the portable one alike,
// against the steps done the plain way, for blocks of every length around the vectors' sizes.
#include "zip_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(ZipBytes, DifferencesAndHalvesComeBackAsTheBytesWere) {
  using Undo = void (*)(uint8_t*, size_t);
  using Weave = void (*)(const uint8_t*, size_t, uint8_t*);
  const struct {
    const char* name;
    Undo undo;
    Weave weave;
  } paths[] = {
      {"vector where there is one", pixmo::tools::undoDifferences, pixmo::tools::weaveHalves},
      {"portable", pixmo::tools::undoDifferencesPortable, pixmo::tools::weaveHalvesPortable}};
  std::mt19937 random(11);
  for (const auto& path : paths)
    for (size_t n : {0, 1, 2, 3, 15, 16, 17, 18, 31, 32, 33, 34, 63, 64, 65, 1000, 61441}) {
      SCOPED_TRACE(std::string(path.name) + " " + std::to_string(n) + " bytes");
      std::vector<uint8_t> bytes(n);
      for (uint8_t& b : bytes) b = uint8_t(random());
      // What the writer stores: even bytes, then odd ones, then each as a difference + 128.
      std::vector<uint8_t> split;
      for (size_t i = 0; i < n; i += 2) split.push_back(bytes[i]);
      for (size_t i = 1; i < n; i += 2) split.push_back(bytes[i]);
      std::vector<uint8_t> stored(split);
      for (size_t i = 1; i < n; ++i) stored[i] = uint8_t(split[i] - split[i - 1] + 128);

      std::vector<uint8_t> undone(stored);
      path.undo(undone.data(), n);
      EXPECT_EQ(undone, split);
      std::vector<uint8_t> woven(n + 1, 0x5A);
      path.weave(split.data(), n, woven.data());
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), woven.begin()));
      EXPECT_EQ(woven[n], 0x5A) << "wrote past the end";
    }
}

}  // namespace
