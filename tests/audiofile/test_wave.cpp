// WAVE files: the chunk walk, sample layouts, refused files and the writer's layout.
#include "af_test_util.h"

#include <gtest/gtest.h>

namespace {

// A rising ramp without repeats, so lost or shifted samples are noticed. It starts at -300 and
// turns positive at i = 43, which puts both signs in the data; the 2000 samples used below end at
// 13693, well within 16 bits.
Bytes ramp16(int samples) {
  Bytes b;
  for (int i = 0; i < samples; ++i) le16(b, uint32_t(i * 7 - 300));
  return b;
}

// Closes the handle at the end of the scope, also when an assertion leaves the test early. After a
// refused open h is null, so tests check it before use.
struct Opened {
  AFfilehandle* h;
  explicit Opened(const std::string& path) : h(AFopenfile(path.c_str(), "r", nullptr)) {}
  ~Opened() { if (h) AFclosefile(h); }
};

// Every case carries the same 4000 data bytes and must give the same answers, whatever surrounds
// them. The 7-byte chunk needs its pad byte skipped, or the next header would be read one byte
// off. With data before fmt, the place of the samples must be kept until the format is known.
TEST(Wave, WalkSkipsForeignAndOddChunksAndReadsSamples) {
  TempDir dir;
  Bytes data = ramp16(2000);
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
  } cases[] = {
      {"plain", {chunk("fmt ", fmtData(1, 2, 44100, 4, 16), false), chunk("data", data, false)}},
      {"list before fmt",
       {chunk("LIST", Bytes(26, 'x'), false), chunk("fmt ", fmtData(1, 2, 44100, 4, 16), false),
        chunk("data", data, false)}},
      {"odd chunk with pad", {chunk("fmt ", fmtData(1, 2, 44100, 4, 16), false),
                              chunk("junk", Bytes(7, 'j'), false), chunk("data", data, false)}},
      {"fmt of 18 bytes", {chunk("fmt ", [] { Bytes f = fmtData(1, 2, 44100, 4, 16); le16(f, 0); return f; }(), false),
                           chunk("data", data, false)}},
      {"data before fmt", {chunk("data", data, false), chunk("fmt ", fmtData(1, 2, 44100, 4, 16), false)}},
      {"trailing chunk", {chunk("fmt ", fmtData(1, 2, 44100, 4, 16), false), chunk("data", data, false),
                          chunk("cue ", Bytes(5, 1), false)}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("a.wav");
    writeFile(path, riff(c.chunks));
    // Declared before the handle, so it catches the reports of the open and is destroyed after the
    // close.
    ErrorCapture errors;
    Opened f(path);
    ASSERT_NE(f.h, nullptr) << errors.joined();
    EXPECT_EQ(AFgetfilefmt(f.h, nullptr), FormatRiffWave);
    EXPECT_EQ(AFgetframecnt(f.h, DEFAULT_TRACK_ID), 1000);
    EXPECT_EQ(AFgetchannels(f.h, DEFAULT_TRACK_ID), 2);
    EXPECT_EQ(AFgetrate(f.h, DEFAULT_TRACK_ID), 44100.0);
    int fmt = 0, width = 0;
    AFgetsampfmt(f.h, DEFAULT_TRACK_ID, &fmt, &width);
    EXPECT_EQ(fmt, SampleTwosComplement);
    EXPECT_EQ(width, 16);
    std::vector<int16_t> got(2000);
    EXPECT_EQ(AFreadframes(f.h, DEFAULT_TRACK_ID, got.data(), 1000), 1000);
    // Compares memory with file bytes, which holds on a little-endian host because WAVE samples
    // have that order too.
    EXPECT_EQ(Bytes(reinterpret_cast<unsigned char*>(got.data()),
                    reinterpret_cast<unsigned char*>(got.data()) + 4000),
              data);
    EXPECT_TRUE(errors.errors.empty()) << errors.joined();
  }
}

TEST(Wave, EightBitIsUnsignedAndTwentyFourBitIsSignExtended) {
  TempDir dir;
  std::string path = dir.file("a.wav");
  // Three data bytes make the chunk odd. The values are the lowest, middle and highest unsigned
  // ones and must arrive unchanged, with no shift to signed.
  writeFile(path, riff({chunk("fmt ", fmtData(1, 1, 8000, 1, 8), false),
                        chunk("data", Bytes{0x00, 0x80, 0xff}, false)}));
  {
    Opened f(path);
    ASSERT_NE(f.h, nullptr);
    int fmt = 0, width = 0;
    AFgetsampfmt(f.h, DEFAULT_TRACK_ID, &fmt, &width);
    EXPECT_EQ(fmt, SampleUnsigned);
    EXPECT_EQ(width, 8);
    // Four frames are requested but three exist; the last 9 shows that nothing is written past
    // them.
    unsigned char got[4] = {9, 9, 9, 9};
    EXPECT_EQ(AFreadframes(f.h, DEFAULT_TRACK_ID, got, 4), 3);
    EXPECT_EQ(Bytes(got, got + 4), (Bytes{0x00, 0x80, 0xff, 9}));
  }
  // The block above has closed the first handle before the same path is rewritten. Samples are
  // three bytes, lowest first: 01 00 80 is 0x800001, which is -8388607, and fe ff ff is -2.
  writeFile(path, riff({chunk("fmt ", fmtData(1, 2, 48000, 6, 24), false),
                        chunk("data", Bytes{0x01, 0x00, 0x80, 0xff, 0xff, 0x7f, 0xfe, 0xff, 0xff,
                                            0x00, 0x00, 0x00},
                              false)}));
  Opened f(path);
  ASSERT_NE(f.h, nullptr);
  // Two stereo frames of 24 bits fill four 32-bit integers in memory, although they take 12 bytes
  // in the file.
  int32_t got[4] = {};
  EXPECT_EQ(AFreadframes(f.h, DEFAULT_TRACK_ID, got, 2), 2);
  EXPECT_EQ(got[0], -8388607);
  EXPECT_EQ(got[1], 8388607);
  EXPECT_EQ(got[2], -2);
  EXPECT_EQ(got[3], 0);
}

// Each row spoils one thing in an otherwise usable file, so the report can be tied to its cause. A
// file without a data chunk is expected to cause no report, and a format tag of 3 gives code 50
// with an empty text. The last row announces 16 bytes of fmt data but ends after 6.
TEST(Wave, RefusedFilesReportWhy) {
  TempDir dir;
  Bytes data = ramp16(8);
  struct Case {
    const char* name;
    Bytes file;
    std::string expected;  // joined reports
  } cases[] = {
      {"float format tag", riff({chunk("fmt ", fmtData(3, 2, 44100, 8, 32), false), chunk("data", data, false)}),
       "50:AFopenfile: \n"},
      {"fmt too small", riff({chunk("fmt ", Bytes(14, 0), false), chunk("data", data, false)}),
       "112:AFopenfile: fmt chunk to small to be WAVE\n"},
      {"no data chunk", riff({chunk("fmt ", fmtData(1, 2, 44100, 4, 16), false)}), ""},
      {"no fmt chunk", riff({chunk("data", data, false)}), "112:AFopenfile: no fmt chunk in WAVE file\n"},
      {"block align 0", riff({chunk("fmt ", fmtData(1, 2, 44100, 0, 16), false), chunk("data", data, false)}),
       "110:AFopenfile: block align 0 in fmt chunk\n"},
      {"zero channels", riff({chunk("fmt ", fmtData(1, 0, 44100, 4, 16), false), chunk("data", data, false)}),
       "112:AFopenfile: invalid channel count 0\n"},
      {"width 0", riff({chunk("fmt ", fmtData(1, 2, 44100, 4, 0), false), chunk("data", data, false)}),
       "112:AFopenfile: unsupported sample width 0\n"},
      {"fmt cut short", [] { Bytes b = riff({}); tag(b, "fmt "); le32(b, 16); b.resize(b.size() + 6); return b; }(),
       "112:AFopenfile: failed to read 16 bytes from fmt chunk data area\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusedOpenErrors(dir.file("bad.wav"), c.file), c.expected);
  }
}

// Compares the header byte by byte, because reading back alone would miss a mistake made by both
// reader and writer. Rate, channels and width are the setup's defaults.
TEST(Wave, WrittenFileHasTheExpectedLayoutAndReadsBack) {
  TempDir dir;
  std::string path = dir.file("out.wav");
  AFfilesetup* setup = AFnewfilesetup();
  AFinitfilefmt(setup, FormatRiffWave);
  AFfilehandle* h = AFopenfile(path.c_str(), "w", setup);
  AFfreefilesetup(setup);
  ASSERT_NE(h, nullptr);
  Bytes samples = ramp16(2000);
  // Two calls, to check the second lands after the first.
  EXPECT_EQ(AFwriteframes(h, DEFAULT_TRACK_ID, samples.data(), 600), 600);
  // 600 frames of 4 bytes take 2400 bytes, so this call continues the ramp where the first one
  // stopped.
  EXPECT_EQ(AFwriteframes(h, DEFAULT_TRACK_ID, samples.data() + 2400, 400), 400);
  EXPECT_EQ(AFgetframecnt(h, DEFAULT_TRACK_ID), 1000);
  EXPECT_EQ(AFclosefile(h), 0);

  Bytes file = readFile(path);
  // 12 bytes of RIFF header, 28 of fmt chunk, 8 of data header and 4000 of samples.
  ASSERT_EQ(file.size(), 4048u);
  Bytes head(file.begin(), file.begin() + 48);
  Bytes expected;
  tag(expected, "RIFF");
  // The RIFF size leaves out its own 8-byte header: 4048 - 8.
  le32(expected, 4040);
  tag(expected, "WAVE");
  tag(expected, "fmt ");
  // The writer's fmt chunk has 20 bytes: the 16 usual ones and four zeros. The samples therefore
  // start at offset 48, not at the common 44.
  le32(expected, 20);
  le16(expected, 1);
  le16(expected, 2);
  le32(expected, 44100);
  // Bytes per second: 44100 frames of 4 bytes.
  le32(expected, 176400);
  le16(expected, 4);
  le16(expected, 16);
  le32(expected, 0);
  tag(expected, "data");
  le32(expected, 4000);
  EXPECT_EQ(head, expected);
  EXPECT_EQ(Bytes(file.begin() + 48, file.end()), samples);

  Opened f(path);
  ASSERT_NE(f.h, nullptr);
  EXPECT_EQ(AFgetframecnt(f.h, DEFAULT_TRACK_ID), 1000);
}

// A write without a setup must be refused before the file is opened, since O_TRUNC would empty it.
// The 100 bytes still being there shows that order.
TEST(Wave, WritingNeverTruncatesAFileItThenRefuses) {
  TempDir dir;
  std::string path = dir.file("keep.wav");
  writeFile(path, Bytes(100, 7));
  ErrorCapture errors;
  EXPECT_EQ(AFopenfile(path.c_str(), "w", nullptr), nullptr);
  EXPECT_EQ(errors.joined(), "23:AFopenfile: invalid AFfilesetup argument\n");
  EXPECT_EQ(readFile(path).size(), 100u);
}

}  // namespace
