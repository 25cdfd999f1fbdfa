// The sound track at a real pace: ALSA's default device records a copy and passes the sound on to
// a private PulseAudio server, which plays it in real time into a null sink.
#include "sound/output.h"
#include "sound/track.h"
#include "sound_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace soundtest;
using Clock = std::chrono::steady_clock;

namespace {

std::unique_ptr<PrivatePulse> server;
std::string capture, wave;
std::vector<uint8_t> waveSamples;

class Paced : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("ZENORA_USE_DIRECTSOUND");
    server = std::make_unique<PrivatePulse>();
    const std::string dir = tempDir();
    capture = dir + "/capture.raw";
    useAlsaCapture(capture, "pulse");
    std::vector<int32_t> s;  // two seconds of distinct stereo frames
    for (int f = 0; f < 88200; ++f) {
      s.push_back((f * 13) % 50000 - 25000);
      s.push_back((f * 29) % 40000 - 20000);
    }
    wave = dir + "/two-seconds.wav";
    writeWave(wave, 2, 44100, 16, s);
    waveSamples = le16(s);
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    ASSERT_TRUE(server->running());
    setPlaySpeed(1.0);
    setSoundFileName(wave.c_str());
    loadSoundTrack();
    ASSERT_NE(soundPlayback().port, nullptr);
  }
  void TearDown() override { unloadSoundTrack(); }
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool waitUntilPlayedOut(double limit) {
  const auto start = Clock::now();
  while (!(soundPlayback().stopRequested && !isSoundPlaying())) {
    if (seconds(Clock::now() - start) > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST_F(Paced, PlaysInRealTimeWithAShortQueue) {
  const auto start = Clock::now();
  ASSERT_TRUE(restartSound());
  std::vector<double> queued;  // seconds of sound queued, sampled while the worker runs
  while (!soundPlayback().stopRequested && seconds(Clock::now() - start) < 10) {
    queued.push_back(filledSamples(soundPlayback().port) / 2 / 44100.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(waitUntilPlayedOut(10));
  const double took = seconds(Clock::now() - start);
  // Generous bounds: the machine is shared. The benchmark reports the exact figures.
  EXPECT_GT(took, 1.6);
  EXPECT_LT(took, 5.0);
  ASSERT_GT(queued.size(), 20u);
  std::sort(queued.begin(), queued.end());
  const double median = queued[queued.size() / 2];
  EXPECT_GT(median, 0.05);
  EXPECT_LT(median, 0.4);
  unloadSoundTrack();
  EXPECT_EQ(readFile(capture), waveSamples);
}

TEST_F(Paced, StopReturnsPromptlyAndTheQueuePlaysOut) {
  ASSERT_TRUE(restartSound());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto before = Clock::now();
  stopSound();
  EXPECT_LT(seconds(Clock::now() - before), 0.5);
  EXPECT_TRUE(soundPlayback().stopRequested);
  const auto sent = soundPlayback().framesSent.load();
  EXPECT_LT(sent, 88200);
  EXPECT_TRUE(waitUntilPlayedOut(2));
  EXPECT_EQ(soundPlayback().framesSent, sent);
}

TEST_F(Paced, RestartPlaysFromTheFirstFrameAgain) {
  ASSERT_TRUE(restartSound());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(restartSound());
  ASSERT_TRUE(waitUntilPlayedOut(10));
  unloadSoundTrack();
  // What was queued before the restart, then the whole file from its first frame.
  auto got = readFile(capture);
  ASSERT_GT(got.size(), waveSamples.size());
  const size_t head = got.size() - waveSamples.size();
  EXPECT_GE(head, 4u * 4410);  // at least a block went out before the restart
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + head, waveSamples.begin()));
  EXPECT_TRUE(std::equal(got.begin() + head, got.end(), waveSamples.begin()));
}
