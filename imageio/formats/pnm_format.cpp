// Portable bitmaps, graymaps and pixmaps; the extension chooses the kind a
// picture is written as.
#include <string_view>
#include <vector>

#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

bool IsPnmSpace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsPositiveNumber(std::string_view token) {
  if (token.empty()) return false;
  bool nonzero = false;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    if (c != '0') nonzero = true;
  }
  return nonzero;
}

// "P1" to "P6", a width and a height. A comment runs from "#" to the end of
// its line, as the format defines.
bool HasPnmHeader(const BytePeek& peek) {
  constexpr int kTokenLimit = 500;
  const std::span<const uint8_t> data = peek.data();
  size_t at = 0;
  std::vector<std::string_view> tokens;
  for (int scanned = 0; scanned < kTokenLimit && tokens.size() < 3; ++scanned) {
    while (at < data.size() && IsPnmSpace(data[at])) ++at;
    if (at >= data.size()) break;
    if (data[at] == '#') {
      while (at < data.size() && data[at] != '\n' && data[at] != '\r') ++at;
      continue;
    }
    const size_t start = at;
    while (at < data.size() && !IsPnmSpace(data[at]) && data[at] != '#') {
      ++at;
      // None of the three tokens wanted is long; a long run is no header.
      if (at - start > 20) return false;
    }
    tokens.emplace_back(reinterpret_cast<const char*>(data.data()) + start, at - start);
    if (tokens.size() == 1) {
      const std::string_view magic = tokens[0];
      if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return false;
    } else if (!IsPositiveNumber(tokens.back())) {
      return false;
    }
  }
  return tokens.size() == 3;
}

void WritePbm(ByteStream& out, ImageBuffer& picture, const IOParams& params) {
  WritePnm(out, picture, params, PnmKind::kBitmap);
}
void WritePgm(ByteStream& out, ImageBuffer& picture, const IOParams& params) {
  WritePnm(out, picture, params, PnmKind::kGraymap);
}
void WritePpm(ByteStream& out, ImageBuffer& picture, const IOParams& params) {
  WritePnm(out, picture, params, PnmKind::kPixmap);
}

}  // namespace

const FormatDescriptor& PnmFormat() {
  static const FormatDescriptor format{
      .file_type = ftPnm,
      .full_name = "Portable Pixmap, GrayMap, BitMap",
      .extensions = "PXM;PPM;PGM;PBM",
      .can_read = true,
      .can_write = true,
      .signatures = {{150, HasPnmHeader}},
      .read = ReadPnm,
      .writers = {{".pxm", WritePpm}, {".pbm", WritePbm}, {".pgm", WritePgm}, {".ppm", WritePpm}},
  };
  return format;
}

}  // namespace quorrel
