// Camera raw identification and reading through LibRaw, on data that is
// not a camera's: no raw sample files are made here.

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

namespace quorrel {
namespace {

// A small RGB TIFF; with `dng` it claims to be a DNG without raw data.
std::vector<uint8_t> SmallTiff(bool dng) {
  // The process id in the name keeps concurrent test runs from sharing a file.
  const std::string path = testing::TempDir() + "/libread_raw_" + std::to_string(::getpid()) + ".tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  // EXPECT rather than ASSERT, since ASSERT cannot return from a function that returns a vector.
  EXPECT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 16);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_MAKE, "Nobody");
  TIFFSetField(tiff, TIFFTAG_MODEL, "Nothing");
  if (dng) {
    // Setting the DNG version tag makes the file claim to be a DNG while it holds no raw image.
    static const uint8_t kVersion[4] = {1, 4, 0, 0};
    TIFFSetField(tiff, TIFFTAG_DNGVERSION, kVersion);
  }
  std::vector<uint8_t> row(16 * 3, 0x80);
  for (uint32_t y = 0; y < 8; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  TIFFClose(tiff);
  std::ifstream in(path, std::ios::binary);
  // Reads the written file back whole, then deletes it.
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(path.c_str());
  return bytes;
}

TEST(CameraRawReaderTest, DataOfOtherKindsIsNotIdentifiedAndFailsCleanly) {
  // A fixed seed makes the noise identical on every run.
  std::mt19937 random(7);
  std::vector<uint8_t> noise(4096);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> tiff_header_noise = noise;
  // The first eight bytes become a little-endian TIFF header whose first directory starts at
  // offset 8, so the directory is read from noise.
  tiff_header_noise[0] = 'I';
  tiff_header_noise[1] = 'I';
  tiff_header_noise[2] = 42;
  tiff_header_noise[3] = 0;
  tiff_header_noise[4] = 8;
  tiff_header_noise[5] = tiff_header_noise[6] = tiff_header_noise[7] = 0;
  // A PNG signature followed by the length 13 of an IHDR chunk, with no chunk behind it.
  const std::vector<uint8_t> png_start = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  // A JPEG start of image, then an APP0 segment of length 16 naming JFIF, cut short.
  const std::vector<uint8_t> jpeg_start = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};

  const struct {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"noise", noise},
      {"tiff header then noise", tiff_header_noise},
      {"plain tiff", SmallTiff(false)},
      {"dng without raw data", SmallTiff(true)},
      {"png start", png_start},
      {"jpeg start", jpeg_start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Identification and reading must both reject every case.
    EXPECT_FALSE(IsCameraRaw(c.data));
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadCameraRaw(c.data, picture, params));
  }
}

}  // namespace
}  // namespace quorrel
