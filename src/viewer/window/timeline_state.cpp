// What the timeline strip shows of the animation on screen: the frame store says which frames
// it holds or reads ahead, the loop which ones were found missing.
#include "viewer/window/viewer_host.h"
#include "viewer/window/viewer_loop.h"

TimelineState CurrentTimeline() {
  const FrameSequence& f = gFrameSequence;
  TimelineState s{f.start, f.end, f.step > 0 ? f.step : 1, f.inPoint, f.outPoint, f.current, {}};
  if (!AnimationShown()) return s;
  const int32_t frames = s.frames();
  const std::vector<FrameStore::Holding> held = gShown.frames.holdings(s.start, s.step, frames);
  s.marks.assign(size_t(frames), FrameMark::Unknown);
  for (int32_t i = 0; i < frames; ++i) {
    FrameMark& m = s.marks[size_t(i)];
    if (gShown.missingFrames.count(s.start + i * s.step))
      m = FrameMark::Missing;
    else if (size_t(i) < held.size() && held[size_t(i)] == FrameStore::Holding::Cached)
      m = FrameMark::Cached;
    else if (size_t(i) < held.size() && held[size_t(i)] == FrameStore::Holding::Ahead)
      m = FrameMark::Ahead;
  }
  return s;
}
