// The timeline strip at the right of the control bar: the animation's range, the in and out
// points, the playhead, and which frames are cached, being read ahead or missing. A click or a
// drag on it places the current frame.
#pragma once

#include <cstdint>

class Fl_Widget;

// Colours of the strip (0xRRGGBB), for the tests that read it back.
inline constexpr uint32_t kStripUnknown = 0x505050;
inline constexpr uint32_t kStripCached = 0x30B040;
inline constexpr uint32_t kStripAhead = 0xD0B030;
inline constexpr uint32_t kStripMissing = 0xC03030;
inline constexpr uint32_t kStripPlayhead = 0xFFFFFF;
inline constexpr uint32_t kStripInRange = 0x70A0E0;  // the band above the frames between the points
inline constexpr uint32_t kStripOutside = 0x303030;  // the band outside them
// Rows of the band of points at the strip's top; the frames' marks fill the rows below.
inline constexpr int kStripBandRows = 4;

// The strip at x, y of w x h pixels in the current group.
Fl_Widget* MakeTimelineStrip(int x, int y, int w, int h);
// Draws what changed since the strip was last drawn (the viewer calls it each turn; it looks at
// most every 16 milliseconds).
void RefreshTimeline();
