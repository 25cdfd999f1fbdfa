// Animation playback without a window: the play state, the frame schedule, the stepping and
// wrap rules, the play and rate keys, the scrub frame choice and the measured rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/viewstate.h"

struct PlayState {
  int32_t direction = 0;  // 0 stopped, 1 forward, 2 backward
  int32_t paused = 0;
  int16_t swing = 0;
  int32_t once = 0;
  int32_t realTime = 0;
  int32_t rate = 25;         // frames per second, 1 to 300
  int32_t defaultRate = 25;  // from -r; Ctrl with a rate key returns to it
  uint32_t scheduleStart = 0;
  int32_t framesSinceStart = 0;
  int32_t soundOn = 0;
  int32_t scrubbing = 0;
  int32_t scrubStartFrame = 0;
  int16_t scrubOriginX = 0;
  int32_t savedDirection = 0;
  int32_t controlBarFrame = 0;
};
extern PlayState playState;

// Only the sign matters: above 0 the viewer keeps the frames it has shown.
extern float cacheFactor;

inline constexpr int32_t kMinRate = 1;
inline constexpr int32_t kMaxRate = 300;

// What playback needs from the clock, the sound track and the control bar. Null entries are
// skipped; a null clock reads a steady millisecond clock.
struct PlayHooks {
  uint32_t (*tickCount)() = nullptr;
  bool (*restartSound)() = nullptr;
  // The same, with this many seconds of silence first; restartSound stands in when null.
  bool (*restartSoundAfter)(double seconds) = nullptr;
  void (*reloadSoundAtSpeed)(double speed) = nullptr;
  // Seconds the sound device has played since the last restart; negative while no sound plays.
  double (*soundPlayed)() = nullptr;
  void (*refreshButtons)() = nullptr;        // the control bar's play buttons
  void (*showRate)(int32_t rate) = nullptr;  // the control bar's rate field
  void (*refreshTimeline)() = nullptr;       // the control bar's timeline strip
};
extern PlayHooks playHooks;

uint32_t TickCount();

// The animation's frame numbers: its range and step, the frame shown, the in and out points,
// and which form of a file the loader decodes. The loader sets it up; playback steps it.
struct FrameSequence {
  int32_t start = 1;
  int32_t end = 1;
  int32_t step = 1;
  int32_t current = 1;
  int32_t inPoint = 1;
  int32_t outPoint = 1;
  int32_t padWidth = 0;     // digits of a zero-padded number; 0 = not set yet
  int32_t wantedForm = 1;   // 1-based CIMG form the loader decodes
  int32_t formCounter = 0;  // CIMG forms met in the current parse
};
extern FrameSequence gFrameSequence;

// Milliseconds the next frame is early (positive) or late (negative). While the sound track
// plays, the time since the restart is the sound's: a sound held up (a device that ran dry)
// holds the pictures back with it, by up to kMaxSoundLagMs.
float ScheduleAhead();
inline constexpr float kMaxSoundLagMs = 1000.0f;
// The schedule starts now; the sound track starts again with it.
void RestartSchedule();
// The same, `frames` frames into the schedule: the next frame shown is the sound's first,
// due `frames` frames' time from now (a wrap to the in point).
void RestartScheduleFrom(int32_t frames);

// The arrow keys. Ctrl jumps to the out (in) point; userEvent is 0 when the loop made the
// press up to advance playback. True when the current frame is to be shown.
bool StepRight(FrameSequence& f, bool ctrl, bool userEvent);
bool StepLeft(FrameSequence& f, bool ctrl, bool userEvent);
// One step with the wrap rules only (the control bar's next and previous buttons).
void StepForward(FrameSequence& f);
void StepBackward(FrameSequence& f);

// The period (forward) and comma keys of the main keyboard.
void PlayCommand(FrameSequence& f, bool forward, bool shift, bool alt);

// The next `count` frames playback will ask for after f.current, by the stepping and wrap rules
// (direction 1 forward, 2 backward; swing turns at the points, once stops there). Frames skipped
// to keep a real-time schedule cannot be foreseen and are not left out.
std::vector<int32_t> FramesAhead(const FrameSequence& f, int32_t direction, bool swing, bool once,
                                 size_t count);

// The keypad + (up) and - keys.
void AdjustRate(FrameSequence& f, bool up, Modifiers mods);

// Window pixels per step while scrubbing; viewWidth without zoom.
float ScrubScale(const FrameSequence& f, int viewWidth, int marginX);
// The frame under pointer x while scrubbing.
int32_t ScrubFrame(const FrameSequence& f, int x, int viewWidth, int marginX);
// Button press and release of a scrub; ScrubTo returns true when the current frame changed.
void StartScrub(const FrameSequence& f);
bool ScrubTo(FrameSequence& f, int x, int viewWidth, int marginX);
void EndScrub(int lastX);

// The digit keys: 0 means 10.
int32_t StepFromDigit(int digit);

// The rate the frames are drawn at, averaged over 20 frames.
struct RateMeter {
  int32_t frames = 0;
  uint32_t lastTick = 0;
  uint32_t sumMs = 0;
  bool started = false;
  float measured = 0.0f;
  void count(uint32_t now);
};
extern RateMeter rateMeter;

// Where the shown frame came from, for the status line.
enum class FrameSource { None, Disk, Memory };

// "%02d:%02d:%02d" of frame f at rate r.
void TimeCode(int32_t frame, int32_t rate, int* minutes, int* seconds, int* frames);
// The status line of an animation.
std::string StatusLine(const FrameSequence& f, const PlayState& ps, FrameSource source,
                       float measuredRate);
