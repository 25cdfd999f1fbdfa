#include "shell/identify.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool ReadsNatively(ImageKind kind) {
  return kind == ImageKind::NativeForm || kind == ImageKind::NativeInGroup ||
         kind == ImageKind::OtherIffGroup;
}

bool ForPictrans(ImageKind kind) {
  return kind == ImageKind::Tagged1 || kind == ImageKind::Tagged2 || kind == ImageKind::Tagged3 ||
         kind == ImageKind::PictransMagic;
}

ImageKind IdentifyImageBytes(const unsigned char* b, size_t n) {
  if (n < 4) return ImageKind::Unreadable;
  static const unsigned char kTagged[4] = {0x87, 0xCF, 0x03, 0x2B};
  static const unsigned char kRendex[4] = {0x01, 0xDA, 0x01, 0x01};
  static const unsigned char kPictrans[4] = {0x02, 0x4A, 0x02, 0x0A};
  if (!std::memcmp(b, kTagged, 4)) {
    if (n < 8) return ImageKind::Unreadable;
    unsigned word = b[4] | b[5] << 8 | b[6] << 16 | static_cast<unsigned>(b[7]) << 24;
    if (word == 1) return ImageKind::Tagged1;
    if (word == 2) return ImageKind::Tagged2;
    if (word == 3) return ImageKind::Tagged3;
    return ImageKind::Foreign;
  }
  bool form = !std::memcmp(b, "FOR", 3);
  bool group = form || !std::memcmp(b, "LIS", 3) || !std::memcmp(b, "CAT", 3);
  if (group) {
    if (n < 12) return ImageKind::Unreadable;
    if (!std::memcmp(b + 8, "CIM", 3))
      return form ? ImageKind::NativeForm : ImageKind::NativeInGroup;
    return ImageKind::OtherIffGroup;
  }
  if (!std::memcmp(b, kRendex, 4)) return ImageKind::RendexMagic;
  if (!std::memcmp(b, kPictrans, 4)) return ImageKind::PictransMagic;
  return ImageKind::Foreign;
}

ImageKind IdentifyImageFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return ImageKind::Unreadable;
  unsigned char head[12];
  size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return IdentifyImageBytes(head, n);
}

ImageKind IdentifyImageStream(FILE* stream, const std::string& path, int* readError) {
  unsigned char head[12];
  ssize_t n;
  do {
    n = pread(fileno(stream), head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  const int error = n < 0 ? errno : 0;
  if (readError) *readError = error;
  if (n < 0) return error == ESPIPE ? IdentifyImageFile(path) : ImageKind::Unreadable;
  return IdentifyImageBytes(head, static_cast<size_t>(n));
}

bool StartsAsWave(FILE* stream) {
  unsigned char head[12];
  ssize_t n;
  do {
    n = pread(fileno(stream), head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  return n == 12 && !std::memcmp(head, "RIFF", 4) && !std::memcmp(head + 8, "WAVE", 4);
}

const char* SoundFormatOf(const unsigned char* bytes, size_t count) {
  if (count < 12) return nullptr;
  if (!std::memcmp(bytes, "RIFF", 4) && !std::memcmp(bytes + 8, "WAVE", 4)) return "WAVE";
  if (std::memcmp(bytes, "FORM", 4)) return nullptr;
  if (!std::memcmp(bytes + 8, "AIFF", 4)) return "AIFF";
  if (!std::memcmp(bytes + 8, "AIFC", 4)) return "AIFF-C";
  return nullptr;
}
