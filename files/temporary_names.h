#ifndef QUORREL_FILES_TEMPORARY_NAMES_H_
#define QUORREL_FILES_TEMPORARY_NAMES_H_

#include <cstdint>
#include <string>

namespace quorrel {

// Named temporary files of the writers: ".NAME.quorrel-XXXXXXXX.tmp" beside
// the file NAME they become (eight lower-case hexadecimal digits). A name is
// used only where the file system cannot make an unnamed file, and for the
// moment between linking a finished file and renaming it over the old one.

// A fresh name of that pattern for `target` in `folder`.
std::string TemporaryNameFor(const std::string& folder, const std::string& target_base_name);
// Whether a file name (without folder) follows the pattern.
bool IsTemporaryName(const std::string& name);

// Temporary names that an interrupt (SIGINT, SIGTERM, SIGHUP) removes before
// the program ends. The table has a fixed number of places, so that the
// signal handler needs no memory of its own; a name that finds no place is
// left to the sweep. The handler passes the signal on to the handler that
// was there before, or ends the program as the signal would have.
void RegisterTemporaryName(const std::string& path);
void UnregisterTemporaryName(const std::string& path);

// Removes this user's temporary files of the pattern in `folder` whose last
// write is older than `minimum_age_seconds`: leftovers of a program that was
// killed outright. Each folder is swept once per process.
void SweepStaleTemporaryFiles(const std::string& folder, int64_t minimum_age_seconds);

// The age after which a temporary file counts as left behind.
inline constexpr int64_t kStaleTemporaryAgeSeconds = 30 * 60;

}  // namespace quorrel

#endif  // QUORREL_FILES_TEMPORARY_NAMES_H_
