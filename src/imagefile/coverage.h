// Which parts of a picture its colour tiles leave uncovered, and which tiles reach outside it.
// A renderer that died between tiles, or a writer that placed a tile wrongly, leaves a picture
// that decodes without an error and still holds pixels nobody wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imagefile/image.h"

struct TileCoverage {
  // Rectangles no tile covers (inclusive, row 0 at the bottom): bands of rows whose uncovered
  // columns are the same, merged; at most `limit` of them are listed, uncoveredCount has all.
  std::vector<TileRect> uncovered;
  size_t uncoveredCount = 0;
  uint64_t uncoveredPixels = 0;
  // Tiles that reach past the picture's edges (or whose corners are reversed), as given.
  std::vector<TileRect> outside;
  size_t outsideCount = 0;
  bool complete() const { return uncoveredCount == 0 && outsideCount == 0; }
};

TileCoverage imgTileCoverage(uint32_t width, uint32_t height, const std::vector<TileRect>& tiles,
                             size_t limit = 16);
