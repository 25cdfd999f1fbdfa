// Sound and picture together through the real pixmo: samplegen's beat frames flash where the
// clicks of their track are, the track (made 125 s long with sox) is longer than the loop, so
// every wrap restarts it while the device still holds sound of the last pass. Each flash is
// read back from the screen, each click from the PulseAudio sink's monitor, on one clock;
// every flash must have its click within 40 ms, through ALSA's default device and through the
// server's client library, over ten wraps, after period, Alt-period and a rate change, and a
// second after the sound was held up for 300 ms.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "first_click.h"
#include "sound_env.h"
#include "sync_watch.h"
#include "ui_program.h"

namespace {

using namespace uitest;
using namespace syncwatch;

constexpr double kTolerance = 40;  // ms between a flash and its click
constexpr double kCoarse = 20;     // a flash seen no closer than this is not measured

class Sync : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    server_ = new soundtest::PrivatePulse;
    setenv("DISPLAY", display_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // `frames` beat frames with a 125 s track made of their clicks, repeated.
  std::string Shot(int frames) {
    const std::string dir = (dir_.path / std::to_string(frames)).string();
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(MakeLongShot(PIXMO_BIN_DIR "/samplegen", dir, frames));
    return dir;
  }
  static inline std::string display_;
  static inline soundtest::PrivatePulse* server_ = nullptr;
  TempDir dir_;
};

const struct {
  const char* name;
  std::vector<std::string> env;
} kPaths[] = {{"ALSA default device", {}}, {"PulseAudio client", {"ZENORA_USE_DIRECTSOUND=1"}}};

// Every flash outside the spans skipped has its click within the tolerance; returns how many
// were measured.
int ExpectTogether(const Seen& s, const char* path,
                   const std::vector<std::pair<double, double>>& skip) {
  int measured = 0;
  for (const Flash& f : s.flashes) {
    if (f.resolution > kCoarse) continue;
    bool skipped = false;
    for (const auto& [from, to] : skip) skipped = skipped || (f.at >= from && f.at < to);
    if (skipped) continue;
    ++measured;
    EXPECT_LE(std::abs(Offset(s, f)), kTolerance)
        << path << ": the click of the flash at " << f.at << " ms; " << Describe(s);
  }
  return measured;
}

// A 2 s loop of 48 frames: ten wraps, then period in the middle of a pass (its sound starts
// again there, the picture goes on: they meet again at the next wrap), Alt-period (once from
// the in point, then stopped at the out point, period plays on) and keypad + (25 frames a
// second, the track a 24th faster).
TEST_F(Sync, EveryClickWithItsFlashOverWrapsPlayKeysAndARateChange) {
  ASSERT_TRUE(server_->running());
  const std::string dir = Shot(48);
  for (const auto& path : kPaths) {
    const std::vector<Press> presses = {{21000, XK_period, false},
                                        {26000, XK_period, true},
                                        {29000, XK_period, false},
                                        {33000, XK_KP_Add, false}};
    const Seen s = Watch(dir, path.env, 38000, presses);
    ASSERT_EQ(s.presses.size(), presses.size()) << path.name << ": " << s.output;
    EXPECT_EQ(s.output, "") << path.name;
    // The first flash is the start, which has a test of its own; after period the picture
    // and the sound part until the next wrap; each press is given time to arrive.
    const int measured = ExpectTogether(s, path.name,
                                        {{0, 500},
                                         {s.presses[0], s.presses[0] + 2300},
                                         {s.presses[1], s.presses[1] + 300},
                                         {s.presses[2], s.presses[2] + 2300},
                                         {s.presses[3], s.presses[3] + 300}});
    // Two flashes a loop: at least ten wraps' worth were measured.
    EXPECT_GE(measured, 20) << path.name << ": " << Describe(s);
    std::printf("%s: %s\n", path.name, Describe(s).c_str());
  }
}

// The sound held up for 300 ms once, a second into a 6 s loop (flashes every second): from a
// second after that on, every flash has its click again.
TEST_F(Sync, AStalledSoundIsCaughtUpWithinASecond) {
  ASSERT_TRUE(server_->running());
  const std::string dir = Shot(144);
  for (const auto& path : kPaths) {
    std::vector<std::string> env = path.env;
    env.push_back("PIXMO_SOUND_STALL_MS=300");
    const Seen s = Watch(dir, env, 13000, {});
    EXPECT_EQ(s.output, "") << path.name;
    ASSERT_FALSE(s.flashes.empty()) << path.name;
    // The stall comes once a second of sound has been queued: about 0.9 s after the start.
    const double first = s.flashes.front().at;
    const int measured = ExpectTogether(s, path.name, {{0, first + 2200}});
    EXPECT_GE(measured, 8) << path.name << ": " << Describe(s);
    std::printf("%s, stalled: %s\n", path.name, Describe(s).c_str());
  }
}

}  // namespace
