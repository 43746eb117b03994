#include "app/path_naming.h"

namespace quorrel {

std::string FileNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FolderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string folder(path.substr(0, slash));
  // "/out.png" and "a//out.png": keep the separator, so that the root stays
  // the root instead of turning into a bare (relative) name.
  if (folder.empty() || folder.back() == '/') folder.push_back('/');
  return folder;
}

bool IsMultiPageTiffPath(std::string_view path) { return ExtensionOf(path) == ".tif"; }

bool IsMultiPageTiffPath(std::string_view path, std::string_view format_extension) {
  return format_extension.empty() ? IsMultiPageTiffPath(path) : format_extension == ".tif";
}

std::string NumberedPath(std::string_view path, int k) {
  std::string folder = FolderOf(path);
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder + std::to_string(k) + "_" + FileNameOf(path);
}

}  // namespace quorrel
