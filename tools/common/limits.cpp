/*
 * Tests each side against the limit before multiplying, so a side of 2^40 under a smaller limit is
 * refused without forming w * h.
 */
#include "common/limits.h"

namespace pixmo::tools {

bool pictureFits(uint64_t w, uint64_t h, std::string& error) {
  const uint64_t limit = maxPixels();
  if (w <= limit && h <= limit && w * h <= limit) return true;
  error = "picture of " + std::to_string(w) + "x" + std::to_string(h) +
          " pixels is beyond the limit of " + std::to_string(limit) + " pixels (PIXMO_MAX_PIXELS)";
  return false;
}

}  // namespace pixmo::tools
