/*
 * Extracts the extension after a file name's last dot, and an ASCII-lowered copy built on it.
 */
#include "imageio/path_extension.h"

namespace quorrel {

std::string ExtensionOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash, as in "a.b/c", belongs to a directory, so there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(path.substr(dot));
}

std::string LowerCaseExtension(std::string_view path) {
  std::string extension = ExtensionOf(path);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

}  // namespace quorrel
