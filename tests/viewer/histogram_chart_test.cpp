/*
 * Checks the bar tops and line heights of a chart computed from 256 value counts and a separate
 * total. Each case fills a zeroed count array, computes one chart and compares it at a few values.
 * Expected bars scale with the largest count and the line with the count's share of the total,
 * both between 10 and 310.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

#include "viewer/histogram_chart.h"

namespace {

struct Case {
  const char* name;
  std::vector<std::pair<int, uint32_t>> counts;  // value, count; all others 0
  uint64_t total;
  // value, expected bar top, expected line y
  std::vector<std::tuple<int, int, int>> expect;
};

TEST(HistogramChart, BarsAndLine) {
  const uint32_t big = 20000000;  // above 2^32 / 300
  std::vector<std::pair<int, uint32_t>> uniform;
  for (int v = 0; v < 256; ++v) uniform.push_back({v, 1000});
  const Case cases[] = {
      {"only zero", {{0, 500}}, 500, {{0, 310, 310}, {1, 10, 10}, {128, 10, 10}, {255, 10, 10}}},
      {"uniform", uniform, 256000, {{0, 310, 11}, {77, 310, 11}, {255, 310, 11}}},
      {"large counts",
       {{3, big}, {4, big / 2}, {9, big / 3}},
       uint64_t{big} * 2,
       {{3, 310, 160}, {4, 160, 85}, {9, 109, 59}, {5, 10, 10}}},
      {"counts beyond 32 bits of total",
       {{255, 0xFFFFFFFFu}},
       0x1FFFFFFFEull,
       {{255, 310, 160}, {0, 10, 10}}},
      {"nothing counted", {}, 0, {{0, 10, 10}, {255, 10, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t counts[256] = {};
    for (auto [v, n] : c.counts) counts[v] = n;
    const HistogramChart chart = ComputeHistogramChart(counts, c.total);
    for (auto [v, bar, line] : c.expect) {
      EXPECT_EQ(chart.barTop[v], bar) << "value " << v;
      EXPECT_EQ(chart.lineY[v], line) << "value " << v;
    }
  }
}

}  // namespace
