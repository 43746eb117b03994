// PaintBrush pictures: our own decoder and encoder.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

constexpr uint8_t kPcxManufacturer = 0x0A;
constexpr uint8_t kNewestPcxVersion = 5;

// Needs more than 12 bytes, then looks for the text "PCX2" starting at offset 5.
bool HasPcx2Text(const BytePeek& peek) { return peek.size() > 12 && peek.TextIs(5, "PCX2"); }
// Needs more than 4 bytes, then looks for the text "PCX" starting at offset 4.
bool HasPcxText(const BytePeek& peek) { return peek.size() > 4 && peek.TextIs(4, "PCX"); }
// Needs more than the 128-byte header, the manufacturer byte 0x0A first, and a version byte of at
// most 5. A version byte that cannot be read counts as 0xFF and fails the test.
bool HasPcxHeader(const BytePeek& peek) {
  return peek.size() > 128 && peek.U8(0) == kPcxManufacturer &&
         peek.U8(1).value_or(0xFF) <= kNewestPcxVersion;
}

}  // namespace

const FormatDescriptor& PcxFormat() {
  // The function-local static is built once, on the first call. Later calls return the same
  // descriptor.
  static const FormatDescriptor format{
      .file_type = ftPcx,
      .full_name = "PaintBrush",
      .extensions = "PCX",
      .dialog_page = dpPcx,
      .can_read = true,
      .can_write = true,
      .signatures = {{30, HasPcx2Text}, {40, HasPcxText}, {60, HasPcxHeader}},
      .read = ReadPcx,
      .writers = {{".pcx", WritePcx}},
  };
  return format;
}

}  // namespace quorrel
