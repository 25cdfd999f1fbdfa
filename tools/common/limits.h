// The largest picture the converters take, decided before anything is allocated: the image
// library's limit (PIXMO_MAX_PIXELS, imagefile/limits.h).
#pragma once
#include <cstdint>
#include <string>

#include "imagefile/limits.h"

namespace pixmo::tools {

inline uint64_t maxPixels() { return imgMaxPixels(); }

// False with a message naming the size and the limit when w x h is beyond it.
bool pictureFits(uint64_t w, uint64_t h, std::string& error);

}  // namespace pixmo::tools
