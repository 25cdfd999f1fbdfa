// samplegen's click track read back through the audio file library: its length follows the
// frames at 24 a second, and its only sound is a click at the start of every 24th frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audiofile/af.h"
#include "samplegen/clicks.h"

using namespace pixmo::tools;

namespace {

struct Track {
  int format = 0, channels = 0;
  double rate = 0;
  std::vector<int16_t> samples;
};

Track Read(const std::string& path) {
  Track t;
  AFfilehandle* f = AFopenfile(path.c_str(), "r", nullptr);
  if (!f) return t;
  t.format = AFgetfilefmt(f, nullptr);
  t.channels = AFgetchannels(f, DEFAULT_TRACK_ID);
  t.rate = AFgetrate(f, DEFAULT_TRACK_ID);
  t.samples.resize(size_t(AFgetframecnt(f, DEFAULT_TRACK_ID)) * t.channels);
  const int frames = int(t.samples.size() / (t.channels ? t.channels : 1));
  EXPECT_EQ(AFreadframes(f, DEFAULT_TRACK_ID, t.samples.data(), frames), frames);
  AFclosefile(f);
  return t;
}

// Sample frames where a loud stretch begins after silence.
std::vector<long> Onsets(const Track& t) {
  std::vector<long> at;
  long lastSound = -100000;
  for (size_t i = 0; i < t.samples.size(); i += size_t(t.channels)) {
    const long frame = long(i) / t.channels;
    if (t.samples[i] != 0 || t.samples[i + 1] != 0) {
      if (frame - lastSound > 4410) at.push_back(frame);
      lastSound = frame;
    }
  }
  return at;
}

TEST(ClickTrack, LengthAndClicksFollowTheFrames) {
  char dir[] = "/tmp/pixmo-clicks-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const struct {
    long frames;
    long length;               // sample frames: frames / 24 s at 44100 Hz, rounded
    std::vector<long> clicks;  // where each click starts
  } cases[] = {
      {1, 1838, {0}},
      {24, 44100, {0}},
      {25, 45938, {0, 44100}},
      {96, 176400, {0, 44100, 88200, 132300}},
  };
  for (const auto& c : cases) {
    const std::string path = std::string(dir) + "/clicks" + std::to_string(c.frames) + ".wav";
    ClickTrack track;
    track.frames = c.frames;
    std::string error;
    ASSERT_TRUE(writeClickTrack(path.c_str(), track, error)) << error;
    const Track t = Read(path);
    EXPECT_EQ(t.format, FormatRiffWave);
    EXPECT_EQ(t.channels, 2);
    EXPECT_EQ(t.rate, 44100.0);
    EXPECT_EQ(long(t.samples.size() / 2), c.length) << c.frames;
    // A sine from zero: the first non-zero sample is the click's second.
    std::vector<long> expected;
    for (long at : c.clicks) expected.push_back(at + 1);
    EXPECT_EQ(Onsets(t), expected) << c.frames;
    // Loud enough to hear, and the same on both channels.
    int16_t peak = 0;
    for (size_t i = 0; i < t.samples.size(); i += 2) {
      peak = std::max<int16_t>(peak, int16_t(std::abs(t.samples[i])));
      ASSERT_EQ(t.samples[i], t.samples[i + 1]) << i;
    }
    EXPECT_GT(peak, 16000) << c.frames;
    unlink(path.c_str());
  }
  rmdir(dir);
}

TEST(ClickTrack, FailuresAreReportedNotWritten) {
  std::string error;
  ClickTrack none;
  none.frames = 0;
  EXPECT_FALSE(writeClickTrack("/tmp/never-written.wav", none, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(writeClickTrack("/nonexistent-folder/clicks.wav", ClickTrack{}, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
