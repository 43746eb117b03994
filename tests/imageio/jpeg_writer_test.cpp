/*
 * Checks WriteJpeg by decoding its output with libjpeg and comparing header fields and pixels.
 * Decode sets up a decompressor whose error exit jumps back, so a broken stream leaves Decoded::ok
 * false instead of ending the process. DecodeInto runs under that setjmp, fills Decoded and sets
 * ok last. MeanAbsoluteError then compares the decoded RGB with the source picture's
 * blue-green-red rows. The tests cover default settings, density taken from IOParams, bilevel
 * input, streams that stop taking bytes, and identify's own reading of the file when identify is
 * installed.
 */
#include <gtest/gtest.h>

#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <csetjmp>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/io_error.h"
#include "imageio/formats/writers.h"
#include "imageio/io_params.h"
#include "writer_fixtures.h"

namespace quorrel {
namespace {

using testing::MakeBilevel;
using testing::MakePicture;
using testing::RunCommand;
using testing::ShortStream;
using testing::TempFolder;
using testing::ToolInstalled;
using testing::WriteFileBytes;

// What libjpeg finds in a file of ours.
struct Decoded {
  // Set only after the last libjpeg call, so any error jump leaves it false.
  bool ok = false;
  int width = 0, height = 0, components = 0;
  J_COLOR_SPACE color_space = JCS_UNKNOWN;
  bool progressive = false, arithmetic = false;
  bool jfif = false;
  int density_unit = -1, x_density = -1, y_density = -1;
  // Horizontal and vertical sampling factors of the first three components.
  int sampling[3][2] = {};
  int luma_quant_first = 0, chroma_quant_first = 0;
  int max_quant = 0;
  int other_markers = 0;  // APPn beyond the JFIF APP0, and COM
  std::vector<uint8_t> rgb;
};

// base is the first member, so the err pointer that libjpeg holds can be cast back to the whole
// struct in Jump.
struct ErrorJump {
  jpeg_error_mgr base;
  jmp_buf jump;
};

// Replaces libjpeg's error exit: control returns to the setjmp in Decode with value 1.
void Jump(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1); }

void DecodeInto(const std::vector<uint8_t>& file, jpeg_decompress_struct& cinfo, Decoded& d) {
  jpeg_mem_src(&cinfo, file.data(), file.size());
  // COM and APP1..APP15 are kept so they appear in marker_list. APP0, which carries JFIF, is not
  // saved and so is not counted.
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  for (int m = 1; m < 16; ++m) jpeg_save_markers(&cinfo, JPEG_APP0 + m, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  d.width = static_cast<int>(cinfo.image_width);
  d.height = static_cast<int>(cinfo.image_height);
  d.components = cinfo.num_components;
  d.color_space = cinfo.jpeg_color_space;
  d.progressive = cinfo.progressive_mode;
  d.arithmetic = cinfo.arith_code;
  d.jfif = cinfo.saw_JFIF_marker;
  d.density_unit = cinfo.density_unit;
  d.x_density = cinfo.X_density;
  d.y_density = cinfo.Y_density;
  for (int c = 0; c < cinfo.num_components && c < 3; ++c) {
    d.sampling[c][0] = cinfo.comp_info[c].h_samp_factor;
    d.sampling[c][1] = cinfo.comp_info[c].v_samp_factor;
  }
  // max_quant spans the first two tables; the test expects no entry above 255.
  for (int t = 0; t < 2; ++t) {
    if (cinfo.quant_tbl_ptrs[t] == nullptr) continue;
    for (int k = 0; k < DCTSIZE2; ++k)
      d.max_quant = std::max<int>(d.max_quant, cinfo.quant_tbl_ptrs[t]->quantval[k]);
  }
  if (cinfo.quant_tbl_ptrs[0]) d.luma_quant_first = cinfo.quant_tbl_ptrs[0]->quantval[0];
  if (cinfo.quant_tbl_ptrs[1]) d.chroma_quant_first = cinfo.quant_tbl_ptrs[1]->quantval[0];
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) ++d.other_markers;
  // RGB output has to be requested before jpeg_start_decompress.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // Rows are tightly packed at width * 3 bytes, in red, green, blue order.
  d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &d.rgb[static_cast<size_t>(cinfo.output_scanline) * d.width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  d.ok = true;
}

Decoded Decode(const std::vector<uint8_t>& file) {
  Decoded d;
  jpeg_decompress_struct cinfo;
  ErrorJump error;
  cinfo.err = jpeg_std_error(&error.base);
  error.base.error_exit = Jump;
  jpeg_create_decompress(&cinfo);
  // setjmp returns 0 on the way in. After a jump it returns 1 and decoding is skipped, but the
  // decompressor is destroyed either way.
  if (setjmp(error.jump) == 0) DecodeInto(file, cinfo, d);
  jpeg_destroy_decompress(&cinfo);
  return d;
}

// Picture rows are blue, green, red, so byte 2 - c pairs with decoded channel c. The sum is
// divided by the number of samples.
double MeanAbsoluteError(ImageBuffer& picture, const std::vector<uint8_t>& rgb) {
  double total = 0;
  for (int32_t r = 0; r < picture.Height(); ++r) {
    const uint8_t* row = picture.Scanline(r);
    for (int32_t x = 0; x < picture.Width(); ++x)
      for (int c = 0; c < 3; ++c)
        total += std::abs(int{row[3 * x + 2 - c]} - rgb[(r * picture.Width() + x) * 3 + c]);
  }
  return total / (3.0 * picture.Width() * picture.Height());
}

// A smooth picture, the kind JPEG keeps close.
void MakeGradient(ImageBuffer& picture, int32_t width, int32_t height) {
  // Channel 0 rises across the picture, channel 1 rises down it and channel 2 runs along the
  // diagonal at half range. At width 97, x = 96 gives 96 * 255 / 97 = 252.
  picture.AllocateImage(width, height, px24RGB);
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* row = picture.Scanline(r);
    for (int32_t x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / width);
      row[3 * x + 1] = static_cast<uint8_t>(r * 255 / height);
      row[3 * x + 2] = static_cast<uint8_t>((x + r) * 127 / (width + height));
    }
  }
}

TEST(JpegWriter, OutputItemFileIsBaselineYCbCrAtQualityEightyAndThreeHundredDpi) {
  ImageBuffer picture;
  MakeGradient(picture, 97, 61);
  MemoryStream out;
  ASSERT_NO_THROW(WriteJpeg(out, picture, IOParams{}));
  Decoded d = Decode(out.bytes());
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 97);
  EXPECT_EQ(d.height, 61);
  EXPECT_EQ(d.components, 3);
  EXPECT_EQ(d.color_space, JCS_YCbCr);
  EXPECT_FALSE(d.progressive);
  EXPECT_FALSE(d.arithmetic);
  EXPECT_TRUE(d.jfif);
  EXPECT_EQ(d.density_unit, 1);
  EXPECT_EQ(d.x_density, 300);
  EXPECT_EQ(d.y_density, 300);
  // Luma is sampled at 2 x 2 and chroma at 1 x 1, so chroma is halved in both directions.
  EXPECT_EQ(d.sampling[0][0], 2);
  EXPECT_EQ(d.sampling[0][1], 2);
  for (int c = 1; c < 3; ++c) {
    EXPECT_EQ(d.sampling[c][0], 1);
    EXPECT_EQ(d.sampling[c][1], 1);
  }
  // Quality 80 scales the standard tables by 40%: 16 -> 6 and 17 -> 7.
  EXPECT_EQ(d.luma_quant_first, 6);
  EXPECT_EQ(d.chroma_quant_first, 7);
  EXPECT_LE(d.max_quant, 255);
  // No APP or COM markers besides the JFIF one.
  EXPECT_EQ(d.other_markers, 0);
  double error = MeanAbsoluteError(picture, d.rgb);
  // A smooth gradient comes back with a mean error under three levels.
  EXPECT_LT(error, 3.0);
}

TEST(JpegWriter, LossyCodingChangesNoisyPixels) {
  ImageBuffer picture;
  MakePicture(picture, 64, 64);
  MemoryStream out;
  ASSERT_NO_THROW(WriteJpeg(out, picture, IOParams{}));
  Decoded d = Decode(out.bytes());
  ASSERT_TRUE(d.ok);
  // This content loses more than one level on average, which shows the pixels went through lossy
  // coding.
  EXPECT_GT(MeanAbsoluteError(picture, d.rgb), 1.0);
}

TEST(JpegWriter, DensityComesFromTheRecordWhenSet) {
  // A zero dpi falls back to 300 on that axis alone, so {0, 96} gives 300 by 96.
  struct Case {
    int dpi_x, dpi_y, expected_x, expected_y;
  } cases[] = {{0, 0, 300, 300}, {150, 72, 150, 72}, {0, 96, 300, 96}};
  for (const Case& c : cases) {
    ImageBuffer picture;
    MakeGradient(picture, 8, 8);
    IOParams params;
    params.dpi_x = c.dpi_x;
    params.dpi_y = c.dpi_y;
    MemoryStream out;
    ASSERT_NO_THROW(WriteJpeg(out, picture, params));
    Decoded d = Decode(out.bytes());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.x_density, c.expected_x);
    EXPECT_EQ(d.y_density, c.expected_y);
  }
}

TEST(JpegWriter, BilevelPictureIsCodedAsColour) {
  ImageBuffer picture;
  MakeBilevel(picture, 48, 48);
  MemoryStream out;
  ASSERT_NO_THROW(WriteJpeg(out, picture, IOParams{}));
  Decoded d = Decode(out.bytes());
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.components, 3);
  // The 1-bit picture is coded with three components, and the source keeps its own format.
  EXPECT_EQ(picture.PixelFormat(), px1g);
}

TEST(JpegWriter, ShortWriteStops) {
  ImageBuffer picture;
  MakePicture(picture, 256, 256);
  MemoryStream whole;
  ASSERT_NO_THROW(WriteJpeg(whole, picture, IOParams{}));
  // A stream that takes nothing, 100 bytes, or all but one byte of the full output must end in
  // WriteError each time.
  for (uint64_t limit : {uint64_t{0}, uint64_t{100}, whole.bytes().size() - 1}) {
    ShortStream out(limit);
    EXPECT_THROW(WriteJpeg(out, picture, IOParams{}), WriteError) << limit;
  }
}

TEST(JpegWriter, IdentifyReportsGeometryQualityAndDensity) {
  // Skipped where identify is missing.
  if (!ToolInstalled("/usr/bin/identify")) GTEST_SKIP() << "ImageMagick is not installed";
  ImageBuffer picture;
  MakeGradient(picture, 123, 45);
  MemoryStream out;
  ASSERT_NO_THROW(WriteJpeg(out, picture, IOParams{}));
  TempFolder folder;
  std::string path = folder.File("a.jpg");
  WriteFileBytes(path, out.bytes());
  int status = -1;
  // Asks for format, size, estimated quality, resolution and sampling factors as identify reads
  // them.
  std::string report =
      RunCommand("/usr/bin/identify -format '%m %wx%h %Q %x %y %[jpeg:sampling-factor]' " + path,
                 &status);
  EXPECT_EQ(status, 0) << report;
  // Quality 80, 300 dpi and 2x2 luma sampling match the checks of the first test.
  EXPECT_EQ(report, "JPEG 123x45 80 300 300 2x2,1x1,1x1");
}

}  // namespace
}  // namespace quorrel
