#include "shell/identify.h"

#include <cstdio>
#include <cstring>

int IdentifyImageBytes(const unsigned char* b, size_t n) {
  if (n < 4) return -1;
  static const unsigned char kTagged[4] = {0x87, 0xCF, 0x03, 0x2B};
  static const unsigned char kRendex[4] = {0x01, 0xDA, 0x01, 0x01};
  static const unsigned char kPictrans[4] = {0x02, 0x4A, 0x02, 0x0A};
  if (!std::memcmp(b, kTagged, 4)) {
    if (n < 8) return -1;
    unsigned word = b[4] | b[5] << 8 | b[6] << 16 | static_cast<unsigned>(b[7]) << 24;
    return word >= 1 && word <= 3 ? static_cast<int>(word) : 0;
  }
  bool form = !std::memcmp(b, "FOR", 3);
  bool group = form || !std::memcmp(b, "LIS", 3) || !std::memcmp(b, "CAT", 3);
  if (group) {
    if (n < 12) return -1;
    if (!std::memcmp(b + 8, "CIM", 3)) return form ? 4 : 5;
    return 6;
  }
  if (!std::memcmp(b, kRendex, 4)) return 7;
  if (!std::memcmp(b, kPictrans, 4)) return 8;
  return 0;
}

int IdentifyImageFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  unsigned char head[12];
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return IdentifyImageBytes(head, n);
}
