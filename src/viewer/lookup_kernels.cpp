#include "viewer/lookup_kernels.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PIXMO_HAVE_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace {

bool isIdentity(const uint8_t* table) {
  for (int i = 0; i < 256; ++i)
    if (table[i] != i) return false;
  return true;
}

// Red with green and blue with matte each go through one 65536-entry table,
// halving the lookups of the pass. The pair tables are rebuilt only when the
// byte tables they were made from change; a pair whose two tables are both
// identities is copied instead of looked up.
struct PairTables {
  uint8_t source[4][256];
  bool valid = false;
  bool lowLooked = true, highLooked = true;  // bytes 0-1 and 2-3 need their table
  std::unique_ptr<uint16_t[]> low, high;     // bytes 0-1 and 2-3 of a pixel
};

const PairTables& pairTablesFor(const uint8_t* const (&forByte)[4]) {
  static PairTables pairs;
  bool same = pairs.valid;
  for (int b = 0; b < 4 && same; ++b) same = std::memcmp(pairs.source[b], forByte[b], 256) == 0;
  if (same) return pairs;
  for (int b = 0; b < 4; ++b) std::memcpy(pairs.source[b], forByte[b], 256);
  if (!pairs.low) {
    pairs.low.reset(new uint16_t[65536]);
    pairs.high.reset(new uint16_t[65536]);
  }
  for (uint32_t i = 0; i < 65536; ++i) {
    pairs.low[i] = static_cast<uint16_t>(pairs.source[0][i & 0xFF] | pairs.source[1][i >> 8] << 8);
    pairs.high[i] = static_cast<uint16_t>(pairs.source[2][i & 0xFF] | pairs.source[3][i >> 8] << 8);
  }
  pairs.lowLooked = !isIdentity(pairs.source[0]) || !isIdentity(pairs.source[1]);
  pairs.highLooked = !isIdentity(pairs.source[2]) || !isIdentity(pairs.source[3]);
  pairs.valid = true;
  return pairs;
}

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void store16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// One pair of bytes through its table, or copied when the table is an identity.
template <bool Looked>
inline uint16_t pair(const uint16_t* __restrict table, uint32_t index) {
  return Looked ? table[index] : static_cast<uint16_t>(index);
}

// The pass is bound by each core's loads and instructions, not by memory: of four pixels, two
// read each index straight from memory and two take theirs from one eight-byte load by shifts,
// so both the load ports and the arithmetic units have work.
// Out of line: inlined into its caller, the loop lost what it knew of the tables' aliasing and
// stored every result on its own.
template <bool Low, bool High>
__attribute__((noinline)) void lookupPairsRun(const uint8_t* __restrict src,
                                              uint8_t* __restrict dst, size_t bytes,
                                              const uint16_t* __restrict low,
                                              const uint16_t* __restrict high) {
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    uint64_t w;
    std::memcpy(&w, src + i, 8);
    store16(dst + i, pair<Low>(low, static_cast<uint16_t>(w)));
    store16(dst + i + 2, pair<High>(high, static_cast<uint16_t>(w >> 16)));
    store16(dst + i + 4, pair<Low>(low, static_cast<uint16_t>(w >> 32)));
    store16(dst + i + 6, pair<High>(high, static_cast<uint16_t>(w >> 48)));
    store16(dst + i + 8, pair<Low>(low, load16(src + i + 8)));
    store16(dst + i + 10, pair<High>(high, load16(src + i + 10)));
    store16(dst + i + 12, pair<Low>(low, load16(src + i + 12)));
    store16(dst + i + 14, pair<High>(high, load16(src + i + 14)));
  }
  for (; i < bytes; i += 4) {
    store16(dst + i, pair<Low>(low, load16(src + i)));
    store16(dst + i + 2, pair<High>(high, load16(src + i + 2)));
  }
}

void lookupPortable(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t bytes,
                    const uint8_t* const (&forByte)[4]) {
  const PairTables& t = pairTablesFor(forByte);
  const uint16_t* low = t.low.get();
  const uint16_t* high = t.high.get();
  if (t.lowLooked && t.highLooked)
    lookupPairsRun<true, true>(src, dst, bytes, low, high);
  else if (t.lowLooked)
    lookupPairsRun<true, false>(src, dst, bytes, low, high);
  else if (t.highLooked)
    lookupPairsRun<false, true>(src, dst, bytes, low, high);
  else
    std::memmove(dst, src, bytes);
}

#ifdef PIXMO_HAVE_X86_KERNELS

#define PIXMO_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The distinct non-identity tables of a pass, each with the bytes of a
// 64-byte block it serves. Usually one: the same curve on red, green and blue.
struct TableGroups {
  int count = 0;
  const uint8_t* table[4];
  uint64_t positions[4];
};

TableGroups groupTables(const uint8_t* const (&forByte)[4]) {
  TableGroups g;
  for (int b = 0; b < 4; ++b) {
    if (isIdentity(forByte[b])) continue;
    uint64_t bytes = 0x1111111111111111ull << b;
    int k = 0;
    while (k < g.count && std::memcmp(g.table[k], forByte[b], 256) != 0) ++k;
    if (k == g.count) {
      g.table[k] = forByte[b];
      g.positions[k] = 0;
      ++g.count;
    }
    g.positions[k] |= bytes;
  }
  return g;
}

// A 256-entry table as two 128-entry halves, each a pair of registers that
// one two-source byte permute indexes with the low seven bits. Every byte is
// replaced by exactly one permute (its group, its half), so the permutes can
// be chained on one register: bytes outside the mask pass through unchanged.
struct VbmiTable {
  __m512i q[4];
  __mmask64 positions;
};

PIXMO_VBMI inline __m512i lookupBlock(__m512i v, const VbmiTable* t, int count) {
  __mmask64 upper = _mm512_movepi8_mask(v);
  __m512i r = v;
  for (int k = 0; k < count; ++k) {
    r = _mm512_mask2_permutex2var_epi8(t[k].q[0], r, _kandn_mask64(upper, t[k].positions),
                                       t[k].q[1]);
    r = _mm512_mask2_permutex2var_epi8(t[k].q[2], r, _kand_mask64(upper, t[k].positions),
                                       t[k].q[3]);
  }
  return r;
}

template <int Count>
PIXMO_VBMI void lookupVbmiRun(const uint8_t* src, uint8_t* dst, size_t bytes, const VbmiTable* t) {
  size_t i = 0;
  for (; i + 256 <= bytes; i += 256) {
    __m512i a = _mm512_loadu_si512(src + i);
    __m512i b = _mm512_loadu_si512(src + i + 64);
    __m512i c = _mm512_loadu_si512(src + i + 128);
    __m512i d = _mm512_loadu_si512(src + i + 192);
    _mm512_storeu_si512(dst + i, lookupBlock(a, t, Count));
    _mm512_storeu_si512(dst + i + 64, lookupBlock(b, t, Count));
    _mm512_storeu_si512(dst + i + 128, lookupBlock(c, t, Count));
    _mm512_storeu_si512(dst + i + 192, lookupBlock(d, t, Count));
  }
  for (; i < bytes; i += 64) {
    size_t left = bytes - i;
    __mmask64 live = left >= 64 ? ~0ull : (1ull << left) - 1;
    __m512i v = _mm512_maskz_loadu_epi8(live, src + i);
    _mm512_mask_storeu_epi8(dst + i, live, lookupBlock(v, t, Count));
  }
  _mm256_zeroupper();  // dirty upper halves would slow the scalar code that follows
}

PIXMO_VBMI void lookupVbmi(const uint8_t* src, uint8_t* dst, size_t bytes,
                           const uint8_t* const (&forByte)[4]) {
  TableGroups g = groupTables(forByte);
  VbmiTable t[4];
  for (int k = 0; k < g.count; ++k) {
    for (int j = 0; j < 4; ++j) t[k].q[j] = _mm512_loadu_si512(g.table[k] + 64 * j);
    t[k].positions = g.positions[k];
  }
  switch (g.count) {
    case 0:
      std::memmove(dst, src, bytes);
      break;
    case 1:
      lookupVbmiRun<1>(src, dst, bytes, t);
      break;
    case 2:
      lookupVbmiRun<2>(src, dst, bytes, t);
      break;
    case 3:
      lookupVbmiRun<3>(src, dst, bytes, t);
      break;
    default:
      lookupVbmiRun<4>(src, dst, bytes, t);
      break;
  }
}

#define PIXMO_AVX2 __attribute__((target("avx2")))

// The pair tables with their results gathered in a vector register: four pixels, eight
// lookups, one store. Two pixels take their indices from one eight-byte load by shifts and
// two read them straight from memory, so the load ports, the arithmetic units and the
// vector units all have work.
PIXMO_AVX2 void lookupPairsAvx2(const uint8_t* __restrict src, uint8_t* __restrict dst,
                                size_t bytes, const uint16_t* __restrict low,
                                const uint16_t* __restrict high) {
  size_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    uint64_t w;
    std::memcpy(&w, src + i, 8);
    __m128i a = _mm_cvtsi32_si128(low[static_cast<uint16_t>(w)]);
    a = _mm_insert_epi16(a, high[static_cast<uint16_t>(w >> 16)], 1);
    __m128i b = _mm_cvtsi32_si128(low[static_cast<uint16_t>(w >> 32)]);
    b = _mm_insert_epi16(b, high[w >> 48], 1);
    __m128i c = _mm_cvtsi32_si128(low[load16(src + i + 8)]);
    c = _mm_insert_epi16(c, high[load16(src + i + 10)], 1);
    __m128i d = _mm_cvtsi32_si128(low[load16(src + i + 12)]);
    d = _mm_insert_epi16(d, high[load16(src + i + 14)], 1);
    const __m128i q = _mm_unpacklo_epi64(_mm_unpacklo_epi32(a, b), _mm_unpacklo_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), q);
  }
  for (; i < bytes; i += 4) {
    store16(dst + i, low[load16(src + i)]);
    store16(dst + i + 2, high[load16(src + i + 2)]);
  }
}

// Pairs of identity tables are copied by the portable runs, which then look up one pair a
// pixel.
PIXMO_AVX2 void lookupAvx2(const uint8_t* src, uint8_t* dst, size_t bytes,
                           const uint8_t* const (&forByte)[4]) {
  const PairTables& t = pairTablesFor(forByte);
  if (t.lowLooked && t.highLooked)
    lookupPairsAvx2(src, dst, bytes, t.low.get(), t.high.get());
  else
    lookupPortable(src, dst, bytes, forByte);
}

#endif  // PIXMO_HAVE_X86_KERNELS

}  // namespace

bool VectorKernelAllowed(LookupKernel kernel) {
  static const LookupKernel ceiling = [] {
    const char* v = std::getenv("PIXMO_KERNELS");
    if (v && std::strcmp(v, "portable") == 0) return LookupKernel::Portable;
    if (v && std::strcmp(v, "avx2") == 0) return LookupKernel::Avx2;
    return LookupKernel::Avx512Vbmi;
  }();
  return static_cast<int>(kernel) <= static_cast<int>(ceiling);
}

bool LookupKernelAvailable(LookupKernel kernel) {
  switch (kernel) {
    case LookupKernel::Portable:
      return true;
    case LookupKernel::Avx2:
#ifdef PIXMO_HAVE_X86_KERNELS
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case LookupKernel::Avx512Vbmi:
#ifdef PIXMO_HAVE_X86_KERNELS
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi");
#else
      return false;
#endif
  }
  return false;
}

LookupKernel BestLookupKernel() {
  static const LookupKernel best = [] {
    for (LookupKernel k : {LookupKernel::Avx512Vbmi, LookupKernel::Avx2})
      if (LookupKernelAvailable(k) && VectorKernelAllowed(k)) return k;
    return LookupKernel::Portable;
  }();
  return best;
}

const char* LookupKernelName(LookupKernel kernel) {
  switch (kernel) {
    case LookupKernel::Avx512Vbmi:
      return "avx512-vbmi";
    case LookupKernel::Avx2:
      return "avx2";
    default:
      return "portable";
  }
}

void PrepareLookupBytes(LookupKernel kernel, const uint8_t* const (&forByte)[4]) {
  // The byte-permute kernel keeps its tables in registers; the others share the pair tables.
  if (kernel != LookupKernel::Avx512Vbmi) pairTablesFor(forByte);
}

void LookupBytes(LookupKernel kernel, const uint8_t* src, uint8_t* dst, size_t bytes,
                 const uint8_t* const (&forByte)[4]) {
#ifdef PIXMO_HAVE_X86_KERNELS
  if (kernel == LookupKernel::Avx512Vbmi) {
    lookupVbmi(src, dst, bytes, forByte);
    return;
  }
  if (kernel == LookupKernel::Avx2) {
    lookupAvx2(src, dst, bytes, forByte);
    return;
  }
#endif
  (void)kernel;
  lookupPortable(src, dst, bytes, forByte);
}
