/*
 * Builds BMP files and bare clipboard bitmaps byte by byte, then checks what ReadBmp and ReadDib
 * make of them. BmpLayout describes a header. BuildDib writes that header, any masks, the colour
 * table and the given pixel bytes, and BuildBmp puts a file header with the matching pixel offset
 * in front. StoreRows turns the shared 3 x 2 kPicture into stored rows for one depth, so most
 * tests compare the decoded picture with kPicture or kPalette. Failures are checked through
 * ReadFailureReason and an empty picture, and one test lowers the pixel limit and then restores
 * it.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "imageio/byte_fixture.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

using testing::AlphaAt;
using testing::BitAt;
using testing::Bytes;
using testing::kBlack;
using testing::kBlue;
using testing::kGreen;
using testing::kPicture;
using testing::kRed;
using testing::kWhite;
using testing::kYellow;
using testing::PixelAt;
using testing::Rgb;

// The order fixes each colour's index: stored palette indices in these tests are positions in this
// list, and index 0, black, is also what the RLE tests expect for pixels the data leaves unset.
const std::vector<Rgb> kPalette = {kBlack, kRed, kGreen, kBlue, kWhite, kYellow};

// Searches kPalette in order; a colour not in it yields 0, the index of black.
int PaletteIndexOf(Rgb c) {
  for (size_t i = 0; i < kPalette.size(); ++i) {
    if (kPalette[i] == c) return static_cast<int>(i);
  }
  return 0;
}

// The defaults describe a 3 x 2, 24-bit, uncompressed bitmap with a 40-byte header, no colour
// table and no resolution; cases override single fields with designated initializers.
struct BmpLayout {
  uint32_t header_size = 40;
  int bits = 24;
  uint32_t compression = 0;
  int32_t width = 3;
  int32_t height = 2;  // negative: top-down
  std::vector<Rgb> palette{};
  std::array<uint32_t, 4> masks{};  // written for BITFIELDS and V4/V5 headers
  // Written into both the horizontal and the vertical resolution field.
  int32_t pixels_per_metre = 0;
};

// The bitmap without file header, as the clipboard holds it: DIB header,
// masks, colour table and `pixels`.
Bytes BuildDib(const BmpLayout& layout, const std::vector<uint8_t>& pixels) {
  Bytes dib;
  // A 12-byte core header has 16-bit width and height fields and no compression, colour count or
  // masks.
  if (layout.header_size == 12) {
    dib.U32Le(12).U16Le(layout.width).U16Le(layout.height).U16Le(1).U16Le(layout.bits);
  } else {
    // The first 40 bytes of every other header: size, width, height, one plane, depth,
    // compression, image size 0, two resolutions, the colour count taken from the palette size and
    // 0 important colours.
    dib.U32Le(layout.header_size).U32Le(layout.width).U32Le(layout.height).U16Le(1)
        .U16Le(layout.bits).U32Le(layout.compression).U32Le(0)
        .U32Le(layout.pixels_per_metre).U32Le(layout.pixels_per_metre)
        .U32Le(static_cast<uint32_t>(layout.palette.size())).U32Le(0);
    // Headers of 52 bytes or more hold the red, green and blue masks in place; 56 bytes or more
    // add the alpha mask.
    if (layout.header_size >= 52) {
      for (int i = 0; i < 3; ++i) dib.U32Le(layout.masks[i]);
    }
    if (layout.header_size >= 56) dib.U32Le(layout.masks[3]);
    // Fills the rest of a larger header with zeros so the header spans exactly header_size bytes;
    // for 40 bytes this adds nothing, and for the 2000-byte case it adds 1960.
    dib.Zeros(layout.header_size - dib.Size());
    // With a 40-byte header, bitfield masks follow the header as 12 separate bytes, ahead of any
    // colour table.
    if (layout.header_size == 40 && layout.compression == 3) {
      for (int i = 0; i < 3; ++i) dib.U32Le(layout.masks[i]);
    }
  }
  // Colour table entries are stored blue, green, red, with a fourth zero byte except after a core
  // header.
  for (const Rgb& c : layout.palette) {
    dib.U8(c.blue).U8(c.green).U8(c.red);
    if (layout.header_size != 12) dib.U8(0);
  }
  // The pixels follow the tables with no gap, which is all ReadDib has to go on when there is no
  // file header.
  dib.Raw(pixels);
  return dib;
}

// A BMP file: file header, then the bitmap of BuildDib.
Bytes BuildBmp(const BmpLayout& layout, const std::vector<uint8_t>& pixels) {
  const Bytes dib = BuildDib(layout, pixels);
  // Everything in the bitmap before the pixels, so 14 + tables is the pixel offset. For the
  // default layout that is 40 bytes and offset 54, and with 24 pixel bytes the file size is 78.
  const size_t tables = dib.Size() - pixels.size();
  Bytes file;
  file.Text("BM").U32Le(static_cast<uint32_t>(14 + dib.Size())).U32Le(0)
      .U32Le(static_cast<uint32_t>(14 + tables));
  file.Raw(dib);
  return file;
}

// Stored rows of kPicture, bottom-up unless `top_down`, each pixel encoded by
// `encode` and each row padded to 32 bits.
std::vector<uint8_t> StoreRows(const std::function<void(Bytes&, Rgb)>& encode, bool top_down,
                               int bits_for_packing = 0) {
  Bytes rows;
  for (int i = 0; i < 2; ++i) {
    // Bottom-up storage writes picture row 1 first: i = 0 gives y = 1.
    const int y = top_down ? i : 1 - i;
    // Four-bit packing ignores `encode`: it puts two indices in each byte, high nibble first, and
    // leaves the low nibble after the third pixel 0. Row 0 (red, green, blue) becomes 0x12 0x30.
    if (bits_for_packing == 4) {
      rows.U8(PaletteIndexOf(kPicture[y][0]) << 4 | PaletteIndexOf(kPicture[y][1]))
          .U8(PaletteIndexOf(kPicture[y][2]) << 4);
    } else {
      for (int x = 0; x < 3; ++x) encode(rows, kPicture[y][x]);
    }
    // Padding the whole buffer equals padding each row, since every row starts at a multiple of 4.
    // A 24-bit row of 9 bytes becomes 12, a 16-bit row of 6 becomes 8 and an 8-bit row of 3
    // becomes 4.
    rows.PadTo(4);
  }
  return rows.Data();
}

// Every channel of the test colours is 0 or 255, so each one becomes 0 or the full mask value
// before shifting. Yellow with shifts 10, 5, 0 and mask 31 gives 31 << 10 | 31 << 5 = 0x7FE0.
uint32_t Pack(Rgb c, int red_shift, int green_shift, int blue_shift, int bits_per_channel_mask) {
  auto scale = [&](uint8_t v) { return v ? uint32_t(bits_per_channel_mask) : 0u; };
  return scale(c.red) << red_shift | scale(c.green) << green_shift | scale(c.blue) << blue_shift;
}

// One depth for the row-order test: the header, the pixel encoder, the nibble packing passed to
// StoreRows and the bits per sample the reader must report.
struct DepthCase {
  const char* name;
  BmpLayout layout;
  std::function<void(Bytes&, Rgb)> encode;
  int pack4 = 0;
  // Counts bits per channel or per palette index, not per pixel: 16-, 24- and 32-bit pixels all
  // expect 8.
  int bits_per_sample;
};

std::vector<DepthCase> DepthCases() {
  auto index = [](Bytes& b, Rgb c) { b.U8(PaletteIndexOf(c)); };
  auto bgr = [](Bytes& b, Rgb c) { b.U8(c.blue).U8(c.green).U8(c.red); };
  // BitFields565 ORs a full 6-bit green, 0x3F << 5, over the 5-bit value from Pack. In
  // BitFields32V5Reordered red sits in the lowest byte, and the fourth byte 0x77 lies under no
  // mask, so it must give no alpha plane.
  return {
      {"Palette4", {.bits = 4, .palette = kPalette}, index, 4, 4},
      {"Palette8", {.bits = 8, .palette = kPalette}, index, 0, 8},
      {"Palette8Core", {.header_size = 12, .bits = 8, .palette = kPalette}, index, 0, 8},
      {"Rgb555", {.bits = 16}, [](Bytes& b, Rgb c) { b.U16Le(Pack(c, 10, 5, 0, 31)); }, 0, 8},
      {"BitFields565",
       {.bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F, 0}},
       [](Bytes& b, Rgb c) { b.U16Le(Pack(c, 11, 5, 0, 31) | (c.green ? 0x3F << 5 : 0)); }, 0, 8},
      {"Rgb24", {}, bgr, 0, 8},
      {"Rgb24Core", {.header_size = 12}, bgr, 0, 8},
      {"Rgb32", {.bits = 32}, [](Bytes& b, Rgb c) { b.U8(c.blue).U8(c.green).U8(c.red).U8(0); }, 0, 8},
      {"BitFields32V5Reordered",
       {.header_size = 124, .bits = 32, .compression = 3,
        .masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0}},
       [](Bytes& b, Rgb c) { b.U8(c.red).U8(c.green).U8(c.blue).U8(0x77); }, 0, 8},
  };
}

TEST(BmpReaderTest, EveryDepthAndRowOrderGivesTheSamePixels) {
  for (const DepthCase& c : DepthCases()) {
    for (bool top_down : {false, true}) {
      if (top_down && c.layout.header_size == 12) continue;  // core heights are unsigned
      SCOPED_TRACE(std::string(c.name) + (top_down ? " top-down" : " bottom-up"));
      BmpLayout layout = c.layout;
      // A negative height marks top-down storage, which matches the row order StoreRows is told to
      // write.
      if (top_down) layout.height = -layout.height;
      Bytes file = BuildBmp(layout, StoreRows(c.encode, top_down, c.pack4));
      ImageBuffer picture;
      IOParams params;
      ASSERT_TRUE(ReadBmp(file, picture, params));
      ASSERT_EQ(picture.PixelFormat(), px24RGB);
      ASSERT_EQ(picture.Width(), 3);
      ASSERT_EQ(picture.Height(), 2);
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(picture, x, y), kPicture[y][x]) << x << "," << y;
      }
      EXPECT_FALSE(picture.HasAlphaPlane());
      EXPECT_EQ(params.width, 3);
      EXPECT_EQ(params.height, 2);
      EXPECT_EQ(params.bits_per_sample, c.bits_per_sample);
      // Every header except the 12-byte core one is expected to be reported as kWindows3,
      // including the 124-byte header of BitFields32V5Reordered.
      EXPECT_EQ(params.bmp_version,
                c.layout.header_size == 12 ? BmpVersion::kOs2 : BmpVersion::kWindows3);
    }
  }
}

TEST(BmpReaderTest, FiveBitChannelsScaleToTheFullRange) {
  // 0x10 of 31 is 132 of 255, rounded.
  Bytes file = BuildBmp({.bits = 16, .width = 1, .height = 1},
                        {0xE0, 0x43, 0, 0});  // 0x10 << 10 | 0x1F << 5
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadBmp(file, picture, params));
  // Green 0x1F of 31 gives 255, and blue 0 stays 0.
  EXPECT_EQ(PixelAt(picture, 0, 0), (Rgb{132, 255, 0}));
}

// A 1-bit bitmap is px1g when its two colours are black and white, bit 1
// the lighter one; any other two colours are kept in a 24-bit picture.
TEST(BmpReaderTest, OneBitBitmapIsBilevelOnlyWhenBlackAndWhite) {
  // `white_is_stored_one` says whether a stored 1 bit must come out as bit 1 of the px1g picture,
  // where white is 1; it matters only when `bilevel` is true.
  struct Case {
    const char* name;
    std::vector<Rgb> palette{};
    bool bilevel;
    bool white_is_stored_one;
  } cases[] = {
      {"black then white", {kBlack, kWhite}, true, true},
      {"white then black", {kWhite, kBlack}, true, false},
      {"no colour table", {}, true, true},
      {"yellow then dark blue", {kYellow, Rgb{0, 0, 80}}, false, false},
      {"black then red", {kBlack, kRed}, false, false},
      {"one entry: grey, the other black", {Rgb{128, 128, 128}}, false, false},
  };
  // 10 pixels wide: bits past the width must not leak into the picture.
  const uint8_t stored[2][2] = {{0b10110000, 0b01111111}, {0b01001111, 0b10000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 2; ++i) {
      // Rows go in bottom-up, each as two data bytes and two zero bytes. Row 0's second byte has
      // ones in the six bits past the width.
      pixels.insert(pixels.end(), {stored[1 - i][0], stored[1 - i][1], 0, 0});
    }
    BmpLayout layout{.bits = 1, .width = 10, .height = 2, .palette = c.palette};
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadBmp(BuildBmp(layout, pixels), picture, params));
    ASSERT_EQ(picture.PixelFormat(), c.bilevel ? px1g : px24RGB);
    EXPECT_EQ(params.bits_per_sample, 1);
    EXPECT_EQ(params.samples_per_pixel, 1);
    std::vector<Rgb> colours = c.palette;
    // Entries missing from a short table count as black, so the one-entry case reads stored 1 bits
    // as black.
    colours.resize(2, kBlack);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 10; ++x) {
        // The most significant bit comes first: x = 9 is bit 6 of byte 1.
        const int bit = (stored[y][x / 8] >> (7 - x % 8)) & 1;
        if (c.bilevel) {
          EXPECT_EQ(BitAt(picture, x, y), c.white_is_stored_one ? bit : 1 - bit) << x << "," << y;
        } else {
          EXPECT_EQ(PixelAt(picture, x, y), colours[bit]) << x << "," << y;
        }
      }
      if (c.bilevel) {
        // The six bits past the width must be 0 in the picture even where the stored row had ones,
        // and even when the colours are inverted.
        EXPECT_EQ(picture.Scanline(y)[1] & 0x3F, 0);
      }
    }
  }
}

// Channels of every width scale to the full 8-bit range (the largest value
// is 255), not shifted: a 4-bit 15 and a 10-bit 1023 are 255 alike.
TEST(BmpReaderTest, BitfieldChannelsOfAnyWidthScaleToEightBits) {
  // Worked cases: 4444 mixed 0x8F71 splits into alpha 8, red 15, green 7 and blue 1, which value *
  // 255 / 15 turns into 136, 255, 119 and 17. 2-3-1 bits 0x25 gives red 2 of 3 (170), green 2 of 7
  // (72.9, rounded to 73) and blue 1 of 1 (255).
  struct Case {
    const char* name;
    int bits;
    std::array<uint32_t, 4> masks;  // red, green, blue, alpha
    uint32_t pixel;
    Rgb colour;
    int alpha;  // -1: no alpha plane
  } cases[] = {
      {"4444 all largest", 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0xFFFF, kWhite, 255},
      {"4444 mixed", 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, 0x8F71, Rgb{255, 119, 17}, 136},
      // Alpha 0 everywhere is an unused channel: no plane.
      {"1555 largest", 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, 0x7FFF, kWhite, -1},
      {"1555 with alpha", 16, {0x7C00, 0x03E0, 0x001F, 0x8000}, 0x801F, Rgb{0, 0, 255}, 255},
      {"2-3-1 bits", 16, {0x0030, 0x000E, 0x0001, 0}, 0x0025, Rgb{170, 73, 255}, -1},
      {"10-10-10-2 largest", 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, 0xFFFFFFFF, kWhite,
       255},
      // 512 of 1023 is 127.6; 1 of 1023 is 0.25; 2 of 3 is 170.
      {"10-10-10-2 mid", 32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
       (2u << 30) | (512u << 20) | (1u << 10) | 1023u, Rgb{128, 0, 255}, 170},
      {"16-bit channel", 32, {0xFFFF0000, 0x0000FF00, 0x000000FF, 0}, 0x80000000, Rgb{128, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pixels;
    // A 16-bit pixel gets two zero bytes so that the one-pixel row fills 4 bytes.
    if (c.bits == 16) {
      pixels.U16Le(c.pixel).U16Le(0);
    } else {
      pixels.U32Le(c.pixel);
    }
    // A 124-byte header holds all four masks in place, alpha included.
    BmpLayout layout{.header_size = 124, .bits = c.bits, .compression = 3, .width = 1, .height = 1,
                     .masks = c.masks};
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadBmp(BuildBmp(layout, pixels.Data()), picture, params)) << ReadFailureReason();
    EXPECT_EQ(PixelAt(picture, 0, 0), c.colour);
    // A plane is expected only for alpha strictly between 0 and 255. Fully opaque pixels, such as
    // 0xFFFF in 4444, give none, and so does alpha 0 in the 1555 case.
    ASSERT_EQ(picture.HasAlphaPlane(), c.alpha >= 0 && c.alpha < 255);
    if (picture.HasAlphaPlane()) {
      EXPECT_EQ(AlphaAt(picture, 0, 0), c.alpha);
    }
  }
}

// The clipboard holds bitmaps without the file header; the pixels follow
// the masks and colour table.
TEST(BmpReaderTest, BareBitmapWithoutFileHeaderReadsLikeTheFile) {
  auto index = [](Bytes& b, Rgb c) { b.U8(PaletteIndexOf(c)); };
  auto bgr = [](Bytes& b, Rgb c) { b.U8(c.blue).U8(c.green).U8(c.red); };
  // The fourth byte 255 lies under no mask in the 40-byte case and reads as fully opaque under the
  // V5 alpha mask, so neither case gives a plane.
  auto bgra = [](Bytes& b, Rgb c) { b.U8(c.blue).U8(c.green).U8(c.red).U8(255); };
  // Without a file header nothing but the depth bounds a core header's
  // colour table: it has all 256 entries.
  std::vector<Rgb> full_palette = kPalette;
  full_palette.resize(256, kBlack);
  struct Case {
    const char* name;
    BmpLayout layout;
    std::function<void(Bytes&, Rgb)> encode;
  } cases[] = {
      {"info header, palette", {.bits = 8, .palette = kPalette}, index},
      {"core header, palette", {.header_size = 12, .bits = 8, .palette = full_palette}, index},
      {"info header, 24 bits", {}, bgr},
      {"info header, masks after it", {.bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}},
       bgra},
      {"V5 header with masks", {.header_size = 124, .bits = 32, .compression = 3,
                                .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}, bgra},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffer picture;
    IOParams params;
    // StoreRows writes bottom-up here, and every header here has the default positive height.
    ASSERT_TRUE(ReadDib(BuildDib(c.layout, StoreRows(c.encode, false)), picture, params)) << ReadFailureReason();
    ASSERT_EQ(picture.Width(), 3);
    ASSERT_EQ(picture.Height(), 2);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(picture, x, y), kPicture[y][x]) << x << "," << y;
    }
    EXPECT_FALSE(picture.HasAlphaPlane());
  }
}

// Programs that put a V5 header with bitfields on the clipboard often write
// the three masks again after the header.
TEST(BmpReaderTest, BareV5BitmapWithRepeatedMasksFindsItsPixels) {
  const BmpLayout layout{.header_size = 124, .bits = 32, .compression = 3, .width = 1, .height = 2,
                         .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}};
  // Two one-pixel rows stored blue, green, red, alpha: 1 2 3 with alpha 255, then 4 5 6 with alpha
  // 128.
  const Bytes pixels = Bytes().U8(1).U8(2).U8(3).U8(255).U8(4).U8(5).U8(6).U8(128);
  const Bytes plain = BuildDib(layout, pixels.Data());
  Bytes repeated;
  // Keeps only the 124-byte header of `plain`, then writes the three masks a second time before
  // the same pixels, which moves the pixels 12 bytes further on.
  repeated.Raw(std::span<const uint8_t>(plain.Data()).first(124));
  repeated.U32Le(0xFF0000).U32Le(0xFF00).U32Le(0xFF);
  repeated.Raw(pixels);
  // Both layouts must yield the same pixels and alpha.
  for (const Bytes* dib : {&plain, static_cast<const Bytes*>(&repeated)}) {
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadDib(*dib, picture, params)) << ReadFailureReason();
    EXPECT_EQ(PixelAt(picture, 0, 1), (Rgb{3, 2, 1}));  // bottom-up: first stored row is the last
    EXPECT_EQ(PixelAt(picture, 0, 0), (Rgb{6, 5, 4}));
    ASSERT_TRUE(picture.HasAlphaPlane());
    // Row 0 is the second stored pixel. Its alpha of 128 is below 255, so the plane is kept.
    EXPECT_EQ(AlphaAt(picture, 0, 0), 128);
  }
}

TEST(BmpReaderTest, AlphaChannelBecomesThePlaneUnlessItIsAllZero) {
  // A plain 32-bit bitmap takes its fourth bytes as alpha once any of them is nonzero. A 40-byte
  // bitfield header without an alpha mask ignores them, even at 9 and 200.
  struct Case {
    const char* name;
    BmpLayout layout;
    std::array<uint8_t, 2> alpha;
    bool plane;
  } cases[] = {
      {"plain 32-bit, unused fourth byte", {.bits = 32}, {0, 0}, false},
      {"plain 32-bit with alpha", {.bits = 32}, {0, 200}, true},
      {"V5 alpha mask", {.header_size = 124, .bits = 32, .compression = 3,
                          .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}, {255, 17}, true},
      {"V5 alpha mask, all zero", {.header_size = 124, .bits = 32, .compression = 3,
                                   .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}}, {0, 0}, false},
      {"bit fields without alpha mask", {.bits = 32, .compression = 3,
                                        .masks = {0xFF0000, 0xFF00, 0xFF, 0}}, {9, 200}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpLayout layout = c.layout;
    layout.width = 2;
    layout.height = 1;
    // Two pixels stored blue, green, red, then the case's fourth byte; pixel 1 must read as red
    // 60, green 50, blue 40 whatever that byte holds.
    std::vector<uint8_t> pixels = {10, 20, 30, c.alpha[0], 40, 50, 60, c.alpha[1]};
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadBmp(BuildBmp(layout, pixels), picture, params));
    EXPECT_EQ(PixelAt(picture, 1, 0), (Rgb{60, 50, 40}));
    ASSERT_EQ(picture.HasAlphaPlane(), c.plane);
    // params.bmp_alpha must report the same decision as the plane.
    EXPECT_EQ(params.bmp_alpha, c.plane);
    if (c.plane) {
      EXPECT_EQ(AlphaAt(picture, 0, 0), c.alpha[0]);
      EXPECT_EQ(AlphaAt(picture, 1, 0), c.alpha[1]);
    }
  }
}

TEST(BmpReaderTest, Rle8RunsLiteralsDeltaAndEndOfLine) {
  // 6 x 3, bottom-up. Row 2 (bottom): run of 3 x index 1, literal 2 3 4,
  // end of line. Row 1: delta right 2 and up 1, so row 1 stays index 0 and
  // row 0 starts at column 2: run of 2 x index 5, end of bitmap.
  std::vector<uint8_t> rle = {3, 1, 0, 3, 2, 3, 4, 0, 0, 0, 0, 2, 2, 1, 2, 5, 0, 1};
  // The 0 after the literal 2 3 4 pads the odd-length literal to a 16-bit boundary. The delta 0 2
  // 2 1 moves from column 0 of the middle row to column 2 of the top row.
  BmpLayout layout{.bits = 8, .compression = 1, .width = 6, .height = 3, .palette = kPalette};
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadBmp(BuildBmp(layout, rle), picture, params));
  // Top row first; pixels that no RLE code sets stay at index 0, black.
  const int expected[3][6] = {{0, 0, 5, 5, 0, 0}, {0, 0, 0, 0, 0, 0}, {1, 1, 1, 2, 3, 4}};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 6; ++x) EXPECT_EQ(PixelAt(picture, x, y), kPalette[expected[y][x]]) << x << "," << y;
  }
  // params reports the compression value from the header.
  EXPECT_EQ(params.bmp_compression, 1);
}

TEST(BmpReaderTest, Rle4AlternatesNibblesAndClipsRunsAtTheRowEnd) {
  // 5 x 2. Bottom row: run of 7 alternating 1,2 (clipped to 5), end of line.
  // Top row: literal of 3 nibbles 3 4 5 (padded to a 16-bit boundary), then
  // the data ends with end of bitmap.
  std::vector<uint8_t> rle = {7, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1};
  // Seven alternating nibbles of 0x12 would be 1 2 1 2 1 2 1, and only the first five fit the row.
  // The literal 3 4 5 takes the two bytes 0x34 0x50, already an even count, so no pad byte
  // follows.
  BmpLayout layout{.bits = 4, .compression = 2, .width = 5, .height = 2, .palette = kPalette};
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadBmp(BuildBmp(layout, rle), picture, params));
  const int expected[2][5] = {{3, 4, 5, 0, 0}, {1, 2, 1, 2, 1}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(picture, x, y), kPalette[expected[y][x]]) << x << "," << y;
  }
}

TEST(BmpReaderTest, ResolutionComesFromPixelsPerMetre) {
  Bytes file = BuildBmp({.width = 1, .height = 1, .pixels_per_metre = 3780}, {1, 2, 3, 0});
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadBmp(file, picture, params));
  // 3780 pixels per metre times 0.0254 metres per inch is 96.01, reported as 96.
  EXPECT_EQ(params.dpi_x, 96);
  EXPECT_EQ(params.dpi_y, 96);
}

TEST(BmpReaderTest, DamagedFilesFailCleanly) {
  // An 8-bit 3 x 2 file: 54 header bytes, a 24-byte table of six colours and two 4-byte rows, each
  // ending in one pad byte.
  const Bytes good = BuildBmp({.bits = 8, .palette = kPalette},
                              StoreRows([](Bytes& b, Rgb c) { b.U8(PaletteIndexOf(c)); }, false));
  // Every cut short of the last pixel (only the last row's padding may go).
  for (size_t length = 0; length + 1 < good.Size(); ++length) {
    ImageBuffer picture;
    IOParams params;
    // Each length from 0 up to two bytes short of the whole file must fail.
    std::span<const uint8_t> cut(good.Data().data(), length);
    EXPECT_FALSE(ReadBmp(cut, picture, params)) << length;
  }
  ImageBuffer picture;
  IOParams params;
  // Dropping only the final byte loses just the pad byte of the last stored row, so this read
  // succeeds.
  EXPECT_TRUE(ReadBmp(std::span<const uint8_t>(good.Data().data(), good.Size() - 1), picture, params));
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  const std::vector<uint8_t> zeros(64, 0);
  // V5 bitfield files with 64 zero pixel bytes, enough for 3 x 2 at 16 or 32 bits, so only the
  // masks can make them fail.
  auto masked = [&](int bits, std::array<uint32_t, 4> masks) {
    return BuildBmp({.header_size = 124, .bits = bits, .compression = 3, .masks = masks}, zeros);
  };
  std::vector<Case> cases;
  // A width and height that are each valid but far exceed the four pixel bytes must fail as cut
  // short.
  cases.push_back({"huge width and height", BuildBmp({.width = 0x7FFFFFFF, .height = -0x7FFFFFFF}, {0, 0, 0, 0}),
                   "BMP: the pixel data is cut short"});
  cases.push_back({"zero width", BuildBmp({.width = 0, .height = 1}, {0, 0, 0, 0}), "BMP: invalid size 0 x 1"});
  // INT32_MIN has no positive int32 counterpart, so it must be rejected as a size rather than read
  // as a top-down height.
  cases.push_back({"most negative height", BuildBmp({.width = 1, .height = INT32_MIN}, {0, 0, 0, 0}),
                   "BMP: invalid size 1 x -2147483648"});
  cases.push_back({"unknown depth", BuildBmp({.bits = 7}, zeros), "BMP: invalid depth of 7 bits per pixel"});
  cases.push_back({"RLE8 on a 24-bit header", BuildBmp({.compression = 1}, zeros),
                   "BMP: RLE8 compression on a 24-bit bitmap"});
  cases.push_back({"unknown compression", BuildBmp({.compression = 9}, zeros), "BMP: unknown compression 9"});
  // 0x5 sets bits 0 and 2, with a gap at bit 1.
  cases.push_back({"scattered mask bits", BuildBmp({.bits = 16, .compression = 3, .masks = {0x5, 0x3E0, 0x1F}},
                                                  std::vector<uint8_t>(16, 0)),
                   "BMP: the red bitfield mask is not one run of bits"});
  // Red 0xF800 and green 0x0FE0 share bit 11, 0x0800.
  cases.push_back({"overlapping masks", masked(16, {0xF800, 0x0FE0, 0x001F, 0}), "BMP: bitfield masks overlap"});
  cases.push_back({"alpha mask over blue", masked(32, {0xFF0000, 0xFF00, 0xFF, 0xFF}),
                   "BMP: bitfield masks overlap"});
  cases.push_back({"mask past 16 bits", masked(16, {0x1F0000, 0x07E0, 0x001F, 0}),
                   "BMP: the red bitfield mask lies outside the 16-bit pixel"});
  cases.push_back({"no colour masks", masked(32, {0, 0, 0, 0xFF000000}),
                   "BMP: the bitfield masks of red, green and blue are all 0"});
  cases.push_back({"bitfields on 24 bits", BuildBmp({.compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}}, zeros),
                   "BMP: bitfields on a 24-bit bitmap"});
  // The escape 0 200 asks for a 200-byte literal, but only two bytes follow.
  cases.push_back({"RLE literal past the end",
                   BuildBmp({.bits = 8, .compression = 1, .palette = kPalette}, {0, 200, 1, 2}),
                   "BMP: the RLE data is cut short"});
  // A run of 3 followed by end of line fills the bottom row, and then the data stops before the
  // top row.
  cases.push_back({"RLE without end before the last row",
                   BuildBmp({.bits = 8, .compression = 1, .palette = kPalette}, {3, 1, 0, 0}),
                   "BMP: the RLE data ends before the last row"});
  cases.push_back({"no pixels after the header", BuildBmp({.header_size = 124, .width = 1, .height = 1}, {}),
                   "BMP: no pixel data (the pixel offset lies past the end)"});
  const Bytes v5 = BuildBmp({.header_size = 124, .width = 1, .height = 1}, {1, 2, 3, 0});
  // The first 100 bytes leave 86 of the 124 header bytes after the 14-byte file header.
  cases.push_back({"header size past the end", Bytes().Raw(std::span<const uint8_t>(v5.Data()).first(100)),
                   "BMP: the bitmap header is cut short"});
  cases.push_back({"unknown header size", BuildBmp({.header_size = 2000, .width = 1, .height = 1}, {}),
                   "BMP: unknown bitmap header size 2000"});
  Bytes offset_past_end = BuildBmp({.width = 1, .height = 1}, {1, 2, 3, 0});
  // Offset 10 is the pixel offset field of the file header.
  offset_past_end.PatchU32Le(10, 0xFFFFFFF0);
  cases.push_back({"pixel offset past the end", offset_past_end,
                   "BMP: no pixel data (the pixel offset lies past the end)"});
  cases.push_back({"not a bitmap", Bytes().Text("BX").Zeros(60), "BMP: no bitmap file header"});
  for (const Case& c : cases) {
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadBmp(c.file, picture, params)) << c.name;
    EXPECT_EQ(ReadFailureReason(), c.reason) << c.name;
    // A failed read must leave the picture empty.
    EXPECT_TRUE(picture.IsEmpty()) << c.name;
  }
}

TEST(BmpReaderTest, PixelLimitStopsHugeButValidHeaders) {
  const int64_t saved = MaxReadablePixels();
  // A 3 x 2 picture has 6 pixels, over the limit of 4, even though its header and its 24 pixel
  // bytes are valid.
  SetMaxReadablePixels(4);
  Bytes file = BuildBmp({.width = 3, .height = 2}, std::vector<uint8_t>(24, 0));
  ImageBuffer picture;
  IOParams params;
  EXPECT_FALSE(ReadBmp(file, picture, params));
  // Restoring the limit before the second read lets the same file succeed and keeps the lower
  // limit away from any read after this test.
  SetMaxReadablePixels(saved);
  EXPECT_TRUE(ReadBmp(file, picture, params));
}

}  // namespace
}  // namespace quorrel
