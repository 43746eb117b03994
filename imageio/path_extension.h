#ifndef QUORREL_IMAGEIO_PATH_EXTENSION_H_
#define QUORREL_IMAGEIO_PATH_EXTENSION_H_

#include <string>
#include <string_view>

namespace quorrel {

// The extension of a path: from the last '.' of its file name (after the
// last '/'), with the dot, as written; empty when the name has no dot.
std::string ExtensionOf(std::string_view path);

// The same in ASCII lower case.
std::string LowerCaseExtension(std::string_view path);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_PATH_EXTENSION_H_
