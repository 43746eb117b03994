// Windows and OS/2 bitmaps: our own decoder and encoder.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

// Asks for more than the 14-byte file header as well as "BM", so a file of "BM" alone is not taken
// as a bitmap.
bool HasBitmapFileHeader(const BytePeek& peek) { return peek.size() > 14 && peek.BytesAre(0, "BM"); }

}  // namespace

// Every extension listed for the table has its own writer entry, all using the same encoder.
const FormatDescriptor& BmpFormat() {
  static const FormatDescriptor format{
      .file_type = ftBmp,
      .full_name = "Windows Bitmap",
      .extensions = "BMP;DIB;RLE",
      .dialog_page = dpBmp,
      .can_read = true,
      .can_write = true,
      .signatures = {{50, HasBitmapFileHeader}},
      .read = ReadBmp,
      .writers = {{".bmp", WriteBmp}, {".dib", WriteBmp}, {".rle", WriteBmp}},
  };
  return format;
}

}  // namespace quorrel
