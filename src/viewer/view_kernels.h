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

// The linear Z view's range: the smallest and largest depths that are neither 0 nor a
// non-number (an infinity counts for neither unless it is the only one); false when none is.
// lowest and highest start at FLT_MAX and -FLT_MAX.
bool ZLinearRange(LookupKernel kernel, const float* z, size_t pixels, float* lowest,
                  float* highest);

// out pixel i = gray of the linear Z view's level for depth i: 0 for a depth of 0 or when
// the level is not a number, else 255 - (z - lowest) * perUnit in doubles, clamped to 55..255
// and truncated. out may be z itself (the view converts the plane in place).
void ZLinearPixels(LookupKernel kernel, const float* z, uint8_t* out, size_t pixels, double lowest,
                   double perUnit);
