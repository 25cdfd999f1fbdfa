#pragma once
// Playback state tests on a clock of their own: the tick count is what the test sets, and the
// sound track's restarts and reloads are counted instead of heard.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "viewer/playback.h"

inline uint32_t gNow = 0;
inline int gRestarts = 0;
inline std::vector<double> gSpeeds;  // speeds the track was reloaded at

class PlayClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    playState = PlayState{};
    gNow = 1000;
    gRestarts = 0;
    gSpeeds.clear();
    playHooks = PlayHooks{};
    playHooks.tickCount = [] { return gNow; };
    playHooks.restartSound = [] { return ++gRestarts > 0; };
    playHooks.reloadSoundAtSpeed = [](double s) { gSpeeds.push_back(s); };
  }
  void TearDown() override { playHooks = PlayHooks{}; }
};
