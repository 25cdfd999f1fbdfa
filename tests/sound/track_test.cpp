// The sound track against a default device that records into a file and plays at once.
#include "sound/track.h"
#include "sound/output.h"
#include "sound/port.h"
#include "sound_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace soundtest;

namespace {

std::string capture;
std::string dir;

class Track : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("ZENORA_USE_DIRECTSOUND");
    dir = tempDir();
    capture = dir + "/capture.raw";
    useAlsaCapture(capture);
  }
  void TearDown() override { unloadSoundTrack(); }
};

// Interleaved test samples that differ from frame to frame and channel to channel.
std::vector<int32_t> ramp(int frames, int channels, int step = 7) {
  std::vector<int32_t> s;
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) s.push_back(((f * step + c * 1000) % 60000) - 30000);
  return s;
}

// Waits until the worker has sent its last block and the device has played it: closing the
// port earlier would discard what is still queued.
void playedOut() {
  for (int i = 0; i < 5000 && !(soundPlayback().stopRequested && !isSoundPlaying()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Plays `file` from its start at `speed` until the track has sent everything; returns what the
// device received.
std::vector<uint8_t> play(const std::string& file, double speed) {
  setSoundFileName(file.c_str());
  loadSoundTrack();
  setPlaySpeed(speed);
  EXPECT_TRUE(restartSound());
  playedOut();
  unloadSoundTrack();
  return readFile(capture);
}

// The frames of `samples` picked by `index(k)` for k = 0..outFrames-1.
template <class F>
std::vector<int32_t> pick(const std::vector<int32_t>& samples, int channels, int outFrames,
                          F index) {
  std::vector<int32_t> out;
  for (int k = 0; k < outFrames; ++k)
    for (int c = 0; c < channels; ++c) out.push_back(samples[index(k) * channels + c]);
  return out;
}

}  // namespace

TEST_F(Track, SixteenBitFilesReachTheDeviceSampleExact) {
  const auto samples = ramp(10000, 2);
  writeWave(dir + "/a.wav", 2, 44100, 16, samples);
  writeAiff(dir + "/a.aiff", 2, 44100, 16, samples);
  for (const char* name : {"/a.wav", "/a.aiff"}) {
    EXPECT_EQ(play(dir + name, 1.0), le16(samples)) << name;
  }
}

TEST_F(Track, QueueAndBlockFollowTheFileRate) {
  writeWave(dir + "/b.wav", 2, 44100, 16, ramp(100, 2));
  setSoundFileName((dir + "/b.wav").c_str());
  loadSoundTrack();
  const SoundPlayback& s = soundPlayback();
  ASSERT_NE(s.port, nullptr);
  EXPECT_EQ(s.framesPerBlock, 4410);  // a tenth of a second
  EXPECT_EQ(s.buffer.size(), 4u * 17640);
  EXPECT_EQ(fillableSamples(s.port), 52920);  // queue of 13230 four-byte frames
  EXPECT_EQ(s.port->format.framesPerSecond, 44100u);
  EXPECT_NEAR(trackDuration(), 100 / 44100.0, 1e-9);
}

TEST_F(Track, SpeedPicksTheNearestEarlierFrame) {
  const int frames = 10000;
  const auto samples = ramp(frames, 2);
  writeWave(dir + "/c.wav", 2, 44100, 16, samples);
  // Twice as fast: every second frame. Half as fast: every frame twice.
  EXPECT_EQ(play(dir + "/c.wav", 2.0), le16(pick(samples, 2, 5000, [](int k) { return 2 * k; })));
  EXPECT_EQ(play(dir + "/c.wav", 0.5), le16(pick(samples, 2, 20000, [](int k) { return k / 2; })));

  // At 0.375 a block of 4410 output frames reads 1653 file frames; its last output frame
  // (4409 x 0.375 = 1653.4) must stay on the last frame read, 1652, not reach past it.
  auto got = play(dir + "/c.wav", 0.375);
  ASSERT_EQ(got.size(), 26678u * 4);
  auto frameAt = [&](int k) {
    return std::vector<uint8_t>(got.begin() + 4 * k, got.begin() + 4 * k + 4);
  };
  const int expected[][2] = {{0, 0},       {3, 1},       {4408, 1652},
                             {4409, 1652}, {4410, 1653}, {4411, 1653}};
  for (auto& e : expected)
    EXPECT_EQ(frameAt(e[0]), le16(pick(samples, 2, 1, [&](int) { return e[1]; }))) << e[0];
}

TEST_F(Track, EightAndTwentyFourBitSamples) {
  // AIFF bytes are signed and are made unsigned; WAVE bytes are unsigned already.
  writeAiff(dir + "/s8.aiff", 1, 22050, 8, {0x00, 0x7f, -128, -1});
  EXPECT_EQ(play(dir + "/s8.aiff", 1.0), (std::vector<uint8_t>{0x80, 0xff, 0x00, 0x7f}));
  writeWave(dir + "/u8.wav", 1, 22050, 8, {0x00, 0x7f, 0x80, 0xff});
  EXPECT_EQ(play(dir + "/u8.wav", 1.0), (std::vector<uint8_t>{0x00, 0x7f, 0x80, 0xff}));
  // 24-bit samples are narrowed to their upper 16 bits.
  writeWave(dir + "/w24.wav", 2, 48000, 24, {0x123456, -0x123456});
  EXPECT_EQ(play(dir + "/w24.wav", 1.0), le16({0x1234, -0x1235}));
}

TEST_F(Track, ChannelCountsAndUnreadableFiles) {
  SoundTrack t;
  writeWave(dir + "/3ch.wav", 3, 22050, 16, ramp(10, 3));
  EXPECT_FALSE(openTrackFile(t, (dir + "/3ch.wav").c_str()));
  EXPECT_EQ(t.file, nullptr);
  writeWave(dir + "/4ch.wav", 4, 22050, 16, ramp(10, 4));
  ASSERT_TRUE(openTrackFile(t, (dir + "/4ch.wav").c_str()));
  EXPECT_EQ(t.channels, 4);
  EXPECT_EQ(t.frameCount, 10);
  EXPECT_EQ(t.rate, 22050);
  EXPECT_EQ(t.bytesPerSample, 2);

  // A 4-channel track plays like any other.
  EXPECT_EQ(play(dir + "/4ch.wav", 1.0), le16(ramp(10, 4)));

  // A file that cannot be loaded leaves the animation silent.
  setSoundFileName((dir + "/missing.wav").c_str());
  loadSoundTrack();
  EXPECT_FALSE(restartSound());
  EXPECT_FALSE(isSoundPlaying());
  EXPECT_EQ(soundPosition(), 0.0);
  EXPECT_EQ(trackDuration(), 0.0);
}

TEST_F(Track, ShortFileAtDoubleSpeedIsOneBlock) {
  const auto samples = ramp(1000, 2);
  writeWave(dir + "/short.wav", 2, 44100, 16, samples);
  setSoundFileName((dir + "/short.wav").c_str());
  loadSoundTrack();
  setPlaySpeed(2.0);
  SoundPort* port = soundPlayback().port;
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(restartSound());
  playedOut();
  EXPECT_EQ(soundPlayback().framesSent, 500);
  int used = 0;
  for (auto& h : port->pool) used += h->data.empty() ? 0 : 1;
  EXPECT_EQ(used, 1);
  unloadSoundTrack();
  EXPECT_EQ(readFile(capture), le16(pick(samples, 2, 500, [](int k) { return 2 * k; })));
}

TEST_F(Track, SpeedIgnoresValuesThatAreNotPositive) {
  setPlaySpeed(1.5);
  for (double bad : {0.0, -1.0, 1e-11}) {
    setPlaySpeed(bad);
    EXPECT_EQ(soundPlayback().speed, 1.5);
  }
  setPlaySpeed(1.0);
}

TEST_F(Track, ReloadAloneIsSilentAndRestartPlaysFromTheStart) {
  const auto samples = ramp(3000, 2);
  writeWave(dir + "/r.wav", 2, 44100, 16, samples);
  setSoundFileName((dir + "/r.wav").c_str());
  loadSoundTrack();
  ASSERT_TRUE(restartSound());
  reloadSoundAtSpeed(1.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(isSoundPlaying());
  EXPECT_TRUE(readFile(capture).empty());  // the reload opened a fresh device
  ASSERT_TRUE(restartSound());
  playedOut();
  unloadSoundTrack();
  EXPECT_EQ(readFile(capture), le16(samples));
}

// A restart a few frames into the schedule begins with their time of silence, then the file
// from its first frame: at the file's rate, and in the caller's idea of silence (unsigned 8-bit
// WAVE rests at 0x80).
TEST_F(Track, RestartAfterALeadPlaysSilenceFirst) {
  const struct {
    int bits;
    double seconds;
    size_t silentFrames;
    uint8_t silence;
  } cases[] = {{16, 0.05, 2205, 0}, {16, 0.0, 0, 0}, {8, 0.1, 4410, 0x80}};
  for (const auto& c : cases) {
    std::vector<int32_t> samples = ramp(3000, 2);
    if (c.bits == 8)
      for (int32_t& v : samples) v = 1 + (v & 0x7F);  // unsigned bytes, never the rest value
    writeWave(dir + "/lead.wav", 2, 44100, c.bits, samples);
    setSoundFileName((dir + "/lead.wav").c_str());
    loadSoundTrack();
    ASSERT_TRUE(restartSoundAfter(c.seconds));
    playedOut();
    unloadSoundTrack();
    const std::vector<uint8_t> got = readFile(capture);
    const size_t frameBytes = c.bits / 8 * 2;
    std::vector<uint8_t> want(c.silentFrames * frameBytes, c.silence);
    if (c.bits == 16) {
      const std::vector<uint8_t> file = le16(samples);
      want.insert(want.end(), file.begin(), file.end());
    } else {
      for (int32_t v : samples) want.push_back(static_cast<uint8_t>(v));
    }
    EXPECT_EQ(got, want) << c.bits << " bits, " << c.seconds << " s";
  }
}
