#pragma once
// The bitmap font compiled into the program: one fixed cell per byte value,
// rows stored top-down, the leftmost pixel in the high bit.
#include <cstdint>

struct FixedFont {
  int cellWidth;          // widest advance, in pixels
  int height;             // rows per glyph
  int descent;            // rows below the base line
  uint8_t advance[256];   // pen advance of each glyph
  uint8_t rows[256][13];  // glyph rows, top row first
};

extern const FixedFont kFixedFont;
