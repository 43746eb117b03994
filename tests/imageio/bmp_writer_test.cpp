/*
 * Writes pictures with WriteBmp into an in-memory stream and checks the bytes it produces. The
 * tests cover the header fields at fixed offsets, bottom-up rows copied with their padding, 32-bit
 * output when an alpha plane exists, a WriteError on streams that stop early, and 1-bit output for
 * bilevel pictures. Round trips go through ReadBmp, and where ImageMagick is installed its
 * identify tool checks a written file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imageio/io_error.h"
#include "imageio/formats/readers.h"
#include "imageio/formats/writers.h"
#include "imageio/io_params.h"
#include "writer_fixtures.h"

namespace quorrel {
namespace {

using testing::ExpectReadBackIdentical;
using testing::MakeBilevel;
using testing::MakePicture;
using testing::RunCommand;
using testing::SamePixels;
using testing::ShortStream;
using testing::TempFolder;
using testing::ToolInstalled;
using testing::U16At;
using testing::U32At;
using testing::WriteFileBytes;

TEST(BmpWriter, HeaderOfAnOutputItem) {
  struct Case {
    int32_t width, height, dpi;
    uint32_t row_bytes, pixels_per_metre;
  } cases[] = {
      {999, 700, 0, 3000, 0},     // output item: 0 pixels per metre
      {10, 3, 300, 32, 11811},    // 300 / 2.54 * 100 = 11811.02
      {1, 1, 72, 4, 2835},        // 2834.6 rounds up
      {4, 2, 96, 12, 3780},
  };
  // row_bytes is width * 3 rounded up to a multiple of 4, so 999 * 3 = 2997 becomes 3000. Pixels
  // per metre is dpi / 0.0254 rounded, so 96 gives 3779.5, which rounds to 3780.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ImageBuffer picture;
    MakePicture(picture, c.width, c.height);
    IOParams params;
    params.dpi_x = params.dpi_y = c.dpi;
    MemoryStream out;
    ASSERT_NO_THROW(WriteBmp(out, picture, params));
    const std::vector<uint8_t>& b = out.bytes();
    uint32_t image_size = c.row_bytes * c.height;
    // 54 bytes of file header and 40-byte info header, with no colour table at 24 bits.
    ASSERT_EQ(b.size(), 54 + image_size);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(U32At(b, 2), 54 + image_size);
    EXPECT_EQ(U32At(b, 6), 0u);
    EXPECT_EQ(U32At(b, 10), 54u);
    EXPECT_EQ(U32At(b, 14), 40u);
    EXPECT_EQ(U32At(b, 18), static_cast<uint32_t>(c.width));
    EXPECT_EQ(U32At(b, 22), static_cast<uint32_t>(c.height));  // positive: bottom up
    EXPECT_EQ(U16At(b, 26), 1u);
    EXPECT_EQ(U16At(b, 28), 24u);
    EXPECT_EQ(U32At(b, 30), 0u);
    EXPECT_EQ(U32At(b, 34), image_size);
    EXPECT_EQ(U32At(b, 38), c.pixels_per_metre);
    EXPECT_EQ(U32At(b, 42), c.pixels_per_metre);
    EXPECT_EQ(U32At(b, 46), 0u);
    EXPECT_EQ(U32At(b, 50), 16777216u);
  }
}

TEST(BmpWriter, RowsGoBottomUpWithThePictureRowsPaddingBytes) {
  ImageBuffer picture;
  MakePicture(picture, 999, 700);
  // The three bytes after each row's 2997 pixel bytes, as they lie in memory.
  for (int32_t r = 0; r < 700; ++r) std::memset(picture.Scanline(r) + 2997, 0xA0 + r % 7, 3);
  MemoryStream out;
  ASSERT_NO_THROW(WriteBmp(out, picture, IOParams{}));
  for (int32_t r = 0; r < 700; ++r) {
    // Picture row r is stored at position 699 - r, and all 3000 bytes, including the three padding
    // bytes, must match memory.
    const uint8_t* stored = out.bytes().data() + 54 + static_cast<size_t>(699 - r) * 3000;
    ASSERT_EQ(std::memcmp(stored, picture.Scanline(r), 3000), 0) << "row " << r;
  }
}

TEST(BmpWriter, AlphaPlaneGivesThirtyTwoBitsWithOpaqueFourthByte) {
  ImageBuffer picture;
  MakePicture(picture, 3, 2);
  // An alpha value other than 255 is set, yet every fourth byte of the output must still be 255.
  picture.AlphaPlane()->Scanline(0)[1] = 7;
  MemoryStream out;
  ASSERT_NO_THROW(WriteBmp(out, picture, IOParams{}));
  const std::vector<uint8_t>& b = out.bytes();
  EXPECT_EQ(U16At(b, 28), 32u);
  ASSERT_EQ(b.size(), 54u + 2 * 12);
  for (int32_t r = 0; r < 2; ++r) {
    for (int32_t x = 0; x < 3; ++x) {
      // Rows of 3 pixels at 4 bytes each take 12 bytes with no padding, and stored row 1 - r holds
      // picture row r.
      const uint8_t* stored = &b[54 + (1 - r) * 12 + 4 * x];
      EXPECT_EQ(std::memcmp(stored, picture.Scanline(r) + 3 * x, 3), 0);
      EXPECT_EQ(stored[3], 255);
    }
  }
}

TEST(BmpWriter, ShortWriteStops) {
  ImageBuffer picture;
  MakePicture(picture, 64, 64);
  // 10 falls inside the 54 header bytes, 54 ends exactly after them, and 1000 falls inside the
  // 12288 pixel bytes.
  for (uint64_t limit : {10u, 54u, 1000u}) {
    ShortStream out(limit);
    EXPECT_THROW(WriteBmp(out, picture, IOParams{}), WriteError) << limit;
  }
}

TEST(BmpWriter, OurReaderGivesBackIdenticalPixels) {
  struct Case {
    int32_t width, height;
    bool bilevel;
  } cases[] = {{999, 700, false}, {1, 1, false}, {17, 5, false}, {13, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ImageBuffer picture;
    if (c.bilevel) {
      MakeBilevel(picture, c.width, c.height);
    } else {
      MakePicture(picture, c.width, c.height, c.height);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectReadBackIdentical(picture, WriteBmp, ReadBmp));
  }
}

TEST(BmpWriter, OneBitRecordKeepsABilevelPictureAtOneBit) {
  ImageBuffer picture;
  MakeBilevel(picture, 13, 9);
  IOParams params;
  params.bits_per_sample = 1;
  MemoryStream out;
  ASSERT_NO_THROW(WriteBmp(out, picture, params));
  const std::vector<uint8_t>& b = out.bytes();
  EXPECT_EQ(U16At(b, 28), 1u);
  EXPECT_EQ(U32At(b, 10), 62u);  // two palette entries
  EXPECT_EQ(U32At(b, 50), 2u);
  // 13 pixels at one bit need 2 bytes, padded to 4 per row, over 9 rows.
  EXPECT_EQ(b.size(), 62u + 9 * 4);

  ImageBuffer back;
  IOParams read_params;
  ASSERT_TRUE(ReadBmp(b, back, read_params));
  ImageBuffer expected;
  expected.AssignFrom(picture);
  // Both pictures are compared as 24-bit RGB, whatever format the read produced.
  ASSERT_TRUE(expected.ConvertTo(px24RGB));
  ASSERT_TRUE(back.ConvertTo(px24RGB));
  EXPECT_TRUE(SamePixels(back, expected));
}

TEST(BmpWriter, IdentifyReportsTheGeometry) {
  // The test is skipped, not failed, when ImageMagick's identify is absent.
  if (!ToolInstalled("/usr/bin/identify")) GTEST_SKIP() << "ImageMagick is not installed";
  ImageBuffer picture;
  MakePicture(picture, 999, 7);
  MemoryStream out;
  ASSERT_NO_THROW(WriteBmp(out, picture, IOParams{}));
  TempFolder folder;
  WriteFileBytes(folder.File("a.bmp"), out.bytes());
  int status = -1;
  std::string report =
      RunCommand("/usr/bin/identify -format '%m %wx%h %z' " + folder.File("a.bmp"), &status);
  EXPECT_EQ(status, 0) << report;
  // identify must report a BMP3 of the written size with a depth of 8.
  EXPECT_EQ(report, "BMP3 999x7 8") << report;
}

}  // namespace
}  // namespace quorrel
