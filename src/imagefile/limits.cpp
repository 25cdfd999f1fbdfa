#include "imagefile/limits.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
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

namespace {
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHeapOnly = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapOnly = true;
#else
constexpr bool kHeapOnly = false;
#endif
#else
constexpr bool kHeapOnly = false;
#endif

constexpr size_t kLargePage = size_t(2) << 20;

#if defined(__linux__)
// Whole pages only: a tail short of a large page stays in small pages rather than taking a
// whole large one, so a plane holds no more memory than it has bytes.
size_t MappedLength(size_t bytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return (bytes + page - 1) & ~(page - 1);
}
#endif
}  // namespace

bool imgPlaneMapped(size_t bytes) {
#if defined(__linux__)
  return !kHeapOnly && bytes >= IMG_MAPPED_PLANE_BYTES;
#else
  (void)bytes;
  return false;
#endif
}

void* imgAllocatePlane(size_t bytes) {
#if defined(__linux__)
  if (imgPlaneMapped(bytes)) {
    // A large page more than needed, so that the plane can start on a large-page boundary;
    // what lies before and after it goes back at once.
    const size_t length = MappedLength(bytes);
    if (length < bytes || length > SIZE_MAX - kLargePage) return nullptr;
    void* base = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    const uintptr_t b = reinterpret_cast<uintptr_t>(base);
    const uintptr_t at = (b + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
    if (at > b) munmap(base, at - b);
    if (b + kLargePage > at) munmap(reinterpret_cast<void*>(at + length), b + kLargePage - at);
#if defined(MADV_HUGEPAGE)
    madvise(reinterpret_cast<void*>(at), length, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(at);
  }
#endif
  return std::malloc(bytes ? bytes : 1);
}

void imgReleasePlane(void* data, size_t bytes) {
  if (!data) return;
#if defined(__linux__)
  if (imgPlaneMapped(bytes)) {
    munmap(data, MappedLength(bytes));
    return;
  }
#endif
  std::free(data);
}
void imgTakePages(void* data, size_t bytes, bool largePages) {
  if (!data || bytes == 0) return;
#if defined(__linux__)
  if (imgPlaneMapped(bytes)) {
    const size_t length = MappedLength(bytes);
#if defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    // Before any page is touched, or the advice changes nothing of what is there.
    madvise(data, length, largePages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#else
    (void)largePages;
#endif
    // A write into each page takes it (a new plane is all zeros): ordinary page faults,
    // which other threads' faults and mappings do not wait on, as they wait on a
    // MADV_POPULATE_WRITE in progress.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    volatile uint8_t* p = static_cast<uint8_t*>(data);
    for (size_t at = 0; at < length; at += page) p[at] = 0;
    return;
  }
#endif
  (void)largePages;
  std::memset(data, 0, bytes);
}
