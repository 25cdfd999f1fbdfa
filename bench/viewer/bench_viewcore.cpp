// Lookups, view pictures and bump shading on a 2048 x 1556 render-like frame (samplegen's
// orbs, read as the viewer reads it), each timed in turns with a frame copy (memcpy) round by
// round; ratios are medians [min..max] of the rounds' own, beside the load average.
// PIXMO_KERNELS=portable or avx2 caps the kernels in use, as in the viewer.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile/reader.h"
#include "rounds.h"
#include "viewer/bump.h"
#include "viewer/lookup_kernels.h"
#include "viewer/lookups.h"
#include "viewer/pass_parts.h"
#include "viewer/view_kernels.h"
#include "viewer/viewmodes.h"

namespace {

constexpr int kWidth = 2048, kHeight = 1556;
constexpr int kRounds = 15;

// samplegen's orbs at 2K, decoded by the image reader: smooth skies, soft edges and a matte.
bool ReadOrbs(std::vector<uint8_t>& frame) {
  char path[] = "/tmp/bench_viewcore_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  const std::string cmd = std::string("'") + PIXMO_BIN_DIR + "/samplegen' -p orbs -W " +
                          std::to_string(kWidth) + " -H " + std::to_string(kHeight) + " > '" +
                          path + "'";
  bool ok = std::system(cmd.c_str()) == 0;
  ImageReader reader;
  ok = ok && imgReadImageFile(&reader, path) == 0 && reader.picture.pixels.size() >= frame.size();
  if (ok) std::memcpy(frame.data(), reader.picture.pixels.data(), frame.size());
  unlink(path);
  return ok;
}

}  // namespace

int main() {
  size_t n = static_cast<size_t>(kWidth) * kHeight;
  std::vector<uint8_t> frame(n * 4), copy(n * 4), out(n * 4);
  if (!ReadOrbs(frame)) {
    std::printf("bench_viewcore: samplegen's orbs could not be made or read\n");
    return 1;
  }
  uint32_t seed = 1;
  volatile uint8_t sink = 0;
  auto memcpyPass = [&] {
    std::memcpy(copy.data(), frame.data(), frame.size());
    sink = sink + copy[n];
  };
  bench::Targets targets;
  std::printf(
      "bench_viewcore: %d x %d orbs frame, %d rounds, each side against a memcpy of the frame, "
      "load %s\n",
      kWidth, kHeight, kRounds, bench::LoadText().c_str());
  auto line = [&](const char* what, const bench::Paired& p, const std::string& verdict = "") {
    std::printf("  %-46s %7.2f ms   %s memcpy %s\n", what, p.oursMs.median(),
                p.ratio.text().c_str(), verdict.c_str());
  };

  viewState.gamma[0] = viewState.gamma[1] = viewState.gamma[2] = 2.2f;
  viewState.viewMode = VIEW_COLOR;
  BuildLookupTables();
  const bench::Paired lookups = bench::Alternate(
      kRounds, [&] { sink = sink + ApplyLookups(frame.data(), kWidth, kHeight)[n]; }, memcpyPass);
  std::printf("  %-46s %7.2f ms\n", "memcpy", lookups.peerMs.median());
  // The viewer's path: the frame in parts on up to PassParts() threads, against a memcpy on
  // one (at most 1.5 times its time, 2.5 on the portable path); each kernel below runs on one
  // thread.
  line((std::string("ApplyLookups (") + LookupKernelName(BestLookupKernel()) + ", " +
        std::to_string(PassParts()) + " threads)")
           .c_str(),
       lookups,
       targets.Check("ApplyLookups / memcpy", lookups.ratio.median(),
                     "<=", BestLookupKernel() == LookupKernel::Portable ? 2.5 : 1.5));
  // Each kernel this processor has, on the same tables.
  const uint8_t* forByte[4] = {lookupTables.table[0], lookupTables.table[1], lookupTables.table[2],
                               lookupTables.table[3]};
  for (LookupKernel k : {LookupKernel::Portable, LookupKernel::Avx2, LookupKernel::Avx512Vbmi}) {
    if (!LookupKernelAvailable(k)) continue;
    const bench::Paired p = bench::Alternate(
        kRounds,
        [&] {
          LookupBytes(k, frame.data(), out.data(), frame.size(), forByte);
          sink = sink + out[n];
        },
        memcpyPass);
    const double target = k == LookupKernel::Portable ? 2.5 : 1.5;
    line((std::string("  lookups, ") + LookupKernelName(k) + " kernel, one thread").c_str(), p,
         targets.Check(std::string("lookups with the ") + LookupKernelName(k) + " kernel / memcpy",
                       p.ratio.median(), "<=", target));
  }
  // Four different tables: the slowest mix for the vector kernels.
  {
    uint8_t mixed[4][256];
    for (int t = 0; t < 4; ++t)
      for (int i = 0; i < 256; ++i) mixed[t][i] = static_cast<uint8_t>(i * (2 * t + 3) + t);
    const uint8_t* mixedFor[4] = {mixed[0], mixed[1], mixed[2], mixed[3]};
    for (LookupKernel k : {LookupKernel::Avx2, LookupKernel::Avx512Vbmi}) {
      if (!LookupKernelAvailable(k)) continue;
      const bench::Paired p = bench::Alternate(
          kRounds,
          [&] {
            LookupBytes(k, frame.data(), out.data(), frame.size(), mixedFor);
            sink = sink + out[n];
          },
          memcpyPass);
      line((std::string("  four distinct tables, ") + LookupKernelName(k)).c_str(), p);
    }
  }

  // The views below run a large frame in parts on this many threads, as in the viewer.
  const std::string threads = std::to_string(PassParts()) + " threads";
  ViewFrame view;
  view.pixels = frame.data();
  view.width = kWidth;
  view.height = kHeight;
  view.headerFlags = IMG_COLOR;
  view.isAnimation = true;
  ShowLuminance(view);

  // Table path: the frame is large, so the table is built once for the gain.
  float gain = -0.1f;
  ComputeBumpShading(view, gain);
  const bench::Paired bump = bench::Alternate(
      kRounds,
      [&] {
        viewState.viewMode = VIEW_LUMINANCE;
        ComputeBumpShading(view, gain);
      },
      [&] { sink = sink + ApplyLookups(frame.data(), kWidth, kHeight)[n]; });
  std::printf("  %-46s %7.2f ms   %s ApplyLookups %s\n",
              ("ComputeBumpShading, table (" + threads + ")").c_str(), bump.oursMs.median(),
              bump.ratio.text().c_str(),
              targets.Check("bump shading / ApplyLookups", bump.ratio.median(), "<=", 4).c_str());
  std::vector<uint8_t> shade(n);
  const uint8_t* heights = viewPictures.planeView.data();
  line("ComputeBumpShading, formula", bench::Alternate(
                                          5,
                                          [&] {
                                            ShadeRows(heights, kWidth, kHeight, 0, kHeight, gain,
                                                      nullptr, shade.data());
                                            sink = sink + shade[n / 2];
                                          },
                                          memcpyPass));
  line("shade table build (512x512)", bench::Alternate(
                                          5,
                                          [&] {
                                            std::vector<uint8_t> t(kBumpTableBytes);
                                            BuildBumpShadeTable(t.data(), gain);
                                            sink = sink + t[1000];
                                          },
                                          memcpyPass));
  // Each table kernel on the same heights, and on steep noise where no group
  // of sixteen has gentle slopes.
  std::vector<uint8_t> table(kBumpTableBytes);
  BuildBumpShadeTable(table.data(), gain);
  std::vector<uint8_t> noise(n * 4);
  for (auto& v : noise) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  for (int k = 0; k <= static_cast<int>(BestBumpTableKernel()); ++k)
    for (int steep = 0; steep < 2; ++steep)
      line((std::string("  table rows, ") + BumpTableKernelName(static_cast<BumpTableKernel>(k)) +
            (steep ? ", steep" : ""))
               .c_str(),
           bench::Alternate(
               7,
               [&] {
                 ShadeRowsWith(static_cast<BumpTableKernel>(k), steep ? noise.data() : heights,
                               kWidth, kHeight, 0, kHeight, gain, table.data(), shade.data());
                 sink = sink + shade[n / 2];
               },
               memcpyPass));
  line(("bump compose (grey, " + threads + ")").c_str(),
       bench::Alternate(
           kRounds, [&] { ShowBump(view, gain, true); }, memcpyPass));
  viewState.bumpColor = 128;
  line(("bump compose (half colour, " + threads + ")").c_str(),
       bench::Alternate(
           kRounds, [&] { ShowBump(view, gain, true); }, memcpyPass));
  viewState.bumpColor = 0;
  const std::string viewKernel =
      std::string(" (") + LookupKernelName(BestViewKernel()) + ", " + threads + ")";
  line(("ShowPlane" + viewKernel).c_str(),
       bench::Alternate(
           kRounds, [&] { ShowPlane(view, VIEW_RED); }, memcpyPass));
  line(("ShowLuminance" + viewKernel).c_str(),
       bench::Alternate(
           kRounds, [&] { ShowLuminance(view); }, memcpyPass));

  // Z views convert the plane in place: each round starts from a fresh copy, not timed.
  std::vector<float> depth(n);
  for (size_t i = 0; i < n; ++i) depth[i] = 1.0f + static_cast<float>(i % 9973);
  std::vector<float> work(n);
  FILE* quiet = std::fopen("/dev/null", "w");
  for (int logView = 0; logView < 2; ++logView) {
    viewState.zLog = logView;
    // Each round refills the plane (not timed), then times the view and a memcpy in turns.
    bench::Paired z;
    for (int r = 0; r < 7; ++r) {
      std::memcpy(work.data(), depth.data(), n * 4);
      view.depthPlane = work.data();
      view.zConverted = false;
      double convert, copied;
      if (r % 2 == 0) {
        convert = bench::TimeMs([&] { ShowZ(view, quiet); });
        copied = bench::TimeMs(memcpyPass);
      } else {
        copied = bench::TimeMs(memcpyPass);
        convert = bench::TimeMs([&] { ShowZ(view, quiet); });
      }
      z.oursMs.add(convert);
      z.peerMs.add(copied);
      z.ratio.add(convert / copied);
    }
    line((logView ? "ShowZ logarithmic (portable, " + threads + ")" : "ShowZ linear" + viewKernel)
             .c_str(),
         z);
  }
  std::fclose(quiet);
  std::printf("  load at the end %s\n", bench::LoadText().c_str());
  targets.Verdict("bench_viewcore");
  return 0;
}
