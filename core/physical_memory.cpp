/*
 * Multiplies the page count by the page size from sysconf, giving 0 when either is not reported
 * and UINT64_MAX when the product would overflow.
 */
#include "core/physical_memory.h"

#include <unistd.h>

namespace quorrel {

uint64_t TotalPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  const uint64_t p = static_cast<uint64_t>(pages);
  const uint64_t s = static_cast<uint64_t>(page_size);
  if (p > UINT64_MAX / s) return UINT64_MAX;
  return p * s;
}

}  // namespace quorrel
