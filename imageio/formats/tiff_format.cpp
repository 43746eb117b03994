// TIFF: pages through libtiff, written by our own writer.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"
#include "imageio/formats/tiff_directory_peek.h"

namespace quorrel {
namespace {

bool HasTiffText(const BytePeek& peek) { return peek.size() > 12 && peek.TextIs(5, "TIFF"); }

// A byte-order mark, a first directory inside the file with a width and a
// height, and no sign of a camera's raw data.
bool IsTiffStructure(const BytePeek& peek) {
  if (peek.size() <= 8) return false;
  Endian endian;
  if (peek.BytesAre(0, "II")) {
    endian = Endian::kLittle;
  } else if (peek.BytesAre(0, "MM")) {
    endian = Endian::kBig;
    // Big-endian files with this byte are another maker's raw format.
    if (peek.U8(8) == uint8_t{0xBA}) return false;
  } else {
    return false;
  }
  const auto offset = peek.U32(4, endian);
  if (!offset || *offset >= peek.size()) return false;
  const auto entries = ReadFirstDirectory(peek, endian);
  if (!entries || !FindTag(*entries, tiff_tag::kImageWidth) ||
      !FindTag(*entries, tiff_tag::kImageLength)) {
    return false;
  }
  return !IsCameraRawDirectory(*entries);
}

}  // namespace

const FormatDescriptor& TiffFormat() {
  static const FormatDescriptor format{
      .file_type = ftTiff,
      .full_name = "TIFF Bitmap",
      .extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
      .dialog_page = dpTiff,
      .can_read = true,
      .can_write = true,
      .signatures = {{70, HasTiffText}, {90, IsTiffStructure}},
      .open_pages = OpenTiffPages,
      .loading = PageLoading::kPagesFirstAlways,
      .routed_extensions = {".tif", ".tiff", ".fax", ".g3f", ".g3n", ".xif"},
      // ".xif" is listed under TIFF by the table without a writer of its own.
      .writers = {{".tif", WriteTiff}, {".tiff", WriteTiff}, {".fax", WriteTiff},
                  {".g3f", WriteTiff}, {".g3n", WriteTiff}, {".xif", WriteTiff}},
  };
  return format;
}

}  // namespace quorrel
