// JPEG 2000 files and code streams read through OpenJPEG. Fixtures are
// encoded losslessly with OpenJPEG's encoder.

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"
#include "support/jpeg2000_fixture.h"

namespace quorrel {
namespace {

// Describes one component for Encode. dx and dy are its subsampling steps, precision is its bit
// depth and alpha flags it as an alpha channel. sample gives the value at each component
// coordinate; it has no default, so every spec here sets it.
struct ComponentSpec {
  uint32_t dx = 1;
  uint32_t dy = 1;
  uint32_t precision = 8;
  bool alpha = false;
  int (*sample)(uint32_t x, uint32_t y);  // at component coordinates
};

std::vector<uint8_t> Encode(OPJ_CODEC_FORMAT format, OPJ_COLOR_SPACE colour_space, uint32_t width,
                            uint32_t height, const std::vector<ComponentSpec>& components) {
  std::vector<opj_image_cmptparm_t> parameters(components.size());
  for (size_t i = 0; i < components.size(); ++i) {
    opj_image_cmptparm_t& p = parameters[i];
    // Zeroing first leaves every field not set below, such as the component offsets, at zero.
    p = {};
    p.dx = components[i].dx;
    p.dy = components[i].dy;
    // Sizes round up so no picture column or row is lost: width 19 with dx 2 gives 10 columns, and
    // height 14 with dy 2 gives 7 rows.
    p.w = (width + p.dx - 1) / p.dx;
    p.h = (height + p.dy - 1) / p.dy;
    p.prec = components[i].precision;
    // Samples are unsigned, so values run from 0 to 2^precision - 1.
    p.sgnd = 0;
  }
  opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(components.size()), parameters.data(),
                                        colour_space);
  EXPECT_NE(image, nullptr);
  // The picture area is the full width by height; each component covers it at its own step.
  image->x0 = 0;
  image->y0 = 0;
  image->x1 = width;
  image->y1 = height;
  for (size_t i = 0; i < components.size(); ++i) {
    opj_image_comp_t& comp = image->comps[i];
    comp.alpha = components[i].alpha ? 1 : 0;
    for (uint32_t y = 0; y < comp.h; ++y) {
      // Samples are stored row after row at component width, so a subsampled component is filled
      // on its own smaller grid.
      for (uint32_t x = 0; x < comp.w; ++x) comp.data[y * comp.w + x] = components[i].sample(x, y);
    }
  }
  return testing_support::EncodeLosslessJpeg2000(image, format, 3);
}

// Each generator stays in its component's range. The 8-bit ones are masked to 0..255, and Grey12
// is reduced modulo 4096, e.g. Grey12(18, 13) = (3060 + 793) % 4096 = 3853.
int Red(uint32_t x, uint32_t y) { return static_cast<int>((x * 23 + y * 3) & 255); }
int Green(uint32_t x, uint32_t y) { return static_cast<int>((x * y + 9) & 255); }
int Blue(uint32_t x, uint32_t y) { return static_cast<int>((250 - x * 4 - y * 13) & 255); }
// Alpha is 0 on every third diagonal and 200 elsewhere, so each row holds both values.
int Alpha(uint32_t x, uint32_t y) { return (x + y) % 3 == 0 ? 0 : 200; }
int Grey12(uint32_t x, uint32_t y) { return static_cast<int>((x * 170 + y * 61) % 4096); }
// 128 is the middle of the 8-bit range and serves as neutral chroma.
int Mid(uint32_t, uint32_t) { return 128; }

// Width 19 is odd, so a component with dx 2 ends in a column that covers a single picture column.
constexpr uint32_t kWidth = 19;
constexpr uint32_t kHeight = 14;

TEST(Jpeg2000ReaderTest, RgbFileAndCodeStreamDecodeExactly) {
  // The same three components are wrapped in a JP2 file and also written as a bare code stream;
  // both must decode to the same pixels.
  for (OPJ_CODEC_FORMAT format : {OPJ_CODEC_JP2, OPJ_CODEC_J2K}) {
    SCOPED_TRACE(format);
    const std::vector<uint8_t> file =
        Encode(format, OPJ_CLRSPC_SRGB, kWidth, kHeight, {{.sample = Red}, {.sample = Green}, {.sample = Blue}});
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadJpeg2000(file, picture, params));
    ASSERT_EQ(picture.PixelFormat(), px24RGB);
    ASSERT_EQ(picture.Width(), static_cast<int32_t>(kWidth));
    ASSERT_EQ(picture.Height(), static_cast<int32_t>(kHeight));
    EXPECT_FALSE(picture.HasAlphaPlane());
    for (uint32_t y = 0; y < kHeight; ++y) {
      const uint8_t* row = picture.Scanline(static_cast<int32_t>(y));
      for (uint32_t x = 0; x < kWidth; ++x) {
        // Rows hold each pixel as blue, green, red, the reverse of the component order.
        ASSERT_EQ(row[3 * x], Blue(x, y)) << x << "," << y;
        ASSERT_EQ(row[3 * x + 1], Green(x, y)) << x << "," << y;
        ASSERT_EQ(row[3 * x + 2], Red(x, y)) << x << "," << y;
      }
    }
    // The reported file type follows the container, not the pixel content.
    EXPECT_EQ(params.file_type, format == OPJ_CODEC_JP2 ? ftJp2 : ftJ2k);
    EXPECT_EQ(params.samples_per_pixel, 3);
    EXPECT_EQ(params.bits_per_sample, 8);
  }
}

TEST(Jpeg2000ReaderTest, AlphaComponentBecomesTheAlphaPlane) {
  const std::vector<uint8_t> file =
      Encode(OPJ_CODEC_JP2, OPJ_CLRSPC_SRGB, kWidth, kHeight,
             {{.sample = Red}, {.sample = Green}, {.sample = Blue}, {.alpha = true, .sample = Alpha}});
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadJpeg2000(file, picture, params));
  // The fourth component, flagged as alpha, is kept out of the colour bytes: it goes to a separate
  // plane while red stays in place.
  ASSERT_TRUE(picture.HasAlphaPlane());
  for (uint32_t y = 0; y < kHeight; ++y) {
    const uint8_t* a = picture.ExistingAlphaPlane()->Scanline(static_cast<int32_t>(y));
    const uint8_t* row = picture.Scanline(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < kWidth; ++x) {
      ASSERT_EQ(a[x], Alpha(x, y));
      ASSERT_EQ(row[3 * x + 2], Red(x, y));
    }
  }
}

TEST(Jpeg2000ReaderTest, DeepGreyIsScaledAndReplicated) {
  const std::vector<uint8_t> file =
      Encode(OPJ_CODEC_J2K, OPJ_CLRSPC_GRAY, kWidth, kHeight, {{.precision = 12, .sample = Grey12}});
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadJpeg2000(file, picture, params));
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  for (uint32_t y = 0; y < kHeight; ++y) {
    const uint8_t* row = picture.Scanline(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Twelve bits narrow to eight by dropping the four low bits, e.g. Grey12(1, 0) = 170 becomes
      // 10. That grey is copied into all three bytes.
      const int expected = Grey12(x, y) >> 4;
      ASSERT_EQ(row[3 * x], expected);
      ASSERT_EQ(row[3 * x + 1], expected);
      ASSERT_EQ(row[3 * x + 2], expected);
    }
  }
  // The record keeps the file's precision and component count, not those of the 24-bit buffer.
  EXPECT_EQ(params.bits_per_sample, 12);
  EXPECT_EQ(params.samples_per_pixel, 1);
}

TEST(Jpeg2000ReaderTest, SubsampledChromaIsWidenedAndConverted) {
  // Neutral chroma: every pixel takes the luma of its own position.
  const std::vector<uint8_t> file =
      Encode(OPJ_CODEC_J2K, OPJ_CLRSPC_SYCC, kWidth, kHeight,
             {{.sample = Green}, {.dx = 2, .dy = 2, .sample = Mid}, {.dx = 2, .dy = 2, .sample = Mid}});
  // Chroma at dx = dy = 2 has 10 x 7 samples, which the reader has to spread over 19 x 14 pixels.
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadJpeg2000(file, picture, params));
  ASSERT_EQ(picture.Width(), static_cast<int32_t>(kWidth));
  for (uint32_t y = 0; y < kHeight; ++y) {
    const uint8_t* row = picture.Scanline(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(row[3 * x + c], Green(x, y)) << x << "," << y;
    }
  }
}

TEST(Jpeg2000ReaderTest, TruncatedAndForeignDataNeverCrash) {
  const std::vector<uint8_t> file =
      Encode(OPJ_CODEC_JP2, OPJ_CLRSPC_SRGB, 64, 48, {{.sample = Red}, {.sample = Green}, {.sample = Blue}});
  // Cuts this short end inside the headers, so the read must report failure.
  for (size_t length : {size_t{0}, size_t{12}, size_t{40}, size_t{100}}) {
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadJpeg2000(cut, picture, params)) << length;
  }
  // Code data cut short may still give a coarse picture; it must not crash.
  for (size_t length : {file.size() / 3, file.size() / 2, file.size() - 3}) {
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    ImageBuffer picture;
    IOParams params;
    ReadJpeg2000(cut, picture, params);
  }
  std::vector<uint8_t> damaged = file;
  // Forty 0xFF bytes are written over the middle of the code data; only the absence of a crash is
  // tested, not the result.
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 40; ++i) damaged[i] = 0xFF;
  ImageBuffer picture;
  IOParams params;
  ReadJpeg2000(damaged, picture, params);
  const std::vector<uint8_t> text(64, 'x');
  // Text with no JPEG 2000 signature is refused.
  EXPECT_FALSE(ReadJpeg2000(text, picture, params));

  // The limit is process-wide, so it is saved and then restored. The last read checks that the old
  // limit takes the file again.
  const int64_t saved = MaxReadablePixels();
  SetMaxReadablePixels(64 * 48);  // three components need three times that
  EXPECT_FALSE(ReadJpeg2000(file, picture, params));
  SetMaxReadablePixels(saved);
  EXPECT_TRUE(ReadJpeg2000(file, picture, params));
}

}  // namespace
}  // namespace quorrel
