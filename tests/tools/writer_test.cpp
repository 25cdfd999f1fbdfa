// The image writer: the stream it produces on files and pipes, its errors, and round trips
// through the project's reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/native_in.h"
#include "imagefile/iff.h"
#include "imagefile/writer.h"
#include "stream_walk.h"

using namespace testing_stream;

namespace {

// The stream must be in place before imgOpenWrite. A failed opening is recorded with EXPECT
// because ASSERT cannot be used in a function that returns a value. Callers finish with
// imgCloseWrite.
ImageWriter* openWriter(FILE* stream) {
  auto* image = new ImageWriter{};
  image->root.stream = stream;
  image->root.name = "test";
  EXPECT_EQ(imgOpenWrite(image), 0);
  return image;
}

// `nth` counts from zero and drops only when the id matches, so nth = 1 returns the second such
// block. The result points into `blocks`, which must outlive it; null means there are too few.
const Block* find(const std::vector<Block>& blocks, const std::string& id, int nth = 0) {
  for (const Block& b : blocks)
    if (b.id == id && nth-- == 0) return &b;
  return nullptr;
}

// Writes one header and lets the stream go; returns the TBHD data.
Bytes headerOf(uint32_t w, uint32_t h) {
  Capture out(false);
  ImageWriter* image = openWriter(out.stream());
  EXPECT_EQ(imgWriteHeader(image, w, h, IMG_COLOR, 0), 0);
  // Closing with no lines written is still a success, so the header can be tested without making a
  // picture.
  EXPECT_EQ(imgCloseWrite(image), 0);
  const Bytes& b = out.bytes();
  auto blocks = walk(b);
  const Block* hd = find(blocks, "TBHD");
  if (!hd) return {};
  return Bytes(b.begin() + long(hd->data), b.begin() + long(hd->data) + 24);
}

// The count is columns times rows of tiles, both rounded up: 640 x 480 in 64 x 64 tiles is 10 x 8
// = 80, and 16385 x 40 in 2048 x 16 tiles is 9 x 3 = 27. It is read back from a 16-bit header
// field.
TEST(ImageWriter, TileSizeAndCountFollowTheImageSize) {
  struct Case {
    uint32_t w, h;
    uint16_t tileW, tileH, count;
  } cases[] = {
      {640, 480, 64, 64, 80},     {5000, 100, 256, 64, 40}, {100, 5000, 512, 128, 40},
      {4096, 4096, 64, 64, 4096}, {8193, 10, 1024, 32, 9},  {16385, 40, 2048, 16, 27},
      {1, 1, 64, 64, 1},
  };
  for (const Case& c : cases) {
    uint16_t tw = 0, th = 0;
    imgChooseTileSize(c.w, c.h, tw, th);
    EXPECT_EQ(tw, c.tileW) << c.w << "x" << c.h;
    EXPECT_EQ(th, c.tileH) << c.w << "x" << c.h;
    Bytes hd = headerOf(c.w, c.h);
    ASSERT_EQ(hd.size(), 24u);
    EXPECT_EQ(be16(hd, 18), c.count) << c.w << "x" << c.h;
  }
}

TEST(ImageWriter, HeaderFieldsAndDate) {
  Capture out(false);
  ImageWriter* image = openWriter(out.stream());
  // The aspect goes into the header, so it has to be set before imgWriteHeader.
  imgSetAspect(image, 4, 3);
  EXPECT_EQ(imgWriteHeader(image, 300, 200, IMG_COLOR | IMG_MATTE, 0), 0);
  EXPECT_EQ(imgCloseWrite(image), 0);
  const Bytes& b = out.bytes();
  auto blocks = walk(b);
  const Block* hd = find(blocks, "TBHD");
  ASSERT_TRUE(hd);
  EXPECT_EQ(hd->size, 24u);
  EXPECT_EQ(be32(b, hd->data), 300u);
  EXPECT_EQ(be32(b, hd->data + 4), 200u);
  // The two aspect numbers share one word, 4 in the upper 16 bits and 3 in the lower.
  EXPECT_EQ(be32(b, hd->data + 8), 0x00040003u);
  EXPECT_EQ(be32(b, hd->data + 12), 3u);
  EXPECT_EQ(be16(b, hd->data + 16), 0u);  // 8 bits per sample, always
  EXPECT_EQ(be32(b, hd->data + 20), 1u);  // RLE on a file
  const Block* date = find(blocks, "DATE");
  ASSERT_TRUE(date);
  EXPECT_EQ(date->size, 24u);  // "Tue Dec 15 04:32:30 2026", no terminating zero
  std::string text(b.begin() + long(date->data), b.begin() + long(date->data) + 24);
  // The date changes with each run, so only its fixed places are checked: the space after the
  // weekday and the colon between hours and minutes.
  EXPECT_EQ(text[3], ' ');
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

// A w x h picture in the writer's order (blue, green, red, alpha), rows from the bottom.
struct Picture {
  uint32_t w, h;
  Bytes bgra;
  std::vector<float> depth;
};

// Smooth pictures change slowly along a row, giving the run-length encoder long runs; noisy ones
// leave it almost none. The seed is fixed, so both are the same in each run.
Picture makePicture(uint32_t w, uint32_t h, bool noisy) {
  Picture p{w, h, Bytes(size_t(w) * h * 4), std::vector<float>(size_t(w) * h)};
  uint32_t s = 12345;
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    uint32_t x = uint32_t(i % w), y = uint32_t(i / w);
    s = s * 1103515245u + 12345u;
    uint8_t* q = &p.bgra[i * 4];
    q[0] = noisy ? uint8_t(s >> 8) : uint8_t(x / 8);
    q[1] = noisy ? uint8_t(s >> 16) : uint8_t(y / 4);
    q[2] = noisy ? uint8_t(s >> 24) : uint8_t((x + y) / 16);
    // The smooth matte is constant over each half of a row, 255 on the left and the row number on
    // the right, so this plane makes runs too.
    q[3] = noisy ? uint8_t(s >> 4) : uint8_t(x < w / 2 ? 255 : y);
    p.depth[i] = noisy ? float(s % 10007) / 7.0f : 1.0f + float(y) * 0.25f;
  }
  return p;
}

// Sends the whole picture and returns the first error, or else the result of closing. The line
// loop stops at the first failure, but the writer is closed either way.
int writePicture(FILE* stream, const Picture& p, uint32_t flags, bool topDown,
                 bool withComment = false) {
  ImageWriter* image = openWriter(stream);
  if (withComment) {
    const char text[] = "image written by pixmo";
    // Written between opening and header, the comment lands inside the outer form ahead of TBHD.
    // `sizeof text` includes the terminating zero.
    EXPECT_EQ(iffWriteChunk(image->block, iffId("COMT"), sizeof text, text), 0);
  }
  if (topDown) image->state |= IMG_STATE_TOP_DOWN;
  int r = imgWriteHeader(image, p.w, p.h, flags, 0);
  const bool colour = !((flags & IMG_MATTE_ONLY) && !(flags & IMG_MATTE));
  for (uint32_t i = 0; i < p.h && r == 0; ++i) {
    uint32_t y = topDown ? p.h - 1 - i : i;
    r = imgWriteLine(image, colour ? &p.bgra[size_t(y) * p.w * 4] : nullptr,
                     (flags & IMG_ZBUF) ? &p.depth[size_t(y) * p.w] : nullptr, nullptr);
  }
  int closed = imgCloseWrite(image);
  return r ? r : closed;
}

TEST(ImageWriter, StreamOnAFileHasPatchedSizesAndRunLengthTiles) {
  Capture out(false);
  Picture p = makePicture(130, 70, false);
  ASSERT_EQ(writePicture(out.stream(), p, IMG_COLOR | IMG_MATTE, true, true), 0);
  const Bytes& b = out.bytes();
  auto blocks = walk(b);
  ASSERT_GE(blocks.size(), 6u);
  EXPECT_EQ(blocks[0].id + blocks[0].type, "FOR4CIMG");
  // A group's size leaves out its own eight bytes of id and size, and on a seekable file it is the
  // real length.
  EXPECT_EQ(blocks[0].size, b.size() - 8);
  EXPECT_EQ(blocks[1].id, "COMT");
  EXPECT_EQ(blocks[2].id, "TBHD");
  EXPECT_EQ(blocks[3].id, "DATE");
  EXPECT_EQ(blocks[4].id + blocks[4].type, "FOR4TBMP");
  // Sizes cover the type, the contents and the GEND marker that closed the group.
  EXPECT_EQ(blocks[4].size, blocks[4].length + 4);
  EXPECT_EQ(blocks[blocks.size() - 2].id, "GEND");
  EXPECT_EQ(blocks.back().id, "GEND");
  // 130 x 70 in 64 x 64 tiles: 3 columns, 2 strips; the top strip first.
  std::vector<std::array<uint16_t, 4>> rects;
  for (const Block& blk : blocks)
    if (blk.id == "RGBA") {
      // A tile's data begins with four 16-bit numbers: left, bottom, right and top, with the last
      // column and row included.
      rects.push_back(
          {be16(b, blk.data), be16(b, blk.data + 2), be16(b, blk.data + 4), be16(b, blk.data + 6)});
      // The limit is the raw size of a full tile, so it only tests compression on the two 64 x 64
      // tiles; the edge tiles are smaller than that even when plain.
      EXPECT_LT(blk.size - 8, 64u * 64u * 4u);  // a smooth picture compresses
    }
  // Lines arrive from the top, so the first strip takes rows 69 down to 6 and the second the
  // remaining six, 5 to 0. The last column is 130 - 128 = 2 pixels wide.
  std::vector<std::array<uint16_t, 4>> expected = {{0, 6, 63, 69},    {64, 6, 127, 69},
                                                   {128, 6, 129, 69}, {0, 0, 63, 5},
                                                   {64, 0, 127, 5},   {128, 0, 129, 5}};
  EXPECT_EQ(rects, expected);
}

TEST(ImageWriter, StreamOnAPipeIsPlainWithEndMarkers) {
  Capture out(true);
  ImageWriter* image = openWriter(out.stream());
  EXPECT_EQ(imgSetCompression(image, 1), 0);  // refused where the stream cannot seek
  Picture p = makePicture(64, 64, false);
  EXPECT_EQ(imgWriteHeader(image, 64, 64, IMG_COLOR, 0), 0);
  for (uint32_t y = 0; y < 64; ++y)
    EXPECT_EQ(imgWriteLine(image, &p.bgra[y * 64 * 4], nullptr, nullptr), 0);
  EXPECT_EQ(imgCloseWrite(image), 0);
  const Bytes& b = out.bytes();
  auto blocks = walk(b);
  ASSERT_GE(blocks.size(), 7u);
  // The size cannot be patched on a pipe, so both groups carry this fixed value and their end is
  // known only from the GEND markers.
  EXPECT_EQ(blocks[0].size, 0x80000002u);
  EXPECT_EQ(be32(b, find(blocks, "TBHD")->data + 20), 0u);
  // Form, TBHD and DATE come first; with no comment chunk the tile group is at index 3, not 4 as
  // in the file test.
  const Block* tbmp = &blocks[3];
  EXPECT_EQ(tbmp->type, "TBMP");
  EXPECT_EQ(tbmp->size, 0x80000002u);
  const Block* tile = find(blocks, "RGBA");
  ASSERT_TRUE(tile);
  // Eight bytes of tile corners, then 64 x 64 pixels of three plain bytes: 12296 in all.
  EXPECT_EQ(tile->size, 8u + 64 * 64 * 3);
  EXPECT_EQ(blocks[blocks.size() - 2].id, "GEND");
  EXPECT_EQ(blocks.back().id, "GEND");
  EXPECT_EQ(b.size(), blocks.back().data);  // nothing after the last marker
}

TEST(ImageWriter, CompressionChoiceOnPipesNeedsTheFlag) {
  Capture out(true);
  ImageWriter* image = openWriter(out.stream());
  image->root.flags |= IFF_F_ALLOW_RECOMPRESS;  // opening clears the low flag bits
  // imgSetCompression returns the setting now in force, not an error code, so a refused request
  // shows up as the earlier value.
  EXPECT_EQ(imgSetCompression(image, 1), 1);
  EXPECT_EQ(imgSetCompression(image, 3), 1);  // not a value the writer produces
  EXPECT_EQ(imgSetCompression(image, 2), 2);
  EXPECT_EQ(imgWriteHeader(image, 8, 8, IMG_COLOR, 0), 0);
  EXPECT_EQ(imgSetCompression(image, 0), 2);  // the header has announced it
  EXPECT_EQ(imgCloseWrite(image), 0);
}

TEST(ImageWriter, OneColourTileIs192Bytes) {
  Capture out(false);
  Picture p = makePicture(64, 64, false);
  // Only colour is written, so the 0xFF in the alpha byte never reaches the tile.
  for (size_t i = 0; i < p.bgra.size(); i += 4) memcpy(&p.bgra[i], "\x10\x20\x30\xFF", 4);
  ASSERT_EQ(writePicture(out.stream(), p, IMG_COLOR, false), 0);
  auto blocks = walk(out.bytes());
  const Block* tile = find(blocks, "RGBA");
  ASSERT_TRUE(tile);
  // Each plane has 4096 equal samples and a run holds at most 128, so it takes 32 packets of two
  // bytes; three planes make 192.
  EXPECT_EQ(tile->size, 8u + 192u);
  EXPECT_EQ(find(blocks, "RGBA", 1), nullptr);
}

TEST(ImageWriter, IncompressibleTilesAreStoredPlain) {
  Capture out(false);
  Picture p = makePicture(64, 64, true);
  ASSERT_EQ(writePicture(out.stream(), p, IMG_COLOR | IMG_MATTE, false), 0);
  const Bytes& b = out.bytes();
  auto blocks = walk(b);
  const Block* tile = find(blocks, "RGBA");
  ASSERT_TRUE(tile);
  // The encoder gives up unless it saves at least one byte, so exactly the raw size after the
  // eight corner bytes means the tile was stored plain.
  ASSERT_EQ(tile->size, 8u + 64 * 64 * 4);
  // Slot order alpha, blue, green, red, rows from the bottom.
  EXPECT_EQ(b[tile->data + 8], p.bgra[3]);
  // The picture keeps alpha last and the tile keeps it first, so the other slots are shifted by
  // one: tile byte 1 is picture byte 0.
  EXPECT_EQ(b[tile->data + 9], p.bgra[0]);
  EXPECT_EQ(b[tile->data + 10], p.bgra[1]);
  EXPECT_EQ(b[tile->data + 11], p.bgra[2]);
}

TEST(ImageWriter, RefusesLinesItCannotTake) {
  Capture out(false);
  ImageWriter* image = openWriter(out.stream());
  Bytes line(8 * 4, 7);
  std::vector<float> z(8, 1.0f);
  EXPECT_EQ(imgWriteLine(image, line.data(), nullptr, nullptr), IMG_NO_HEADER);
  // With matte only and no matte there is no channel to fill, so each kind of data is refused with
  // its own error and only a line of three nulls is accepted.
  ASSERT_EQ(imgWriteHeader(image, 8, 2, IMG_MATTE_ONLY, 0), 0);
  EXPECT_EQ(imgWriteLine(image, line.data(), nullptr, nullptr), IMG_COLOR_ON_BLACK);
  EXPECT_EQ(imgWriteLine(image, nullptr, z.data(), nullptr), IMG_NO_Z);
  EXPECT_EQ(imgWriteLine(image, nullptr, nullptr, line.data()), IMG_NO_16BITS);
  // Refused lines are not counted: two more lines finish the image.
  EXPECT_EQ(imgWriteLine(image, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(imgWriteLine(image, nullptr, nullptr, nullptr), 0);
  // The height is 2, so the third accepted line would be one too many. The error does not stick:
  // closing still succeeds.
  EXPECT_EQ(imgWriteLine(image, nullptr, nullptr, nullptr), IMG_AFTER_END);
  EXPECT_EQ(imgCloseWrite(image), 0);

  Capture other(false);
  image = openWriter(other.stream());
  EXPECT_EQ(imgWriteHeader(image, 0, 5, IMG_COLOR, 0), IMG_BAD_HEADER);
  // A refused header leaves the writer usable, so the second attempt is judged on its own. A width
  // of 70000 would not fit the 16-bit tile corners.
  EXPECT_EQ(imgWriteHeader(image, 70000, 5, IMG_COLOR, 0), IMG_BAD_SIZE);
  EXPECT_EQ(imgCloseWrite(image), 0);
  EXPECT_EQ(imgCloseWrite(nullptr), IFF_CLIENT);

  // Colour with matte only has no channel layout a reader could take back:
  // refused before anything is written.
  Capture mixed(false);
  image = openWriter(mixed.stream());
  EXPECT_EQ(imgWriteHeader(image, 8, 2, IMG_COLOR | IMG_MATTE_ONLY | IMG_MATTE, 0), IMG_BAD_HEADER);
  EXPECT_EQ(imgCloseWrite(image), 0);
  auto blocks = walk(mixed.bytes());
  for (const Block& b : blocks) EXPECT_NE(b.id, "TBHD");
  // Opening has already written the outer form, so it must be there even though the header was
  // refused; the check also guards the index below.
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0].type, "CIMG");
}

TEST(ImageWriter, ClosingRightAfterOpeningLeavesAnEmptyForm) {
  for (bool pipe : {false, true}) {
    Capture out(pipe);
    ImageWriter* image = openWriter(out.stream());
    EXPECT_EQ(iffWriteChunk(image->block, iffId("COMT"), 3, "hi"), 0);
    EXPECT_EQ(imgCloseWrite(image), 0);
    auto blocks = walk(out.bytes());
    ASSERT_EQ(blocks.size(), 3u) << pipe;
    EXPECT_EQ(blocks[0].type, "CIMG");
    EXPECT_EQ(blocks[1].id, "COMT");
    EXPECT_EQ(blocks[2].id, "GEND");
    // The type takes 4 bytes, the comment 8 of id and size plus 3 of data padded to 4, and GEND 8
    // with no data: 24 on a file.
    EXPECT_EQ(blocks[0].size, pipe ? 0x80000002u : 4u + 12u + 8u);
  }
}

TEST(ImageWriter, UnfinishedPictureStillClosesItsGroups) {
  Capture out(false);
  ImageWriter* image = openWriter(out.stream());
  Picture p = makePicture(16, 100, false);
  ASSERT_EQ(imgWriteHeader(image, 16, 100, IMG_COLOR, 0), 0);
  // Tiles here are 64 rows high, so 70 lines complete one strip and leave 6 waiting for rows that
  // never come.
  for (uint32_t y = 0; y < 70; ++y)
    ASSERT_EQ(imgWriteLine(image, &p.bgra[y * 16 * 4], nullptr, nullptr), 0);
  EXPECT_EQ(imgCloseWrite(image), 0);
  auto blocks = walk(out.bytes());
  // The first strip of 64 rows was written; the 6 gathered lines are lost.
  EXPECT_NE(find(blocks, "RGBA"), nullptr);
  // At 16 pixels wide a strip is a single tile, so a second one would mean the partial strip had
  // been written.
  EXPECT_EQ(find(blocks, "RGBA", 1), nullptr);
  EXPECT_EQ(blocks[0].size, out.bytes().size() - 8);
  pixmo::tools::Raster r;
  std::string error;
  FILE* f = fopen(out.path().c_str(), "rb");
  ASSERT_TRUE(f);
  // The reader must accept a well-formed stream whose tiles do not cover the whole picture.
  EXPECT_TRUE(pixmo::tools::readNative(f, "unfinished", r, error)) << error;
  fclose(f);
}

}  // namespace
