// The control bar's icons: 16 x 16 pictures drawn for this program and built into it, one
// per icon number the bar's table names.
#pragma once

#include <cstdint>

inline constexpr int kIconSize = 16;

enum IconId {
  kIconToIn = 128,      // |<<  go to the in point
  kIconPrevious = 129,  // <|   previous frame
  kIconPlayBackward = 130,
  kIconPlayForward = 131,
  kIconPause = 132,
  kIconSwing = 133,
  kIconMatte = 134,
  kIconColour = 135,
  kIconDepth = 136,
  kIconToOut = 138,  // >>|  go to the out point
  kIconNext = 139,   // |>   next frame
};

// The icon's pixels as 0xRRGGBB, row by row from the top; null for an unknown number.
const uint32_t* IconPixels(int id);
