#ifndef QUORREL_CORE_PHYSICAL_MEMORY_H_
#define QUORREL_CORE_PHYSICAL_MEMORY_H_

#include <cstdint>

namespace quorrel {

// The machine's total physical memory in bytes, or 0 when the system does
// not report it.
uint64_t TotalPhysicalMemory();

}  // namespace quorrel

#endif  // QUORREL_CORE_PHYSICAL_MEMORY_H_
