// The byte-level pass behind ApplyLookups: each byte of a run of four-byte
// pixels goes through the table of its position in the pixel.
#pragma once

#include <cstddef>
#include <cstdint>

enum class LookupKernel {
  Portable,  // two-byte pair tables, any processor
  // The pair tables with results gathered in vector registers: sixteen byte shuffles a
  // block, or eight-lane gathers, took longer than the pair tables' loads.
  Avx2,
  Avx512Vbmi,  // byte permutes straight from registers
};

// PIXMO_KERNELS=portable in the environment keeps every vector kernel of the
// viewer unused (avx2: none beyond AVX2), so the portable loops can be run
// and measured on any processor.
bool VectorKernelAllowed(LookupKernel kernel);

// The fastest kernel this processor runs and the environment allows.
LookupKernel BestLookupKernel();
bool LookupKernelAvailable(LookupKernel kernel);
const char* LookupKernelName(LookupKernel kernel);

// dst[i] = forByte[i % 4][src[i]] for i < bytes; bytes is a multiple of 4.
// The kernel must be available. Calls on several threads at once, each on its own part of a
// frame, are safe once PrepareLookupBytes has seen the same tables.
void PrepareLookupBytes(LookupKernel kernel, const uint8_t* const (&forByte)[4]);
void LookupBytes(LookupKernel kernel, const uint8_t* src, uint8_t* dst, size_t bytes,
                 const uint8_t* const (&forByte)[4]);
