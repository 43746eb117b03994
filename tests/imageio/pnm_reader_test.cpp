/*
 * Checks that ReadPnm turns plain and raw bitmap, grey and colour portable maps into 24-bit RGB
 * pictures, and that it reports each file's sample depth and sample count in IOParams. Each test
 * is a table of Bytes-built files read through the same assertions. The damage test first feeds
 * every shortened copy of a valid file, then malformed headers and samples. For each malformed
 * file it compares ReadFailureReason with the exact message expected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/byte_fixture.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

using testing::Bytes;
using testing::PixelAt;
using testing::Rgb;

// Portable bitmaps load as 24-bit pictures like the other portable maps.
TEST(PnmReaderTest, BitmapsLoadAsBlackAndWhiteColourPictures) {
  // PBM 1 is black. 10 x 2; the plain form may run digits together.
  const int black[2][10] = {{1, 0, 1, 1, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 0, 0, 0, 0, 0, 0, 1}};
  // Both cases hold the same 10 x 2 bitmap. The plain one mixes a comment into the header and puts
  // one inside a row. The raw one packs each row into two bytes, most significant bit first, so
  // 0b10110000 0b11000000 gives 1 0 1 1 0 0 0 0 1 1 and the last six bits of each row are padding.
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"plain", Bytes().Text("P1\n# made by hand\n10 2\n1 0 1 1 0 0 0 0 1 1\n01000000 # tail\n01\n")},
      {"raw", Bytes().Text("P4 10 # width\n2\n").Raw({0b10110000, 0b11000000, 0b01000000, 0b01000000})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadPnm(c.file, picture, params));
    ASSERT_EQ(picture.PixelFormat(), px24RGB);
    ASSERT_EQ(picture.Width(), 10);
    ASSERT_EQ(picture.Height(), 2);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(PixelAt(picture, x, y), black[y][x] ? testing::kBlack : testing::kWhite) << x << "," << y;
      }
    }
    // The picture is 24-bit, but the parameters still describe the stored file: one 1-bit sample
    // per pixel.
    EXPECT_EQ(params.bits_per_sample, 1);
    EXPECT_EQ(params.samples_per_pixel, 1);
  }
}

// Samples are scaled by 255 over the stated maximum and rounded, with a half going up. With
// maximum 15, sample 5 gives 85. With maximum 10, sample 11 is clamped to 255. A maximum above 255
// means two big-endian bytes per sample and 16 bits per sample. So 0x8000 = 32768 of 65535 gives
// 127.5, which becomes 128. With maximum 1000, samples 500, 1, 2 and 3 give 128, 0, 1 and 1. The
// raw colour case also shows that a carriage return may end the header.
TEST(PnmReaderTest, GreyAndColourSamplesScaleToEightBits) {
  struct Case {
    const char* name;
    Bytes file;
    std::vector<Rgb> expected;  // 2 x 1
    int bits_per_sample;
    int samples_per_pixel;
  } cases[] = {
      {"plain grey", Bytes().Text("P2 2 1 255\n7 200\n"), {{7, 7, 7}, {200, 200, 200}}, 8, 1},
      {"plain grey, maximum 15", Bytes().Text("P2\n2 1\n15\n15 5"), {{255, 255, 255}, {85, 85, 85}}, 8, 1},
      {"plain grey above the maximum", Bytes().Text("P2 2 1 10 11 0"), {{255, 255, 255}, {0, 0, 0}}, 8, 1},
      {"raw grey", Bytes().Text("P5 2 1 255\n").Raw({7, 200}), {{7, 7, 7}, {200, 200, 200}}, 8, 1},
      {"raw grey, 16 bits", Bytes().Text("P5 2 1 65535\n").Raw({0x80, 0x00, 0xFF, 0xFF}),
       {{128, 128, 128}, {255, 255, 255}}, 16, 1},
      {"plain colour", Bytes().Text("P3 #c\n2 1 #c\n255 #c\n1 2 3  4 5 6"), {{1, 2, 3}, {4, 5, 6}}, 8, 3},
      {"raw colour", Bytes().Text("P6 2 1 255\r").Raw({1, 2, 3, 4, 5, 6}), {{1, 2, 3}, {4, 5, 6}}, 8, 3},
      {"raw colour, 16 bits", Bytes().Text("P6 2 1 1000\n").Raw({0, 0, 0x03, 0xE8, 0x01, 0xF4, 0, 1, 0, 2, 0, 3}),
       {{0, 255, 128}, {0, 1, 1}}, 16, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadPnm(c.file, picture, params));
    ASSERT_EQ(picture.PixelFormat(), px24RGB);
    ASSERT_EQ(picture.Width(), 2);
    for (int x = 0; x < 2; ++x) EXPECT_EQ(PixelAt(picture, x, 0), c.expected[x]) << x;
    EXPECT_EQ(params.bits_per_sample, c.bits_per_sample);
    EXPECT_EQ(params.samples_per_pixel, c.samples_per_pixel);
  }
}

TEST(PnmReaderTest, RawColourRowsOfEveryLengthKeepEachPixel) {
  // Rows are converted several pixels at a time with a pixel-wise tail.
  for (int width = 1; width <= 21; ++width) {
    SCOPED_TRACE(width);
    std::vector<uint8_t> samples;
    // Values 7 * i + 1 wrap modulo 256, so neighbouring samples differ. A swapped channel or a
    // pixel shifted across the tail would then change the result.
    for (int i = 0; i < 2 * width * 3; ++i) samples.push_back(static_cast<uint8_t>(7 * i + 1));
    const Bytes file = Bytes().Text("P6 " + std::to_string(width) + " 2 255\n").Raw(samples);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadPnm(file, picture, params));
    ASSERT_EQ(picture.Width(), width);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < width; ++x) {
        const size_t at = static_cast<size_t>((y * width + x) * 3);
        ASSERT_EQ(PixelAt(picture, x, y), (Rgb{samples[at], samples[at + 1], samples[at + 2]}))
            << x << "," << y;
      }
    }
  }
}

TEST(PnmReaderTest, DamagedFilesFailCleanly) {
  for (const Bytes& good : {Bytes().Text("P6 2 2 255\n").Zeros(12),
                            Bytes().Text("P3 2 1 255\n1 2 3 4 5 6"),
                            Bytes().Text("P1 3 1 101")}) {
    // Every prefix shorter than the whole file must be rejected, down to the empty one. This
    // covers a cut inside the signature, the header and the samples.
    for (size_t length = 0; length < good.Size(); ++length) {
      ImageBuffer picture;
      IOParams params;
      EXPECT_FALSE(ReadPnm(std::span<const uint8_t>(good.Data().data(), length), picture, params))
          << std::string(good.Data().begin(), good.Data().begin() + length);
    }
  }
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"P6 30000 30000 255\n\1\2\3", "PNM: the samples are cut short"},
      {"P6 99999999999 1 255\n", "PNM: the width or height is missing or too large"},
      {"P5 0 1 255\n\1", "PNM: the width or height is 0"},
      {"P5 1 1 0\n\1", "PNM: the sample maximum is 0"},
      {"P5 1 1 70000\n\1\1", "PNM: the sample maximum is missing or above 65535"},
      {"P5 1 1 255", "PNM: no space before the samples"},  // no byte after the header's end
      {"P51 1 255\n\1", "PNM: no space after the signature"},  // magic run into the width
      {"P1 2 1 1 2", "PNM: the samples are cut short or not numbers"},  // not a bit
      {"P2 1 1 255 -3", "PNM: the samples are cut short or not numbers"},
      {"P7 1 1 255\n\1\1\1", "PNM: no P1 to P6 signature"},
  };
  // The reason is read right after each failed read, so it belongs to that file.
  for (const Case& c : cases) {
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadPnm(Bytes().Text(c.text), picture, params)) << c.text;
    EXPECT_EQ(ReadFailureReason(), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace quorrel
