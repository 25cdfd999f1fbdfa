/*
 * Steps the current frame through a sequence and paces it against a clock held back by the sound.
 * StepRight and StepLeft move the frame and add to framesSinceStart; ScheduleAhead turns that
 * count into a due time and compares it with the time since scheduleStart, so RestartScheduleFrom
 * resets both together. A frame that passes the in or out point goes through WrapForward or
 * WrapBackward, which stop, swing or loop it. The state is global and nothing here locks it, so
 * calls must not overlap across threads.
 */
#include "viewer/playback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

FrameSequence gFrameSequence;
PlayState playState;
float cacheFactor = 0.9f;
PlayHooks playHooks;
RateMeter rateMeter;

uint32_t TickCount() {
  if (playHooks.tickCount) return playHooks.tickCount();
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

// How far the sound is behind the clock since the last restart. Kept when the sound stops
// (played out, or off), so the schedule goes on from where the sound left it, never back.
float g_soundLagMs = 0.0f;

// With 5000 ms elapsed and 4.8 s played the lag is 200 ms; with 5.2 s played it is 0, not -200.
float SoundLag(float elapsedMs) {
  if (!playState.soundOn || !playHooks.soundPlayed) return g_soundLagMs;
  const double played = playHooks.soundPlayed();
  if (played < 0.0) return g_soundLagMs;
  // Never ahead of the clock: a device that takes sound faster than it plays it (a file)
  // would otherwise race the pictures.
  g_soundLagMs = std::clamp(elapsedMs - static_cast<float>(played * 1000.0), 0.0f, kMaxSoundLagMs);
  return g_soundLagMs;
}

}  // namespace

// At 25 frames per second, 10 frames are due at 400 ms; with 450 ms elapsed and a sound lag of 20
// ms the result is 400 - 430 = -30, so late. The rate is a divisor and must not be 0.
float ScheduleAhead() {
  const PlayState& ps = playState;
  // Unsigned difference: the tick count may wrap.
  const float elapsed = static_cast<float>(TickCount() - ps.scheduleStart);
  return static_cast<float>(ps.framesSinceStart) * 1000.0f / static_cast<float>(ps.rate) -
         (elapsed - SoundLag(elapsed));
}

void RestartSchedule() { RestartScheduleFrom(0); }

void RestartScheduleFrom(int32_t frames) {
  playState.scheduleStart = TickCount();
  playState.framesSinceStart = frames;
  // The old lag was measured from the previous start and would delay the new schedule.
  g_soundLagMs = 0.0f;
  // The sound's first frame belongs to the first frame of the schedule: that many frames'
  // time of silence comes first.
  const double lead = frames > 0 ? frames / static_cast<double>(playState.rate) : 0.0;
  // One frame at rate 25 gives 0.04 s of silence.
  if (lead > 0.0 && playHooks.restartSoundAfter)
    playHooks.restartSoundAfter(lead);
  else if (playHooks.restartSound)
    playHooks.restartSound();
}

namespace {

bool Playing() { return playState.direction != 0 && !playState.paused; }

void RefreshButtons() {
  if (playHooks.refreshButtons) playHooks.refreshButtons();
}

// The last frame reachable from the in point in whole steps: in 1, out 10, step 4 gives 9. The
// step must not be 0.
int32_t LastOnGrid(const FrameSequence& f) {
  return f.inPoint + ((f.outPoint - f.inPoint) / f.step) * f.step;
}

// Past the out point: stop, swing back or loop.
void WrapForward(FrameSequence& f) {
  PlayState& ps = playState;
  if (f.current <= f.outPoint) return;
  // The in point is due a step after the restart, like any next frame.
  RestartScheduleFrom(f.step);
  if (ps.once) {
    ps.once = 0;
    f.current = f.outPoint;
    ps.direction = 0;
  } else if (ps.swing) {
    // Mirrors the overshoot at the out point: out 10 and current 12 give 8. When the range is
    // shorter than the overshoot, the mirrored frame falls below the in point and the last grid
    // frame is used.
    f.current = 2 * f.outPoint - f.current;
    if (f.current < f.inPoint) f.current = LastOnGrid(f);
    // A step while paused turns the frame, not the play direction.
    if (Playing()) ps.direction = 2;
    RefreshButtons();
  } else {
    f.current = f.inPoint;
  }
}

void WrapBackward(FrameSequence& f) {
  PlayState& ps = playState;
  if (f.current >= f.inPoint) return;
  // Starts from 0 frames, unlike WrapForward, so the next frame is due at once.
  RestartSchedule();
  if (ps.once) {
    ps.once = 0;
    f.current = f.inPoint;
    ps.direction = 0;
  } else if (ps.swing) {
    f.current = 2 * f.inPoint - f.current;
    if (f.current > f.outPoint) f.current = f.inPoint;
    if (Playing()) ps.direction = 1;
    RefreshButtons();
  } else {
    // Entering on the grid keeps a backward loop on the frames a forward one shows: 9, 5, 1 for in
    // 1, out 10, step 4.
    f.current = LastOnGrid(f);
  }
}

}  // namespace

bool StepRight(FrameSequence& f, bool ctrl, bool userEvent) {
  PlayState& ps = playState;
  if (ctrl && userEvent && !ps.soundOn) {
    f.current = f.outPoint;
    RestartSchedule();
  } else {
    if (Playing() && userEvent) return false;
    if (!ps.controlBarFrame) {
      // Late real-time playback skips frames here. At rate 25 with step 1 each pass gains 40 ms,
      // so a schedule 100 ms late goes to -60, -20, then +20: three steps, two frames skipped. The
      // loop ends on passing the out point, leaving the wrap to WrapForward.
      do {
        f.current += f.step;
        ps.framesSinceStart += f.step;
      } while (!userEvent && ps.realTime && f.current <= f.outPoint && ScheduleAhead() < 0.0f);
    }
  }
  WrapForward(f);
  return true;
}

bool StepLeft(FrameSequence& f, bool ctrl, bool userEvent) {
  PlayState& ps = playState;
  if (ps.soundOn) return false;
  if (ctrl && userEvent) {
    f.current = f.inPoint;
    RestartSchedule();
  } else {
    if (Playing() && userEvent) return false;
    if (!ps.controlBarFrame) {
      do {
        f.current -= f.step;
        // Rises in backward play too, because it measures schedule time and not position.
        ps.framesSinceStart += f.step;
      } while (!userEvent && ps.realTime && f.current >= f.inPoint && ScheduleAhead() < 0.0f);
    }
  }
  WrapBackward(f);
  return true;
}

// Leaves framesSinceStart alone, so the schedule changes only if the step wraps.
void StepForward(FrameSequence& f) {
  if (playState.soundOn) return;
  f.current += f.step;
  WrapForward(f);
}

void StepBackward(FrameSequence& f) {
  if (playState.soundOn) return;
  f.current -= f.step;
  WrapBackward(f);
}

std::vector<int32_t> FramesAhead(const FrameSequence& f, int32_t direction, bool swing, bool once,
                                 size_t count) {
  std::vector<int32_t> frames;
  // A step of 0 would divide by zero in LastOnGrid.
  if (f.step < 1 || f.inPoint > f.outPoint || (direction != 1 && direction != 2)) return frames;
  const int64_t last = LastOnGrid(f);
  // 64 bits keep a step or a mirrored frame near the int32_t limits from overflowing before the
  // range test.
  int64_t at = f.current;
  bool forward = direction == 1;
  while (frames.size() < count) {
    at += forward ? f.step : -f.step;
    if (forward && at > f.outPoint) {
      // Once stops on the out point itself, on the step grid or not.
      if (once && (frames.empty() ? f.current : frames.back()) != f.outPoint)
        frames.push_back(f.outPoint);
      if (once) break;
      if (swing) {
        at = 2 * int64_t(f.outPoint) - at;
        if (at < f.inPoint) at = last;
        forward = false;
      } else {
        at = f.inPoint;
      }
    } else if (!forward && at < f.inPoint) {
      if (once && (frames.empty() ? f.current : frames.back()) != f.inPoint)
        frames.push_back(f.inPoint);
      // In 1, out 10, step 4, going backward from 10 gives 6, 2, then the in point 1, and the list
      // ends short of count.
      if (once) break;
      if (swing) {
        at = 2 * int64_t(f.inPoint) - at;
        if (at > f.outPoint) at = f.inPoint;
        forward = true;
      } else {
        at = last;
      }
    }
    frames.push_back(static_cast<int32_t>(at));
  }
  return frames;
}

void PlayCommand(FrameSequence& f, bool forward, bool shift, bool alt) {
  PlayState& ps = playState;
  if (shift) {
    // A second press on the same frame finds the point already there and resets it to the end of
    // the sequence.
    if (forward)
      f.outPoint = f.current == f.outPoint ? f.end : f.current;
    else
      f.inPoint = f.current == f.inPoint ? f.start : f.current;
    // The wrap rules need in <= out: with in 20 and out 50, setting the out point at frame 10
    // gives 10 to 20.
    if (f.inPoint > f.outPoint) std::swap(f.inPoint, f.outPoint);
    return;
  }
  if (alt) {
    // While a single pass is pending, Alt only sets the direction and lifts the pause; the frame
    // and schedule stay.
    if (!ps.once) {
      ps.once = 1;
      f.current = forward ? f.inPoint : f.outPoint;
      RestartSchedule();
    }
  } else {
    RestartSchedule();
  }
  ps.direction = forward ? 1 : 2;
  ps.paused = 0;
}

void AdjustRate(FrameSequence& f, bool up, Modifiers mods) {
  PlayState& ps = playState;
  if (mods.ctrl && !mods.alt && !mods.shift) {
    ps.rate = ps.defaultRate;
  } else {
    int32_t by = mods.alt && mods.shift ? 10 : mods.alt ? 5 : mods.shift ? 2 : 1;
    ps.rate += up ? by : -by;
  }
  // Each direction clamps only its own way: a faster rate from -r steps down from where it is.
  if (!up && ps.rate < kMinRate) ps.rate = kMinRate;
  if (up && ps.rate > kMaxRate) ps.rate = kMaxRate;
  if (ps.soundOn) {
    // Speed is relative to 24 frames per second, so a rate of 48 passes 2.0.
    if (playHooks.reloadSoundAtSpeed) playHooks.reloadSoundAtSpeed(ps.rate / 24.0);
    f.current = f.inPoint;
  }
  // Frames counted at the old rate would be misread at the new one: 250 frames are 10 s at 25 but
  // 5 s at 50.
  RestartSchedule();
  if (playHooks.showRate) playHooks.showRate(ps.rate);
}

// A width of 800, no margin, step 1 and a range of 99 give 792 / 99 = 8 pixels per step.
float ScrubScale(const FrameSequence& f, int viewWidth, int marginX) {
  int32_t range = f.end - f.start;
  if (range == 0) return 1.0f;
  float scale = static_cast<float>(viewWidth + 2 * marginX - 8) * static_cast<float>(f.step) /
                static_cast<float>(range);
  if (scale < 2.0f) scale = 2.0f;
  if (scale > 20.0f) scale = 20.0f;
  return scale;
}

int32_t ScrubFrame(const FrameSequence& f, int x, int viewWidth, int marginX) {
  const PlayState& ps = playState;
  float scale = ScrubScale(f, viewWidth, marginX);
  // Truncation toward zero gives the start frame a dead zone on both sides: at scale 8, moves of
  // -7 to 7 pixels stay on it and 20 pixels make 2 steps.
  int32_t steps = static_cast<int32_t>(std::trunc(static_cast<float>(x - ps.scrubOriginX) / scale));
  int32_t frame = ps.scrubStartFrame + steps * f.step;
  if (frame < f.inPoint) frame = f.inPoint;
  if (frame > f.outPoint) frame = LastOnGrid(f);
  return frame;
}

void StartScrub(const FrameSequence& f) {
  PlayState& ps = playState;
  ps.scrubbing = 1;
  ps.scrubStartFrame = f.current;
  // EndScrub restores this. A second StartScrub before then would save the 0 set below, and
  // playback would not resume.
  ps.savedDirection = ps.direction;
  ps.direction = 0;
}

bool ScrubTo(FrameSequence& f, int x, int viewWidth, int marginX) {
  int32_t frame = ScrubFrame(f, x, viewWidth, marginX);
  if (frame == f.current) return false;
  f.current = frame;
  playState.direction = 0;
  return true;
}

void EndScrub(int lastX) {
  PlayState& ps = playState;
  ps.scrubOriginX = static_cast<int16_t>(lastX);
  ps.direction = ps.savedDirection;
  ps.scrubbing = 0;
  // Otherwise the time spent scrubbing would count as lateness and real-time playback would skip
  // frames to catch up.
  if (!ps.soundOn) RestartSchedule();
}

int32_t StepFromDigit(int digit) { return digit == 0 ? 10 : digit; }

void RateMeter::count(uint32_t now) {
  if (started) sumMs += now - lastTick;
  started = true;
  lastTick = now;
  if (++frames < 20) return;
  // Under a millisecond a frame the average is 0: the last measurement stays.
  uint32_t average = static_cast<uint32_t>(sumMs * 0.05);
  // The average is in whole milliseconds: a sum of 810 gives 40, hence 25 frames per second.
  if (sumMs != 0 && average != 0) measured = 1000.0f / static_cast<float>(average);
  frames = 0;
  sumMs = 0;
}

// Frame 1 is time zero: frame 1528 at rate 25 gives n = 1527, so 1 minute, 1 second, 2 frames.
// Minutes run on past 59.
void TimeCode(int32_t frame, int32_t rate, int* minutes, int* seconds, int* frames) {
  int32_t n = frame - 1;
  if (rate < 1) rate = 1;
  *frames = n % rate;
  *seconds = (n / rate) % 60;
  *minutes = (n / rate) / 60;
}

// Frame 30 at rate 25, real time, forward, from memory, reads "00:01:04 - 30 TF Mem 24.39FPS" for
// a measured 24.39.
std::string StatusLine(const FrameSequence& f, const PlayState& ps, FrameSource source,
                       float measuredRate) {
  int mm, ss, ff;
  TimeCode(f.current, ps.rate, &mm, &ss, &ff);
  const char* state = ps.direction == 1   ? (ps.swing ? "FS" : "F")
                      : ps.direction == 2 ? (ps.swing ? "BS" : "B")
                                          : "";
  const char* from = source == FrameSource::None   ? "???"
                     : source == FrameSource::Disk ? "Dsk"
                                                   : "Mem";
  char points[40] = "";
  if (f.inPoint != f.start || f.outPoint != f.end)
    std::snprintf(points, sizeof points, " - [%d,%d]", f.inPoint, f.outPoint);
  char line[160];
  std::snprintf(line, sizeof line, "%02d:%02d:%02d - %d %s%s %s%s %.2fFPS", mm, ss, ff, f.current,
                ps.realTime ? "T" : "", state, from, points, measuredRate);
  return line;
}
