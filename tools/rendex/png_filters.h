// PNG's row filters undone: each row of bytes was stored as its difference from a prediction
// made of the byte one pixel to the left (a), the byte above (b) and the byte above-left (c):
// none, sub (a), up (b), average ((a + b) / 2) or Paeth (whichever of a, b, c is nearest to
// a + b - c, ties to a, then b). Bytes left of the row and above the first row count as 0.
#pragma once
#include <cstddef>
#include <cstdint>

namespace pixmo::tools {

// Undoes filter `type` (0 to 4; others leave the row as it is) of `row`, `bytes` long, in
// place; `prior` is the row above, already undone (zeros for the first); `bpp` the bytes of
// a pixel, 1 to 8. `row` and `prior` may be read up to 8 bytes past their ends.
void unfilterRow(int type, uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp);

// The same in plain C++, byte by byte: where there is no vector path, and what it is tested
// against.
void unfilterRowPortable(int type, uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp);

}  // namespace pixmo::tools
