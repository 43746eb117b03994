/*
 * Checks the row geometry and format-set value of a few pixel formats.
 */
#include "core/pixel_format.h"

#include <gtest/gtest.h>

namespace quorrel {
namespace {

TEST(PixelFormat, RowGeometryOfTheDocumentedWidths) {
  struct Case { int width; PixelFormatValue format; int stride; int data; };
  // Rows are padded to a multiple of four bytes: width 5 at 24 bits holds 15 data bytes in a
  // stride of 16, and width 10 at one bit needs 2 bytes in a stride of 4.
  const Case cases[] = {{5, px24RGB, 16, 15}, {1, px24RGB, 4, 3}, {10, px1g, 4, 2}, {4, px8g, 4, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(RowStrideFor(c.width, BitsPerPixelOf(c.format)), c.stride) << c.width;
    EXPECT_EQ(RowDataLengthFor(c.width, BitsPerPixelOf(c.format)), c.data) << c.width;
  }
}

TEST(PixelFormat, SetOfTwentyFourBitIsHex20) { EXPECT_EQ(FormatSetOf(px24RGB), 0x0020); }

}  // namespace
}  // namespace quorrel
