/*
 * Writes a Raster as one native image: opens the stream, applies the options, sends an optional
 * comment chunk and the header, then the rows one by one from the top, each reordered for the
 * writer. Once the stream is open, the first failing code stays in `result`, skips the remaining
 * writes and is turned into text at the end.
 */
#include "common/native_out.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imagefile/iff.h"
#include "imagefile/writer.h"

namespace pixmo::tools {

namespace {
std::string describe(int code) {
    char text[IFF_ERROR_TEXT_SIZE];
    return iffErrorText(code, text);
}
// The writer takes blue, green, red, alpha.
void toWriterOrder(const uint8_t* s, size_t width, uint8_t* d) {
    for (size_t x = 0; x < width; ++x, s += 4, d += 4) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = s[3];
    }
}
}  // namespace

bool writeNative(const char* path, const Raster& raster, std::string& error, const NativeOptions& options) {
    FILE* stream = path ? fopen(path, "wb") : stdout;
    if (!stream) {
        error = strerror(errno);
        return false;
    }
    auto* image = new ImageFile{};
    image->root.stream = stream;
    image->root.name = path ? path : "stdout";
    if (int r = imgOpenWrite(image)) {
        error = describe(r);
        return false;
    }
    // Set after opening, which clears the low flag bits.
    if (options.compressOnPipe) image->root.flags |= IFF_F_ALLOW_RECOMPRESS;
    if (options.compression >= 0) imgSetCompression(image, options.compression);
    int result = 0;
    // The length counts the terminating null, so "ab" makes a chunk of 3 bytes.
    if (options.comment)
        result = iffWriteChunk(image->block, iffId("COMT"), int32_t(strlen(options.comment) + 1), options.comment);

    uint32_t flags = 0;
    if (options.matteOnly)
        flags = IMG_MATTE_ONLY | (raster.hasAlpha ? IMG_MATTE : 0);
    else
        flags = (raster.grey ? 0 : IMG_COLOR) | (raster.hasAlpha ? IMG_MATTE : 0) | (options.lowBits ? IMG_RGB12 : 0);
    if (raster.hasDepth) flags |= IMG_ZBUF;

    image->state |= IMG_STATE_TOP_DOWN;
    if (result == 0) result = imgWriteHeader(image, raster.width, raster.height, flags, 0);
    std::vector<uint8_t> line(size_t(raster.width) * 4), low(options.lowBits ? line.size() : 0);
    // Matte-only output of a raster without alpha has no samples to send, so each row then passes
    // null instead of `line`; depth may still go along.
    const bool colour = !(options.matteOnly && !raster.hasAlpha);
    for (uint32_t y = 0; y < raster.height && result == 0; ++y) {
        toWriterOrder(raster.row(y), raster.width, line.data());
        if (options.lowBits) toWriterOrder(options.lowBits + size_t(y) * raster.width * 4, raster.width, low.data());
        const float* z = raster.hasDepth ? raster.depth.data() + size_t(y) * raster.width : nullptr;
        result = imgWriteLine(image, colour ? line.data() : nullptr, z, options.lowBits ? low.data() : nullptr);
    }
    // The close runs even after a failed write, but its own code counts only if nothing failed
    // earlier, so the first cause is the one reported.
    int closed = imgCloseWrite(image);
    if (result == 0) result = closed;
    if (result != 0) {
        error = describe(result);
        // A partly written file is deleted; bytes already sent to the standard output cannot be
        // taken back.
        if (path) remove(path);
        return false;
    }
    return true;
}

}  // namespace pixmo::tools
