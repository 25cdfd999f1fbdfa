#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "play_clock_test.h"
#include "viewer/playback.h"

namespace {

class Playback : public PlayClockTest {};

FrameSequence Range(int32_t start, int32_t end, int32_t step, int32_t current) {
  return FrameSequence{start, end, step, current, start, end};
}

// Frames shown by automatic advance from `current`, one made-up arrow press at a time.
std::vector<int32_t> Advance(FrameSequence f, int presses) {
  std::vector<int32_t> shown{f.current};
  for (int i = 0; i < presses; ++i) {
    if (playState.direction == 1)
      StepRight(f, false, false);
    else if (playState.direction == 2)
      StepLeft(f, false, false);
    shown.push_back(f.current);
  }
  return shown;
}

// Backward wrapping lands on the last frame the step can reach from the start, not on the out
// point: with step 4 in 1..10 the frames are 1, 5 and 9, so 1 goes to 9. Swing turns around
// without showing the end frame twice. Once needs one more press after the end frame, and that
// press stops playback and clears the once flag.
TEST_F(Playback, AutomaticAdvanceWrapsLoopsSwingsAndStopsOnce) {
  struct Case {
    const char* what;
    int32_t direction, step, from;
    bool swing, once;
    int presses;
    std::vector<int32_t> frames;
    int32_t directionAfter;
  };
  const Case cases[] = {
      {"loop forward, step 3", 1, 3, 1, false, false, 4, {1, 4, 7, 10, 1}, 1},
      {"swing, step 3", 1, 3, 1, true, false, 7, {1, 4, 7, 10, 7, 4, 1, 4}, 1},
      {"backward loop from the first frame", 2, 3, 1, false, false, 1, {1, 10}, 2},
      {"backward below the first frame, step 4", 2, 4, 1, false, false, 1, {1, 9}, 2},
      {"once forward ends on the out point", 1, 3, 7, false, true, 2, {7, 10, 10}, 0},
      {"once backward ends on the in point", 2, 4, 5, false, true, 2, {5, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    // Called by hand because all cases share one test body and each needs fresh state.
    SetUp();
    playState.direction = c.direction;
    playState.swing = c.swing;
    playState.once = c.once;
    EXPECT_EQ(Advance(Range(1, 10, c.step, c.from), c.presses), c.frames) << c.what;
    EXPECT_EQ(playState.direction, c.directionAfter) << c.what;
    if (c.once) {
      EXPECT_EQ(playState.once, 0) << c.what;
    }
  }
}

// The read-ahead's forecast is what playback then asks for, whatever the wrap rule, step,
// points and direction: every frame the stepping shows, in its order, until a stop.
TEST_F(Playback, FramesAheadForeseeTheStepping) {
  struct Case {
    const char* what;
    int32_t direction, step, from, in, out;
    bool swing, once;
  };
  const Case cases[] = {
      {"loop forward", 1, 1, 1, 1, 10, false, false},
      {"loop forward off the grid", 1, 3, 2, 1, 10, false, false},
      {"loop backward", 2, 3, 4, 1, 10, false, false},
      {"swing from forward", 1, 3, 1, 1, 10, true, false},
      {"swing from backward", 2, 2, 5, 3, 9, true, false},
      {"swing inside in and out points", 1, 1, 4, 3, 6, true, false},
      {"once forward, out point off the grid", 1, 4, 2, 1, 11, false, true},
      {"once backward", 2, 3, 9, 2, 10, false, true},
      {"one frame between the points", 1, 1, 5, 5, 5, false, false},
  };
  for (const Case& c : cases) {
    SetUp();
    playState.direction = c.direction;
    playState.swing = c.swing;
    playState.once = c.once;
    const FrameSequence f{1, 12, c.step, c.from, c.in, c.out};
    const std::vector<int32_t> ahead = FramesAhead(f, c.direction, c.swing, c.once, 25);
    std::vector<int32_t> shown = Advance(f, 25);
    shown.erase(shown.begin());  // the frame shown now
    if (c.once) {
      // Once stops where the direction dropped to 0: the same frame from then on.
      while (shown.size() > 1 && shown[shown.size() - 1] == shown[shown.size() - 2])
        shown.pop_back();
    }
    EXPECT_EQ(ahead, shown) << c.what;
  }
  EXPECT_TRUE(FramesAhead(Range(1, 10, 1, 3), 0, false, false, 5).empty()) << "stopped";
}

TEST_F(Playback, ArrowKeysAgainstPlaybackCtrlAndSound) {
  // Playing: a user's arrow press is ignored.
  playState.direction = 1;
  FrameSequence f = Range(1, 10, 1, 5);
  EXPECT_FALSE(StepRight(f, false, true));
  EXPECT_FALSE(StepLeft(f, false, true));
  EXPECT_EQ(f.current, 5);
  // Paused: it steps.
  playState.paused = 1;
  EXPECT_TRUE(StepRight(f, false, true));
  EXPECT_EQ(f.current, 6);
  // Ctrl jumps to the points and restarts the schedule.
  f.inPoint = 3;
  f.outPoint = 8;
  EXPECT_TRUE(StepRight(f, true, true));
  EXPECT_EQ(f.current, 8);
  EXPECT_TRUE(StepLeft(f, true, true));
  EXPECT_EQ(f.current, 3);
  EXPECT_EQ(gRestarts, 2);
  // With the sound on the left arrow does nothing at all, Ctrl included.
  playState.soundOn = 1;
  EXPECT_FALSE(StepLeft(f, true, true));
  EXPECT_FALSE(StepLeft(f, false, true));
  EXPECT_EQ(f.current, 3);
  StepBackward(f);
  StepForward(f);
  EXPECT_EQ(f.current, 3);
}

TEST_F(Playback, SwingTurnsThePlayDirectionOnlyWhilePlaying) {
  const struct {
    const char* what;
    int32_t direction, paused, from;
    bool right;
    int32_t frame, directionAfter;
  } cases[] = {
      {"playing forward past the out point", 1, 0, 10, true, 9, 2},
      {"playing backward past the in point", 2, 0, 1, false, 2, 1},
      {"paused forward, stepped past the out point", 1, 1, 10, true, 9, 1},
      {"paused backward, stepped past the in point", 2, 1, 1, false, 2, 2},
      {"stopped, stepped past the out point", 0, 0, 10, true, 9, 0},
  };
  for (const auto& c : cases) {
    SetUp();
    playState.swing = 1;
    playState.direction = c.direction;
    playState.paused = c.paused;
    FrameSequence f = Range(1, 10, 1, c.from);
    const bool userEvent = c.paused || c.direction == 0;
    if (c.right)
      StepRight(f, false, userEvent);
    else
      StepLeft(f, false, userEvent);
    EXPECT_EQ(f.current, c.frame) << c.what;
    EXPECT_EQ(playState.direction, c.directionAfter) << c.what;
  }
}

TEST_F(Playback, ControlBarFrameIsShownWithoutStepping) {
  playState.direction = 1;
  playState.controlBarFrame = 1;
  FrameSequence f = Range(1, 10, 1, 4);
  EXPECT_TRUE(StepRight(f, false, false));
  EXPECT_EQ(f.current, 4);
}

TEST_F(Playback, RealTimeSkipsFramesUntilTheScheduleIsMet) {
  playState.direction = 1;
  playState.realTime = 1;
  playState.rate = 25;  // 40 ms a frame
  RestartSchedule();
  gNow += 130;  // three frames and a bit late
  FrameSequence f = Range(1, 100, 1, 1);
  StepRight(f, false, false);
  EXPECT_EQ(f.current, 5);
  EXPECT_GT(ScheduleAhead(), 0.0f);
  // Without real time one frame at a time.
  playState.realTime = 0;
  gNow += 400;
  StepRight(f, false, false);
  EXPECT_EQ(f.current, 6);
  // The skipping stops at the out point and wraps.
  playState.realTime = 1;
  f.current = 98;
  gNow += 100000;
  StepRight(f, false, false);
  EXPECT_EQ(f.current, 1);
}

TEST_F(Playback, ScheduleAheadAndRestart) {
  playState.rate = 25;
  RestartSchedule();
  EXPECT_EQ(gRestarts, 1);
  EXPECT_FLOAT_EQ(ScheduleAhead(), 0.0f);
  playState.framesSinceStart = 2;
  gNow += 50;
  // Ahead is the time due for the frames shown less the time passed: 2 * 40 - 50 = 30 ms. Negative
  // means late, as in 80 - 110 = -30.
  EXPECT_FLOAT_EQ(ScheduleAhead(), 30.0f);
  gNow += 60;
  EXPECT_FLOAT_EQ(ScheduleAhead(), -30.0f);
}

// While the sound plays the schedule keeps to the sound's clock: a sound that fell behind
// holds the next frames back (at most a second), one that runs ahead of the clock or does not
// play changes nothing, and a sound that stops leaves the schedule where it had it.
inline double gPlayed = -1.0;
TEST_F(Playback, ScheduleFollowsThePlayedSound) {
  playHooks.soundPlayed = [] { return gPlayed; };
  struct Step {
    const char* what;
    uint32_t advanceMs;
    double played;  // seconds; negative: no sound plays
    float ahead;
  };
  const Step steps[] = {
      {"with the clock", 200, 0.200, 0.0f},
      {"held up 320 ms", 320, 0.200, 320.0f},
      {"playing on behind", 120, 0.320, 320.0f},
      {"caught up", 0, 0.640, 0.0f},
      {"ahead of the clock", 0, 0.900, 0.0f},
      {"held up 3 s: a second at most", 3000, 0.640, 1000.0f},
      {"played out: the lag stays", 520, -1.0, 1000.0f},
  };
  playState.rate = 25;
  playState.soundOn = 1;
  RestartSchedule();
  uint32_t elapsed = 0;
  for (const Step& s : steps) {
    gNow += s.advanceMs;
    elapsed += s.advanceMs;
    gPlayed = s.played;
    // A frame every 40 ms: as many as the clock asks for, so only the lag is left.
    playState.framesSinceStart = static_cast<int32_t>(elapsed / 40);
    EXPECT_FLOAT_EQ(ScheduleAhead(), s.ahead) << s.what;
  }
  // Without the sound on, and after a restart, the clock alone.
  playState.soundOn = 0;
  gPlayed = 0.0;
  RestartSchedule();
  gNow += 400;
  playState.framesSinceStart = 10;
  EXPECT_FLOAT_EQ(ScheduleAhead(), 0.0f);
}

TEST_F(Playback, PlayCommandsSetPointsOnceAndDirection) {
  struct Case {
    const char* what;
    bool forward, shift, alt;
    int32_t current, in, out;
    int32_t once;
    int32_t wantCurrent, wantIn, wantOut, wantDirection, wantOnce;
  };
  const Case cases[] = {
      {"period plays forward", true, false, false, 5, 3, 7, 0, 5, 3, 7, 1, 0},
      {"comma plays backward", false, false, false, 5, 3, 7, 0, 5, 3, 7, 2, 0},
      {"Shift-period sets the out point", true, true, false, 5, 3, 7, 0, 5, 3, 5, 0, 0},
      {"Shift-period on the out point resets it", true, true, false, 7, 3, 7, 0, 7, 3, 10, 0, 0},
      {"Shift-comma on the in point resets it", false, true, false, 3, 3, 7, 0, 3, 1, 7, 0, 0},
      {"Shift-period before the in point swaps", true, true, false, 2, 3, 7, 0, 2, 2, 3, 0, 0},
      {"Alt-period plays once from the in point", true, false, true, 5, 3, 7, 0, 3, 3, 7, 1, 1},
      {"Alt-comma plays once from the out point", false, false, true, 5, 3, 7, 0, 7, 3, 7, 2, 1},
      {"Alt-period while once keeps the frame", true, false, true, 5, 3, 7, 1, 5, 3, 7, 1, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    playState.paused = 1;
    playState.once = c.once;
    FrameSequence f{1, 10, 1, c.current, c.in, c.out};
    PlayCommand(f, c.forward, c.shift, c.alt);
    EXPECT_EQ(f.current, c.wantCurrent) << c.what;
    EXPECT_EQ(f.inPoint, c.wantIn) << c.what;
    EXPECT_EQ(f.outPoint, c.wantOut) << c.what;
    EXPECT_EQ(playState.direction, c.wantDirection) << c.what;
    EXPECT_EQ(playState.once, c.wantOnce) << c.what;
    EXPECT_EQ(playState.paused, c.shift ? 1 : 0) << c.what;
  }
}

TEST_F(Playback, RateKeysStepClampAndReset) {
  struct Case {
    int32_t rate;
    bool up;
    Modifiers mods;
    int32_t want;
    int32_t defaultRate = 24;
  };
  const Case cases[] = {
      {25, true, {}, 26},
      {25, false, {true, false, false}, 23},
      {25, true, {false, false, true}, 30},
      {25, true, {true, false, true}, 35},
      {1, false, {}, 1},
      {3, false, {true, false, true}, 1},
      {299, true, {false, false, true}, 300},
      {300, true, {}, 300},
      {120, true, {false, true, false}, 24},  // Ctrl: back to the -r rate
      // A rate above 300 from -r: down clamps only at 1, up at 300.
      {500, false, {}, 499, 500},
      {500, false, {true, false, true}, 490, 500},
      {500, true, {}, 300, 500},
      {300, false, {false, true, false}, 500, 500},
      {300, true, {false, true, false}, 300, 500},
  };
  for (const Case& c : cases) {
    SetUp();
    playState.defaultRate = c.defaultRate;
    playState.rate = c.rate;
    FrameSequence f = Range(1, 10, 1, 5);
    AdjustRate(f, c.up, c.mods);
    EXPECT_EQ(playState.rate, c.want) << c.rate;
    EXPECT_EQ(gRestarts, 1);
    EXPECT_TRUE(gSpeeds.empty());
    EXPECT_EQ(f.current, 5);
  }
  // With the sound on the sound follows at rate / 24 and the frame goes to the in point.
  playState.soundOn = 1;
  playState.rate = 47;
  FrameSequence f{1, 10, 1, 6, 2, 9};
  AdjustRate(f, true, {});
  ASSERT_EQ(gSpeeds.size(), 1u);
  EXPECT_DOUBLE_EQ(gSpeeds[0], 2.0);
  EXPECT_EQ(f.current, 2);
}

TEST_F(Playback, ScrubbingChoosesFramesUnderThePointer) {
  FrameSequence f = Range(1, 101, 1, 1);
  EXPECT_FLOAT_EQ(ScrubScale(f, 200, 20), 2.32f);
  EXPECT_FLOAT_EQ(ScrubScale(Range(1, 1, 1, 1), 200, 20), 1.0f);
  EXPECT_FLOAT_EQ(ScrubScale(Range(1, 1001, 1, 1), 200, 20), 2.0f);
  EXPECT_FLOAT_EQ(ScrubScale(Range(1, 3, 1, 1), 200, 20), 20.0f);

  f.current = 50;
  playState.direction = 1;
  playState.scrubOriginX = 100;
  StartScrub(f);
  EXPECT_EQ(playState.direction, 0);
  struct Case {
    int x;
    int32_t frame;
  };
  const Case cases[] = {{100, 50}, {102, 50}, {103, 51}, {90, 46}, {0, 7}, {-200, 1}, {400, 101}};
  for (const Case& c : cases) EXPECT_EQ(ScrubFrame(f, c.x, 200, 20), c.frame) << c.x;
  EXPECT_TRUE(ScrubTo(f, 110, 200, 20));
  EXPECT_EQ(f.current, 54);
  EXPECT_FALSE(ScrubTo(f, 111, 200, 20));
  EndScrub(111);
  EXPECT_EQ(playState.scrubOriginX, 111);
  EXPECT_EQ(playState.direction, 1);
  EXPECT_EQ(playState.scrubbing, 0);
  EXPECT_EQ(gRestarts, 1);
  // Beyond the out point: the last frame on the step grid.
  FrameSequence g{1, 10, 4, 1, 1, 10};
  playState.scrubOriginX = 0;
  StartScrub(g);
  EXPECT_EQ(ScrubFrame(g, 500, 200, 20), 9);
}

TEST_F(Playback, StatusLineAndTimeCode) {
  struct Case {
    FrameSequence f;
    int32_t direction, swing, realTime, rate;
    FrameSource source;
    float measured;
    const char* line;
  };
  const Case cases[] = {
      {{1, 100, 1, 1, 1, 100},
       1,
       0,
       0,
       25,
       FrameSource::Memory,
       0.0f,
       "00:00:00 - 1 F Mem 0.00FPS"},
      {{1, 2000, 1, 1501, 1, 2000},
       1,
       0,
       0,
       25,
       FrameSource::Memory,
       24.5f,
       "01:00:00 - 1501 F Mem 24.50FPS"},
      {{1, 100, 1, 27, 1, 100},
       2,
       1,
       1,
       25,
       FrameSource::Disk,
       0.0f,
       "00:01:01 - 27 TBS Dsk 0.00FPS"},
      {{1, 100, 1, 5, 3, 90},
       0,
       0,
       0,
       24,
       FrameSource::None,
       0.0f,
       "00:00:04 - 5  ??? - [3,90] 0.00FPS"},
      {{1, 100, 1, 5, 1, 100},
       1,
       1,
       0,
       24,
       FrameSource::Memory,
       0.0f,
       "00:00:04 - 5 FS Mem 0.00FPS"},
  };
  for (const Case& c : cases) {
    PlayState ps;
    ps.direction = c.direction;
    ps.swing = static_cast<int16_t>(c.swing);
    ps.realTime = c.realTime;
    ps.rate = c.rate;
    EXPECT_EQ(StatusLine(c.f, ps, c.source, c.measured), c.line);
  }
}

TEST_F(Playback, MeasuredRateAveragesTwentyFrames) {
  RateMeter m;
  uint32_t t = 5000;
  for (int i = 0; i < 19; ++i, t += 40) m.count(t);
  // Nothing is measured until the twentieth frame; 760 ms over 20 frames is then 38 ms each.
  EXPECT_EQ(m.measured, 0.0f);
  m.count(t);  // 20th frame: 19 intervals of 40 ms, averaged over 20
  EXPECT_FLOAT_EQ(m.measured, 1000.0f / 38.0f);
  // Twenty frames within the same millisecond keep the last measurement.
  for (int i = 0; i < 20; ++i) m.count(t);
  EXPECT_FLOAT_EQ(m.measured, 1000.0f / 38.0f);
}

TEST_F(Playback, DigitKeysSetTheStep) {
  // Digit 0 stands for 10, as a step of zero would never advance.
  EXPECT_EQ(StepFromDigit(0), 10);
  EXPECT_EQ(StepFromDigit(1), 1);
  EXPECT_EQ(StepFromDigit(9), 9);
}

}  // namespace
