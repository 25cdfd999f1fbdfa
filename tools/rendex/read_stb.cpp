// BMP, TGA, GIF (first frame), PSD (composite), HDR, PNM and Softimage PIC through stb_image.
// 16-bit sources are loaded as 16 bits and HDR as floats, then reduced by our own loop.
#include <stb/stb_image.h>

#include <cstdio>
#include <memory>

#include "readers.h"

namespace pixmo::tools {

// The header bytes go unused because stbi_info opens the path itself and parses the header, so any
// layout stb_image can describe is accepted.
bool identifyStb(const char* path, const uint8_t*, size_t) {
    int w, h, c;
    return stbi_info(path, &w, &h, &c) != 0;
}

ReadResult readStb(const char* path, Raster& out, std::string& error) {
    int w = 0, h = 0, channels = 0;
    if (!stbi_info(path, &w, &h, &channels)) {
        error = stbi_failure_reason();
        return ReadResult::Failed;
    }
    // stb_image counts 1 for grey, 2 for grey with alpha, 3 for RGB and 4 for RGBA.
    out.grey = channels <= 2;
    out.hasAlpha = channels == 2 || channels == 4;
    // The signs are tested before the casts, since a negative size would turn into a huge unsigned
    // one.
    if (w <= 0 || h <= 0 || !out.allocate(uint32_t(w), uint32_t(h), error)) {
        if (error.empty()) error = "bad image size";
        return ReadResult::Failed;
    }
    int n = 0;
    // A void pointer lets one owner hold bytes, shorts or floats; `kind` remembers which.
    std::unique_ptr<void, void (*)(void*)> data(nullptr, stbi_image_free);
    int kind = 0;  // 0 bytes, 1 shorts, 2 floats
    if (stbi_is_hdr(path)) {
        data.reset(stbi_loadf(path, &w, &h, &n, 0));
        kind = 2;
    } else if (stbi_is_16_bit(path)) {
        data.reset(stbi_load_16(path, &w, &h, &n, 0));
        kind = 1;
    } else {
        data.reset(stbi_load(path, &w, &h, &n, 0));
    }
    if (!data) {
        error = stbi_failure_reason();
        return ReadResult::Failed;
    }
    // Each stb call opens the file anew, while the rows were allocated from the first look. A
    // different size or channel count would make the loop below index the wrong samples.
    if (uint32_t(w) != out.width || uint32_t(h) != out.height || n != channels) {
        error = "image changed while reading";
        return ReadResult::Failed;
    }
    for (uint32_t y = 0; y < out.height; ++y) {
        // Counted in samples, not bytes: row 2 of a 640-pixel RGB image starts at 3840, and the
        // typed pointer scales that.
        size_t offset = size_t(y) * out.width * n;
        if (kind == 2)
            packRow(static_cast<const float*>(data.get()) + offset, n, out.width, out.row(y));
        else if (kind == 1)
            packRow(static_cast<const uint16_t*>(data.get()) + offset, n, out.width, out.row(y));
        else
            packRow(static_cast<const uint8_t*>(data.get()) + offset, n, out.width, out.row(y));
    }
    return ReadResult::Ok;
}

}  // namespace pixmo::tools
