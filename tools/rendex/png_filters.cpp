#include "png_filters.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pixmo::tools {

namespace {

// The predictor nearest to a + b - c, ties to a, then b; without branches.
inline int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int ab = pb < pa ? b : a, abMiss = pb < pa ? pb : pa;
  return pc < abMiss ? c : ab;
}

// Average and Paeth with the pixel's size known to the compiler: each of its bytes is a chain
// of its own through the row.
template <size_t Bpp>
void averageOrPaeth(int type, uint8_t* row, const uint8_t* prior, size_t bytes) {
  if (type == 3) {
    for (size_t i = 0; i < Bpp && i < bytes; ++i) row[i] = uint8_t(row[i] + (prior[i] >> 1));
    for (size_t i = Bpp; i < bytes; ++i)
      row[i] = uint8_t(row[i] + ((int(row[i - Bpp]) + prior[i]) >> 1));
  } else {
    for (size_t i = 0; i < Bpp && i < bytes; ++i) row[i] = uint8_t(row[i] + prior[i]);
    for (size_t i = Bpp; i < bytes; ++i)
      row[i] = uint8_t(row[i] + paeth(row[i - Bpp], prior[i], prior[i - Bpp]));
  }
}

void averageOrPaethAnySize(int type, uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp) {
  switch (bpp) {
    case 1:
      return averageOrPaeth<1>(type, row, prior, bytes);
    case 2:
      return averageOrPaeth<2>(type, row, prior, bytes);
    case 3:
      return averageOrPaeth<3>(type, row, prior, bytes);
    case 4:
      return averageOrPaeth<4>(type, row, prior, bytes);
    case 6:
      return averageOrPaeth<6>(type, row, prior, bytes);
    default:
      return averageOrPaeth<8>(type, row, prior, bytes);
  }
}

#if defined(__SSE2__)
// Paeth a pixel at a time, its bytes side by side in 16-bit lanes: a pixel depends on the one
// to its left, so the lanes of one pixel are all the parallel work there is.
void paethVector(uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a = zero, c = zero;
  for (size_t i = 0; i + bpp <= bytes; i += bpp) {
    uint64_t x8 = 0, b8 = 0;
    std::memcpy(&x8, row + i, 8);  // the pixel and what follows it, within the slack
    std::memcpy(&b8, prior + i, 8);
    const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(x8)), zero);
    const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi64_si128(int64_t(b8)), zero);
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i sum = _mm_add_epi16(bc, ac);
    const __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(zero, bc));
    const __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(zero, ac));
    const __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(zero, sum));
    const __m128i bNearer = _mm_cmpgt_epi16(pa, pb);
    const __m128i ab = _mm_or_si128(_mm_and_si128(bNearer, b), _mm_andnot_si128(bNearer, a));
    const __m128i cNearest = _mm_cmpgt_epi16(_mm_min_epi16(pa, pb), pc);
    const __m128i predicted =
        _mm_or_si128(_mm_and_si128(cNearest, c), _mm_andnot_si128(cNearest, ab));
    const __m128i out = _mm_and_si128(_mm_add_epi16(x, predicted), _mm_set1_epi16(0xFF));
    const uint64_t bytesOut = uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(out, zero)));
    std::memcpy(row + i, &bytesOut, bpp);
    // The next pixel's left neighbours: this one, and the one above it. Lanes past the pixel
    // hold what follows it and are never stored.
    a = out;
    c = b;
  }
}
#endif

}  // namespace

void unfilterRowPortable(int type, uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp) {
  switch (type) {
    case 1:
      for (size_t i = bpp; i < bytes; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
      return;
    case 2:
      for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t(row[i] + prior[i]);
      return;
    case 3:
    case 4:
      return averageOrPaethAnySize(type, row, prior, bytes, bpp);
    default:
      return;
  }
}

void unfilterRow(int type, uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp) {
#if defined(__SSE2__)
  if (type == 4 && bpp >= 3 && bytes % bpp == 0) return paethVector(row, prior, bytes, bpp);
#endif
  unfilterRowPortable(type, row, prior, bytes, bpp);
}

}  // namespace pixmo::tools
