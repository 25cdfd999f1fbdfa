#pragma once
// The entropy histogram chart as numbers: where each bar ends and where the
// line through the byte-value shares passes. Free of any window code.
#include <array>
#include <cstdint>

constexpr int kHistogramWidth = 532;
constexpr int kHistogramHeight = 320;
constexpr int kChartLeft = 10;    // x of value 0; value v sits at kChartLeft + 2v
constexpr int kChartBottom = 10;  // y where bars and line start
constexpr int kChartHeight = 300;

struct HistogramChart {
  // Top of the bar of value v; kChartBottom (a bar of no height, not drawn) when the
  // value does not occur or is too rare to reach one pixel.
  std::array<int, 256> barTop{};
  // y of the line point of value v: its share of all counted bytes.
  std::array<int, 256> lineY{};
};

inline int ChartX(int value) { return kChartLeft + 2 * value; }

// Bars scale to the largest count, the line to `total`. A zero largest count or total
// (nothing counted) leaves everything at the bottom instead of dividing by zero.
HistogramChart ComputeHistogramChart(const uint32_t counts[256], uint64_t total);
