#ifndef QUORREL_CORE_PIXEL_FORMAT_H_
#define QUORREL_CORE_PIXEL_FORMAT_H_

#include <cstdint>

namespace quorrel {

// One byte per pixel format; the values are stored and compared as numbers.
enum PixelFormatValue : uint8_t {
  pxNone = 0,
  px1g = 1,      // 1 bit, most significant bit first, 1 white
  px8p = 2,      // palette index
  px8g = 3,      // grey level
  px16g = 4,     // 16-bit grey, least significant byte first
  px24RGB = 5,   // bytes blue, green, red
  px32f = 6,     // float grey
  pxCMYK = 7,
  pxRGB48 = 8,
  pxCIELab = 9,
  px32RGB = 10,  // bytes blue, green, red, unused
};

// Bit n stands for pixel format value n; 0 accepts every format.
using PixelFormatSet = uint16_t;

constexpr PixelFormatSet FormatSetOf(PixelFormatValue format) {
  return static_cast<PixelFormatSet>(1u << format);
}

int32_t BitsPerPixelOf(PixelFormatValue format);
int32_t ChannelCountOf(PixelFormatValue format);
// "px24RGB" and so on; "px?" for a value outside the table.
const char* PixelFormatName(PixelFormatValue format);

// Colour triple as it lies in pixels and palettes.
struct ColorTriple {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  bool operator==(const ColorTriple&) const = default;
};

// A colour value of the platform: red in byte 0, green in byte 1, blue in
// byte 2.
using ColorValue = uint32_t;

constexpr ColorValue MakeColorValue(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<ColorValue>(red) | (static_cast<ColorValue>(green) << 8) |
         (static_cast<ColorValue>(blue) << 16);
}
constexpr ColorTriple TripleOf(ColorValue color) {
  return ColorTriple{static_cast<uint8_t>(color >> 16),
                     static_cast<uint8_t>(color >> 8),
                     static_cast<uint8_t>(color)};
}

// Row geometry for rows aligned to 32 bits, in 64 bits so that hostile
// sizes cannot overflow; callers check against their limits.
constexpr int64_t RowStrideFor(int64_t width, int64_t bits_per_pixel) {
  return ((width * bits_per_pixel + 31) / 32) * 4;
}
constexpr int64_t RowDataLengthFor(int64_t width, int64_t bits_per_pixel) {
  return (width * bits_per_pixel + 7) / 8;
}

}  // namespace quorrel

#endif  // QUORREL_CORE_PIXEL_FORMAT_H_
