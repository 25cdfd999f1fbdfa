/*
 * Sizes the pixel memory of a picture and converts rows into its 8-bit RGBA form. Both allocate()
 * and stream() pass sizeFits() before they change the size or touch memory, so a refused picture
 * keeps its old size and pixels. With a sink set, stream() holds a single row; without one it
 * falls back to allocate().
 */
#include "raster.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "common/limits.h"

namespace pixmo::tools {

void preferHugePages(void* p, size_t bytes) {
  constexpr size_t kHuge = size_t(2) << 20;
  // A block of 4 MiB holds at least one aligned 2 MiB page wherever it starts; a smaller one might
  // hold none.
  if (bytes < 2 * kHuge) return;
  // The whole pages inside the block: the advice is given by page.
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  // Start rounds up and end rounds down: with 4096-byte pages, a block at 5000 is advised from
  // 8192.
  const uintptr_t start = (uintptr_t(p) + page - 1) / page * page;
  const uintptr_t end = (uintptr_t(p) + bytes) / page * page;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

namespace {
bool sizeFits(uint32_t w, uint32_t h, std::string& error) {
  if (w == 0 || h == 0) {
    error = "empty image";
    return false;
  }
  if (w > kMaxSide || h > kMaxSide) {
    error = "image of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is larger than " +
            std::to_string(kMaxSide) + " on a side";
    return false;
  }
  return pictureFits(w, h, error);
}
}  // namespace

bool Raster::allocate(uint32_t w, uint32_t h, std::string& error) {
  sink = nullptr;  // held whole: nothing is handed on
  if (!sizeFits(w, h, error)) return false;
  width = w;
  height = h;
  // Fresh blocks, so that the unwritten elements are the allocator's zeros.
  decltype(rgba)().swap(rgba);
  decltype(depth)().swap(depth);
  rgba.resize(size_t(w) * h * 4);
  if (hasDepth) depth.resize(size_t(w) * h);
  return true;
}

bool Raster::stream(uint32_t w, uint32_t h, std::string& error) {
  if (!sink) return allocate(w, h, error);
  if (!sizeFits(w, h, error)) return false;
  width = w;
  height = h;
  // A sink is handed only RGBA bytes, so depth is dropped before start() sees the shape.
  hasDepth = false;
  rgba.assign(size_t(w) * 4, 0);
  return sink->start(*this, error);
}

void straightenColour(Raster& raster) {
  straightenRow(raster.rgba.data(), uint32_t(raster.rgba.size() / 4));
}

void straightenRow(uint8_t* p, uint32_t width) {
  for (size_t i = 0, n = size_t(width) * 4; i < n; i += 4) {
    const uint32_t a = p[i + 3];
    if (a == 0 || a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      // Adding a / 2 rounds to nearest: 64 under alpha 128 gives (16320 + 64) / 128 = 128. A
      // colour above its alpha would pass 255, as 200 under 100 gives 510, hence the clamp.
      const uint32_t v = (p[i + c] * 255u + a / 2) / a;
      p[i + c] = uint8_t(v > 255 ? 255 : v);
    }
  }
}

namespace {
inline uint8_t to8(uint8_t v) { return v; }
inline uint8_t to8(uint16_t v) { return from16(v); }
inline uint8_t to8(float v) { return fromFloat(v); }
}  // namespace

template <typename T>
void packRow(const T* src, int channels, uint32_t width, uint8_t* dst) {
  for (uint32_t x = 0; x < width; ++x, src += channels, dst += 4) {
    if (channels >= 3) {
      dst[0] = to8(src[0]);
      dst[1] = to8(src[1]);
      dst[2] = to8(src[2]);
      dst[3] = channels >= 4 ? to8(src[3]) : 255;
    } else {
      dst[0] = dst[1] = dst[2] = to8(src[0]);
      dst[3] = channels == 2 ? to8(src[1]) : 255;
    }
  }
}

// The template's body is in this file, so a further sample type used elsewhere needs its own line
// here to link.
template void packRow<uint8_t>(const uint8_t*, int, uint32_t, uint8_t*);
template void packRow<uint16_t>(const uint16_t*, int, uint32_t, uint8_t*);
template void packRow<float>(const float*, int, uint32_t, uint8_t*);

}  // namespace pixmo::tools
