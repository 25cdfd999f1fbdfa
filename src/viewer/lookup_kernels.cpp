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
// byte tables they were made from change.
struct PairTables {
  uint8_t source[4][256];
  bool valid = false;
  std::unique_ptr<uint16_t[]> low, high;  // bytes 0-1 and 2-3 of a pixel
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
  pairs.valid = true;
  return pairs;
}

void lookupPortable(const uint8_t* __restrict src, uint8_t* __restrict dst, size_t bytes,
                    const uint8_t* const (&forByte)[4]) {
  const PairTables& t = pairTablesFor(forByte);
  const uint16_t* __restrict low = t.low.get();
  const uint16_t* __restrict high = t.high.get();
  for (size_t i = 0; i < bytes; i += 4) {
    uint32_t p;
    std::memcpy(&p, src + i, 4);
    uint32_t q = static_cast<uint32_t>(low[p & 0xFFFF]) | static_cast<uint32_t>(high[p >> 16])
                                                              << 16;
    std::memcpy(dst + i, &q, 4);
  }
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

// A 256-entry table as sixteen rows of sixteen, each row in both lanes of a
// register. The index's low four bits pick an entry in every row with one
// shuffle each; its bits 4 to 7 then pick the row by halving the candidates
// with byte blends (a blend reads bit 7, so each bit is shifted up there).
struct Avx2Table {
  __m256i row[16];
  __m256i positions;  // 0xFF on the bytes of a pixel this table serves
};

PIXMO_AVX2 inline __m256i lookupRows(__m256i x, const __m256i* row) {
  const __m256i low = _mm256_and_si256(x, _mm256_set1_epi8(0x0F));
  const __m256i bit4 = _mm256_slli_epi16(x, 3);
  const __m256i bit5 = _mm256_slli_epi16(x, 2);
  const __m256i bit6 = _mm256_slli_epi16(x, 1);
  __m256i half[8];
  for (int j = 0; j < 8; ++j)
    half[j] = _mm256_blendv_epi8(_mm256_shuffle_epi8(row[2 * j], low),
                                 _mm256_shuffle_epi8(row[2 * j + 1], low), bit4);
  __m256i quarter[4];
  for (int j = 0; j < 4; ++j) quarter[j] = _mm256_blendv_epi8(half[2 * j], half[2 * j + 1], bit5);
  __m256i eighth0 = _mm256_blendv_epi8(quarter[0], quarter[1], bit6);
  __m256i eighth1 = _mm256_blendv_epi8(quarter[2], quarter[3], bit6);
  return _mm256_blendv_epi8(eighth0, eighth1, x);
}

// One table for the bytes of `positions` (Whole: for every byte); the others pass through.
template <bool Whole>
PIXMO_AVX2 inline __m256i lookupAvx2Block(__m256i x, const Avx2Table& t) {
  if (Whole) return lookupRows(x, t.row);
  return _mm256_blendv_epi8(x, lookupRows(x, t.row), t.positions);
}

template <bool Whole>
PIXMO_AVX2 void lookupAvx2Run(const uint8_t* src, uint8_t* dst, size_t bytes, const Avx2Table& t) {
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), lookupAvx2Block<Whole>(a, t));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 32), lookupAvx2Block<Whole>(b, t));
  }
  for (; i < bytes; i += 32) {
    // The last block goes through a copy so nothing past the end is read or written.
    alignas(32) uint8_t block[32] = {};
    size_t left = bytes - i < 32 ? bytes - i : 32;
    std::memcpy(block, src + i, left);
    __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(block));
    _mm256_store_si256(reinterpret_cast<__m256i*>(block), lookupAvx2Block<Whole>(v, t));
    std::memcpy(dst + i, block, left);
  }
  _mm256_zeroupper();
}

// One distinct table (the same curve on red, green and blue, or a single channel's): each
// more table would cost another sixteen shuffles a block, where the pair tables cost the same
// for any mix, so two or more go the portable way.
PIXMO_AVX2 void lookupAvx2(const uint8_t* src, uint8_t* dst, size_t bytes,
                           const uint8_t* const (&forByte)[4]) {
  const TableGroups g = groupTables(forByte);
  if (g.count == 0) {
    std::memmove(dst, src, bytes);
    return;
  }
  if (g.count > 1) {
    lookupPortable(src, dst, bytes, forByte);
    return;
  }
  Avx2Table t;
  for (int j = 0; j < 16; ++j)
    t.row[j] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(g.table[0] + 16 * j)));
  uint32_t word = 0;
  for (int b = 0; b < 4; ++b)
    if (g.positions[0] & (1ull << b)) word |= 0xFFu << (8 * b);
  t.positions = _mm256_set1_epi32(static_cast<int>(word));
  if (g.positions[0] == ~0ull)
    lookupAvx2Run<true>(src, dst, bytes, t);
  else
    lookupAvx2Run<false>(src, dst, bytes, t);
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
