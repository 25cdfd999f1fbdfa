// Animation playback without a window: the play state, the frame schedule, the stepping and
// wrap rules, the play and rate keys, the scrub frame choice and the measured rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/read_ahead.h"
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

// One entry per frame of the sequence; the frame being shown is kept by the loader, the
// others here, so a second pass needs no decoding.
struct CachedFrame {
  PixelPlane pixels;  // as decoded, before lookups
  DepthPlane depth;
  int32_t width = 0, height = 0;
  int32_t zConverted = 0;
  bool admitted = false;  // one of the frames the budget keeps; stays so while it is shown
  bool staged = false;    // read ahead beyond what the budget keeps: shown once, then let go
  uint64_t reserved = 0;  // bytes the budget (or the room kept back for staged frames) holds for it
  bool fromAhead = false;  // read ahead and not shown yet: its file is checked when it is taken
  FileStamp stamp;         // of that file when it was read
  bool held() const { return !pixels.empty() || !depth.empty(); }
};

// The frames kept within a memory budget. Frames are admitted while the admitted bytes stay
// within the budget and are never evicted afterwards: on a looping range the kept set stays
// put and only the others come from disk, so no frame is thrown out just before it is needed.
struct FrameCache {
  int32_t start = 1;
  std::vector<CachedFrame> entries;
  uint64_t budget = UINT64_MAX;
  uint64_t admittedBytes = 0;
  // Buffers of the last frame the budget had no room for, reused for the next frame read.
  PixelPlane sparePixels;
  DepthPlane spareDepth;
  // Once the sequence is known not to fit, a few frames' room of the budget is kept back for
  // frames read ahead beyond what it keeps ("staged"): they wait in their entries until shown
  // and their buffers then go back to the read-ahead, so reading ahead past the budget takes
  // no new memory per frame. `handedBack` holds such buffers until the read-ahead takes them.
  uint64_t stageRoom = 0;
  uint64_t stagedBytes = 0;
  std::vector<PixelPlane> handedBack;
  uint64_t lentBytes = 0;  // of handed-back buffers the read-ahead holds now (its owner says)

  void create(int32_t first, int32_t last, uint64_t budgetBytes = UINT64_MAX);
  CachedFrame* entry(int32_t frame);
  // Stores the frame's buffers in its entry when it is admitted or fits into the budget;
  // otherwise they become the spare buffers. True when the entry took them.
  bool keep(int32_t frame, PixelPlane&& pixels, DepthPlane&& depth, int32_t width, int32_t height,
            int32_t zConverted);
  // Empties the frame's entry and gives up its room; its buffers become the spare ones.
  void forget(int32_t frame);
  // Keeps back room for `frames` frames of `frameBytes` for staged frames, at most a quarter
  // of the budget, when a sequence of such frames does not fit into the budget.
  void keepBackStageRoom(uint64_t frameBytes, uint32_t frames);
  // True when keep() would take a frame of `bytes` into the budget.
  bool admits(int32_t frame, uint64_t bytes) const;
  // Holds a frame read ahead in its (empty) entry outside the budget, within the staged room;
  // true when it was taken.
  bool stage(int32_t frame, PixelPlane&& pixels, DepthPlane&& depth, int32_t width, int32_t height);
  // A staged frame being shown or let go: its room is free again.
  void unstage(CachedFrame& e);
  // Buffers no entry takes: the spare ones, the older spare handed back for the read-ahead
  // while the staged room has place for it, else freed.
  void recycle(PixelPlane&& pixels, DepthPlane&& depth);
  // What the staged room holds: staged frames and buffers handed back or lent.
  uint64_t stageUse() const;
  // Lets every staged frame and handed-back buffer go and keeps no room back any more (the
  // memory ran out).
  void dropStaged();
  // Moves the spare buffers, cleared to zero, into these (empty) ones.
  void reuseSpare(PixelPlane& pixels, DepthPlane& depth);
  void release() { *this = FrameCache{}; }
  // Entries up to frame `last` (a sequence that grew); the held ones stay.
  void extend(int32_t last);
  bool exists() const { return !entries.empty(); }
  // Frames held in the entries now.
  int32_t heldFrames() const;
};

// cacheFactor x available; without a known amount the cache is not limited.
uint64_t CacheBudget(float factor, uint64_t available);
