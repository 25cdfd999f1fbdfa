// One clear line instead of an abort when memory runs out anywhere in a converter.
#pragma once
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>

#include "common/limits.h"

namespace pixmo::tools {

// Runs `body` (the program's work, returning its status); a failed allocation or any other
// escaping exception ends the program with "PROGRAM: LABEL: reason" and status 1.
template <typename Body>
int guarded(const char* program, const char* label, Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    fprintf(stderr, "%s: %s: out of memory\n", program, label);
  } catch (const std::exception& e) {
    fprintf(stderr, "%s: %s: %s\n", program, label, e.what());
  }
  return 1;
}

// Caps the process's address space to what the largest allowed picture needs with room to
// spare, so a library that allocates from a damaged header ends in a failed allocation (one
// clear line through guarded) instead of in the kernel's out-of-memory killer. Sanitizer builds
// reserve far more than they use, so they keep their limit.
inline void capAddressSpace() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return;
#endif
#endif
  const uint64_t cap = (uint64_t(2) << 30) + maxPixels() * 24;
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= cap) return;
  limit.rlim_cur = rlim_t(cap);
  setrlimit(RLIMIT_AS, &limit);
#endif
}

}  // namespace pixmo::tools
