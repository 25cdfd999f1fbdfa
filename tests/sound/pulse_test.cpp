// The engine's PulseAudio path against a private server with a null sink.
#include "sound/output.h"
#include "sound/port.h"
#include "sound_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using namespace soundtest;

namespace {

std::unique_ptr<PrivatePulse> server;

class Pulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("ZENORA_USE_DIRECTSOUND", "1", 1);
    useAlsaCapture(tempDir() + "/alsa.raw");
    server = std::make_unique<PrivatePulse>();
  }
  static void TearDownTestSuite() { server.reset(); }
  void SetUp() override {
    ASSERT_TRUE(server->running());
    ASSERT_TRUE(initSoundOutput());
    ASSERT_TRUE(soundOutputUsesPulse());
    long rate[2] = {7, 44100};
    setParams(-1, rate, 2);
  }
};

SoundPort* openWith(int channels, long queue) {
  PortConfig* c = newConfig();
  setConfigChannels(c, channels);
  setConfigQueueSize(c, queue);
  SoundPort* p = openPort("audio", "w", c);
  freeConfig(c);
  return p;
}

// Normalised correlation of `played` with the best-aligned stretch of `heard`.
double bestCorrelation(const std::vector<int16_t>& played, const std::vector<int16_t>& heard) {
  double best = 0;
  for (size_t off = 0; off + played.size() <= heard.size(); off += 2) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < played.size(); ++i) {
      xy += double(played[i]) * heard[off + i];
      xx += double(played[i]) * played[i];
      yy += double(heard[off + i]) * heard[off + i];
    }
    if (xx > 0 && yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    if (best > 0.999) break;
  }
  return best;
}

}  // namespace

TEST_F(Pulse, PlaysWhatWasWritten) {
  const std::string rec = tempDir() + "/monitor.raw";
  server->startRecording(rec, 44100);
  SoundPort* p = openWith(2, 13230);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->device, nullptr);
  // Half a second of a falling two-tone sweep, written as the track writes: a block whenever
  // there is room for one.
  std::vector<int16_t> played;
  for (int i = 0; i < 22050; ++i) {
    double t = i / 44100.0;
    played.push_back(static_cast<int16_t>(9000 * std::sin(2 * M_PI * (900 - 600 * t) * t)));
    played.push_back(static_cast<int16_t>(7000 * std::sin(2 * M_PI * (300 + 500 * t) * t)));
  }
  for (size_t at = 0; at < played.size();) {
    if (fillableSamples(p) / 2 < 4410) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const long n = std::min<long>(8820, static_cast<long>(played.size() - at));
    ASSERT_EQ(writeSamples(p, played.data() + at, n), 0);
    at += static_cast<size_t>(n);
  }
  for (int i = 0; i < 3000 && filledSamples(p) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(filledSamples(p), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  closePort(p);
  server->stopRecording();

  auto bytes = readFile(rec);
  std::vector<int16_t> heard(bytes.size() / 2);
  std::memcpy(heard.data(), bytes.data(), heard.size() * 2);
  ASSERT_GT(heard.size(), played.size());
  // A middle stretch is enough and keeps the search short.
  std::vector<int16_t> middle(played.begin() + 20000, played.begin() + 24000);
  EXPECT_GT(bestCorrelation(middle, heard), 0.99);
}

TEST_F(Pulse, KeepsAQuarterSecondInReserveButRoomForABlock) {
  SoundPort* stereo = openWith(2, 13230);
  ASSERT_NE(stereo, nullptr);
  // A 52920-byte ring is 26460 samples, less a quarter second of frames.
  EXPECT_EQ(fillableSamples(stereo), 26460 - 11025);
  closePort(stereo);
  // A mono 16-bit port's ring is only 0.3 s: half of it is kept, so a 0.1 s block still fits.
  SoundPort* mono = openWith(1, 6615);
  ASSERT_NE(mono, nullptr);
  EXPECT_GE(fillableSamples(mono), 4410);
  closePort(mono);
}

TEST_F(Pulse, PanAndVolumeParameters) {
  long get[] = {0, -1, 1, -1, 2, -1, 3, -1};
  EXPECT_EQ(getParams(-1, get, 8), 1);
  EXPECT_EQ(get[1], 0);
  EXPECT_EQ(get[3], 0);
  EXPECT_EQ(get[5], 255);
  EXPECT_EQ(get[7], 255);

  long panRight[] = {0, 51};  // 2000 hundredths of a decibel
  EXPECT_EQ(setParams(-1, panRight, 2), 0);
  EXPECT_EQ(getParams(-1, get, 8), 1);
  EXPECT_EQ(get[1], 51);
  EXPECT_EQ(get[3], 0);
  EXPECT_EQ(get[5], 204);  // (0 + 10000 - 2000) x 255 / 10000
  EXPECT_EQ(get[7], 255);

  long quieter[] = {1, 102, 2, 128};  // pan left 4000, volume -4980
  EXPECT_EQ(setParams(-1, quieter, 4), 0);
  EXPECT_EQ(getParams(-1, get, 8), 1);
  EXPECT_EQ(get[1], 0);
  EXPECT_EQ(get[3], 102);
  EXPECT_EQ(get[5], 128);
  EXPECT_EQ(get[7], 26);  // (-4980 + 10000 - 4000) x 255 / 10000 = 26.01

  EXPECT_TRUE(shutdownSoundOutput());  // no port open
}
