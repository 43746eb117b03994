#ifndef QUORREL_APP_PATH_NAMING_H_
#define QUORREL_APP_PATH_NAMING_H_

#include <string>
#include <string_view>

#include "imageio/path_extension.h"  // ExtensionOf

namespace quorrel {

// File names as Open Image and Save Images As take them apart, with "/" as
// the separator.

// The part after the last "/" (the whole path when there is none),
// extension included.
std::string FileNameOf(std::string_view path);

// The folder that holds the file: the path before its last "/", or "/"
// itself when that is the root ("/out.png" gives "/"). Empty for a bare
// name, which stands for the current folder.
std::string FolderOf(std::string_view path);

// Whether Save Images As writes one multi-page TIFF file: the extension is
// exactly ".tif", compared byte for byte (".TIF" and ".tiff" are not).
bool IsMultiPageTiffPath(std::string_view path);
// The same where a non-empty `format_extension` (".tif") stands for the
// path's own extension, as for a device such as /dev/stdout.
bool IsMultiPageTiffPath(std::string_view path, std::string_view format_extension);

// The name of the k-th (from 1) of several files written for `path`:
// FOLDER/k_NAME, or k_NAME for a bare name.
std::string NumberedPath(std::string_view path, int k);

}  // namespace quorrel

#endif  // QUORREL_APP_PATH_NAMING_H_
