// What a user waits for with a 2048 x 1556 native RLE sequence, in one run:
//   read      a whole-image read of one 2K native file (open, parse, decode, red/blue
//             exchange) against a memcpy of its decoded bytes and against OpenImageIO
//             reading the same picture stored as an uncompressed TIFF;
//   raw draw  presenting a picture already in memory, the way the viewer draws a frame;
//   memory    what the machine charges for a frame's worth of memory the process never had
//             (a first pass needs one per frame) against writing a frame it has already;
//   playback  pixmo itself on a 100-frame sequence as fast as it can: the rate of its first
//             pass, with the read-ahead and without it (PIXMO_READ_AHEAD=0), and of its next
//             pass, when every frame comes from the frame cache, each taken from the times of
//             the frames it presented (PIXMO_PRESENT_LOG), not from its status line's meter.
// The pictures are render-like (samplegen -p orbs). Sides run in turns round by round, their
// order swapped every round; figures are medians [min..max] of the rounds' own ratios, the load
// average is printed because the machine is shared, and the last line says whether every
// target was met.
// Usage: bench_cache [runs] [frames] [playback|read]   (the playback part only, or the read)
// OpenImageIO and our own headers before the X headers, whose macros (None) clash with their names.
#include <OpenImageIO/imageio.h>

#include "shell/frames.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "display/draw.h"
#include "display/event_queue.h"
#include "display/present.h"
#include "display/window.h"
#include "imagefile/image.h"
#include "platform/process.h"
#include "rounds.h"
#include "shell/frames.h"
#include "shell/loader.h"
#include "shell/options.h"
#include "status_reader.h"
#include "xvfb_session.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 2048, kHeight = 1556;
bench::Targets gTargets;

double Ms(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Whole-image reads, each side timed in turn so that all see the same load.
bool MeasureRead(const std::filesystem::path& dir, int runs) {
  const std::string samplegen = ExecutableFolder() + "samplegen";
  const std::string pattern = (dir / "still.@").string();
  const std::string cmd = "'" + samplegen + "' -p orbs -c 1 -W " + std::to_string(kWidth) + " -H " +
                          std::to_string(kHeight) + " -o '" + pattern + "' -n 1 1 > /dev/null";
  if (std::system(cmd.c_str()) != 0) return false;
  FinishOptions();
  gOptions.display = 1;
  gLoaderHooks.runViewer = [] {};
  gStart.isAnimation = 1;
  gFrameSequence = FrameSequence{};
  gLoader.currentImageName = (dir / "still").string();
  gLoader.frameLoaded = 1;
  // At its own size: without a screen the loader would fit it to a fallback one.
  LoaderReader().settle = nullptr;
  const size_t bytes = size_t(kWidth) * kHeight * 4;
  if (ReloadFrame(1) != 0 || LoaderReader().picture.pixels.size() < bytes) return false;
  const std::vector<uint8_t> decoded(LoaderReader().picture.pixels.begin(),
                                     LoaderReader().picture.pixels.end());

  const std::string tiff = (dir / "still.tif").string();
  {
    auto out = OIIO::ImageOutput::create(tiff);
    OIIO::ImageSpec spec(kWidth, kHeight, 4, OIIO::TypeDesc::UINT8);
    spec.attribute("compression", "none");
    if (!out || !out->open(tiff, spec) || !out->write_image(OIIO::TypeDesc::UINT8, decoded.data()))
      return false;
    out->close();
  }
  std::vector<uint8_t> copy(bytes), oiio(bytes);
  bench::Spread ours, memcpyMs, oiioMs, toMemcpy, toOiio;
  bool failed = false;
  for (int r = 0; r < runs; ++r) {
    // As the viewer reads a frame beyond the cache: into the buffers of the last one.
    auto read = [&] { failed |= ReloadFrame(1) != 0; };
    auto copyPass = [&] { std::memcpy(copy.data(), decoded.data(), bytes); };
    auto oiioRead = [&] {
      auto in = OIIO::ImageInput::open(tiff);
      failed |= !in || !in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, oiio.data());
      if (in) in->close();
    };
    double o, m, t;
    if (r % 2 == 0) {
      o = bench::TimeMs(read);
      m = bench::TimeMs(copyPass);
      t = bench::TimeMs(oiioRead);
    } else {
      t = bench::TimeMs(oiioRead);
      m = bench::TimeMs(copyPass);
      o = bench::TimeMs(read);
    }
    ours.add(o);
    memcpyMs.add(m);
    oiioMs.add(t);
    toMemcpy.add(o / m);
    toOiio.add(o / t);
  }
  if (failed) return false;
  std::printf("whole-image read of a %dx%d native RLE file (%ld bytes on disk), %d rounds:\n",
              kWidth, kHeight, static_cast<long>(std::filesystem::file_size(dir / "still.1")),
              runs);
  std::printf("  pixmo read %.2f ms   memcpy of the decoded %zu bytes %.2f ms   ratio %s %s\n",
              ours.median(), bytes, memcpyMs.median(), toMemcpy.text().c_str(),
              gTargets.Check("whole-image read / memcpy", toMemcpy.median(), "<=", 2).c_str());
  std::printf("  OpenImageIO, uncompressed TIFF %.2f ms   pixmo / OpenImageIO %s %s\n",
              oiioMs.median(), toOiio.text().c_str(),
              gTargets.Check("whole-image read / OpenImageIO", toOiio.median(), "<=", 1.0).c_str());
  imgFreePicture(&LoaderReader().picture);
  return true;
}

// A frame's plane taken new and written once, against writing one the process holds already.
// The new planes are all kept, as a first pass keeps its frames.
void MeasureNewMemory(int runs) {
  const size_t bytes = size_t(kWidth) * kHeight * 4;
  PixelPlane kept;
  imgGrowPlane(kept, bytes);
  std::vector<PixelPlane> frames(runs);
  int fresh = 0, held = 0;
  const bench::Paired p = bench::Alternate(
      runs,
      [&] {
        PixelPlane& plane = frames[fresh++];
        imgGrowPlane(plane, bytes);
        std::memset(plane.data(), fresh, bytes);
      },
      [&] { std::memset(kept.data(), ++held, bytes); });
  std::printf(
      "a frame's memory (%zu bytes), %d rounds: new to the process %.2f ms, held already %.2f "
      "ms, new / held %s\n",
      bytes, runs, p.oursMs.median(), p.peerMs.median(), p.ratio.text().c_str());
}

void Pump() {
  for (int i = 0; i < 20; ++i) {
    PumpMessages();
    EventClear();
  }
}

// Frames already in memory presented as the viewer presents them: picture, status, swap.
double RawDrawRate(int runs) {
  SetWindowBounds(0, kWidth, 30, 30 + kHeight);
  if (OpenWindow("bench cache") < 0) return 0;
  SetDoubleBuffer();
  MakeGLContext();
  SetViewerActive(1);
  Pump();
  SetPixelProjection(kWidth, kHeight);
  MakeFont();
  std::vector<std::vector<uint8_t>> pictures(4, std::vector<uint8_t>(size_t(kWidth) * kHeight * 4));
  for (size_t p = 0; p < pictures.size(); ++p)
    for (size_t i = 0; i < pictures[p].size(); ++i)
      pictures[p][i] = static_cast<uint8_t>(i * (p + 3) >> 8);
  std::vector<double> rates;
  constexpr int kFrames = 12;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    for (int f = 0; f < kFrames; ++f) {
      SelectDrawBuffer(0);
      SetPixelZoom(1, 1);
      DrawImageRect(0, 0, kWidth - 1, kHeight - 1, pictures[f % pictures.size()].data());
      SetOverlayColor(1);
      SetRasterPos(kWidth / 2 - 100, kHeight - 15);
      DrawText("00:00:01 - 1 F Mem 25.00FPS");
      SwapAndFlush();
    }
    glFinish();
    if (Display* d = glXGetCurrentDisplay()) XSync(d, False);
    rates.push_back(kFrames * 1000.0 / Ms(t0));
  }
  DestroyWindow();
  PumpMessages();
  return Median(rates);
}

struct PassRates {
  double first = 0, later = 0;  // frames/s; 0 when not measured
};

// pixmo on a fresh sequence of `frames` frames, read ahead or not, rates from the times of its
// presents: its first pass and its second, when every frame comes from memory. The first and
// last presents of a pass are left out, clear of the start's own redraws. With `budgetFrames`
// the cache is told of room for that many frames only: the second pass's rate is then of the
// frames beyond the budget (from disk), 20 frames past it.
PassRates Playback(int frames, bool readAhead, int budgetFrames = 0) {
  PassRates r;
  setenv("PIXMO_READ_AHEAD", readAhead ? "1" : "0", 1);
  if (budgetFrames > 0)
    setenv("PIXMO_MEM_AVAILABLE",
           std::to_string(uint64_t(budgetFrames) * kWidth * kHeight * 4 * 10 / 9).c_str(), 1);
  else
    unsetenv("PIXMO_MEM_AVAILABLE");
  ViewerPlayback viewer(ExecutableFolder(), kWidth, kHeight, frames, "orbs");
  unsetenv("PIXMO_MEM_AVAILABLE");
  if (!viewer.error().empty()) {
    std::printf("  playback: %s\n", viewer.error().c_str());
    return r;
  }
  const size_t n = static_cast<size_t>(frames);
  const auto start = Clock::now();
  std::vector<double> t;
  while (t.size() < 2 * n + 5 &&
         std::chrono::duration<double>(Clock::now() - start).count() < 300) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    t = viewer.Presents();
  }
  r.first = PresentRate(t, 20, n - 5);
  r.later = budgetFrames > 0 ? PresentRate(t, n + size_t(budgetFrames) + 20, 2 * n - 5)
                             : PresentRate(t, n + 20, 2 * n - 5);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int frames = argc > 2 ? std::max(30, std::atoi(argv[2])) : 100;
  std::printf("load average at start: %s\n", bench::LoadText().c_str());
  char tmpl[] = "/tmp/pixmo-bench-cache-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  const bool playbackOnly = argc > 3 && std::strcmp(argv[3], "playback") == 0;
  if (!playbackOnly && !MeasureRead(dir, 3 * runs + 2)) std::printf("whole-image read: failed\n");
  if (argc > 3 && std::strcmp(argv[3], "read") == 0) {
    std::filesystem::remove_all(dir);
    gTargets.Verdict("bench_cache");
    return 0;
  }
  if (!playbackOnly) MeasureNewMemory(3 * runs + 2);
  std::filesystem::remove_all(dir);
  std::fflush(stdout);

  XvfbSession xvfb("2304x1700x24");
  if (!xvfb.ok()) {
    std::fprintf(stderr, "bench_cache: cannot start Xvfb\n");
    return 1;
  }
  InitDisplayThreads();
  if (!playbackOnly)
    std::printf("raw draw of a %dx%d frame in memory: median %.2f frames/s\n", kWidth, kHeight,
                RawDrawRate(runs));
  std::fflush(stdout);

  // The machine's speed may change from one process to the next (a shared host): each first
  // pass is set against the cached pass of the same process.
  bench::Spread ahead, plain, cached, aheadRatio, plainRatio;
  for (int run = 0; run < runs; ++run)
    for (int side = 0; side < 2; ++side) {
      const bool readAhead = (side == 0) == (run % 2 == 0);
      const PassRates p = Playback(frames, readAhead);
      if (p.first > 0) (readAhead ? ahead : plain).add(p.first);
      if (p.later > 0) cached.add(p.later);
      if (p.first > 0 && p.later > 0) (readAhead ? aheadRatio : plainRatio).add(p.first / p.later);
      std::printf("  run %d %s: first pass %.2f frames/s, cached %.2f frames/s\n", run + 1,
                  readAhead ? "read ahead   " : "no read-ahead", p.first, p.later);
      std::fflush(stdout);
    }
  std::printf("pixmo playing %d frames of %dx%d RLE (orbs), rates from its presents, %d runs:\n",
              frames, kWidth, kHeight, runs);
  std::printf("  cached pass %s\n", cached.text(" frames/s").c_str());
  std::printf("  first pass with read-ahead %s, its own process's cached pass %s %s\n",
              ahead.text(" frames/s").c_str(), aheadRatio.text().c_str(),
              gTargets.Check("first pass with read-ahead / cached", aheadRatio.median(), ">=", 0.9)
                  .c_str());
  std::printf("  first pass without read-ahead %s, its own process's cached pass %s\n",
              plain.text(" frames/s").c_str(), plainRatio.text().c_str());

  // A sequence longer than the cache's budget: the frames beyond it come from disk on every
  // pass, read ahead into a few frames' room the budget keeps back, or not.
  const int budgetFrames = std::max(10, frames / 5);
  bench::Spread beyondAhead, beyondPlain;
  for (int run = 0; run < runs; ++run)
    for (int side = 0; side < 2; ++side) {
      const bool readAhead = (side == 0) == (run % 2 == 0);
      const PassRates p = Playback(frames, readAhead, budgetFrames);
      if (p.later > 0) (readAhead ? beyondAhead : beyondPlain).add(p.later);
      std::printf("  run %d %s, room for %d frames: frames beyond it %.2f frames/s\n", run + 1,
                  readAhead ? "read ahead   " : "no read-ahead", budgetFrames, p.later);
      std::fflush(stdout);
    }
  std::printf(
      "  frames beyond a budget of %d frames, second pass: with read-ahead %s, without %s "
      "(%.2fx)\n",
      budgetFrames, beyondAhead.text(" frames/s").c_str(), beyondPlain.text(" frames/s").c_str(),
      beyondPlain.median() > 0 ? beyondAhead.median() / beyondPlain.median() : 0.0);
  std::printf("load average at end: %s\n", bench::LoadText().c_str());
  gTargets.Verdict("bench_cache");
  return 0;
}
