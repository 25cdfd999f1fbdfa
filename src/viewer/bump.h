// The shaded relief of a gray picture, lit from (1, 1, 0.6): the arithmetic
// behind the bump views, free of any view state.
#pragma once

#include <cstddef>
#include <cstdint>

// Square root through a 1024-entry table (10 significant bits).
float SqrtApprox(float x);

// Shade of a pixel whose height rises by dx from its left neighbour and falls
// by dy towards the row before it; gain is the bump gain.
uint8_t BumpShade(float gain, int dx, int dy);

// Flat areas get this shade (trunc(255 / SqrtApprox(2.36) * 0.6)).
uint8_t BumpFlatShade();

inline constexpr int kBumpTableSide = 512;
// A table's allocation: the entries plus slack for four-byte reads of the last one.
inline constexpr size_t kBumpTableBytes = size_t{kBumpTableSide} * kBumpTableSide + 4;

// table[(dy + 256) * 512 + dx + 256] = BumpShade(gain, dx, dy) for dx, dy in -256..255.
void BuildBumpShadeTable(uint8_t* table, float gain);

// Shades rows [row0, row1) of a width x height picture whose heights are byte 0
// of 4-byte pixels, rows bottom-up; out holds one byte per pixel. With a table
// (built for the same gain, kBumpTableBytes long) every shade is read from it.
void ShadeRows(const uint8_t* heights, int width, int height, int row0, int row1, float gain,
               const uint8_t* table, uint8_t* out);

// How the table is read: entry by entry, with eight-lane (AVX2) or sixteen-lane
// (AVX-512) gathers, or with gathers where the slopes are steep and byte
// permutes from registers where they are gentle. ShadeRows uses the best this
// processor runs and the environment allows; the others stay reachable for
// tests and benchmarks.
enum class BumpTableKernel { Portable, Gather8, Gather, NearAndGather };
BumpTableKernel BestBumpTableKernel();
const char* BumpTableKernelName(BumpTableKernel kernel);
// ShadeRows with a given kernel, which must not be better than the best.
void ShadeRowsWith(BumpTableKernel kernel, const uint8_t* heights, int width, int height, int row0,
                   int row1, float gain, const uint8_t* table, uint8_t* out);
