#include "imagefile/limits.h"

#include <cerrno>
#include <cstdlib>

uint64_t imgMaxPixels() {
  const char* text = std::getenv("PIXMO_MAX_PIXELS");
  if (!text || *text < '0' || *text > '9') return IMG_DEFAULT_MAX_PIXELS;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (*end || errno || v == 0) return IMG_DEFAULT_MAX_PIXELS;
  return v;
}
