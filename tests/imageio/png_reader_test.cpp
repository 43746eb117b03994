// PNG pictures read through libpng. Fixtures are written with libpng.

#include <gtest/gtest.h>
#include <png.h>

#include <vector>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

namespace quorrel {
namespace {

// Describes one PNG for WritePng to produce. The defaults give a 13x10, 8-bit RGB picture that is
// not interlaced. rows must hold height rows of equal length, because WritePng finds the row
// length by dividing rows.size() by height.
struct PngFixture {
  uint32_t width = 13;
  uint32_t height = 10;
  int bit_depth = 8;
  int color_type = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<png_byte> palette_alpha;  // tRNS of a palette picture
  bool transparent_colour = false;      // tRNS of grey or RGB
  png_color_16 transparent{};
  bool background = false;
  png_color_16 background_colour{};
  png_uint_32 pixels_per_metre = 0;
  std::vector<uint8_t> rows;  // packed as PNG stores them, big-endian samples
};

// libpng write callback. The I/O pointer is the vector that WritePng registers with
// png_set_write_fn, so each block libpng emits is appended in order and the vector ends up holding
// the whole file.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Encodes the fixture into an in-memory PNG file. If libpng reports an error, control jumps back
// to the setjmp. The fixture is then recorded as a non-fatal test failure and an empty vector is
// returned, so the caller still runs against no bytes.
std::vector<uint8_t> WritePng(const PngFixture& fixture) {
  std::vector<uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The jump buffer must be set before any libpng call that can raise an error. Otherwise a libpng
  // error would have nowhere to return to.
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "libpng could not write the fixture";
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &bytes, AppendBytes, nullptr);
  png_set_IHDR(png, info, fixture.width, fixture.height, fixture.bit_depth, fixture.color_type,
               fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Ancillary chunks are added only when the fixture asks for them, so a default fixture yields
  // just IHDR, the image data and IEND.
  if (!fixture.palette.empty()) {
    png_set_PLTE(png, info, fixture.palette.data(), static_cast<int>(fixture.palette.size()));
  }
  if (!fixture.palette_alpha.empty()) {
    png_set_tRNS(png, info, fixture.palette_alpha.data(), static_cast<int>(fixture.palette_alpha.size()), nullptr);
  }
  if (fixture.transparent_colour) {
    png_color_16 colour = fixture.transparent;
    png_set_tRNS(png, info, nullptr, 0, &colour);
  }
  if (fixture.background) {
    png_color_16 colour = fixture.background_colour;
    png_set_bKGD(png, info, &colour);
  }
  // Zero means no pHYs chunk at all. Otherwise the same density is used for both axes, in pixels
  // per metre.
  if (fixture.pixels_per_metre) {
    png_set_pHYs(png, info, fixture.pixels_per_metre, fixture.pixels_per_metre, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  // Every row has the same length. For the default 13-wide RGB picture this is 390 / 10 = 39
  // bytes; for the 1-bit picture it is 20 / 10 = 2.
  const size_t row_bytes = fixture.rows.size() / fixture.height;
  std::vector<png_bytep> rows;
  for (uint32_t y = 0; y < fixture.height; ++y) {
    // png_write_image takes non-const row pointers, hence the cast.
    rows.push_back(const_cast<png_bytep>(fixture.rows.data() + y * row_bytes));
  }
  // The rows are always given at full size. When Adam7 is set, png_write_image makes the interlace
  // passes itself.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// Deterministic sample generators; the cast keeps the low 8 bits. Level only yields 0 to 6, and it
// serves as a palette index, an alpha step and the bilevel threshold. For example, Level(4, 3) =
// (12 + 15) % 7 = 6.
uint8_t Red(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * 19 + y * 7); }
uint8_t Green(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x * y + 3); }
uint8_t Blue(uint32_t x, uint32_t y) { return static_cast<uint8_t>(255 - x * 5 - y * 11); }
uint8_t Level(uint32_t x, uint32_t y) { return static_cast<uint8_t>((x * 3 + y * 5) % 7); }

// Interleaves R, G, B and, when asked, alpha for each pixel in row order, giving 39 or 52 bytes
// per row. Alpha is Level times 40, so it covers 0 to 240 and includes both fully and partly
// transparent pixels.
PngFixture RgbSpec(bool interlaced, bool with_alpha) {
  PngFixture fixture;
  fixture.interlaced = interlaced;
  fixture.color_type = with_alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB;
  for (uint32_t y = 0; y < fixture.height; ++y) {
    for (uint32_t x = 0; x < fixture.width; ++x) {
      fixture.rows.insert(fixture.rows.end(), {Red(x, y), Green(x, y), Blue(x, y)});
      if (with_alpha) fixture.rows.push_back(static_cast<uint8_t>(Level(x, y) * 40));
    }
  }
  return fixture;
}

// Packs 1-bit grey rows most-significant bit first, (13 + 7) / 8 = 2 bytes per row, and leaves the
// 3 pad bits zero. A bit is set (white) where Level < 3. For example, x = 9 sets 0x40 in the
// second byte.
PngFixture BilevelSpec(bool interlaced) {
  PngFixture fixture;
  fixture.interlaced = interlaced;
  fixture.bit_depth = 1;
  fixture.color_type = PNG_COLOR_TYPE_GRAY;
  const size_t row_bytes = (fixture.width + 7) / 8;
  fixture.rows.assign(row_bytes * fixture.height, 0);
  for (uint32_t y = 0; y < fixture.height; ++y) {
    for (uint32_t x = 0; x < fixture.width; ++x) {
      if (Level(x, y) < 3) fixture.rows[y * row_bytes + x / 8] |= 0x80 >> (x % 8);
    }
  }
  return fixture;
}

// Gathers everything the reader returns. ok stays false until Decode stores ReadPng's result.
struct Decoded {
  bool ok = false;
  ImageBuffer picture;
  IOParams params;
};

// Round-trips entirely in memory: the fixture is encoded by libpng, then decoded by the reader
// under test.
void Decode(const PngFixture& fixture, Decoded& out) {
  out.ok = ReadPng(WritePng(fixture), out.picture, out.params);
}

// The reader is expected to store 24-bit pixels as blue, green, red, the reverse of PNG's order.
// An ASSERT failing here returns only from this helper, so callers keep running after it.
void ExpectRgb(ImageBuffer& picture, uint32_t width, uint32_t height) {
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  ASSERT_EQ(picture.Width(), static_cast<int32_t>(width));
  ASSERT_EQ(picture.Height(), static_cast<int32_t>(height));
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = picture.Scanline(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x) {
      ASSERT_EQ(row[3 * x], Blue(x, y)) << x << "," << y;
      ASSERT_EQ(row[3 * x + 1], Green(x, y)) << x << "," << y;
      ASSERT_EQ(row[3 * x + 2], Red(x, y)) << x << "," << y;
    }
  }
}

// Covers all four combinations. Alpha must go into a separate plane while colour stays 24-bit, and
// the params must report the interlace flag and 3 or 4 samples per pixel.
TEST(PngReaderTest, TrueColourWithAndWithoutAlphaAndInterlace) {
  for (bool interlaced : {false, true}) {
    for (bool with_alpha : {false, true}) {
      SCOPED_TRACE(testing::Message() << "interlaced " << interlaced << " alpha " << with_alpha);
      Decoded d;
      Decode(RgbSpec(interlaced, with_alpha), d);
      ASSERT_TRUE(d.ok);
      ExpectRgb(d.picture, 13, 10);
      ASSERT_EQ(d.picture.HasAlphaPlane(), with_alpha);
      if (with_alpha) {
        for (uint32_t y = 0; y < 10; ++y) {
          const uint8_t* a = d.picture.ExistingAlphaPlane()->Scanline(static_cast<int32_t>(y));
          for (uint32_t x = 0; x < 13; ++x) ASSERT_EQ(a[x], Level(x, y) * 40) << x << "," << y;
        }
      }
      EXPECT_EQ(d.params.png_interlaced, interlaced);
      EXPECT_EQ(d.params.samples_per_pixel, with_alpha ? 4 : 3);
    }
  }
}

// A tRNS grey value of 0 makes black transparent. The reader must keep the picture at 1 bit and
// add an alpha plane that is 255 where the pixel is white and 0 where it is black.
TEST(PngReaderTest, OneBitGreyIsBilevelAndTransparentGreyBecomesAlpha) {
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced);
    PngFixture fixture = BilevelSpec(interlaced);
    fixture.transparent_colour = true;
    fixture.transparent.gray = 0;  // black is see-through
    Decoded d;
    Decode(fixture, d);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.picture.PixelFormat(), px1g);
    ASSERT_TRUE(d.picture.HasAlphaPlane());
    for (uint32_t y = 0; y < 10; ++y) {
      const uint8_t* row = d.picture.Scanline(static_cast<int32_t>(y));
      const uint8_t* a = d.picture.ExistingAlphaPlane()->Scanline(static_cast<int32_t>(y));
      for (uint32_t x = 0; x < 13; ++x) {
        const bool white = Level(x, y) < 3;
        // Reads the pixel back most-significant bit first. For example, x = 10 is byte 1 shifted
        // right by 7 - 2 = 5.
        EXPECT_EQ((row[x / 8] >> (7 - x % 8)) & 1, white ? 1 : 0) << x << "," << y;
        EXPECT_EQ(a[x], white ? 255 : 0) << x << "," << y;
      }
    }
    EXPECT_EQ(d.params.bits_per_sample, 1);
  }
  // Without tRNS the same 1-bit picture must get no alpha plane.
  Decoded plain;
  Decode(BilevelSpec(false), plain);
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.picture.PixelFormat(), px1g);
  EXPECT_FALSE(plain.picture.HasAlphaPlane());
}

// Seven palette entries, indexed by Level, one 8-bit index per pixel. The reader must expand each
// index to its palette colour in blue, green, red order.
TEST(PngReaderTest, PaletteAndDeepGreyExpandToTwentyFourBits) {
  PngFixture palette;
  palette.color_type = PNG_COLOR_TYPE_PALETTE;
  for (int i = 0; i < 7; ++i) {
    palette.palette.push_back(png_color{static_cast<png_byte>(i * 30), static_cast<png_byte>(255 - i),
                                        static_cast<png_byte>(i * i)});
  }
  for (uint32_t y = 0; y < palette.height; ++y) {
    for (uint32_t x = 0; x < palette.width; ++x) palette.rows.push_back(Level(x, y));
  }
  Decoded d;
  Decode(palette, d);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.picture.PixelFormat(), px24RGB);
  EXPECT_FALSE(d.picture.HasAlphaPlane());
  for (uint32_t y = 0; y < 10; ++y) {
    for (uint32_t x = 0; x < 13; ++x) {
      const uint8_t* pixel = d.picture.Scanline(static_cast<int32_t>(y)) + 3 * x;
      const png_color& c = palette.palette[Level(x, y)];
      EXPECT_EQ(pixel[0], c.blue);
      EXPECT_EQ(pixel[1], c.green);
      EXPECT_EQ(pixel[2], c.red);
    }
  }

  // A tRNS chunk with fewer entries than the palette. Indices 0 to 2 take the alpha values listed
  // here.
  palette.palette_alpha = {0, 255, 128};  // entries past 2 stay opaque
  Decoded with_alpha;
  Decode(palette, with_alpha);
  ASSERT_TRUE(with_alpha.ok);
  ASSERT_TRUE(with_alpha.picture.HasAlphaPlane());
  for (uint32_t y = 0; y < 10; ++y) {
    const uint8_t* a = with_alpha.picture.ExistingAlphaPlane()->Scanline(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < 13; ++x) {
      const uint8_t level = Level(x, y);
      EXPECT_EQ(a[x], level < 3 ? palette.palette_alpha[level] : 255);
    }
  }

  // 16-bit grey is stored as two big-endian bytes per sample. The reader must keep only the high
  // byte, copy it into all three channels, and still report the source depth of 16.
  PngFixture grey16;
  grey16.bit_depth = 16;
  grey16.color_type = PNG_COLOR_TYPE_GRAY;
  for (uint32_t y = 0; y < grey16.height; ++y) {
    for (uint32_t x = 0; x < grey16.width; ++x) {
      grey16.rows.push_back(Green(x, y));      // high byte
      grey16.rows.push_back(Red(x, y));        // low byte, dropped
    }
  }
  Decoded grey;
  Decode(grey16, grey);
  ASSERT_TRUE(grey.ok);
  ASSERT_EQ(grey.picture.PixelFormat(), px24RGB);
  for (uint32_t y = 0; y < 10; ++y) {
    for (uint32_t x = 0; x < 13; ++x) {
      const uint8_t* pixel = grey.picture.Scanline(static_cast<int32_t>(y)) + 3 * x;
      EXPECT_EQ(pixel[0], Green(x, y));
      EXPECT_EQ(pixel[1], Green(x, y));
      EXPECT_EQ(pixel[2], Green(x, y));
    }
  }
  EXPECT_EQ(grey.params.bits_per_sample, 16);
}

// The transparent colour must match on all three channels. Other pixels may share that colour, so
// the expected alpha is worked out per pixel rather than only at (4, 3).
TEST(PngReaderTest, TransparentColourBackgroundAndResolution) {
  PngFixture fixture = RgbSpec(false, false);
  fixture.transparent_colour = true;
  fixture.transparent.red = Red(4, 3);
  fixture.transparent.green = Green(4, 3);
  fixture.transparent.blue = Blue(4, 3);
  fixture.background = true;
  fixture.background_colour.red = 10;
  fixture.background_colour.green = 20;
  fixture.background_colour.blue = 30;
  // 3780 × 0.0254 = 96.01, which reads back as 96 dpi.
  fixture.pixels_per_metre = 3780;  // 96 dpi
  Decoded d;
  Decode(fixture, d);
  ASSERT_TRUE(d.ok);
  ExpectRgb(d.picture, 13, 10);
  ASSERT_TRUE(d.picture.HasAlphaPlane());
  for (uint32_t y = 0; y < 10; ++y) {
    const uint8_t* a = d.picture.ExistingAlphaPlane()->Scanline(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < 13; ++x) {
      const bool match = Red(x, y) == Red(4, 3) && Green(x, y) == Green(4, 3) && Blue(x, y) == Blue(4, 3);
      EXPECT_EQ(a[x], match ? 0 : 255) << x << "," << y;
    }
  }
  // bKGD was written as red 10, green 20, blue 30 and comes back as 30, 20, 10, the same reversed
  // order as the pixel bytes. It must be stored in both params fields.
  EXPECT_EQ(d.params.png_background, (ColorTriple{30, 20, 10}));
  EXPECT_EQ(d.params.background, (ColorTriple{30, 20, 10}));
  EXPECT_EQ(d.params.dpi_x, 96);
  EXPECT_EQ(d.params.dpi_y, 96);
}

// The picture is enlarged to 100x80 interlaced RGBA so the file is long enough to cut at many
// points. The rows are rebuilt because RgbSpec sized them for 13x10.
TEST(PngReaderTest, TruncatedAndDamagedDataFail) {
  PngFixture fixture = RgbSpec(true, true);
  fixture.width = 100;
  fixture.height = 80;
  fixture.rows.clear();
  for (uint32_t y = 0; y < fixture.height; ++y) {
    for (uint32_t x = 0; x < fixture.width; ++x) {
      fixture.rows.insert(fixture.rows.end(), {Red(x, y), Green(x, y), Blue(x, y), Level(x, y)});
    }
  }
  const std::vector<uint8_t> file = WritePng(fixture);
  // The cuts run from an empty input and the bare signature through the middle of the file.
  // file.size() - 13 drops the 12-byte IEND chunk plus the last byte before it.
  for (size_t length : {size_t{0}, size_t{8}, size_t{30}, size_t{60}, file.size() / 2, file.size() - 13}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadPng(cut, picture, params));
  }
  std::vector<uint8_t> damaged = file;
  damaged[damaged.size() / 2] ^= 0x55;  // breaks the image data's checksum
  ImageBuffer picture;
  IOParams params;
  // The same picture and params are then reused for the intact file. That read must still succeed
  // after the failed ones.
  EXPECT_FALSE(ReadPng(damaged, picture, params));
  EXPECT_TRUE(ReadPng(file, picture, params));
}

// The limit is set one below 13 × 10 = 130 pixels, so the picture is exactly one pixel too big.
// EXPECT does not abort the test, so the saved limit is always restored before later tests run.
TEST(PngReaderTest, PicturesAboveThePixelLimitAreRefused) {
  const std::vector<uint8_t> file = WritePng(RgbSpec(false, false));
  const int64_t saved = MaxReadablePixels();
  SetMaxReadablePixels(13 * 10 - 1);
  ImageBuffer picture;
  IOParams params;
  EXPECT_FALSE(ReadPng(file, picture, params));
  SetMaxReadablePixels(saved);
  EXPECT_TRUE(ReadPng(file, picture, params));
}

}  // namespace
}  // namespace quorrel
