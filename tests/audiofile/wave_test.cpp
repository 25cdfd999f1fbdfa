// WAVE files: the chunk walk, sample layouts, refused files and the writer's layout.
#include "af_test_util.h"

#include <gtest/gtest.h>

namespace {

// Checks how the audio library reads and writes WAVE files, with AIFF set-ups joining in for the
// channel limits. Input files are built byte by byte, opened through the AF calls, and compared by
// frame data, format fields and collected error reports. The ramp16 values start at -300 and climb
// by 7, so a lost, repeated or shifted sample shows up in a byte comparison. Reading passes a null
// set-up, while writing needs a real one, and written files are checked on disk after the handle
// is closed. Each test works in its own temporary folder, so cases can overwrite one file name.
Bytes ramp16(int samples) {
  Bytes b;
  for (int i = 0; i < samples; ++i) le16(b, uint32_t(i * 7 - 300));
  return b;
}

// Closes the handle when the scope ends, also when a failed ASSERT leaves the test early. A
// refused open gives a null h, which the destructor passes over.
struct Opened {
  AFfilehandle* h;
  explicit Opened(const std::string& path) : h(AFopenfile(path.c_str(), "r", nullptr)) {}
  ~Opened() {
    if (h) AFclosefile(h);
  }
};

// The same 4000 data bytes are read through different chunk orders. With 2 channels of 16 bits a
// frame takes 4 bytes, so 4000 / 4 gives the 1000 frames expected in each case.
TEST(Wave, WalkSkipsForeignAndOddChunksAndReadsSamples) {
  TempDir dir;
  Bytes data = ramp16(2000);
  // RIFF pads a chunk of odd size with one byte that its size field does not count. The 7-byte
  // junk chunk thus takes 8 bytes, and a walk stepping by 7 would look for the data header one
  // byte early. With data before fmt, the samples are passed before their layout is known.
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
  } cases[] = {
      {"plain", {chunk("fmt ", fmtData(1, 2, 44100, 4, 16), false), chunk("data", data, false)}},
      {"list before fmt",
       {chunk("LIST", Bytes(26, 'x'), false), chunk("fmt ", fmtData(1, 2, 44100, 4, 16), false),
        chunk("data", data, false)}},
      {"odd chunk with pad",
       {chunk("fmt ", fmtData(1, 2, 44100, 4, 16), false), chunk("junk", Bytes(7, 'j'), false),
        chunk("data", data, false)}},
      {"fmt of 18 bytes",
       {chunk(
            "fmt ",
            [] {
              // The two extra bytes are the extension size of the longer fmt form; zero says that
              // no extension follows.
              Bytes f = fmtData(1, 2, 44100, 4, 16);
              le16(f, 0);
              return f;
            }(),
            false),
        chunk("data", data, false)}},
      {"data before fmt",
       {chunk("data", data, false), chunk("fmt ", fmtData(1, 2, 44100, 4, 16), false)}},
      {"trailing chunk",
       {chunk("fmt ", fmtData(1, 2, 44100, 4, 16), false), chunk("data", data, false),
        chunk("cue ", Bytes(5, 1), false)}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("a.wav");
    writeFile(path, riff(c.chunks));
    // Set up before the open, so that reports made while the header is parsed are collected too.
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
    // Compares raw memory with the file's bytes. This relies on a little-endian host, where an
    // int16_t lies in memory just as WAVE stores it.
    EXPECT_EQ(Bytes(reinterpret_cast<unsigned char*>(got.data()),
                    reinterpret_cast<unsigned char*>(got.data()) + 4000),
              data);
    EXPECT_TRUE(errors.errors.empty()) << errors.joined();
  }
}

TEST(Wave, EightBitIsUnsignedAndTwentyFourBitIsSignExtended) {
  TempDir dir;
  std::string path = dir.file("a.wav");
  writeFile(path, riff({chunk("fmt ", fmtData(1, 1, 8000, 1, 8), false),
                        chunk("data", Bytes{0x00, 0x80, 0xff}, false)}));
  {
    // The inner scope closes this handle before the same path is written again below.
    Opened f(path);
    ASSERT_NE(f.h, nullptr);
    int fmt = 0, width = 0;
    AFgetsampfmt(f.h, DEFAULT_TRACK_ID, &fmt, &width);
    EXPECT_EQ(fmt, SampleUnsigned);
    EXPECT_EQ(width, 8);
    // There is room for 4 frames but data for 3: the read must return 3 and leave the last byte at
    // its filler value 9.
    unsigned char got[4] = {9, 9, 9, 9};
    EXPECT_EQ(AFreadframes(f.h, DEFAULT_TRACK_ID, got, 4), 3);
    EXPECT_EQ(Bytes(got, got + 4), (Bytes{0x00, 0x80, 0xff, 9}));
  }
  // Samples of 3 bytes, low byte first, arrive in the low 24 bits of an int32_t with the sign
  // extended. The bytes 01 00 80 make 0x800001, which is 0x800001 - 0x1000000 = -8388607, and ff
  // ff 7f make the largest value, 8388607.
  writeFile(
      path,
      riff({chunk("fmt ", fmtData(1, 2, 48000, 6, 24), false),
            chunk("data",
                  Bytes{0x01, 0x00, 0x80, 0xff, 0xff, 0x7f, 0xfe, 0xff, 0xff, 0x00, 0x00, 0x00},
                  false)}));
  Opened f(path);
  ASSERT_NE(f.h, nullptr);
  int32_t got[4] = {};
  EXPECT_EQ(AFreadframes(f.h, DEFAULT_TRACK_ID, got, 2), 2);
  EXPECT_EQ(got[0], -8388607);
  EXPECT_EQ(got[1], 8388607);
  EXPECT_EQ(got[2], -2);
  EXPECT_EQ(got[3], 0);
}

TEST(Wave, RefusedFilesReportWhy) {
  TempDir dir;
  Bytes data = ramp16(8);
  // A report is expected as its code, a colon, the message and a newline, so a changed code fails
  // as well as a changed text. The float tag gives a code with an empty message, and a missing
  // data chunk gives no report at all.
  struct Case {
    const char* name;
    Bytes file;
    std::string expected;  // joined reports
  } cases[] = {
      {"float format tag",
       riff({chunk("fmt ", fmtData(3, 2, 44100, 8, 32), false), chunk("data", data, false)}),
       "50:AFopenfile: \n"},
      {"fmt too small", riff({chunk("fmt ", Bytes(14, 0), false), chunk("data", data, false)}),
       "112:AFopenfile: fmt chunk to small to be WAVE\n"},
      {"no data chunk", riff({chunk("fmt ", fmtData(1, 2, 44100, 4, 16), false)}), ""},
      {"no fmt chunk", riff({chunk("data", data, false)}),
       "112:AFopenfile: no fmt chunk in WAVE file\n"},
      {"block align 0",
       riff({chunk("fmt ", fmtData(1, 2, 44100, 0, 16), false), chunk("data", data, false)}),
       "110:AFopenfile: block align 0 in fmt chunk\n"},
      {"zero channels",
       riff({chunk("fmt ", fmtData(1, 0, 44100, 4, 16), false), chunk("data", data, false)}),
       "112:AFopenfile: invalid channel count 0\n"},
      {"width 0",
       riff({chunk("fmt ", fmtData(1, 2, 44100, 4, 0), false), chunk("data", data, false)}),
       "112:AFopenfile: unsupported sample width 0\n"},
      {"fmt cut short",
       [] {
         // The fmt header promises 16 bytes and the file ends after 6, so the read of the chunk
         // body comes up short. The chunk is appended by hand because its size must disagree with
         // its contents.
         Bytes b = riff({});
         tag(b, "fmt ");
         le32(b, 16);
         b.resize(b.size() + 6);
         return b;
       }(),
       "112:AFopenfile: failed to read 16 bytes from fmt chunk data area\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusedOpenErrors(dir.file("bad.wav"), c.file), c.expected);
  }
}

TEST(Wave, WrittenFileHasTheExpectedLayoutAndReadsBack) {
  TempDir dir;
  std::string path = dir.file("out.wav");
  AFfilesetup* setup = AFnewfilesetup();
  // Just the file format is set; the 2 channels, 16 bits and 44100 Hz expected in the header below
  // are the set-up's defaults.
  AFinitfilefmt(setup, FormatRiffWave);
  AFfilehandle* h = AFopenfile(path.c_str(), "w", setup);
  // Freed while the handle is still in use: the handle must not depend on the set-up once it is
  // open.
  AFfreefilesetup(setup);
  ASSERT_NE(h, nullptr);
  Bytes samples = ramp16(2000);
  // Two calls, to check the second lands after the first.
  EXPECT_EQ(AFwriteframes(h, DEFAULT_TRACK_ID, samples.data(), 600), 600);
  // 600 frames of 4 bytes were written, so the remaining 400 start at byte 2400.
  EXPECT_EQ(AFwriteframes(h, DEFAULT_TRACK_ID, samples.data() + 2400, 400), 400);
  EXPECT_EQ(AFgetframecnt(h, DEFAULT_TRACK_ID), 1000);
  EXPECT_EQ(AFclosefile(h), 0);

  Bytes file = readFile(path);
  // The header takes 12 bytes for RIFF, its size and WAVE, 8 + 20 for fmt and 8 for the data
  // header, 48 in all, followed by 4000 bytes of samples. The RIFF size leaves out its own first 8
  // bytes: 4048 - 8 = 4040.
  ASSERT_EQ(file.size(), 4048u);
  Bytes head(file.begin(), file.begin() + 48);
  Bytes expected;
  tag(expected, "RIFF");
  le32(expected, 4040);
  tag(expected, "WAVE");
  tag(expected, "fmt ");
  // The writer's fmt body is 20 bytes, the 16 basic ones and 4 zero bytes, so the data chunk
  // starts 4 bytes later than after the shortest PCM header. Bytes per second are 44100 * 4 =
  // 176400.
  le32(expected, 20);
  le16(expected, 1);
  le16(expected, 2);
  le32(expected, 44100);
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

// The extensible tag with the PCM sub-format is PCM; any other sub-format is refused like a
// foreign tag.
TEST(Wave, ExtensiblePcmReadsAsPcm) {
  TempDir dir;
  const Bytes pcmTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // Builds a 40-byte fmt body: 16 basic bytes, the 2-byte extension size, and 22 bytes of
  // extension. Those 22 are 2 for the valid bits, 4 for the mask and 16 for the sub-format, which
  // is subTag followed by the 14 bytes of pcmTail.
  auto extensible = [&](int channels, int width, int subTag) {
    int align = channels * width / 8;
    Bytes fmt = fmtData(0xFFFE, channels, 48000, align, width);
    le16(fmt, 22);               // extra bytes
    le16(fmt, uint32_t(width));  // valid bits
    le32(fmt, 0x3F);             // speaker mask
    le16(fmt, uint32_t(subTag));
    fmt.insert(fmt.end(), pcmTail.begin(), pcmTail.end());
    return chunk("fmt ", fmt, false);
  };
  Bytes samples;
  // Six 4-byte samples fill one frame of 6 channels. The values differ per channel, and a swapped
  // byte order would show: i = 1 gives 0x010100FE.
  for (int i = 0; i < 6; ++i) le32(samples, uint32_t(i * 0x01010101 - 3));
  std::string path = dir.file("ext.wav");
  writeFile(path, riff({extensible(6, 32, 1), chunk("data", samples, false)}));
  AFfilehandle* h = AFopenfile(path.c_str(), "r", nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(AFgetchannels(h, DEFAULT_TRACK_ID), 6);
  EXPECT_EQ(AFgetframecnt(h, DEFAULT_TRACK_ID), 1);
  int32_t got[6];
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, got, 1), 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], int32_t(i * 0x01010101 - 3));
  AFclosefile(h);

  struct Case {
    const char* name;
    Bytes fmt;
  } refused[] = {
      {"float sub-format", extensible(6, 32, 3)},
      {"extensible without its sub-format", chunk("fmt ", fmtData(0xFFFE, 2, 48000, 4, 16), false)},
  };
  for (auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusedOpenErrors(path, riff({c.fmt, chunk("data", samples, false)})),
              "50:AFopenfile: \n");
  }
}

// A set-up whose channels (or block alignment, or bytes per second) the header fields cannot hold
// is refused before the file is touched.
TEST(AudioSetup, ChannelsBeyondTheHeaderFieldsAreRefused) {
  TempDir dir;
  // WAVE keeps the block alignment in 16 bits: 32767 channels * 2 bytes = 65534 still fits, while
  // 32768 * 2 = 65536 does not. AIFF has no such field, so there the 16-bit channel count itself
  // sets the limit at 65535.
  struct Case {
    int format;
    int channels;
    std::string expected;  // "" when the file is written
  } cases[] = {
      {FormatRiffWave, 32767, ""},
      {FormatRiffWave, 32768,
       "23:AFopenfile: 32768 channels of 16 bits do not fit a WAVE header\n"},
      {FormatAiff, 65535, ""},
      {FormatAiff, 65536, "23:AFopenfile: 65536 channels do not fit an AIFF header\n"},
      {FormatAiffc, 65536, "23:AFopenfile: 65536 channels do not fit an AIFF header\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.channels);
    std::string path = dir.file("many");
    // Ten known bytes stand in the way of the write, so a refused open that had already truncated
    // the file would show in its size.
    writeFile(path, Bytes(10, 7));
    AFfilesetup* setup = AFnewfilesetup();
    AFinitfilefmt(setup, c.format);
    AFinitchannels(setup, DEFAULT_TRACK_ID, c.channels);
    ErrorCapture errors;
    AFfilehandle* h = AFopenfile(path.c_str(), "w", setup);
    AFfreefilesetup(setup);
    EXPECT_EQ(errors.joined(), c.expected);
    if (!c.expected.empty()) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(readFile(path).size(), 10u);
      continue;
    }
    ASSERT_NE(h, nullptr);
    std::vector<int16_t> frame(size_t(c.channels), 5);
    EXPECT_EQ(AFwriteframes(h, DEFAULT_TRACK_ID, frame.data(), 1), 1);
    EXPECT_EQ(AFclosefile(h), 0);
    h = AFopenfile(path.c_str(), "r", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(AFgetchannels(h, DEFAULT_TRACK_ID), c.channels);
    EXPECT_EQ(AFgetframecnt(h, DEFAULT_TRACK_ID), 1);
    AFclosefile(h);
  }
}

// The open fails on its null set-up, and that check must come before the file is opened for
// writing, which would empty it.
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
