// Cross-checks with an independent tool: files made by sox read back sample-exact against
// sox's own raw conversion, and files written here are accepted by sox with the same samples.
#include "af_test_util.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>

namespace {

// Compares the library with sox in both directions, and skips the tests where sox can't be run.
// For reading, sox synthesizes a file, readAll decodes it through the library, soxRaw has sox
// decode the same file, and the two int32 vectors must be equal. For writing, the library makes
// the file, soxi states its properties and soxRaw returns its samples. Both decoders widen to
// int32 by the same rules, and a change to one of them needs the matching change in the other.
bool haveSox() { return std::system("sox --version >/dev/null 2>&1") == 0; }

// Returns the standard output as raw bytes; append takes a length, so zero bytes in sample data
// survive. Error output is included only where the command redirects it. If the pipe can't be
// opened the result is empty.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Samples as the library delivers them, widened to int32 (8-bit ones as stored).
std::vector<int32_t> readAll(const std::string& path, int& channels, int& width, int& sampfmt) {
  std::vector<int32_t> out;
  // On failure the result is empty and the output arguments keep the caller's values.
  AFfilehandle* h = AFopenfile(path.c_str(), "r", nullptr);
  if (!h) return out;
  channels = AFgetchannels(h, DEFAULT_TRACK_ID);
  AFgetsampfmt(h, DEFAULT_TRACK_ID, &sampfmt, &width);
  // Bytes per sample in memory, not in the file: 24-bit samples take 3 bytes in the file but
  // arrive in 4.
  int mem = width <= 8 ? 1 : width <= 16 ? 2 : 4;
  std::vector<unsigned char> buf(size_t(441 * channels * mem));
  for (;;) {
    // Reads blocks of 441 frames, so the 4410 frames of the test files need ten reads and an
    // eleventh that returns 0 and ends the loop.
    int got = AFreadframes(h, DEFAULT_TRACK_ID, buf.data(), 441);
    if (got <= 0) break;
    for (int i = 0; i < got * channels; ++i) {
      // WAVE bytes are unsigned (0 to 255) and AIFF bytes signed, so the same byte 0x80 becomes
      // 128 or -128.
      if (mem == 1)
        out.push_back(sampfmt == SampleUnsigned ? buf[size_t(i)] : int8_t(buf[size_t(i)]));
      else if (mem == 2)
        out.push_back(reinterpret_cast<int16_t*>(buf.data())[i]);
      else
        out.push_back(reinterpret_cast<int32_t*>(buf.data())[i]);
    }
  }
  AFclosefile(h);
  return out;
}

// sox's own little-endian raw conversion, widened the same way.
std::vector<int32_t> soxRaw(const std::string& path, int width, bool unsignedBytes) {
  std::string enc = unsignedBytes ? "unsigned-integer" : "signed-integer";
  Bytes raw;
  std::string out =
      run("sox '" + path + "' -t raw -L -e " + enc + " -b " + std::to_string(width) + " -");
  raw.assign(out.begin(), out.end());
  std::vector<int32_t> v;
  // sox packs raw 24-bit samples into 3 bytes, unlike the 4 that readAll steps over.
  int bytes = width / 8;
  // Stops before an incomplete sample at the end, so the byte indexes below stay inside raw.
  for (size_t p = 0; p + size_t(bytes) <= raw.size(); p += size_t(bytes)) {
    // For 24 bits the value is shifted to the top of the word and back, which copies the sign
    // down: FE FF FF becomes 0xFFFFFE00 and then -2.
    if (bytes == 1)
      v.push_back(unsignedBytes ? raw[p] : int8_t(raw[p]));
    else if (bytes == 2)
      v.push_back(int16_t(raw[p] | raw[p + 1] << 8));
    else
      v.push_back(int32_t(uint32_t(raw[p] | raw[p + 1] << 8 | raw[p + 2] << 16) << 8) >> 8);
  }
  return v;
}

TEST(Sox, FilesMadeBySoxReadSampleExact) {
  if (!haveSox()) GTEST_SKIP() << "sox not installed";
  TempDir dir;
  struct Case {
    const char* name;
    const char* args;  // output options
    int channels, width;
    bool unsignedBytes;
    int format;
  } cases[] = {
      {"w8m.wav", "-c 1 -b 8", 1, 8, true, FormatRiffWave},
      {"w16s.wav", "-c 2 -b 16", 2, 16, false, FormatRiffWave},
      {"w24s.wav", "-c 2 -b 24", 2, 24, false, FormatRiffWave},
      {"w16q.wav", "-c 4 -b 16", 4, 16, false, FormatRiffWave},
      {"a8.aiff", "-c 1 -b 8", 1, 8, false, FormatAiff},
      {"a16.aiff", "-c 2 -b 16", 2, 16, false, FormatAiff},
      {"a24.aiff", "-c 2 -b 24", 2, 24, false, FormatAiff},
      {"c16.aifc", "-c 2 -b 16 -e signed-integer", 2, 16, false, FormatAiffc},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    // Plain PCM WAVE even at 24 bits and 4 channels: the extensible variant is not read.
    std::string type = c.format == FormatRiffWave ? " -t wavpcm" : "";
    // -R makes sox's dither repeatable, and 0.2 seconds at 22050 are the 4410 frames expected
    // below. The sines have different pitches, so swapped channels would not compare equal.
    std::string cmd = "sox -R -n -r 22050 " + std::string(c.args) + type + " '" + path +
                      "' synth 0.2 sine 300 sine 1234 sine 77 sine 5000 gain -1 2>&1";
    // Error output is merged in, so even a warning from sox stops the test here.
    ASSERT_EQ(run(cmd), "");
    int channels = 0, width = 0, sampfmt = 0;
    std::vector<int32_t> ours = readAll(path, channels, width, sampfmt);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(sampfmt, c.unsignedBytes ? SampleUnsigned : SampleTwosComplement);
    AFfilehandle* h = AFopenfile(path.c_str(), "r", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(AFgetfilefmt(h, nullptr), c.format);
    EXPECT_EQ(AFgetrate(h, DEFAULT_TRACK_ID), 22050.0);
    EXPECT_EQ(AFgetframecnt(h, DEFAULT_TRACK_ID), 4410);
    AFclosefile(h);
    std::vector<int32_t> theirs = soxRaw(path, c.width, c.unsignedBytes);
    // Checked first, because two empty vectors would otherwise compare equal.
    ASSERT_EQ(ours.size(), size_t(4410 * c.channels));
    EXPECT_EQ(ours, theirs);
  }
}

TEST(Sox, FilesWrittenHereAreAcceptedBySox) {
  if (!haveSox()) GTEST_SKIP() << "sox not installed";
  TempDir dir;
  struct Case {
    const char* name;
    int format;
    double rate;
    int channels;
  } cases[] = {
      {"out.wav", FormatRiffWave, 22050, 1},
      {"out.aiff", FormatAiff, 44100, 2},
      {"out.aifc", FormatAiffc, 44100, 2},
      {"quad.aifc", FormatAiffc, 48000, 4},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    AFfilesetup* s = AFnewfilesetup();
    AFinitfilefmt(s, c.format);
    AFinitrate(s, DEFAULT_TRACK_ID, c.rate);
    AFinitchannels(s, DEFAULT_TRACK_ID, c.channels);
    AFfilehandle* h = AFopenfile(path.c_str(), "w", s);
    AFfreefilesetup(s);
    ASSERT_NE(h, nullptr);
    const int frames = 3000;
    std::vector<int16_t> samples(size_t(frames * c.channels));
    // The factor 977 is odd, so the values don't repeat within 65536 steps and a shifted or
    // swapped sample is noticed. The first two are -32768 and -31791.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 977 % 65536 - 32768);
    EXPECT_EQ(AFwriteframes(h, DEFAULT_TRACK_ID, samples.data(), frames), frames);
    EXPECT_EQ(AFclosefile(h), 0);

    // Prints rate, channels, samples per channel and bits, one per line; for out.wav that is
    // 22050, 1, 3000 and 16.
    std::string info = run("soxi -r '" + path + "' && soxi -c '" + path + "' && soxi -s '" + path +
                           "' && soxi -b '" + path + "' 2>&1");
    EXPECT_EQ(info, std::to_string(int(c.rate)) + "\n" + std::to_string(c.channels) + "\n" +
                        std::to_string(frames) + "\n16\n");
    std::vector<int32_t> theirs = soxRaw(path, 16, false);
    EXPECT_EQ(theirs, std::vector<int32_t>(samples.begin(), samples.end()));
  }
}

}  // namespace
