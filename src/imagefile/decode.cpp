// Tile decoders. A decoded pixel is four bytes: blue, green, red, alpha. In the payload the
// channels are slots (0 alpha, 1 blue, 2 green, 3 red), present ones stored in slot order:
//   uncompressed  pixel after pixel, each present slot one sample (16-bit samples big-endian)
//   RLE           one byte plane per present slot; packets: h, n = (h & 0x7F) + 1, then one value
//                 repeated n times (h & 0x80) or n literal bytes; packets run across row ends
//   QRL           per row, packets of 3-byte pixels (slots 1-3) that stay inside the row, then
//                 per row the alpha as RLE packets that stay inside the row
//   ZBUF          big-endian floats, or RLE of four byte planes, most significant first
// A tile's whole payload is checked before any pixel is written, so a damaged tile leaves its
// rectangle as it was; then it is decoded a band of rows at a time. Run-length planes are
// expanded band by band into small scratch planes (memset/memcpy per packet) and interleaved
// into whole pixels there, applying the slot lookups: the scratch costs a band, not a tile.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imagefile/image.h"
#include "imagefile/place_internal.h"
#include "imagefile/reader.h"

namespace {

constexpr int32_t kRGBA = iffId("RGBA");
constexpr int32_t kRGB2 = iffId("RGB2");
constexpr int32_t kZBUF = iffId("ZBUF");

// Bits set in each 4-bit slot mask.
constexpr uint8_t slotCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

struct Slot {
  const uint8_t* data = nullptr;  // first sample; null when the slot is absent
  size_t stride = 1;              // bytes from one pixel's sample to the next
  const uint8_t* lookup = nullptr;
};

// Slack after each scratch plane: packets are expanded in 16-byte steps that may run past
// their end, to be overwritten by the next packet (a run or a literal fills at least 64
// samples, a literal near the payload's end only its own).
constexpr size_t kPlaneSlack = 64;

// Expands one RLE plane of n samples into dst (n + kPlaneSlack bytes); returns the bytes used,
// or 0 on damaged data.
size_t expandPlane(const uint8_t* src, size_t len, uint8_t* dst, size_t n) {
  size_t in = 0, out = 0;
  while (out < n) {
    if (in >= len) return 0;
    const uint8_t h = src[in++];
    const size_t count = size_t(h & 0x7F) + 1;
    if (count > n - out) return 0;
    uint8_t* d = dst + out;
    // Most packets are short: the first four steps are always taken, a loop only beyond them (a
    // trip count that changes from packet to packet is hard to predict, and the runs of a
    // render-like picture are a few dozen samples).
    if (h & 0x80) {
      if (in >= len) return 0;
      uint8_t block[16];
      std::memset(block, src[in++], 16);
      for (size_t i = 0; i < 64; i += 16) std::memcpy(d + i, block, 16);
      for (size_t i = 64; i < count; i += 16) std::memcpy(d + i, block, 16);
    } else {
      if (count > len - in) return 0;
      const uint8_t* s = src + in;
      if (len - in >= std::max<size_t>(64, (count + 15) & ~size_t(15))) {
        for (size_t i = 0; i < 64; i += 16) std::memcpy(d + i, s + i, 16);
        for (size_t i = 64; i < count; i += 16) std::memcpy(d + i, s + i, 16);
      } else {
        std::memcpy(d, s, count);  // near the payload end: no reading past it
      }
      in += count;
    }
    out += count;
  }
  return in;
}

// Walks the packets of a plane of n samples without expanding them: the bytes they take, or 0
// when the data runs out or a packet runs past the plane's end.
size_t scanPlane(const uint8_t* src, size_t len, size_t n) {
  size_t in = 0, out = 0;
  while (out < n) {
    if (in >= len) return 0;
    const uint8_t h = src[in++];
    const size_t count = size_t(h & 0x7F) + 1;
    if (count > n - out) return 0;
    const size_t bytes = (h & 0x80) ? 1 : count;
    if (bytes > len - in) return 0;
    in += bytes;
    out += count;
  }
  return in;
}

// A scanned plane expanded a piece at a time; a packet may straddle two pieces.
struct PlaneCursor {
  const uint8_t* src = nullptr;
  size_t len = 0;
  size_t in = 0;
  size_t left = 0;  // samples of the current packet still to come
  bool run = false;
  uint8_t value = 0;
};

// Expands the next n samples into dst (n + kPlaneSlack bytes).
void expandNext(PlaneCursor& c, uint8_t* dst, size_t n) {
  size_t out = 0;
  while (out < n) {
    if (c.left == 0) {
      const uint8_t h = c.src[c.in++];
      c.left = size_t(h & 0x7F) + 1;
      c.run = h & 0x80;
      if (c.run) c.value = c.src[c.in++];
    }
    const size_t count = std::min(c.left, n - out);
    uint8_t* d = dst + out;
    if (c.run) {
      uint8_t block[16];
      std::memset(block, c.value, 16);
      for (size_t i = 0; i < count; i += 16) std::memcpy(d + i, block, 16);
    } else {
      const uint8_t* s = c.src + c.in;
      if (c.len - c.in >= ((count + 15) & ~size_t(15))) {
        for (size_t i = 0; i < count; i += 16) std::memcpy(d + i, s + i, 16);
      } else {
        std::memcpy(d, s, count);  // near the payload end: no reading past it
      }
      c.in += count;
    }
    c.left -= count;
    out += count;
  }
}

inline uint32_t pack(uint32_t b, uint32_t g, uint32_t r, uint32_t a) {
  if constexpr (std::endian::native == std::endian::little)
    return b | g << 8 | r << 16 | a << 24;
  else
    return b << 24 | g << 16 | r << 8 | a;
}

inline void store(uint8_t* out, size_t i, uint32_t px) { std::memcpy(out + i * 4, &px, 4); }

inline void interleavePortable(uint8_t* out, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                               const uint8_t* a, size_t n) {
  if (a) {
    for (size_t i = 0; i < n; ++i) store(out, i, pack(b[i], g[i], r[i], a[i]));
  } else {
    for (size_t i = 0; i < n; ++i) store(out, i, pack(b[i], g[i], r[i], 255));
  }
}

// Byte unpacks build 16 pixels from 16 samples of each plane: a few instructions where the
// compiler's own loop widens every sample to a word first.
inline void interleavePlanes(uint8_t* out, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                             const uint8_t* a, size_t n, bool vector, bool stream = false) {
  size_t i = 0;
#if defined(__SSE2__)
  if (vector) {
    const __m128i opaque = _mm_set1_epi8(-1);
    stream = stream && (reinterpret_cast<uintptr_t>(out) & 15) == 0;
    for (; i + 16 <= n; i += 16) {
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
      const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
      const __m128i va = a ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)) : opaque;
      const __m128i bgLow = _mm_unpacklo_epi8(vb, vg), bgHigh = _mm_unpackhi_epi8(vb, vg);
      const __m128i raLow = _mm_unpacklo_epi8(vr, va), raHigh = _mm_unpackhi_epi8(vr, va);
      __m128i* o = reinterpret_cast<__m128i*>(out + i * 4);
      if (stream) {
        _mm_stream_si128(o, _mm_unpacklo_epi16(bgLow, raLow));
        _mm_stream_si128(o + 1, _mm_unpackhi_epi16(bgLow, raLow));
        _mm_stream_si128(o + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
        _mm_stream_si128(o + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
      } else {
        _mm_storeu_si128(o, _mm_unpacklo_epi16(bgLow, raLow));
        _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLow, raLow));
        _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
        _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
      }
    }
  }
#else
  (void)vector;
  (void)stream;
#endif
  interleavePortable(out + i * 4, b + i, g + i, r + i, a ? a + i : nullptr, n - i);
}

// Passed with the header flags to the interleaving: build pixels red, green, blue, alpha. No
// header flag uses this bit.
constexpr uint32_t kViewOrder = 0x80000000u;

inline uint32_t flagsFor(const ImageFile& image) {
  return image.info.flags | (image.viewOrder ? kViewOrder : 0);
}

// Pixels of `Stride` bytes each, their samples at b, g, r (and a, else opaque).
template <size_t Stride>
void interleaveStrided(uint8_t* out, size_t n, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                       const uint8_t* a) {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Colour side by side in a pixel of three bytes, as a plain tile stores it: a pixel is one
    // four-byte load, turned. It reads a byte past the pixel, so the last is left below.
    const size_t whole = n - std::min<size_t>(n, 1);
    auto load = [](const uint8_t* p) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    };
    if (Stride == 3 && !a && g == b + 1 && r == g + 1) {
      for (; i < whole; ++i) store(out, i, (load(b + i * 3) & 0xFFFFFFu) | 0xFF000000u);
    } else if (Stride == 3 && !a && g == r + 1 && b == g + 1) {
      for (; i < whole; ++i) store(out, i, (__builtin_bswap32(load(r + i * 3)) >> 8) | 0xFF000000u);
    }
  }
  if (a) {
    for (; i < n; ++i)
      store(out, i, pack(b[i * Stride], g[i * Stride], r[i * Stride], a[i * Stride]));
  } else {
    for (; i < n; ++i) store(out, i, pack(b[i * Stride], g[i * Stride], r[i * Stride], 255));
  }
}

// Builds n output pixels from the slot sources, filling the slots the image lacks.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void interleaveRun(uint8_t* out, size_t n, const Slot slot[4], uint32_t flags) {
  const bool matteOnly = flags & IMG_MATTE_ONLY;
  const bool colour = flags & IMG_COLOR;
  const bool matte = flags & IMG_MATTE;
  const bool view = flags & kViewOrder;
  auto at = [&](int k, size_t i) -> uint32_t {
    uint8_t v = slot[k].data[i * slot[k].stride];
    return slot[k].lookup ? slot[k].lookup[v] : v;
  };
  if (matteOnly) {
    for (size_t i = 0; i < n; ++i) store(out, i, pack(0, 0, 0, matte ? at(0, i) : 0));
    return;
  }
  if (!colour) {
    for (size_t i = 0; i < n; ++i) {
      uint32_t g = at(2, i);
      store(out, i, pack(g, g, g, matte ? at(0, i) : 255));
    }
    return;
  }
  bool plain = true;
  for (int k = matte ? 0 : 1; k < 4; ++k) plain = plain && slot[k].stride == 1 && !slot[k].lookup;
  if (plain) {
    // The common case: contiguous planes without lookups.
    const uint8_t* b = slot[1].data;
    const uint8_t* g = slot[2].data;
    const uint8_t* r = slot[3].data;
    if (view) std::swap(b, r);
    interleavePlanes(out, b, g, r, matte ? slot[0].data : nullptr, n, imgVectorPathsAllowed());
    return;
  }
  const int first = view ? 3 : 1, third = view ? 1 : 3;
  // Interleaved samples without lookups, as plain tiles hold them (every stream on a pipe):
  // three or four bytes a pixel, a stride the compiler knows.
  bool interleaved = slot[1].stride == 3 || slot[1].stride == 4;
  for (int k = matte ? 0 : 1; k < 4; ++k)
    interleaved = interleaved && slot[k].stride == slot[1].stride && !slot[k].lookup;
  if (interleaved) {
    if (slot[1].stride == 3)
      interleaveStrided<3>(out, n, slot[first].data, slot[2].data, slot[third].data,
                           matte ? slot[0].data : nullptr);
    else
      interleaveStrided<4>(out, n, slot[first].data, slot[2].data, slot[third].data,
                           matte ? slot[0].data : nullptr);
    return;
  }
  for (size_t i = 0; i < n; ++i)
    store(out, i, pack(at(first, i), at(2, i), at(third, i), matte ? at(0, i) : 255));
}

struct Tile {
  uint32_t w, h;
  size_t n;           // pixels
  size_t stride = 0;  // output row stride in pixels
  uint32_t slotMask;
  int present;  // slots present
  size_t bytesPerSample;
};

// Pictures at least this many pixels wide are written past the caches.
constexpr size_t kStreamedStride = 1024;

// Interleaves a whole tile into rows `t.stride` pixels apart.
void interleave(uint8_t* out, const Tile& t, const Slot slot[4], uint32_t flags) {
  if (t.stride == t.w) {
    interleaveRun(out, t.n, slot, flags);
    return;
  }
  const bool matte = flags & IMG_MATTE;
  bool plain = (flags & IMG_COLOR) && !(flags & IMG_MATTE_ONLY);
  for (int k = matte ? 0 : 1; k < 4; ++k) plain = plain && slot[k].stride == 1 && !slot[k].lookup;
  if (plain) {
    // Contiguous planes without lookups, as interleaveRun's common case, without its checks
    // on every row of a tile narrower than the picture.
    const uint8_t* b = slot[1].data;
    const uint8_t* r = slot[3].data;
    if (flags & kViewOrder) std::swap(b, r);
    // Rows of a wide picture go straight to memory: they would only push the rest of the
    // frame out of the caches before anything reads them.
    const bool vector = imgVectorPathsAllowed();
    const bool stream = t.stride >= kStreamedStride;
    for (size_t row = 0, at = 0; row < t.h; ++row, at += t.w)
      interleavePlanes(out + row * t.stride * 4, b + at, slot[2].data + at, r + at,
                       matte ? slot[0].data + at : nullptr, t.w, vector, stream);
#if defined(__SSE2__)
    if (stream) _mm_sfence();  // streamed stores are seen by other threads only after it
#endif
    return;
  }
  for (uint32_t row = 0; row < t.h; ++row) {
    Slot shifted[4];
    for (int k = 0; k < 4; ++k) {
      shifted[k] = slot[k];
      if (slot[k].data) shifted[k].data += size_t(row) * t.w * slot[k].stride;
    }
    interleaveRun(out + size_t(row) * t.stride * 4, t.w, shifted, flags);
  }
}

// The next `rows` rows of a tile, as a tile of their own.
Tile rowsOf(const Tile& t, uint32_t rows, size_t stride) {
  Tile band = t;
  band.h = rows;
  band.n = size_t(t.w) * rows;
  band.stride = stride;
  return band;
}

// Uncompressed colour: the present slots lie together per pixel.
void decodeRaw(const Tile& t, const uint8_t* payload, uint8_t* out, const ImageFile& image) {
  Slot slot[4];
  int index = 0;
  for (int k = 0; k < 4; ++k) {
    if (!(t.slotMask & (1u << k))) continue;
    slot[k].data = payload + size_t(index++) * t.bytesPerSample;
    slot[k].stride = size_t(t.present) * t.bytesPerSample;
    slot[k].lookup = image.slotLookup[k];
  }
  const bool allFour = t.slotMask == 0xF && t.bytesPerSample == 1;
  if (allFour &&
      (image.info.flags & (IMG_COLOR | IMG_MATTE | IMG_MATTE_ONLY)) == (IMG_COLOR | IMG_MATTE) &&
      !image.slotLookup[0] && !image.slotLookup[1] && !image.slotLookup[2] &&
      !image.slotLookup[3]) {
    // Alpha, blue, green, red to blue, green, red, alpha: one byte rotation per pixel; to
    // red, green, blue, alpha (the view's order): the bytes reversed.
    const bool view = image.viewOrder;
    for (uint32_t row = 0; row < t.h; ++row) {
      const uint8_t* src = payload + size_t(row) * t.w * 4;
      uint8_t* dst = out + size_t(row) * t.stride * 4;
      if (view) {
        for (size_t i = 0; i < t.w; ++i) {
          uint32_t v;
          std::memcpy(&v, src + i * 4, 4);
          v = __builtin_bswap32(v);
          std::memcpy(dst + i * 4, &v, 4);
        }
      } else {
        for (size_t i = 0; i < t.w; ++i) {
          uint32_t v;
          std::memcpy(&v, src + i * 4, 4);
          v = std::endian::native == std::endian::little ? std::rotr(v, 8) : std::rotl(v, 8);
          std::memcpy(dst + i * 4, &v, 4);
        }
      }
    }
    return;
  }
  interleave(out, t, slot, flagsFor(image));
}

// One QRL pass over t.h rows: per row, packets h that stay inside it, n = (h & 0x7F) + 1 pixels
// from one sample repeated (h & 0x80) or n samples, each `Bytes` bytes. `value` makes what a
// sample stands for, `put(line, x, v)` stores it; without `out` the rows are only checked.
// False on damaged data.
template <size_t Bytes, typename Value, typename Put>
bool qrlPass(const Tile& t, const uint8_t* payload, size_t length, size_t& in, uint8_t* out,
             Value value, Put put) {
  for (uint32_t row = 0; row < t.h; ++row) {
    size_t x = 0;
    uint8_t* line = out ? out + size_t(row) * t.stride * 4 : nullptr;
    while (x < t.w) {
      if (in >= length) return false;
      const uint8_t h = payload[in++];
      const size_t count = size_t(h & 0x7F) + 1;
      if (count > t.w - x) return false;
      if (h & 0x80) {
        if (length - in < Bytes) return false;
        const auto v = value(payload + in);
        in += Bytes;
        for (size_t i = 0; i < count; ++i) put(line, x + i, v);
      } else {
        if (length - in < count * Bytes) return false;
        for (size_t i = 0; i < count; ++i, in += Bytes) put(line, x + i, value(payload + in));
      }
      x += count;
    }
  }
  return true;
}

// Big-endian depth floats from four byte sources, most significant first, `step` bytes apart.
void depthRows(const Tile& t, const uint8_t* const p[4], size_t step, uint8_t* out) {
  for (uint32_t row = 0; row < t.h; ++row) {
    uint8_t* line = out + size_t(row) * t.stride * 4;
    const size_t first = size_t(row) * t.w;
    for (size_t x = 0; x < t.w; ++x) {
      const size_t i = (first + x) * step;
      const uint32_t bits =
          uint32_t(p[0][i]) << 24 | uint32_t(p[1][i]) << 16 | uint32_t(p[2][i]) << 8 | p[3][i];
      std::memcpy(line + x * 4, &bits, 4);
    }
  }
}

enum class Scheme { Depth, Raw, Qrl, Rle };

// Rows expanded at a time from run-length planes: about this many pixels, at least one row.
constexpr size_t kBandPixels = size_t(1) << 16;

uint32_t bandRows(const Tile& t) {
  if (t.n <= kBandPixels) return t.h;
  return uint32_t(std::clamp<size_t>(kBandPixels / t.w, 1, t.h));
}

// A tile decoded in order, a band of rows at a time, once its whole payload was checked.
struct Decoding {
  Decoding(const Tile& tile, Scheme how, const uint8_t* data, size_t bytes, ImageFile& owner)
      : t(tile), scheme(how), payload(data), length(bytes), image(owner) {}
  Tile t;
  Scheme scheme;
  const uint8_t* payload;
  size_t length;
  ImageFile& image;
  uint32_t row = 0;       // rows done
  bool rawDepth = false;  // depth stored as plain floats
  bool expanded = false;  // a tile of one band: its planes are whole in the scratch already
  PlaneCursor plane[4];   // the present slots' planes, or the four depth byte planes
  size_t colourAt = 0, matteAt = 0;  // QRL: the next row of each pass
};

// A tile of one band is expanded whole at once, which checks it on the way; a larger one is
// only walked here and expanded band by band later.
bool scanPlanes(Decoding& d, int planes) {
  size_t in = 0;
  if (bandRows(d.t) == d.t.h) {
    uint8_t* scratch = d.image.planeScratch.data();
    for (int p = 0; p < planes; ++p) {
      const size_t used = expandPlane(d.payload + in, d.length - in,
                                      scratch + size_t(p) * (d.t.n + kPlaneSlack), d.t.n);
      if (!used) return false;
      in += used;
    }
    d.expanded = true;
    return true;
  }
  for (int p = 0; p < planes; ++p) {
    const size_t used = scanPlane(d.payload + in, d.length - in, d.t.n);
    if (!used) return false;
    d.plane[p] = PlaneCursor{d.payload + in, d.length - in};
    in += used;
  }
  return true;
}

// Checks the whole payload and readies the cursors; false when the tile is damaged.
bool startDecoding(Decoding& d) {
  const Tile& t = d.t;
  switch (d.scheme) {
    case Scheme::Raw:
      return d.length == t.n * t.bytesPerSample * size_t(t.present);
    case Scheme::Rle:
      return scanPlanes(d, t.present);
    case Scheme::Depth:
      d.rawDepth = d.length == t.n * 4;
      return d.rawDepth || scanPlanes(d, 4);
    case Scheme::Qrl: {
      auto nothing = [](const uint8_t*) { return 0; };
      auto skip = [](uint8_t*, size_t, int) {};
      size_t in = 0;
      if (!qrlPass<3>(t, d.payload, d.length, in, nullptr, nothing, skip)) return false;
      d.matteAt = in;
      return !(t.slotMask & 1) || qrlPass<1>(t, d.payload, d.length, in, nullptr, nothing, skip);
    }
  }
  return false;
}

// Per-row pixel packets for slots 1-3, then per-row alpha packets when slot 0 is present.
void decodeQrl(Decoding& d, const Tile& t, uint8_t* out) {
  const uint8_t* const* lut = d.image.slotLookup;
  auto look = [&](int k, uint8_t v) -> uint32_t { return lut[k] ? lut[k][v] : v; };
  const bool matte = t.slotMask & 1;
  const uint32_t alpha = matte ? 0 : 255;
  const bool view = d.image.viewOrder;
  auto pixel = [&](const uint8_t* s) {
    return view ? pack(look(3, s[2]), look(2, s[1]), look(1, s[0]), alpha)
                : pack(look(1, s[0]), look(2, s[1]), look(3, s[2]), alpha);
  };
  auto putPixel = [](uint8_t* line, size_t x, uint32_t px) { store(line, x, px); };
  qrlPass<3>(t, d.payload, d.length, d.colourAt, out, pixel, putPixel);
  if (matte) {
    auto matteValue = [&](const uint8_t* s) { return uint8_t(look(0, s[0])); };
    auto putMatte = [](uint8_t* line, size_t x, uint8_t v) { line[x * 4 + 3] = v; };
    qrlPass<1>(t, d.payload, d.length, d.matteAt, out, matteValue, putMatte);
  }
  if (d.image.info.flags & IMG_MATTE_ONLY) {
    // No colour in a matte-only image, whatever the tile held.
    for (uint32_t row = 0; row < t.h; ++row)
      for (size_t i = 0; i < t.w; ++i) std::memset(out + (size_t(row) * t.stride + i) * 4, 0, 3);
  }
}

// Expands the next rows of each plane into the scratch planes and builds their pixels.
void decodePlanes(Decoding& d, const Tile& band, uint8_t* out) {
  const Tile& t = d.t;
  const size_t planeBytes = size_t(bandRows(t)) * t.w + kPlaneSlack;
  uint8_t* scratch = d.image.planeScratch.data();
  if (d.scheme == Scheme::Depth) {
    const uint8_t* p[4];
    for (int k = 0; k < 4; ++k) {
      uint8_t* plane = scratch + size_t(k) * planeBytes;
      if (!d.expanded) expandNext(d.plane[k], plane, band.n);
      p[k] = plane;
    }
    depthRows(band, p, 1, out);
    return;
  }
  Slot slot[4];
  int index = 0;
  for (int k = 0; k < 4; ++k) {
    if (!(t.slotMask & (1u << k))) continue;
    uint8_t* plane = scratch + size_t(index) * planeBytes;
    if (!d.expanded) expandNext(d.plane[index], plane, band.n);
    ++index;
    slot[k].data = plane;
    slot[k].lookup = d.image.slotLookup[k];
  }
  interleave(out, band, slot, flagsFor(d.image));
}

// Decodes the next `rows` rows into rows `stride` pixels apart.
void decodeRows(Decoding& d, uint32_t rows, uint8_t* out, size_t stride) {
  const Tile& t = d.t;
  switch (d.scheme) {
    case Scheme::Raw:
      decodeRaw(rowsOf(t, rows, stride),
                d.payload + size_t(d.row) * t.w * t.bytesPerSample * size_t(t.present), out,
                d.image);
      break;
    case Scheme::Qrl:
      decodeQrl(d, rowsOf(t, rows, stride), out);
      break;
    case Scheme::Depth:
      if (d.rawDepth) {
        const uint8_t* s = d.payload + size_t(d.row) * t.w * 4;
        const uint8_t* p[4] = {s, s + 1, s + 2, s + 3};
        depthRows(rowsOf(t, rows, stride), p, 4, out);
        break;
      }
      [[fallthrough]];
    case Scheme::Rle:
      for (uint32_t done = 0; done < rows;) {
        const uint32_t k = std::min(bandRows(t), rows - done);
        decodePlanes(d, rowsOf(t, k, stride), out + size_t(done) * stride * 4);
        done += k;
      }
      break;
  }
  d.row += rows;
}

bool grow(ScratchBytes& v, size_t n) {
  if (v.size() >= n) return true;
  try {
    v.clear();
    v.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

namespace {

struct Plan {
  Tile t;
  Scheme scheme;
};

// Checks a tile and readies the scratch planes: < 0 an error, 0 nothing to decode, 1 ready.
int planTile(ImageFile* image, uint32_t length, Plan* plan) {
  image->decodedBytes = 0;
  if (!(image->state & IMG_STATE_HEADER)) return IMG_NO_HEADER;
  const IffFile* level = image->block;
  const int32_t id = level ? level->blockId : 0;
  const ImageInfo& info = image->info;
  const TileRect& r = image->tileRect;
  if (r.x2 < r.x1 || r.y2 < r.y1) return 0;  // an empty rectangle decodes to nothing

  Tile& t = plan->t;
  t.w = uint32_t(r.x2) - r.x1 + 1;
  t.h = uint32_t(r.y2) - r.y1 + 1;
  t.n = size_t(t.w) * t.h;
  t.stride = t.w;
  uint32_t compression;
  size_t bytesPerPixel;
  if (id == kRGBA || id == kRGB2) {
    compression = info.compression;
    bytesPerPixel = info.channels;
    t.slotMask = (info.flags & IMG_COLOR) ? 0xE : (info.flags & IMG_MATTE_ONLY) ? 0 : 0x4;
    if (info.flags & IMG_MATTE) t.slotMask |= 0x1;
    t.bytesPerSample = info.depth ? 2 : 1;
  } else if (id == kZBUF) {
    compression = IMG_RLE;
    bytesPerPixel = 4;
    t.slotMask = 0x1;
    t.bytesPerSample = 4;
  } else {
    return 0;
  }
  t.present = slotCount[t.slotMask];

  // Depth samples are floats whatever the colour sample size.
  const uint64_t raw = uint64_t(t.n) * bytesPerPixel * ((info.depth && id != kZBUF) ? 2 : 1);
  if (length > raw) return IFF_COMPRESSION;
  if (length == raw) compression = IMG_UNCOMPRESSED;
  // Run-length data expands at most 64 times; a rectangle larger than its payload could ever
  // fill is damaged and must not make us allocate for it.
  if (t.n > uint64_t(length) * 64 + 128) return 0;
  // No picture beyond the limit is built, and no tile larger than it is decoded; where only
  // the placed picture counts, no band of rows larger than it.
  const uint64_t limit = imgMaxPixels();
  if (image->limitPlaced ? uint64_t(bandRows(t)) * t.w > limit
                         : t.n > limit || uint64_t(info.width) * info.height > limit)
    return IMG_BAD_SIZE;
  if (compression > IMG_QRL) return 0;  // QR4 and unknown schemes are not decoded

  if (id == kZBUF) {
    plan->scheme = Scheme::Depth;
    if (length != raw && !grow(image->planeScratch, (size_t(bandRows(t)) * t.w + kPlaneSlack) * 4))
      return IFF_NO_MEMORY;
  } else if (compression == IMG_UNCOMPRESSED) {
    plan->scheme = Scheme::Raw;
  } else if (compression == IMG_QRL && t.bytesPerSample == 1 && t.present >= 3) {
    plan->scheme = Scheme::Qrl;
  } else {
    plan->scheme = Scheme::Rle;
    if (!grow(image->planeScratch, (size_t(bandRows(t)) * t.w + kPlaneSlack) * size_t(t.present)))
      return IFF_NO_MEMORY;
  }
  return 1;
}

// Decodes into rows `stride` pixels apart; returns the bytes produced, 0 after damaged data.
size_t runTile(ImageFile* image, Plan& plan, const uint8_t* payload, uint32_t length, uint8_t* out,
               size_t stride) {
  Decoding d(plan.t, plan.scheme, payload, length, *image);
  if (!startDecoding(d)) return 0;
  decodeRows(d, plan.t.h, out, stride);
  return plan.t.n * 4;
}

// Decodes into tilePixels (grown by the caller to a band of the tile's width) a band at a time,
// handing each to `place(firstRow, rows, pixels)`; returns the bytes produced, 0 after damaged
// data, which hands over nothing.
template <typename Place>
size_t runTileBands(ImageFile* image, Plan& plan, const uint8_t* payload, uint32_t length,
                    Place place) {
  Decoding d(plan.t, plan.scheme, payload, length, *image);
  if (!startDecoding(d)) return 0;
  const uint32_t rows = bandRows(plan.t);
  uint8_t* band = image->tilePixels.data();
  for (uint32_t first = 0; first < plan.t.h; first += rows) {
    const uint32_t k = std::min(rows, plan.t.h - first);
    decodeRows(d, k, band, plan.t.w);
    place(first, k, band);
  }
  return plan.t.n * 4;
}

void noteDamage(ImageFile* image) {
  ++image->damagedTileCount;
  if (image->damagedTiles.size() < IMG_TILE_LIST_MAX)
    image->damagedTiles.push_back(image->tileRect);
}

}  // namespace

uint64_t imgRawTileBytes(const ImageFile* image) {
  if (!(image->state & IMG_STATE_HEADER) || !image->block) return UINT64_MAX;
  const int32_t id = image->block->blockId;
  const TileRect& r = image->tileRect;
  if (r.x2 < r.x1 || r.y2 < r.y1) return UINT64_MAX;
  const uint64_t n = (uint64_t(r.x2) - r.x1 + 1) * (uint64_t(r.y2) - r.y1 + 1);
  if (id == kRGBA || id == kRGB2) return n * image->info.channels * (image->info.depth ? 2 : 1);
  if (id == kZBUF) return n * 4;
  return UINT64_MAX;
}

int imgDecodeTile(ImageFile* image, const uint8_t* payload, uint32_t length) {
  Plan plan;
  int r = planTile(image, length, &plan);
  if (r == 0) noteDamage(image);
  if (r <= 0) return r;
  if (plan.t.n > imgMaxPixels()) return IMG_BAD_SIZE;  // a whole tile is held
  if (!grow(image->tilePixels, plan.t.n * 4)) return IFF_NO_MEMORY;
  const size_t produced = runTile(image, plan, payload, length, image->tilePixels.data(), plan.t.w);
  if (produced == 0) noteDamage(image);
  image->decodedBytes = produced;
  return int(produced > 0x7FFFFFFF ? 0x7FFFFFFF : produced);
}

int imgDecodeAndPlace(ImageReader* reader, const uint8_t* payload, uint32_t length, int isDepth) {
  ImageFile* image = &reader->image;
  Plan plan;
  const int planned = planTile(image, length, &plan);
  if (planned < 0) return planned;
  int r = 0;
  uint8_t* target = imgPrepareTarget(reader, isDepth, &r);
  if (!target) return r;
  if (planned == 0) {
    noteDamage(image);
    return 0;
  }
  const ImageBuffer& b = reader->picture;
  const TileRect& rect = image->tileRect;
  image->decodedBytes = 0;  // tilePixels does not hold this tile
  // Straight into the picture when nothing is shrunk or cut off; else a band at a time, so a
  // shrunk tile never exists at full size.
  size_t produced;
  if (b.effectiveShrink == 1 && rect.x2 < b.displayWidth && rect.y2 < b.displayHeight) {
    uint8_t* at = target + (size_t(rect.y1) * b.displayWidth + rect.x1) * 4;
    produced = runTile(image, plan, payload, length, at, b.displayWidth);
  } else {
    if (!grow(image->tilePixels, size_t(bandRows(plan.t)) * plan.t.w * 4)) return IFF_NO_MEMORY;
    produced = runTileBands(image, plan, payload, length,
                            [&](uint32_t first, uint32_t rows, const uint8_t* pixels) {
                              imgPlaceBand(reader, isDepth, pixels, first, rows);
                            });
  }
  if (produced == 0)
    noteDamage(image);
  else
    imgNotePlaced(&reader->picture, isDepth, rect);
  return 0;
}

int imgDecodeTileBands(ImageFile* image, const uint8_t* payload, uint32_t length, TileBandSink sink,
                       void* user) {
  Plan plan;
  int r = planTile(image, length, &plan);
  if (r == 0) noteDamage(image);
  if (r <= 0) return r;
  if (!grow(image->tilePixels, size_t(bandRows(plan.t)) * plan.t.w * 4)) return IFF_NO_MEMORY;
  const size_t produced = runTileBands(image, plan, payload, length,
                                       [&](uint32_t first, uint32_t rows, const uint8_t* pixels) {
                                         sink(user, first, rows, pixels);
                                       });
  if (produced == 0) noteDamage(image);
  image->decodedBytes = 0;
  return int(produced > 0x7FFFFFFF ? 0x7FFFFFFF : produced);
}

void imgInterleavePlanes(uint8_t* out, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                         const uint8_t* a, size_t n) {
  interleavePlanes(out, b, g, r, a, n, imgVectorPathsAllowed());
}

void imgInterleavePlanesPortable(uint8_t* out, const uint8_t* b, const uint8_t* g, const uint8_t* r,
                                 const uint8_t* a, size_t n) {
  interleavePortable(out, b, g, r, a, n);
}
