// Decodes and places a 2048x1556 colour+matte image cut into 64x64 tiles, run-length coded and
// uncompressed, each in turns with a plain memcpy of the decoded bytes round by round; ratios
// are the medians [min..max] of the rounds' own, and the last line says whether the target
// was met.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "imagefile/analyser.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"
#include "rounds.h"

namespace {

constexpr uint32_t W = 2048, H = 1556, T = 64;
constexpr int RUNS = 9;

struct TileData {
  TileRect rect;
  std::vector<uint8_t> payload;
};

// A render-like picture: a vertical gradient sky, flat discs and a noisy ground band.
uint8_t sample(uint32_t x, uint32_t y, int slot) {
  // Slot 0 is a 4x4 checkerboard of 512x389 blocks, flat across a tile's width, so it codes into
  // long runs.
  if (slot == 0) return (x / 512 + y / 389) % 2 ? 255 : 128;
  // Left of or above the centre the unsigned difference wraps, yet its square comes out right
  // modulo 2^32: at x = 699 it is 4294967295, whose square is 1. The sum stays under 2.5 million,
  // so it does not overflow.
  uint32_t cx = 700, cy = 800, r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
  if (r2 < 300 * 300) return uint8_t(60 * slot);
  if (y < 300) return uint8_t(((x * 7919 + y * 104729) >> (slot * 3)) & 0x3F);
  return uint8_t((y * 255 / H + slot * 40) & 0xFF);
}

// Appends one plane to out as packets, keeping what is already there. A header with the top bit
// set repeats the next byte, one with it clear precedes literal bytes; the low seven bits hold the
// count less one, hence the limit of 128. 5 5 5 7 8 becomes 0x82 5, then 0x01 7 8.
void encodePlane(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < in.size()) {
    size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(0x80 | (run - 1)));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    // in[i] starts no run, so one literal is certain; the scan then stops before the next equal
    // pair, leaving it for a run packet. 7 8 9 9 gives the literals 7 8, then a run of two 9s.
    size_t lit = 1;
    while (i + lit < in.size() && lit < 128 &&
           !(i + lit + 1 < in.size() && in[i + lit] == in[i + lit + 1]))
      ++lit;
    out.push_back(uint8_t(lit - 1));
    out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + lit));
    i += lit;
  }
}

// Builds the tiles row by row. The two layouts differ in more than coding: with rle each slot is a
// separate plane, 0 to 3 one after the other, while the others interleave the four slot bytes of
// each pixel.
std::vector<TileData> makeTiles(bool rle) {
  std::vector<TileData> tiles;
  for (uint32_t y1 = 0; y1 < H; y1 += T)
    for (uint32_t x1 = 0; x1 < W; x1 += T) {
      TileData t;
      // Corners are inclusive, hence the - 1: the first tile is 0..63 both ways, and the last row
      // of tiles spans only 1536..1555, 20 pixels high.
      uint32_t x2 = std::min(x1 + T, W) - 1, y2 = std::min(y1 + T, H) - 1;
      t.rect = {uint16_t(x1), uint16_t(y1), uint16_t(x2), uint16_t(y2)};
      if (rle) {
        for (int slot = 0; slot < 4; ++slot) {
          std::vector<uint8_t> plane;
          for (uint32_t y = y1; y <= y2; ++y)
            for (uint32_t x = x1; x <= x2; ++x) plane.push_back(sample(x, y, slot));
          encodePlane(plane, t.payload);
        }
      } else {
        for (uint32_t y = y1; y <= y2; ++y)
          for (uint32_t x = x1; x <= x2; ++x)
            for (int slot = 0; slot < 4; ++slot) t.payload.push_back(sample(x, y, slot));
      }
      tiles.push_back(std::move(t));
    }
  return tiles;
}

ImageReader reader;

// Set by any failed tile and never cleared; main looks at it after the timed decode rounds, which
// keeps error output out of the timings.
bool decodeFailed = false;

// One pass over the tiles into the reader's picture (freed first when fresh).
void decodeAndPlace(const std::vector<TileData>& tiles, uint32_t compression, bool fresh) {
  IffFile level{};
  level.blockId = iffId("RGBA");
  reader.image.block = &level;
  reader.image.info = {};
  reader.image.info.width = W;
  reader.image.info.height = H;
  reader.image.info.flags = IMG_COLOR | IMG_MATTE;
  reader.image.info.compression = compression;
  reader.image.info.channels = 4;
  reader.image.state = IMG_STATE_HEADER;
  reader.picture.keepTileList = true;
  if (fresh) imgFreePicture(&reader.picture);
  // Emptied each pass, so none starts with the tiles of the one before.
  reader.picture.tileList.clear();
  for (const TileData& t : tiles) {
    reader.image.tileRect = t.rect;
    if (imgDecodeAndPlace(&reader, t.payload.data(), uint32_t(t.payload.size()), 0) != 0)
      decodeFailed = true;
  }
}

// The exchange one byte pair at a time, as a plain loop writes it: the comparison.
void exchangeByBytes(uint8_t* pixels, size_t n) {
  for (size_t i = 0; i < n; ++i) std::swap(pixels[i * 4], pixels[i * 4 + 2]);
}

size_t totalBytes(const std::vector<TileData>& tiles) {
  size_t n = 0;
  for (const TileData& t : tiles) n += t.payload.size();
  return n;
}

}  // namespace

int main() {
  std::vector<TileData> rle = makeTiles(true), raw = makeTiles(false);
  std::printf("image %ux%u colour+matte, %zu tiles of %ux%u, %d rounds against memcpy\n", W, H,
              rle.size(), T, T, RUNS);
  std::printf("payload: RLE %.1f MB, uncompressed %.1f MB\n", double(totalBytes(rle)) / 1e6,
              double(totalBytes(raw)) / 1e6);
  // Filling both buffers touches their pages here, so the timed copies don't pay for new memory.
  std::vector<uint8_t> src(size_t(W) * H * 4, 1), dst(size_t(W) * H * 4, 2);
  auto copy = [&] {
    std::memcpy(dst.data(), src.data(), src.size());
    src[7] = dst[8];  // keep the copies observable
  };
  bench::Targets targets;
  decodeAndPlace(rle, IMG_RLE, false);  // the picture exists before the rounds
  const bench::Paired rleReuse = bench::Alternate(
      2 * RUNS, [&] { decodeAndPlace(rle, IMG_RLE, false); }, copy);
  const bench::Paired rawReuse = bench::Alternate(
      2 * RUNS, [&] { decodeAndPlace(raw, IMG_RLE, false); }, copy);
  // Freeing happens inside the timed call, so these figures include giving up the old picture as
  // well as getting a new one.
  const bench::Paired rleFresh = bench::Alternate(
      RUNS, [&] { decodeAndPlace(rle, IMG_RLE, true); }, copy);
  const bench::Paired rawFresh = bench::Alternate(
      RUNS, [&] { decodeAndPlace(raw, IMG_RLE, true); }, copy);
  if (decodeFailed) {
    std::fprintf(stderr, "decode failed\n");
    // 0 can't reach 1, so the closing line reports a missed target; the figures below still print.
    targets.Check("decoding without failure", 0, ">=", 1);
  }
  std::printf("memcpy of the decoded bytes (%.1f MB): %8.2f ms\n", W * H * 4 / 1e6,
              rleReuse.peerMs.median());
  std::printf(
      "RLE decode + place:                  %8.2f ms  %s memcpy %s\n", rleReuse.oursMs.median(),
      rleReuse.ratio.text().c_str(),
      targets.Check("RLE decode + place / memcpy", rleReuse.ratio.median(), "<=", 2.5).c_str());
  std::printf("uncompressed decode + place:         %8.2f ms  %s memcpy\n",
              rawReuse.oursMs.median(), rawReuse.ratio.text().c_str());
  std::printf("RLE, picture allocated each time:    %8.2f ms  %s memcpy\n",
              rleFresh.oursMs.median(), rleFresh.ratio.text().c_str());
  std::printf("uncompressed, picture allocated:     %8.2f ms  %s memcpy\n",
              rawFresh.oursMs.median(), rawFresh.ratio.text().c_str());
  std::vector<uint8_t> pixels(size_t(W) * H * 4, 1);
  const struct {
    const char* name;
    void (*swap)(uint8_t*, size_t);
  } swaps[] = {{"red/blue exchange, in use", imgSwapRedBlueBytes},
               {"  portable words", imgSwapRedBluePortable},
               {"  byte pairs", exchangeByBytes}};
  for (const auto& e : swaps) {
    // The swap works in place on one shared buffer; as every byte is 1, each round sees the same
    // data.
    const bench::Paired p = bench::Alternate(
        RUNS, [&] { e.swap(pixels.data(), size_t(W) * H); }, copy);
    std::printf("%-36s %8.2f ms  %s memcpy\n", e.name, p.oursMs.median(), p.ratio.text().c_str());
  }
  targets.Verdict("bench_decode");
  return 0;
}
