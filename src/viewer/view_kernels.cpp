#include "viewer/view_kernels.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PIXMO_HAVE_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace {

inline void storeGray(uint8_t* dst, uint32_t level) {
  uint32_t px = level * 0x00010101u;
  std::memcpy(dst, &px, 4);
}

void planePortable(const uint8_t* src, uint8_t* out, size_t pixels, int byte, bool reverse) {
  const uint8_t* s = src + byte;
  const uint32_t flip = reverse ? 255u : 0u;
  for (size_t i = 0; i < pixels; ++i) storeGray(out + 4 * i, s[4 * i] ^ flip);
}

void luminancePortable(const uint8_t* src, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = src + 4 * i;
    storeGray(out + 4 * i, (p[0] + 2u * p[1] + p[2]) >> 2);
  }
}

void grayPortable(const uint8_t* levels, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) storeGray(out + 4 * i, levels[i]);
}

void bumpColourPortable(const uint8_t* src, const uint8_t* shade, uint8_t* out, size_t pixels,
                        uint32_t scale, uint32_t base) {
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t s = shade[i];
    uint8_t* o = out + 4 * i;
    const uint8_t* c = src + 4 * i;
    for (int ch = 0; ch < 3; ++ch) {
      uint32_t v = ((c[ch] * scale + base) * s) >> 16;
      o[ch] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    o[3] = 0;
  }
}

#ifdef PIXMO_HAVE_X86_KERNELS

#define PIXMO_AVX2 __attribute__((target("avx2")))

// Shuffle control that spreads byte 4j + from of each pixel j over its
// colour bytes and clears its matte byte, in both lanes.
PIXMO_AVX2 inline __m256i spreadControl(int from) {
  alignas(32) int8_t c[32];
  for (int i = 0; i < 32; ++i)
    c[i] = (i % 4 == 3) ? int8_t(-128) : static_cast<int8_t>((i % 16) / 4 * 4 + from);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(c));
}

PIXMO_AVX2 void planeAvx2(const uint8_t* src, uint8_t* out, size_t pixels, int byte, bool reverse) {
  const __m256i control = spreadControl(byte);
  const __m256i flip = reverse ? _mm256_set1_epi8(-1) : _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
    v = _mm256_shuffle_epi8(_mm256_xor_si256(v, flip), control);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), v);
  }
  _mm256_zeroupper();
  planePortable(src + 4 * i, out + 4 * i, pixels - i, byte, reverse);
}

PIXMO_AVX2 void luminanceAvx2(const uint8_t* src, uint8_t* out, size_t pixels) {
  const __m256i weights = _mm256_set1_epi32(0x00010201);  // red 1, green 2, blue 1, matte 0
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i control = spreadControl(0);
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * i));
    __m256i sum = _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones);
    v = _mm256_shuffle_epi8(_mm256_srli_epi32(sum, 2), control);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), v);
  }
  _mm256_zeroupper();
  luminancePortable(src + 4 * i, out + 4 * i, pixels - i);
}

PIXMO_AVX2 void grayAvx2(const uint8_t* levels, uint8_t* out, size_t pixels) {
  const __m256i control = spreadControl(0);
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256i v =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_shuffle_epi8(v, control));
  }
  _mm256_zeroupper();
  grayPortable(levels + i, out + 4 * i, pixels - i);
}

// Eight pixels at a time in 32-bit lanes, two pixels a register.
PIXMO_AVX2 void bumpColourAvx2(const uint8_t* src, const uint8_t* shade, uint8_t* out,
                               size_t pixels, uint32_t scale, uint32_t base) {
  const __m256i k = _mm256_set1_epi32(static_cast<int>(scale));
  const __m256i b = _mm256_set1_epi32(static_cast<int>(base));
  const __m256i most = _mm256_set1_epi32(255);
  const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    uint64_t shades;
    std::memcpy(&shades, shade + i, 8);
    const __m256i s = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(shades)));
    __m256i part[4];
    for (int g = 0; g < 4; ++g) {
      __m256i c = _mm256_cvtepu8_epi32(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + 4 * i + 8 * g)));
      __m256i sg =
          _mm256_permutevar8x32_epi32(s, _mm256_setr_epi32(2 * g, 2 * g, 2 * g, 2 * g, 2 * g + 1,
                                                           2 * g + 1, 2 * g + 1, 2 * g + 1));
      __m256i v = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(c, k), b), sg);
      part[g] = _mm256_min_epu32(_mm256_srli_epi32(v, 16), most);
    }
    // Packing works per lane: pixels come out 0 2 4 6 | 1 3 5 7.
    __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(part[0], part[1]),
                                        _mm256_packus_epi32(part[2], part[3]));
    bytes = _mm256_and_si256(_mm256_permutevar8x32_epi32(bytes, order), colour);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), bytes);
  }
  _mm256_zeroupper();
  bumpColourPortable(src + 4 * i, shade + i, out + 4 * i, pixels - i, scale, base);
}

bool useAvx2(LookupKernel kernel) { return kernel != LookupKernel::Portable; }

#endif  // PIXMO_HAVE_X86_KERNELS

}  // namespace

LookupKernel BestViewKernel() {
  static const LookupKernel best =
      LookupKernelAvailable(LookupKernel::Avx2) && VectorKernelAllowed(LookupKernel::Avx2)
          ? LookupKernel::Avx2
          : LookupKernel::Portable;
  return best;
}

void PlanePixels(LookupKernel kernel, const uint8_t* src, uint8_t* out, size_t pixels, int byte,
                 bool reverse) {
#ifdef PIXMO_HAVE_X86_KERNELS
  if (useAvx2(kernel)) return planeAvx2(src, out, pixels, byte, reverse);
#endif
  (void)kernel;
  planePortable(src, out, pixels, byte, reverse);
}

void LuminancePixels(LookupKernel kernel, const uint8_t* src, uint8_t* out, size_t pixels) {
#ifdef PIXMO_HAVE_X86_KERNELS
  if (useAvx2(kernel)) return luminanceAvx2(src, out, pixels);
#endif
  (void)kernel;
  luminancePortable(src, out, pixels);
}

void GrayPixels(LookupKernel kernel, const uint8_t* levels, uint8_t* out, size_t pixels) {
#ifdef PIXMO_HAVE_X86_KERNELS
  if (useAvx2(kernel)) return grayAvx2(levels, out, pixels);
#endif
  (void)kernel;
  grayPortable(levels, out, pixels);
}

void BumpColourPixels(LookupKernel kernel, const uint8_t* src, const uint8_t* shade, uint8_t* out,
                      size_t pixels, uint32_t scale, uint32_t base) {
#ifdef PIXMO_HAVE_X86_KERNELS
  if (useAvx2(kernel)) return bumpColourAvx2(src, shade, out, pixels, scale, base);
#endif
  (void)kernel;
  bumpColourPortable(src, shade, out, pixels, scale, base);
}
