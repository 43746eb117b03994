// A file that cannot be decoded tells why: the reason of our decoder or of
// its library reaches the loader, for the window and the command line.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "imageio/multi_image_io.h"
#include "imageio/thumbnail_list.h"
#include "support/image_fixtures.h"

namespace quorrel {
namespace {

using fixtures::ByteVector;
using fixtures::TempDir;

// Spoils the checksum at the end of the first IDAT chunk, leaving its data
// as it was.
void DamageIdatChecksum(const std::string& path) {
  ByteVector bytes = fixtures::ReadBytes(path);
  const std::string type = "IDAT";
  const auto at = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
  ASSERT_NE(at, bytes.end());
  const size_t start = static_cast<size_t>(at - bytes.begin());
  // The four bytes before the type name hold the chunk length, so the type cannot start earlier
  // than offset 4.
  ASSERT_GE(start, 4u);
  // The big-endian length counts only the data; with a length of 32 and the type at 37, data runs
  // from 41 and the CRC begins at 73.
  const size_t length = (size_t{bytes[start - 4]} << 24) | (size_t{bytes[start - 3]} << 16) |
                        (size_t{bytes[start - 2]} << 8) | bytes[start - 1];
  // Keeps the CRC byte inside the file before it is flipped.
  ASSERT_LT(start + 4 + length, bytes.size());
  bytes[start + 4 + length] ^= 0x5A;
  fixtures::WriteBytes(path, bytes);
}

void CutToHalf(const std::string& path) {
  ByteVector bytes = fixtures::ReadBytes(path);
  // Integer division keeps the first half, so 101 bytes become 50, cutting the decoder off in the
  // middle of its data.
  bytes.resize(bytes.size() / 2);
  fixtures::WriteBytes(path, bytes);
}

// A 16 x 16 grey page in one deflate strip whose zlib header is spoilt.
void WriteSpoiltDeflateTiff(const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 16);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 16);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint8_t> row(16, 7);
  for (uint32_t y = 0; y < 16; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  TIFFClose(tiff);
  ByteVector bytes = fixtures::ReadBytes(path);
  // Bytes 0 to 7 are the TIFF header, so bytes 8 and 9 are zlib's two header bytes; set to 0xFF
  // they fail zlib's header check when the strip is decoded.
  bytes[8] = 0xFF;  // the strip follows the header; its first byte is zlib's
  bytes[9] = 0xFF;
  fixtures::WriteBytes(path, bytes);
}

struct DamagedCase {
  const char* name;
  const char* file_name;
  std::function<void(const std::string&)> make;
  // For library messages only a known prefix is fixed, because the rest of the text comes from the
  // library.
  const char* reason;  // exact, or the beginning when `prefix_only`
  bool prefix_only;
};

class DamagedFileTest : public ::testing::TestWithParam<DamagedCase> {};

// Each case writes its damaged file into a fresh temporary directory, loads it through the
// thumbnail list and checks both the abort flag and the text of the reason.
TEST_P(DamagedFileTest, TheLoaderKeepsTheDecodersReason) {
  const DamagedCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(c.file_name);
  c.make(path);
  ThumbnailList list;
  list.MultiImage().AddFramesFromFile(path);
  EXPECT_TRUE(list.MultiImage().Aborted());
  const std::string& reason = list.MultiImage().FailureReason();
  if (c.prefix_only) {
    // rfind with a start position of 0 only finds a match at index 0, so this checks that the
    // reason begins with the prefix.
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
    // A reason longer than the prefix shows that the library's own detail was kept after it.
    EXPECT_GT(reason.size(), std::string(c.reason).size());
  } else {
    EXPECT_EQ(reason, c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DamagedFileTest,
    ::testing::Values(
        DamagedCase{"PngWithABadChecksum", "crc.png",
                    [](const std::string& path) {
                      fixtures::WritePng(path, 8, 8, fixtures::PngKind::kRgb);
                      DamageIdatChecksum(path);
                    },
                    "PNG: IDAT: CRC error", false},
        DamagedCase{"BytesThatAreNoPngUnderItsExtension", "noise.png",
                    [](const std::string& path) {
                      // One hundred bytes of 0x11 under a .png name: the extension chooses the PNG
                      // decoder, which then rejects the signature.
                      fixtures::WriteBytes(path, ByteVector(100, 0x11));
                    },
                    "PNG: the file does not begin with the PNG signature", false},
        DamagedCase{"JpegCutInHalf", "cut.jpg",
                    [](const std::string& path) {
                      fixtures::WriteJpeg(path, 64, 64);
                      CutToHalf(path);
                    },
                    "JPEG: the data ends before the last row", false},
        DamagedCase{"TiffWithASpoiltDeflateStrip", "spoilt.tif", WriteSpoiltDeflateTiff,
                    "TIFF: ZIPDecode: ", true},
        DamagedCase{"GifCutInItsFrameData", "cut.gif",
                    [](const std::string& path) {
                      fixtures::GifFrame frame;
                      frame.width = 64;
                      frame.height = 64;
                      for (int i = 0; i < 64 * 64; ++i) {
                        // Mixing column and row gives varied indices 0 to 3; for example, i = 65
                        // gives (455 + 1) % 4 = 0.
                        frame.indices.push_back(static_cast<uint8_t>((i * 7 + i / 64) % 4));
                      }
                      fixtures::WriteGif(path, 64, 64,
                                         {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, 0,
                                         {frame});
                      // Halving cuts into the single frame's data, which the GIF reason reports as
                      // frame 1.
                      CutToHalf(path);
                    },
                    "GIF: frame 1: ", true}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// A load that goes through leaves no reason behind from an earlier one.
TEST(FailureReasonTest, AGoodFileAfterADamagedOneHasNoReason) {
  TempDir dir;
  const std::string damaged = dir.File("noise.png");
  fixtures::WriteBytes(damaged, ByteVector(100, 0x11));
  const std::string good = dir.File("good.png");
  fixtures::WritePng(good, 8, 8, fixtures::PngKind::kRgb);
  ThumbnailList list;
  list.MultiImage().AddFramesFromFile(damaged);
  // The damaged load must leave a reason; otherwise the empty reason checked below would prove
  // nothing.
  ASSERT_FALSE(list.MultiImage().FailureReason().empty());
  list.MultiImage().AddFramesFromFile(good);
  EXPECT_FALSE(list.MultiImage().Aborted());
  // The successful load must clear the earlier reason, not just leave it in place.
  EXPECT_EQ(list.MultiImage().FailureReason(), "");
}

}  // namespace
}  // namespace quorrel
