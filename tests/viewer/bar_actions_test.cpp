/*
 * Checks what the control bar's buttons, rate field and timeline do to a frame sequence and to the
 * play state. Each test takes the sequence from Range(), acts on it, then reads the sequence, the
 * global playState and the counters gRestarts and gSpeeds. Since those globals outlive a single
 * action, the table tests call SetUp() before each row. The step of 2 from the in point makes 5,
 * 7, 9, 11, 13 and 15 the frames playback can reach.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "play_clock_test.h"
#include "viewer/bar_actions.h"

namespace {

// Adds nothing to the shared fixture but a name to group the tests under.
class BarActions : public PlayClockTest {};

// Frames 1 to 20, in and out points 5 and 15, at frame 9.
FrameSequence Range() { return FrameSequence{1, 20, 2, 9, 5, 15}; }

TEST_F(BarActions, FrameButtonsPlaceTheFrameAndAPausedPlayerShowsItOnce) {
  struct Case {
    const char* label;
    BarButton button;
    int32_t paused;
    int32_t current;
    int32_t controlBarFrame;
    int restarts;
  };
  // From frame 9 a step of 2 leads to 11 or 7. Every press leaves the player unpaused;
  // controlBarFrame is 1 just where it was paused before, which marks the single frame to show.
  // Jumping to a point restarts the clock, stepping does not.
  const Case cases[] = {
      {"in point, playing", BarButton::InPoint, 0, 5, 0, 1},
      {"out point, playing", BarButton::OutPoint, 0, 15, 0, 1},
      {"in point, paused", BarButton::InPoint, 1, 5, 1, 1},
      {"out point, paused", BarButton::OutPoint, 1, 15, 1, 1},
      {"next, paused", BarButton::Next, 1, 11, 1, 0},
      {"previous, paused", BarButton::Previous, 1, 7, 1, 0},
      {"next, playing", BarButton::Next, 0, 11, 0, 0},
  };
  for (const Case& c : cases) {
    // GoogleTest runs SetUp once per test, not per row; without this call the restart count and
    // play state would carry over.
    SetUp();
    playState.direction = 1;
    playState.paused = c.paused;
    FrameSequence f = Range();
    EXPECT_TRUE(PressBarButton(f, c.button, true)) << c.label;
    EXPECT_EQ(f.current, c.current) << c.label;
    EXPECT_EQ(playState.paused, 0) << c.label;
    EXPECT_EQ(playState.controlBarFrame, c.controlBarFrame) << c.label;
    EXPECT_EQ(gRestarts, c.restarts) << c.label;
  }
}

TEST_F(BarActions, NextAndPreviousWrapAtThePoints) {
  FrameSequence f = Range();
  // Next would reach 17, past the out point, so it goes to 5; Previous from there would reach 3
  // and goes back to 15.
  f.current = 15;
  PressBarButton(f, BarButton::Next, true);
  EXPECT_EQ(f.current, 5);
  PressBarButton(f, BarButton::Previous, true);
  EXPECT_EQ(f.current, 15);
}

TEST_F(BarActions, PlayButtonsPauseTheirOwnDirectionAndTurnTheOther) {
  // One play state runs through all the presses below, so their order is part of the test.
  playState.direction = 1;
  FrameSequence f = Range();
  PressBarButton(f, BarButton::PlayForward, true);  // playing forward: pauses
  EXPECT_EQ(playState.direction, 1);
  EXPECT_EQ(playState.paused, 1);
  PressBarButton(f, BarButton::PlayForward, true);  // again: resumes on a fresh schedule
  EXPECT_EQ(playState.paused, 0);
  // Moves the clock on, so that scheduleStart can be 5000 only if turning round began a new
  // schedule.
  gNow = 5000;
  PressBarButton(f, BarButton::PlayBackward, true);  // other way: plays backward at once
  EXPECT_EQ(playState.direction, 2);
  EXPECT_EQ(playState.paused, 0);
  EXPECT_EQ(playState.scheduleStart, 5000u);
  PressBarButton(f, BarButton::PlayBackward, true);
  EXPECT_EQ(playState.paused, 1);
  PressBarButton(f, BarButton::PlayForward, true);  // paused backward, forward plays
  EXPECT_EQ(playState.direction, 1);
  EXPECT_EQ(playState.paused, 0);
}

TEST_F(BarActions, SwingToggles) {
  FrameSequence f = Range();
  PressBarButton(f, BarButton::Swing, true);
  EXPECT_EQ(playState.swing, 1);
  PressBarButton(f, BarButton::Swing, true);
  EXPECT_EQ(playState.swing, 0);
}

TEST_F(BarActions, NothingWithoutAnAnimationOrWhileTheSoundTrackPlays) {
  const BarButton all[] = {BarButton::InPoint, BarButton::OutPoint,     BarButton::Previous,
                           BarButton::Next,    BarButton::PlayBackward, BarButton::PlayForward,
                           BarButton::Swing};
  // Round 0 has no sound but passes false for the shown animation; round 1 has the animation but
  // the sound track on. Either one alone must refuse every button.
  for (int sound = 0; sound <= 1; ++sound) {
    for (BarButton b : all) {
      SetUp();
      playState.direction = 1;
      // Starts paused, so a play button that was wrongly obeyed would show as a change.
      playState.paused = 1;
      playState.soundOn = sound;
      FrameSequence f = Range();
      EXPECT_FALSE(PressBarButton(f, b, sound == 1)) << static_cast<int>(b);
      EXPECT_EQ(f.current, 9);
      EXPECT_EQ(playState.paused, 1);
      EXPECT_EQ(playState.direction, 1);
      EXPECT_EQ(playState.swing, 0);
      EXPECT_EQ(gRestarts, 0);
    }
  }
}

TEST_F(BarActions, RateFieldTakesOneToThreeHundredAndLeavesTheRateOtherwise) {
  struct Case {
    const char* text;
    RateEntry result;
    int32_t rate;
    int restarts;
  };
  // The rate stands at 25 after SetUp, so entering 25 changes nothing and restarts nothing.
  // Reading stops at the first character that is no digit, which makes "48fps" 48, and a number
  // too long for an integer is out of range rather than wrapped.
  const Case cases[] = {
      {"300", RateEntry::Set, 300, 1},      {"1", RateEntry::Set, 1, 1},
      {"25", RateEntry::Unchanged, 25, 0},  {"301", RateEntry::OutOfRange, 25, 0},
      {"0", RateEntry::OutOfRange, 25, 0},  {"", RateEntry::OutOfRange, 25, 0},
      {"-5", RateEntry::OutOfRange, 25, 0}, {"99999999999999999999", RateEntry::OutOfRange, 25, 0},
      {"48fps", RateEntry::Set, 48, 1},
  };
  for (const Case& c : cases) {
    SetUp();
    FrameSequence f = Range();
    EXPECT_EQ(EnterRate(f, c.text), c.result) << c.text;
    EXPECT_EQ(playState.rate, c.rate) << c.text;
    EXPECT_EQ(gRestarts, c.restarts) << c.text;
    // With the sound track off, no new speed may be asked for.
    EXPECT_TRUE(gSpeeds.empty()) << c.text;
  }
}

TEST_F(BarActions, ARateSetWithTheSoundTrackOnReloadsItAtTheNewSpeedFromTheInPoint) {
  playState.soundOn = 1;
  FrameSequence f = Range();
  EXPECT_EQ(EnterRate(f, "48"), RateEntry::Set);
  ASSERT_EQ(gSpeeds.size(), 1u);
  // 48 gives 2.0, which is 48 over 24 and not over the 25 the rate stood at.
  EXPECT_DOUBLE_EQ(gSpeeds[0], 2.0);
  EXPECT_EQ(f.current, 5);
  EXPECT_EQ(gRestarts, 1);
}

TEST_F(BarActions, SoundOnStartsFromTheInPointWithoutSwing) {
  // Set beforehand so that its clearing can be seen.
  playState.swing = 1;
  FrameSequence f = Range();
  SoundTrackOn(f);
  EXPECT_EQ(playState.soundOn, 1);
  EXPECT_EQ(playState.swing, 0);
  EXPECT_EQ(f.current, 5);
  EXPECT_EQ(gRestarts, 1);
  SoundTrackOff();
  EXPECT_EQ(playState.soundOn, 0);
}

}  // namespace

namespace {

class Seek : public PlayClockTest {};

// A click on the timeline: the frame is held between the points and on the step grid from the
// in point; a paused or stopped player shows it once; the sound track forbids it.
TEST_F(Seek, TheTimelinePlacesAFrameWherePlaybackMayGo) {
  struct Case {
    const char* label;
    int32_t frame, direction, paused, soundOn;
    bool placed;
    // Frame 12 lies 7 after the in point, which is 3 whole steps of 2, so it falls back to 5 + 6 =
    // 11. Frames 2 and 19 are held at 5 and 15. A stopped player gets direction 1, while one
    // playing backward keeps 2.
    int32_t current, directionAfter, controlBarFrame;
  } cases[] = {
      {"inside, playing", 11, 1, 0, 0, true, 11, 1, 0},
      {"off the grid", 12, 1, 0, 0, true, 11, 1, 0},
      {"before the in point", 2, 1, 0, 0, true, 5, 1, 0},
      {"beyond the out point", 19, 2, 0, 0, true, 15, 2, 0},
      {"paused", 7, 1, 1, 0, true, 7, 1, 1},
      {"stopped", 13, 0, 0, 0, true, 13, 1, 1},
      {"the sound plays", 13, 1, 0, 1, false, 9, 1, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    playState.direction = c.direction;
    playState.paused = c.paused;
    playState.soundOn = c.soundOn;
    FrameSequence f = Range();
    EXPECT_EQ(SeekToFrame(f, c.frame, true), c.placed) << c.label;
    EXPECT_EQ(f.current, c.current) << c.label;
    EXPECT_EQ(playState.direction, c.directionAfter) << c.label;
    EXPECT_EQ(playState.controlBarFrame, c.controlBarFrame) << c.label;
    // A refused seek must leave the clock alone too.
    EXPECT_EQ(gRestarts, c.placed ? 1 : 0) << c.label;
  }
  FrameSequence f = Range();
  EXPECT_FALSE(SeekToFrame(f, 11, false)) << "no animation shown";
  EXPECT_EQ(f.current, 9);
}

}  // namespace
