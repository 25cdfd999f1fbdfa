// How large a picture readers build, decided before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Pixels in one picture: 16384 x 16384 by default (8K and 16K frames fit; 1 GiB at 4 bytes a
// pixel); the environment variable PIXMO_MAX_PIXELS, a positive whole number, sets another.
// A header or a tile claiming more is refused (IMG_BAD_SIZE).
constexpr uint64_t IMG_DEFAULT_MAX_PIXELS = uint64_t(16384) * 16384;
uint64_t imgMaxPixels();

// An allocator whose elements are not cleared when a vector grows: a buffer sized for a tile's
// rectangle costs memory only where the decoder really writes, so a tile whose data runs out
// early costs what it held, not what it claimed.
template <typename T>
struct UninitAllocator : std::allocator<T> {
  using std::allocator<T>::allocator;
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(static_cast<A&&>(a)...);
  }
};
using ScratchBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// Asks the kernel to back [data, data + bytes) with 2 MiB pages where whole ones fit. A frame
// written into memory the process never touched takes a page fault per 4 KiB, and on a virtual
// machine those faults cost several times the decoding; a large page takes one fault. Advice
// only: nothing changes where the system does not offer it.
void imgAdviseLargePages(const void* data, size_t bytes);

// Makes a picture plane hold at least `count` elements, all cleared; a plane already that
// large is kept as it is (a picture read into the buffers of a larger one). Throws
// std::bad_alloc when the memory cannot be had; the plane is then empty.
template <typename T>
void imgGrowPlane(std::vector<T>& plane, size_t count) {
  if (plane.size() >= count) return;
  if (plane.capacity() < count) {
    std::vector<T>().swap(plane);  // the old plane goes before the new one is taken
    plane.reserve(count);
    imgAdviseLargePages(plane.data(), count * sizeof(T));
  }
  plane.assign(count, T{});
}
