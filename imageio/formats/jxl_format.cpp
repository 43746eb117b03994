// JPEG XL through libjxl: every frame read, written lossless.
#include <string_view>

#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

// ``
constexpr std::string_view kCodeStreamSignature = "\xFF\x0A";
// The length is given explicitly because the bytes start with NULs; built from a plain literal,
// the view would end at the first one.
constexpr std::string_view kContainerSignature("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12);

// Either signature must start at offset 0.
bool HasJxlSignature(const BytePeek& peek) {
  return peek.BytesAre(0, kCodeStreamSignature) || peek.BytesAre(0, kContainerSignature);
}

}  // namespace

// Built once, on the first call. pages_share_one_size holds because the reader gives every page
// the size from the file's basic info.
const FormatDescriptor& JpegXlFormat() {
  static const FormatDescriptor format{
      .file_type = ftJpegXl,
      .full_name = "JPEG XL",
      .extensions = "JXL",
      .can_read = true,
      .can_write = true,
      .signatures = {{250, HasJxlSignature}},
      .open_pages = OpenJxlFrames,
      .loading = PageLoading::kPages,
      .pages_share_one_size = true,
      .writers = {{".jxl", WriteJxl}},
  };
  return format;
}

}  // namespace quorrel
