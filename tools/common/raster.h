// The picture the converters pass between a foreign format and the native stream.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace pixmo::tools {

// Asks for huge pages under a large block (a picture): a few page faults instead of one for
// every 4 KiB written. Smaller blocks are left as they are.
void preferHugePages(void* p, size_t bytes);

// Memory that costs nothing until it is written: calloc hands a large block out as fresh zero
// pages, and elements are constructed without being written. A picture sized from its header
// therefore takes memory only for the rows its data really fills.
template <typename T>
struct LazyZero {
  using value_type = T;
  LazyZero() = default;
  template <typename U>
  LazyZero(const LazyZero<U>&) {}
  T* allocate(size_t n) {
    if (void* p = calloc(n, sizeof(T))) {
      preferHugePages(p, n * sizeof(T));
      return static_cast<T*>(p);
    }
    throw std::bad_alloc();
  }
  void deallocate(T* p, size_t) { free(p); }
  template <typename U>
  void construct(U*) noexcept {}  // already zero
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <typename U>
  bool operator==(const LazyZero<U>&) const {
    return true;
  }
};

struct Raster;

// Where a picture's rows go as they are decoded when it is not held whole: `start` once the
// shape is known (size, grey, alpha, aspect), then `put` for every row, top row first.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual bool start(const Raster& shape, std::string& error) = 0;
  virtual bool put(const uint8_t* rgba, std::string& error) = 0;
};

// 8 bits per sample, rows from the top of the picture down, four samples per pixel in the
// order red, green, blue, alpha whatever the source had (grey sources repeat the grey value).
// Colour is straight, as the native format holds it: never multiplied by alpha.
struct Raster {
  uint32_t width = 0;
  uint32_t height = 0;
  bool grey = false;      // one grey channel: written as a black-and-white image
  bool hasAlpha = false;  // alpha is a real channel of the source: written as the matte
  bool hasDepth = false;  // depth holds one float per pixel, same row order
  uint16_t aspectNumerator = 1, aspectDenominator = 1;  // pixel width over height
  std::vector<uint8_t, LazyZero<uint8_t>> rgba;         // zero until written
  std::vector<float, LazyZero<float>> depth;

  // Checks the size against the limits of the native header (16-bit tile coordinates) and
  // the picture limit (limits.h) before anything is allocated; false with a message in
  // `error` when too large. The picture starts black and transparent, without a write.
  bool allocate(uint32_t w, uint32_t h, std::string& error);
  uint8_t* row(uint32_t y) { return rgba.data() + (sink ? 0 : size_t(y) * width * 4); }
  const uint8_t* row(uint32_t y) const { return rgba.data() + (sink ? 0 : size_t(y) * width * 4); }

  // A reader whose rows come top row first, each written whole before the next, may hand them
  // on as they come: with a sink set, stream() checks the size as allocate() does, starts the
  // sink and holds one row only; rowDone(y) then passes row y on. Without a sink the picture
  // is held whole and rowDone does nothing; allocate() lets go of the sink. The shape (grey,
  // alpha, aspect) is set before.
  RowSink* sink = nullptr;
  bool stream(uint32_t w, uint32_t h, std::string& error);
  bool rowDone(uint32_t y, std::string& error) {
    (void)y;
    return !sink || sink->put(rgba.data(), error);
  }
};

// Largest side the native tile rectangles can address (16-bit columns and rows).
constexpr uint32_t kMaxSide = 65535;

// Divides colour by alpha where the source multiplied them (the native picture's colour is
// straight); fully transparent and opaque pixels stay as they are.
void straightenColour(Raster& raster);
void straightenRow(uint8_t* rgba, uint32_t width);

// Sample conversions to 8 bits, rounded to nearest.
inline uint8_t from16(uint16_t v) { return uint8_t((uint32_t(v) * 255u + 32767u) / 65535u); }
inline uint8_t fromFloat(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return uint8_t(v * 255.0f + 0.5f);
}

// Fills one 8-bit RGBA row from `src` holding `channels` interleaved samples per pixel of type T
// (uint8_t, uint16_t or float): 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA; extra channels are ignored.
template <typename T>
void packRow(const T* src, int channels, uint32_t width, uint8_t* dst);

}  // namespace pixmo::tools
