#include "viewer/bump.h"

#include "viewer/lookup_kernels.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PIXMO_HAVE_X86_KERNELS 1
// GCC 12 takes the intrinsics' deliberately undefined start values for
// uninitialised variables (clang knows no such warning).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#endif

namespace {

// Entry i: the square root of a float with exponent field 126 + (i >> 9) and
// the top mantissa bits (i & 0x1FF) << 14, minus the halved exponent part the
// lookup adds back.
std::array<uint32_t, 1024> makeSqrtTable() {
  std::array<uint32_t, 1024> t{};
  for (uint32_t i = 0; i < 1024; ++i) {
    uint32_t bits = ((126u + (i >> 9)) << 23) | ((i & 0x1FFu) << 14);
    float x = std::bit_cast<float>(bits);
    float root = std::sqrt(x);
    t[i] = std::bit_cast<uint32_t>(root) - ((bits >> 1) & 0x3F800000u);
  }
  return t;
}

const std::array<uint32_t, 1024> kSqrtTable = makeSqrtTable();

float bumpScale() {
  static const float s = 255.0f / SqrtApprox(2.36f);
  return s;
}

uint8_t clampShade(float v) {
  if (!(v > 0.0f)) return 0;  // negative, or not a number after an absurd gain
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int>(v));
}

inline uint8_t shade(float S, float g, int dx, int dy) {
  float gx = g * static_cast<float>(dx);
  float gy = g * static_cast<float>(dy);
  return clampShade(S * (0.6f + gx + gy) / SqrtApprox(1.0f + gx * gx + gy * gy));
}

// One row of shades read from the table; center points at entry (0, 0).
void shadeRowTable(const uint8_t* h, const uint8_t* below, size_t w, const uint8_t* center,
                   uint8_t* o) {
  int left = h[0];
  for (size_t x = 0; x < w; ++x) {
    int c = h[4 * x];
    int dx = c - left;
    int dy = below[4 * x] - c;
    o[x] = center[dy * kBumpTableSide + dx];
    left = c;
  }
}

#ifdef PIXMO_HAVE_X86_KERNELS
bool haveGathers() { return __builtin_cpu_supports("avx512f"); }

bool haveBytePermutes() {
  return haveGathers() && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}

#define PIXMO_AVX2 __attribute__((target("avx2")))
#define PIXMO_AVX512F __attribute__((target("avx512f")))
#define PIXMO_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// Heights of sixteen pixels starting at column x, their left neighbours and
// the pixels below, as 32-bit lanes.
struct Slopes16 {
  __m512i dx, dy;
};

PIXMO_AVX512F inline __attribute__((always_inline)) Slopes16 slopesAt(const uint8_t* h,
                                                                      const uint8_t* below,
                                                                      size_t x) {
  const __m512i low = _mm512_set1_epi32(0xFF);
  __m512i c = _mm512_and_si512(_mm512_loadu_si512(h + 4 * x), low);
  __m512i l = _mm512_and_si512(_mm512_loadu_si512(h + 4 * x - 4), low);
  __m512i b = _mm512_and_si512(_mm512_loadu_si512(below + 4 * x), low);
  return {_mm512_sub_epi32(c, l), _mm512_sub_epi32(b, c)};
}

// One gather of four-byte words whose low byte is the shade (the table's
// slack covers the last entry).
PIXMO_AVX512F inline __attribute__((always_inline)) void gatherShades(Slopes16 s,
                                                                      const uint8_t* center,
                                                                      uint8_t* o) {
  __m512i idx = _mm512_add_epi32(_mm512_slli_epi32(s.dy, 9), s.dx);
  __m512i shades = _mm512_i32gather_epi32(idx, center, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm512_cvtepi32_epi8(shades));
}

// The first pixel (no left neighbour) and the columns after the last full
// group of sixteen.
void shadeRowEnds(const uint8_t* h, const uint8_t* below, size_t w, size_t x, const uint8_t* center,
                  uint8_t* o) {
  o[0] = center[(below[0] - h[0]) * kBumpTableSide];
  int left = h[4 * x - 4];
  for (; x < w; ++x) {
    int c = h[4 * x];
    o[x] = center[(below[4 * x] - c) * kBumpTableSide + c - left];
    left = c;
  }
}

// Eight shades a step with AVX2's eight-lane gathers, each of a four-byte word whose low
// byte is the shade.
PIXMO_AVX2 void shadeRowGather8(const uint8_t* h, const uint8_t* below, size_t w,
                                const uint8_t* center, uint8_t* o) {
  const __m256i low = _mm256_set1_epi32(0xFF);
  // The low byte of each word to the front of its lane, then both lanes' four together.
  const __m256i front =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
  size_t x = 1;
  for (; x + 8 <= w; x += 8) {
    const __m256i c =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 4 * x)), low);
    const __m256i l =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + 4 * x - 4)), low);
    const __m256i b =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + 4 * x)), low);
    const __m256i idx =
        _mm256_add_epi32(_mm256_slli_epi32(_mm256_sub_epi32(b, c), 9), _mm256_sub_epi32(c, l));
    const __m256i shades = _mm256_i32gather_epi32(reinterpret_cast<const int*>(center), idx, 1);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(shades, front), lanes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x), _mm256_castsi256_si128(packed));
  }
  _mm256_zeroupper();
  shadeRowEnds(h, below, w, x, center, o);
}

PIXMO_AVX512F void shadeRowGather(const uint8_t* h, const uint8_t* below, size_t w,
                                  const uint8_t* center, uint8_t* o) {
  size_t x = 1;
  for (; x + 16 <= w; x += 16) gatherShades(slopesAt(h, below, x), center, o + x);
  _mm256_zeroupper();  // dirty upper halves would slow the scalar code that follows
  shadeRowEnds(h, below, w, x, center, o);
}

// Where all sixteen slopes are gentle, as in most of a rendered picture, the
// shades come from the table's 16 x 16 centre held in four registers.
PIXMO_VBMI void shadeRowNear(const uint8_t* h, const uint8_t* below, size_t w,
                             const uint8_t* center, uint8_t* o) {
  alignas(64) uint8_t near[256];  // [(dy + 8) * 16 + dx + 8] for dx, dy in -8..7
  for (int dy = -8; dy < 8; ++dy)
    for (int dx = -8; dx < 8; ++dx) near[(dy + 8) * 16 + dx + 8] = center[dy * kBumpTableSide + dx];
  const __m512i q0 = _mm512_load_si512(near), q1 = _mm512_load_si512(near + 64);
  const __m512i q2 = _mm512_load_si512(near + 128), q3 = _mm512_load_si512(near + 192);
  const __m512i eight = _mm512_set1_epi32(8), sixteen = _mm512_set1_epi32(16);
  size_t x = 1;
  for (; x + 16 <= w; x += 16) {
    Slopes16 s = slopesAt(h, below, x);
    __m512i ex = _mm512_add_epi32(s.dx, eight);
    __m512i ey = _mm512_add_epi32(s.dy, eight);
    if ((_mm512_cmplt_epu32_mask(ex, sixteen) & _mm512_cmplt_epu32_mask(ey, sixteen)) != 0xFFFF) {
      gatherShades(s, center, o + x);
      continue;
    }
    __m512i idx = _mm512_zextsi128_si512(
        _mm512_cvtepi32_epi8(_mm512_add_epi32(_mm512_slli_epi32(ey, 4), ex)));
    __m512i lo = _mm512_permutex2var_epi8(q0, idx, q1);
    __m512i hi = _mm512_permutex2var_epi8(q2, idx, q3);
    __m512i shades = _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm512_castsi512_si128(shades));
  }
  _mm256_zeroupper();
  shadeRowEnds(h, below, w, x, center, o);
}
#endif

}  // namespace

BumpTableKernel BestBumpTableKernel() {
#ifdef PIXMO_HAVE_X86_KERNELS
  static const BumpTableKernel best = [] {
    if (VectorKernelAllowed(LookupKernel::Avx512Vbmi)) {
      if (haveBytePermutes()) return BumpTableKernel::NearAndGather;
      if (haveGathers()) return BumpTableKernel::Gather;
    }
    if (VectorKernelAllowed(LookupKernel::Avx2) && __builtin_cpu_supports("avx2"))
      return BumpTableKernel::Gather8;
    return BumpTableKernel::Portable;
  }();
  return best;
#else
  return BumpTableKernel::Portable;
#endif
}

const char* BumpTableKernelName(BumpTableKernel k) {
  switch (k) {
    case BumpTableKernel::NearAndGather:
      return "avx512 permutes + gathers";
    case BumpTableKernel::Gather:
      return "avx512 gathers";
    case BumpTableKernel::Gather8:
      return "avx2 gathers";
    default:
      return "portable";
  }
}

float SqrtApprox(float x) {
  uint32_t bits = std::bit_cast<uint32_t>(x);
  return std::bit_cast<float>(((bits >> 1) & 0x3F800000u) + kSqrtTable[(bits >> 14) & 0x3FFu]);
}

uint8_t BumpShade(float gain, int dx, int dy) { return shade(bumpScale(), gain * -0.25f, dx, dy); }

uint8_t BumpFlatShade() { return clampShade(bumpScale() * 0.6f); }

void BuildBumpShadeTable(uint8_t* table, float gain) {
  float S = bumpScale();
  float g = gain * -0.25f;
  for (int dy = -256; dy < 256; ++dy) {
    uint8_t* row = table + static_cast<size_t>(dy + 256) * kBumpTableSide + 256;
    for (int dx = -256; dx < 256; ++dx) row[dx] = shade(S, g, dx, dy);
  }
  std::memset(table + size_t{kBumpTableSide} * kBumpTableSide, 0,
              kBumpTableBytes - size_t{kBumpTableSide} * kBumpTableSide);
}

void ShadeRows(const uint8_t* heights, int width, int height, int row0, int row1, float gain,
               const uint8_t* table, uint8_t* out) {
  ShadeRowsWith(BestBumpTableKernel(), heights, width, height, row0, row1, gain, table, out);
}

void ShadeRowsWith(BumpTableKernel kernel, const uint8_t* heights, int width, int height, int row0,
                   int row1, float gain, const uint8_t* table, uint8_t* out) {
  if (row0 < 0) row0 = 0;
  if (row1 > height) row1 = height;
  float S = bumpScale();
  float g = gain * -0.25f;
  size_t w = static_cast<size_t>(width);
  for (int y = row0; y < row1; ++y) {
    const uint8_t* h = heights + static_cast<size_t>(y) * w * 4;
    // The first row has no row before it: dy = 0 there.
    const uint8_t* below = y > 0 ? h - w * 4 : h;
    uint8_t* o = out + static_cast<size_t>(y) * w;
    if (table) {
      const uint8_t* center = table + 256 * kBumpTableSide + 256;
#ifdef PIXMO_HAVE_X86_KERNELS
      if (w >= 17 && kernel == BumpTableKernel::NearAndGather) {
        shadeRowNear(h, below, w, center, o);
        continue;
      }
      if (w >= 17 && kernel == BumpTableKernel::Gather) {
        shadeRowGather(h, below, w, center, o);
        continue;
      }
      if (w >= 9 && kernel == BumpTableKernel::Gather8) {
        shadeRowGather8(h, below, w, center, o);
        continue;
      }
#endif
      shadeRowTable(h, below, w, center, o);
    } else {
      int left = h[0];
      for (size_t x = 0; x < w; ++x) {
        int c = h[4 * x];
        o[x] = shade(S, g, c - left, below[4 * x] - c);
        left = c;
      }
    }
  }
}
