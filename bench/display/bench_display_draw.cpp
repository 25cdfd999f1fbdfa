// Draw rate of full pictures: DrawImageRect + SwapAndFlush, and the front
// buffer read-back behind overlays. Runs on a private Xvfb large enough for a
// 2048 x 1556 client area.
#include <chrono>
#include <cstdio>
#include <vector>

#include "display/draw.h"
#include "display/event_queue.h"
#include "display/window.h"
#include "xvfb_session.h"

namespace {

// Runs a fixed number of rounds and waits for no particular event, dropping input because the
// benchmark acts on none.
void Pump() {
  for (int i = 0; i < 20; ++i) {
    PumpMessages();
    EventClear();
  }
}

// Gives the milliseconds per frame for upload and swap together, or -1 when no window opens. The
// window stays open afterwards, because MeasureReadBack works on it.
double Measure(int width, int height, int frames) {
  SetWindowBounds(100, 100 + width, 60, 60 + height);
  if (OpenWindow("bench") < 0) return -1;
  SetDoubleBuffer();
  MakeGLContext();
  SetViewerActive(1);
  Pump();
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  // i * 7 alone repeats every 256 bytes; the shifted term moves the pattern on by one every 4096
  // bytes, so byte 0 is 0 and byte 4096 is 1.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  DrawImageRect(0, 0, width - 1, height - 1, pixels.data());  // warm-up
  SwapAndFlush();
  uint8_t probe[4];
  // Makes the warm-up frame finish before the clock starts.
  ReadFrontPixels(0, 0, 1, 1, probe);
  const auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) {
    // f also indexes the buffer, so frames must not exceed its size in bytes.
    pixels[f] ^= 0xFF;  // a different picture every frame
    DrawImageRect(0, 0, width - 1, height - 1, pixels.data());
    SwapAndFlush();
  }
  ReadFrontPixels(0, 0, 1, 1, probe);  // waits until everything is on the screen
  // Taken before the split measurements below, so their time stays out of the result.
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  // The two halves: the pixel upload into the back buffer, and presenting.
  const auto t1 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) DrawImageRect(0, 0, width - 1, height - 1, pixels.data());
  ReadFrontPixels(0, 0, 1, 1, probe);
  const auto t2 = std::chrono::steady_clock::now();
  for (int f = 0; f < frames; ++f) SwapAndFlush();
  ReadFrontPixels(0, 0, 1, 1, probe);
  const auto t3 = std::chrono::steady_clock::now();
  std::printf("  of which DrawImageRect %.1f ms, SwapAndFlush %.1f ms\n",
              std::chrono::duration<double, std::milli>(t2 - t1).count() / frames,
              std::chrono::duration<double, std::milli>(t3 - t2).count() / frames);
  return ms / frames;
}

// Needs the window left open by Measure. The flag is cleared before each SavePicture so that every
// repetition starts from the same state.
double MeasureReadBack(int reps) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) {
    ThisGlWindow().pictureSaved = 0;
    SavePicture();
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
         reps;
}

}  // namespace

int main() {
  XvfbSession xvfb;
  if (!xvfb.ok()) {
    std::fprintf(stderr, "bench_display_draw: cannot start Xvfb\n");
    return 1;
  }
  InitDisplayThreads();
  struct Size {
    int w, h, frames;
  } sizes[] = {{1024, 768, 60}, {2048, 1556, 30}};
  for (const Size& s : sizes) {
    const double ms = Measure(s.w, s.h, s.frames);
    if (ms < 0) {
      std::fprintf(stderr, "bench_display_draw: no window\n");
      // Leaves only the loop, so the cleanup below still runs.
      break;
    }
    std::printf("draw %dx%d: %.1f ms per frame (%.1f frames/s)\n", s.w, s.h, ms, 1000.0 / ms);
    std::printf("front-buffer read-back %dx%d: %.1f ms\n", s.w, s.h, MeasureReadBack(10));
  }
  DestroyWindow();
  PumpMessages();
  return 0;
}
