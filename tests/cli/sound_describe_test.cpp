// pixmo -c, -v -c and --json -c of sound files: WAVE through the sound file library as AIFF
// through the chunk walk, each with its 4-character coding and whether it can be played.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "run_pixmo.h"
#include "temp_dir.h"

using nlohmann::json;

namespace {

void Put(std::string& b, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) b += char(v >> (8 * i));
}

// An AIFF-C of 800 mono 16-bit frames at 8000 Hz whose COMM names `type`.
void WriteAifc(const std::string& path, const char* type) {
  std::string comm, b;
  Put(comm, 1, 2);
  Put(comm, 800, 4);
  Put(comm, 16, 2);
  comm += std::string("\x40\x0B\xFA\0\0\0\0\0\0\0", 10);  // 8000 as an 80-bit number
  comm += type;
  comm += std::string("\0\0", 2);  // an empty name, padded
  const uint32_t ssnd = 8 + 1600;
  b = "AIFC";
  b += "FVER";
  Put(b, 4, 4);
  Put(b, 0xA2805140, 4);
  b += "COMM";
  Put(b, uint32_t(comm.size()), 4);
  b += comm;
  b += "SSND";
  Put(b, ssnd, 4);
  b += std::string(ssnd, '\0');
  std::string file = "FORM";
  Put(file, uint32_t(b.size()), 4);
  std::ofstream(path, std::ios::binary) << file << b;
}

TEST(SoundDescription, JsonOfEveryKindParsesBackWithItsFields) {
  TempDir dir;
  const std::string sox = "cd " + Quote(dir.path.string()) + " && sox -n ";
  const struct {
    const char* file;
    std::string make;  // a sox command; empty: written here
    const char* type;  // AIFF-C type when written here
    json sound;
  } cases[] = {
      {"pcm.wav",
       "-r 8000 -c 1 -b 16 pcm.wav synth 0.1 sine 440",
       nullptr,
       {{"bits", 16},
        {"channels", 1},
        {"compression", "NONE"},
        {"frames", 800},
        {"playable", true},
        {"rate", 8000}}},
      {"ext.wav",
       "-r 8000 -c 4 -b 24 ext.wav synth 0.1 sine 440",
       nullptr,
       {{"bits", 24},
        {"channels", 4},
        {"compression", "NONE"},
        {"frames", 800},
        {"playable", true},
        {"rate", 8000}}},
      {"alaw.wav",
       "-r 8000 -c 1 -e a-law alaw.wav synth 0.1 sine 440",
       nullptr,
       {{"bits", 8},
        {"channels", 1},
        {"compression", "alaw"},
        {"frames", 800},
        {"playable", false},
        {"rate", 8000}}},
      // Blocks of compressed codings hold many frames: the count is the fact chunk's.
      {"ima.wav",
       "-r 8000 -c 2 -e ima-adpcm ima.wav synth 0.1 sine 440",
       nullptr,
       {{"bits", 4},
        {"channels", 2},
        {"compression", "ms11"},
        {"frames", 800},
        {"playable", false},
        {"rate", 8000}}},
      {"msadpcm.wav",
       "-r 8000 -c 1 -e ms-adpcm msadpcm.wav synth 0.1 sine 440",
       nullptr,
       {{"bits", 4},
        {"channels", 1},
        {"compression", "ms02"},
        {"frames", 800},
        {"playable", false},
        {"rate", 8000}}},
      {"gsm.wav",
       "-r 8000 -c 1 -e gsm-full-rate gsm.wav synth 0.1 sine 440",
       nullptr,
       {{"bits", 0},
        {"channels", 1},
        {"compression", "ms31"},
        {"frames", 800},
        {"playable", false},
        {"rate", 8000}}},
      {"plain.aiff",
       "-r 8000 -c 2 -b 16 plain.aiff synth 0.1 sine 440",
       nullptr,
       {{"bits", 16},
        {"channels", 2},
        {"compression", "NONE"},
        {"frames", 800},
        {"playable", true},
        {"rate", 8000}}},
      {"none.aifc",
       "-r 8000 -c 2 -b 16 -t aifc none.aifc synth 0.1 sine 440",
       nullptr,
       {{"bits", 16},
        {"channels", 2},
        {"compression", "NONE"},
        {"frames", 800},
        {"playable", true},
        {"rate", 8000}}},
      {"sowt.aifc",
       "",
       "sowt",
       {{"bits", 16},
        {"channels", 1},
        {"compression", "sowt"},
        {"frames", 800},
        {"playable", false},
        {"rate", 8000}}},
      {"ulaw.aifc",
       "",
       "ulaw",
       {{"bits", 16},
        {"channels", 1},
        {"compression", "ulaw"},
        {"frames", 800},
        {"playable", false},
        {"rate", 8000}}},
  };
  for (const auto& c : cases) {
    if (c.make.empty())
      WriteAifc((dir.path / c.file).string(), c.type);
    else
      ASSERT_EQ(std::system((sox + c.make).c_str()), 0) << c.make;
    const RunResult r = RunPixmo(dir.path.string(), std::string("--json -c ") + c.file);
    EXPECT_EQ(r.status, 0) << c.file << ": " << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j.at("file"), c.file);
    EXPECT_EQ(j.at("ok"), true) << c.file << ": " << r.out;
    EXPECT_FALSE(j.contains("error")) << c.file << ": " << r.out;
    EXPECT_EQ(j.at("sounds"), json::array({c.sound})) << c.file;
  }
}

// The text forms of a WAVE: -c checks it as quietly as an AIFF, no word of an image converter;
// -v -c
// describes it and says why it cannot be played.
TEST(SoundDescription, WaveTextNamesItsCodingAndNoConverter) {
  TempDir dir;
  ASSERT_EQ(std::system(("cd " + Quote(dir.path.string()) +
                         " && sox -n -r 8000 -c 1 -e a-law alaw.wav synth 0.1 sine 440"
                         " && sox -n -r 44100 -c 2 -b 16 pcm.wav synth 0.1 sine 440")
                            .c_str()),
            0);
  RunResult r = RunPixmo(dir.path.string(), "-c pcm.wav alaw.wav");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = RunPixmo(dir.path.string(), "-v -c pcm.wav alaw.wav");
  EXPECT_EQ(r.out,
            "File : pcm.wav\n"
            "WAVE    4410 Samples, 16 Bits Stereo, 44.1KHz NONE\n"
            "File : alaw.wav\n"
            "WAVE    800 Samples, 8 Bits Mono, 8.0KHz alaw\n"
            "    cannot be played as the sound track: WAVE format 6 (A-law) is not supported\n");
  EXPECT_EQ(r.err, "2 file(s) checked, 0 error(s)\n");
}

// A WAVE file whose data chunk runs past the end of the file (a copy cut short) is an error
// in every describing mode, as a cut AIFF file is; the description of its header stays.
TEST(SoundDescription, WaveCutShortIsIncomplete) {
  TempDir dir;
  ASSERT_EQ(std::system(("cd " + Quote(dir.path.string()) +
                         " && sox -n -r 8000 -c 1 -b 16 whole.wav synth 0.5 sine 440"
                         " && head -c 2000 whole.wav > cut.wav")
                            .c_str()),
            0);
  const struct {
    const char* file;
    bool ok;
  } cases[] = {{"whole.wav", true}, {"cut.wav", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string incomplete = std::string(c.file) + " : (11) file incomplete\n";
    RunResult r = RunPixmo(dir.path.string(), std::string("-c ") + c.file);
    EXPECT_EQ(r.err, c.ok ? "" : incomplete);
    r = RunPixmo(dir.path.string(), std::string("-v -c ") + c.file);
    EXPECT_EQ(r.out, std::string("File : ") + c.file +
                         "\nWAVE    4000 Samples, 16 Bits Mono, 8.0KHz NONE\n");
    EXPECT_EQ(r.err, (c.ok ? "" : incomplete) + "1 file(s) checked, " + (c.ok ? "0" : "1") +
                         " error(s)\n");
    r = RunPixmo(dir.path.string(), std::string("--json -c ") + c.file);
    const json j = json::parse(r.out);
    EXPECT_EQ(j["ok"], c.ok) << r.out;
    EXPECT_EQ(j["sounds"][0]["frames"], 4000) << r.out;
    EXPECT_EQ(j.value("error", ""), c.ok ? "" : "(11) file incomplete") << r.out;
  }
}

// A file that begins as WAVE but whose header the library cannot read is described as a
// broken sound file in every mode, never handed to an image converter.
TEST(SoundDescription, BrokenWaveHeadersSayWhyAsSound) {
  TempDir dir;
  ASSERT_EQ(std::system(("cd " + Quote(dir.path.string()) +
                         " && sox -n -r 8000 -c 1 -b 16 whole.wav synth 0.1 sine 440"
                         " && head -c 30 whole.wav > cut.wav")
                            .c_str()),
            0);
  {
    // RIFF, WAVE and a data chunk, no fmt chunk.
    std::string b = "WAVEdata";
    const std::string samples(200, '\x10');
    for (int i = 0; i < 4; ++i) b += char(samples.size() >> (8 * i));
    b += samples;
    std::string f = "RIFF";
    for (int i = 0; i < 4; ++i) f += char(b.size() >> (8 * i));
    std::ofstream(dir.path / "nofmt.wav", std::ios::binary) << f << b;
  }
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"cut.wav", "AFopenfile: failed to read 16 bytes from fmt chunk data area"},
      {"nofmt.wav", "AFopenfile: no fmt chunk in WAVE file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string error = std::string("WAVE file without a readable header: ") + c.reason;
    RunResult r = RunPixmo(dir.path.string(), std::string("-c ") + c.file);
    EXPECT_EQ(r.err, std::string(c.file) + " : " + error + "\n");
    r = RunPixmo(dir.path.string(), std::string("-v -c ") + c.file);
    EXPECT_EQ(r.err, std::string(c.file) + " : " + error + "\n1 file(s) checked, 1 error(s)\n");
    r = RunPixmo(dir.path.string(), std::string("--json -c ") + c.file);
    const json j = json::parse(r.out);
    EXPECT_EQ(j["ok"], false) << r.out;
    EXPECT_EQ(j.value("error", ""), error) << r.out;
  }
}

// A PCM WAVE file whose block align is not its channels times its sample bytes: its frames
// would be read past the sound data, so it is refused with the numbers that disagree.
TEST(SoundDescription, WaveWithAWrongBlockAlignIsRefused) {
  TempDir dir;
  const struct {
    const char* file;
    int blockAlign;
    const char* why;  // empty: playable
  } cases[] = {
      {"right.wav", 4, ""},
      {"three.wav", 3, "the fmt chunk's block align of 3 bytes does not fit 2 channels of 16 bits"},
      {"six.wav", 6, "the fmt chunk's block align of 6 bytes does not fit 2 channels of 16 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string b = "WAVEfmt ";
    auto put = [&b](uint32_t v, int bytes) {
      for (int i = 0; i < bytes; ++i) b += char(v >> (8 * i));
    };
    put(16, 4);
    put(1, 2);  // PCM
    put(2, 2);  // stereo
    put(8000, 4);
    put(8000 * uint32_t(c.blockAlign), 4);
    put(uint32_t(c.blockAlign), 2);
    put(16, 2);
    b += "data";
    put(2400, 4);
    b += std::string(2400, '\x11');
    b += "LIST";
    put(4, 4);
    b += "INFO";
    std::string f = "RIFF";
    for (int i = 0; i < 4; ++i) f += char(b.size() >> (8 * i));
    std::ofstream(dir.path / c.file, std::ios::binary) << f << b;
    RunResult r = RunPixmo(dir.path.string(), std::string("-v -c ") + c.file);
    const std::string reason = std::string("    cannot be played as the sound track: ") + c.why;
    EXPECT_EQ(r.out.find(reason) != std::string::npos, *c.why != '\0') << r.out;
    r = RunPixmo(dir.path.string(), std::string("--json -c ") + c.file);
    EXPECT_EQ(json::parse(r.out)["sounds"][0]["playable"], *c.why == '\0') << r.out;
  }
}

// A WAVE file with a fmt chunk and no data chunk: the library fails it without a word, and
// -v -c names what is missing.
TEST(SoundDescription, WaveWithoutDataNamesWhatIsMissing) {
  TempDir dir;
  std::string fmt = "fmt ";
  const uint32_t fields[] = {16, 0x00010001u, 8000, 16000, 0x00100002u};  // PCM, mono, 16 bits
  for (uint32_t v : fields)
    for (int i = 0; i < 4; ++i) fmt += char(v >> (8 * i));
  std::string f = "RIFF";
  const uint32_t size = uint32_t(4 + fmt.size());
  for (int i = 0; i < 4; ++i) f += char(size >> (8 * i));
  std::ofstream(dir.path / "nodata.wav", std::ios::binary) << f << "WAVE" << fmt;
  RunResult r = RunPixmo(dir.path.string(), "-v -c nodata.wav");
  EXPECT_EQ(r.out,
            "File : nodata.wav\n"
            "WAVE    0 Samples, 16 Bits Mono, 8.0KHz NONE\n"
            "    cannot be played as the sound track: the WAVE file has no data chunk\n");
  r = RunPixmo(dir.path.string(), "--json -c nodata.wav");
  EXPECT_EQ(json::parse(r.out)["sounds"][0]["playable"], false) << r.out;
}

}  // namespace
