// samplegen's pictures: each pattern fills a Raster of the chosen size for one frame.
#pragma once
#include <cstdint>
#include <vector>

#include "common/raster.h"

namespace pixmo::tools {

// Frames of one beat of the beat pattern and of the click track: a film second.
constexpr int kBeatFrames = 24;

struct PatternParams {
  int frame = 1;
  uint32_t colour = 0xE08040;  // 0xRRGGBB for the solid pattern
};

struct Pattern {
  const char* name;
  const char* description;
  // Fills every pixel (rgba with alpha as the matte) and, when the raster has a depth
  // plane, the depth. `low` (same layout as rgba, may be null) takes the low bits of a
  // 12-bit picture in the high nibble of each byte.
  void (*fill)(Raster& raster, const PatternParams& params, std::vector<uint8_t>* low);
};

// Ends with a row whose name is null; the first row is the default.
extern const Pattern kPatterns[];
const Pattern* findPattern(const char* name);

}  // namespace pixmo::tools
