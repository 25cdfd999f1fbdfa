// What a 2K frame's new memory costs to take, on small pages and on large ones, as the
// read-ahead takes it (imgAllocatePlane, then imgTakePages): after a pause (memory a process
// lets go of goes back to the host after about two seconds, so the memory is new to the
// machine, as a user's first pass finds it) and right after planes of the same size were let
// go (what a process started just after another one ended finds). The kinds run in turns,
// their order swapped every round; figures are medians [min..max] of the rounds' medians, in
// milliseconds a frame, with the load average beside them.
// Usage: bench_plane_pages [rounds] [frames a round]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "imagefile/limits.h"
#include "rounds.h"

namespace {

constexpr size_t kFrameBytes = size_t(2048) * 1556 * 4;
constexpr int kPauseSeconds = 5;

// Takes `frames` planes, keeping them all (as the cache does); the median time of one.
double TakeFrames(std::vector<void*>& planes, int frames, bool large) {
  std::vector<double> ms;
  for (int i = 0; i < frames; ++i) {
    ms.push_back(bench::TimeMs([&] {
      void* p = imgAllocatePlane(kFrameBytes);
      if (!p) return;
      imgTakePages(p, kFrameBytes, large);
      planes.push_back(p);
    }));
  }
  return bench::Median(ms);
}

void Release(std::vector<void*>& planes) {
  for (void* p : planes) imgReleasePlane(p, kFrameBytes);
  planes.clear();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int frames = argc > 2 ? std::max(4, std::atoi(argv[2])) : 20;
  if (!imgPlaneMapped(kFrameBytes)) {
    std::printf("bench_plane_pages: planes come from the heap in this build: nothing to measure\n");
    return 0;
  }
  std::printf("bench_plane_pages: %d rounds of %d 2048x1556 frames, load average %s\n", rounds,
              frames, bench::LoadText().c_str());
  bench::Spread cold[2], warm[2], ratioCold, ratioWarm;
  for (int r = 0; r < rounds; ++r) {
    double c[2] = {0, 0}, w[2] = {0, 0};
    for (int side = 0; side < 2; ++side) {
      const int large = (side == 0) == (r % 2 == 0) ? 1 : 0;
      std::vector<void*> planes;
      std::this_thread::sleep_for(std::chrono::seconds(kPauseSeconds));
      c[large] = TakeFrames(planes, frames, large != 0);
      Release(planes);
      w[large] = TakeFrames(planes, frames, large != 0);
      Release(planes);
      cold[large].add(c[large]);
      warm[large].add(w[large]);
    }
    ratioCold.add(c[1] / c[0]);
    ratioWarm.add(w[1] / w[0]);
  }
  std::printf("after a pause:       small pages %s, large pages %s a frame, large/small %s\n",
              cold[0].text(" ms").c_str(), cold[1].text(" ms").c_str(), ratioCold.text().c_str());
  std::printf("after a release:     small pages %s, large pages %s a frame, large/small %s\n",
              warm[0].text(" ms").c_str(), warm[1].text(" ms").c_str(), ratioWarm.text().c_str());
  std::printf("load average at end: %s\n", bench::LoadText().c_str());
  std::printf("bench_plane_pages: no target (what new memory costs on this machine)\n");
  return 0;
}
