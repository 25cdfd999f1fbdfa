#include "imagefile/limits.h"

#include <cerrno>
#include <cstdlib>
#if defined(__linux__)
#include <sys/mman.h>
#endif

uint64_t imgMaxPixels() {
  const char* text = std::getenv("PIXMO_MAX_PIXELS");
  if (!text || *text < '0' || *text > '9') return IMG_DEFAULT_MAX_PIXELS;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (*end || errno || v == 0) return IMG_DEFAULT_MAX_PIXELS;
  return v;
}

void imgAdviseLargePages(const void* data, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kLarge = uintptr_t(2) << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLarge - 1);
  if (data && end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}
