/*
 * Turns core dumps off through prctl and setrlimit and ignores either call's failure.
 */
#include "core/process_hardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace quorrel {

void HardenProcess() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
}

}  // namespace quorrel
