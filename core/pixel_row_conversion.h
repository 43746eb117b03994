#ifndef QUORREL_CORE_PIXEL_ROW_CONVERSION_H_
#define QUORREL_CORE_PIXEL_ROW_CONVERSION_H_

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/pixel_format.h"

namespace quorrel {

// Grey level of a colour: (21 red + 71 green + 8 blue) div 100.
constexpr uint8_t GreyLevel(uint32_t red, uint32_t green, uint32_t blue) {
  return static_cast<uint8_t>((21 * red + 71 * green + 8 * blue) / 100);
}

// The formats whose rows the conversions below read and write.
bool IsConvertibleFormat(PixelFormatValue format);

// Reads `width` pixels of a row into blue, green, red bytes (3 per pixel):
// px1g bits become black or white, px8p indices their palette colour
// (black outside the palette), grey levels equal channels (the high byte of
// px16g), px32RGB loses its fourth byte.
void DecodeRowToBgr(PixelFormatValue format, const uint8_t* row, int32_t width,
                    const std::vector<ColorTriple>& palette, uint8_t* bgr);

// Writes blue, green, red pixels as rows of a format. px1g and px8p need a
// look at the whole picture first: Survey every row, then FinishSurvey.
//  - px1g: a pixel is white when its grey level is above the grey level of
//    the picture's mean colour; one equal to it is white when that level is
//    128 or more, so a uniform picture keeps its light or dark look.
//  - px8p: the picture's own colours when there are at most 256 (sorted),
//    else a fixed palette of 8 red, 8 green and 4 blue levels.
//  - px8g and px16g: the grey level; px32RGB: the fourth byte is 255.
class BgrRowEncoder {
 public:
  explicit BgrRowEncoder(PixelFormatValue format) : format_(format) {}

  bool NeedsSurvey() const { return format_ == px1g || format_ == px8p; }
  void Survey(const uint8_t* bgr, int32_t width);
  void FinishSurvey();
  // The palette of a px8p result (after FinishSurvey).
  const std::vector<ColorTriple>& Palette() const { return palette_; }

  // Fills the whole row of `row_stride` bytes; bytes after the pixels are 0.
  void Encode(const uint8_t* bgr, int32_t width, uint8_t* row, int32_t row_stride) const;

 private:
  uint8_t PaletteIndex(uint8_t blue, uint8_t green, uint8_t red) const;

  PixelFormatValue format_;
  // px1g
  uint64_t sums_[3] = {0, 0, 0};
  uint64_t pixel_count_ = 0;
  int threshold_ = 128;
  // px8p
  std::unordered_map<uint32_t, uint8_t> colors_;
  bool too_many_colors_ = false;
  std::vector<ColorTriple> palette_;
};

}  // namespace quorrel

#endif  // QUORREL_CORE_PIXEL_ROW_CONVERSION_H_
