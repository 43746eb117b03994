/*
 * Splits a path at its last slash with rfind, with no normalising: "a/b/" gives folder "a/b" and
 * base name "".
 */
#include "files/path_parts.h"

namespace quorrel {

std::string ContainingFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace quorrel
