// JPEG through libjpeg.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

constexpr std::string_view kStartOfImage = "\xFF\xD8\xFF";  // SOI and the next marker's FF
constexpr uint64_t kStartOfImageSearch = 150;  // files with a short prefix before SOI

bool HasJfifText(const BytePeek& peek) { return peek.size() > 12 && peek.TextIs(5, "JFIF"); }

bool HasStartOfImageNearStart(const BytePeek& peek) {
  for (uint64_t offset = 0; offset < kStartOfImageSearch; ++offset) {
    if (!peek.Has(offset, kStartOfImage.size())) return false;
    if (peek.BytesAre(offset, kStartOfImage)) return true;
  }
  return false;
}

}  // namespace

const FormatDescriptor& JpegFormat() {
  static const FormatDescriptor format{
      .file_type = ftJpeg,
      .full_name = "JPEG Bitmap",
      .extensions = "JPG;JPEG;JPE;JIF",
      .dialog_page = dpJpeg,
      .can_read = true,
      .can_write = true,
      // The marker search is nearly the last test: many formats hold a
      // JPEG stream somewhere near their start.
      .signatures = {{10, HasJfifText}, {900, HasStartOfImageNearStart}},
      .read = ReadJpeg,
      .writers = {{".jpg", WriteJpeg}, {".jpeg", WriteJpeg}, {".jpe", WriteJpeg},
                  {".jif", WriteJpeg}},
  };
  return format;
}

}  // namespace quorrel
