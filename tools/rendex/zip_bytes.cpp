/*
 * Turns byte differences back into bytes and interleaves the two halves of a block, with SSE2
 * where the target has it and plain loops elsewhere. The vector loops take whole blocks and byte
 * loops finish the tail, so each pair gives equal results for any length. Undoing differences
 * works in place, while weaving needs an output buffer apart from its input.
 */
#include "zip_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pixmo::tools {

void undoDifferencesPortable(uint8_t* t, size_t n) {
  // Sums wrap modulo 256: 10, 130, 125 become 10, 12, 9.
  for (size_t i = 1; i < n; ++i) t[i] = uint8_t(t[i - 1] + t[i] - 128);
}

void weaveHalvesPortable(const uint8_t* t, size_t n, uint8_t* out) {
  const uint8_t* even = t;
  // For odd n the even half has the extra byte: n = 5 gives t[0..2] and t[3..4].
  const uint8_t* odd = t + (n + 1) / 2;
  for (size_t i = 0; i + 1 < n; i += 2) {
    out[i] = *even++;
    out[i + 1] = *odd++;
  }
  if (n % 2) out[n - 1] = *even;
}

#if defined(__SSE2__)
void undoDifferences(uint8_t* t, size_t n) {
  if (n < 2) return;
  // A running sum, 16 bytes at a time: the sums within the vector in four shifted adds, then
  // the last byte before it added to all.
  const __m128i bias = _mm_set1_epi8(char(0x80));
  __m128i carry = _mm_set1_epi8(char(t[0]));
  size_t i = 1;
  for (; i + 16 <= n; i += 16) {
    // Flipping the top bit equals subtracting 128 modulo 256, so sixteen biases go at once.
    __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)), bias);
    v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    v = _mm_add_epi8(v, carry);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), v);
    // Byte 15 into every byte: into the high words, then every double word.
    const __m128i high = _mm_shufflehi_epi16(_mm_unpackhi_epi8(v, v), 0xFF);
    // The last finished byte seeds the next block, as t[i - 1] does in the byte loop.
    carry = _mm_shuffle_epi32(high, 0xFF);
  }
  for (; i < n; ++i) t[i] = uint8_t(t[i - 1] + t[i] - 128);
}

void weaveHalves(const uint8_t* t, size_t n, uint8_t* out) {
  const uint8_t* even = t;
  const uint8_t* odd = t + (n + 1) / 2;
  size_t i = 0;
  for (; i + 32 <= n; i += 32, even += 16, odd += 16) {
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(even));
    const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(odd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(e, o));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), _mm_unpackhi_epi8(e, o));
  }
  for (; i + 1 < n; i += 2) {
    out[i] = *even++;
    out[i + 1] = *odd++;
  }
  if (n % 2) out[n - 1] = *even;
}
#else
void undoDifferences(uint8_t* t, size_t n) { undoDifferencesPortable(t, n); }
void weaveHalves(const uint8_t* t, size_t n, uint8_t* out) { weaveHalvesPortable(t, n, out); }
#endif

}  // namespace pixmo::tools
