// HD Photo pictures read through jxrlib. Fixtures are encoded losslessly
// with jxrlib's encoder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

#ifdef QUORREL_HAVE_HDPHOTO
#include "imageio/formats/jxr_glue.h"
#endif

namespace quorrel {
namespace {

#ifdef QUORREL_HAVE_HDPHOTO

// Checks that ReadHdPhoto gets back, byte for byte, a small picture that jxrlib encoded
// losslessly, both with and without an alpha plane. It also checks that cut-short input, foreign
// input and input over the pixel limit are refused. Encode builds the pixels from the four formula
// functions, writes them through jxrlib to a temporary file and returns the file's bytes. The
// tests then compare the decoded scanlines against those same functions. Without jxrlib, only a
// skipped test is built.
constexpr int kWidth = 37;
constexpr int kHeight = 21;

// The formulas are cast to uint8_t, so they can wrap: Red at x = 36, y = 20 gives 216 + 40 = 256,
// which is stored as 0.
uint8_t Red(int x, int y) { return static_cast<uint8_t>(x * 6 + y * 2); }
uint8_t Green(int x, int y) { return static_cast<uint8_t>(x * y + 40); }
uint8_t Blue(int x, int y) { return static_cast<uint8_t>(240 - x * 3 - y * 5); }
// Alpha is 0 wherever x + y is a multiple of 4 and 255 elsewhere, so the picture has both clear
// and opaque pixels.
uint8_t Alpha(int x, int y) { return (x + y) % 4 == 0 ? 0 : 255; }

std::vector<uint8_t> Encode(bool with_alpha) {
  const size_t pixel_bytes = with_alpha ? 4 : 3;
  // Rows are padded to a multiple of 4 bytes. For 3-byte pixels, 37 * 3 = 111 rounds up to 112;
  // for 4-byte pixels, 37 * 4 = 148 stays 148.
  const U32 stride = static_cast<U32>((kWidth * pixel_bytes + 3) & ~size_t{3});
  std::vector<U8> pixels(static_cast<size_t>(stride) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    U8* p = pixels.data() + static_cast<size_t>(y) * stride;
    for (int x = 0; x < kWidth; ++x, p += pixel_bytes) {
      // Bytes go in blue first to match the BGR and BGRA pixel formats set on the encoder below.
      p[0] = Blue(x, y);
      p[1] = Green(x, y);
      p[2] = Red(x, y);
      if (with_alpha) p[3] = Alpha(x, y);
    }
  }
  // The process id keeps parallel test runs from sharing one file. The file is removed once its
  // bytes are read.
  const std::string path = testing::TempDir() + "/libread_hdp_" + std::to_string(::getpid()) + ".wdp";
  PKCodecFactory* factory = nullptr;
  PKImageEncode* encoder = nullptr;
  WMPStream* stream = nullptr;
  EXPECT_GE(PKCreateCodecFactory(&factory, WMP_SDK_VERSION), 0);
  EXPECT_GE(PKCodecFactory_CreateCodec(&IID_PKImageWmpEncode, reinterpret_cast<void**>(&encoder)), 0);
  EXPECT_GE(CreateWS_File(&stream, path.c_str(), "wb"), 0);
  CWMIStrCodecParam settings{};
  settings.cfColorFormat = YUV_444;
  settings.bdBitDepth = BD_LONG;
  settings.bfBitstreamFormat = FREQUENCY;
  settings.olOverlap = OL_ONE;
  settings.sbSubband = SB_ALL;
  settings.uiDefaultQPIndex = 1;  // lossless
  settings.uiDefaultQPIndexAlpha = 1;
  settings.uAlphaMode = with_alpha ? 2 : 0;
  EXPECT_GE(encoder->Initialize(encoder, stream, &settings, sizeof(settings)), 0);
  encoder->SetPixelFormat(encoder, with_alpha ? GUID_PKPixelFormat32bppBGRA : GUID_PKPixelFormat24bppBGR);
  encoder->SetSize(encoder, kWidth, kHeight);
  encoder->SetResolution(encoder, 150, 150);
  EXPECT_GE(encoder->WritePixels(encoder, kHeight, pixels.data(), stride), 0);
  encoder->Release(&encoder);  // closes the stream
  factory->Release(&factory);
  // The file is read only after Release, because the stream is closed there and the file is
  // complete only from then on.
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(path.c_str());
  return bytes;
}

TEST(HdPhotoReaderTest, LosslessPicturesDecodeExactlyWithAlpha) {
  for (bool with_alpha : {false, true}) {
    SCOPED_TRACE(with_alpha);
    const std::vector<uint8_t> file = Encode(with_alpha);
    ASSERT_GT(file.size(), 16u);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadHdPhoto(file, picture, params));
    ASSERT_EQ(picture.PixelFormat(), px24RGB);
    ASSERT_EQ(picture.Width(), kWidth);
    ASSERT_EQ(picture.Height(), kHeight);
    ASSERT_EQ(picture.HasAlphaPlane(), with_alpha);
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* row = picture.Scanline(y);
      for (int x = 0; x < kWidth; ++x) {
        // Each decoded three-byte pixel is expected blue first, in the same order the bytes were
        // given to the encoder.
        ASSERT_EQ(row[3 * x], Blue(x, y)) << x << "," << y;
        ASSERT_EQ(row[3 * x + 1], Green(x, y)) << x << "," << y;
        ASSERT_EQ(row[3 * x + 2], Red(x, y)) << x << "," << y;
        if (with_alpha) {
          ASSERT_EQ(picture.ExistingAlphaPlane()->Scanline(y)[x], Alpha(x, y)) << x << "," << y;
        }
      }
    }
    EXPECT_EQ(params.file_type, ftHdPhoto);
    // The 150 given to SetResolution is expected back in the record.
    EXPECT_EQ(params.dpi_x, 150);
  }
}

TEST(HdPhotoReaderTest, TruncatedAndForeignDataFailWithoutCrashing) {
  const std::vector<uint8_t> file = Encode(false);
  // Any of these lengths may still give a partial picture, so this loop tests only that nothing
  // crashes. The three shortest lengths must also fail in the loop below.
  for (size_t length : {size_t{0}, size_t{8}, size_t{32}, file.size() / 2, file.size() - 4}) {
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    ImageBuffer picture;
    IOParams params;
    ReadHdPhoto(cut, picture, params);  // may give a partial picture, never crash
  }
  for (size_t length : {size_t{0}, size_t{8}, size_t{32}}) {
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadHdPhoto(cut, picture, params)) << length;
  }
  const std::vector<uint8_t> text(200, 'q');
  ImageBuffer picture;
  IOParams params;
  EXPECT_FALSE(ReadHdPhoto(text, picture, params));
  const int64_t saved = MaxReadablePixels();
  // The limit is one pixel under the picture's 37 * 21 = 777, so the valid file must be refused.
  // The saved limit is put back afterwards so later tests see the usual value.
  SetMaxReadablePixels(kWidth * kHeight - 1);
  EXPECT_FALSE(ReadHdPhoto(file, picture, params));
  SetMaxReadablePixels(saved);
}

#else

TEST(HdPhotoReaderTest, NotBuiltWithoutJxrlib) { GTEST_SKIP() << "jxrlib is not installed"; }

#endif

}  // namespace
}  // namespace quorrel
