#ifndef QUORREL_CORE_PROCESS_HARDENING_H_
#define QUORREL_CORE_PROCESS_HARDENING_H_

namespace quorrel {

// Turns core dumps off for the process (prctl(PR_SET_DUMPABLE, 0) and
// RLIMIT_CORE 0), so that a crash leaves no copy of pictures or keys on
// disk. Also keeps other processes of the same user from reading this one's
// memory through ptrace or /proc. Called first thing in main; a step the
// system refuses is skipped, since the program works without it.
void HardenProcess();

}  // namespace quorrel

#endif  // QUORREL_CORE_PROCESS_HARDENING_H_
