// The largest picture the converters take, decided before anything is allocated.
#pragma once
#include <cstdint>
#include <string>

namespace pixmo::tools {

// Pixels in one picture: 16384 x 16384 by default (a 16K frame fits, at 4 bytes a pixel 1 GiB);
// the environment variable PIXMO_MAX_PIXELS, a positive whole number, sets another limit.
constexpr uint64_t kDefaultMaxPixels = uint64_t(16384) * 16384;
uint64_t maxPixels();

// False with a message naming the size and the limit when w x h is beyond it.
bool pictureFits(uint64_t w, uint64_t h, std::string& error);

}  // namespace pixmo::tools
