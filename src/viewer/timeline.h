// The timeline strip of the control bar, free of the window: what it shows of a sequence (its
// range on the step grid, the in and out points, the playhead, and per frame whether it is in
// the cache, being read ahead or missing), which pixel column shows which frames, and the frame
// a click at a column asks for.
#pragma once

#include <cstdint>
#include <vector>

enum class FrameMark : uint8_t {
  Unknown,  // not read yet (or read and let go: the budget keeps no more)
  Cached,   // the cache holds it
  Ahead,    // being read ahead, or read ahead and waiting to be shown
  Missing,  // its file is not there (or could not be read)
};

struct TimelineState {
  int32_t start = 1, end = 1, step = 1, inPoint = 1, outPoint = 1, current = 1;
  std::vector<FrameMark> marks;  // one per frame of the grid: start, start + step, ... end
  bool operator==(const TimelineState&) const = default;
  int32_t frames() const { return end >= start && step > 0 ? (end - start) / step + 1 : 1; }
};

// What one pixel column shows. A column that holds several frames shows the first of Missing,
// Unknown, Ahead and Cached among them (it is green only once all its frames are cached);
// inRange: it holds a frame between the in and out points; playhead: it holds the current
// frame.
struct TimelineColumn {
  FrameMark mark = FrameMark::Unknown;
  bool inRange = false, playhead = false;
  bool operator==(const TimelineColumn&) const = default;
};
std::vector<TimelineColumn> TimelineColumns(const TimelineState& s, int width);

// The first grid frame column x of a strip `width` pixels wide holds (x clamped to the strip).
int32_t TimelineFrameAt(const TimelineState& s, int x, int width);
