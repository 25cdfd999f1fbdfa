#include "viewer/window/histogram_window.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "display/draw.h"
#include "display/event_queue.h"
#include "display/window.h"
#include "imagefile/analyser.h"
#include "viewer/histogram_chart.h"
#include "viewer/viewstate.h"

namespace {

std::atomic<int> g_open{0};
int g_started = 0;  // windows opened so far (main thread): each opens a step further on
constexpr int kWindowStep = 32;

// Other threads may be anywhere (the viewer, a decoder): leave without running
// destructors under them.
[[noreturn]] void EndProcess(int status) {
  std::fflush(nullptr);
  _exit(status);
}

void DrawChart(const HistogramChart& chart) {
  SetPixelProjection(kHistogramWidth, kHistogramHeight);
  SetColor(kBackgroundLevel * 0x010101u);
  ClearWindow();
  SetColor(0xFFFFFFFF);
  for (int v = 0; v < 256; ++v)
    if (chart.barTop[v] != kChartBottom)
      FillRect(ChartX(v), kChartBottom, ChartX(v) + 1, chart.barTop[v]);
  SetColor(0x000000FF);
  MoveTo(ChartX(0), chart.lineY[0]);
  for (int v = 1; v < 256; ++v) LineTo(ChartX(v), chart.lineY[v]);
  FlushDrawing();
}

}  // namespace

void ShowEntropyHistogram(std::unique_ptr<EntropyHistogram> histogram, int windowX, int windowY) {
  const HistogramChart chart =
      ComputeHistogramChart(histogram->counts, histogram->entropyByteCount);
  SetWindowBounds(windowX, windowX + kHistogramWidth, windowY, windowY + kHistogramHeight);
  if (OpenWindow(histogram->title.c_str()) < 0) {
    std::fprintf(stderr, "pixmo: cannot open the window \"%s\"\n", histogram->title.c_str());
    EndProcess(1);
  }
  MakeGLContext();
  // The window's first expose may have come before its context: the chart is drawn now too.
  DrawChart(chart);
  for (;;) {
    int16_t value = 0;
    const int code = EventQueueRead(&value);
    if (code == EV_REDRAW) {
      DrawChart(chart);
    } else if (code == vk::Escape && value == 1) {
      EndProcess(0);
    } else if (code == EV_QUIT) {
      // The window was closed: a quit stays in the queue for good, so reading on
      // would only spin.
      break;
    }
  }
  DestroyWindow();
}

void StartEntropyHistogram(std::unique_ptr<EntropyHistogram> histogram) {
  if (!histogram) return;
  // The window is made by the main thread for the worker: its display must be open.
  EnsureDisplay();
  // Centred; a later window a step down and right, so that none hides another.
  const int step = kWindowStep * (g_started++ % 8);
  const int x = (GetScreenInfo(1) - histogram->areaWidth) / 2 + step;
  const int y = (GetScreenInfo(2) - histogram->areaHeight) / 2 + step;
  ++g_open;
  std::thread([h = std::move(histogram), x, y]() mutable {
    ShowEntropyHistogram(std::move(h), x, y);
    --g_open;
    WakeMainThread();
  }).detach();
}

void WaitForHistogramWindows() {
  while (g_open.load() > 0) ServeWindows(0.5);
}
