// The best of several timed runs: the least disturbed one on a shared machine.
#pragma once

#include <algorithm>
#include <chrono>

template <typename F>
double bestMs(F&& f, int runs = 15) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}
