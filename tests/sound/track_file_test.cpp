// Which files the sound track refuses before any port is opened, and what it says of them.
#include "sound/output.h"
#include "sound/track.h"
#include "sound_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace soundtest;

namespace {

std::vector<int32_t> Silence(int frames, int channels) {
  return std::vector<int32_t>(static_cast<size_t>(frames) * channels, 0);
}

// An AIFF whose 80-bit rate is replaced by the given ten bytes.
void AiffWithRate(const std::string& path, const std::vector<uint8_t>& rate) {
  writeAiff(path, 2, 44100, 16, Silence(100, 2));
  std::vector<uint8_t> b = readFile(path);
  std::copy(rate.begin(), rate.end(), b.begin() + 28);  // FORM, AIFF, COMM header, 8 bytes in
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(TrackFile, RefusedBeforeAPortOpensWithTheReason) {
  unsetenv("ZENORA_USE_DIRECTSOUND");
  useAlsaCapture(tempDir() + "/capture.raw");
  const std::string dir = tempDir();
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* why;  // empty: playable
  } cases[] = {
      {"rate0.wav", [](auto& p) { writeWave(p, 2, 0, 16, Silence(100, 2)); },
       "the sample rate is 0"},
      // 2^30 frames a second of 8-byte frames: 2^33 bytes, 0 in 32 bits.
      {"huge.wav", [](auto& p) { writeWave(p, 4, 1 << 30, 16, Silence(100, 4)); },
       "a sample rate of 1.07374e+09 Hz cannot be played (1 to 768000 Hz)"},
      {"over.wav", [](auto& p) { writeWave(p, 1, 768001, 16, Silence(100, 1)); },
       "a sample rate of 768001 Hz cannot be played (1 to 768000 Hz)"},
      {"top.wav", [](auto& p) { writeWave(p, 1, 768000, 16, Silence(100, 1)); }, ""},
      {"one.wav", [](auto& p) { writeWave(p, 1, 1, 8, Silence(100, 1)); }, ""},
      {"inf.aiff",
       [](auto& p) {
         AiffWithRate(p, {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0});
       },
       "a sample rate of inf Hz cannot be played (1 to 768000 Hz)"},
      {"e100.aiff",
       [](auto& p) {
         AiffWithRate(p, {0x40, 0x63, 0x80, 0, 0, 0, 0, 0, 0, 0});
       },
       "a sample rate of 1.26765e+30 Hz cannot be played (1 to 768000 Hz)"},
      {"empty.aiff", [](auto& p) { writeAiff(p, 2, 44100, 16, {}); },
       "the file holds no sound (0 frames)"},
      {"fifo", [](auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"folder", [](auto& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }, "not a regular file"},
      {"missing.wav", [](auto&) {}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    c.make(path);
    EXPECT_EQ(trackFileProblem(path.c_str()), c.why) << c.name;
    SoundTrack track;
    EXPECT_EQ(openTrackFile(track, path.c_str()), *c.why == 0) << c.name;
    if (track.file) AFclosefile(track.file);
  }
}

// A file the library refuses is named by its coding; a file it opens with a warning plays, and
// nothing of the warning reaches standard error.
TEST(TrackFile, RefusalsNameTheCodingAndWarningsStayQuiet) {
  unsetenv("ZENORA_USE_DIRECTSOUND");
  useAlsaCapture(tempDir() + "/capture.raw");
  const std::string dir = tempDir();
  const std::string sox = "cd " + dir + " && sox -n -r 8000 -c 1 ";
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* why;
  } cases[] = {
      {"alaw.wav",
       [&](auto&) { ASSERT_EQ(std::system((sox + "-e a-law alaw.wav synth 0.1").c_str()), 0); },
       "WAVE format 6 (A-law) is not supported"},
      {"float.wav",
       [&](auto&) {
         ASSERT_EQ(std::system((sox + "-e floating-point -b 32 float.wav synth 0.1").c_str()), 0);
       },
       "WAVE format 3 (IEEE float) is not supported"},
      {"gsm.wav",
       [&](auto&) { ASSERT_EQ(std::system((sox + "-e gsm gsm.wav synth 0.1").c_str()), 0); },
       "WAVE format 49 (GSM 6.10) is not supported"},
      {"ulaw.aifc", [](auto& p) { writeAifc(p, 1, 8000, "ulaw", Silence(800, 1)); },
       "AIFF-C compression ulaw is not supported"},
      {"none.aifc", [](auto& p) { writeAifc(p, 1, 8000, "NONE", Silence(800, 1)); }, ""},
      // Written to a pipe: both sizes left at all ones.
      {"streamed.wav",
       [](auto& p) {
         writeWave(p, 2, 44100, 16, Silence(4410, 2));
         std::vector<uint8_t> b = readFile(p);
         for (size_t at : {size_t(4), size_t(40)})
           std::fill(b.begin() + at, b.begin() + at + 4, 0xFF);
         std::ofstream(p, std::ios::binary)
             .write(reinterpret_cast<const char*>(b.data()), b.size());
       },
       ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir + "/" + c.name;
    c.make(path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(trackFileProblem(path.c_str()), c.why) << c.name;
    SoundTrack track;
    EXPECT_EQ(openTrackFile(track, path.c_str()), *c.why == 0) << c.name;
    if (track.file) AFclosefile(track.file);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
  }
}

// A port at a rate whose byte rate does not fit 32 bits opens or fails; it does not divide by 0.
TEST(TrackFile, APortAtARateBeyond32BitByteRatesDoesNotFault) {
  unsetenv("ZENORA_USE_DIRECTSOUND");
  useAlsaCapture(tempDir() + "/capture.raw");
  ASSERT_TRUE(initSoundOutput());
  for (long rate : {1L << 30, 1L << 29, 536870913L}) {
    PortConfig* config = newConfig();
    long pairs[2] = {7, rate};
    setParams(-1, pairs, 2);
    setConfigChannels(config, 4);
    setConfigWidth(config, 2);
    closePort(openPort("audio", "w", config));
    freeConfig(config);
  }
  long pairs[2] = {7, 44100};
  setParams(-1, pairs, 2);
}

}  // namespace
