// Rows of the format table for the raw bitmap and the image-view pack's own
// containers (vector objects, layers). The table lists them as it always
// has, but no decoder or encoder reads or writes them here, and detection
// does not test their signatures.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {

const FormatDescriptor& RawBitmapFormat() {
  static const FormatDescriptor format{
      .file_type = ftRawBitmap, .full_name = "Raw Bitmap", .can_read = true, .can_write = true};
  return format;
}

const FormatDescriptor& VectorObjectsFormat() {
  static const FormatDescriptor format{.file_type = ftVectorObjects,
                                       .full_name = "Vectorial objects",
                                       .extensions = "QVO",
                                       .can_read = true,
                                       .can_write = true};
  return format;
}

const FormatDescriptor& LayersFormat() {
  static const FormatDescriptor format{.file_type = ftLayers,
                                       .full_name = "Layers",
                                       .extensions = "LYR",
                                       .can_read = true,
                                       .can_write = true};
  return format;
}

const FormatDescriptor& LayersAndObjectsFormat() {
  static const FormatDescriptor format{.file_type = ftLayersAndObjects,
                                       .full_name = "Layers and objects",
                                       .extensions = "ALL",
                                       .can_read = true,
                                       .can_write = true};
  return format;
}

}  // namespace quorrel
