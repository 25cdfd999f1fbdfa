// BMP, TGA, GIF (first frame), PSD (composite), HDR and Softimage PIC through stb_image (binary
// PNM has a reader of its own).
// 16-bit sources are loaded as 16 bits and HDR as floats, then reduced by our own loop.
#include <stb/stb_image.h>

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <memory>

#include "readers.h"

namespace pixmo::tools {

bool identifyStb(const char* path, const uint8_t*, size_t) {
  int w, h, c;
  return stbi_info(path, &w, &h, &c) != 0;
}

namespace {

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// The fewest bytes a file of this header can hold its w x h pixels in, for the formats whose
// pixels have a known least size (0 where no useful floor is known). The decoders read missing
// bytes as zeros, so without this a few header bytes would make a picture of any size.
uint64_t leastFileBytes(const uint8_t* head, size_t n, uint64_t w, uint64_t h) {
  if (n >= 34 && head[0] == 'B' && head[1] == 'M') {
    const uint32_t offset = le32(head + 10), bits = le16(head + 28), compression = le32(head + 30);
    if (compression == 0 || compression == 3)  // plain rows, padded to 4 bytes
      return offset + (w * bits + 31) / 32 * 4 * h;
    return 0;
  }
  if (n >= 8 && head[0] == 'G' && head[1] == 'I' && head[2] == 'F')
    return w * h / 4096;  // one code of at least 9 bits stands for at most 4096 pixels
  if (n >= 18 && (head[1] == 0 || head[1] == 1)) {  // TGA: no signature, the header decides
    const uint32_t type = head[2], bits = head[16];
    const uint64_t header =
        18 + uint64_t(head[0]) + uint64_t(head[1]) * le16(head + 5) * ((head[7] + 7) / 8);
    const uint64_t pixelBytes = (bits + 7) / 8;
    if (type == 1 || type == 2 || type == 3) return header + w * h * pixelBytes;
    if (type == 9 || type == 10 || type == 11)  // a packet holds at most 128 pixels
      return header + (w * h + 127) / 128 * (1 + pixelBytes);
  }
  return 0;
}

}  // namespace

ReadResult readStb(const char* path, ReadContext& context, Raster& out, std::string& error) {
  int w = 0, h = 0, channels = 0;
  if (!stbi_info(path, &w, &h, &channels)) {
    error = stbi_failure_reason();
    return ReadResult::Failed;
  }
  // A BMP stored top row first gives its height negative here; the pixels come the right way up.
  if (h < 0 && h != INT_MIN) h = -h;
  if (w > 0 && h > 0) {
    if (!pictureFits(uint64_t(w), uint64_t(h), error)) return ReadResult::Failed;
    uint8_t head[34] = {};
    size_t n = 0;
    struct stat st;
    if (FILE* f = fopen(path, "rb")) {
      n = fread(head, 1, sizeof head, f);
      if (fstat(fileno(f), &st) != 0) st.st_size = 0;
      fclose(f);
    }
    const uint64_t least = leastFileBytes(head, n, uint64_t(w), uint64_t(h));
    if (n > 0 && uint64_t(st.st_size) < least) {
      error = "file incomplete: " + std::to_string(w) + "x" + std::to_string(h) +
              " pixels need at least " + std::to_string(least) + " bytes, the file has " +
              std::to_string(st.st_size);
      return ReadResult::Failed;
    }
  }
  out.grey = channels <= 2;
  out.hasAlpha = channels == 2 || channels == 4;
  if (w <= 0 || h <= 0 || !out.allocate(uint32_t(w), uint32_t(h), error)) {
    if (error.empty()) error = "bad image size";
    return ReadResult::Failed;
  }
  int n = 0;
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
  if (uint32_t(w) != out.width || uint32_t(h) != out.height || n != channels) {
    error = "image changed while reading";
    return ReadResult::Failed;
  }
  for (uint32_t y = 0; y < out.height; ++y) {
    size_t offset = size_t(y) * out.width * n;
    if (kind == 2) {
      // Radiance pictures are linear light: through the look like every float source.
      if (!context.floatRow(static_cast<const float*>(data.get()) + offset, n, out.width,
                            out.row(y), error))
        return ReadResult::Failed;
    } else if (kind == 1)
      packRow(static_cast<const uint16_t*>(data.get()) + offset, n, out.width, out.row(y));
    else
      packRow(static_cast<const uint8_t*>(data.get()) + offset, n, out.width, out.row(y));
  }
  return ReadResult::Ok;
}

}  // namespace pixmo::tools
