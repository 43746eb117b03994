/*
 * Answers bit depth, channel count and name from one table indexed by the enum value, so its rows
 * must stay in enum order. Values above px32RGB give 0, 0 and px?.
 */
#include "core/pixel_format.h"

namespace quorrel {
namespace {

struct FormatRow {
  const char* name;
  int32_t bits_per_pixel;
  int32_t channels;
};

constexpr FormatRow kFormats[] = {
    {"pxNone", 0, 0},   {"px1g", 1, 1},     {"px8p", 8, 1},
    {"px8g", 8, 1},     {"px16g", 16, 1},   {"px24RGB", 24, 3},
    {"px32f", 32, 1},   {"pxCMYK", 32, 4},  {"pxRGB48", 48, 3},
    {"pxCIELab", 24, 3}, {"px32RGB", 32, 4},
};

}  // namespace

int32_t BitsPerPixelOf(PixelFormatValue format) {
  return format <= px32RGB ? kFormats[format].bits_per_pixel : 0;
}

int32_t ChannelCountOf(PixelFormatValue format) {
  return format <= px32RGB ? kFormats[format].channels : 0;
}

const char* PixelFormatName(PixelFormatValue format) {
  return format <= px32RGB ? kFormats[format].name : "px?";
}

}  // namespace quorrel
