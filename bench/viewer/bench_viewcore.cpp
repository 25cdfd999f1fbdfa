// Lookups and bump shading on a 2048 x 1556 frame, in ms per call, with a
// frame copy as the yardstick the ratios are taken against.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "best_time.h"
#include "viewer/bump.h"
#include "viewer/lookup_kernels.h"
#include "viewer/lookups.h"
#include "viewer/viewmodes.h"

namespace {

constexpr int kWidth = 2048, kHeight = 1556;

}  // namespace

int main() {
  size_t n = static_cast<size_t>(kWidth) * kHeight;
  std::vector<uint8_t> frame(n * 4), copy(n * 4);
  uint32_t seed = 1;
  for (size_t i = 0; i < frame.size(); ++i) {
    // Smooth gradients with some noise, like a rendered frame.
    seed = seed * 1664525u + 1013904223u;
    size_t p = i / 4;
    frame[i] = static_cast<uint8_t>((p % kWidth) / 8 + (p / kWidth) / 8 + (seed >> 29));
  }
  volatile uint8_t sink = 0;

  double copyMs = bestMs([&] {
    std::memcpy(copy.data(), frame.data(), frame.size());
    sink = sink + copy[n];
  });

  viewState.gamma[0] = viewState.gamma[1] = viewState.gamma[2] = 2.2f;
  viewState.viewMode = VIEW_COLOR;
  BuildLookupTables();
  double lookupMs = bestMs([&] { sink = sink + ApplyLookups(frame.data(), kWidth, kHeight)[n]; });
  // The same pass through the portable kernel, for processors without byte permutes.
  const uint8_t* forByte[4] = {lookupTables.table[0], lookupTables.table[1], lookupTables.table[2],
                               lookupTables.table[3]};
  double portableMs = bestMs([&] {
    LookupBytes(LookupKernel::Portable, frame.data(), copy.data(), frame.size(), forByte);
    sink = sink + copy[n];
  });
  // Four different tables: the slowest mix for the permute kernel.
  double mixedMs = 0;
  if (BestLookupKernel() != LookupKernel::Portable) {
    uint8_t mixed[4][256];
    for (int t = 0; t < 4; ++t)
      for (int i = 0; i < 256; ++i) mixed[t][i] = static_cast<uint8_t>(i * (2 * t + 3) + t);
    const uint8_t* mixedFor[4] = {mixed[0], mixed[1], mixed[2], mixed[3]};
    mixedMs = bestMs([&] {
      LookupBytes(BestLookupKernel(), frame.data(), copy.data(), frame.size(), mixedFor);
      sink = sink + copy[n];
    });
  }

  ViewFrame view;
  view.pixels = frame.data();
  view.width = kWidth;
  view.height = kHeight;
  view.headerFlags = kFlagColor;
  view.isAnimation = true;
  ShowLuminance(view);

  // Table path: the frame is large, so the table is built once for the gain.
  float gain = -0.1f;
  ComputeBumpShading(view, gain);
  double tableMs = bestMs([&] {
    viewState.viewMode = VIEW_LUMINANCE;
    ComputeBumpShading(view, gain);
  });
  double buildMs = bestMs(
      [&] {
        std::vector<uint8_t> t(kBumpTableBytes);
        BuildBumpShadeTable(t.data(), gain);
        sink = sink + t[1000];
      },
      5);
  std::vector<uint8_t> shade(n);
  const uint8_t* heights = viewPictures.planeView.data();
  double formulaMs = bestMs(
      [&] {
        ShadeRows(heights, kWidth, kHeight, 0, kHeight, gain, nullptr, shade.data());
        sink = sink + shade[n / 2];
      },
      5);
  // Each table kernel on the same heights, and on steep noise where no group
  // of sixteen has gentle slopes.
  std::vector<uint8_t> table(kBumpTableBytes);
  BuildBumpShadeTable(table.data(), gain);
  std::vector<uint8_t> noise(n * 4);
  for (auto& v : noise) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  double kernelMs[3][2] = {};
  for (int k = 0; k <= static_cast<int>(BestBumpTableKernel()); ++k)
    for (int steep = 0; steep < 2; ++steep)
      kernelMs[k][steep] = bestMs(
          [&] {
            ShadeRowsWith(static_cast<BumpTableKernel>(k), steep ? noise.data() : heights, kWidth,
                          kHeight, 0, kHeight, gain, table.data(), shade.data());
            sink = sink + shade[n / 2];
          },
          7);
  double composeMs = bestMs([&] { ShowBump(view, gain, true); });
  double planeMs = bestMs([&] { ShowPlane(view, VIEW_RED); });
  double lumMs = bestMs([&] { ShowLuminance(view); });

  std::vector<float> depth(n);
  for (size_t i = 0; i < n; ++i) depth[i] = 1.0f + static_cast<float>(i % 9973);
  std::vector<float> work(n);
  FILE* quiet = std::fopen("/dev/null", "w");
  double zMs = bestMs(
                   [&] {
                     std::memcpy(work.data(), depth.data(), n * 4);
                     view.depthPlane = work.data();
                     view.zConverted = false;
                     ShowZ(view, quiet);
                   },
                   5) -
               copyMs;
  viewState.zLog = 1;
  double zLogMs = bestMs(
                      [&] {
                        std::memcpy(work.data(), depth.data(), n * 4);
                        view.zConverted = false;
                        ShowZ(view, quiet);
                      },
                      5) -
                  copyMs;
  std::fclose(quiet);

  std::printf("bench_viewcore: %d x %d frame, best of several runs\n", kWidth, kHeight);
  std::printf("  frame copy (memcpy)          %8.2f ms\n", copyMs);
  std::printf("  ApplyLookups                 %8.2f ms   %.2f x copy (target <= 2)\n", lookupMs,
              lookupMs / copyMs);
  std::printf("    kernel in use: %s\n", LookupKernelName(BestLookupKernel()));
  std::printf("  lookups, portable kernel     %8.2f ms   %.2f x copy\n", portableMs,
              portableMs / copyMs);
  if (mixedMs > 0)
    std::printf("  lookups, four distinct tables%8.2f ms   %.2f x copy\n", mixedMs,
                mixedMs / copyMs);
  std::printf("  ComputeBumpShading, table    %8.2f ms   %.2f x lookups (target <= 4)\n", tableMs,
              tableMs / lookupMs);
  for (int k = 0; k <= static_cast<int>(BestBumpTableKernel()); ++k)
    std::printf("    table rows, %-26s %6.2f ms, steep noise %6.2f ms\n",
                BumpTableKernelName(static_cast<BumpTableKernel>(k)), kernelMs[k][0],
                kernelMs[k][1]);
  std::printf("  ComputeBumpShading, formula  %8.2f ms   %.2f x lookups\n", formulaMs,
              formulaMs / lookupMs);
  std::printf("  shade table build (512x512)  %8.2f ms\n", buildMs);
  std::printf("  bump compose (grey)          %8.2f ms\n", composeMs);
  std::printf("  ShowPlane                    %8.2f ms\n", planeMs);
  std::printf("  ShowLuminance                %8.2f ms\n", lumMs);
  std::printf("  ShowZ linear                 %8.2f ms\n", zMs);
  std::printf("  ShowZ logarithmic            %8.2f ms\n", zLogMs);
  return 0;
}
