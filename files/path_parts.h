#ifndef QUORREL_FILES_PATH_PARTS_H_
#define QUORREL_FILES_PATH_PARTS_H_

#include <string>

namespace quorrel {

// A path taken apart at its last "/" the way the system calls see it.

// The folder that holds `path`: "." for a bare name, "/" for a file in the
// root.
std::string ContainingFolderOf(const std::string& path);

// The part after the last "/" (the whole path when there is none).
std::string BaseNameOf(const std::string& path);

}  // namespace quorrel

#endif  // QUORREL_FILES_PATH_PARTS_H_
