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
  g_soundLagMs = 0.0f;
  // The sound's first frame belongs to the first frame of the schedule: that many frames'
  // time of silence comes first.
  const double lead = frames > 0 ? frames / static_cast<double>(playState.rate) : 0.0;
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
        ps.framesSinceStart += f.step;
      } while (!userEvent && ps.realTime && f.current >= f.inPoint && ScheduleAhead() < 0.0f);
    }
  }
  WrapBackward(f);
  return true;
}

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
  if (f.step < 1 || f.inPoint > f.outPoint || (direction != 1 && direction != 2)) return frames;
  const int64_t last = LastOnGrid(f);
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
    if (forward)
      f.outPoint = f.current == f.outPoint ? f.end : f.current;
    else
      f.inPoint = f.current == f.inPoint ? f.start : f.current;
    if (f.inPoint > f.outPoint) std::swap(f.inPoint, f.outPoint);
    return;
  }
  if (alt) {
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
    if (playHooks.reloadSoundAtSpeed) playHooks.reloadSoundAtSpeed(ps.rate / 24.0);
    f.current = f.inPoint;
  }
  RestartSchedule();
  if (playHooks.showRate) playHooks.showRate(ps.rate);
}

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
  if (sumMs != 0 && average != 0) measured = 1000.0f / static_cast<float>(average);
  frames = 0;
  sumMs = 0;
}

void TimeCode(int32_t frame, int32_t rate, int* minutes, int* seconds, int* frames) {
  int32_t n = frame - 1;
  if (rate < 1) rate = 1;
  *frames = n % rate;
  *seconds = (n / rate) % 60;
  *minutes = (n / rate) / 60;
}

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

void FrameCache::create(int32_t first, int32_t last, uint64_t budgetBytes) {
  release();
  start = first;
  budget = budgetBytes;
  entries.assign(last >= first ? static_cast<size_t>(last - first) + 1 : 1, CachedFrame{});
}

CachedFrame* FrameCache::entry(int32_t frame) {
  if (frame < start || frame - start >= static_cast<int64_t>(entries.size())) return nullptr;
  return &entries[static_cast<size_t>(frame - start)];
}

bool FrameCache::keep(int32_t frame, PixelPlane&& pixels, DepthPlane&& depth, int32_t width,
                      int32_t height, int32_t zConverted) {
  CachedFrame* e = entry(frame);
  const uint64_t bytes = uint64_t(pixels.capacity()) + uint64_t(depth.capacity()) * sizeof(float);
  if (!admits(frame, bytes)) {
    if (e && e->admitted) {
      admittedBytes -= e->reserved;
      *e = CachedFrame{};
    } else if (e && e->staged) {
      unstage(*e);
      *e = CachedFrame{};
    }
    recycle(std::move(pixels), std::move(depth));
    return false;
  }
  if (e->staged) unstage(*e);
  if (e->admitted) admittedBytes -= e->reserved;
  admittedBytes += bytes;
  e->admitted = true;
  e->reserved = bytes;
  e->pixels = std::move(pixels);
  e->depth = std::move(depth);
  e->width = width;
  e->height = height;
  e->zConverted = zConverted;
  pixels = {};
  depth = {};
  return true;
}

void FrameCache::forget(int32_t frame) {
  CachedFrame* e = entry(frame);
  if (!e) return;
  if (e->admitted) admittedBytes -= e->reserved;
  if (e->staged) unstage(*e);
  if (sparePixels.empty()) sparePixels = std::move(e->pixels);
  if (spareDepth.empty()) spareDepth = std::move(e->depth);
  *e = CachedFrame{};
}

void FrameCache::keepBackStageRoom(uint64_t frameBytes, uint32_t frames) {
  if (frameBytes == 0 || budget == UINT64_MAX || stageRoom > 0) return;
  if (uint64_t(entries.size()) <= budget / frameBytes) return;  // every frame fits
  const uint64_t room = std::min<uint64_t>(uint64_t(frames) * frameBytes, budget / 4);
  if (room < frameBytes) return;
  stageRoom = room;
  budget -= room;
}

bool FrameCache::admits(int32_t frame, uint64_t bytes) const {
  const CachedFrame* e = frame < start || frame - start >= static_cast<int64_t>(entries.size())
                             ? nullptr
                             : &entries[static_cast<size_t>(frame - start)];
  if (!e) return false;
  // An admitted frame keeps its room; a frame re-read at another size needs the difference.
  const uint64_t others = admittedBytes - (e->admitted ? e->reserved : 0);
  return others <= budget && bytes <= budget - others;
}

bool FrameCache::stage(int32_t frame, PixelPlane&& pixels, DepthPlane&& depth, int32_t width,
                       int32_t height) {
  CachedFrame* e = entry(frame);
  const uint64_t bytes = uint64_t(pixels.capacity()) + uint64_t(depth.capacity()) * sizeof(float);
  const uint64_t used = stageUse();
  if (!e || e->held() || e->admitted || used > stageRoom || bytes > stageRoom - used) return false;
  e->staged = true;
  e->reserved = bytes;
  stagedBytes += bytes;
  e->pixels = std::move(pixels);
  e->depth = std::move(depth);
  e->width = width;
  e->height = height;
  e->zConverted = 0;
  pixels = {};
  depth = {};
  return true;
}

void FrameCache::unstage(CachedFrame& e) {
  if (!e.staged) return;
  stagedBytes -= std::min(stagedBytes, e.reserved);
  e.staged = false;
  e.reserved = 0;
}

void FrameCache::dropStaged() {
  for (CachedFrame& e : entries)
    if (e.staged) {
      unstage(e);
      e = CachedFrame{};
    }
  handedBack.clear();
  stagedBytes = 0;
  lentBytes = 0;
  stageRoom = 0;
}

uint64_t FrameCache::stageUse() const {
  uint64_t n = stagedBytes + lentBytes;
  for (const PixelPlane& p : handedBack) n += p.capacity();
  return n;
}

void FrameCache::recycle(PixelPlane&& pixels, DepthPlane&& depth) {
  // The newest buffer is the spare one (the size frames have now); the one it replaces goes
  // to the read-ahead while there is room for it.
  PixelPlane older;
  if (!pixels.empty() || sparePixels.empty()) {
    older = std::move(sparePixels);
    sparePixels = std::move(pixels);
  } else {
    older = std::move(pixels);
  }
  const uint64_t used = stageUse();
  if (!older.empty() && used <= stageRoom && older.capacity() <= stageRoom - used)
    handedBack.push_back(std::move(older));
  if (!depth.empty() || spareDepth.empty()) spareDepth = std::move(depth);
  pixels = {};
  depth = {};
}

void FrameCache::reuseSpare(PixelPlane& pixels, DepthPlane& depth) {
  // Zeroed like a fresh buffer, so that a frame whose tiles leave gaps shows nothing of the last.
  if (pixels.empty() && !sparePixels.empty()) {
    pixels = std::move(sparePixels);
    sparePixels = {};
    std::memset(pixels.data(), 0, pixels.size());
  }
  if (depth.empty() && !spareDepth.empty()) {
    depth = std::move(spareDepth);
    spareDepth = {};
    std::fill(depth.begin(), depth.end(), 0.0f);
  }
}

void FrameCache::extend(int32_t last) {
  if (entries.empty() || last < start) return;
  const size_t wanted = static_cast<size_t>(int64_t(last) - start) + 1;
  if (wanted > entries.size()) entries.resize(wanted);
}

int32_t FrameCache::heldFrames() const {
  int32_t n = 0;
  for (const CachedFrame& e : entries) n += e.held() ? 1 : 0;
  return n;
}

uint64_t CacheBudget(float factor, uint64_t available) {
  if (available == 0 || !(factor > 0.0f)) return available == 0 && factor > 0.0f ? UINT64_MAX : 0;
  const long double b =
      static_cast<long double>(factor) * static_cast<long double>(available) + 0.5L;
  return b >= static_cast<long double>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(b);
}
