/*
 * Exercises PlatformBitmap. Construction and Reset give zeroed, top-down rows, with a default
 * colour table for the indexed formats. A refused Reset leaves an empty bitmap, while a refused
 * SetSize keeps the old picture. ResetForOverwrite matches Reset's geometry, SetSize keeps the
 * top-left corner, and ConvertTo reads each device format into 24-bit blue, green, red bytes.
 */
#include "core/platform_bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quorrel {
namespace {

TEST(PlatformBitmap, ResetGivesZeroedRowsAndTheDefaultColourTable) {
  struct Case { DevicePixelFormat format; int stride; size_t table; };
  // For width 6, one bit per pixel needs 1 byte and four bits need 3 bytes, both padded to 4.
  // Eight bits gives 6 bytes, padded to 8, and 24 bits gives 18, padded to 20. Only the 1, 4 and 8
  // bit formats carry a table, of 2, 16 and 256 entries.
  const Case cases[] = {{pf1bit, 4, 2},  {pf4bit, 4, 16}, {pf8bit, 8, 256},
                        {pf16bit, 12, 0}, {pf24bit, 20, 0}, {pf32bit, 24, 0}};
  for (const Case& c : cases) {
    PlatformBitmap bitmap(6, 3, c.format);
    EXPECT_EQ(bitmap.RowStride(), c.stride) << c.format;
    EXPECT_EQ(bitmap.ColorTable().size(), c.table) << c.format;
    EXPECT_EQ(bitmap.Scanline(2) - bitmap.Scanline(0), 2 * c.stride);  // row 0 on top
    for (int r = 0; r < 3; ++r) {
      for (int i = 0; i < c.stride; ++i) ASSERT_EQ(bitmap.Scanline(r)[i], 0);
    }
  }
  EXPECT_TRUE(PlatformBitmap(3, 3, pf1bit).IsMonochrome());
  EXPECT_TRUE(PlatformBitmap(3, 3, pf8bit).HasGreyColorTable());
  PlatformBitmap coloured(3, 3, pf8bit);
  // Moving a single entry away from grey is enough for HasGreyColorTable to report false.
  coloured.ColorTable()[200].red = 1;
  EXPECT_FALSE(coloured.HasGreyColorTable());
}

TEST(PlatformBitmap, ImpossibleSizesFailAndLeaveAnEmptyBitmap) {
  PlatformBitmap bitmap(4, 4, pf24bit);
  // The failing Reset must leave width 0. The refused SetSize below must instead keep the 4 by 4
  // picture.
  EXPECT_FALSE(bitmap.Reset(2147483647, 2147483647, pf32bit));
  EXPECT_TRUE(bitmap.IsEmpty());
  EXPECT_EQ(bitmap.Width(), 0);
  ASSERT_TRUE(bitmap.Reset(4, 4, pf24bit));
  EXPECT_FALSE(bitmap.SetSize(1000000, 1000000));
  EXPECT_EQ(bitmap.Width(), 4);  // a refused resize keeps the picture
}

TEST(PlatformBitmap, ResetForOverwriteHasResetsGeometryAndResetStillZeroes) {
  const DevicePixelFormat formats[] = {pf1bit, pf4bit, pf8bit, pf16bit, pf24bit, pf32bit};
  for (DevicePixelFormat format : formats) {
    PlatformBitmap zeroed(7, 5, format);
    PlatformBitmap bitmap;
    ASSERT_TRUE(bitmap.ResetForOverwrite(7, 5, format));
    EXPECT_EQ(bitmap.Width(), 7);
    EXPECT_EQ(bitmap.Height(), 5);
    EXPECT_EQ(bitmap.RowStride(), zeroed.RowStride()) << format;
    EXPECT_EQ(bitmap.ColorTable(), zeroed.ColorTable()) << format;
  }
  // A large block handed back and taken again must still come zeroed
  // from Reset, whatever the earlier picture left in it.
  PlatformBitmap bitmap;
  for (int round = 0; round < 2; ++round) {
    // At 3000 by 1000 and 24 bits each row is 9000 bytes, about 9 MB in all. The second round
    // checks that Reset zeroes a block which the first round filled with 0xA5.
    ASSERT_TRUE(bitmap.ResetForOverwrite(3000, 1000, pf24bit));
    std::memset(bitmap.Scanline(0), 0xA5, static_cast<size_t>(bitmap.RowStride()) * 1000);
    ASSERT_TRUE(bitmap.Reset(3000, 1000, pf24bit));
    // Steps of 111 rows and 97 bytes sample the block instead of reading every byte.
    for (int r = 0; r < 1000; r += 111) {
      for (int i = 0; i < bitmap.RowStride(); i += 97) ASSERT_EQ(bitmap.Scanline(r)[i], 0);
    }
  }
  EXPECT_FALSE(bitmap.ResetForOverwrite(2147483647, 2147483647, pf32bit));
  EXPECT_TRUE(bitmap.IsEmpty());
}

TEST(PlatformBitmap, SetSizeKeepsTheTopLeftPixels) {
  PlatformBitmap bitmap(3, 3, pf8bit);
  bitmap.ColorTable()[7] = RgbQuad{1, 2, 3, 0};
  // Row 1, column 2 holds index 7. After growing to 5 wide and shrinking to 2 high, that index
  // must still be in place, the new column 4 must be zero, and table entry 7 must be kept.
  bitmap.Scanline(1)[2] = 7;
  ASSERT_TRUE(bitmap.SetSize(5, 2));
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(bitmap.Scanline(1)[2], 7);
  EXPECT_EQ(bitmap.Scanline(1)[4], 0);
  EXPECT_EQ(bitmap.ColorTable()[7], (RgbQuad{1, 2, 3, 0}));
}

TEST(PlatformBitmap, ConvertToTwentyFourBitReadsEveryFormat) {
  struct Case {
    DevicePixelFormat format;
    std::vector<uint8_t> row0;
    std::vector<uint8_t> expected;  // blue, green, red of the first two pixels
  };
  // In the one-bit row 0x40, bit 7 is clear and bit 6 is set, giving black then white. The 15-bit
  // word 0x7C00, read little-endian, has all five red bits set and comes out as red 248 after the
  // blue and green bytes. The 16-bit word 0x07E0 is six green bits, giving 252. The 32-bit and
  // device cases drop the fourth byte of each pixel.
  const Case cases[] = {
      {pf1bit, {0x40}, {0, 0, 0, 255, 255, 255}},
      {pf4bit, {0x0F}, {0, 0, 0, 255, 255, 255}},
      {pf8bit, {0, 128}, {0, 0, 0, 128, 128, 128}},
      {pf15bit, {0x00, 0x7C, 0x1F, 0x00}, {0, 0, 248, 248, 0, 0}},
      {pf16bit, {0xE0, 0x07, 0x1F, 0x00}, {0, 252, 0, 248, 0, 0}},
      {pf32bit, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}},
      {pfDevice, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    PlatformBitmap bitmap(2, 1, c.format);
    std::memcpy(bitmap.Scanline(0), c.row0.data(), c.row0.size());
    const int before = bitmap.ModificationCount();
    ASSERT_TRUE(bitmap.ConvertTo(pf24bit));
    EXPECT_EQ(bitmap.Format(), pf24bit);
    EXPECT_GT(bitmap.ModificationCount(), before);
    EXPECT_EQ(std::vector<uint8_t>(bitmap.Scanline(0), bitmap.Scanline(0) + 6), c.expected)
        << c.format;
  }
}

}  // namespace
}  // namespace quorrel
