/*
 * Builds small IFF streams in memory and checks what reading them prints, decodes and reports as
 * errors. The Analyser cases share one global reader, reset around each test: analyse() writes the
 * stream to a file, parses it with onForm as the form handler and returns the result with the
 * captured output. The Reader cases use readers of their own and go through the imgReadImage entry
 * points, covering the kinds of source, sticky errors, threads and reuse of planes. Expected sizes
 * and pixels follow from the stream builders, so a change to a builder also changes the numbers in
 * the tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "imagefile/analyser.h"
#include "imagefile/form_walk.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"
#include "stream_fixture.h"

namespace {

std::vector<uint8_t> Px(const PixelPlane& p) { return {p.begin(), p.end()}; }

// The reader every case of this file reads with.
ImageReader gReader;

// A small loader: traces groups, counts CIMG forms, hands every chunk to chunkHandler.
int onForm(IffFile* level) {
  const AnalyserSettings& s = gReader.settings;
  if (s.verbose && !s.reloadQuiet) traceBlock(level, 1);
  // The count goes up before the form is walked, so the first CIMG form is number 1 when compared
  // with a wanted form.
  if (level->groupType == iffId("CIMG")) ++gReader.settings.formCounter;
  return imgWalkForm(&gReader, level);
}

struct Outcome {
  int result;
  std::string out;
};

// Settings must be in place before the call, as they are left alone here apart from the form
// counter, which starts again at 0. Other reader state carries over between two calls in one test.
// Results are checked by the caller, after the capture has ended.
Outcome analyse(const Bytes& b) {
  FILE* f = fileWith(b);
  IffFile root = imgFormRoot(f, "/renders/shot.iff", onForm);
  gReader.settings.formCounter = 0;
  testing::internal::CaptureStdout();
  int r = iffParseFile(&root);
  std::fflush(stdout);
  Outcome run{r, testing::internal::GetCapturedStdout()};
  std::fclose(f);
  return run;
}

// The fields add up to 24 bytes, the TBHD size seen in the expected traces: 4 + 4 for the size, 2
// + 2, 4 for the flags, 2 + 2 with the tile count, and 4 for the compression.
Bytes header(uint32_t w, uint32_t h, uint32_t flags, uint32_t compression, uint16_t tiles) {
  Bytes d;
  d.be32(w).be32(h).be16(1).be16(1).be32(flags).be16(0).be16(tiles).be32(compression);
  return d;
}

// The size field counts the four bytes of the type as well as the content. A 24-byte tile chunk
// inside a TBMP group therefore gives 28.
Bytes group(const char* id, const char* type, const Bytes& content) {
  Bytes b;
  b.id(id).be32(uint32_t(4 + content.size())).id(type).append(content.v);
  return b;
}

// Both corners are inclusive, so a 2x1 tile at the origin is 0, 0, 1, 0. The rectangle takes 8
// bytes ahead of the payload; the last argument of chunk pads to a multiple of 4 without counting
// the padding in the chunk's size.
Bytes tile(const char* id, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2,
           std::initializer_list<int> payload) {
  Bytes d;
  d.be16(x1).be16(y1).be16(x2).be16(y2).raw(payload);
  return Bytes().chunk(id, d.v, 3);
}

// A 2x1 colour image with matte, one uncompressed tile, and descriptive chunks.
Bytes sampleImage() {
  Bytes tiles = tile("RGBA", 0, 0, 1, 0, {0xA1, 0xB1, 0xC1, 0xD1, 0xA2, 0xB2, 0xC2, 0xD2});
  Bytes zplc;
  zplc.be32(0x3FC00000).be32(0x40000000);  // 1.5, 2.0
  Bytes c;
  c.chunk("TBHD", header(2, 1, IMG_COLOR | IMG_MATTE, IMG_UNCOMPRESSED, 1).v, 3);
  c.chunk("NAME", {'s', 'h', 'o', 't'}, 3);
  c.chunk("ZPLC", zplc.v, 3);
  // The icon starts with two 16-bit numbers, 32 and 24, which the trace prints as its size.
  c.chunk("ICON", {0, 32, 0, 24, 1, 2, 3}, 3);
  c.chunk("USER", {1, 2, 3}, 3);
  c.chunk("ANNO", std::vector<unsigned char>(300, 'x'), 3);
  c.chunk("XTRA", {1, 2}, 3);
  c.append(group("FOR4", "TBMP", tiles).v);
  // The padded chunks make up the traced 448: 4 for the type, then 32, 12, 16, 16, 12, 308, 12 and
  // 36 bytes, chunk headers included.
  return group("FOR4", "CIMG", c);
}

class Analyser : public testing::Test {
 protected:
  // Also called by hand where one test needs a fresh reader for each of its inputs. Clearing the
  // probe keeps one installed by an earlier test from answering here.
  void SetUp() override {
    gReader = ImageReader{};
    setSoundDeviceProbe(nullptr);
  }
  void TearDown() override { gReader = ImageReader{}; }
};

TEST_F(Analyser, VerboseDescribesEveryChunkAndTilesStaySilent) {
  gReader.settings.verbose = true;
  gReader.settings.display = false;
  Outcome run = analyse(sampleImage());
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out,
            "FOR4      448 CIMG\n"
            ".TBHD       24     2x1 Color, 8 bits with Mask, 1 tile\n"
            ".NAME        4     shot\n"
            ".ZPLC        8     1.500000 2.000000\n"
            ".ICON        7     32x24 icon, 24 bits\n"
            ".USER        3     User block\n"
            ".ANNO      300 \n"
            ".XTRA        2 \n"
            ".FOR4       28 TBMP\n");
  EXPECT_EQ(gReader.nameText, "shot");
  // With display off the tile is walked past, so nothing is decoded.
  EXPECT_TRUE(gReader.picture.pixels.empty());
}

TEST_F(Analyser, AnalyseListsTileRectangles) {
  gReader.settings.verbose = true;
  gReader.settings.display = false;
  gReader.settings.analyse = true;
  // The listed sizes include the 8-byte rectangle: two payload bytes give 10, and an empty payload
  // gives 8. The padding shows up in the group's size alone, 4 + 20 + 20 + 16 + 16 = 76.
  Bytes tiles = tile("RGBA", 0, 0, 63, 63, {0xFF, 0})
                    .append(tile("ZBUF", 64, 0, 127, 63, {1}).v)
                    .append(tile("ABUF", 1, 2, 3, 4, {}).v)
                    .append(tile("RGB2", 5, 6, 7, 8, {}).v);
  Bytes c;
  c.chunk("TBHD", header(128, 64, IMG_COLOR | IMG_ZBUF, IMG_RLE, 2).v, 3);
  c.append(group("FOR4", "TBMP", tiles).v);
  Outcome run = analyse(group("FOR4", "CIMG", c));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out,
            "FOR4      120 CIMG\n"
            ".TBHD       24     128x64 Color RLE, 8 bits without Mask, ZBuf, 2 tiles\n"
            ".FOR4       76 TBMP\n"
            "..RGBA       10     x1:    0  y1:    0  x2:   63  y2:   63\n"
            "..ZBUF        9     x1:   64  y1:    0  x2:  127  y2:   63\n"
            "..ABUF        8     x1:    1  y1:    2  x2:    3  y2:    4\n"
            "..RGB2        8     x1:    5  y1:    6  x2:    7  y2:    8\n");
}

// Calls describeHeader directly on hand-filled records, so combinations that no stream here
// carries can be checked. A depth of 1 gives 16 bits, the 12-bit flag gives 12, and a colour map
// replaces the bit count altogether. An unknown compression is reported as badly encoded, and a
// tile count of 0 leaves out the tile part.
TEST_F(Analyser, HeaderLines) {
  struct Case {
    uint32_t w, h, flags, compression;
    uint16_t depth, tiles;
    const char* want;
  } cases[] = {
      {640, 480, IMG_COLOR | IMG_MATTE | IMG_ZBUF, IMG_RLE, 0, 80,
       "640x480 Color RLE, 8 bits with Mask, ZBuf, 80 tiles"},
      {64, 64, IMG_MATTE_ONLY | IMG_MATTE, IMG_RLE, 0, 0, "64x64 RLE, 8 bits Mask"},
      {10, 20, 0, IMG_QRL, 1, 1, "10x20 B&W QRL, 16 bits without Mask, 1 tile"},
      {1, 1, IMG_COLOR | IMG_RGB12 | IMG_ABUF | IMG_MAP, IMG_QR4, 0, 2,
       "1x1 Color QR4, 12 bits without Mask, ABuf, Map, 2 tiles"},
      {3, 4, IMG_COLOR | IMG_COLOR_MAP | IMG_RGB12, 7, 1, 0,
       "3x4 Color Badly encoded, Color map without Mask"},
  };
  for (const Case& c : cases) {
    // Cleared first, so no field of the previous case can leak into this line.
    gReader.image.info = {};
    gReader.image.info.width = c.w;
    gReader.image.info.height = c.h;
    gReader.image.info.flags = c.flags;
    gReader.image.info.compression = c.compression;
    gReader.image.info.depth = c.depth;
    gReader.image.info.tileCount = c.tiles;
    char line[DESCRIPTION_SIZE];
    describeHeader(gReader.image.info, line);
    EXPECT_STREQ(line, c.want);
  }
}

TEST_F(Analyser, DisplayDecodesTheImageQuietly) {
  gReader.settings.display = true;
  Outcome run = analyse(sampleImage());
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(gReader.headerSeen);
  ASSERT_EQ(gReader.picture.pixels.size(), 8u);
  // The file stores matte, blue, green, red for each pixel. Decoding through the chunk handler
  // moves the matte to the end and keeps the colours in file order: A1 B1 C1 D1 becomes B1 C1 D1
  // A1.
  EXPECT_EQ(std::vector<uint8_t>(gReader.picture.pixels.begin(), gReader.picture.pixels.end()),
            (std::vector<uint8_t>{0xB1, 0xC1, 0xD1, 0xA1, 0xB2, 0xC2, 0xD2, 0xA2}));
  ASSERT_EQ(gReader.picture.tileList.size(), 1u);
}

TEST_F(Analyser, TileBeforeHeaderStopsTheForm) {
  for (const char* id : {"RGBA", "ZBUF", "RGB2"}) {
    // A new reader for each id, so that nothing left by the previous stream can affect the result.
    SetUp();
    Outcome run = analyse(group("FOR4", "CIMG", tile(id, 0, 0, 0, 0, {1, 2, 3})));
    EXPECT_EQ(run.result, IMG_NO_HEADER) << id;
  }
}

TEST_F(Analyser, BadHeaderFailsAndKeepsNoTileList) {
  Bytes c;
  // A width of 0 makes the header invalid. The failed header must not count as seen, or later
  // tiles would be taken as having one.
  c.chunk("TBHD", header(0, 5, IMG_COLOR, 0, 1).v, 3);
  Outcome run = analyse(group("FOR4", "CIMG", c));
  EXPECT_EQ(run.result, IMG_BAD_HEADER);
  EXPECT_FALSE(gReader.headerSeen);
  EXPECT_FALSE(gReader.picture.keepTileList);
}

TEST_F(Analyser, QuietReReadDecodesOnlyTheWantedForm) {
  auto image = [](int value) {
    Bytes c;
    c.chunk("TBHD", header(1, 1, IMG_COLOR, IMG_UNCOMPRESSED, 1).v, 3);
    c.chunk("NAME", {'n'}, 3);
    c.append(group("FOR4", "TBMP", tile("RGBA", 0, 0, 0, 0, {value, value, value})).v);
    return group("FOR4", "CIMG", c);
  };
  Bytes all;
  // Three forms differing in their pixel value show which one was decoded. The surrounding CAT4
  // must not be counted as a form, or number 2 would pick the value 10 instead of 20.
  all.append(image(10).v).append(image(20).v).append(image(30).v);
  gReader.settings.reloadQuiet = true;
  // Verbose is set on purpose: the quiet re-read has to win over it.
  gReader.settings.verbose = true;
  gReader.settings.wantedForm = 2;
  Outcome run = analyse(group("CAT4", "CIMG", all));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(gReader.nameSeen);
  EXPECT_EQ(Px(gReader.picture.pixels), (std::vector<uint8_t>{20, 20, 20, 255}));
}

TEST_F(Analyser, EntropyCountsPayloadBytesOfColourTiles) {
  gReader.settings.entropy = true;
  gReader.settings.verbose = true;
  Bytes c;
  c.chunk("TBHD", header(4, 1, IMG_COLOR, IMG_RLE, 2).v, 3);
  // The payloads are counted as stored, before run lengths are expanded: 6 + 2 bytes make 8, with
  // 0x81 four times, 7 three times and 9 once.
  c.append(tile("RGBA", 0, 0, 1, 0, {0x81, 7, 0x81, 7, 0x81, 9}).v);
  c.append(tile("RGBA", 2, 0, 3, 0, {0x81, 7}).v);
  Outcome run = analyse(group("FOR4", "CIMG", c));
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.out,
            "FOR4       80 CIMG\n"
            ".TBHD       24     4x1 Color RLE, 8 bits without Mask, 2 tiles\n\n\n");
  // Moving the histogram out leaves the reader's pointer null and makes the test its owner.
  std::unique_ptr<EntropyHistogram> h = std::move(gReader.histogram);
  ASSERT_TRUE(h);
  EXPECT_EQ(gReader.histogram, nullptr);
  EXPECT_EQ(h->entropyByteCount, 8u);
  EXPECT_EQ(h->counts[0x81], 4u);
  EXPECT_EQ(h->counts[7], 3u);
  EXPECT_EQ(h->counts[9], 1u);
  EXPECT_EQ(h->counts[0], 0u);  // the rectangles are not counted
  EXPECT_EQ(h->title, "Entropy analyzer : shot.iff");
  EXPECT_TRUE(gReader.picture.pixels.empty());
}

// Without a type the chunk is the plain 18 bytes: 2 + 4 + 2 and a 10-byte rate. A type adds its
// four bytes, a length byte and the name, so "NONE" with "not compressed" gives 18 + 4 + 1 + 14 =
// 37. A type needs a name with it, since the length is taken from the name.
Bytes comm(uint16_t channels, uint32_t frames, uint16_t bits, std::initializer_list<int> rate,
           const char* type = nullptr, const char* name = nullptr) {
  Bytes d;
  d.be16(channels).be32(frames).be16(bits).raw(rate);
  if (type) {
    d.id(type);
    d.raw({int(std::strlen(name))});
    for (const char* p = name; *p; ++p) d.raw({*p});
  }
  return d;
}

// An 80-bit extended number: the exponent 0x400E less the bias 0x3FFF is 15, which makes the top
// 16 mantissa bits, 0xAC44, the whole number 44100.
const std::initializer_list<int> rate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

Outcome analyseSound(const Bytes& commData, bool display) {
  gReader.settings.verbose = true;
  gReader.settings.display = display;
  Bytes c;
  // Chunks of a FORM are padded to an even size here, not to 4 bytes. That is why the 37-byte COMM
  // takes 38 and its form comes to 4 + 46 + 18 = 68.
  c.chunk("COMM", commData.v, 1).chunk("SSND", {0, 0, 0, 0, 0, 0, 0, 0, 1, 2}, 1);
  return analyse(group("FORM", "AIFF", c));
}

TEST_F(Analyser, SoundFormsAreDescribedAndChecked) {
  Outcome plain = analyseSound(comm(2, 1000, 16, rate44100), false);
  EXPECT_EQ(plain.out,
            "FORM       48 AIFF\n"
            ".COMM       18     1000 Samples, 16 Bits Stereo, 44.1KHz     \n"
            ".SSND       10 \n");

  // No probe is installed, so asking for sound output ends in the missing hardware message.
  Outcome noDevice = analyseSound(comm(1, 5, 8, rate44100, "NONE", "not compressed"), true);
  EXPECT_EQ(noDevice.out,
            "FORM       68 AIFF\n"
            ".COMM       37     5 Samples, 8 Bits Mono, 44.1KHz not compressed\n"
            ".SSND       10     No hardware to play sound...\n");
  EXPECT_FALSE(gReader.sound.sampleFormatKnown);

  // Six channels of 24 bits give the format message in place of the hardware one, although there
  // is still no probe.
  Outcome unknown = analyseSound(comm(6, 5, 24, rate44100, "ulaw", "u"), true);
  EXPECT_EQ(unknown.out,
            "FORM       54 AIFF\n"
            ".COMM       24     5 Samples, 24 Bits Multi-Channels, 44.1KHz    u\n"
            ".SSND       10     Unknown sample format...\n");
}

TEST_F(Analyser, DeviceProbeRunsOnceAndSilencesTheMessage) {
  // Static, so that the lambda can count without a capture and still convert to a plain function
  // pointer.
  static int probes = 0;
  setSoundDeviceProbe([] {
    ++probes;
    return true;
  });
  for (int i = 0; i < 2; ++i) {
    Outcome run = analyseSound(comm(2, 1, 16, rate44100), true);
    EXPECT_EQ(run.out,
              "FORM       48 AIFF\n.COMM       18     1 Samples, 16 Bits Stereo, 44.1KHz     "
              "\n.SSND       10     ");
  }
  // The second analysis has to reuse the first answer instead of asking the device again.
  EXPECT_EQ(probes, 1);
}

// Covers sign, both halves of the mantissa, zero and the largest exponent. For 8000 the exponent
// is 0x400B - 0x3FFF = 12 and the mantissa 0xFA / 0x80 = 1.953125, and 1.953125 x 4096 = 8000. The
// top bit of the lower mantissa word is worth 2^-32, and the exponent 0x7FFF yields a finite 1e30.
TEST(ExtendedValue, Conversions) {
  struct Case {
    std::vector<uint8_t> bytes;
    double want;
  } cases[] = {
      {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
      {{0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}, 8000.0},
      {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, -44100.0},
      {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, 1.0},
      {{0x3F, 0xFF, 0x80, 0, 0, 0, 0x80, 0, 0, 0}, 1.0 + std::ldexp(1.0, -32)},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
      {{0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, 1e30},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(extendedValue(c.bytes.data()), c.want) << c.want;
}

}  // namespace

namespace {

TEST_F(Analyser, ReadImagePicksTheWantedFormAndGivesRgba) {
  auto image = [](int value) {
    Bytes c;
    c.chunk("TBHD", header(4, 1, IMG_COLOR, IMG_RLE, 1).v, 3);
    // The planes come one after another as blue, green and red. 0x83 repeats the next byte four
    // times, so six bytes cover the four pixels.
    c.append(group("FOR4", "TBMP", tile("RGBA", 0, 0, 3, 0, {0x83, 1, 0x83, 2, 0x83, value})).v);
    return group("FOR4", "CIMG", c);
  };
  Bytes all;
  all.append(image(10).v).append(image(20).v);
  Bytes stream = group("CAT4", "CIMG", all);
  gReader.settings.verbose = true;
  for (int wanted : {1, 2}) {
    FILE* f = fileWith(stream);
    testing::internal::CaptureStdout();
    EXPECT_EQ(imgReadImage(&gReader, f, "two.iff", wanted), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::fclose(f);
    uint8_t red = uint8_t(wanted * 10);
    // imgReadImage gives red first, unlike the chunk handler used directly, which leaves blue
    // first.
    EXPECT_EQ(Px(gReader.picture.pixels), (std::vector<uint8_t>{red, 2, 1, 255, red, 2, 1, 255, red,
                                                                2, 1, 255, red, 2, 1, 255}));
    EXPECT_EQ(gReader.image.info.width, 4u);
  }
  // The reads above printed nothing, yet the caller's verbose setting must survive them.
  EXPECT_TRUE(gReader.settings.verbose);
  FILE* f = fileWith(stream);
  // The stream holds two forms, so a third is never found and the read ends without a header.
  EXPECT_EQ(imgReadImage(&gReader, f, "two.iff", 3), IMG_NO_HEADER);
  std::fclose(f);
}

}  // namespace

namespace {

// A renderer still writing the file: the loader calls the handler again on the same chunk.
TEST_F(Analyser, RetriedChunkIsReadFromItsStart) {
  Bytes rest;
  rest.raw({0x11, 0x22, 0x33, 0x44, 0x55, 0x66});  // two pixels, blue green red
  Bytes c;
  c.chunk("TBHD", header(2, 1, IMG_COLOR, IMG_UNCOMPRESSED, 1).v, 3);
  // The chunk promises 14 bytes but just the 8 of its rectangle are in the file so far.
  c.id("RGBA").be32(8 + 6).be16(0).be16(0).be16(1).be16(0);
  Bytes b = group("FOR4", "CIMG", c);
  // Byte 7 is the lowest byte of the big-endian size. It goes from 52 to 60 and so does not carry
  // into the next byte.
  b.v[7] += 6 + 2;  // the group's size counts the payload still to come, with padding
  GroupInFile g(b);
  ASSERT_EQ(g.enter(), 0);
  FILE* f = g.f;
  IffFile& child = g.child;
  ASSERT_EQ(iffReadHeader(&child), iffId("TBHD"));
  ASSERT_EQ(chunkHandler(&gReader, &child), 0);
  ASSERT_EQ(iffReadHeader(&child), iffId("RGBA"));
  EXPECT_EQ(chunkHandler(&gReader, &child), IFF_INCOMPLETE);
  std::fseek(f, 0, SEEK_END);
  std::fwrite(rest.v.data(), 1, rest.size(), f);
  std::fflush(f);
  // Leaves the position where the written data used to end, after the rectangle. The retry passes
  // if the handler itself goes back to the start of the chunk.
  std::fseek(f, long(b.size()), SEEK_SET);
  EXPECT_EQ(chunkHandler(&gReader, &child), 0);
  EXPECT_EQ(Px(gReader.picture.pixels),
            (std::vector<uint8_t>{0x11, 0x22, 0x33, 255, 0x44, 0x55, 0x66, 255}));
}

}  // namespace

namespace {

// A w x 1 colour image whose pixels are all (red `value`, green 2, blue 1); from w = 3 the
// run-length tile is shorter than the plain one, as a decoder expects.
Bytes flatImage(uint16_t w, int value) {
  Bytes c;
  c.chunk("TBHD", header(w, 1, IMG_COLOR, IMG_RLE, 1).v, 3);
  // The width must be 1 to 128, as the run byte has seven bits for the length less one: w = 100
  // gives 0x80 | 99 = 0xE3.
  c.append(group("FOR4", "TBMP",
                 tile("RGBA", 0, 0, uint16_t(w - 1), 0,
                      {0x80 | (w - 1), 1, 0x80 | (w - 1), 2, 0x80 | (w - 1), value}))
               .v);
  return group("FOR4", "CIMG", c);
}

std::vector<uint8_t> flatPixels(int w, int value) {
  std::vector<uint8_t> v;
  for (int i = 0; i < w; ++i) v.insert(v.end(), {uint8_t(value), 2, 1, 255});
  return v;
}

// A reader is a record of its own: the same picture from every kind of source.
TEST(Reader, WholeImageFromAFileAPipeAndMemory) {
  const Bytes stream = flatImage(3, 77);
  struct Case {
    const char* source;
    int (*read)(ImageReader*, const Bytes&);
  } cases[] = {
      {"file",
       [](ImageReader* r, const Bytes& b) {
         // An array, not a pointer to a literal, because mkstemp writes the chosen name into it.
         char path[] = "/tmp/pixmo-reader-XXXXXX";
         const int fd = mkstemp(path);
         EXPECT_EQ(::write(fd, b.v.data(), b.v.size()), ssize_t(b.v.size()));
         ::close(fd);
         const int result = imgReadImageFile(r, path);
         ::unlink(path);
         return result;
       }},
      {"pipe",
       [](ImageReader* r, const Bytes& b) {
         // A pipe cannot seek, so this case checks that a picture can be read strictly forwards.
         PipeSource pipe(b);
         return imgReadImageFd(r, fileno(pipe.stream), "pipe");
       }},
      {"memory",
       [](ImageReader* r, const Bytes& b) {
         return imgReadImageMemory(r, b.v.data(), b.v.size(), "memory");
       }},
  };
  for (const Case& c : cases) {
    // A reader for each source, so an error in one case cannot refuse the next.
    ImageReader reader;
    ASSERT_EQ(c.read(&reader, stream), 0) << c.source;
    EXPECT_EQ(reader.image.info.width, 3u) << c.source;
    EXPECT_EQ(Px(reader.picture.pixels), flatPixels(3, 77)) << c.source;
    EXPECT_EQ(imgReaderError(&reader), 0) << c.source;
  }
}

// A failed read sticks: the next read is refused with the same error until a reset.
TEST(Reader, AnErrorSticksUntilTheReaderIsReset) {
  const Bytes good = flatImage(4, 9);
  const Bytes junk = Bytes().raw({'n', 'o', 't', ' ', 'i', 'f', 'f', 0});
  ImageReader reader;
  const int failed = imgReadImageMemory(&reader, junk.v.data(), junk.v.size(), "junk");
  ASSERT_LT(failed, 0);
  EXPECT_EQ(imgReaderError(&reader), failed);
  // The data is good this time; the refusal comes from the error kept in the reader.
  EXPECT_EQ(imgReadImageMemory(&reader, good.v.data(), good.v.size(), "good"), failed);
  EXPECT_TRUE(reader.picture.pixels.empty());
  imgResetReader(&reader);
  EXPECT_EQ(imgReadImageMemory(&reader, good.v.data(), good.v.size(), "good"), 0);
  EXPECT_EQ(Px(reader.picture.pixels), flatPixels(4, 9));
}

// Readers on two threads at once each get their own picture: nothing of a read is shared.
TEST(Reader, ReadersOnTwoThreadsDoNotMeet) {
  // Width and colour both differ, so a mix-up between the threads shows in the size as well as in
  // the values.
  const Bytes a = flatImage(100, 10), b = flatImage(60, 20);  // one run per plane: at most 128
  bool okA = true, okB = true;
  auto run = [](const Bytes& bytes, int w, int value, bool* ok) {
    ImageReader reader;
    for (int i = 0; i < 200; ++i) {
      // Drops any error of the previous round, which would otherwise make all later rounds fail
      // too.
      imgResetReader(&reader);
      if (imgReadImageMemory(&reader, bytes.v.data(), bytes.v.size(), "frame") != 0 ||
          std::vector<uint8_t>(reader.picture.pixels.begin(), reader.picture.pixels.end()) !=
              flatPixels(w, value))
        *ok = false;
    }
  };
  // std::thread copies its arguments, so std::cref is used to pass the streams by reference. Both
  // outlive the threads, which are joined below before the flags are read.
  std::thread first(run, std::cref(a), 100, 10, &okA);
  std::thread second(run, std::cref(b), 60, 20, &okB);
  first.join();
  second.join();
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);
}

// An 8 x 2 colour picture with Z: the tiles given, each 4 x 1 at column x of row y (run
// lengths, shorter than the plain tile), good ones with colour (10x + y, 20, 30) and depth
// 1.0, a damaged one with a payload that decodes to nothing.
struct TileAt {
  uint16_t x, y;
  bool damaged;
};
Bytes pictureWith(std::initializer_list<TileAt> tiles) {
  Bytes c;
  // The header announces four tiles however many are given, so a shorter list makes a picture with
  // tiles missing.
  c.chunk("TBHD", header(8, 2, IMG_COLOR | IMG_ZBUF, IMG_RLE, 4).v, 3);
  Bytes t;
  for (const TileAt& a : tiles) {
    const uint16_t x2 = uint16_t(a.x + 3);
    if (a.damaged) {
      // The colour payload covers two of the four pixels of its first plane and then stops; the Z
      // payload has a run byte with no value after it.
      t.append(tile("RGBA", a.x, a.y, x2, a.y, {0x81, 5}).v);
      t.append(tile("ZBUF", a.x, a.y, x2, a.y, {0x81}).v);
    } else {
      // Blue, green, then red: the tile at (4, 1) gets red 10 x 4 + 1 = 41.
      t.append(tile("RGBA", a.x, a.y, x2, a.y, {0x83, 30, 0x83, 20, 0x83, 10 * a.x + a.y}).v);
      // The four bytes of a float are stored as separate planes, highest first: 3F 80 00 00 is
      // 1.0.
      t.append(tile("ZBUF", a.x, a.y, x2, a.y, {0x83, 0x3F, 0x83, 0x80, 0x83, 0, 0x83, 0}).v);
    }
  }
  c.append(group("FOR4", "TBMP", t).v);
  return group("FOR4", "CIMG", c);
}

// A read into planes that still hold an earlier picture ends as a read into fresh ones: the
// pixels its tiles leave uncovered, those of damaged tiles and a picture without tiles come
// out cleared, colour and Z alike, whatever the planes held.
TEST(Reader, AReadIntoHeldPlanesEndsAsOneIntoFreshOnes) {
  struct Case {
    const char* label;
    Bytes stream;
  } cases[] = {
      {"every tile", pictureWith({{0, 0, false}, {4, 0, false}, {0, 1, false}, {4, 1, false}})},
      {"a tile missing", pictureWith({{0, 0, false}, {4, 0, false}, {4, 1, false}})},
      {"a damaged tile", pictureWith({{0, 0, false}, {4, 0, true}, {0, 1, false}, {4, 1, false}})},
      {"one tile of four", pictureWith({{4, 1, false}})},
      {"no tiles", pictureWith({})},
  };
  for (const Case& c : cases) {
    ImageReader fresh;
    ASSERT_EQ(imgReadImageMemory(&fresh, c.stream.v.data(), c.stream.size(), "fresh"), 0)
        << c.label;
    ImageReader held;
    // The picture needs 8 x 2 x 4 = 64 colour bytes and 16 depths. The held planes are twice that
    // size, so the read has to cut them down as well as clear them.
    held.picture.pixels.assign(128, 0xEE);
    held.picture.depthPlane.assign(32, 7.0f);
    ASSERT_EQ(imgReadImageMemory(&held, c.stream.v.data(), c.stream.size(), "held"), 0) << c.label;
    EXPECT_EQ(Px(held.picture.pixels), Px(fresh.picture.pixels)) << c.label;
    EXPECT_EQ(std::vector<float>(held.picture.depthPlane.begin(), held.picture.depthPlane.end()),
              std::vector<float>(fresh.picture.depthPlane.begin(), fresh.picture.depthPlane.end()))
        << c.label;
  }
  // The fixture's tiles do land: a good tile's colour and depth are there.
  ImageReader reader;
  const Bytes one = pictureWith({{4, 1, false}});
  ASSERT_EQ(imgReadImageMemory(&reader, one.v.data(), one.size(), "one"), 0);
  ASSERT_EQ(reader.picture.pixels.size(), 64u);
  // Row 1, column 5 lies inside the tile, which covers columns 4 to 7; pixel 0 lies outside and
  // must be cleared.
  EXPECT_EQ(reader.picture.pixels[(1 * 8 + 5) * 4], 41);
  EXPECT_EQ(reader.picture.pixels[0], 0);
  EXPECT_EQ(reader.picture.depthPlane[1 * 8 + 7], 1.0f);
}

}  // namespace
