// Wireless bitmaps: no signature to test, so they are read by extension.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {

const FormatDescriptor& WbmpFormat() {
  static const FormatDescriptor format{
      .file_type = ftWbmp,
      .full_name = "Wireless Bitmap",
      .extensions = "WBMP",
      .can_read = true,
      .can_write = true,
      .read = ReadWbmp,
      .writers = {{".wbmp", WriteWbmp}},
  };
  return format;
}

}  // namespace quorrel
