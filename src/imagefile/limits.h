// How large a picture readers build, decided before anything is allocated for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

// Pixels in one picture: 16384 x 16384 by default (8K and 16K frames fit; 1 GiB at 4 bytes a
// pixel); the environment variable PIXMO_MAX_PIXELS, a positive whole number, sets another.
// A header or a tile claiming more is refused (IMG_BAD_SIZE).
constexpr uint64_t IMG_DEFAULT_MAX_PIXELS = uint64_t(16384) * 16384;
uint64_t imgMaxPixels();

// Elements made without a value are left as they are (default-initialised), not cleared.
struct DefaultInitConstruct {
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(static_cast<A&&>(a)...);
  }
};

// An allocator whose elements are not cleared when a vector grows: a buffer sized for a tile's
// rectangle costs memory only where the decoder really writes, so a tile whose data runs out
// early costs what it held, not what it claimed.
template <typename T>
struct UninitAllocator : std::allocator<T>, DefaultInitConstruct {
  using std::allocator<T>::allocator;
  template <typename U>
  struct rebind {
    using other = UninitAllocator<U>;
  };
};
using ScratchBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// Memory for picture planes. A plane of a mebibyte or more is mapped from the kernel on its
// own, aligned to 2 MiB and advised to large pages: its pages arrive cleared, so a new plane
// needs no clearing pass of its own (on a virtual machine a first write into a page the
// process never had costs more than the decoding), and a frame takes one page fault per
// 2 MiB instead of one per 4 KiB. Smaller planes, and every plane under the address
// sanitizer (which watches the heap only), come from the heap. Elements are not initialised
// when a vector grows: imgGrowPlane clears what it must.
constexpr size_t IMG_MAPPED_PLANE_BYTES = size_t(1) << 20;
// True when a plane of `bytes` is mapped, so that it starts out cleared.
bool imgPlaneMapped(size_t bytes);
void* imgAllocatePlane(size_t bytes);  // nullptr when the memory cannot be had
void imgReleasePlane(void* data, size_t bytes);
// Takes every page of a new plane's memory now (`data`, `bytes`: what imgAllocatePlane just
// gave), on large pages or on small ones: whoever writes the plane next meets no page fault.
// It reads as zeros afterwards (a heap plane is cleared). On a virtual machine the two kinds
// cost differently from one moment to the next (large pages come from memory the host has not
// backed yet, small ones from what is free in pieces), so the caller chooses by measuring.
void imgTakePages(void* data, size_t bytes, bool largePages);

template <typename T>
struct PlaneAllocator : DefaultInitConstruct {
  using value_type = T;
  PlaneAllocator() noexcept = default;
  template <typename U>
  PlaneAllocator(const PlaneAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    void* p = imgAllocatePlane(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept { imgReleasePlane(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const PlaneAllocator<U>&) const noexcept {
    return true;
  }
};
using PixelPlane = std::vector<uint8_t, PlaneAllocator<uint8_t>>;
using DepthPlane = std::vector<float, PlaneAllocator<float>>;

// Makes a picture plane hold at least `count` elements, all cleared; a plane already that
// large is kept as it is (a picture read into the buffers of a larger one). Throws
// std::bad_alloc when the memory cannot be had; the plane is then empty.
// The same without clearing: true when the plane may hold anything but zeros (memory it held
// already, or heap memory), false when its pages came cleared from the kernel.
template <typename T>
bool imgGrowPlaneUncleared(std::vector<T, PlaneAllocator<T>>& plane, size_t count) {
  if (plane.size() >= count) return true;
  const bool fresh = plane.capacity() < count;
  if (fresh) {
    std::vector<T, PlaneAllocator<T>>().swap(plane);
    plane.reserve(count);
  }
  plane.resize(count);
  return !fresh || !imgPlaneMapped(plane.capacity() * sizeof(T));
}

template <typename T>
void imgGrowPlane(std::vector<T, PlaneAllocator<T>>& plane, size_t count) {
  if (plane.size() >= count) return;
  const bool fresh = plane.capacity() < count;
  if (fresh) {
    std::vector<T, PlaneAllocator<T>>().swap(
        plane);  // the old plane goes before the new one is taken
    plane.reserve(count);
  }
  plane.resize(count);
  if (!fresh || !imgPlaneMapped(plane.capacity() * sizeof(T)))
    std::fill(plane.begin(), plane.end(), T{});
}
