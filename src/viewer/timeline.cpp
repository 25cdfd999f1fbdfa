/*
 * Maps a frame sequence onto pixel columns and back. Both directions go through FramesOfColumn, so
 * a click lands on the first frame its column was drawn from. Ten frames in 4 columns give indices
 * 0-1, 2-4, 5-6 and 7-9; with fewer frames than columns, neighbouring columns repeat a frame.
 */
#include "viewer/timeline.h"

#include <algorithm>

namespace {

// Frames first..last of the grid (indices) that column x of `width` holds: the columns split
// the frames evenly, and each column holds at least one.
void FramesOfColumn(int32_t frames, int x, int width, int32_t* first, int32_t* last) {
  *first = int32_t(int64_t(x) * frames / width);
  *last = std::max(*first, int32_t((int64_t(x) + 1) * frames / width) - 1);
  *last = std::min(*last, frames - 1);
}

int Rank(FrameMark m) {
  switch (m) {
    case FrameMark::Missing:
      return 0;
    case FrameMark::Unknown:
      return 1;
    case FrameMark::Ahead:
      return 2;
    case FrameMark::Cached:
      return 3;
  }
  return 1;
}

}  // namespace

std::vector<TimelineColumn> TimelineColumns(const TimelineState& s, int width) {
  std::vector<TimelineColumn> columns(width > 0 ? size_t(width) : 0);
  const int32_t frames = s.frames();
  for (int x = 0; x < width; ++x) {
    int32_t first, last;
    FramesOfColumn(frames, x, width, &first, &last);
    TimelineColumn& c = columns[size_t(x)];
    // Starts at the highest rank, so a single lower-ranked frame decides the column's mark.
    c.mark = FrameMark::Cached;
    for (int32_t i = first; i <= last; ++i) {
      const FrameMark m = size_t(i) < s.marks.size() ? s.marks[size_t(i)] : FrameMark::Unknown;
      if (Rank(m) < Rank(c.mark)) c.mark = m;
      const int64_t frame = int64_t(s.start) + int64_t(i) * s.step;
      if (frame >= s.inPoint && frame <= s.outPoint) c.inRange = true;
      // A current frame off the grid counts for the grid frame before it: with start 1 and step 5,
      // frame 8 marks 6.
      if (frame <= s.current && s.current < frame + s.step) c.playhead = true;
    }
  }
  return columns;
}

int32_t TimelineFrameAt(const TimelineState& s, int x, int width) {
  if (width <= 0) return s.start;
  x = std::clamp(x, 0, width - 1);
  int32_t first, last;
  FramesOfColumn(s.frames(), x, width, &first, &last);
  return s.start + first * s.step;
}
