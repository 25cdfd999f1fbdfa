/*
 * Runs imgDecodeTile and imgDecodeTileBands on handmade payloads and compares the result codes and
 * the pixels. The table tests go through decode(), which builds a new ImageFile for each call, and
 * they run each case twice: once in blue, green, red, alpha order and once in view order, with
 * InViewOrder deriving the second expectation from the first. The tests for limits and refusals
 * set up an ImageFile by hand, since they need states that decode() does not produce. The
 * large-tile test makes its payloads with encodeRuns and checks that whole and banded decoding
 * agree, with Bands collecting what the callback receives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "imagefile/image.h"

namespace {

using B = std::vector<uint8_t>;

struct DecodeCase {
  const char* what;
  const char* chunk;
  uint32_t flags;
  uint32_t compression;
  uint16_t depth;
  TileRect rect;
  B payload;
  int result;  // > 0: decoded; the expected pixels follow (blue, green, red, alpha each)
  // Left empty for cases that produce nothing and for the Z cases of TilesOfEveryKind, which
  // compare floats instead; that test skips the byte comparison when this is empty.
  B pixels;
};

// Runs one decode and returns its result; pixels in `out` when something was produced.
int decode(const DecodeCase& c, B* out, const uint8_t* const* lookups = nullptr,
           bool viewOrder = false) {
  ImageFile image;
  image.viewOrder = viewOrder;
  IffFile level{};
  // iffId takes a reference to an array of five chars, so the pointer is cast back to one. This
  // holds only while chunk points at a four-letter literal with its terminator.
  level.blockId = iffId(reinterpret_cast<const char(&)[5]>(*c.chunk));
  image.block = &level;
  // The picture stays 100 x 100 even when LargeTilesDecodeBandByBand passes a 1000 x 700 tile: the
  // output is expected to be sized by tileRect, not by these fields.
  image.info.width = image.info.height = 100;
  image.info.flags = c.flags;
  image.info.compression = c.compression;
  image.info.depth = c.depth;
  image.info.channels = imgChannels(c.flags);
  // Without this state the decoder answers IMG_NO_HEADER before looking at the payload.
  image.state = IMG_STATE_HEADER;
  image.tileRect = c.rect;
  if (lookups)
    for (int k = 0; k < 4; ++k) image.slotLookup[k] = lookups[k];
  int r = imgDecodeTile(&image, c.payload.data(), uint32_t(c.payload.size()));
  if (r > 0) {
    // A positive result is the number of bytes produced, so only that much of tilePixels is copied
    // out.
    EXPECT_EQ(image.decodedBytes, size_t(r));
    out->assign(image.tilePixels.begin(), image.tilePixels.begin() + r);
  } else {
    // Zero and the negative or other error codes alike must leave no decoded bytes behind; out
    // keeps whatever the caller had in it.
    EXPECT_EQ(image.decodedBytes, 0u);
  }
  return r;
}

// The pixels of a colour tile as a reader in view order builds them: red, green, blue, alpha.
B InViewOrder(const DecodeCase& c) {
  B p = c.pixels;
  // A Z tile holds one float per pixel, so swapping its bytes 0 and 2 would corrupt the value;
  // only colour tiles differ between the two orders.
  if (std::strcmp(c.chunk, "ZBUF") != 0)
    for (size_t i = 0; i + 3 < p.size(); i += 4) std::swap(p[i], p[i + 2]);
  return p;
}

constexpr uint32_t C = IMG_COLOR, M = IMG_MATTE;
// Corners are inclusive, so 5,5 to 5,5 is a single pixel and 0,0 to 3,0 is four.
constexpr TileRect px2x1{0, 0, 1, 0}, px2x2{0, 0, 1, 1}, px4x1{0, 0, 3, 0}, px1x1{5, 5, 5, 5};

TEST(Decode, TilesOfEveryKind) {
  // Samples are stored in the slot order alpha, blue, green, red. A packet byte with its high bit
  // set repeats the next sample (low seven bits + 1) times, and one with the bit clear announces
  // that many literals: 0x83 0x40 is four times 0x40, while 0x03 is followed by four samples. A
  // payload of exactly the raw size is taken as uncompressed whatever the header says, which is
  // why the first case can name IMG_RLE with 2 pixels * 4 slots = 8 plain bytes.
  const DecodeCase cases[] = {
      {"colour with matte, uncompressed",
       "RGBA",
       C | M,
       IMG_RLE,
       0,
       px2x1,
       {0xA1, 0xB1, 0xC1, 0xD1, 0xA2, 0xB2, 0xC2, 0xD2},
       8,
       {0xB1, 0xC1, 0xD1, 0xA1, 0xB2, 0xC2, 0xD2, 0xA2}},
      {"colour without matte gets opaque alpha",
       "RGBA",
       C,
       IMG_UNCOMPRESSED,
       0,
       px2x1,
       {1, 2, 3, 4, 5, 6},
       8,
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {"grey RLE run fills all three colours",
       "RGBA",
       0,
       IMG_RLE,
       0,
       px4x1,
       {0x83, 0x40},
       16,
       {0x40, 0x40, 0x40, 255, 0x40, 0x40, 0x40, 255, 0x40, 0x40, 0x40, 255, 0x40, 0x40, 0x40,
        255}},
      {"RLE packets run across row ends",
       "RGBA",
       C | M,
       IMG_RLE,
       0,
       px2x2,
       {0x83, 0xAA,                     // alpha: one run of four
        0x81, 0x10, 0x81, 0x11,         // blue: two runs of two, each one row
        0x00, 0x20, 0x82, 0x21,         // green: a literal then a run crossing the row end
        0x03, 0x30, 0x31, 0x32, 0x33},  // red: four literals
       16,
       {0x10, 0x20, 0x30, 0xAA, 0x10, 0x21, 0x31, 0xAA, 0x11, 0x21, 0x32, 0xAA, 0x11, 0x21, 0x33,
        0xAA}},
      {"RLE packet past the plane end", "RGBA", 0, IMG_RLE, 0, px4x1, {0x84, 0x40}, 0, {}},
      {"RLE plane cut short", "RGBA", C, IMG_RLE, 0, px4x1, {0x83, 1, 0x83, 2, 0x03, 3}, 0, {}},
      {"payload as long as raw is read raw",
       "RGBA",
       C,
       IMG_RLE,
       0,
       px1x1,
       {0x81, 0x02, 0x03},
       4,
       {0x81, 0x02, 0x03, 255}},
      {"payload longer than raw", "RGBA", C, IMG_RLE, 0, px1x1, {1, 2, 3, 4}, IFF_COMPRESSION, {}},
      {"QRL runs and literals, then alpha per row",
       "RGBA",
       C | M,
       IMG_QRL,
       0,
       {0, 0, 3, 1},
       {0x83, 1, 2, 3,                  // row 0: run of four pixels
        0x00, 4, 5, 6, 0x82, 7, 8, 9,   // row 1: a literal pixel, then a run of three
        0x83, 0xF0,                     // alpha row 0
        0x01, 0xE1, 0xE2, 0x81, 0xE3},  // alpha row 1
       32,
       {1, 2, 3, 0xF0, 1, 2, 3, 0xF0, 1, 2, 3, 0xF0, 1, 2, 3, 0xF0,
        4, 5, 6, 0xE1, 7, 8, 9, 0xE2, 7, 8, 9, 0xE3, 7, 8, 9, 0xE3}},
      {"QRL packet past the row end",
       "RGBA",
       C,
       IMG_QRL,
       0,
       px2x2,
       {0x82, 1, 2, 3, 0x80, 4, 5, 6},
       0,
       {}},
      {"QRL with two slots is read as RLE",
       "RGBA",
       M,
       IMG_QRL,
       0,
       px4x1,
       {0x83, 0x77, 0x83, 0x33},
       16,
       {0x33, 0x33, 0x33, 0x77, 0x33, 0x33, 0x33, 0x77, 0x33, 0x33, 0x33, 0x77, 0x33, 0x33, 0x33,
        0x77}},
      {"16-bit samples give their high byte",
       "RGBA",
       C,
       IMG_UNCOMPRESSED,
       1,
       px1x1,
       {0x12, 0xFF, 0x34, 0xFF, 0x56, 0xFF},
       4,
       {0x12, 0x34, 0x56, 255}},
      {"16-bit RLE is one byte plane per slot",
       "RGBA",
       C,
       IMG_RLE,
       1,
       px2x1,
       {0x81, 1, 0x81, 2, 0x81, 3},
       8,
       {1, 2, 3, 255, 1, 2, 3, 255}},
      {"matte only keeps alpha, clears colour",
       "RGBA",
       IMG_MATTE_ONLY | M,
       IMG_UNCOMPRESSED,
       0,
       px2x1,
       {0x55, 0x66},
       8,
       {0, 0, 0, 0x55, 0, 0, 0, 0x66}},
      {"QR4 is not decoded", "RGBA", C, IMG_QR4, 0, px4x1, {0x83, 1, 0x83, 2, 0x83, 3}, 0, {}},
      {"unknown compression", "RGBA", C, 9, 0, px4x1, {0x83, 1, 0x83, 2, 0x83, 3}, 0, {}},
      {"other chunks decode to nothing", "ABUF", C, IMG_UNCOMPRESSED, 0, px1x1, {1, 2, 3}, 0, {}},
      {"raw Z is big-endian floats", "ZBUF", C, IMG_RLE, 0, px1x1, {0x3F, 0x80, 0x00, 0x00}, 4, {}},
      {"RLE Z is four planes, most significant first",
       "ZBUF",
       C,
       IMG_RLE,
       0,
       px4x1,
       {0x83, 0x40, 0x03, 0x00, 0x10, 0x00, 0x10, 0x83, 0x00, 0x83, 0x00},
       16,
       {}},
      {"Z in a 16-bit image is still one float per pixel",
       "ZBUF",
       C,
       IMG_RLE,
       1,
       px1x1,
       {0xBF, 0x80, 0x00, 0x00},
       4,
       {}},
  };
  for (const DecodeCase& c : cases) {
    B out;
    int r = decode(c, &out);
    EXPECT_EQ(r, c.result) << c.what;
    if (r > 0 && !c.pixels.empty()) {
      EXPECT_EQ(out, c.pixels) << c.what;
    }
    B viewed;
    // The result must not depend on the pixel order, so failing cases are repeated here too.
    EXPECT_EQ(decode(c, &viewed, nullptr, true), c.result) << c.what << ", view order";
    if (r > 0 && !c.pixels.empty()) {
      EXPECT_EQ(viewed, InViewOrder(c)) << c.what << ", view order";
    }
    if (r > 0 && std::strcmp(c.chunk, "ZBUF") == 0) {
      std::vector<float> z(out.size() / 4);
      std::memcpy(z.data(), out.data(), out.size());
      // Picks the expected floats by the shape of the case. The four planes of the 4 x 1 tile join
      // to 0x40000000 and 0x40100000, which are 2.0 and 2.25; the single pixels are 0x3F800000
      // (1.0) and, at depth 1, 0xBF800000 (-1.0). A further Z case needs its values added here.
      std::vector<float> want = c.rect.x2 == 3 ? std::vector<float>{2.0f, 2.25f, 2.0f, 2.25f}
                                               : std::vector<float>{c.depth ? -1.0f : 1.0f};
      EXPECT_EQ(z, want) << c.what;
    }
  }
}

TEST(Decode, LookupsApplyPerSlotWhileDecoding) {
  // Four different tables make a slot that gets the wrong one show up: stored 10, 20, 30, 40
  // become alpha 245, blue 21, green 15 and red 80.
  uint8_t invert[256], plus1[256], half[256], twice[256];
  for (int v = 0; v < 256; ++v) {
    invert[v] = uint8_t(255 - v);
    plus1[v] = uint8_t(v + 1);
    half[v] = uint8_t(v / 2);
    twice[v] = uint8_t(v * 2);
  }
  const uint8_t* lookups[4] = {invert, plus1, half, twice};  // alpha, blue, green, red
  // In the grey case the alpha that is filled in stays 255, as the inverting table would have made
  // it 0. The Z bytes are the float 1.0 as a little-endian host stores it.
  const DecodeCase cases[] = {
      {"uncompressed",
       "RGBA",
       C | M,
       IMG_UNCOMPRESSED,
       0,
       px1x1,
       {10, 20, 30, 40},
       4,
       {21, 15, 80, 245}},
      {"RLE",
       "RGBA",
       C | M,
       IMG_RLE,
       0,
       px4x1,
       {0x83, 10, 0x83, 20, 0x83, 30, 0x83, 40},
       16,
       {21, 15, 80, 245, 21, 15, 80, 245, 21, 15, 80, 245, 21, 15, 80, 245}},
      {"QRL",
       "RGBA",
       C | M,
       IMG_QRL,
       0,
       px2x1,
       {0x81, 20, 30, 40, 0x81, 10},
       8,
       {21, 15, 80, 245, 21, 15, 80, 245}},
      {"grey uses the green slot's table",
       "RGBA",
       0,
       IMG_UNCOMPRESSED,
       0,
       px1x1,
       {30},
       4,
       {15, 15, 15, 255}},
      {"Z ignores lookups",
       "ZBUF",
       0,
       IMG_RLE,
       0,
       px1x1,
       {0x3F, 0x80, 0, 0},
       4,
       {0, 0, 0x80, 0x3F}},
  };
  for (const DecodeCase& c : cases) {
    B out;
    EXPECT_EQ(decode(c, &out, lookups), c.result) << c.what;
    // Compared without a guard, unlike in TilesOfEveryKind, because each case here decodes and
    // lists its bytes.
    EXPECT_EQ(out, c.pixels) << c.what;
    // Each slot keeps its own table whatever order the pixel is built in.
    EXPECT_EQ(decode(c, &out, lookups, true), c.result) << c.what << ", view order";
    EXPECT_EQ(out, InViewOrder(c)) << c.what << ", view order";
  }
}

// The picture limit (PIXMO_MAX_PIXELS) holds for the picture a tile belongs to and for the tile.
TEST(Decode, PicturesBeyondTheLimitAreRefused) {
  ImageFile image;
  IffFile level{};
  level.blockId = iffId("RGBA");
  image.block = &level;
  image.state = IMG_STATE_HEADER;
  image.info.flags = C;
  image.info.channels = 3;
  image.tileRect = {0, 0, 9, 9};
  // 10 x 10 pixels of three slots, so the tile is read raw and gives 10 * 10 * 4 = 400 bytes once
  // the filled-in alpha is added.
  const std::vector<uint8_t> raw(300, 7);
  struct Case {
    uint32_t w, h;
    // Null leaves the variable unset and tests the built-in limit, which must admit 16384 x 16384
    // = 268435456 pixels and refuse 20000 x 20000 = 400000000. The limit itself is still allowed:
    // 100 pixels pass at 100 and fail at 99.
    const char* limit;
    int result;
  } cases[] = {
      {10, 10, "100", 400},
      {10, 11, "100", IMG_BAD_SIZE},
      {20000, 20000, nullptr, IMG_BAD_SIZE},
      {16384, 16384, nullptr, 400},
      {20000, 20000, "400000000", 400},
      {10, 10, "99", IMG_BAD_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " limit " +
                 (c.limit ? c.limit : "default"));
    if (c.limit) setenv("PIXMO_MAX_PIXELS", c.limit, 1);
    image.info.width = c.w;
    image.info.height = c.h;
    EXPECT_EQ(imgDecodeTile(&image, raw.data(), uint32_t(raw.size())), c.result);
    // The next case may rely on the default, so the variable must not outlive its own case. This
    // also requires the decoder to notice a changed value between calls.
    unsetenv("PIXMO_MAX_PIXELS");
  }
}

TEST(Decode, RefusesWithoutHeaderAndForImpossibleRectangles) {
  ImageFile image;
  IffFile level{};
  level.blockId = iffId("RGBA");
  image.block = &level;
  image.info.flags = C;
  image.info.channels = 3;
  image.tileRect = px1x1;
  const uint8_t payload[3] = {1, 2, 3};
  // The payload fits the tile, so the missing header state is the only reason to refuse.
  EXPECT_EQ(imgDecodeTile(&image, payload, 3), IMG_NO_HEADER);

  image.state = IMG_STATE_HEADER;
  image.info.compression = IMG_RLE;
  image.tileRect = {0, 0, 65535, 65535};  // would need 16 GiB from a 2-byte payload
  const uint8_t run[2] = {0xFF, 7};
  EXPECT_EQ(imgDecodeTile(&image, run, 2), 0);
  // The failed decode must not have reserved the full output first; its buffer stays under 1 MiB.
  EXPECT_LT(image.tilePixels.size(), 1u << 20);
  image.tileRect = {10, 0, 9, 0};  // x2 before x1
  EXPECT_EQ(imgDecodeTile(&image, run, 2), 0);
}

// Colour counts three slots and grey one, and a matte adds one more. IMG_MATTE_ONLY drops the
// colour slots, so with C and M both set just one remains.
TEST(Decode, ChannelCounts) {
  struct Case {
    uint32_t flags;
    uint16_t channels;
  } cases[] = {{C, 3},
               {C | M, 4},
               {0, 1},
               {M, 2},
               {IMG_MATTE_ONLY, 0},
               {IMG_MATTE_ONLY | M, 1},
               {IMG_MATTE_ONLY | C | M, 1}};
  for (const Case& c : cases) EXPECT_EQ(imgChannels(c.flags), c.channels) << c.flags;
}

}  // namespace

namespace {

// Run-length packets for a plane: runs where samples repeat, literals elsewhere, each at most
// 128 long, or none longer than `row` samples when packets must stay inside rows.
void encodeRuns(const uint8_t* in, size_t n, size_t bytes, B& out, size_t row = SIZE_MAX) {
  auto same = [&](size_t a, size_t b) {
    return std::memcmp(in + a * bytes, in + b * bytes, bytes) == 0;
  };
  for (size_t i = 0; i < n;) {
    // The count field has seven bits, hence 128. With a row limit, the room is what is left of the
    // current row: at sample 990 of rows of 1000 it is 10.
    const size_t room = std::min<size_t>(128, row == SIZE_MAX ? n - i : row - i % row);
    size_t k = 1;
    while (k < room && same(i + k, i)) ++k;
    // From two equal samples on a run is written, with the sample stored once; the count is kept
    // minus one, so four become 0x83.
    if (k >= 2) {
      out.push_back(uint8_t(0x80 | (k - 1)));
      out.insert(out.end(), in + i * bytes, in + (i + 1) * bytes);
    } else {
      while (k < room && !(k + 1 < room && same(i + k, i + k + 1))) ++k;
      // The literal stops just before the next equal pair, so 5 6 7 7 becomes 0x01 5 6 followed by
      // 0x81 7.
      out.push_back(uint8_t(k - 1));
      out.insert(out.end(), in + i * bytes, in + (i + k) * bytes);
    }
    i += k;
  }
}

// Bands::take receives no width, so the row size has to be a constant shared with the test.
constexpr uint32_t kBandWidth = 1000;

// Receives the bands of one tile and joins them into a single picture. It is handed over as the
// callback's user pointer, and take is static so that it can serve as a plain function.
struct Bands {
  B pixels;
  uint32_t calls = 0, nextRow = 0;
  static void take(void* user, uint32_t first, uint32_t rows, const uint8_t* p) {
    Bands& b = *static_cast<Bands*>(user);
    // Bands must arrive in order, without gaps or overlaps, counted from the tile's own first row.
    EXPECT_EQ(first, b.nextRow);
    b.nextRow = first + rows;
    ++b.calls;
    b.pixels.insert(b.pixels.end(), p, p + size_t(rows) * kBandWidth * 4);
  }
};

// A tile far larger than one band of scratch decodes to the same pixels whole and band by band,
// with packets running across rows and bands, and the scratch stays a band's size; a tile cut
// short hands over nothing.
TEST(Decode, LargeTilesDecodeBandByBand) {
  const uint32_t w = kBandWidth, h = 700;
  const size_t n = size_t(w) * h;
  // Slots alpha, blue, green, red: runs of varying length between stretches of noise.
  B slots[4];
  // Samples go in stretches of 97: two out of three hold a value that is constant within a row and
  // one is hash noise. Adding k moves the noise, so neighbouring slots are not noisy at the same
  // place.
  for (int k = 0; k < 4; ++k)
    for (size_t i = 0; i < n; ++i)
      slots[k].push_back(
          uint8_t((i / 97 + k) % 3 ? 40 * k + i / 1000 : (i * 2654435761u) >> (8 + k)));
  // Output byte c comes from slot (c + 1) % 4, which puts blue, green and red first and alpha,
  // slot 0, last.
  B bgra(n * 4), rle, qrl, zPlanes;
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 4; ++c) bgra[i * 4 + c] = slots[(c + 1) % 4][i];
  for (const B& s : slots) encodeRuns(s.data(), n, 1, rle);
  B colour(n * 3);
  for (size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) colour[i * 3 + c] = slots[c + 1][i];
  // QRL packs whole colour triples for all rows and then the alpha. Both passes get the row width,
  // because a QRL packet that crosses a row end is refused.
  encodeRuns(colour.data(), n, 3, qrl, w);
  encodeRuns(slots[0].data(), n, 1, qrl, w);
  // Depth: the pixel bytes read as big-endian floats, one byte plane each.
  B depthWant(n * 4);
  for (int p = 0; p < 4; ++p) encodeRuns(slots[p].data(), n, 1, zPlanes);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t bits =
        uint32_t(slots[0][i]) << 24 | slots[1][i] << 16 | slots[2][i] << 8 | slots[3][i];
    // The expected float is copied in the host's byte order, although the planes hold its bytes
    // most significant first.
    std::memcpy(&depthWant[i * 4], &bits, 4);
  }
  // Starts away from the origin, so using picture rows instead of tile rows in the callback would
  // show up.
  const TileRect rect{3, 5, uint16_t(3 + w - 1), uint16_t(5 + h - 1)};
  struct Case {
    const char* what;
    const char* chunk;
    uint32_t compression;
    const B& payload;
    const B& want;
  } cases[] = {{"RLE", "RGBA", IMG_RLE, rle, bgra},
               {"QRL", "RGBA", IMG_QRL, qrl, bgra},
               {"RLE Z", "ZBUF", IMG_RLE, zPlanes, depthWant}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A payload as long as the raw tile would be read as raw and never reach the packet decoder.
    ASSERT_LT(c.payload.size(), n * 4);
    B whole;
    ASSERT_EQ(decode({c.what, c.chunk, C | M, c.compression, 0, rect, c.payload, 0, {}}, &whole),
              int(n * 4));
    EXPECT_TRUE(whole == c.want);

    ImageFile image;
    IffFile level{};
    level.blockId = iffId(reinterpret_cast<const char(&)[5]>(*c.chunk));
    image.block = &level;
    image.info.width = image.info.height = 2000;
    image.info.flags = C | M;
    image.info.compression = c.compression;
    image.info.channels = 4;
    image.state = IMG_STATE_HEADER;
    image.tileRect = rect;
    Bands bands;
    EXPECT_EQ(imgDecodeTileBands(&image, c.payload.data(), uint32_t(c.payload.size()), Bands::take,
                                 &bands),
              int(n * 4));
    EXPECT_GT(bands.calls, 1u);
    EXPECT_EQ(bands.nextRow, h);
    EXPECT_TRUE(bands.pixels == c.want);
    // Half the 2.8 MB output is the ceiling for both buffers together, so holding the whole tile
    // in either one fails.
    EXPECT_LT(image.planeScratch.size() + image.tilePixels.size(), n * 4 / 2);

    Bands none;
    // Dropping the last byte damages only the end of the tile, yet no earlier band may be
    // delivered: the callback must not be left with part of a picture.
    EXPECT_EQ(imgDecodeTileBands(&image, c.payload.data(), uint32_t(c.payload.size() - 1),
                                 Bands::take, &none),
              0);
    EXPECT_EQ(none.calls, 0u);
    // The image is reused from the good decode, so a count of one also shows that the first pass
    // was not recorded as damaged.
    EXPECT_EQ(image.damagedTileCount, 1u);
  }
}

}  // namespace
