/*
 * Turns requests from the control bar, the timeline and the sound commands into changes of the
 * shared playState and the caller's FrameSequence. Seeking, jumping to a point and a new rate
 * restart the schedule, so timing counts from there. While soundOn is set, seeks and buttons are
 * refused, but the rate can still change.
 */
#include "viewer/bar_actions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// A frame placed while paused: the loop shows it next, then pauses again.
void ShowPlacedFrame() {
  PlayState& ps = playState;
  if (ps.paused == 1) {
    ps.paused = 0;
    ps.controlBarFrame = 1;
  }
}

void Play(int32_t direction) {
  PlayState& ps = playState;
  // Compared before the direction is overwritten: the same direction toggles pause, the other one
  // starts playing even when paused.
  if (ps.direction == direction)
    ps.paused = !ps.paused;
  else
    ps.paused = 0;
  ps.direction = direction;
  // Playing on starts the schedule again, so the time spent paused is not caught up on.
  if (!ps.paused) RestartSchedule();
}

}  // namespace

bool SeekToFrame(FrameSequence& f, int32_t frame, bool isAnimation) {
  PlayState& ps = playState;
  if (!isAnimation || ps.soundOn) return false;
  // Playback stays between the in and out points: a frame outside them is the nearer point.
  const int32_t step = f.step > 0 ? f.step : 1;
  const int32_t first = std::min(f.inPoint, f.outPoint), last = std::max(f.inPoint, f.outPoint);
  frame = std::clamp(frame, first, last);
  // Rounds down to the step grid from the lower point: with points 10 and 20 and step 4, frame 17
  // gives 10 + 7 / 4 * 4 = 14.
  f.current = first + (frame - first) / step * step;
  RestartSchedule();
  // Must come before ShowPlacedFrame, which acts only when paused is 1.
  if (ps.direction == 0) {
    ps.direction = 1;
    ps.paused = 1;
  }
  ShowPlacedFrame();
  return true;
}

bool PressBarButton(FrameSequence& f, BarButton button, bool isAnimation) {
  PlayState& ps = playState;
  if (!isAnimation || ps.soundOn) return false;
  switch (button) {
    case BarButton::InPoint:
    case BarButton::OutPoint:
      f.current = button == BarButton::InPoint ? f.inPoint : f.outPoint;
      RestartSchedule();
      ShowPlacedFrame();
      break;
    case BarButton::Previous:
      StepBackward(f);
      ShowPlacedFrame();
      break;
    case BarButton::Next:
      StepForward(f);
      ShowPlacedFrame();
      break;
    case BarButton::PlayBackward:
      Play(2);
      break;
    case BarButton::PlayForward:
      Play(1);
      break;
    case BarButton::Swing:
      ps.swing = !ps.swing;
      break;
  }
  return true;
}

RateEntry EnterRate(FrameSequence& f, const char* text) {
  PlayState& ps = playState;
  errno = 0;
  const long typed = text ? std::strtol(text, nullptr, 10) : 0;
  // Checked before narrowing: where long has 64 bits, 4294967320 would otherwise wrap to 24.
  if (errno == ERANGE || typed < INT_MIN || typed > INT_MAX) return RateEntry::OutOfRange;
  const int32_t rate = static_cast<int32_t>(typed);
  if (rate == ps.rate) return RateEntry::Unchanged;
  if (rate < kMinRate || rate > kMaxRate) return RateEntry::OutOfRange;
  ps.rate = rate;
  if (ps.soundOn) {
    // Speed 1 is 24 frames a second, so rate 12 reloads the track at 0.5.
    if (playHooks.reloadSoundAtSpeed) playHooks.reloadSoundAtSpeed(rate / 24.0);
    f.current = f.inPoint;
  }
  RestartSchedule();
  return RateEntry::Set;
}

void SoundTrackOn(FrameSequence& f) {
  PlayState& ps = playState;
  ps.soundOn = 1;
  ps.swing = 0;
  f.current = f.inPoint;
  RestartSchedule();
}

void SoundTrackArmed() { playState.soundOn = 1; }

void SoundTrackOff() { playState.soundOn = 0; }
