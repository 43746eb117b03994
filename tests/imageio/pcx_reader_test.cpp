/*
 * Builds PCX and DCX files byte by byte and checks what ReadPcx and OpenDcxPages make of them. A
 * PcxLayout describes a header. IndexLines packs the index picture IndexAt into plane lines.
 * BuildPcx writes the 128-byte header with a 16-colour palette from HeaderColour, run-codes the
 * lines with EncodeRuns when the layout asks, and can append a 256-colour palette from
 * TrailingColour. Most tests compare decoded pixels with the palette colour of IndexAt. The
 * damaged-file tests expect false or nullptr instead of a picture. BuildDcx packs several such
 * files behind an offset table.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imageio/byte_fixture.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

using testing::BitAt;
using testing::Bytes;
using testing::PixelAt;
using testing::Rgb;

// The colours differ from those of TrailingColour, so a decoded pixel shows which palette the
// reader took.
Rgb HeaderColour(int i) { return Rgb{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 5)}; }
Rgb TrailingColour(int i) { return Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)}; }

// The defaults describe a 3 x 2 picture of 8-bit indices in one plane, run-coded, with 4 bytes per
// plane line, one more than the width needs; fields a designated initialiser leaves out keep these
// values.
struct PcxLayout {
  int version = 5;
  bool compressed = true;
  int bits = 8;
  int planes = 1;
  int width = 3;
  int height = 2;
  int bytes_per_line = 4;
  int dpi = 0;
};

// The run-length coding of a whole image at once, so that runs go on across
// line ends as encoders are allowed to do.
std::vector<uint8_t> EncodeRuns(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < plain.size();) {
    // The run counts equal bytes from i and stops at 63, because the count must fit the six low
    // bits of the 0xC0 prefix.
    size_t run = 1;
    while (i + run < plain.size() && plain[i + run] == plain[i] && run < 63) ++run;
    // A lone byte of 0xC0 or more would be read as a count, so it gets a count of one:
    // {5,5,5,0xC8} becomes {0xC3,5,0xC1,0xC8}.
    if (run > 1 || plain[i] >= 0xC0) {
      out.push_back(static_cast<uint8_t>(0xC0 | run));
    }
    out.push_back(plain[i]);
    i += run;
  }
  return out;
}

Bytes BuildPcx(const PcxLayout& layout, const std::vector<uint8_t>& lines,
               bool trailing_palette = false) {
  Bytes file;
  // 0x0A marks a PCX file; after the version come the coding flag and the bits per sample in each
  // plane.
  file.U8(0x0A).U8(layout.version).U8(layout.compressed ? 1 : 0).U8(layout.bits);
  // The window runs from 0,0 to the last column and row, so a width of 3 is stored as 2.
  file.U16Le(0).U16Le(0).U16Le(layout.width - 1).U16Le(layout.height - 1);
  file.U16Le(layout.dpi).U16Le(layout.dpi);
  for (int i = 0; i < 16; ++i) {
    Rgb c = HeaderColour(i);
    file.U8(c.red).U8(c.green).U8(c.blue);
  }
  // A reserved zero, the plane count, the bytes per plane line and a palette-info word of 1
  // follow; the 58 zeros pad the header to 128 bytes (4+8+4+48+6+58).
  file.U8(0).U8(layout.planes).U16Le(layout.bytes_per_line).U16Le(1).Zeros(58);
  // The lines are coded as one stream, so runs may cross line and plane ends.
  file.Raw(layout.compressed ? EncodeRuns(lines) : lines);
  if (trailing_palette) {
    // The 0x0C marker and 768 palette bytes follow the image data.
    file.U8(0x0C);
    for (int i = 0; i < 256; ++i) {
      Rgb c = TrailingColour(i);
      file.U8(c.red).U8(c.green).U8(c.blue);
    }
  }
  return file;
}

// IndexAt(0,0) is 1 and IndexAt(2,1) is 6; the modulo keeps each index inside the palette.
int IndexAt(int x, int y, int colours) { return (x + 3 * y + 1) % colours; }

// Lines of the index picture IndexAt, packed for the layout: planes one after
// another in each line, each plane bytes_per_line long.
std::vector<uint8_t> IndexLines(const PcxLayout& layout) {
  std::vector<uint8_t> lines;
  const int colours = 1 << (layout.bits * layout.planes);
  for (int y = 0; y < layout.height; ++y) {
    for (int plane = 0; plane < layout.planes; ++plane) {
      std::vector<uint8_t> bytes(layout.bytes_per_line, 0);
      for (int x = 0; x < layout.width; ++x) {
        int index = IndexAt(x, y, colours);
        // With several planes, each plane carries one bit of the index, plane 0 the lowest; a
        // single plane carries the whole index.
        int sample = layout.planes > 1 ? (index >> plane) & 1 : index;
        int bit = x * layout.bits;
        // Samples fill each byte from its top bit down: with 2 bits, x=1 starts at bit 2 and is
        // shifted left by 4.
        bytes[bit / 8] |= sample << (8 - layout.bits - bit % 8);
      }
      lines.insert(lines.end(), bytes.begin(), bytes.end());
    }
  }
  return lines;
}

TEST(PcxReaderTest, PaletteLayoutsGiveTheirColours) {
  struct Case {
    const char* name;
    PcxLayout layout;
    bool trailing_palette;
  } cases[] = {
      {"1 bit, 4 planes", {.bits = 1, .planes = 4, .width = 10, .bytes_per_line = 2}, false},
      {"2 bits", {.bits = 2, .width = 5, .bytes_per_line = 2}, false},
      {"4 bits", {.bits = 4}, false},
      {"4 bits uncompressed", {.compressed = false, .bits = 4}, false},
      {"8 bits with the trailing palette", {.width = 70, .height = 3, .bytes_per_line = 70}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadPcx(BuildPcx(c.layout, IndexLines(c.layout), c.trailing_palette), picture, params));
    ASSERT_EQ(picture.PixelFormat(), px24RGB);
    ASSERT_EQ(picture.Width(), c.layout.width);
    ASSERT_EQ(picture.Height(), c.layout.height);
    const int colours = 1 << (c.layout.bits * c.layout.planes);
    for (int y = 0; y < c.layout.height; ++y) {
      for (int x = 0; x < c.layout.width; ++x) {
        int index = IndexAt(x, y, colours);
        // Cases with the trailing palette expect its colours; the others expect the 16 header
        // colours.
        EXPECT_EQ(PixelAt(picture, x, y), c.trailing_palette ? TrailingColour(index) : HeaderColour(index))
            << x << "," << y;
      }
    }
    // The params report the file's own layout, not the 24-bit picture it became.
    EXPECT_EQ(params.bits_per_sample, c.layout.bits);
    EXPECT_EQ(params.samples_per_pixel, c.layout.planes);
    EXPECT_EQ(params.pcx_compressed, c.layout.compressed);
  }
}

TEST(PcxReaderTest, VersionThreeUsesTheDefaultColoursAndEightBitsWithoutPaletteIsGrey) {
  // For version 3 the header palette is not used: index 1 decodes to a fixed default colour, not
  // HeaderColour(1).
  PcxLayout ega{.version = 3, .bits = 4};
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadPcx(BuildPcx(ega, IndexLines(ega)), picture, params));
  EXPECT_EQ(PixelAt(picture, 0, 0), (Rgb{0, 0, 170}));  // index 1
  EXPECT_EQ(params.pcx_version, 3);

  PcxLayout grey{.bits = 8};
  // Each 4-byte line holds 3 pixels and one padding byte. With no trailing palette, a byte becomes
  // an equal grey, so pixel (2,1) reads 60.
  ASSERT_TRUE(ReadPcx(BuildPcx(grey, {10, 20, 30, 0, 40, 50, 60, 0}), picture, params));
  EXPECT_EQ(PixelAt(picture, 2, 1), (Rgb{60, 60, 60}));
}

TEST(PcxReaderTest, TwentyFourBitsComeAsThreePlanes) {
  PcxLayout layout{.planes = 3, .width = 2, .height = 1, .bytes_per_line = 2, .dpi = 150};
  ImageBuffer picture;
  IOParams params;
  // The line holds the red, green and blue planes in turn, two bytes each, so pixel 0 takes 1, 3
  // and 5.
  ASSERT_TRUE(ReadPcx(BuildPcx(layout, {1, 2, 3, 4, 5, 6}), picture, params));
  EXPECT_EQ(PixelAt(picture, 0, 0), (Rgb{1, 3, 5}));
  EXPECT_EQ(PixelAt(picture, 1, 0), (Rgb{2, 4, 6}));
  EXPECT_EQ(params.dpi_x, 150);
  EXPECT_EQ(params.dpi_y, 150);
  // A fourth plane is read past, not taken as colour.
  layout.planes = 4;
  ASSERT_TRUE(ReadPcx(BuildPcx(layout, {1, 2, 3, 4, 5, 6, 7, 8}), picture, params));
  EXPECT_EQ(PixelAt(picture, 1, 0), (Rgb{2, 4, 6}));
  EXPECT_FALSE(picture.HasAlphaPlane());
}

TEST(PcxReaderTest, OneBitOnePlaneLoadsAsBilevel) {
  PcxLayout layout{.bits = 1, .width = 10, .height = 2, .bytes_per_line = 2};
  ImageBuffer picture;
  IOParams params;
  // Row 0 sets its whole second byte, but only the bits of columns 8 and 9 count; in row 1 only
  // column 9 is set.
  ASSERT_TRUE(ReadPcx(BuildPcx(layout, {0b10110011, 0b11111111, 0b00000000, 0b01000000}), picture, params));
  ASSERT_EQ(picture.PixelFormat(), px1g);
  const int expected[2][10] = {{1, 0, 1, 1, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 10; ++x) EXPECT_EQ(BitAt(picture, x, y), expected[y][x]) << x << "," << y;
  }
  EXPECT_EQ(picture.Scanline(0)[1] & 0x3F, 0);  // no bits past the width
}

TEST(PcxReaderTest, DamagedFilesFailCleanly) {
  PcxLayout layout{.bits = 8};
  const Bytes good = BuildPcx(layout, IndexLines(layout));
  // Every strict prefix of a good file, from empty up to one byte short, must be refused.
  for (size_t length = 0; length < good.Size(); ++length) {
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadPcx(std::span<const uint8_t>(good.Data().data(), length), picture, params)) << length;
  }
  struct Case {
    const char* name;
    Bytes file;
  };
  // Each case changes one thing about an otherwise well-formed file, and each must be refused.
  std::vector<Case> cases = {
      {"huge size", BuildPcx({.width = 65535, .height = 65535, .bytes_per_line = 65535}, {0xC0 | 63, 0})},
      {"line shorter than the width", BuildPcx({.bytes_per_line = 2}, std::vector<uint8_t>(8, 0))},
      {"run past the end", BuildPcx({}, {0xC0 | 63})},
      {"two bits in three planes", BuildPcx({.bits = 2, .planes = 3}, std::vector<uint8_t>(24, 0))},
      {"end before start", BuildPcx({.width = 0}, std::vector<uint8_t>(8, 0))},
  };
  // The same bytes, with a first byte other than 0x0A.
  cases.push_back({"not a PCX", Bytes().U8(0x0B).Raw(std::span(good.Data()).subspan(1))});
  for (const Case& c : cases) {
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadPcx(c.file, picture, params)) << c.name;
  }
}

// Pages of a DCX file are PCX files at the offsets of its table.
Bytes BuildDcx(const std::vector<Bytes>& pages) {
  Bytes file;
  file.U32Le(0x3ADE68B1);
  // The first page starts after the 4-byte tag, one offset per page and the closing zero: three
  // pages give 4 + 16 = 20.
  uint32_t offset = static_cast<uint32_t>(4 + 4 * (pages.size() + 1));
  for (const Bytes& page : pages) {
    file.U32Le(offset);
    offset += static_cast<uint32_t>(page.Size());
  }
  file.U32Le(0);
  for (const Bytes& page : pages) file.Raw(page);
  return file;
}

TEST(DcxReaderTest, PagesFollowTheOffsetTableAndKeepTheirOwnPalettes) {
  PcxLayout colour{.width = 2, .height = 1, .bytes_per_line = 2};
  PcxLayout bilevel{.bits = 1, .width = 8, .height = 3, .bytes_per_line = 2};
  // The two colour pages carry their own trailing palettes, and the bilevel page between them has
  // none.
  Bytes file = BuildDcx({BuildPcx(colour, {7, 9}, true),
                         BuildPcx(bilevel, std::vector<uint8_t>(6, 0xFF)),
                         BuildPcx(colour, {200, 1}, true)});
  auto pages = OpenDcxPages(file);
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->PageCount(), 3);
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(pages->ReadPage(0, picture, params));
  EXPECT_EQ(PixelAt(picture, 1, 0), TrailingColour(9));
  // image_count reports the number of pages in the table.
  EXPECT_EQ(params.image_count, 3);
  ASSERT_TRUE(pages->ReadPage(1, picture, params));
  EXPECT_EQ(picture.PixelFormat(), px1g);
  EXPECT_EQ(picture.Height(), 3);
  ASSERT_TRUE(pages->ReadPage(2, picture, params));
  EXPECT_EQ(PixelAt(picture, 0, 0), TrailingColour(200));
  // Page indexes outside 0..2 fail.
  EXPECT_FALSE(pages->ReadPage(3, picture, params));
  EXPECT_FALSE(pages->ReadPage(-1, picture, params));
}

TEST(DcxReaderTest, DamagedTablesOpenNoPages) {
  Bytes good = BuildDcx({BuildPcx({}, std::vector<uint8_t>(8, 1))});
  Bytes offset_past_end = good;
  // The first offset points at the end of the file, where no page can start.
  offset_past_end.PatchU32Le(4, static_cast<uint32_t>(good.Size()));
  Bytes no_end(Bytes().U32Le(0x3ADE68B1));
  for (int i = 0; i < 1024; ++i) no_end.U32Le(8);  // full table: ends without a 0
  no_end.Zeros(200);
  EXPECT_EQ(OpenDcxPages(offset_past_end), nullptr);
  // A different tag word is refused even with a well-formed table.
  EXPECT_EQ(OpenDcxPages(Bytes().U32Le(0x3ADE68B0).U32Le(8).U32Le(0)), nullptr);
  EXPECT_EQ(OpenDcxPages(Bytes().U32Le(0x3ADE68B1).U32Le(8)), nullptr);  // table cut short
  // A table of 1024 entries opens without a closing zero, although each entry points back into the
  // table, so opening does not read the pages.
  auto full = OpenDcxPages(no_end);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->PageCount(), 1024);
  // A page whose PCX is damaged fails alone.
  Bytes damaged = BuildDcx({BuildPcx({}, {0xC0 | 63}), BuildPcx({}, std::vector<uint8_t>(8, 1))});
  auto pages = OpenDcxPages(damaged);
  ASSERT_NE(pages, nullptr);
  ImageBuffer picture;
  IOParams params;
  EXPECT_FALSE(pages->ReadPage(0, picture, params));
  // The good page after the damaged one still reads.
  EXPECT_TRUE(pages->ReadPage(1, picture, params));
}

}  // namespace
}  // namespace quorrel
