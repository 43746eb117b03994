// TIFF pages read through libtiff. Every fixture is written with libtiff
// itself, so each case shows how its file was built.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"
#include "support/image_fixtures.h"

namespace quorrel {
namespace {

// The reason of the last failed decoding, which is cleared for the next.
std::string TakeReason() {
  std::string reason = ReadFailureReason();
  ClearReadFailure();
  return reason;
}

// One page for WriteTiff to write; the defaults describe an uncompressed 8 x 6 RGB page of 8-bit
// samples, contiguous, in strips of 2 rows at 72 dpi, and pixels must hold RowBytes(page) bytes
// for each of height rows.
struct Page {
  uint32_t width = 8;
  uint32_t height = 6;
  uint16_t bits = 8;
  uint16_t samples = 3;
  uint16_t photometric = PHOTOMETRIC_RGB;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t sample_format = SAMPLEFORMAT_UINT;
  std::vector<uint16_t> extra_samples;
  uint32_t tile = 0;            // tile edge; 0 for strips
  uint32_t rows_per_strip = 2;
  uint32_t subfile_type = 0;
  std::vector<uint16_t> colormap;  // red, green, blue tables of 1 << bits entries
  std::vector<uint8_t> pixels;  // rows packed as TIFF stores them (contiguous)
  float x_resolution = 72;
  float y_resolution = 72;
  uint16_t resolution_unit = RESUNIT_INCH;
  std::string page_name;
};

std::string TempPath(const std::string& name) {
  // The test name and process id make the name distinct per test and per process, so parallel runs
  // do not write the same file.
  return testing::TempDir() + "/libread_tiff_" + name + "_" + std::to_string(::getpid()) + ".tif";
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a path that cannot be opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t RowBytes(const Page& page) {
  // Row size in whole bytes, rounding the bit count up: 21 one-bit pixels are (21 + 7) / 8 = 3
  // bytes.
  return (static_cast<size_t>(page.width) * page.bits * page.samples + 7) / 8;
}

// Writes the pages with libtiff and returns the file's bytes.
std::vector<uint8_t> WriteTiff(const std::vector<Page>& pages) {
  const std::string path = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  // EXPECT rather than ASSERT because the function returns a value; a failed open returns no bytes
  // and the caller's checks then fail.
  EXPECT_NE(tiff, nullptr);
  if (!tiff) return {};
  for (const Page& page : pages) {
    // Every tag is set before the page's pixel data, since libtiff sizes the strips and tiles from
    // them.
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, page.subfile_type);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, page.planar);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, page.sample_format);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, page.x_resolution);
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, page.y_resolution);
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, page.resolution_unit);
    if (!page.page_name.empty()) TIFFSetField(tiff, TIFFTAG_PAGENAME, page.page_name.c_str());
    if (!page.extra_samples.empty()) {
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(page.extra_samples.size()),
                   page.extra_samples.data());
    }
    if (!page.colormap.empty()) {
      // The colour map holds the red, green and blue tables one after another, so each has size /
      // 3 entries, 16 for a 4-bit page.
      const size_t n = page.colormap.size() / 3;
      TIFFSetField(tiff, TIFFTAG_COLORMAP, page.colormap.data(), page.colormap.data() + n,
                   page.colormap.data() + 2 * n);
    }
    // JPEG quality 95 is set only for JPEG pages.
    if (page.compression == COMPRESSION_JPEG) TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, 95);
    const size_t row_bytes = RowBytes(page);
    if (page.tile) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tile);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tile);
      // The tile copy moves pixel_bits / 8 whole bytes per pixel, so it fits only pixels of whole
      // bytes; 1-bit tiles are written by hand in their own test.
      const size_t pixel_bits = static_cast<size_t>(page.bits) * page.samples;
      // TIFFTileSize is asked after the tile edges are set, so the buffer holds one full tile.
      std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff)));
      for (uint32_t ty = 0; ty < page.height; ty += page.tile) {
        for (uint32_t tx = 0; tx < page.width; tx += page.tile) {
          std::fill(tile.begin(), tile.end(), 0);
          // Copying stops at the page edge, so a tile that hangs over the right or bottom edge
          // keeps zeros there from the fill above.
          for (uint32_t y = 0; y < page.tile && ty + y < page.height; ++y) {
            for (uint32_t x = 0; x < page.tile && tx + x < page.width; ++x) {
              for (size_t b = 0; b < pixel_bits / 8; ++b) {
                tile[(y * page.tile + x) * pixel_bits / 8 + b] =
                    page.pixels[(ty + y) * row_bytes + (tx + x) * pixel_bits / 8 + b];
              }
            }
          }
          // Writes the tile whose top-left pixel is (tx, ty), depth 0, sample 0.
          TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0);
        }
      }
    } else if (page.planar == PLANARCONFIG_SEPARATE) {
      // One plane of whole-byte samples after another.
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.rows_per_strip);
      // Samples are taken as whole bytes; each plane writes every row of one sample before the
      // next plane starts.
      const size_t sample_bytes = page.bits / 8;
      std::vector<uint8_t> row(page.width * sample_bytes);
      for (uint16_t s = 0; s < page.samples; ++s) {
        for (uint32_t y = 0; y < page.height; ++y) {
          for (uint32_t x = 0; x < page.width; ++x) {
            for (size_t b = 0; b < sample_bytes; ++b) {
              // In the contiguous pixels, sample s of pixel x starts at byte (x * samples + s) *
              // sample_bytes of its row.
              row[x * sample_bytes + b] =
                  page.pixels[y * row_bytes + (x * page.samples + s) * sample_bytes + b];
            }
          }
          EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, s), 1);
        }
      }
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.rows_per_strip);
      std::vector<uint8_t> row(row_bytes);
      for (uint32_t y = 0; y < page.height; ++y) {
        // Copies one packed row; for widths below a byte the row's last byte carries the padding
        // bits as stored.
        std::copy_n(page.pixels.begin() + y * row_bytes, row_bytes, row.begin());
        EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
      }
    }
    // Closes this page's directory so that the next page goes into a new one.
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  // The file is removed once read, so tests work only on the returned bytes.
  std::remove(path.c_str());
  return bytes;
}

// Colour patterns in unsigned arithmetic cast to 8 bits, so large coordinates wrap; Blue(7, 5) is
// 250 - 77 - 35 = 138.
uint8_t Red(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 29 + y * 3); }
uint8_t Green(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * y * 5 + 17); }
uint8_t Blue(uint32_t x, uint32_t y) { return static_cast<uint8_t>(250 - x * 11 - y * 7); }
// True for (x * 3 + y * 5) mod 7 below 3, roughly three pixels in seven; Bit(0, 0) is true. A true
// bit stands for a white pixel in every fixture here.
bool Bit(uint32_t x, uint32_t y) { return ((x * 3 + y * 5) % 7) < 3; }

Page RgbPage(uint16_t compression) {
  Page page;
  page.compression = compression;
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      // Samples go in red, green, blue order as TIFF stores RGB.
      page.pixels.push_back(Red(x, y));
      page.pixels.push_back(Green(x, y));
      page.pixels.push_back(Blue(x, y));
    }
  }
  return page;
}

// Bits that stand for white are set when `white_is_one`.
Page BilevelPage(uint16_t photometric, uint16_t compression) {
  Page page;
  page.width = 21;  // not a multiple of 8
  page.height = 9;
  page.bits = 1;
  page.samples = 1;
  page.photometric = photometric;
  page.compression = compression;
  // Strips of 4 rows cut the 9 rows into three strips, the last of one row.
  page.rows_per_strip = 4;
  const size_t row_bytes = RowBytes(page);
  page.pixels.assign(row_bytes * page.height, 0);
  // With min-is-white a clear bit is white, so white pixels (where Bit is true) are set only when
  // the photometric is not min-is-white.
  const bool white_is_one = photometric != PHOTOMETRIC_MINISWHITE;
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      // Bits are packed most significant first: x = 9 lands in byte 1 under the mask 0x40.
      if (Bit(x, y) == white_is_one) page.pixels[y * row_bytes + x / 8] |= 0x80 >> (x % 8);
    }
  }
  return page;
}

// One page's decoding result: ok holds ReadPage's return, and picture and params what it filled
// in.
struct Decoded {
  bool ok = false;
  ImageBuffer picture;
  IOParams params;
};

void ReadPage(PageReader& reader, int index, Decoded& out) {
  out.ok = reader.ReadPage(index, out.picture, out.params);
}

void ExpectRgbPixels(ImageBuffer& picture, uint32_t width, uint32_t height, int tolerance) {
  // Decoded colour pictures store each pixel as blue, green, red, so the expected red is the third
  // byte.
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  ASSERT_EQ(picture.Width(), static_cast<int32_t>(width));
  ASSERT_EQ(picture.Height(), static_cast<int32_t>(height));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = picture.Scanline(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x) {
      EXPECT_NEAR(row[3 * x], Blue(x, y), tolerance) << x << "," << y;
      EXPECT_NEAR(row[3 * x + 1], Green(x, y), tolerance) << x << "," << y;
      EXPECT_NEAR(row[3 * x + 2], Red(x, y), tolerance) << x << "," << y;
    }
  }
}

void ExpectBilevelPixels(ImageBuffer& picture, uint32_t width, uint32_t height) {
  ASSERT_EQ(picture.PixelFormat(), px1g);
  ASSERT_EQ(picture.Width(), static_cast<int32_t>(width));
  ASSERT_EQ(picture.Height(), static_cast<int32_t>(height));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = picture.Scanline(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x) {
      // Decoded 1-bit rows are read most significant bit first, and a set bit is white.
      EXPECT_EQ((row[x / 8] >> (7 - x % 8)) & 1, Bit(x, y) ? 1 : 0) << x << "," << y;
    }
  }
}

TEST(TiffReaderTest, ColourPagesDecodeUnderEveryCompression) {
  const struct {
    uint16_t compression;
    int tolerance;
  } cases[] = {
      {COMPRESSION_NONE, 0},     {COMPRESSION_LZW, 0},     {COMPRESSION_PACKBITS, 0},
      {COMPRESSION_ADOBE_DEFLATE, 0}, {COMPRESSION_JPEG, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compression);
    Page page = RgbPage(c.compression);
    // Strips of 8 rows make the 6-row page one strip instead of three strips of 2 rows.
    if (c.compression == COMPRESSION_JPEG) page.rows_per_strip = 8;
    const std::vector<uint8_t> file = WriteTiff({page});
    auto reader = OpenTiffPages(file);
    ASSERT_EQ(reader->PageCount(), 1);
    Decoded page0;
    ReadPage(*reader, 0, page0);
    ASSERT_TRUE(page0.ok);
    ExpectRgbPixels(page0.picture, page.width, page.height, c.tolerance);
    EXPECT_FALSE(page0.picture.HasAlphaPlane());
    // The read compression is compared as its number, so the enum's values match TIFF's
    // compression codes.
    EXPECT_EQ(static_cast<int>(page0.params.tiff_compression), c.compression);
  }
}

TEST(TiffReaderTest, BilevelPagesAreOneBitWithOneWhite) {
  const struct {
    uint16_t photometric;
    uint16_t compression;
  } cases[] = {
      {PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},   {PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE},
      {PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTRLE}, {PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3},
      {PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4}, {PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4},
      {PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS}, {PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.photometric << "/" << c.compression);
    const Page page = BilevelPage(c.photometric, c.compression);
    const std::vector<uint8_t> file = WriteTiff({page});
    auto reader = OpenTiffPages(file);
    ASSERT_EQ(reader->PageCount(), 1);
    Decoded page0;
    ReadPage(*reader, 0, page0);
    ASSERT_TRUE(page0.ok);
    ExpectBilevelPixels(page0.picture, page.width, page.height);
    EXPECT_EQ(page0.params.bits_per_sample, 1);
    EXPECT_EQ(page0.params.samples_per_pixel, 1);
    // The photometric the file stored is reported as read, while the pixels come back with 1 as
    // white either way.
    EXPECT_EQ(static_cast<int>(page0.params.tiff_photometric), c.photometric);
  }
}

TEST(TiffReaderTest, TiledBilevelPageIsStillOneBit) {
  // The tiles of 1-bit pixels are written by hand: 16 pixels are 2 bytes.
  Page page = BilevelPage(PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE);
  // 32 x 32 gives two 16-pixel tiles each way and 4 bytes per row.
  page.width = 32;
  page.height = 32;
  const size_t row_bytes = RowBytes(page);
  page.pixels.assign(row_bytes * page.height, 0);
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      // Min-is-white: a set bit is black, so bits are set where Bit is false.
      if (!Bit(x, y)) page.pixels[y * row_bytes + x / 8] |= 0x80 >> (x % 8);
    }
  }
  const std::string path = TempPath("tiled_bilevel");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // Tiles 16 pixels wide hold 2 bytes per row of 1-bit pixels, which the loop below writes as
  // bytes 2y and 2y + 1.
  TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
  TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
  std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff)));
  for (uint32_t ty = 0; ty < 32; ty += 16) {
    for (uint32_t tx = 0; tx < 32; tx += 16) {
      for (uint32_t y = 0; y < 16; ++y) {
        // tx / 8 is the byte of the tile's first column: tile x 16 starts at byte 2 of the page
        // row.
        tile[y * 2] = page.pixels[(ty + y) * row_bytes + tx / 8];
        tile[y * 2 + 1] = page.pixels[(ty + y) * row_bytes + tx / 8 + 1];
      }
      TIFFWriteTile(tiff, tile.data(), tx, ty, 0, 0);
    }
  }
  TIFFClose(tiff);
  const std::vector<uint8_t> file = ReadWholeFile(path);
  std::remove(path.c_str());

  auto reader = OpenTiffPages(file);
  ASSERT_EQ(reader->PageCount(), 1);
  Decoded page0;
  ReadPage(*reader, 0, page0);
  ASSERT_TRUE(page0.ok);
  ExpectBilevelPixels(page0.picture, 32, 32);
}

TEST(TiffReaderTest, PagesOfDifferentKindsComeInOrderWithTheirParams) {
  Page grey;
  grey.samples = 1;
  grey.photometric = PHOTOMETRIC_MINISBLACK;
  grey.compression = COMPRESSION_LZW;
  for (uint32_t y = 0; y < grey.height; ++y) {
    for (uint32_t x = 0; x < grey.width; ++x) grey.pixels.push_back(Green(x, y));
  }
  grey.x_resolution = 100;  // per centimetre: 254 dpi
  // 50 pixels per centimetre give 127 dpi.
  grey.y_resolution = 50;
  grey.resolution_unit = RESUNIT_CENTIMETER;
  grey.page_name = "second";

  Page palette;
  palette.samples = 1;
  palette.bits = 4;
  palette.photometric = PHOTOMETRIC_PALETTE;
  palette.compression = COMPRESSION_PACKBITS;
  palette.colormap.assign(3 * 16, 0);
  for (int i = 0; i < 16; ++i) {
    // Map entries are 8-bit values times 257, so their high byte gives each value back exactly.
    palette.colormap[i] = static_cast<uint16_t>(i * 16 * 257);           // red
    palette.colormap[16 + i] = static_cast<uint16_t>((255 - i) * 257);   // green
    palette.colormap[32 + i] = static_cast<uint16_t>((i * 7) * 257);     // blue
  }
  palette.pixels.assign(RowBytes(palette) * palette.height, 0);
  for (uint32_t y = 0; y < palette.height; ++y) {
    for (uint32_t x = 0; x < palette.width; ++x) {
      const uint8_t index = static_cast<uint8_t>((x + y) & 15);
      // Two 4-bit indexes per byte: even columns in the high nibble, odd in the low.
      palette.pixels[y * RowBytes(palette) + x / 2] |= (x & 1) ? index : index << 4;
    }
  }

  Page rgb16 = RgbPage(COMPRESSION_ADOBE_DEFLATE);
  rgb16.bits = 16;
  rgb16.pixels.clear();
  for (uint32_t y = 0; y < rgb16.height; ++y) {
    for (uint32_t x = 0; x < rgb16.width; ++x) {
      for (uint8_t v : {Red(x, y), Green(x, y), Blue(x, y)}) {
        // v * 257 puts v in both bytes, so scaling 16 bits down to 8 gives v exactly.
        const uint16_t wide = static_cast<uint16_t>(v * 257);
        rgb16.pixels.push_back(static_cast<uint8_t>(wide & 0xFF));  // host order: little-endian
        rgb16.pixels.push_back(static_cast<uint8_t>(wide >> 8));
      }
    }
  }

  const std::vector<uint8_t> file =
      WriteTiff({RgbPage(COMPRESSION_LZW), grey, palette, rgb16,
                 BilevelPage(PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4)});
  auto reader = OpenTiffPages(file);
  ASSERT_EQ(reader->PageCount(), 5);

  Decoded pages[5];
  for (int k = 0; k < 5; ++k) {
    ReadPage(*reader, k, pages[k]);
    ASSERT_TRUE(pages[k].ok) << k;
    EXPECT_EQ(pages[k].params.image_index, k);
    // Every page reports its own index and the file's page count.
    EXPECT_EQ(pages[k].params.image_count, 5);
  }
  ExpectRgbPixels(pages[0].picture, 8, 6, 0);
  EXPECT_EQ(pages[0].params.dpi_x, 72);

  ASSERT_EQ(pages[1].picture.PixelFormat(), px24RGB);
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const uint8_t* pixel = pages[1].picture.Scanline(static_cast<int32_t>(y)) + 3 * x;
      // A grey page comes back as 24-bit colour with all three channels equal.
      EXPECT_EQ(pixel[0], Green(x, y));
      EXPECT_EQ(pixel[1], Green(x, y));
      EXPECT_EQ(pixel[2], Green(x, y));
    }
  }
  EXPECT_EQ(pages[1].params.dpi_x, 254);
  EXPECT_EQ(pages[1].params.dpi_y, 127);
  EXPECT_EQ(pages[1].params.tiff_page_name, "second");
  EXPECT_EQ(pages[1].params.samples_per_pixel, 1);
  EXPECT_EQ(pages[1].params.tiff_compression, TiffCompression::kLzw);

  ASSERT_EQ(pages[2].picture.PixelFormat(), px24RGB);
  for (uint32_t y = 0; y < 6; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      const int i = static_cast<int>((x + y) & 15);
      const uint8_t* pixel = pages[2].picture.Scanline(static_cast<int32_t>(y)) + 3 * x;
      // Index i gives blue i * 7, green 255 - i and red i * 16 from the map, in the picture's
      // blue, green, red order.
      EXPECT_EQ(pixel[0], i * 7);
      EXPECT_EQ(pixel[1], 255 - i);
      EXPECT_EQ(pixel[2], i * 16);
    }
  }
  EXPECT_EQ(pages[2].params.tiff_photometric, TiffPhotometric::kPalette);
  EXPECT_EQ(pages[2].params.bits_per_sample, 4);

  ExpectRgbPixels(pages[3].picture, 8, 6, 0);
  EXPECT_EQ(pages[3].params.bits_per_sample, 16);
  ExpectBilevelPixels(pages[4].picture, 21, 9);
  // Indexes outside 0 to 4 fail.
  EXPECT_FALSE(reader->ReadPage(5, pages[0].picture, pages[0].params));
  EXPECT_FALSE(reader->ReadPage(-1, pages[0].picture, pages[0].params));
}

// Alpha of each pixel for the transparency cases.
uint8_t Alpha(uint32_t x, uint32_t y) {
  static const uint8_t kLevels[] = {255, 0, 51, 255, 102, 255, 204};
  // Levels are multiples of 51 and repeat every 7 steps of x + 2y; Alpha(1, 0) is 0.
  return kLevels[(x + 2 * y) % 7];
}

// RGBA page whose colours are multiples of 5, so that premultiplying by the
// alpha levels above (multiples of 51) is exact.
Page RgbaPage(uint16_t extra, uint16_t bits, uint32_t tile, uint16_t planar) {
  Page page;
  page.width = 32;
  page.height = 32;
  page.samples = 4;
  page.bits = bits;
  page.tile = tile;
  page.planar = planar;
  page.rows_per_strip = 5;
  page.compression = COMPRESSION_LZW;
  page.extra_samples = {extra};
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      const uint8_t a = Alpha(x, y);
      // Colours rounded down to multiples of 5: a red of 138 becomes 135.
      uint8_t rgba[4] = {static_cast<uint8_t>(Red(x, y) / 5 * 5), static_cast<uint8_t>(Green(x, y) / 5 * 5),
                         static_cast<uint8_t>(Blue(x, y) / 5 * 5), a};
      if (extra == EXTRASAMPLE_ASSOCALPHA) {
        // Premultiplied colours stay exact: a colour of 100 under alpha 51 gives 100 * 51 / 255 =
        // 20.
        for (int c = 0; c < 3; ++c) rgba[c] = static_cast<uint8_t>(rgba[c] * a / 255);
      }
      for (uint8_t v : rgba) {
        // The 16-bit sample v * 257 has v in both bytes, so pushing v twice writes it in host
        // order.
        if (bits == 16) page.pixels.push_back(v);  // low byte of v * 257
        page.pixels.push_back(v);
      }
    }
  }
  return page;
}

TEST(TiffReaderTest, ExtraSamplesBecomeTheAlphaPlaneWithStraightColours) {
  // Unassociated colours are stored straight and come back exactly, also
  // where alpha is 0; associated ones lose what premultiplying lost.
  const struct {
    const char* name;
    uint16_t extra;
    uint16_t bits;
    uint32_t tile;
    uint16_t planar;
    int tolerance;
  } cases[] = {
      {"unassociated strips", EXTRASAMPLE_UNASSALPHA, 8, 0, PLANARCONFIG_CONTIG, 0},
      {"associated strips", EXTRASAMPLE_ASSOCALPHA, 8, 0, PLANARCONFIG_CONTIG, 0},
      {"unassociated tiles", EXTRASAMPLE_UNASSALPHA, 8, 16, PLANARCONFIG_CONTIG, 0},
      {"associated tiles", EXTRASAMPLE_ASSOCALPHA, 8, 16, PLANARCONFIG_CONTIG, 0},
      {"unassociated 16-bit", EXTRASAMPLE_UNASSALPHA, 16, 0, PLANARCONFIG_CONTIG, 0},
      {"unassociated planes", EXTRASAMPLE_UNASSALPHA, 8, 0, PLANARCONFIG_SEPARATE, 0},
      {"associated planes", EXTRASAMPLE_ASSOCALPHA, 8, 0, PLANARCONFIG_SEPARATE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Page page = RgbaPage(c.extra, c.bits, c.tile, c.planar);
    const std::vector<uint8_t> file = WriteTiff({page});
    auto reader = OpenTiffPages(file);
    ASSERT_EQ(reader->PageCount(), 1);
    Decoded page0;
    ReadPage(*reader, 0, page0);
    ReadPage(*reader, 0, page0);  // a page read again reads the same
    ASSERT_TRUE(page0.ok);
    ASSERT_EQ(page0.picture.PixelFormat(), px24RGB);
    // ExistingAlphaPlane returns null when the picture has no alpha plane, which the next line
    // rules out.
    ImageBuffer* alpha = page0.picture.ExistingAlphaPlane();
    ASSERT_NE(alpha, nullptr);
    // Samples per pixel counts the alpha sample as the fourth.
    EXPECT_EQ(page0.params.samples_per_pixel, 4);
    for (uint32_t y = 0; y < page.height; ++y) {
      const uint8_t* a = alpha->Scanline(static_cast<int32_t>(y));
      const uint8_t* pixel = page0.picture.Scanline(static_cast<int32_t>(y));
      for (uint32_t x = 0; x < page.width; ++x, pixel += 3) {
        ASSERT_EQ(a[x], Alpha(x, y)) << x << "," << y;
        // The colour of a transparent pixel is lost when premultiplied.
        if (a[x] == 0 && c.extra == EXTRASAMPLE_ASSOCALPHA) continue;
        EXPECT_NEAR(pixel[0], Blue(x, y) / 5 * 5, c.tolerance) << x << "," << y;
        EXPECT_NEAR(pixel[1], Green(x, y) / 5 * 5, c.tolerance) << x << "," << y;
        EXPECT_NEAR(pixel[2], Red(x, y) / 5 * 5, c.tolerance) << x << "," << y;
      }
    }
  }
}

// Appends `level` (0 to 255) as one sample of the page's kind.
void PushWideSample(Page& page, uint8_t level) {
  uint8_t bytes[8] = {};
  if (page.sample_format == SAMPLEFORMAT_UINT && page.bits == 16) {
    // 16-bit integers: level * 257, so the high byte equals level.
    const uint16_t integer = static_cast<uint16_t>(level * 257);
    std::memcpy(bytes, &integer, 2);
  } else if (page.sample_format == SAMPLEFORMAT_UINT) {
    // Wider integers: level repeated in all four bytes, 200 giving 0xC8C8C8C8; any integer width
    // other than 16 bits takes this branch.
    const uint32_t integer = level * 0x01010101u;
    std::memcpy(bytes, &integer, 4);
  } else if (page.bits == 32) {
    // Floating point: level / 255 puts the sample between 0 and 1; 64-bit samples take the double
    // branch below.
    const float single = level / 255.0f;
    std::memcpy(bytes, &single, 4);
  } else {
    const double value = level / 255.0;
    std::memcpy(bytes, &value, 8);
  }
  // Appends the first bits / 8 bytes of the host-order value.
  page.pixels.insert(page.pixels.end(), bytes, bytes + page.bits / 8);
}

TEST(TiffReaderTest, WideSamplesScaleToEightBits) {
  const struct {
    const char* name;
    uint16_t bits;
    uint16_t sample_format;
    uint16_t photometric;
    uint16_t planar;
    bool alpha;
  } cases[] = {
      {"float RGB", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, false},
      {"float RGBA", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, true},
      {"float RGBA planes", 32, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, true},
      {"double grey", 64, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, false},
      {"32-bit min-is-white", 32, SAMPLEFORMAT_UINT, PHOTOMETRIC_MINISWHITE, PLANARCONFIG_CONTIG, false},
      {"32-bit RGB planes", 32, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, false},
      {"16-bit CMYK", 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, PLANARCONFIG_CONTIG, false},
      {"16-bit CMYK planes with alpha", 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_SEPARATED, PLANARCONFIG_SEPARATE, true},
  };
  // CMYK pages carry black at 51 over the inverse colours: 204 / 255 of each.
  constexpr uint8_t kBlack = 51;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Page page;
    page.width = 11;
    page.height = 5;
    page.bits = c.bits;
    page.sample_format = c.sample_format;
    page.photometric = c.photometric;
    page.planar = c.planar;
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    const bool cmyk = c.photometric == PHOTOMETRIC_SEPARATED;
    const bool rgb = c.photometric == PHOTOMETRIC_RGB || cmyk;
    // Samples are 4 for CMYK, 3 for RGB and 1 for grey, plus one for alpha: CMYK planes with alpha
    // have 5.
    page.samples = static_cast<uint16_t>((cmyk ? 4 : rgb ? 3 : 1) + (c.alpha ? 1 : 0));
    if (c.alpha) page.extra_samples = {EXTRASAMPLE_UNASSALPHA};
    for (uint32_t y = 0; y < page.height; ++y) {
      for (uint32_t x = 0; x < page.width; ++x) {
        if (cmyk) {
          // Each ink is 255 minus its colour.
          PushWideSample(page, static_cast<uint8_t>(255 - Red(x, y)));
          PushWideSample(page, static_cast<uint8_t>(255 - Green(x, y)));
          PushWideSample(page, static_cast<uint8_t>(255 - Blue(x, y)));
          PushWideSample(page, kBlack);
        } else if (rgb) {
          PushWideSample(page, Red(x, y));
          PushWideSample(page, Green(x, y));
          PushWideSample(page, Blue(x, y));
        } else {
          const uint8_t grey = Green(x, y);
          // Min-is-white pages store the inverted grey so the decoded grey is the plain Green
          // pattern.
          PushWideSample(page, c.photometric == PHOTOMETRIC_MINISWHITE ? uint8_t(255 - grey) : grey);
        }
        if (c.alpha) PushWideSample(page, Alpha(x, y));
      }
    }
    const std::vector<uint8_t> file = WriteTiff({page});
    auto reader = OpenTiffPages(file);
    ASSERT_EQ(reader->PageCount(), 1);
    Decoded page0;
    ReadPage(*reader, 0, page0);
    ASSERT_TRUE(page0.ok);
    ASSERT_EQ(page0.picture.PixelFormat(), px24RGB);
    ASSERT_EQ(page0.picture.HasAlphaPlane(), c.alpha);
    for (uint32_t y = 0; y < page.height; ++y) {
      const uint8_t* pixel = page0.picture.Scanline(static_cast<int32_t>(y));
      // Black ink at 51 scales each colour by (255 - 51) / 255 with integer division: 255 becomes
      // 204, 100 becomes 80.
      const auto inked = [&](uint8_t v) { return cmyk ? static_cast<uint8_t>((255 - kBlack) * v / 255) : v; };
      for (uint32_t x = 0; x < page.width; ++x, pixel += 3) {
        // Grey pages expect the Green pattern in all three channels.
        EXPECT_EQ(pixel[0], inked(rgb ? Blue(x, y) : Green(x, y))) << x << "," << y;
        EXPECT_EQ(pixel[1], inked(Green(x, y))) << x << "," << y;
        EXPECT_EQ(pixel[2], inked(rgb ? Red(x, y) : Green(x, y))) << x << "," << y;
        if (c.alpha) {
          EXPECT_EQ(page0.picture.ExistingAlphaPlane()->Scanline(static_cast<int32_t>(y))[x], Alpha(x, y));
        }
      }
    }
  }
}

TEST(TiffReaderTest, TransparencyMaskPageBecomesAlphaOfThePageBefore) {
  Page mask = BilevelPage(PHOTOMETRIC_MASK, COMPRESSION_PACKBITS);
  mask.width = 8;
  mask.height = 6;
  // Marked as a transparency mask, this directory is not counted as a page: three directories give
  // a page count of 2.
  mask.subfile_type = FILETYPE_MASK;
  // An 8-pixel row of one-bit samples is 1 byte, so the buffer is rebuilt for the new size.
  mask.pixels.assign(RowBytes(mask) * mask.height, 0);
  for (uint32_t y = 0; y < mask.height; ++y) {
    for (uint32_t x = 0; x < mask.width; ++x) {
      if (Bit(x, y)) mask.pixels[y * RowBytes(mask) + x / 8] |= 0x80 >> (x % 8);
    }
  }
  const std::vector<uint8_t> file =
      WriteTiff({RgbPage(COMPRESSION_NONE), mask, RgbPage(COMPRESSION_LZW)});
  auto reader = OpenTiffPages(file);
  ASSERT_EQ(reader->PageCount(), 2);
  Decoded first;
  Decoded second;
  ReadPage(*reader, 0, first);
  ReadPage(*reader, 1, second);
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(second.ok);
  ExpectRgbPixels(first.picture, 8, 6, 0);
  ASSERT_TRUE(first.picture.HasAlphaPlane());
  for (uint32_t y = 0; y < 6; ++y) {
    const uint8_t* a = first.picture.ExistingAlphaPlane()->Scanline(static_cast<int32_t>(y));
    // A set mask bit gives alpha 255, a clear bit 0.
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(a[x], Bit(x, y) ? 255 : 0) << x << "," << y;
  }
  // The mask belongs only to the page before it; the page after has no alpha plane.
  EXPECT_FALSE(second.picture.HasAlphaPlane());
  ExpectRgbPixels(second.picture, 8, 6, 0);
}

TEST(TiffReaderTest, DamagedThirdPageFailsWhileTheOthersRead) {
  std::vector<Page> pages = {RgbPage(COMPRESSION_ADOBE_DEFLATE), RgbPage(COMPRESSION_ADOBE_DEFLATE),
                             RgbPage(COMPRESSION_ADOBE_DEFLATE)};
  // Six rows per strip make the whole third page one strip, so the first strip offset covers all
  // of its data.
  pages[2].rows_per_strip = 6;  // one strip
  std::vector<uint8_t> file = WriteTiff(pages);
  // Find page 3's strip and break its compressed stream.
  auto reader = OpenTiffPages(file);
  ASSERT_EQ(reader->PageCount(), 3);
  {
    const std::string path = TempPath("probe");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    // The offset is found through libtiff from a temporary copy of the bytes, since TIFFOpen works
    // on a path.
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    // Directory 2 is the third page.
    ASSERT_TRUE(TIFFSetDirectory(tiff, 2));
    uint64_t* offsets = nullptr;
    ASSERT_TRUE(TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets));
    const uint64_t offset = offsets[0];
    TIFFClose(tiff);
    std::remove(path.c_str());
    // Eight bytes of 0xFF overwrite the start of the deflated stream.
    for (size_t i = 0; i < 8; ++i) file[offset + i] = 0xFF;
  }
  // Reopened on the altered bytes; the page count is unchanged because only pixel data was
  // altered.
  reader = OpenTiffPages(file);
  ASSERT_EQ(reader->PageCount(), 3);
  Decoded decoded[3];
  for (int k = 0; k < 3; ++k) ReadPage(*reader, k, decoded[k]);
  EXPECT_TRUE(decoded[0].ok);
  EXPECT_TRUE(decoded[1].ok);
  EXPECT_FALSE(decoded[2].ok);
  // libtiff's own complaint about the stream is the first, closest reason;
  // the loader names the page in front of it.
  EXPECT_EQ(TakeReason(), "TIFF: ZIPDecode: Decoding error at scanline 0");
  // The page before the damaged one still decodes in full.
  ExpectRgbPixels(decoded[1].picture, 8, 6, 0);
}

TEST(TiffReaderTest, TruncatedAndForeignDataFailWithoutCrashing) {
  const std::vector<uint8_t> file =
      WriteTiff({RgbPage(COMPRESSION_LZW), BilevelPage(PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4),
                 RgbaPage(EXTRASAMPLE_UNASSALPHA, 8, 16, PLANARCONFIG_CONTIG)});
  ASSERT_GT(file.size(), 100u);
  // Cuts from nothing, through the header, into the middle and up to one byte short of the whole
  // file.
  for (size_t length : {size_t{0}, size_t{4}, size_t{8}, size_t{50}, file.size() / 3,
                        file.size() / 2, file.size() - 20, file.size() - 1}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    auto reader = OpenTiffPages(cut);
    // Even empty or cut data gives a reader object, with no more pages than the whole file has.
    ASSERT_NE(reader, nullptr);
    ASSERT_LE(reader->PageCount(), 3);
    for (int k = 0; k < reader->PageCount(); ++k) {
      ImageBuffer picture;
      IOParams params;
      reader->ReadPage(k, picture, params);  // may succeed or fail, never crash
    }
  }
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 't', 'i', 'f', 'f', '!', '!'};
  auto reader = OpenTiffPages(text);
  ASSERT_NE(reader, nullptr);
  // Bytes that are not TIFF give a reader of zero pages, and reading page 0 fails.
  EXPECT_EQ(reader->PageCount(), 0);
  ImageBuffer picture;
  IOParams params;
  EXPECT_FALSE(reader->ReadPage(0, picture, params));
}

TEST(TiffReaderTest, PagesAboveThePixelLimitAreRefused) {
  const std::vector<uint8_t> file = WriteTiff({RgbPage(COMPRESSION_NONE)});
  const int64_t saved = MaxReadablePixels();
  // A limit of 47 pixels is one below the 8 x 6 = 48 of the page.
  SetMaxReadablePixels(8 * 6 - 1);
  auto reader = OpenTiffPages(file);
  ImageBuffer picture;
  IOParams params;
  EXPECT_FALSE(reader->ReadPage(0, picture, params));
  SetMaxReadablePixels(saved);
  // The same reader reads the page after the limit is restored, so the limit is consulted at each
  // read, not when the reader is opened.
  EXPECT_TRUE(reader->ReadPage(0, picture, params));
}

// --- Samples libtiff's RGBA conversion does not take ---------------------------

// A page given sample by sample: `raw` holds the bits of every sample, pixel
// after pixel, and the fixture packs them as TIFF stores them.
struct SamplePage {
  uint32_t width = 13;  // rows end inside a byte for most widths
  uint32_t height = 7;
  uint16_t bits = 8;
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t sample_format = SAMPLEFORMAT_UINT;
  uint16_t compression = COMPRESSION_LZW;
  std::vector<uint16_t> extra_samples;
  uint32_t tile = 0;  // tile edge; 0 for strips of 3 rows
  // Written as the white point tag only when not empty: the x and y chromaticity of the reference
  // white.
  std::vector<float> white_point;
  // The value of every sample, samples of a pixel together, pixel after pixel along each row:
  // width * height * samples entries.
  std::vector<uint64_t> raw;

  uint64_t Raw(uint32_t x, uint32_t y, uint16_t s) const {
    // Sample s of pixel (x, y) sits at (y * width + x) * samples + s.
    return raw[(static_cast<size_t>(y) * width + x) * samples + s];
  }
};

// Packs samples the way libtiff takes them from a writer: 8, 16, 32 and 64
// bits as whole values in host order, 24 bits as three bytes in host order,
// other widths most significant bit first with no padding inside the row.
class SamplePacker {
 public:
  explicit SamplePacker(uint16_t bits) : bits_(bits) {}

  void Put(uint64_t value) {
    // Whole-byte widths copy the low bits / 8 bytes of the value; the static_assert makes sure
    // those come first on this host.
    if (bits_ % 8 == 0) {
      uint8_t bytes[8];
      std::memcpy(bytes, &value, 8);  // the low bytes first on this host
      static_assert(std::endian::native == std::endian::little);
      bytes_.insert(bytes_.end(), bytes, bytes + bits_ / 8);
      return;
    }
    // Narrow widths go bit by bit, most significant first, starting a new byte whenever used_
    // reaches a multiple of 8: 3-bit values 5 and 3 give the byte 0xAC.
    for (int b = bits_ - 1; b >= 0; --b) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> b) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  uint16_t bits_;
  // Bits written so far, so the next bit's place within the last byte is used_ % 8.
  uint64_t used_ = 0;
  std::vector<uint8_t> bytes_;
};

// `count` pixels of row `y` from column `x0`: every sample, or only sample
// `plane` when the page is in planes.
std::vector<uint8_t> PackRow(const SamplePage& page, uint32_t y, uint32_t x0, uint32_t count,
                             uint16_t plane) {
  // A new packer for each call makes every row, or tile row, start on a byte boundary with zero
  // bits padding its end.
  SamplePacker packer(page.bits);
  const bool planes = page.planar == PLANARCONFIG_SEPARATE;
  for (uint32_t x = x0; x < x0 + count; ++x) {
    for (uint16_t s = 0; s < page.samples; ++s) {
      // With planes only sample `plane` is packed, giving one plane's row.
      if (!planes || s == plane) packer.Put(page.Raw(x, y, s));
    }
  }
  return packer.Bytes();
}

std::vector<uint8_t> WriteSamplePage(const SamplePage& page) {
  // Writes the one page of a SamplePage with libtiff and returns the file's bytes, removing the
  // temporary file.
  const std::string path = TempPath(::testing::UnitTest::GetInstance()->current_test_info()->name());
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tiff, nullptr);
  if (!tiff) return {};
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, page.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, page.compression);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, page.planar);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, page.sample_format);
  if (!page.extra_samples.empty()) {
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(page.extra_samples.size()),
                 page.extra_samples.data());
  }
  if (!page.white_point.empty()) TIFFSetField(tiff, TIFFTAG_WHITEPOINT, page.white_point.data());
  // Separate planes are written one after another, each in its own strips or tiles; contiguous
  // pages are one plane.
  const uint16_t planes = page.planar == PLANARCONFIG_SEPARATE ? page.samples : 1;
  if (page.tile) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, page.tile);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, page.tile);
    // Bytes per tile row, the stride for placing packed rows in the tile buffer.
    const size_t tile_row = static_cast<size_t>(TIFFTileRowSize(tiff));
    for (uint16_t plane = 0; plane < planes; ++plane) {
      for (uint32_t ty = 0; ty < page.height; ty += page.tile) {
        for (uint32_t tx = 0; tx < page.width; tx += page.tile) {
          // A new zeroed tile for each block, so the parts of a cut tile beyond the page stay
          // zero.
          std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tiff)), 0);
          for (uint32_t y = ty; y < std::min(ty + page.tile, page.height); ++y) {
            // A tile hanging over the right edge packs only the columns inside the page: width 21
            // with 16-pixel tiles leaves 5 in the second tile.
            const auto row = PackRow(page, y, tx, std::min(page.tile, page.width - tx), plane);
            std::copy(row.begin(), row.end(), tile.begin() + (y - ty) * tile_row);
          }
          // TIFFWriteTile gives -1 when it fails.
          EXPECT_GE(TIFFWriteTile(tiff, tile.data(), tx, ty, 0, plane), 0);
        }
      }
    }
  } else {
    // Strips of 3 rows: 7 rows give three strips, the last of one row.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    for (uint16_t plane = 0; plane < planes; ++plane) {
      for (uint32_t y = 0; y < page.height; ++y) {
        auto row = PackRow(page, y, 0, page.width, plane);
        EXPECT_EQ(TIFFWriteScanline(tiff, row.data(), y, plane), 1);
      }
    }
  }
  EXPECT_TRUE(TIFFWriteDirectory(tiff));
  TIFFClose(tiff);
  std::vector<uint8_t> bytes = ReadWholeFile(path);
  std::remove(path.c_str());
  return bytes;
}

// Integer samples over the whole range, the largest value in the first
// pixel and 0 in the second.
void FillIntegerSamples(SamplePage& page) {
  // The largest value of the width, 4095 for 12 bits.
  const uint64_t largest = (uint64_t{1} << page.bits) - 1;
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      for (uint16_t s = 0; s < page.samples; ++s) {
        // The mixing is done in 32-bit unsigned arithmetic and wraps, then masked to the sample
        // width, which spreads values over the whole range.
        uint64_t value = ((x * 97u + y * 61u + s * 29u + x * y * 7u) * 2654435761u) & largest;
        if (y == 0 && x == 0) value = largest;
        if (y == 0 && x == 1) value = 0;
        page.raw.push_back(value);
      }
    }
  }
}

void ReadOnlyPage(const std::vector<uint8_t>& file, Decoded& decoded) {
  auto reader = OpenTiffPages(file);
  // Reads page 0 only when the file has exactly one page; otherwise decoded stays failed and
  // ExpectPixels stops at its first check.
  EXPECT_EQ(reader->PageCount(), 1);
  if (reader->PageCount() == 1) ReadPage(*reader, 0, decoded);
}

// Compares every pixel with `expected`, which gives red, green, blue and
// alpha (-1 when the page has none) of a pixel.
template <typename Expected>
void ExpectPixels(Decoded& decoded, const SamplePage& page, Expected expected, int tolerance) {
  // The failure reason is printed so a failed read shows why.
  ASSERT_TRUE(decoded.ok) << TakeReason();
  ASSERT_EQ(decoded.picture.PixelFormat(), px24RGB);
  ASSERT_EQ(decoded.picture.Width(), static_cast<int32_t>(page.width));
  ASSERT_EQ(decoded.picture.Height(), static_cast<int32_t>(page.height));
  // The page has alpha when the expected value for pixel (0, 0) gives one.
  const bool alpha = expected(0, 0)[3] >= 0;
  ASSERT_EQ(decoded.picture.HasAlphaPlane(), alpha);
  for (uint32_t y = 0; y < page.height; ++y) {
    const uint8_t* row = decoded.picture.Scanline(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < page.width; ++x) {
      const std::array<int, 4> want = expected(x, y);
      // ASSERT stops at the first wrong pixel instead of reporting every pixel; the picture stores
      // blue, green, red.
      ASSERT_NEAR(row[3 * x + 2], want[0], tolerance) << x << "," << y;
      ASSERT_NEAR(row[3 * x + 1], want[1], tolerance) << x << "," << y;
      ASSERT_NEAR(row[3 * x], want[2], tolerance) << x << "," << y;
      if (alpha) {
        ASSERT_EQ(decoded.picture.ExistingAlphaPlane()->Scanline(static_cast<int32_t>(y))[x],
                  want[3])
            << x << "," << y;
      }
    }
  }
}

TEST(TiffReaderTest, IntegerSamplesOfEveryWidthScaleSoTheLargestIsWhite) {
  struct Layout {
    const char* name;
    uint16_t photometric;
    uint16_t samples;
    uint16_t planar;
    uint32_t tile;
    bool alpha;
  };
  const Layout layouts[] = {
      {"grey", PHOTOMETRIC_MINISBLACK, 1, PLANARCONFIG_CONTIG, 0, false},
      {"min-is-white", PHOTOMETRIC_MINISWHITE, 1, PLANARCONFIG_CONTIG, 0, false},
      // One ink: grey by coverage, which libtiff's RGBA conversion refuses.
      {"one-ink separated", PHOTOMETRIC_SEPARATED, 1, PLANARCONFIG_CONTIG, 0, false},
      {"grey with alpha", PHOTOMETRIC_MINISBLACK, 2, PLANARCONFIG_CONTIG, 0, true},
      {"grey with alpha in planes", PHOTOMETRIC_MINISBLACK, 2, PLANARCONFIG_SEPARATE, 0, true},
      {"RGB", PHOTOMETRIC_RGB, 3, PLANARCONFIG_CONTIG, 0, false},
      {"RGB in planes", PHOTOMETRIC_RGB, 3, PLANARCONFIG_SEPARATE, 0, false},
      {"RGB with alpha in tiles", PHOTOMETRIC_RGB, 4, PLANARCONFIG_CONTIG, 16, true},
      {"RGB in planes of tiles", PHOTOMETRIC_RGB, 3, PLANARCONFIG_SEPARATE, 16, false},
  };
  // Widths 24 and 32 plus every width from 2 to 16 except 8: seventeen in all.
  std::vector<uint16_t> widths = {24, 32};
  for (uint16_t bits = 2; bits <= 16; ++bits) {
    if (bits != 8) widths.push_back(bits);  // 8 bits take libtiff's own path
  }
  for (const uint16_t bits : widths) {
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(testing::Message() << bits << "-bit " << layout.name);
      SamplePage page;
      page.bits = bits;
      page.photometric = layout.photometric;
      page.samples = layout.samples;
      page.planar = layout.planar;
      page.tile = layout.tile;
      page.width = layout.tile ? 21 : 13;  // two tiles across, the second cut
      page.height = layout.tile ? 19 : 7;
      if (layout.alpha) page.extra_samples = {EXTRASAMPLE_UNASSALPHA};
      FillIntegerSamples(page);
      Decoded decoded;
      ReadOnlyPage(WriteSamplePage(page), decoded);
      const double largest = std::pow(2.0, bits) - 1;
      const auto level = [&](uint32_t x, uint32_t y, uint16_t s) {
        // Each sample scales to round(raw * 255 / largest): 12-bit 2048 gives 127.53, so 128.
        return static_cast<int>(std::lround(page.Raw(x, y, s) * 255.0 / largest));
      };
      ExpectPixels(decoded, page, [&](uint32_t x, uint32_t y) -> std::array<int, 4> {
        const int alpha = layout.alpha ? level(x, y, page.samples - 1) : -1;
        if (layout.photometric == PHOTOMETRIC_RGB) {
          return {level(x, y, 0), level(x, y, 1), level(x, y, 2), alpha};
        }
        int grey = level(x, y, 0);
        // Min-is-white and single-ink pages give dark for large values, so their grey is inverted.
        if (layout.photometric != PHOTOMETRIC_MINISBLACK) grey = 255 - grey;
        return {grey, grey, grey, alpha};
      }, 0);
      EXPECT_EQ(decoded.params.bits_per_sample, bits);
      EXPECT_EQ(decoded.params.samples_per_pixel, layout.samples);
      // The largest value is white, 0 black.
      const uint8_t* first = decoded.picture.Scanline(0);
      // FillIntegerSamples puts the largest value in pixel 0 and 0 in pixel 1; bytes 0 and 3 of
      // the row are the blue bytes of those two pixels.
      const bool white_first = layout.photometric == PHOTOMETRIC_MINISBLACK ||
                               layout.photometric == PHOTOMETRIC_RGB;
      EXPECT_EQ(first[0], white_first ? 255 : 0);
      EXPECT_EQ(first[3], white_first ? 0 : 255);
    }
  }
}

TEST(TiffReaderTest, SignedSamplesRunFromTheMostNegativeAsBlack) {
  for (uint16_t bits : {12, 16, 32}) {
    SCOPED_TRACE(bits);
    SamplePage page;
    page.bits = bits;
    page.sample_format = SAMPLEFORMAT_INT;
    const uint64_t mask = (uint64_t{1} << bits) - 1;
    // The most negative value of the width: -2048 for 12 bits.
    const int64_t lowest = -(int64_t{1} << (bits - 1));
    const int64_t values[] = {lowest, -1, 0, 1, -lowest - 1, lowest / 2};
    for (uint32_t k = 0; k < page.width * page.height; ++k) {
      // Each value is stored as its two's complement cut to the width: -1 in 12 bits is 0xFFF.
      page.raw.push_back(static_cast<uint64_t>(values[k % 6]) & mask);
    }
    Decoded decoded;
    ReadOnlyPage(WriteSamplePage(page), decoded);
    ExpectPixels(decoded, page, [&](uint32_t x, uint32_t y) -> std::array<int, 4> {
      const double value = static_cast<double>(values[(y * page.width + x) % 6]);
      // Values shift up by the most negative one before scaling: 0 in 12 bits gives (0 + 2048) *
      // 255 / 4095 = 127.53, so 128.
      const int grey = static_cast<int>(std::lround((value - lowest) * 255 / (std::pow(2.0, bits) - 1)));
      return {grey, grey, grey, -1};
    }, 0);
  }
}

TEST(TiffReaderTest, FloatingPointSamplesFromZeroToOneInStripsAndTiles) {
  // Each kind of float with its bit patterns and the 8-bit levels they give:
  // below 0 and NaN are black, 1 and above white.
  struct Value {
    uint64_t bits;
    int level;
  };
  const std::vector<Value> half = {
      {0x3C00, 255}, {0x3800, 128}, {0x3400, 64},  {0x0000, 0},   {0xBC00, 0},   {0x4000, 255},
      {0x3555, 85},  {0x7E00, 0},   {0x0001, 0},   {0x3BFF, 255}, {0x3A00, 191}, {0x2E66, 25}};
  const std::vector<Value> float24 = {{0x3F0000, 255}, {0x3E0000, 128}, {0x3E8000, 191},
                                      {0x3D0000, 64},  {0x400000, 255}, {0xBF0000, 0},
                                      {0x000000, 0},   {0x3B999A, 26}};
  // bit_cast gives the raw bit pattern of the value, which is stored as the sample.
  const auto single = [](float value) { return std::bit_cast<uint32_t>(value); };
  const std::vector<Value> float32 = {{single(0.5f), 128}, {single(1.0f), 255},
                                      {single(0.2f), 51},  {single(-0.25f), 0},
                                      {single(1.5f), 255}, {single(0.8f), 204},
                                      {single(NAN), 0},    {single(0.0f), 0}};
  const auto twice = [](double value) { return std::bit_cast<uint64_t>(value); };
  const std::vector<Value> float64 = {{twice(0.25), 64}, {twice(0.75), 191}, {twice(2.0), 255},
                                      {twice(-1.0), 0},  {twice(0.1), 26}};
  struct Case {
    const char* name;
    uint16_t bits;
    const std::vector<Value>* values;
    uint16_t photometric;
    uint16_t samples;
    uint16_t planar;
    uint32_t tile;
    bool alpha;
  };
  const Case cases[] = {
      {"half RGB strips", 16, &half, PHOTOMETRIC_RGB, 3, PLANARCONFIG_CONTIG, 0, false},
      {"half grey with alpha in tiles", 16, &half, PHOTOMETRIC_MINISBLACK, 2, PLANARCONFIG_CONTIG, 16, true},
      {"half RGB in planes", 16, &half, PHOTOMETRIC_RGB, 3, PLANARCONFIG_SEPARATE, 0, false},
      {"24-bit grey", 24, &float24, PHOTOMETRIC_MINISBLACK, 1, PLANARCONFIG_CONTIG, 0, false},
      {"32-bit RGB tiles", 32, &float32, PHOTOMETRIC_RGB, 3, PLANARCONFIG_CONTIG, 16, false},
      {"32-bit RGB with alpha in planes of tiles", 32, &float32, PHOTOMETRIC_RGB, 4,
       PLANARCONFIG_SEPARATE, 16, true},
      {"64-bit grey tiles", 64, &float64, PHOTOMETRIC_MINISBLACK, 1, PLANARCONFIG_CONTIG, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SamplePage page;
    page.bits = c.bits;
    page.sample_format = SAMPLEFORMAT_IEEEFP;
    page.photometric = c.photometric;
    page.samples = c.samples;
    page.planar = c.planar;
    page.tile = c.tile;
    // Tiled pages of 20 x 17 need two tiles each way, the second ones cut.
    page.width = c.tile ? 20 : 13;
    page.height = c.tile ? 17 : 7;
    page.compression = COMPRESSION_ADOBE_DEFLATE;
    if (c.alpha) page.extra_samples = {EXTRASAMPLE_UNASSALPHA};
    const auto pick = [&](uint32_t x, uint32_t y, uint16_t s) {
      // Steps of 3 per row and 5 per sample give neighbouring pixels and channels different
      // entries of the table.
      return (*c.values)[(x + 3 * y + 5 * s) % c.values->size()];
    };
    for (uint32_t y = 0; y < page.height; ++y) {
      for (uint32_t x = 0; x < page.width; ++x) {
        for (uint16_t s = 0; s < page.samples; ++s) page.raw.push_back(pick(x, y, s).bits);
      }
    }
    Decoded decoded;
    ReadOnlyPage(WriteSamplePage(page), decoded);
    ExpectPixels(decoded, page, [&](uint32_t x, uint32_t y) -> std::array<int, 4> {
      const int alpha = c.alpha ? pick(x, y, c.samples - 1).level : -1;
      if (c.photometric == PHOTOMETRIC_RGB) {
        return {pick(x, y, 0).level, pick(x, y, 1).level, pick(x, y, 2).level, alpha};
      }
      return {pick(x, y, 0).level, pick(x, y, 0).level, pick(x, y, 0).level, alpha};
    }, 0);
  }
}

TEST(TiffReaderTest, PaletteIndexesOfOddWidthsLookUpTheColourMap) {
  for (uint16_t bits : {3, 6, 12}) {
    SCOPED_TRACE(bits);
    SamplePage page;
    page.bits = bits;
    page.photometric = PHOTOMETRIC_PALETTE;
    FillIntegerSamples(page);
    // One map entry per index: 4096 for 12-bit indexes.
    const size_t entries = size_t{1} << bits;
    std::vector<uint16_t> map(3 * entries);
    for (size_t i = 0; i < entries; ++i) {
      map[i] = static_cast<uint16_t>((i * 37 % 256) * 257);
      map[entries + i] = static_cast<uint16_t>((i * 11 % 256) * 257);
      // Each table holds 8-bit values times 257; blue counts down from 255, starting again after
      // 256 entries.
      map[2 * entries + i] = static_cast<uint16_t>((255 - i % 256) * 257);
    }
    std::vector<uint8_t> file;
    {
      // The colour map goes in with the other tags.
      const std::string path = TempPath("palette");
      TIFF* tiff = TIFFOpen(path.c_str(), "w");
      ASSERT_NE(tiff, nullptr);
      TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
      TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
      TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
      // No compression or rows-per-strip tag is set here, so libtiff's defaults apply.
      for (uint32_t y = 0; y < page.height; ++y) {
        auto row = PackRow(page, y, 0, page.width, 0);
        ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
      }
      TIFFClose(tiff);
      file = ReadWholeFile(path);
      std::remove(path.c_str());
    }
    Decoded decoded;
    ReadOnlyPage(file, decoded);
    ExpectPixels(decoded, page, [&](uint32_t x, uint32_t y) -> std::array<int, 4> {
      const size_t i = page.Raw(x, y, 0);
      // The expected colour is the high byte of each 16-bit map entry.
      return {map[i] >> 8, map[entries + i] >> 8, map[2 * entries + i] >> 8, -1};
    }, 0);
  }
}

// L*a*b* colours as 8-bit CIE codes (L* scaled to 0..255, a* and b* signed)
// with the sRGB colour that Little CMS gives for them relative to D50 (its
// built-in Lab and sRGB profiles, relative colorimetric, clipped): the sRGB
// primaries, a mid grey, white, black and colours between.
struct LabColour {
  int lightness;
  int a;
  int b;
  std::array<int, 3> rgb;
};
const LabColour kLabColours[] = {
    {138, 81, 70, {255, 0, 0}},      {224, -79, 81, {9, 255, 0}},
    {75, 68, -112, {0, 1, 254}},     {128, 0, 0, {119, 119, 119}},
    {153, 30, 20, {201, 123, 111}},  {191, -20, -30, {103, 197, 239}},
    {76, 10, -40, {49, 67, 133}},    {229, 5, 60, {255, 221, 107}},
    {255, 0, 0, {255, 255, 255}},    {0, 0, 0, {0, 0, 0}},
};

TEST(TiffReaderTest, LabPagesConvertToSrgbLikeAColourManagedProgram) {
  struct Case {
    const char* name;
    uint16_t photometric;
    uint16_t bits;
    uint16_t planar;
    uint32_t tile;
  };
  const Case cases[] = {
      {"CIE 8-bit", PHOTOMETRIC_CIELAB, 8, PLANARCONFIG_CONTIG, 0},
      {"CIE 16-bit", PHOTOMETRIC_CIELAB, 16, PLANARCONFIG_CONTIG, 0},
      {"CIE 8-bit planes", PHOTOMETRIC_CIELAB, 8, PLANARCONFIG_SEPARATE, 0},
      {"CIE 16-bit tiles", PHOTOMETRIC_CIELAB, 16, PLANARCONFIG_CONTIG, 16},
      {"ICC 8-bit", PHOTOMETRIC_ICCLAB, 8, PLANARCONFIG_CONTIG, 0},
      {"ICC 16-bit", PHOTOMETRIC_ICCLAB, 16, PLANARCONFIG_CONTIG, 0},
  };
  constexpr size_t kCount = std::size(kLabColours);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SamplePage page;
    page.photometric = c.photometric;
    page.bits = c.bits;
    page.samples = 3;
    page.planar = c.planar;
    page.tile = c.tile;
    // One column per colour, repeated over three rows, so each pixel's expectation depends only on
    // x.
    page.width = static_cast<uint32_t>(kCount);
    page.height = 3;
    // ICC L*a*b* stores a* and b* offset by 128, CIE L*a*b* as signed values.
    const bool icc = c.photometric == PHOTOMETRIC_ICCLAB;
    for (uint32_t y = 0; y < page.height; ++y) {
      for (const LabColour& colour : kLabColours) {
        if (c.bits == 8) {
          page.raw.push_back(colour.lightness);
          // The cast to 8 bits keeps a negative CIE a* as its two's complement: -79 becomes 177.
          page.raw.push_back(static_cast<uint8_t>(colour.a + (icc ? 128 : 0)));
          page.raw.push_back(static_cast<uint8_t>(colour.b + (icc ? 128 : 0)));
        } else {
          // L* times 257 spans 16 bits; a* and b* times 256 put their 8-bit code in the high byte,
          // -79 becoming 45312 for CIE.
          page.raw.push_back(colour.lightness * 257);
          page.raw.push_back(static_cast<uint16_t>((colour.a + (icc ? 128 : 0)) * 256));
          page.raw.push_back(static_cast<uint16_t>((colour.b + (icc ? 128 : 0)) * 256));
        }
      }
    }
    Decoded decoded;
    ReadOnlyPage(WriteSamplePage(page), decoded);
    ExpectPixels(decoded, page, [&](uint32_t x, uint32_t) -> std::array<int, 4> {
      const auto& rgb = kLabColours[x].rgb;
      return {rgb[0], rgb[1], rgb[2], -1};
    }, 1);
  }
}

TEST(TiffReaderTest, LabWhitePointTagIsTheReferenceWhite) {
  // sRGB red as L*a*b* relative to D65 is (53.24, 80.09, 67.20); with the
  // page's white point at D65 it needs no adaptation and stays red.
  SamplePage page;
  page.photometric = PHOTOMETRIC_CIELAB;
  page.bits = 16;
  page.samples = 3;
  page.width = 2;
  page.height = 1;
  // L* 53.24 of 100 is about 34891 of 65535, and a* 80.09 times 256 is about 20504; the second
  // pixel is L* 100 with no colour, white.
  page.raw = {34891, 20504, 17204, 65535, 0, 0};
  // The chromaticity of D65, given as the page's reference white.
  page.white_point = {0.3127f, 0.3290f};
  Decoded decoded;
  ReadOnlyPage(WriteSamplePage(page), decoded);
  ExpectPixels(decoded, page, [&](uint32_t x, uint32_t) -> std::array<int, 4> {
    if (x == 0) return {255, 0, 0, -1};
    return {255, 255, 255, -1};
  }, 1);
}

TEST(TiffReaderTest, LogLuvPagesStayWithLibtiffsConversion) {
  // LogLuv stores signed or floating-point samples, which the own sample
  // path would otherwise claim; libtiff's codec turns them into colours.
  const std::string path = TempPath("logluv");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_SGILOG);
  // The float data format lets the scanline be handed over as floating-point XYZ.
  TIFFSetField(tiff, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  float xyz[6] = {0.9505f, 1.0f, 1.089f, 0.0f, 0.0f, 0.0f};  // white, black
  ASSERT_EQ(TIFFWriteScanline(tiff, xyz, 0, 0), 1);
  TIFFClose(tiff);
  const std::vector<uint8_t> file = ReadWholeFile(path);
  std::remove(path.c_str());
  Decoded decoded;
  ReadOnlyPage(file, decoded);
  ASSERT_TRUE(decoded.ok) << TakeReason();
  const uint8_t* row = decoded.picture.Scanline(0);
  for (int c = 0; c < 3; ++c) {
    // A loose check: the white pixel's channels above 200, the black one's below 20.
    EXPECT_GT(row[c], 200) << c;
    EXPECT_LT(row[3 + c], 20) << c;
  }
}

TEST(TiffReaderTest, UndecodableSamplesFailWithTheirReason) {
  struct Case {
    const char* name;
    uint16_t bits;
    uint16_t sample_format;
    uint16_t photometric;
    uint16_t samples;
    const char* reason;
  };
  const Case cases[] = {
      {"12-bit float", 12, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_MINISBLACK, 1,
       "TIFF: 12-bit floating-point samples are not supported"},
      {"complex", 32, SAMPLEFORMAT_COMPLEXINT, PHOTOMETRIC_MINISBLACK, 1,
       "TIFF: complex-valued samples are not supported"},
      {"16-bit YCbCr", 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_YCBCR, 3,
       "TIFF: YCbCr pages of 16-bit samples are not supported"},
      {"half-float L*a*b*", 16, SAMPLEFORMAT_IEEEFP, PHOTOMETRIC_CIELAB, 3,
       "TIFF: CIE L*a*b* pages of 16-bit floating-point samples are not supported"},
      {"RGB of two samples", 16, SAMPLEFORMAT_UINT, PHOTOMETRIC_RGB, 2,
       "TIFF: RGB pages need 3 samples per pixel; this one has 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SamplePage page;
    page.bits = c.bits;
    page.sample_format = c.sample_format;
    page.photometric = c.photometric;
    page.samples = c.samples;
    page.compression = COMPRESSION_NONE;
    // Sample values do not matter: each case is refused from its tags alone.
    page.raw.assign(static_cast<size_t>(page.width) * page.height * page.samples, 1);
    const std::vector<uint8_t> file = WriteSamplePage(page);
    auto reader = OpenTiffPages(file);
    ASSERT_EQ(reader->PageCount(), 1);
    ImageBuffer picture;
    IOParams params;
    // Clears any earlier reason so the one compared is from this read.
    TakeReason();
    EXPECT_FALSE(reader->ReadPage(0, picture, params));
    EXPECT_EQ(TakeReason(), c.reason);
  }
}

// Strips and tiles of the sample decoder are sized from the header; a size
// that the budget or the file cannot back is refused before any buffer is
// made, with the reason.
TEST(TiffReaderTest, SampleBlocksBeyondTheBudgetOrTheFileAreRefused) {
  using fixtures::TiffTag;
  struct Case {
    const char* name;
    std::vector<TiffTag> tags;  // of a page of deflated grey samples
    const char* reason;
  };
  const auto page = [](uint32_t side, uint32_t bits, uint32_t samples,
                       std::vector<TiffTag> layout) {
    // Standard tags in order: image width and length, bits per sample, compression 8 (deflate),
    // photometric 1 (min-is-black) and samples per pixel.
    std::vector<TiffTag> tags = {{256, 4, 1, side},   {257, 4, 1, side}, {258, 3, 1, bits},
                                 {259, 3, 1, 8},      {262, 3, 1, 1},    {277, 3, 1, samples}};
    tags.insert(tags.end(), layout.begin(), layout.end());
    // A second sample is declared as unassociated alpha through ExtraSamples (338).
    if (samples == 2) tags.push_back({338, 3, 1, EXTRASAMPLE_UNASSALPHA});
    // Sorted by tag number, since a TIFF directory lists its entries in ascending order.
    std::sort(tags.begin(), tags.end(),
              [](const TiffTag& a, const TiffTag& b) { return a.tag < b.tag; });
    return tags;
  };
  // The sizes traced: one 32768 x 32768 tile is 1073741824 pixels, about 1074 megapixels; a 1000 x
  // 1000 strip of two 64-bit samples is 1000 * 1000 * 16 = 16000000 bytes; a 256 x 256 tile of the
  // same samples is 1048576 bytes, all against byte counts of 10.
  const Case cases[] = {
      {"tiles far larger than their 16 x 16 page",
       page(16, 12, 1, {{322, 4, 1, 32768}, {323, 4, 1, 32768}, {324, 4, 1, 8}, {325, 4, 1, 10}}),
       "the file claims 1074 megapixels (a row of tiles of 32768 x 32768), beyond the limit of "
       "256 megapixels per file"},
      {"a strip of 64-bit grey and alpha that ten bytes cannot fill",
       page(1000, 64, 2, {{273, 4, 1, 8}, {278, 4, 1, 1000}, {279, 4, 1, 10}}),
       "TIFF: strips of 16000000 bytes are more than the file can hold"},
      {"tiles of 64-bit grey and alpha that ten bytes cannot fill",
       page(16, 64, 2, {{322, 4, 1, 256}, {323, 4, 1, 256}, {324, 4, 1, 8}, {325, 4, 1, 10}}),
       "TIFF: tiles of 1048576 bytes are more than the file can hold"},
  };
  // Sets the default budget so the first case is judged against the per-file limit its reason
  // names.
  SetMaxReadablePixels(kDefaultPixelBudget);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is built from the tag list alone.
    const std::vector<uint8_t> file = fixtures::TiffStructure(c.tags);
    auto reader = OpenTiffPages(file);
    ASSERT_EQ(reader->PageCount(), 1);
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(reader->ReadPage(0, picture, params));
    EXPECT_EQ(TakeReason(), c.reason);
  }
}

}  // namespace
}  // namespace quorrel
