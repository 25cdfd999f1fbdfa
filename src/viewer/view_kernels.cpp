/*
 * Turns runs of pixels, gray levels or depths into four-byte pixels, and finds the range of a
 * depth plane. Each loop exists twice, in plain C++ and with AVX2, and the exported functions
 * choose by the kernel they are given. The AVX2 loops take eight items a step and pass the rest to
 * the plain loop, so the two must agree exactly or the last pixels of a run would differ from
 * their neighbours. Nothing is kept between calls except the choice made once in BestViewKernel,
 * so separate ranges can be converted at the same time.
 */
#include "viewer/view_kernels.h"

#include <cfloat>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The AVX2 loops rely on the per-function target attribute of these compilers; in other builds
// each exported function falls through to its plain loop.
#define PIXMO_HAVE_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace {

// The multiplication copies level into the three low bytes, 0x80 giving 0x00808080. A level above
// 255 would carry into the next byte, so callers keep it within a byte.
inline void storeGray(uint8_t* dst, uint32_t level) {
  uint32_t px = level * 0x00010101u;
  std::memcpy(dst, &px, 4);
}

void planePortable(const uint8_t* src, uint8_t* out, size_t pixels, int byte, bool reverse) {
  const uint8_t* s = src + byte;
  // For a byte, XOR with 255 is the same as 255 minus it: 200 becomes 55.
  const uint32_t flip = reverse ? 255u : 0u;
  for (size_t i = 0; i < pixels; ++i) storeGray(out + 4 * i, s[4 * i] ^ flip);
}

void luminancePortable(const uint8_t* src, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = src + 4 * i;
    // The weighted sum is at most 4 * 255 = 1020, so the shift gives at most 255 and no clamp is
    // needed.
    storeGray(out + 4 * i, (p[0] + 2u * p[1] + p[2]) >> 2);
  }
}

void grayPortable(const uint8_t* levels, uint8_t* out, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) storeGray(out + 4 * i, levels[i]);
}

// A level computed in doubles, clamped; a non-number shows black.
inline uint32_t zLevel(double v) {
  // Only a non-number differs from itself. The test must come before the clamps, which would let
  // it through to an integer conversion that is undefined for it.
  if (!(v == v)) return 0;
  if (v < 55.0) v = 55.0;
  if (v > 255.0) v = 255.0;
  return static_cast<uint32_t>(v);
}

// Widens the range the caller passes in, which lets the AVX2 loop finish its last depths here.
// When the result is false, both bounds still hold the values they came with.
bool zRangePortable(const float* z, size_t pixels, float* lowest, float* highest) {
  bool any = false;
  for (size_t i = 0; i < pixels; ++i) {
    const float v = z[i];
    // A non-number fails every less-than test, so the minimum needs no check of its own; below, v
    // == v keeps it from counting as a depth.
    if (v != 0.0f && v < *lowest) *lowest = v;
    if (v != 0.0f && v == v) {
      if (v > *highest) *highest = v;
      any = true;
    }
  }
  return any;
}

void zPixelsPortable(const float* z, uint8_t* out, size_t pixels, double lowest, double perUnit) {
  for (size_t i = 0; i < pixels; ++i) {
    // Read before the store, since out may be the depth plane itself and pixel i covers the same
    // four bytes as depth i.
    const float v = z[i];
    uint32_t level = 0;
    // With lowest 2 and perUnit 20, a depth of 7 gives 255 - 5 * 20 = 155.
    if (v != 0.0f) level = zLevel(255.0 - (static_cast<double>(v) - lowest) * perUnit);
    storeGray(out + 4 * i, level);
  }
}

void bumpColourPortable(const uint8_t* src, const uint8_t* shade, uint8_t* out, size_t pixels,
                        uint32_t scale, uint32_t base) {
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t s = shade[i];
    uint8_t* o = out + 4 * i;
    const uint8_t* c = src + 4 * i;
    for (int ch = 0; ch < 3; ++ch) {
      // With scale 655 and base 0, a channel of 100 under shade 128 gives 65500 * 128 >> 16 = 127.
      // The product wraps if it exceeds 32 bits, before the clamp can see it.
      uint32_t v = ((c[ch] * scale + base) * s) >> 16;
      o[ch] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
    o[3] = 0;
  }
}

#ifdef PIXMO_HAVE_X86_KERNELS

// Lets a single function use AVX2 while the rest of the file is built for the common processor.
// Such a function may run only where the processor has AVX2.
#define PIXMO_AVX2 __attribute__((target("avx2")))

// Shuffle control that spreads byte 4j + from of each pixel j over its
// colour bytes and clears its matte byte, in both lanes.
PIXMO_AVX2 inline __m256i spreadControl(int from) {
  // The shuffle indexes within its own 16-byte lane, hence i % 16, and a control byte with the top
  // bit set writes zero. For from = 1 a lane starts 1 1 1 -128 5 5 5 -128. The aligned load below
  // needs the alignas.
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
    // The XOR flips the matte and unused channels too, which does no harm as the shuffle keeps
    // only the chosen byte.
    v = _mm256_shuffle_epi8(_mm256_xor_si256(v, flip), control);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), v);
  }
  // Clears the upper register halves before ordinary code runs, as mixing the two can be slow on
  // some processors.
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
    // The first step forms red + 2 green and blue + 0 in 16 bits, at most 765, so it cannot
    // saturate; the second adds the two into one 32-bit sum per pixel.
    __m256i sum = _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones);
    // After the shift the level sits in the lowest byte of each 32-bit lane, which is why the
    // control was made with 0.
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
    // Loads exactly eight bytes, so the last full step does not read past the levels.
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
  // Undoes the lane order of the packing: place 1 takes packed place 4, which holds pixel 1, and
  // place 2 takes packed place 1, which holds pixel 2.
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
      // Lines up one shade with the four channels of its pixel: for g = 1 the indices are 2 2 2 2
      // 3 3 3 3.
      __m256i sg =
          _mm256_permutevar8x32_epi32(s, _mm256_setr_epi32(2 * g, 2 * g, 2 * g, 2 * g, 2 * g + 1,
                                                           2 * g + 1, 2 * g + 1, 2 * g + 1));
      __m256i v = _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(c, k), b), sg);
      // The clamp must come before packing: the second pack reads its 16-bit input as signed and
      // would turn 40000 into 0 instead of 255.
      part[g] = _mm256_min_epu32(_mm256_srli_epi32(v, 16), most);
    }
    // Packing works per lane: pixels come out 0 2 4 6 | 1 3 5 7.
    __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(part[0], part[1]),
                                        _mm256_packus_epi32(part[2], part[3]));
    // The matte byte was computed like a colour, so the mask clears it to match the plain loop.
    bytes = _mm256_and_si256(_mm256_permutevar8x32_epi32(bytes, order), colour);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), bytes);
  }
  _mm256_zeroupper();
  bumpColourPortable(src + 4 * i, shade + i, out + 4 * i, pixels - i, scale, base);
}

// Zeros and non-numbers take no part: both the least and the greatest of the others are the
// same whatever order they are met in.
PIXMO_AVX2 bool zRangeAvx2(const float* z, size_t pixels, float* lowest, float* highest) {
  const __m256i none = _mm256_setzero_si256();
  __m256 lo = _mm256_set1_ps(*lowest), hi = _mm256_set1_ps(*highest);
  __m256i seen = none;
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256 v = _mm256_loadu_ps(z + i);
    // The ordered comparison is false for a non-number, so one test leaves out both it and zero.
    const __m256 counted = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_NEQ_OQ);
    // A lane that does not count is given the running minimum itself, so it changes nothing and no
    // non-number reaches the min.
    lo = _mm256_min_ps(lo, _mm256_blendv_ps(lo, v, counted));
    hi = _mm256_max_ps(hi, _mm256_blendv_ps(hi, v, counted));
    seen = _mm256_or_si256(seen, _mm256_castps_si256(counted));
  }
  alignas(32) float los[8], his[8];
  _mm256_store_ps(los, lo);
  _mm256_store_ps(his, hi);
  const bool any = !_mm256_testz_si256(seen, seen);
  _mm256_zeroupper();
  for (int k = 0; k < 8; ++k) {
    if (los[k] < *lowest) *lowest = los[k];
    if (his[k] > *highest) *highest = his[k];
  }
  // The call stands first on purpose: with any on the left, a true value would skip it and the
  // last depths would not be measured.
  return zRangePortable(z + i, pixels - i, lowest, highest) || any;
}

// Four depths a step in doubles, as the portable loop computes them (no fused multiply-add).
PIXMO_AVX2 void zPixelsAvx2(const float* z, uint8_t* out, size_t pixels, double lowest,
                            double perUnit) {
  const __m256d low = _mm256_set1_pd(lowest), per = _mm256_set1_pd(perUnit);
  const __m256d top = _mm256_set1_pd(255.0), bottom = _mm256_set1_pd(55.0);
  const __m256i gray = _mm256_set1_epi32(0x00010101);
  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m256 v = _mm256_loadu_ps(z + i);
    __m128i half[2];
    for (int k = 0; k < 2; ++k) {
      const __m256d d =
          _mm256_cvtps_pd(k ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v));
      const __m256d t = _mm256_sub_pd(top, _mm256_mul_pd(_mm256_sub_pd(d, low), per));
      // A level that is not a number shows black.
      const __m256d number = _mm256_cmp_pd(t, t, _CMP_ORD_Q);
      const __m256d clamped = _mm256_min_pd(_mm256_max_pd(t, bottom), top);
      // The max returns its second operand, 55, for a non-number, so the blend with the mask taken
      // from t is what makes it 0. The conversion truncates like the cast in zLevel.
      half[k] = _mm256_cvttpd_epi32(_mm256_blendv_pd(_mm256_setzero_pd(), clamped, number));
    }
    __m256i levels = _mm256_set_m128i(half[1], half[0]);
    const __m256 nonzero = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_NEQ_UQ);
    levels = _mm256_and_si256(levels, _mm256_castps_si256(nonzero));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_mullo_epi32(levels, gray));
  }
  _mm256_zeroupper();
  zPixelsPortable(z + i, out + 4 * i, pixels - i, lowest, perUnit);
}

// Every kernel but Portable runs the AVX2 loops. The processor is not checked here, so the caller
// must pass a kernel that it supports.
bool useAvx2(LookupKernel kernel) { return kernel != LookupKernel::Portable; }

#endif  // PIXMO_HAVE_X86_KERNELS

}  // namespace

// The choice is made at the first call, safely even when several threads arrive together, and
// stays for the life of the program.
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

bool ZLinearRange(LookupKernel kernel, const float* z, size_t pixels, float* lowest,
                  float* highest) {
#ifdef PIXMO_HAVE_X86_KERNELS
  if (useAvx2(kernel)) return zRangeAvx2(z, pixels, lowest, highest);
#endif
  (void)kernel;
  return zRangePortable(z, pixels, lowest, highest);
}

// Each pixel depends on its own depth alone, so a plane can be split anywhere as long as its parts
// share lowest and perUnit.
void ZLinearPixels(LookupKernel kernel, const float* z, uint8_t* out, size_t pixels, double lowest,
                   double perUnit) {
#ifdef PIXMO_HAVE_X86_KERNELS
  if (useAvx2(kernel)) return zPixelsAvx2(z, out, pixels, lowest, perUnit);
#endif
  (void)kernel;
  zPixelsPortable(z, out, pixels, lowest, perUnit);
}
