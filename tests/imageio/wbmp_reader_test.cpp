/*
 * Feeds hand-built wireless bitmap bytes to ReadWbmp and checks the decoded picture, its record
 * and its failure messages. One test decodes a file with one-byte integers and one with a
 * multi-byte width. The other test requires every cut-short prefix of a valid file to fail, and
 * each malformed header to leave the exact message ReadFailureReason gives right after the call.
 */
#include <gtest/gtest.h>

#include "imageio/byte_fixture.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

using testing::Bytes;
using testing::kBlack;
using testing::kWhite;
using testing::PixelAt;

// Wireless bitmaps load as black and white 24-bit pictures, 1 white.
TEST(WbmpReaderTest, TypeZeroRowsLoadAsBlackAndWhiteColourPictures) {
  // 9 x 2 in two row bytes each; width as a one-byte integer, height as a
  // two-byte one (0x80 0x02 = 2).
  Bytes file = Bytes().Raw({0, 0, 9, 0x80, 2, 0b10100000, 0b10000000, 0b01011111, 0b00000000});
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadWbmp(file, picture, params));
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  ASSERT_EQ(picture.Width(), 9);
  ASSERT_EQ(picture.Height(), 2);
  // Row 0's bytes 10100000 10000000 give pixels 1,0,1,0,0,0,0,0 and then 1 for the ninth pixel;
  // the seven bits after it are row padding.
  const int white[2][9] = {{1, 0, 1, 0, 0, 0, 0, 0, 1}, {0, 1, 0, 1, 1, 1, 1, 1, 0}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 9; ++x) EXPECT_EQ(PixelAt(picture, x, y), white[y][x] ? kWhite : kBlack) << x << "," << y;
  }
  EXPECT_EQ(params.bits_per_sample, 1);
  EXPECT_EQ(params.width, 9);

  // Multi-byte width: 0x81 0x00 = 128.
  Bytes wide = Bytes().Raw({0, 0, 0x81, 0x00, 1}).Zeros(16);
  // The picture and params from the first read are reused. One row of 128 pixels takes the 16 zero
  // bytes.
  ASSERT_TRUE(ReadWbmp(wide, picture, params));
  EXPECT_EQ(picture.Width(), 128);
}

TEST(WbmpReaderTest, DamagedFilesFailCleanly) {
  const Bytes good = Bytes().Raw({0, 0, 9, 2, 0xFF, 0x80, 0x00, 0x00});
  // good is 8 bytes: type, fixed header, width 9, height 2, and two rows of two bytes. Each
  // shorter prefix, from 0 to 7 bytes, lacks at least one of them and must fail.
  for (size_t length = 0; length < good.Size(); ++length) {
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadWbmp(std::span<const uint8_t>(good.Data().data(), length), picture, params)) << length;
  }
  // "endless integer" sets the continuation bit in every byte, and "huge size" gives three-byte
  // integers with only one data byte after them.
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"type 1", Bytes().Raw({1, 0, 1, 1, 0}), "WBMP: unknown type 1"},
      {"extension headers", Bytes().Raw({0, 0x80, 1, 1, 0}), "WBMP: extension headers on a type 0 bitmap"},
      {"zero height", Bytes().Raw({0, 0, 1, 0, 0}), "WBMP: invalid size 1 x 0"},
      {"endless integer", Bytes().Raw({0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0}),
       "WBMP: the width or height is cut short or too large"},
      {"huge size, little data", Bytes().Raw({0, 0, 0x81, 0xEA, 0x30, 0x81, 0xEA, 0x30, 0}),
       "WBMP: the pixel data is cut short"},
  };
  for (const Case& c : cases) {
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadWbmp(c.file, picture, params)) << c.name;
    // The message is read right after each failed call, so every case checks its own reason.
    EXPECT_EQ(ReadFailureReason(), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace quorrel
