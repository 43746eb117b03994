// HD Photo through jxrlib, where it is built in. Its files are TIFF-shaped,
// so its test runs before the TIFF structure test.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"
#include "imageio/formats/tiff_directory_peek.h"

namespace quorrel {
namespace {

bool IsHdPhotoDirectory(const BytePeek& peek) {
  if (peek.size() <= 8 || !peek.BytesAre(0, "II")) return false;
  const auto entries = ReadFirstDirectory(peek, Endian::kLittle);
  if (!entries) return false;
  for (uint16_t tag : {tiff_tag::kHdPhotoImageWidth, tiff_tag::kHdPhotoImageHeight,
                       tiff_tag::kHdPhotoPixelFormat, tiff_tag::kHdPhotoImageOffset,
                       tiff_tag::kHdPhotoImageByteCount}) {
    if (!FindTag(*entries, tag)) return false;
  }
  return true;
}

}  // namespace

const FormatDescriptor& HdPhotoFormat() {
  static const FormatDescriptor format{
      .file_type = ftHdPhoto,
#ifdef QUORREL_HAVE_HDPHOTO
      .in_format_table = true,
#else
      // Detected, but listed and read only where the codec is built in.
      .in_format_table = false,
#endif
      .full_name = "Microsoft HD Photo",
      .extensions = "WDP;HDP",
      .can_read = true,
      .can_write = true,
      .signatures = {{80, IsHdPhotoDirectory}},
#ifdef QUORREL_HAVE_HDPHOTO
      .read = ReadHdPhoto,
#endif
      .writers = {{".hdp", WriteHdPhoto}, {".wdp", WriteHdPhoto}},
  };
  return format;
}

}  // namespace quorrel
