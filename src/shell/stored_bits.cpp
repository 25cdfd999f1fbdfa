#include "shell/stored_bits.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

uint32_t Be16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const unsigned char* p) { return Be16(p) << 16 | Be16(p + 2); }
uint32_t Le16(const unsigned char* p) { return uint32_t(p[1]) << 8 | p[0]; }
uint32_t Le32(const unsigned char* p) { return Le16(p + 2) << 16 | Le16(p); }

// TIFF: BitsPerSample (tag 258) of the first directory, read through `at` (offset, bytes,
// destination; false past the end), which may seek: directories often follow the picture.
template <typename ReadAt>
int TiffBits(bool le, ReadAt at) {
  unsigned char b[12];
  auto u16 = [&](const unsigned char* p) { return le ? Le16(p) : Be16(p); };
  auto u32 = [&](const unsigned char* p) { return le ? Le32(p) : Be32(p); };
  if (!at(4, 4, b)) return 0;
  const uint32_t dir = u32(b);
  if (!at(dir, 2, b)) return 0;
  const uint32_t entries = u16(b);
  int bits = 1;  // the default when the tag is missing
  for (uint32_t i = 0; i < entries && i < 4096; ++i) {
    if (!at(uint64_t(dir) + 2 + i * 12, 12, b)) return 0;
    const uint32_t tag = u16(b), type = u16(b + 2), count = u32(b + 4);
    if (tag != 258) continue;
    // Two shorts fit the entry; more are stored elsewhere, all alike.
    if (type == 3 && count > 2) {
      if (!at(u32(b + 8), 2, b + 8)) return 0;
    }
    bits = static_cast<int>(type == 3 ? u16(b + 8) : u32(b + 8));
  }
  return bits;
}

bool IsTiff(const unsigned char* b, size_t n) {
  return n >= 8 && (!std::memcmp(b, "II*\0", 4) || !std::memcmp(b, "MM\0*", 4));
}

}  // namespace

int StoredSampleBitsOf(const unsigned char* b, size_t n) {
  // PNG: a palette holds 8-bit colours whatever its index size.
  if (n >= 26 && !std::memcmp(b, "\x89PNG\r\n\x1a\n", 8)) return b[25] == 3 ? 8 : b[24];
  if (IsTiff(b, n))
    return TiffBits(b[0] == 'I', [b, n](uint64_t at, size_t len, unsigned char* out) {
      if (at + len > n) return false;
      std::memcpy(out, b + at, len);
      return true;
    });
  // OpenEXR holds half or float samples.
  if (n >= 4 && Le32(b) == 20000630u) return 16;
  if (n >= 804 && (!std::memcmp(b, "SDPX", 4) || !std::memcmp(b, "XPDS", 4))) return b[803];
  // SGI: magic, storage, then bytes per channel.
  if (n >= 4 && Be16(b) == 474) return b[3] * 8;
  // Binary and text PNM: the largest value after width and height.
  if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') {
    if (b[1] == '1' || b[1] == '4') return 1;
    long values[3] = {0, 0, 0};
    size_t at = 2;
    for (long& v : values) {
      while (at < n &&
             (b[at] == ' ' || b[at] == '\t' || b[at] == '\r' || b[at] == '\n' || b[at] == '#')) {
        if (b[at] == '#')
          while (at < n && b[at] != '\n') ++at;
        else
          ++at;
      }
      if (at >= n || b[at] < '0' || b[at] > '9') return 0;
      while (at < n && b[at] >= '0' && b[at] <= '9' && v < 1000000) v = v * 10 + (b[at++] - '0');
    }
    return values[2] > 255 ? 16 : 8;
  }
  if (n >= 26 && !std::memcmp(b, "8BPS", 4)) return static_cast<int>(Be16(b + 22));
  if (n >= 10 && !std::memcmp(b, "#?RADIANCE", 10)) return 32;
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8) return 8;
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return 8;
  if (n >= 6 && !std::memcmp(b, "GIF8", 4)) return 8;
  return 0;
}

int StoredSampleBits(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  unsigned char bytes[1024];
  const size_t n = std::fread(bytes, 1, sizeof bytes, f);
  int bits = 0;
  if (IsTiff(bytes, n)) {
    bits = TiffBits(bytes[0] == 'I', [f](uint64_t at, size_t len, unsigned char* out) {
      return at < (uint64_t(1) << 40) && fseeko(f, off_t(at), SEEK_SET) == 0 &&
             std::fread(out, 1, len, f) == len;
    });
  } else {
    bits = StoredSampleBitsOf(bytes, n);
  }
  std::fclose(f);
  return bits;
}
