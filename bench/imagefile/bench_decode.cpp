// Decodes and places a 2048x1556 colour+matte image cut into 64x64 tiles, run-length coded and
// uncompressed, and compares it with a plain memcpy of the decoded bytes in the same run.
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

namespace {

constexpr uint32_t W = 2048, H = 1556, T = 64;
constexpr int RUNS = 9;

struct TileData {
  TileRect rect;
  std::vector<uint8_t> payload;
};

// A render-like picture: a vertical gradient sky, flat discs and a noisy ground band.
uint8_t sample(uint32_t x, uint32_t y, int slot) {
  if (slot == 0) return (x / 512 + y / 389) % 2 ? 255 : 128;
  uint32_t cx = 700, cy = 800, r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
  if (r2 < 300 * 300) return uint8_t(60 * slot);
  if (y < 300) return uint8_t(((x * 7919 + y * 104729) >> (slot * 3)) & 0x3F);
  return uint8_t((y * 255 / H + slot * 40) & 0xFF);
}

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
    size_t lit = 1;
    while (i + lit < in.size() && lit < 128 &&
           !(i + lit + 1 < in.size() && in[i + lit] == in[i + lit + 1]))
      ++lit;
    out.push_back(uint8_t(lit - 1));
    out.insert(out.end(), in.begin() + long(i), in.begin() + long(i + lit));
    i += lit;
  }
}

std::vector<TileData> makeTiles(bool rle) {
  std::vector<TileData> tiles;
  for (uint32_t y1 = 0; y1 < H; y1 += T)
    for (uint32_t x1 = 0; x1 < W; x1 += T) {
      TileData t;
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

// Thread CPU time: the machine is shared, and waiting for a core is not decoding.
double nowMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

ImageReader reader;

double decodeAndPlace(const std::vector<TileData>& tiles, uint32_t compression, bool fresh) {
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
  std::vector<double> times;
  for (int run = 0; run < RUNS; ++run) {
    if (fresh) imgFreePicture(&reader.picture);
    reader.picture.tileList.clear();
    const double start = nowMs();
    for (const TileData& t : tiles) {
      reader.image.tileRect = t.rect;
      if (imgDecodeAndPlace(&reader, t.payload.data(), uint32_t(t.payload.size()), 0) != 0) {
        std::fprintf(stderr, "decode failed\n");
        return -1;
      }
    }
    times.push_back(nowMs() - start);
  }
  return median(times);
}

double memcpyBaseline() {
  std::vector<uint8_t> src(size_t(W) * H * 4, 1), dst(size_t(W) * H * 4, 2);
  std::vector<double> times;
  for (int run = 0; run < RUNS; ++run) {
    const double start = nowMs();
    std::memcpy(dst.data(), src.data(), src.size());
    times.push_back(nowMs() - start);
    src[run] = dst[run + 1];  // keep the copies observable
  }
  return median(times);
}

// The red/blue exchange every frame gets at the end of its read, in place over a 2K picture.
double exchange(void (*swap)(uint8_t*, size_t)) {
  std::vector<uint8_t> pixels(size_t(W) * H * 4, 1);
  std::vector<double> times;
  for (int run = 0; run < RUNS; ++run) {
    pixels[run] = uint8_t(run);
    const double start = nowMs();
    swap(pixels.data(), size_t(W) * H);
    times.push_back(nowMs() - start);
  }
  return median(times);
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
  std::printf("times: median thread CPU time of %d runs\n", RUNS);
  std::printf("image %ux%u colour+matte, %zu tiles of %ux%u\n", W, H, rle.size(), T, T);
  std::printf("payload: RLE %.1f MB, uncompressed %.1f MB\n", double(totalBytes(rle)) / 1e6,
              double(totalBytes(raw)) / 1e6);
  double copy = memcpyBaseline();
  double rleReuse = decodeAndPlace(rle, IMG_RLE, false);
  double rawReuse = decodeAndPlace(raw, IMG_RLE, false);
  double rleFresh = decodeAndPlace(rle, IMG_RLE, true);
  double rawFresh = decodeAndPlace(raw, IMG_RLE, true);
  copy = std::min(copy, memcpyBaseline());
  std::printf("memcpy of the decoded bytes (%.1f MB): %8.2f ms\n", W * H * 4 / 1e6, copy);
  std::printf("RLE decode + place:                  %8.2f ms  (%.2fx memcpy)\n", rleReuse,
              rleReuse / copy);
  std::printf("uncompressed decode + place:         %8.2f ms  (%.2fx memcpy)\n", rawReuse,
              rawReuse / copy);
  std::printf("RLE, picture allocated each time:    %8.2f ms\n", rleFresh);
  std::printf("uncompressed, picture allocated:     %8.2f ms\n", rawFresh);
  std::printf("target: RLE decode + place <= 2.5x memcpy: %s\n",
              rleReuse <= 2.5 * copy ? "met" : "not met");
  const double swapFast = exchange(imgSwapRedBlueBytes),
               swapPortable = exchange(imgSwapRedBluePortable),
               swapBytes = exchange(exchangeByBytes);
  std::printf(
      "red/blue exchange of the picture:    %8.2f ms  (%.2fx memcpy); portable words %.2f ms "
      "(%.2fx), "
      "byte pairs %.2f ms (%.2fx)\n",
      swapFast, swapFast / copy, swapPortable, swapPortable / copy, swapBytes, swapBytes / copy);
  return 0;
}
