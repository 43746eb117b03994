// The pixel budget of one file against hostile files, each built here:
// every one must be refused with the reason that names the limit or the
// size the file cannot deliver, before its pictures are allocated.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imageio/formats/readers.h"
#include "imageio/multi_image_io.h"
#include "imageio/thumbnail_list.h"
#include "support/image_fixtures.h"

namespace quorrel {
namespace {

using fixtures::ByteVector;
using fixtures::PutU16Le;
using fixtures::PutU32Be;
using fixtures::PutU32Le;
using fixtures::TempDir;

// Sets the budget for one test and puts the default back.
class BudgetOverride {
 public:
  explicit BudgetOverride(int64_t pixels) : saved_(MaxReadablePixels()) {
    if (pixels > 0) SetMaxReadablePixels(pixels);
  }
  ~BudgetOverride() { SetMaxReadablePixels(saved_); }

 private:
  int64_t saved_;
};

// --- Hostile files ------------------------------------------------------------

// A progressive 8 x 8 JPEG whose frame header then claims width x height.
ByteVector ProgressiveJpegClaiming(uint16_t width, uint16_t height) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = 8;
  info.image_height = 8;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(8, 128);
  JSAMPROW rows[1] = {row.data()};
  for (int y = 0; y < 8; ++y) jpeg_write_scanlines(&info, rows, 1);
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  ByteVector bytes(buffer, buffer + size);
  free(buffer);
  for (size_t i = 0; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) {  // SOF2: length, precision, height, width
      bytes[i + 5] = static_cast<uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<uint8_t>(height);
      bytes[i + 7] = static_cast<uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<uint8_t>(width);
      break;
    }
  }
  return bytes;
}

// A progressive colour JPEG, 4:4:4, of a gentle pattern.
void ProgressiveColourJpeg(const std::string& path, uint32_t width, uint32_t height) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  for (int c = 0; c < 3; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t{width} * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width * 3; ++x) row[x] = static_cast<uint8_t>((x + y) / 8);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  fclose(file);
}

// An 8-bit RLE bitmap of width x height whose data is one end-of-bitmap
// code: a kilobyte that the decoder would fill with palette entry 0.
ByteVector RleBmpClaiming(int32_t width, int32_t height) {
  const uint32_t data_offset = 14 + 40 + 256 * 4;
  ByteVector bytes = {'B', 'M'};
  PutU32Le(bytes, data_offset + 2);
  PutU32Le(bytes, 0);
  PutU32Le(bytes, data_offset);
  PutU32Le(bytes, 40);
  PutU32Le(bytes, static_cast<uint32_t>(width));
  PutU32Le(bytes, static_cast<uint32_t>(height));
  PutU16Le(bytes, 1);
  PutU16Le(bytes, 8);
  PutU32Le(bytes, 1);  // BI_RLE8
  PutU32Le(bytes, 2);
  PutU32Le(bytes, 2835);
  PutU32Le(bytes, 2835);
  PutU32Le(bytes, 256);
  PutU32Le(bytes, 0);
  bytes.resize(data_offset, 0);
  bytes.push_back(0);
  bytes.push_back(1);
  return bytes;
}

// `frames` frames of one pixel each on a logical screen of side x side.
void WriteManyFrameGif(const std::string& path, int side, int frames) {
  std::vector<fixtures::GifFrame> list(static_cast<size_t>(frames));
  for (int k = 0; k < frames; ++k) {
    list[static_cast<size_t>(k)].left = k % side;
    list[static_cast<size_t>(k)].indices = {1};
  }
  fixtures::WriteGif(path, side, side, {{0, 0, 0}, {255, 255, 255}}, 0, list);
}

void PutPngChunk(ByteVector& out, const char* type, const ByteVector& data) {
  PutU32Be(out, static_cast<uint32_t>(data.size()));
  ByteVector body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutU32Be(out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An 8-bit grey PNG of width x height whose IDAT holds `rows` zero rows,
// compressed as hard as zlib can.
ByteVector GreyPng(uint32_t width, uint32_t height, uint32_t rows) {
  ByteVector raw(static_cast<size_t>(rows) * (width + 1), 0);
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  ByteVector packed(packed_size);
  compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 9);
  packed.resize(packed_size);
  ByteVector bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ByteVector header;
  PutU32Be(header, width);
  PutU32Be(header, height);
  header.insert(header.end(), {8, 0, 0, 0, 0});
  PutPngChunk(bytes, "IHDR", header);
  PutPngChunk(bytes, "IDAT", packed);
  PutPngChunk(bytes, "IEND", {});
  return bytes;
}

// An 8-bit grey TIFF page of zeros in one deflate strip.
void WriteDeflateTiff(const std::string& path, uint32_t width, uint32_t height) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<uint8_t> row(width, 0);
  for (uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  TIFFClose(tiff);
}

// A DICOM file of `frames` native 8-bit grey frames of side x side, all
// their bytes present.
ByteVector GreyDicomFrames(int frames, int side) {
  ByteVector bytes(128, 0);
  fixtures::PutText(bytes, "DICM");
  const auto header = [&bytes](uint16_t group, uint16_t element, const char* vr) {
    PutU16Le(bytes, group);
    PutU16Le(bytes, element);
    fixtures::PutText(bytes, vr);
  };
  const auto text = [&](uint16_t group, uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value += std::string(vr) == "UI" ? '\0' : ' ';
    header(group, element, vr);
    PutU16Le(bytes, static_cast<uint32_t>(value.size()));
    fixtures::PutText(bytes, value);
  };
  const auto us = [&](uint16_t element, uint32_t value) {
    header(0x0028, element, "US");
    PutU16Le(bytes, 2);
    PutU16Le(bytes, value);
  };
  header(0x0002, 0x0001, "OB");
  PutU16Le(bytes, 0);
  PutU32Le(bytes, 2);
  bytes.insert(bytes.end(), {0, 1});
  text(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");  // explicit VR, little-endian
  us(0x0002, 1);
  text(0x0028, 0x0004, "CS", "MONOCHROME2");
  text(0x0028, 0x0008, "IS", std::to_string(frames));
  us(0x0010, static_cast<uint32_t>(side));
  us(0x0011, static_cast<uint32_t>(side));
  us(0x0100, 8);
  us(0x0101, 8);
  us(0x0102, 7);
  us(0x0103, 0);
  header(0x7FE0, 0x0010, "OB");
  PutU16Le(bytes, 0);
  const size_t pixels = static_cast<size_t>(frames) * side * side;
  PutU32Le(bytes, static_cast<uint32_t>(pixels));
  bytes.resize(bytes.size() + pixels, 100);
  return bytes;
}

// --- Loading --------------------------------------------------------------------

struct Loaded {
  int items = 0;
  bool aborted = false;
  std::string reason;
};

Loaded Load(const std::string& path) {
  ThumbnailList list;
  MultiImageIO& loader = list.MultiImage();
  loader.AddFramesFromFile(path);
  return Loaded{list.ItemCount(), loader.Aborted(), loader.FailureReason()};
}

struct HostileCase {
  const char* name;
  const char* file_name;
  std::function<void(const std::string&)> make;
  int64_t budget;  // 0: the default
  int items;       // left in the list (a single picture keeps its placeholder)
  const char* reason;
};

class HostileFileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileFileTest, IsRefusedWithTheReason) {
  const HostileCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(c.file_name);
  c.make(path);
  const BudgetOverride budget(c.budget);
  const Loaded loaded = Load(path);
  EXPECT_TRUE(loaded.aborted);
  EXPECT_EQ(loaded.items, c.items);
  EXPECT_EQ(loaded.reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Bombs, HostileFileTest,
    ::testing::Values(
        HostileCase{"RleBmpClaimingTenGigapixels", "claim.bmp",
                    [](const std::string& path) {
                      fixtures::WriteBytes(path, RleBmpClaiming(100000, 100000));
                    },
                    0, 1,
                    "a picture of 100000 x 100000 pixels goes beyond the limit of 256 "
                    "megapixels per file"},
        HostileCase{"GifOfAThousandScreens", "screens.gif",
                    [](const std::string& path) { WriteManyFrameGif(path, 2048, 1000); }, 0, 0,
                    "the file claims 4195 megapixels (1000 frames on a screen of 2048 x 2048), "
                    "beyond the limit of 256 megapixels per file"},
        HostileCase{"DeflatePngBeyondTheBudget", "bomb.png",
                    [](const std::string& path) {
                      fixtures::WriteBytes(path, GreyPng(2000, 2000, 2000));
                    },
                    1000000, 1,
                    "a picture of 2000 x 2000 pixels goes beyond the limit of 1 megapixel per "
                    "file"},
        HostileCase{"DeflateTiffBeyondTheBudget", "bomb.tif",
                    [](const std::string& path) { WriteDeflateTiff(path, 2000, 2000); }, 1000000,
                    0,
                    "the file claims 4 megapixels (1 page), beyond the limit of 1 megapixel per "
                    "file"},
        HostileCase{"TiffStripOfAThousandSamplesInTenBytes", "samples.tif",
                    [](const std::string& path) {
                      // 1000 x 1000 pixels of 1000 samples in one deflate
                      // strip of 10 bytes: a gigabyte that nothing delivers.
                      fixtures::WriteBytes(path, fixtures::TiffStructure({{256, 4, 1, 1000},
                                                                          {257, 4, 1, 1000},
                                                                          {258, 3, 1, 8},
                                                                          {259, 3, 1, 8},
                                                                          {262, 3, 1, 2},
                                                                          {273, 4, 1, 8},
                                                                          {277, 3, 1, 1000},
                                                                          {278, 4, 1, 1000},
                                                                          {279, 4, 1, 10}}));
                    },
                    0, 0, "TIFF: strips of 1000000000 bytes are more than the file can hold"},
        HostileCase{"DicomFramesTogetherBeyondTheBudget", "frames.dcm",
                    [](const std::string& path) {
                      fixtures::WriteBytes(path, GreyDicomFrames(10, 100));
                    },
                    50000, 0,
                    "the file claims 100000 pixels (10 frames of 100 x 100), beyond the limit of "
                    "50000 pixels per file"},
        HostileCase{"TiffPagesTogetherBeyondTheBudget", "pages.tif",
                    [](const std::string& path) {
                      fixtures::WriteTiff(path, {{100, 100}, {100, 100}, {100, 100}});
                    },
                    29999, 0,
                    "picture 1 of 3: the file claims 30000 pixels (3 pages), beyond the limit "
                    "of 29999 pixels per file"},
        HostileCase{"IconImagesChargedOneAfterAnother", "three.ico",
                    [](const std::string& path) {
                      fixtures::WriteBytes(path, fixtures::IconBytes({32, 32, 32}));
                    },
                    2500, 2,
                    "picture 3 of 3: a picture of 32 x 32 pixels after the pictures before it "
                    "goes beyond the limit of 2500 pixels per file"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// A progressive JPEG keeps all its coefficients while it is decoded: six
// bytes a pixel in colour, more than the four bytes a pixel of the budget.
TEST(PixelBudgetTest, ProgressiveJpegWhoseCoefficientsPassTheBudgetIsRefused) {
  TempDir dir;
  const std::string path = dir.File("progressive.jpg");
  ProgressiveColourJpeg(path, 1000, 1000);
  const BudgetOverride budget(1000000);
  const Loaded loaded = Load(path);
  EXPECT_TRUE(loaded.aborted);
  EXPECT_EQ(loaded.reason,
            "JPEG: decoding it needs more working memory than the pixel limit per file allows");
  const BudgetOverride larger(2000000);
  EXPECT_FALSE(Load(path).aborted) << Load(path).reason;
}

// A file that cannot hold what its header claims is refused whatever the
// budget: the reasons name the sizes, which the encoders decide.
TEST(PixelBudgetTest, ProgressiveJpegTooShortForItsClaimIsRefused) {
  TempDir dir;
  const std::string path = dir.File("claim.jpg");
  const ByteVector bytes = ProgressiveJpegClaiming(32768, 32768);
  ASSERT_LT(bytes.size(), 400u);
  fixtures::WriteBytes(path, bytes);
  const Loaded loaded = Load(path);
  EXPECT_TRUE(loaded.aborted);
  EXPECT_EQ(loaded.items, 1);  // the placeholder of a single picture
  EXPECT_EQ(loaded.reason, "JPEG: a file of " + std::to_string(bytes.size()) +
                               " bytes cannot hold 32768 x 32768 pixels");
}

TEST(PixelBudgetTest, PngWhoseDataCannotHoldItsSizeIsRefused) {
  TempDir dir;
  const std::string path = dir.File("short.png");
  const ByteVector bytes = GreyPng(10000, 10000, 1);
  fixtures::WriteBytes(path, bytes);
  // Signature, IHDR chunk, then the IDAT chunk's length and type.
  const size_t idat_bytes = bytes.size() - 8 - 25 - 12 - 12;
  const Loaded loaded = Load(path);
  EXPECT_TRUE(loaded.aborted);
  EXPECT_EQ(loaded.reason, "PNG: its " + std::to_string(idat_bytes) +
                               " bytes of image data cannot hold 10000 x 10000 pixels");
}

TEST(PixelBudgetTest, PagesThatFitTheBudgetExactlyAllLoad) {
  TempDir dir;
  const std::string path = dir.File("pages.tif");
  fixtures::WriteTiff(path, {{100, 100}, {100, 100}, {100, 100}});
  const BudgetOverride budget(30000);
  const Loaded loaded = Load(path);
  EXPECT_FALSE(loaded.aborted) << loaded.reason;
  EXPECT_EQ(loaded.items, 3);
  EXPECT_EQ(loaded.reason, "");
}

// Each file has a budget of its own: the second file is not charged with
// the pictures of the first.
TEST(PixelBudgetTest, EveryFileStartsWithTheWholeBudget) {
  TempDir dir;
  const std::string path = dir.File("pages.tif");
  fixtures::WriteTiff(path, {{100, 100}, {100, 100}});
  const BudgetOverride budget(20000);
  ThumbnailList list;
  for (int round = 0; round < 2; ++round) {
    list.MultiImage().AddFramesFromFile(path);
    EXPECT_FALSE(list.MultiImage().Aborted()) << list.MultiImage().FailureReason();
  }
  EXPECT_EQ(list.ItemCount(), 4);
}

}  // namespace
}  // namespace quorrel
