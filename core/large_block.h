#ifndef QUORREL_CORE_LARGE_BLOCK_H_
#define QUORREL_CORE_LARGE_BLOCK_H_

#include <cstddef>
#include <new>
#include <utility>

namespace quorrel {

// Asks the system to back the block with large pages where it can (the
// 2 MiB-aligned stretch inside it), before the block is first touched.
// A full-size picture otherwise costs one page fault per 4 KiB the first
// time its rows are written, which for a large picture takes longer than
// the writing itself. Blocks below a few MiB are left as they are; the
// request is only a hint and is ignored where the system does not offer
// large pages.
void AdviseLargePages(void* block, size_t bytes);

// Allocator for pixel rows: large blocks get the large-page hint, and
// elements are default-initialised, so that resize() leaves bytes that the
// caller is about to overwrite unwritten (assign(n, 0) still zeroes them).
template <typename T>
struct PixelAllocator {
  using value_type = T;

  PixelAllocator() = default;
  template <typename U>
  PixelAllocator(const PixelAllocator<U>&) {}  // NOLINT(runtime/explicit)

  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* block = ::operator new(count * sizeof(T));
    AdviseLargePages(block, count * sizeof(T));
    return static_cast<T*>(block);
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

#endif  // QUORREL_CORE_LARGE_BLOCK_H_
