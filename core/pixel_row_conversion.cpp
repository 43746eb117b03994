/*
 * Converts pixel rows to and from a common three-byte blue, green, red form. Decoding is a
 * stateless per-pixel switch. Encoding goes through BgrRowEncoder, which for px1g and px8p needs
 * every row passed to Survey and then FinishSurvey. FinishSurvey fixes the threshold or the
 * palette that the const Encode then reads.
 */
#include "core/pixel_row_conversion.h"

#include <algorithm>
#include <cstring>

namespace quorrel {
namespace {

// Red sits in the high bits, so sorting keys orders colours by red, then green, then blue.
constexpr uint32_t ColorKey(uint8_t blue, uint8_t green, uint8_t red) {
  return (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) | blue;
}

// Index of the fixed palette used when a picture has too many colours:
// three bits of red, three of green, two of blue.
constexpr uint8_t RampIndex(uint8_t blue, uint8_t green, uint8_t red) {
  // Example: red 0xFF, green 0x80, blue 0x40 give 0xE0 | 0x10 | 0x01 = 0xF1.
  return static_cast<uint8_t>((red & 0xE0) | ((green & 0xE0) >> 3) | (blue >> 6));
}

std::vector<ColorTriple> RampPalette() {
  std::vector<ColorTriple> palette(256);
  for (int i = 0; i < 256; ++i) {
    // Undoes RampIndex at full scale: index 0xF1 gives red 7 * 255 / 7 = 255, green 4 * 255 / 7 =
    // 145, blue 1 * 255 / 3 = 85.
    palette[i].red = static_cast<uint8_t>(((i >> 5) & 7) * 255 / 7);
    palette[i].green = static_cast<uint8_t>(((i >> 2) & 7) * 255 / 7);
    palette[i].blue = static_cast<uint8_t>((i & 3) * 255 / 3);
  }
  return palette;
}

}  // namespace

bool IsConvertibleFormat(PixelFormatValue format) {
  switch (format) {
    case px1g:
    case px8p:
    case px8g:
    case px16g:
    case px24RGB:
    case px32RGB:
      return true;
    default:
      return false;
  }
}

void DecodeRowToBgr(PixelFormatValue format, const uint8_t* row, int32_t width,
                    const std::vector<ColorTriple>& palette, uint8_t* bgr) {
  for (int32_t x = 0; x < width; ++x) {
    uint8_t* out = bgr + 3 * static_cast<size_t>(x);
    switch (format) {
      case px1g:
        // Bit 7 of each byte is the leftmost pixel; a set bit is white.
        out[0] = out[1] = out[2] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
        break;
      case px8p: {
        const ColorTriple c = row[x] < palette.size() ? palette[row[x]] : ColorTriple{};
        out[0] = c.blue;
        out[1] = c.green;
        out[2] = c.red;
        break;
      }
      case px8g:
        out[0] = out[1] = out[2] = row[x];
        break;
      case px16g:
        out[0] = out[1] = out[2] = row[2 * static_cast<size_t>(x) + 1];
        break;
      case px24RGB:
        std::memcpy(out, row + 3 * static_cast<size_t>(x), 3);
        break;
      case px32RGB:
        std::memcpy(out, row + 4 * static_cast<size_t>(x), 3);
        break;
      default:
        out[0] = out[1] = out[2] = 0;
        break;
    }
  }
}

void BgrRowEncoder::Survey(const uint8_t* bgr, int32_t width) {
  if (format_ == px1g) {
    for (int32_t x = 0; x < width; ++x) {
      for (int i = 0; i < 3; ++i) sums_[i] += bgr[3 * static_cast<size_t>(x) + i];
    }
    pixel_count_ += static_cast<uint64_t>(width);
    return;
  }
  // After the 257th distinct colour the survey stops, as the fixed palette will be used whatever
  // follows.
  if (format_ != px8p || too_many_colors_) return;
  for (int32_t x = 0; x < width && !too_many_colors_; ++x) {
    const uint8_t* p = bgr + 3 * static_cast<size_t>(x);
    // emplace leaves a known colour alone, so only new colours grow the map; the 0 is a
    // placeholder until FinishSurvey.
    colors_.emplace(ColorKey(p[0], p[1], p[2]), 0);
    if (colors_.size() > 256) too_many_colors_ = true;
  }
}

void BgrRowEncoder::FinishSurvey() {
  if (format_ == px1g) {
    if (pixel_count_ == 0) return;
    // The threshold is the grey level of the mean colour, not the mean grey level. Example: one
    // pure red and one pure blue pixel give means red 127, green 0, blue 127, and threshold (21 *
    // 127 + 8 * 127) / 100 = 36.
    threshold_ = GreyLevel(static_cast<uint32_t>(sums_[2] / pixel_count_),
                           static_cast<uint32_t>(sums_[1] / pixel_count_),
                           static_cast<uint32_t>(sums_[0] / pixel_count_));
    return;
  }
  if (format_ != px8p) return;
  if (too_many_colors_) {
    colors_.clear();
    palette_ = RampPalette();
    return;
  }
  std::vector<uint32_t> keys;
  keys.reserve(colors_.size());
  for (const auto& entry : colors_) keys.push_back(entry.first);
  // Sorting makes the indices independent of the hash map's iteration order.
  std::sort(keys.begin(), keys.end());
  palette_.assign(256, ColorTriple{});
  for (size_t i = 0; i < keys.size(); ++i) {
    colors_[keys[i]] = static_cast<uint8_t>(i);
    palette_[i] = ColorTriple{static_cast<uint8_t>(keys[i]), static_cast<uint8_t>(keys[i] >> 8),
                              static_cast<uint8_t>(keys[i] >> 16)};
  }
}

uint8_t BgrRowEncoder::PaletteIndex(uint8_t blue, uint8_t green, uint8_t red) const {
  if (too_many_colors_) return RampIndex(blue, green, red);
  auto found = colors_.find(ColorKey(blue, green, red));
  return found != colors_.end() ? found->second : 0;
}

void BgrRowEncoder::Encode(const uint8_t* bgr, int32_t width, uint8_t* row,
                           int32_t row_stride) const {
  // Zeroing first gives the padding its zeros and lets px1g just OR in its white bits.
  std::memset(row, 0, static_cast<size_t>(row_stride));
  const bool equal_is_white = threshold_ >= 128;
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* p = bgr + 3 * static_cast<size_t>(x);
    const size_t xs = static_cast<size_t>(x);
    switch (format_) {
      case px1g: {
        const int grey = GreyLevel(p[2], p[1], p[0]);
        if (grey > threshold_ || (grey == threshold_ && equal_is_white))
          row[xs >> 3] |= static_cast<uint8_t>(0x80 >> (xs & 7));
        break;
      }
      case px8p:
        row[xs] = PaletteIndex(p[0], p[1], p[2]);
        break;
      case px8g:
        row[xs] = GreyLevel(p[2], p[1], p[0]);
        break;
      case px16g: {
        const uint8_t grey = GreyLevel(p[2], p[1], p[0]);
        row[2 * xs] = grey;
        // Both bytes get the grey level, so the 16-bit value is grey * 257: 255 becomes 65535.
        row[2 * xs + 1] = grey;
        break;
      }
      case px24RGB:
        std::memcpy(row + 3 * xs, p, 3);
        break;
      case px32RGB:
        std::memcpy(row + 4 * xs, p, 3);
        row[4 * xs + 3] = 255;
        break;
      default:
        break;
    }
  }
}

}  // namespace quorrel
