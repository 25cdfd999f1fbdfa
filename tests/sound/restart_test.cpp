// A restart of the track is heard at once: what the port still held of the last run is dropped,
// not played first. Built twice: through ALSA's default device into a private PulseAudio server,
// and through the server's client library (PIXMO_TEST_PULSE).
#include "sound/output.h"
#include "sound/port.h"
#include "sound/track.h"
#include "sound_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace soundtest;

namespace {

constexpr int kRate = 44100;
constexpr int kSegment = kRate / 100;  // 10 ms of one level each
constexpr int kStep = 64;              // level of segment k: (k + 1) x kStep

// Three seconds in which every 10 ms segment has a level of its own.
std::vector<int32_t> Segments() {
  std::vector<int32_t> s;
  for (int f = 0; f < 3 * kRate; ++f) {
    const int32_t v = (f / kSegment + 1) * kStep;
    s.push_back(v);
    s.push_back(v);
  }
  return s;
}

// The segments heard, in order, each once per stretch of its level.
std::vector<int> Heard(const std::vector<uint8_t>& bytes) {
  std::vector<int> heard;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    int16_t left;
    std::memcpy(&left, &bytes[i], 2);
    const int k = static_cast<int>(std::lround(left / double(kStep))) - 1;
    if (k < 0) continue;
    if (heard.empty() || heard.back() != k) heard.push_back(k);
  }
  return heard;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(Restart, DropsWhatThePortStillHolds) {
#if PIXMO_TEST_PULSE
  setenv("ZENORA_USE_DIRECTSOUND", "1", 1);
  useAlsaCapture(tempDir() + "/alsa.raw");
#else
  unsetenv("ZENORA_USE_DIRECTSOUND");
  useAlsaCapture(tempDir() + "/alsa.raw", "pulse");
#endif
  PrivatePulse server;
  ASSERT_TRUE(server.running());
  const std::string dir = tempDir();
  writeWave(dir + "/segments.wav", 2, kRate, 16, Segments());
  server.startRecording(dir + "/monitor.raw", kRate);
  setPlaySpeed(1.0);
  setSoundFileName((dir + "/segments.wav").c_str());
  loadSoundTrack();
  ASSERT_NE(soundPlayback().port, nullptr);
  ASSERT_EQ(soundOutputUsesPulse(), PIXMO_TEST_PULSE != 0);

  struct Case {
    int playMs;  // before the restart
  } cases[] = {{700}, {1100}, {400}};
  std::vector<long> playedAtRestart;
  ASSERT_TRUE(restartSound());
  for (const Case& c : cases) {
    SleepMs(c.playMs);
    playedAtRestart.push_back(playedFrames(soundPlayback().port));
    ASSERT_TRUE(restartSound());
  }
  SleepMs(600);
  unloadSoundTrack();
  SleepMs(100);
  server.stopRecording();

  // Each pass runs from segment 0 up to where it was restarted, then segment 0 again; the
  // last segment heard of a pass is no later than what had been played when it was restarted,
  // with room for the device's own rendering ahead (40 ms).
  const std::vector<int> heard = Heard(readFile(dir + "/monitor.raw"));
  std::vector<int> lastOfPass;
  for (size_t i = 1; i < heard.size(); ++i)
    if (heard[i] < heard[i - 1]) lastOfPass.push_back(heard[i - 1]);
  ASSERT_EQ(lastOfPass.size(), std::size(cases));
  for (size_t i = 0; i < lastOfPass.size(); ++i) {
    const double playedMs = playedAtRestart[i] * 1000.0 / kRate;
    EXPECT_LE(lastOfPass[i] * 10, playedMs + 40) << "pass " << i << " played on after its restart";
    EXPECT_GE(lastOfPass[i] * 10, playedMs - 60) << "pass " << i << " cut before its restart";
  }
}

}  // namespace
