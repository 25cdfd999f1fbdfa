// The engine's ALSA path against a default device that records into a file and plays at once.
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

class Output : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("ZENORA_USE_DIRECTSOUND");
    capture = tempDir() + "/capture.raw";
    useAlsaCapture(capture);
  }
  void SetUp() override {
    ASSERT_TRUE(initSoundOutput());
    long rate[2] = {7, 22050};
    setParams(-1, rate, 2);
  }
};

SoundPort* openWith(int channels, int width, int sampleFormat, long queue = 0) {
  PortConfig* c = newConfig();
  setConfigChannels(c, channels);
  setConfigWidth(c, width);
  setConfigSampleFormat(c, sampleFormat);
  if (queue) setConfigQueueSize(c, queue);
  SoundPort* p = openPort("audio", "w", c);
  freeConfig(c);
  return p;
}

bool drained(SoundPort* p) {
  for (int i = 0; i < 5000; ++i) {
    if (filledSamples(p) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

TEST_F(Output, ConfigKeepsItsQuirks) {
  PortConfig* c = newConfig();
  EXPECT_EQ(configSampleFormat(c), 401);
  EXPECT_EQ(configChannels(c), 2);
  EXPECT_EQ(configWidth(c), 2);
  EXPECT_EQ(configQueueSize(c), 25000);  // 100000 bytes of 4-byte frames

  EXPECT_EQ(setConfigWidth(c, 1), 0);
  EXPECT_EQ(configWidth(c), 1);
  EXPECT_EQ(configSampleFormat(c), 403);
  EXPECT_EQ(setConfigWidth(c, 3), 0);
  EXPECT_EQ(configWidth(c), 3);
  for (int bad : {0, 4, -1}) {
    EXPECT_EQ(setConfigWidth(c, bad), -1);
    EXPECT_EQ(configWidth(c), 3);
  }
  // The block align stays 4 until a port is opened, whatever the width and channels say.
  setConfigChannels(c, 1);
  EXPECT_EQ(setConfigQueueSize(c, 1000), 0);
  EXPECT_EQ(c->queueBytes, 4000u);
  EXPECT_EQ(freeConfig(c), 1);
  EXPECT_EQ(freeConfig(nullptr), 1);
}

TEST_F(Output, SixteenBitStereoReachesTheDeviceExactly) {
  SoundPort* p = openWith(2, 2, 401);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(soundOutputUsesPulse());
  std::vector<int32_t> all;
  std::vector<int16_t> chunk;
  for (int len : {4410, 2, 1000}) {  // samples; blocks of different sizes
    chunk.clear();
    for (int i = 0; i < len; ++i) {
      chunk.push_back(static_cast<int16_t>(all.size() * 37 - 30000));
      all.push_back(chunk.back());
    }
    ASSERT_EQ(writeSamples(p, chunk.data(), len), 0);
  }
  ASSERT_TRUE(drained(p));
  EXPECT_EQ(closePort(p), 0);
  EXPECT_EQ(readFile(capture), le16(all));
}

TEST_F(Output, ConvertsEightAndTwentyFourBitSamples) {
  const struct {
    int width, sampleFormat;
    std::vector<uint8_t> in, out;
  } cases[] = {
      // Signed bytes become unsigned; unsigned or unspecified ones pass as they are.
      {1, 401, {0x00, 0x7f, 0x80, 0xff}, {0x80, 0xff, 0x00, 0x7f}},
      {1, 403, {0x00, 0x7f, 0x80, 0xff}, {0x00, 0x7f, 0x80, 0xff}},
      {1, 0, {0x00, 0x7f, 0x80, 0xff}, {0x00, 0x7f, 0x80, 0xff}},
      // 24-bit values in 32-bit integers lose their low byte: 0x123456 -> 0x1234.
      {3, 401, {0x56, 0x34, 0x12, 0x00, 0x01, 0x00, 0x80, 0xff}, {0x34, 0x12, 0x00, 0x80}},
  };
  for (auto& c : cases) {
    SoundPort* p = openWith(2, c.width, c.sampleFormat);
    ASSERT_NE(p, nullptr);
    if (c.width == 3) {
      EXPECT_EQ(p->format.bitsPerSample, 16);
    }
    const long samples =
        c.width == 3 ? static_cast<long>(c.in.size() / 4) : static_cast<long>(c.in.size());
    ASSERT_EQ(writeSamples(p, c.in.data(), samples), 0);
    ASSERT_TRUE(drained(p));
    closePort(p);
    EXPECT_EQ(readFile(capture), c.out) << "width " << c.width << " format " << c.sampleFormat;
  }
}

TEST_F(Output, FreshPortOffersItsWholeQueueInBytes) {
  SoundPort* p = openWith(2, 2, 401, 13230);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(fillableSamples(p), 52920);
  EXPECT_EQ(filledSamples(p), 0);
  closePort(p);
  EXPECT_EQ(fillableSamples(nullptr), 0);
  EXPECT_EQ(filledSamples(nullptr), 0);
  EXPECT_EQ(closePort(nullptr), 0);
}

TEST_F(Output, EqualBlocksReuseTheSameHeaders) {
  SoundPort* p = openWith(2, 2, 401);
  ASSERT_NE(p, nullptr);
  std::vector<int16_t> block(882, 7);
  auto writeTen = [&] {
    // Holding the port lock keeps the device from handing any block back meanwhile.
    std::lock_guard lk(p->lock);
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(writeSamples(p, block.data(), 882), 0);
    }
  };
  writeTen();
  ASSERT_EQ(p->pool.size(), 10u);
  std::vector<const uint8_t*> buffers;
  for (auto& h : p->pool) buffers.push_back(h->data.data());
  ASSERT_TRUE(drained(p));
  for (auto& h : p->pool) EXPECT_EQ(h->state, WaveHeader::Played);
  writeTen();
  ASSERT_EQ(p->pool.size(), 10u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(p->pool[i]->data.data(), buffers[i]);
  ASSERT_TRUE(drained(p));
  // A block of another size takes a free header and gives it a buffer of that size.
  ASSERT_EQ(writeSamples(p, block.data(), 100), 0);
  EXPECT_EQ(p->pool.size(), 10u);
  closePort(p);
}

TEST_F(Output, ClosingDiscardsWhatIsStillQueued) {
  // Nothing is handed back while the test holds the lock, so close must take it all back.
  SoundPort* p = openWith(2, 2, 401);
  ASSERT_NE(p, nullptr);
  std::vector<int16_t> block(4410, 1);
  {
    std::lock_guard lk(p->lock);
    for (int i = 0; i < 3; ++i) writeSamples(p, block.data(), 4410);
    EXPECT_EQ(filledSamples(p), 3 * 4410);
  }
  EXPECT_EQ(closePort(p), 0);
}

TEST_F(Output, Parameters) {
  long set[] = {7, 44100, 4, 99};
  EXPECT_EQ(setParams(-1, set, 4), 0);
  long get[] = {7, 0, 4, 0, 9, 123};
  EXPECT_EQ(getParams(-1, get, 6), 1);
  EXPECT_EQ(get[1], 44100);
  EXPECT_EQ(get[3], 6);
  EXPECT_EQ(get[5], 0);

  // The next port runs at the output rate whatever its config said.
  SoundPort* p = openWith(2, 2, 401);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->format.framesPerSecond, 44100u);
  EXPECT_EQ(p->format.bytesPerSecond, 176400u);
  closePort(p);

  // Pan and volume belong to the PulseAudio path only.
  long vol[] = {2, 0};
  EXPECT_EQ(getParams(-1, vol, 2), 0);
  EXPECT_EQ(setParams(-1, vol, 2), 1);
}
