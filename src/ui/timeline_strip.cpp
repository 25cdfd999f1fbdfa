#include "ui/timeline_strip.h"
// Before the window headers: X defines None.
#include "viewer/bar_actions.h"
#include "viewer/window/viewer_loop.h"

#include <FL/Fl.H>
#include <FL/Fl_Widget.H>
#include <FL/fl_draw.H>

#include <chrono>
#include <vector>

#include "display/event_queue.h"
#include "display/events.h"
#include "display/widgets.h"

namespace {

void Colour(uint32_t rgb) { fl_color(uchar(rgb >> 16), uchar(rgb >> 8), uchar(rgb)); }

uint32_t MarkColour(FrameMark m) {
  switch (m) {
    case FrameMark::Cached:
      return kStripCached;
    case FrameMark::Ahead:
      return kStripAhead;
    case FrameMark::Missing:
      return kStripMissing;
    case FrameMark::Unknown:
      break;
  }
  return kStripUnknown;
}

class Strip;
Strip* g_strip = nullptr;

class Strip : public Fl_Widget {
 public:
  Strip(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) { g_strip = this; }
  ~Strip() override {
    if (g_strip == this) g_strip = nullptr;
  }

  // Columns that changed are drawn alone; a new width or range draws it all.
  void refresh() {
    TimelineState s = CurrentTimeline();
    std::vector<TimelineColumn> now = TimelineColumns(s, w());
    const bool whole = now.size() != shown_.size() || s.start != state_.start ||
                       s.end != state_.end || s.step != state_.step;
    state_ = std::move(s);
    if (whole) {
      shown_ = std::move(now);
      dirty_.clear();
      redraw();
      return;
    }
    for (size_t x = 0; x < now.size(); ++x)
      if (!(now[x] == shown_[x])) {
        shown_[x] = now[x];
        dirty_.push_back(int(x));
      }
    if (!dirty_.empty()) damage(FL_DAMAGE_USER1);
  }

  void draw() override {
    if (shown_.size() != size_t(w())) shown_ = TimelineColumns(state_, w());
    if (damage() & ~FL_DAMAGE_USER1) {
      for (int x = 0; x < w(); ++x) column(x);
    } else {
      for (int x : dirty_) column(x);
    }
    dirty_.clear();
  }

  int handle(int event) override {
    switch (event) {
      case FL_PUSH:
      case FL_DRAG: {
        const int32_t frame = TimelineFrameAt(state_, Fl::event_x() - x(), w());
        if (frame != gFrameSequence.current || event == FL_PUSH) {
          if (SeekToFrame(gFrameSequence, frame, AnimationShown()))
            PostEvent(EV_REDRAW, 1);  // wakes a paused loop to show it
          else if (AnimationShown() && playState.soundOn && event == FL_PUSH)
            SayLockedBySound();
        }
        return 1;
      }
      case FL_RELEASE:
        return 1;
      default:
        return Fl_Widget::handle(event);
    }
  }

 private:
  void column(int x) {
    const TimelineColumn c = size_t(x) < shown_.size() ? shown_[size_t(x)] : TimelineColumn{};
    const int left = this->x() + x;
    Colour(c.playhead ? kStripPlayhead : c.inRange ? kStripInRange : kStripOutside);
    fl_rectf(left, y(), 1, kStripBandRows);
    Colour(c.playhead ? kStripPlayhead : MarkColour(c.mark));
    fl_rectf(left, y() + kStripBandRows, 1, h() - kStripBandRows);
  }

  TimelineState state_;
  std::vector<TimelineColumn> shown_;
  std::vector<int> dirty_;
};

}  // namespace

Fl_Widget* MakeTimelineStrip(int x, int y, int w, int h) {
  return new Strip(x, y, w > 1 ? w : 1, h);
}

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point g_lastRefresh;
bool g_refreshPending = false;

void RefreshLater(void*) {
  g_refreshPending = false;
  RefreshTimeline();
}

}  // namespace

void RefreshTimeline() {
  // Playing a cached sequence turns hundreds of times a second; the strip follows at the rate
  // of a screen, which is all an eye can tell. A change left out is drawn once the time has
  // come, even when the loop then waits.
  if (!g_strip) return;
  const Clock::time_point now = Clock::now();
  constexpr auto kEvery = std::chrono::milliseconds(16);
  if (now - g_lastRefresh < kEvery) {
    if (!g_refreshPending) {
      g_refreshPending = true;
      Fl::add_timeout(std::chrono::duration<double>(kEvery - (now - g_lastRefresh)).count(),
                      RefreshLater);
    }
    return;
  }
  g_lastRefresh = now;
  g_strip->refresh();
}
