// JPEG pictures read through libjpeg. Fixtures are compressed with libjpeg.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <vector>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

namespace quorrel {
namespace {

// Describes a picture for Compress: its size, component count and libjpeg input colour space,
// whether scans are progressive, and the JFIF density unit and values. Samples are packed rows
// with no padding.
struct JpegFixture {
  int width = 16;
  int height = 12;
  int components = 3;
  J_COLOR_SPACE input = JCS_RGB;
  bool progressive = false;
  int density_unit = 1;
  int x_density = 150;
  int y_density = 75;
  std::vector<uint8_t> samples;  // width * components per row
};

// Compresses into a buffer that libjpeg allocates through jpeg_mem_dest; the bytes are copied out
// before that buffer is freed. jpeg_set_defaults reads in_color_space and resets sampling, so the
// colour space is set before it and sampling and progression after it.
std::vector<uint8_t> Compress(const JpegFixture& fixture) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(fixture.width);
  info.image_height = static_cast<JDIMENSION>(fixture.height);
  info.input_components = fixture.components;
  info.in_color_space = fixture.input;
  jpeg_set_defaults(&info);
  // Quality 100 with baseline tables keeps the loss within kTolerance for this smooth content.
  jpeg_set_quality(&info, 100, TRUE);
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;  // no chroma subsampling: colours stay close
    info.comp_info[c].v_samp_factor = 1;
  }
  if (fixture.progressive) jpeg_simple_progression(&info);
  info.density_unit = static_cast<UINT8>(fixture.density_unit);
  info.X_density = static_cast<UINT16>(fixture.x_density);
  info.Y_density = static_cast<UINT16>(fixture.y_density);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // A row starts next_scanline rows of width * components bytes in. libjpeg takes non-const
    // rows, hence the cast.
    JSAMPROW row = const_cast<JSAMPROW>(fixture.samples.data() +
                                        info.next_scanline * fixture.width * fixture.components);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // The bytes are copied before the compressor is destroyed and the buffer freed.
  std::vector<uint8_t> bytes(buffer, buffer + size);
  jpeg_destroy_compress(&info);
  std::free(buffer);
  return bytes;
}

// Smooth content keeps a quality-100 JPEG within a few levels.
uint8_t Red(int x, int y) { return static_cast<uint8_t>(40 + x * 8 + y * 2); }
// Over the 16 x 12 fixture the colours stay in 0..255 without wrapping: at (15, 11) red is 182,
// green 100 and blue 186.
uint8_t Green(int x, int y) { return static_cast<uint8_t>(200 - x * 3 - y * 5); }
uint8_t Blue(int x, int y) { return static_cast<uint8_t>(90 + x * 2 + y * 6); }

JpegFixture RgbSpec() {
  JpegFixture fixture;
  for (int y = 0; y < fixture.height; ++y) {
    for (int x = 0; x < fixture.width; ++x) {
      fixture.samples.insert(fixture.samples.end(), {Red(x, y), Green(x, y), Blue(x, y)});
    }
  }
  return fixture;
}

// Levels a decoded sample may differ from its source; the CMYK test allows two more.
constexpr int kTolerance = 4;

TEST(JpegReaderTest, ColourAndGreyBecomeTwentyFourBitRows) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive);
    JpegFixture fixture = RgbSpec();
    fixture.progressive = progressive;
    const std::vector<uint8_t> file = Compress(fixture);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadJpeg(file, picture, params));
    ASSERT_EQ(picture.PixelFormat(), px24RGB);
    ASSERT_EQ(picture.Width(), 16);
    ASSERT_EQ(picture.Height(), 12);
    EXPECT_FALSE(picture.HasAlphaPlane());
    for (int y = 0; y < 12; ++y) {
      const uint8_t* row = picture.Scanline(y);
      for (int x = 0; x < 16; ++x) {
        // Rows hold blue, green, red, the reverse of the fixture's order.
        EXPECT_NEAR(row[3 * x], Blue(x, y), kTolerance);
        EXPECT_NEAR(row[3 * x + 1], Green(x, y), kTolerance);
        EXPECT_NEAR(row[3 * x + 2], Red(x, y), kTolerance);
      }
    }
    // The reader reports the scan mode, the stored colour space and the density it found. libjpeg
    // stores RGB input as YCbCr by default.
    EXPECT_EQ(params.jpeg_progressive, progressive);
    EXPECT_EQ(params.samples_per_pixel, 3);
    EXPECT_EQ(params.jpeg_color_space, JpegColorSpace::kYCbCr);
    EXPECT_EQ(params.dpi_x, 150);
    EXPECT_EQ(params.dpi_y, 75);
  }

  JpegFixture grey;
  grey.components = 1;
  grey.input = JCS_GRAYSCALE;
  grey.density_unit = 2;  // dots per centimetre
  grey.x_density = 40;
  grey.y_density = 40;
  for (int y = 0; y < grey.height; ++y) {
    for (int x = 0; x < grey.width; ++x) grey.samples.push_back(Green(x, y));
  }
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadJpeg(Compress(grey), picture, params));
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  for (int y = 0; y < 12; ++y) {
    const uint8_t* row = picture.Scanline(y);
    for (int x = 0; x < 16; ++x) {
      EXPECT_NEAR(row[3 * x], Green(x, y), kTolerance);
      // Grey is replicated into all three bytes exactly.
      EXPECT_EQ(row[3 * x], row[3 * x + 1]);
      EXPECT_EQ(row[3 * x], row[3 * x + 2]);
    }
  }
  EXPECT_EQ(params.samples_per_pixel, 1);
  EXPECT_EQ(params.jpeg_color_space, JpegColorSpace::kGrayscale);
  // 40 dots per centimetre is 101.6 per inch, which the reader reports rounded to 102.
  EXPECT_EQ(params.dpi_x, 102);
}

TEST(JpegReaderTest, AdobeCmykIsMixedDownToRgb) {
  // libjpeg writes an Adobe marker for CMYK, so samples are stored
  // inverted, the way Adobe's programs write them: 255 means no ink.
  JpegFixture fixture;
  fixture.components = 4;
  fixture.input = JCS_CMYK;
  struct Ink {
    uint8_t c, m, y, k;
  };
  // Cyan rises with x and magenta with y, yellow is fixed, and black switches from 0 to 100 at x =
  // 8, so both halves of the mix are exercised.
  auto ink_at = [](int x, int y) {
    return Ink{static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 12), static_cast<uint8_t>(60),
               static_cast<uint8_t>(x < 8 ? 0 : 100)};
  };
  for (int y = 0; y < fixture.height; ++y) {
    for (int x = 0; x < fixture.width; ++x) {
      const Ink ink = ink_at(x, y);
      // Each ink is stored as 255 minus its amount, following the inverted convention above.
      fixture.samples.insert(fixture.samples.end(), {static_cast<uint8_t>(255 - ink.c), static_cast<uint8_t>(255 - ink.m),
                                               static_cast<uint8_t>(255 - ink.y), static_cast<uint8_t>(255 - ink.k)});
    }
  }
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadJpeg(Compress(fixture), picture, params));
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  for (int y = 0; y < fixture.height; ++y) {
    const uint8_t* row = picture.Scanline(y);
    for (int x = 0; x < fixture.width; ++x) {
      const Ink ink = ink_at(x, y);
      // The expected value is the ink's complement scaled by the black complement. For example,
      // yellow 60 with black 100 gives 195 * 155 / 255 = 118 in the blue byte. Blue comes from
      // yellow, green from magenta and red from cyan.
      const auto channel = [&](uint8_t v) { return (255 - v) * (255 - ink.k) / 255; };
      EXPECT_NEAR(row[3 * x], channel(ink.y), kTolerance + 2) << x << "," << y;
      EXPECT_NEAR(row[3 * x + 1], channel(ink.m), kTolerance + 2) << x << "," << y;
      EXPECT_NEAR(row[3 * x + 2], channel(ink.c), kTolerance + 2) << x << "," << y;
    }
  }
  EXPECT_EQ(params.samples_per_pixel, 4);
}

TEST(JpegReaderTest, TruncatedAndForeignDataFail) {
  JpegFixture fixture = RgbSpec();
  // A 64 x 64 picture makes the later cut points land inside the compressed data.
  fixture.width = 64;
  fixture.height = 64;
  fixture.samples.clear();
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) fixture.samples.insert(fixture.samples.end(), {Red(x, y), Green(x, y), Blue(x, y)});
  }
  const std::vector<uint8_t> file = Compress(fixture);
  // Every cut, from empty to one missing its last 200 bytes, must fail, so the reader returns no
  // partial picture.
  for (size_t length : {size_t{0}, size_t{2}, size_t{20}, size_t{200}, file.size() / 2, file.size() - 200}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadJpeg(cut, picture, params));
  }
  // The data starts with the JPEG start-of-image marker followed only by filler, so the header
  // parse has to fail.
  std::vector<uint8_t> garbage(300, 0x5A);
  garbage[0] = 0xFF;
  garbage[1] = 0xD8;
  ImageBuffer picture;
  IOParams params;
  EXPECT_FALSE(ReadJpeg(garbage, picture, params));
  // The same picture and params, used after the failures, still take a whole file.
  EXPECT_TRUE(ReadJpeg(file, picture, params));
}

TEST(JpegReaderTest, PicturesAboveThePixelLimitAreRefused) {
  const std::vector<uint8_t> file = Compress(RgbSpec());
  const int64_t saved = MaxReadablePixels();
  // One below the fixture's 16 x 12 = 192 pixels is enough to refuse it. Restoring the
  // process-wide limit lets the same file load again.
  SetMaxReadablePixels(16 * 12 - 1);
  ImageBuffer picture;
  IOParams params;
  EXPECT_FALSE(ReadJpeg(file, picture, params));
  SetMaxReadablePixels(saved);
  EXPECT_TRUE(ReadJpeg(file, picture, params));
}

}  // namespace
}  // namespace quorrel
