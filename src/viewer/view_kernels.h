// The per-pixel loops behind the plane, luminance and bump views. Pixels are
// four bytes, red, green, blue, matte; a gray result is level, level, level, 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "viewer/lookup_kernels.h"

// Portable, or Avx2 where the processor has it and the environment allows
// vector kernels (the AVX-512 level runs the AVX2 loops).
LookupKernel BestViewKernel();

// out pixel i = gray of byte `byte` of src pixel i (255 minus it when reverse).
void PlanePixels(LookupKernel kernel, const uint8_t* src, uint8_t* out, size_t pixels, int byte,
                 bool reverse);

// out pixel i = gray of (red + 2 green + blue) / 4 of src pixel i.
void LuminancePixels(LookupKernel kernel, const uint8_t* src, uint8_t* out, size_t pixels);

// out pixel i = gray of levels[i].
void GrayPixels(LookupKernel kernel, const uint8_t* levels, uint8_t* out, size_t pixels);

// out channel c of pixel i = min(255, ((src c * scale + base) * shade[i]) >> 16) for red, green
// and blue; matte 0. (src * scale + base) * 255 must fit 32 bits.
void BumpColourPixels(LookupKernel kernel, const uint8_t* src, const uint8_t* shade, uint8_t* out,
                      size_t pixels, uint32_t scale, uint32_t base);
