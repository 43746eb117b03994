/*
 * Checks ReadPsd on documents built in memory. BuildPsd writes the header, the colour data, an
 * image resource list, a layer section that is only zero-filled and the image data, all from a
 * PsdLayout and one Plane per channel. ChannelOf and RgbChannels draw those planes from the shared
 * kPicture and kAlpha fixture, so ExpectPicture can compare any RGB case against it. The tests
 * cover both depths, raw and PackBits data, the 64-bit layer length of version 2, an alpha
 * channel, grey, indexed, CMYK and bitmap modes, the resolution resource and damaged files.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imageio/byte_fixture.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

using testing::AlphaAt;
using testing::BitAt;
using testing::Bytes;
using testing::kAlpha;
using testing::kBlack;
using testing::kPicture;
using testing::kWhite;
using testing::PixelAt;
using testing::Rgb;

using Plane = std::vector<std::vector<uint8_t>>;  // rows of stored bytes

// The defaults give version 1, mode 3, depth 8, 3 x 2 and uncompressed data. The tests read that
// as the plain RGB document matching kPicture, and each case sets only the fields it changes.
struct PsdLayout {
  int version = 1;
  int mode = 3;
  int depth = 8;
  int width = 3;
  int height = 2;
  int compression = 0;
  std::vector<uint8_t> colour_data{};
  uint32_t dpi = 0;            // 0: no resolution resource
  size_t layer_bytes = 0;      // a layer section to skip
};

// PackBits: runs of three or more equal bytes, literals otherwise.
std::vector<uint8_t> PackBits(const std::vector<uint8_t>& row) {
  // A run of n equal bytes, up to 128, is written as the byte 1 - n followed by the value.
  // Otherwise the rest of the row, up to 128 bytes, becomes one literal with header count - 1. For
  // example, {9,9,9,9,1,2} packs to 0xFD 9 0x01 1 2.
  std::vector<uint8_t> out;
  for (size_t i = 0; i < row.size();) {
    size_t run = 1;
    while (i + run < row.size() && row[i + run] == row[i] && run < 128) ++run;
    if (run >= 3) {
      out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    size_t literal = std::min<size_t>(row.size() - i, 128);
    out.push_back(static_cast<uint8_t>(literal - 1));
    out.insert(out.end(), row.begin() + i, row.begin() + i + literal);
    i += literal;
  }
  return out;
}

// Fields are big-endian. The header holds the signature, the version, six reserved bytes, the
// channel count, then height before width, the depth and the mode. The colour data, resources and
// layer section each follow a length prefix. The layer length takes 32 bits in version 1 and 64
// bits in version 2.
Bytes BuildPsd(const PsdLayout& layout, const std::vector<Plane>& channels) {
  Bytes file;
  file.Text("8BPS").U16Be(layout.version).Zeros(6).U16Be(static_cast<uint32_t>(channels.size()))
      .U32Be(layout.height).U32Be(layout.width).U16Be(layout.depth).U16Be(layout.mode);
  file.U32Be(static_cast<uint32_t>(layout.colour_data.size())).Raw(layout.colour_data);
  Bytes resources;
  // This resource block has an empty name stored as two zero bytes and 3 data bytes padded to 4.
  // So the reader must step over a block it does not use to reach the resolution.
  resources.Text("8BIM").U16Be(0x0404).U8(0).U8(0).U32Be(3).Raw({1, 2, 3}).U8(0);  // another block first
  if (layout.dpi) {
    // Both resolutions are 16.16 fixed-point values, so 300 dpi is stored as 300 << 16. Each is
    // followed by two unit words.
    resources.Text("8BIM").U16Be(0x03ED).U8(0).U8(0).U32Be(16)
        .U32Be(layout.dpi << 16).U16Be(1).U16Be(1).U32Be(layout.dpi << 16).U16Be(1).U16Be(1);
  }
  file.U32Be(static_cast<uint32_t>(resources.Size())).Raw(resources);
  if (layout.version == 1) {
    file.U32Be(static_cast<uint32_t>(layout.layer_bytes));
  } else {
    file.U64Be(layout.layer_bytes);
  }
  file.Zeros(layout.layer_bytes);
  file.U16Be(layout.compression);
  if (layout.compression == 0) {
    for (const Plane& plane : channels) {
      for (const auto& row : plane) file.Raw(row);
    }
    return file;
  }
  // In packed data, the byte counts of every row of every channel come first, 16-bit in version 1
  // and 32-bit in version 2. All the packed rows follow in the same order.
  std::vector<std::vector<uint8_t>> packed;
  for (const Plane& plane : channels) {
    for (const auto& row : plane) {
      packed.push_back(PackBits(row));
      if (layout.version == 1) {
        file.U16Be(static_cast<uint32_t>(packed.back().size()));
      } else {
        file.U32Be(static_cast<uint32_t>(packed.back().size()));
      }
    }
  }
  for (const auto& row : packed) file.Raw(row);
  return file;
}

// One channel of kPicture (or of kAlpha), at 8 or 16 bits.
Plane ChannelOf(int which, int depth) {
  Plane plane;
  for (int y = 0; y < 2; ++y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < 3; ++x) {
      const Rgb& c = kPicture[y][x];
      // Codes 0, 1 and 2 pick red, green and blue. Any other code picks the alpha fixture.
      uint8_t v = which == 0 ? c.red : which == 1 ? c.green : which == 2 ? c.blue : kAlpha[y][x];
      row.push_back(v);
      if (depth == 16) row.push_back(v);  // v * 257: exactly v again at 8 bits
    }
    plane.push_back(row);
  }
  return plane;
}

std::vector<Plane> RgbChannels(int depth, bool alpha = false) {
  std::vector<Plane> channels = {ChannelOf(0, depth), ChannelOf(1, depth), ChannelOf(2, depth)};
  if (alpha) channels.push_back(ChannelOf(3, depth));
  return channels;
}

// An ASSERT failure here returns only from this helper, so the calling test carries on with its
// remaining checks.
void ExpectPicture(ImageBuffer& picture) {
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  ASSERT_EQ(picture.Width(), 3);
  ASSERT_EQ(picture.Height(), 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(picture, x, y), kPicture[y][x]) << x << "," << y;
  }
}

TEST(PsdReaderTest, RgbCompositesInEveryDepthAndCompression) {
  struct Case {
    const char* name;
    PsdLayout layout;
  } cases[] = {
      {"8-bit raw", {}},
      {"8-bit PackBits", {.compression = 1}},
      {"16-bit raw", {.depth = 16}},
      {"16-bit PackBits", {.depth = 16, .compression = 1}},
      {"layer section skipped", {.compression = 1, .layer_bytes = 37}},
      {"large document (version 2)", {.version = 2, .compression = 1, .layer_bytes = 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadPsd(BuildPsd(c.layout, RgbChannels(c.layout.depth)), picture, params));
    ExpectPicture(picture);
    EXPECT_FALSE(picture.HasAlphaPlane());
    EXPECT_EQ(params.bits_per_sample, c.layout.depth);
    EXPECT_EQ(params.samples_per_pixel, 3);
  }
}

TEST(PsdReaderTest, FourthRgbChannelIsTheAlphaPlaneAndLaterOnesAreIgnored) {
  std::vector<Plane> channels = RgbChannels(8, true);
  // After the alpha channel comes a fifth plane of 77s. It must not reach the picture, and the
  // sample count must stay at 4.
  channels.push_back(Plane(2, std::vector<uint8_t>(3, 77)));  // a stored selection
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadPsd(BuildPsd({.compression = 1}, channels), picture, params));
  ExpectPicture(picture);
  ASSERT_TRUE(picture.HasAlphaPlane());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(AlphaAt(picture, x, y), kAlpha[y][x]);
  }
  EXPECT_EQ(params.samples_per_pixel, 4);
}

TEST(PsdReaderTest, GreyIndexedCmykAndBitmapModes) {
  ImageBuffer picture;
  IOParams params;

  ASSERT_TRUE(ReadPsd(BuildPsd({.mode = 1, .depth = 16, .compression = 1}, {ChannelOf(1, 16)}), picture, params));
  EXPECT_EQ(PixelAt(picture, 0, 1), kWhite);
  EXPECT_EQ(PixelAt(picture, 0, 0), kBlack);

  // The palette is planar: 256 reds, then 256 greens, then 256 blues. Entry 5 therefore sits at
  // offsets 5, 261 and 517. Entry 0 is all zero, which gives black.
  std::vector<uint8_t> palette(768, 0);
  palette[5] = 10;          // red of entry 5
  palette[256 + 5] = 20;    // green
  palette[512 + 5] = 30;    // blue
  ASSERT_TRUE(ReadPsd(BuildPsd({.mode = 2, .width = 2, .height = 1, .colour_data = palette},
                               {Plane{{5, 0}}}), picture, params));
  EXPECT_EQ(PixelAt(picture, 0, 0), (Rgb{10, 20, 30}));
  EXPECT_EQ(PixelAt(picture, 1, 0), kBlack);

  // Stored inks are inverted: 255 no ink. Cyan 0 (full), magenta and yellow
  // none, black none: cyan colour. Then half black alone: grey.
  ASSERT_TRUE(ReadPsd(BuildPsd({.mode = 4, .width = 2, .height = 1},
                               {Plane{{0, 255}}, Plane{{255, 255}}, Plane{{255, 255}}, Plane{{255, 128}}}),
                      picture, params));
  EXPECT_EQ(PixelAt(picture, 0, 0), (Rgb{0, 255, 255}));
  EXPECT_EQ(PixelAt(picture, 1, 0), (Rgb{128, 128, 128}));
  EXPECT_EQ(params.samples_per_pixel, 4);

  // Bitmap mode: 1 is black, so bits invert into px1g.
  ASSERT_TRUE(ReadPsd(BuildPsd({.mode = 0, .depth = 1, .width = 10, .height = 1, .dpi = 300},
                               {Plane{{0b10000000, 0b01000000}}}), picture, params));
  // Each row of 10 pixels takes two bytes. The stored bit 1 for black becomes 0 in px1g, so pixel
  // 0 (stored 1) reads 0, pixel 1 reads 1, and pixel 9 (stored 1 in the second byte) reads 0.
  ASSERT_EQ(picture.PixelFormat(), px1g);
  EXPECT_EQ(BitAt(picture, 0, 0), 0);
  EXPECT_EQ(BitAt(picture, 1, 0), 1);
  EXPECT_EQ(BitAt(picture, 9, 0), 0);
  // The six padding bits after pixel 9 must stay 0 and must not be flipped to 1 along with the
  // pixel bits.
  EXPECT_EQ(picture.Scanline(0)[1] & 0x3F, 0);
  // Both resolutions come from the 300 dpi resource written by BuildPsd.
  EXPECT_EQ(params.dpi_x, 300);
  EXPECT_EQ(params.dpi_y, 300);
}

TEST(PsdReaderTest, DamagedFilesFailCleanly) {
  // Both the raw and the packed form are cut at every length short of complete, and each cut must
  // fail.
  for (int compression : {0, 1}) {
    const Bytes good = BuildPsd({.compression = compression}, RgbChannels(8));
    for (size_t length = 0; length < good.Size(); ++length) {
      ImageBuffer picture;
      IOParams params;
      EXPECT_FALSE(ReadPsd(std::span<const uint8_t>(good.Data().data(), length), picture, params))
          << compression << " cut at " << length;
    }
  }
  struct Case {
    const char* name;
    Bytes file;
  };
  // The 30000 x 30000 files declare sizes far beyond the 3 x 2 planes they carry. Width 30001 is
  // one past the version 1 limit. The other cases declare a compression, mode or depth that the
  // reader rejects, too few channels, an indexed document with no palette, or a wrong signature.
  std::vector<Case> cases = {
      {"huge size, little data", BuildPsd({.width = 30000, .height = 30000}, RgbChannels(8))},
      {"huge size, packed", BuildPsd({.width = 30000, .height = 30000, .compression = 1}, RgbChannels(8))},
      {"wider than version 1 allows", BuildPsd({.width = 30001}, RgbChannels(8))},
      {"ZIP compression", BuildPsd({.compression = 2}, RgbChannels(8))},
      {"Lab mode", BuildPsd({.mode = 9}, RgbChannels(8))},
      {"32-bit depth", BuildPsd({.depth = 32}, RgbChannels(8))},
      {"RGB with two channels", BuildPsd({}, {ChannelOf(0, 8), ChannelOf(1, 8)})},
      {"indexed without palette", BuildPsd({.mode = 2}, {ChannelOf(0, 8)})},
      {"not a document", Bytes().Text("8BPX").Zeros(100)},
  };
  // A packed row whose literal runs past its stored length.
  Bytes literal_past_end = BuildPsd({.mode = 1, .width = 3, .height = 1, .compression = 1},
                                    {Plane{{1, 2, 3}}});
  // The row {1, 2, 3} packs to one literal header of 2 followed by three bytes. Those are the
  // file's last four bytes, so the header sits at size - 4.
  std::vector<uint8_t> bytes = literal_past_end.Data();
  bytes[bytes.size() - 4] = 10;  // literal of 11 bytes in a 4-byte row
  cases.push_back({"literal past the row", Bytes().Raw(bytes)});
  for (const Case& c : cases) {
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadPsd(c.file, picture, params)) << c.name;
  }
}

}  // namespace
}  // namespace quorrel
