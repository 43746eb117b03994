#include "core/large_block.h"

#include <sys/mman.h>

#include <cstdint>

namespace quorrel {
namespace {

constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
// Below this a block holds too few large pages to be worth the call.
constexpr size_t kSmallestAdvisedBlock = size_t{8} << 20;

}  // namespace

void AdviseLargePages(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (block == nullptr || bytes < kSmallestAdvisedBlock) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (start + bytes) & ~(kLargePage - 1);
  if (end <= first) return;
  // Failure (no large pages configured, an old kernel) changes nothing.
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace quorrel
