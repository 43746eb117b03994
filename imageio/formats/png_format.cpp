// PNG through libpng.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

// Needs more than 8 bytes, then compares only the first four bytes of the PNG signature.
bool HasPngSignature(const BytePeek& peek) { return peek.size() > 8 && peek.BytesAre(0, "\x89PNG"); }

}  // namespace

const FormatDescriptor& PngFormat() {
  // The descriptor is built once, on the first call. Later calls return the same static object.
  static const FormatDescriptor format{
      .file_type = ftPng,
      .full_name = "Portable Network Graphics",
      .extensions = "PNG",
      .dialog_page = dpPng,
      .can_read = true,
      .can_write = true,
      .signatures = {{100, HasPngSignature}},
      .read = ReadPng,
      .writers = {{".png", WritePng}},
  };
  return format;
}

}  // namespace quorrel
