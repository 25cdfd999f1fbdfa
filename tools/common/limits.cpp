#include "common/limits.h"

#include <cerrno>
#include <cstdlib>

namespace pixmo::tools {

uint64_t maxPixels() {
    const char* text = getenv("PIXMO_MAX_PIXELS");
    if (!text || !*text) return kDefaultMaxPixels;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (*end || errno || v == 0 || *text == '-') return kDefaultMaxPixels;
    return v;
}

bool pictureFits(uint64_t w, uint64_t h, std::string& error) {
    const uint64_t limit = maxPixels();
    if (w <= limit && h <= limit && w * h <= limit) return true;
    error = "picture of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is beyond the limit of " +
            std::to_string(limit) + " pixels (PIXMO_MAX_PIXELS)";
    return false;
}

}  // namespace pixmo::tools
