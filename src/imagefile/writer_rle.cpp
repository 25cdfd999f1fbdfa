// Run-length packets of the native tiles. A packet header h stands for n = (h & 0x7F) + 1
// samples: with 0x80 set one value byte follows and repeats n times, otherwise n literal
// bytes follow. A run starts as soon as the samples in hand are two equal ones, or three equal
// ones at the end of a literal; packets hold at most 128 samples.
#include <bit>
#include <cstring>

#include "imagefile/writer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr size_t kMaxPacket = 128;
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

inline uint64_t load8(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;  // byte k of the word is p[k]
}

// Index of the first zero byte of v (8 when there is none). The lowest flag of the classic
// test is exact; only higher ones can be false.
inline size_t firstZeroByte(uint64_t v) {
  uint64_t flags = (v - kOnes) & ~v & kHighs;
  return flags ? size_t(std::countr_zero(flags)) / 8 : 8;
}

// End of the run of `v` that starts before `from`, at most up to `cap`.
inline size_t runEnd(const uint8_t* s, size_t from, size_t cap, uint8_t v) {
  const uint64_t pattern = kOnes * v;
  size_t i = from;
  while (i + 8 <= cap) {
    uint64_t diff = load8(s + i) ^ pattern;
    if (diff) return i + size_t(std::countr_zero(diff)) / 8;
    i += 8;
  }
  while (i < cap && s[i] == v) ++i;
  return i;
}

// First i in [from, last] where s[i - 2], s[i - 1] and s[i] are equal; last + 1 when none.
inline size_t findTriple(const uint8_t* s, size_t from, size_t last) {
  size_t i = from;
  while (i + 8 <= last + 1) {
    uint64_t a = load8(s + i), b = load8(s + i - 1), c = load8(s + i - 2);
    size_t k = firstZeroByte((a ^ b) | (b ^ c));
    if (k < 8) return i + k;
    i += 8;
  }
  for (; i <= last; ++i)
    if (s[i] == s[i - 1] && s[i] == s[i - 2]) return i;
  return last + 1;
}

struct PacketSink {
  uint8_t* out;
  size_t length;
  size_t limit;  // the encoding must stay strictly below this many bytes

  bool run(size_t n, uint8_t value) {
    if (length + 2 >= limit) return false;
    out[length++] = uint8_t(0x80 | (n - 1));
    out[length++] = value;
    return true;
  }
  bool literal(const uint8_t* samples, size_t n) {
    if (length + 1 + n >= limit) return false;
    out[length++] = uint8_t(n - 1);
    memcpy(out + length, samples, n);
    length += n;
    return true;
  }
};

// Encodes one plane of contiguous samples; false as soon as the sink's limit is reached.
bool encodePlane(const uint8_t* s, size_t count, PacketSink& sink) {
  size_t i = 0;
  while (i < count) {
    const size_t start = i;
    if (start + 1 < count && s[start + 1] == s[start]) {
      // Two equal samples in hand: a run, as long as it lasts.
      size_t cap = count - start > kMaxPacket ? start + kMaxPacket : count;
      size_t end = runEnd(s, start + 2, cap, s[start]);
      if (!sink.run(end - start, s[start])) return false;
      i = end;
      continue;
    }
    // A literal grows until three equal samples end it or it holds 128 samples; the hand
    // is checked for a triple at every new sample, the full hand included.
    size_t last = count - 1 < start + kMaxPacket ? count - 1 : start + kMaxPacket;
    size_t t = start + 2 <= last ? findTriple(s, start + 2, last) : last + 1;
    if (t <= last) {
      if (!sink.literal(s + start, t - 2 - start)) return false;
      size_t runStart = t - 2;
      size_t cap = count - runStart > kMaxPacket ? runStart + kMaxPacket : count;
      size_t end = runEnd(s, t + 1, cap, s[t]);
      if (!sink.run(end - runStart, s[t])) return false;
      i = end;
    } else if (start + kMaxPacket < count) {
      if (!sink.literal(s + start, kMaxPacket)) return false;
      i = start + kMaxPacket;
    } else {
      if (!sink.literal(s + start, count - start)) return false;
      i = count;
    }
  }
  return true;
}

#if defined(__SSE2__)
// Sixteen four-byte pixels at a time into their four byte planes: three rounds of byte
// interleaves, then the halves put together. A plane whose pointer is null is dropped.
// Returns the first pixel not split.
size_t splitBySixteen(const uint8_t* px, size_t width, uint8_t* const (&byByte)[4]) {
  // In locals: a vector store may alias anything, the array included.
  uint8_t* const d0 = byByte[0];
  uint8_t* const d1 = byByte[1];
  uint8_t* const d2 = byByte[2];
  uint8_t* const d3 = byByte[3];
  size_t x = 0;
  for (; x + 16 <= width; x += 16, px += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 48));
    // Pixels 0-3 with 4-7 and 8-11 with 12-15, byte by byte, three times over: each byte of a
    // pixel then sits with the same byte of seven others.
    const __m128i t0 = _mm_unpacklo_epi8(a, b), t1 = _mm_unpackhi_epi8(a, b);
    const __m128i t2 = _mm_unpacklo_epi8(c, d), t3 = _mm_unpackhi_epi8(c, d);
    const __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi8(t2, t3), u3 = _mm_unpackhi_epi8(t2, t3);
    const __m128i v0 = _mm_unpacklo_epi8(u0, u1), v1 = _mm_unpackhi_epi8(u0, u1);
    const __m128i w0 = _mm_unpacklo_epi8(u2, u3), w1 = _mm_unpackhi_epi8(u2, u3);
    if (d0) _mm_storeu_si128(reinterpret_cast<__m128i*>(d0 + x), _mm_unpacklo_epi64(v0, w0));
    if (d1) _mm_storeu_si128(reinterpret_cast<__m128i*>(d1 + x), _mm_unpackhi_epi64(v0, w0));
    if (d2) _mm_storeu_si128(reinterpret_cast<__m128i*>(d2 + x), _mm_unpacklo_epi64(v1, w1));
    if (d3) _mm_storeu_si128(reinterpret_cast<__m128i*>(d3 + x), _mm_unpackhi_epi64(v1, w1));
  }
  return x;
}
#endif

}  // namespace

size_t rleEncodeTile(const RlePlanes& planes, size_t rawLength, uint8_t* out, uint8_t* scratch) {
  const size_t count = planes.width * planes.height;
  const int n = planes.planeCount;
  // Split the samples into contiguous planes in one pass over the tile.
  for (size_t y = 0; y < planes.height; ++y) {
    const uint8_t* px = planes.base + y * planes.rowStride;
    size_t at = y * planes.width;
    if (planes.pixelStride == 4) {
      // Where each byte of a pixel goes (null: to no plane).
      uint8_t* byByte[4] = {nullptr, nullptr, nullptr, nullptr};
      for (int p = 0; p < n; ++p) byByte[planes.offsets[p]] = scratch + size_t(p) * count + at;
      size_t x = 0;
#if defined(__SSE2__)
      x = splitBySixteen(px, planes.width, byByte);
#endif
      for (; x < planes.width; ++x)
        for (int k = 0; k < 4; ++k)
          if (byByte[k]) byByte[k][x] = px[4 * x + k];
    } else {
      for (size_t x = 0; x < planes.width; ++x, px += planes.pixelStride)
        for (int p = 0; p < n; ++p) scratch[size_t(p) * count + at + x] = px[planes.offsets[p]];
    }
  }
  PacketSink sink{out, 0, rawLength};
  for (int p = 0; p < n; ++p)
    if (!encodePlane(scratch + size_t(p) * count, count, sink)) return 0;
  return sink.length;
}
