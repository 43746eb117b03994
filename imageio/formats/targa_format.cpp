// Targa: our own decoder and encoder.
#include <algorithm>
#include <array>

#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

// Targa has no signature: the header's image type, depth and colour-map
// fields must hold values the format defines.
bool HasTargaHeader(const BytePeek& peek) {
  // Each peek is empty when the data is too short, and any empty one makes the header fail.
  const auto image_type = peek.U8(2);
  const auto depth = peek.U8(16);
  const auto map_type = peek.U8(1);
  const auto width = peek.U16(12, Endian::kLittle);
  const auto height = peek.U16(14, Endian::kLittle);
  if (!image_type || !depth || !map_type || !width || !height) return false;
  // Only these image types and depths pass. The map type must also be 0 or 1, and both sides must
  // be non-zero.
  constexpr std::array<uint8_t, 6> kImageTypes = {1, 2, 3, 9, 10, 11};
  constexpr std::array<uint8_t, 6> kDepths = {1, 4, 8, 16, 24, 32};
  auto in = [](const auto& list, uint8_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  return in(kImageTypes, *image_type) && in(kDepths, *depth) && *map_type <= 1 && *width != 0 &&
         *height != 0;
}

}  // namespace

const FormatDescriptor& TargaFormat() {
  // A function-local static built on first use. Every writer extension maps to WriteTarga, and
  // reading goes through ReadTarga.
  static const FormatDescriptor format{
      .file_type = ftTarga,
      .full_name = "Targa Bitmap",
      .extensions = "TGA;TARGA;VDA;ICB;VST;PIX",
      .dialog_page = dpTarga,
      .can_read = true,
      .can_write = true,
      .signatures = {{140, HasTargaHeader}},
      .read = ReadTarga,
      .writers = {{".tga", WriteTarga}, {".targa", WriteTarga}, {".vda", WriteTarga},
                  {".icb", WriteTarga}, {".vst", WriteTarga}, {".win", WriteTarga}},
  };
  return format;
}

}  // namespace quorrel
