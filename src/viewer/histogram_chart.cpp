/*
 * Turns 256 counts into chart y values with one truncating scale, run twice per value with
 * different divisors.
 */
#include "viewer/histogram_chart.h"

#include <algorithm>

namespace {
// count * 300 does not fit 32 bits for counts above 2^32 / 300: work in 64.
int Scaled(uint32_t count, uint64_t whole) {
  if (whole == 0) return kChartBottom;
  // With whole 600, count 600 gives 310, while count 1 gives 10 because 300 / 600 truncates.
  return kChartBottom + static_cast<int>(uint64_t{count} * kChartHeight / whole);
}
}  // namespace

HistogramChart ComputeHistogramChart(const uint32_t counts[256], uint64_t total) {
  const uint32_t max = *std::max_element(counts, counts + 256);
  HistogramChart c;
  for (int v = 0; v < 256; ++v) {
    c.barTop[v] = Scaled(counts[v], max);
    c.lineY[v] = Scaled(counts[v], total);
  }
  return c;
}
