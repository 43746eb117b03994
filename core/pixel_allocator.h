#ifndef QUORREL_CORE_PIXEL_ALLOCATOR_H_
#define QUORREL_CORE_PIXEL_ALLOCATOR_H_

#include <cstddef>
#include <new>
#include <utility>

namespace quorrel {

// Allocator for pixel rows whose elements are default-initialised, so that
// resize() leaves bytes that the caller is about to overwrite unwritten
// (assign(n, 0) still zeroes them). A full-size picture is tens of
// megabytes: writing it twice costs as much as the copy itself.
template <typename T>
struct PixelAllocator {
  using value_type = T;

  PixelAllocator() = default;
  template <typename U>
  PixelAllocator(const PixelAllocator<U>&) {}  // NOLINT(runtime/explicit)

  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(::operator new(count * sizeof(T)));
  }
  void deallocate(T* block, size_t) noexcept { ::operator delete(block); }

  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(place)) U;
    } else {
      ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
  }

  template <typename U>
  bool operator==(const PixelAllocator<U>&) const { return true; }
};

}  // namespace quorrel

#endif  // QUORREL_CORE_PIXEL_ALLOCATOR_H_
