#pragma once
// The entropy histogram window: a bar chart of byte-value counts in a window of
// its own, driven by a thread of its own.
#include <memory>

struct EntropyHistogram;

// The thread's body: opens a 532 x 320 window whose client area has its top-left
// corner at (windowX, windowY), draws the chart on every redraw and ends the
// process with status 0 on Escape. A window that cannot be made ends the process
// with status 1. Returns only when the window is closed by other means.
void ShowEntropyHistogram(std::unique_ptr<EntropyHistogram> histogram, int windowX, int windowY);

// Starts the thread for a histogram (main thread; the loader's hand-over). The
// window is centred on the screen.
void StartEntropyHistogram(std::unique_ptr<EntropyHistogram> histogram);

// Keeps the histogram windows working until every one is closed (main thread,
// at the end of the run): their windows are served by the main thread.
void WaitForHistogramWindows();
