/*
 * Sizes the buffers of a picture and converts rows of 8-bit, 16-bit or float samples to 8-bit
 * RGBA. Callers set hasDepth before allocate, because the depth plane is sized only then.
 */
#include "raster.h"

#include <limits>

namespace pixmo::tools {

bool Raster::allocate(uint32_t w, uint32_t h, std::string& error) {
    if (w == 0 || h == 0) {
        error = "empty image";
        return false;
    }
    if (w > kMaxSide || h > kMaxSide) {
        error = "image of " + std::to_string(w) + "x" + std::to_string(h) +
                " pixels is larger than " + std::to_string(kMaxSide) + " on a side";
        return false;
    }
    width = w;
    height = h;
    // Widening first keeps the product out of 32-bit arithmetic, where 65535 x 65535 x 4 would
    // wrap.
    rgba.assign(size_t(w) * h * 4, 0);
    if (hasDepth) depth.assign(size_t(w) * h, 0.0f);
    return true;
}

namespace {
// Overloads let packRow pick the conversion from the sample type; 16-bit 32768, for example,
// becomes 128.
inline uint8_t to8(uint8_t v) { return v; }
inline uint8_t to8(uint16_t v) { return from16(v); }
inline uint8_t to8(float v) { return fromFloat(v); }
}  // namespace

template <typename T>
void packRow(const T* src, int channels, uint32_t width, uint8_t* dst) {
    for (uint32_t x = 0; x < width; ++x, src += channels, dst += 4) {
        if (channels >= 3) {
            dst[0] = to8(src[0]);
            dst[1] = to8(src[1]);
            dst[2] = to8(src[2]);
            dst[3] = channels >= 4 ? to8(src[3]) : 255;
        } else {
            dst[0] = dst[1] = dst[2] = to8(src[0]);
            dst[3] = channels == 2 ? to8(src[1]) : 255;
        }
    }
}

// The template body is visible only here, so each sample type the readers use must be instantiated
// for them to link.
template void packRow<uint8_t>(const uint8_t*, int, uint32_t, uint8_t*);
template void packRow<uint16_t>(const uint16_t*, int, uint32_t, uint8_t*);
template void packRow<float>(const float*, int, uint32_t, uint8_t*);

}  // namespace pixmo::tools
