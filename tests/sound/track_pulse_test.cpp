// The sound track on the PulseAudio path, heard on the monitor of a private server's null sink.
#include "sound/output.h"
#include "sound/port.h"
#include "sound/track.h"
#include "sound_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace soundtest;

TEST(TrackPulse, PlaysTheFileHeardOnTheSink) {
  setenv("ZENORA_USE_DIRECTSOUND", "1", 1);
  const std::string alsaCopy = tempDir() + "/alsa.raw";
  useAlsaCapture(alsaCopy);
  PrivatePulse server;
  ASSERT_TRUE(server.running());
  const std::string dir = tempDir();

  // One second of a mono sweep: a mono 16-bit track also has room for its blocks.
  std::vector<int32_t> s;
  for (int i = 0; i < 44100; ++i) {
    double t = i / 44100.0;
    s.push_back(static_cast<int32_t>(12000 * std::sin(2 * M_PI * (200 + 700 * t) * t)));
  }
  writeWave(dir + "/sweep.wav", 1, 44100, 16, s);

  server.startRecording(dir + "/monitor.raw", 44100);
  setSoundFileName((dir + "/sweep.wav").c_str());
  loadSoundTrack();
  ASSERT_TRUE(soundOutputUsesPulse());
  ASSERT_TRUE(restartSound());
  for (int i = 0; i < 5000 && !(soundPlayback().stopRequested && !isSoundPlaying()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(soundPlayback().framesSent, 44100);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  unloadSoundTrack();
  server.stopRecording();

  // The sink is stereo: a mono stream reaches both channels. Compare the left one.
  auto bytes = readFile(dir + "/monitor.raw");
  std::vector<double> heard;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    int16_t l;
    std::memcpy(&l, &bytes[i], 2);
    heard.push_back(l);
  }
  ASSERT_GT(heard.size(), s.size());
  const size_t from = 20000, len = 4000;  // a stretch from the middle
  double best = 0;
  for (size_t off = 0; off + len <= heard.size(); ++off) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < len; ++i) {
      xy += s[from + i] * heard[off + i];
      xx += double(s[from + i]) * s[from + i];
      yy += heard[off + i] * heard[off + i];
    }
    if (yy > 0) best = std::max(best, xy / std::sqrt(xx * yy));
    if (best > 0.99) break;
  }
  EXPECT_GT(best, 0.99);
  EXPECT_TRUE(readFile(alsaCopy).empty());  // nothing went through ALSA
}
