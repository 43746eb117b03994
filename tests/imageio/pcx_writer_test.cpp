/*
 * Checks the files WritePcx produces, byte by byte and by reading them back. Pictures come from
 * MakeRow or the fixtures as px24RGB buffers, whose rows store each pixel as blue, green, red. The
 * writer emits a 128-byte header and then, for each row, the red, green and blue plane lines, each
 * padded to an even length. Unless pcx_compressed is false, each plane line is run-length coded on
 * its own. Further tests cover failing writes, round trips through ReadPcx and, when ImageMagick
 * is installed, decoding by an outside tool.
 */
#include <gtest/gtest.h>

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
using testing::ShortStream;
using testing::TempFolder;
using testing::ToolInstalled;
using testing::U16At;
using testing::WriteFileBytes;

// A one-row picture whose red, green and blue planes are the given lines.
void MakeRow(ImageBuffer& picture, const std::vector<uint8_t>& red,
             const std::vector<uint8_t>& green, const std::vector<uint8_t>& blue) {
  picture.AllocateImage(static_cast<int32_t>(red.size()), 1, px24RGB);
  uint8_t* row = picture.Scanline(0);
  for (size_t x = 0; x < red.size(); ++x) {
    // The buffer keeps each pixel as blue, green, red, the reverse of the plane order in the file.
    row[3 * x] = blue[x];
    row[3 * x + 1] = green[x];
    row[3 * x + 2] = red[x];
  }
}

std::vector<uint8_t> Repeat(uint8_t value, size_t count) { return std::vector<uint8_t>(count, value); }

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(PcxWriter, HeaderOfAnOutputItem) {
  ImageBuffer picture;
  MakePicture(picture, 999, 700);
  MemoryStream out;
  ASSERT_NO_THROW(WritePcx(out, picture, IOParams{}));
  const std::vector<uint8_t>& b = out.bytes();
  ASSERT_GT(b.size(), 128u);
  // Every header byte not set below must be zero, including the 48 header palette bytes and the
  // reserved tail.
  std::vector<uint8_t> expected(128, 0);
  expected[0] = 0x0A;
  expected[1] = 5;
  expected[2] = 1;
  expected[3] = 8;
  // The window stores the last column and row, 998 and 699 for 999 x 700, low byte first.
  expected[8] = 998 & 0xFF;  // xmax
  expected[9] = 998 >> 8;
  expected[10] = 699 & 0xFF;  // ymax
  expected[11] = 699 >> 8;
  // 12..15: resolution 0 for an output item
  expected[65] = 3;
  expected[66] = 1000 & 0xFF;  // bytes per plane line, even
  expected[67] = 1000 >> 8;
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 128), expected);

  IOParams params;
  params.dpi_x = 300;
  params.dpi_y = 150;
  MemoryStream with_resolution;
  ASSERT_NO_THROW(WritePcx(with_resolution, picture, params));
  // The resolutions go to offsets 12 and 14, little-endian.
  EXPECT_EQ(U16At(with_resolution.bytes(), 12), 300u);
  EXPECT_EQ(U16At(with_resolution.bytes(), 14), 150u);
}

TEST(PcxWriter, PlaneLinesAreRunLengthCoded) {
  // With width 3, each plane line is padded to 4. With width 127, the 127 zeros and the padding
  // zero code as two runs of 63 and two single zeros, so a run never takes in the padding byte.
  struct Case {
    const char* what;
    std::vector<uint8_t> red, green, blue;
    std::vector<uint8_t> coded;  // everything after the header
  } cases[] = {
      {"singles below 0xC0 stand for themselves, runs take a count",
       {1, 2, 2, 3}, {0xBF, 0xBF, 0xBF, 0xBF}, {5, 6, 7, 8},
       {1, 0xC2, 2, 3, 0xC4, 0xBF, 5, 6, 7, 8}},
      {"a single byte of 0xC0 or more takes a count of one",
       {0xC0, 0xFF}, {0x00, 0xC5}, {0xC1, 0xC1},
       {0xC1, 0xC0, 0xC1, 0xFF, 0x00, 0xC1, 0xC5, 0xC2, 0xC1}},
      {"odd width: a zero ends every plane line",
       {9, 9, 9}, {1, 2, 3}, {0xC7, 4, 4},
       {0xC3, 9, 0, 1, 2, 3, 0, 0xC1, 0xC7, 0xC2, 4, 0}},
      {"runs stop at 63 and at the end of the plane line",
       Repeat(7, 64), Repeat(7, 64), Repeat(0xE0, 64),
       Join({{0xFF, 7, 7}, {0xFF, 7, 7}, {0xFF, 0xE0, 0xC1, 0xE0}})},
      {"odd width with a run reaching the end",
       Repeat(0, 127), Repeat(1, 127), Repeat(2, 127),
       Join({{0xFF, 0, 0xFF, 0, 0, 0},
             {0xFF, 1, 0xFF, 1, 1, 0},
             {0xFF, 2, 0xFF, 2, 2, 0}})},
  };
  // Each case is a single row, so the expected bytes are its red, green and blue plane lines in
  // that order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageBuffer picture;
    MakeRow(picture, c.red, c.green, c.blue);
    MemoryStream out;
    ASSERT_NO_THROW(WritePcx(out, picture, IOParams{}));
    EXPECT_EQ(std::vector<uint8_t>(out.bytes().begin() + 128, out.bytes().end()), c.coded);
  }
}

TEST(PcxWriter, UncompressedRecordStoresPlaneLinesAsTheyAre) {
  ImageBuffer picture;
  MakeRow(picture, {0xC5, 1, 1}, {2, 2, 2}, {3, 0xFF, 3});
  IOParams params;
  // With coding off, header byte 2 is 0, bytes of 0xC0 or more go out bare, and each line is
  // padded with a zero to 4 bytes.
  params.pcx_compressed = false;
  MemoryStream out;
  ASSERT_NO_THROW(WritePcx(out, picture, params));
  EXPECT_EQ(out.bytes()[2], 0);
  EXPECT_EQ(std::vector<uint8_t>(out.bytes().begin() + 128, out.bytes().end()),
            (std::vector<uint8_t>{0xC5, 1, 1, 0, 2, 2, 2, 0, 3, 0xFF, 3, 0}));
}

TEST(PcxWriter, ShortWriteStopsAndTooWidePicturesAreRefused) {
  ImageBuffer picture;
  MakePicture(picture, 64, 64);
  // Limits inside the header, at its exact end and inside the data must all throw WriteError.
  for (uint64_t limit : {10u, 128u, 1000u}) {
    ShortStream out(limit);
    EXPECT_THROW(WritePcx(out, picture, IOParams{}), WriteError) << limit;
  }
  ImageBuffer wide;
  MakePicture(wide, 65535, 1);  // the even line length would not fit 16 bits
  MemoryStream out;
  EXPECT_THROW(WritePcx(out, wide, IOParams{}), WriteError);
}

TEST(PcxWriter, OurReaderGivesBackIdenticalPixels) {
  // Odd and even widths, a single pixel and a bilevel picture must all come back unchanged.
  struct Case {
    int32_t width, height;
    bool bilevel;
  } cases[] = {{999, 70, false}, {1, 1, false}, {64, 3, false}, {13, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ImageBuffer picture;
    if (c.bilevel) {
      MakeBilevel(picture, c.width, c.height);
    } else {
      MakePicture(picture, c.width, c.height, c.width);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectReadBackIdentical(picture, WritePcx, ReadPcx));
  }
}

TEST(PcxWriter, ImageMagickDecodesTheSamePixels) {
  // The test is skipped, not failed, when either tool is absent.
  if (!ToolInstalled("/usr/bin/identify") || !ToolInstalled("/usr/bin/convert"))
    GTEST_SKIP() << "ImageMagick is not installed";
  ImageBuffer picture;
  // The odd width of 33 makes the writer pad every plane line.
  MakePicture(picture, 33, 5);
  MemoryStream out;
  ASSERT_NO_THROW(WritePcx(out, picture, IOParams{}));
  TempFolder folder;
  std::string path = folder.File("a.pcx");
  WriteFileBytes(path, out.bytes());
  int status = -1;
  std::string report = RunCommand("/usr/bin/identify -format '%m %wx%h' " + path, &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report, "PCX 33x5");
  // The raw red, green, blue bytes as ImageMagick decodes them.
  std::string rgb = RunCommand("/usr/bin/convert " + path + " -depth 8 rgb:-", &status);
  ASSERT_EQ(rgb.size(), 33u * 5 * 3);
  for (int32_t r = 0; r < 5; ++r) {
    const uint8_t* row = picture.Scanline(r);
    for (int32_t x = 0; x < 33; ++x) {
      size_t at = (static_cast<size_t>(r) * 33 + x) * 3;
      // ImageMagick gives red first, and the buffer holds red at offset 2 of each pixel.
      ASSERT_EQ(static_cast<uint8_t>(rgb[at]), row[3 * x + 2]);
      ASSERT_EQ(static_cast<uint8_t>(rgb[at + 1]), row[3 * x + 1]);
      ASSERT_EQ(static_cast<uint8_t>(rgb[at + 2]), row[3 * x]);
    }
  }
}

}  // namespace
}  // namespace quorrel
