/*
 * Checks ReadTarga on files assembled by BuildTarga: an 18-byte header, an optional image ID, an
 * optional colour map built from kMap, and pixel data. StoredPixels produces that pixel data in
 * the layout's stored order, and PutRunLength packs it for the run-length types. Every variant
 * encodes the same 3 x 2 kPicture, so the reader must undo origin, packing, mapping and 5-bit
 * channels to produce identical pixels. The damage test tries every shortened file, then compares
 * ReadFailureReason with the exact message for each bad header or packet.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "imageio/byte_fixture.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

using testing::AlphaAt;
using testing::Bytes;
using testing::kAlpha;
using testing::kBlack;
using testing::kBlue;
using testing::kGreen;
using testing::kPicture;
using testing::kRed;
using testing::kWhite;
using testing::kYellow;
using testing::PixelAt;
using testing::Rgb;

// Any colour not in this map gets index 0, black, from MapIndexOf.
const std::vector<Rgb> kMap = {kBlack, kRed, kGreen, kBlue, kWhite, kYellow};

int MapIndexOf(Rgb c) {
  for (size_t i = 0; i < kMap.size(); ++i) {
    if (kMap[i] == c) return static_cast<int>(i);
  }
  return 0;
}

void PutColour(Bytes& b, Rgb c, int bits, uint8_t alpha) {
  // Each 5-bit channel is either 31 or 0, so only colours with channels at 0 or full survive the
  // trip. Red occupies bits 10 to 14, green bits 5 to 9, blue bits 0 to 4, and bit 15 is set for
  // any nonzero alpha. A colour with only red and nonzero alpha gives 0xFC00.
  if (bits == 16 || bits == 15) {
    b.U16Le((c.red ? 31 << 10 : 0) | (c.green ? 31 << 5 : 0) | (c.blue ? 31 : 0) | (alpha ? 0x8000 : 0));
  } else {
    b.U8(c.blue).U8(c.green).U8(c.red);
    if (bits == 32) b.U8(alpha);
  }
}

// The type's low three bits give the kind: 1 colour-mapped, 2 true colour, 3 grey. Types 9 to 11
// are the run-length forms. alpha_bits goes into the low bits of the descriptor byte.
struct TargaLayout {
  int type = 2;
  int bits = 24;
  int map_entry_bits = 0;  // 0: no colour map
  int map_first = 0;
  int id_length = 0;
  bool top_to_bottom = false;
  bool right_to_left = false;
  int alpha_bits = 0;
};

// Pixel values of kPicture in stored order, each `pixel_bytes` long.
std::vector<std::vector<uint8_t>> StoredPixels(const TargaLayout& layout) {
  std::vector<std::vector<uint8_t>> pixels;
  for (int i = 0; i < 2; ++i) {
    // By default rows are stored bottom-up, so the first stored row is y = 1. right_to_left
    // reverses x within each row.
    const int y = layout.top_to_bottom ? i : 1 - i;
    for (int j = 0; j < 3; ++j) {
      const int x = layout.right_to_left ? 2 - j : j;
      Bytes value;
      switch (layout.type & 7) {
        case 1: value.U8(MapIndexOf(kPicture[y][x]) + layout.map_first); break;
        case 2: PutColour(value, kPicture[y][x], layout.bits, kAlpha[y][x]); break;
        default:
          value.U8(kPicture[y][x].green);
          if (layout.bits == 16) value.U8(kAlpha[y][x]);  // grey, then alpha
          break;
      }
      pixels.push_back(value.Data());
    }
  }
  return pixels;
}

// Run packets for equal neighbours, raw packets otherwise; packets cross rows.
void PutRunLength(Bytes& out, const std::vector<std::vector<uint8_t>>& pixels) {
  // A run of equal pixels is written as 0x80 | (count - 1) followed by one pixel. A raw packet
  // grows until the next two pixels are equal, so that pair starts a run. For example, P Q Q R
  // gives 0x00 P, 0x81 Q, 0x00 R.
  for (size_t i = 0; i < pixels.size();) {
    size_t run = 1;
    while (i + run < pixels.size() && pixels[i + run] == pixels[i]) ++run;
    if (run > 1) {
      out.U8(0x80 | (run - 1)).Raw(pixels[i]);
      i += run;
      continue;
    }
    size_t literal = 1;
    while (i + literal < pixels.size() &&
           (i + literal + 1 >= pixels.size() || pixels[i + literal] != pixels[i + literal + 1])) {
      ++literal;
    }
    out.U8(literal - 1);
    for (size_t k = 0; k < literal; ++k) out.Raw(pixels[i + k]);
    i += literal;
  }
}

Bytes BuildTarga(const TargaLayout& layout, int width = 3, int height = 2) {
  Bytes file;
  const int map_length = layout.map_entry_bits ? static_cast<int>(kMap.size()) : 0;
  // The origin fields are zero, and bits 4 and 5 of the descriptor mark right-to-left and
  // top-to-bottom order. Map entries use map_entry_bits and alpha 255. Indices are stored offset
  // by map_first, so the reader must subtract it.
  file.U8(layout.id_length).U8(layout.map_entry_bits ? 1 : 0).U8(layout.type)
      .U16Le(layout.map_first).U16Le(map_length).U8(layout.map_entry_bits)
      .U16Le(0).U16Le(0).U16Le(width).U16Le(height).U8(layout.bits)
      .U8(layout.alpha_bits | (layout.right_to_left ? 0x10 : 0) | (layout.top_to_bottom ? 0x20 : 0));
  for (int i = 0; i < layout.id_length; ++i) file.U8('#');
  for (int i = 0; i < map_length; ++i) PutColour(file, kMap[i], layout.map_entry_bits, 255);
  auto pixels = StoredPixels(layout);
  if (layout.type >= 9) {
    PutRunLength(file, pixels);
  } else {
    for (const auto& p : pixels) file.Raw(p);
  }
  return file;
}

TEST(TargaReaderTest, EveryTypeDepthAndOriginGivesTheSamePixels) {
  struct Case {
    const char* name;
    TargaLayout layout;
  } cases[] = {
      {"true colour 24, bottom-left", {}},
      {"true colour 24, top-left", {.top_to_bottom = true}},
      {"true colour 24, right to left", {.right_to_left = true}},
      {"true colour 24 with image ID", {.id_length = 7}},
      {"true colour 16", {.bits = 16}},
      {"true colour 15", {.bits = 15}},
      {"true colour 32 without attribute bits", {.bits = 32}},
      {"run-length 24", {.type = 10}},
      {"run-length 32 top-right", {.type = 10, .bits = 32, .top_to_bottom = true, .right_to_left = true}},
      {"colour-mapped, 24-bit map", {.type = 1, .bits = 8, .map_entry_bits = 24}},
      {"colour-mapped, 16-bit map from entry 3", {.type = 1, .bits = 8, .map_entry_bits = 16, .map_first = 3}},
      {"colour-mapped, 32-bit map", {.type = 1, .bits = 8, .map_entry_bits = 32}},
      {"run-length colour-mapped", {.type = 9, .bits = 8, .map_entry_bits = 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadTarga(BuildTarga(c.layout), picture, params));
    ASSERT_EQ(picture.PixelFormat(), px24RGB);
    ASSERT_EQ(picture.Width(), 3);
    ASSERT_EQ(picture.Height(), 2);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(picture, x, y), kPicture[y][x]) << x << "," << y;
    }
    EXPECT_FALSE(picture.HasAlphaPlane());
    EXPECT_EQ(params.width, 3);
    // 15- and 16-bit pixels report 5 bits per sample. Every other case reports 8.
    EXPECT_EQ(params.bits_per_sample, c.layout.bits == 16 || c.layout.bits == 15 ? 5 : 8);
  }
}

TEST(TargaReaderTest, GreyLevelsBecomeGreyColours) {
  for (int type : {3, 11}) {
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadTarga(BuildTarga({.type = type, .bits = 8}), picture, params)) << type;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        uint8_t g = kPicture[y][x].green;
        EXPECT_EQ(PixelAt(picture, x, y), (Rgb{g, g, g})) << type;
      }
    }
    // The grey picture comes back as RGB, but the parameters keep the single stored sample.
    EXPECT_EQ(params.samples_per_pixel, 1);
  }
}

// 16-bit grey pixels hold grey then alpha; writers set 8 attribute bits or
// leave them at 0.
TEST(TargaReaderTest, GreyWithAlphaGivesGreyPictureWithAlphaPlane) {
  for (int type : {3, 11}) {
    for (int alpha_bits : {8, 0}) {
      SCOPED_TRACE("type " + std::to_string(type) + ", attribute bits " + std::to_string(alpha_bits));
      ImageBuffer picture;
      IOParams params;
      ASSERT_TRUE(ReadTarga(BuildTarga({.type = type, .bits = 16, .alpha_bits = alpha_bits}), picture, params))
          << ReadFailureReason();
      ASSERT_EQ(picture.PixelFormat(), px24RGB);
      ASSERT_TRUE(picture.HasAlphaPlane());
      for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
          const uint8_t g = kPicture[y][x].green;
          EXPECT_EQ(PixelAt(picture, x, y), (Rgb{g, g, g})) << x << "," << y;
          EXPECT_EQ(AlphaAt(picture, x, y), kAlpha[y][x]) << x << "," << y;
        }
      }
      EXPECT_EQ(params.bits_per_sample, 8);
      EXPECT_EQ(params.samples_per_pixel, 2);
    }
  }
}

TEST(TargaReaderTest, AttributeBitsBecomeTheAlphaPlane) {
  for (int type : {2, 10}) {
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(ReadTarga(BuildTarga({.type = type, .bits = 32, .alpha_bits = 8}), picture, params));
    ASSERT_TRUE(picture.HasAlphaPlane());
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) EXPECT_EQ(AlphaAt(picture, x, y), kAlpha[y][x]) << x << "," << y;
    }
    EXPECT_EQ(params.samples_per_pixel, 4);
  }
  // One attribute bit of a 16-bit pixel: set is opaque.
  ImageBuffer picture;
  IOParams params;
  // With one attribute bit the alpha is either 0 or 255. PutColour sets the bit for nonzero
  // fixture alpha, so the first two pixels read back as 0 and 255.
  ASSERT_TRUE(ReadTarga(BuildTarga({.bits = 16, .alpha_bits = 1}), picture, params));
  ASSERT_TRUE(picture.HasAlphaPlane());
  EXPECT_EQ(AlphaAt(picture, 0, 0), 0);
  EXPECT_EQ(AlphaAt(picture, 1, 0), 255);
}

TEST(TargaReaderTest, DamagedFilesFailCleanly) {
  // The three layouts cover raw true colour, run-length 32-bit and run-length colour-mapped files.
  // Each is cut at every shorter length.
  for (const TargaLayout& layout : {TargaLayout{}, TargaLayout{.type = 10, .bits = 32},
                                    TargaLayout{.type = 9, .bits = 8, .map_entry_bits = 24}}) {
    const Bytes good = BuildTarga(layout);
    for (size_t length = 0; length < good.Size(); ++length) {
      ImageBuffer picture;
      IOParams params;
      EXPECT_FALSE(ReadTarga(std::span<const uint8_t>(good.Data().data(), length), picture, params))
          << layout.type << " cut at " << length;
    }
  }
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  // The last case keeps the 18-byte header of a 24-bit run-length file, then writes a raw packet
  // header 0x7F that promises 128 pixels but supplies only one. The huge sizes promise 900 million
  // pixels with data for six. Type 4, a map-less colour-mapped file, 12-bit colour and 24-bit grey
  // are each rejected with their own message.
  Case cases[] = {
      {"huge size, little data", BuildTarga({}, 30000, 30000), "TGA: the pixel data is cut short"},
      {"huge size, run-length", BuildTarga({.type = 10}, 30000, 30000), "TGA: the pixel data is cut short"},
      {"zero width", BuildTarga({}, 0, 2), "TGA: the width or height is 0"},
      {"unknown type", BuildTarga({.type = 4}), "TGA: unknown image type 4"},
      {"colour-mapped without map", BuildTarga({.type = 1, .bits = 8}),
       "TGA: a colour-mapped image without colour map"},
      {"12-bit pixels", BuildTarga({.bits = 12}), "TGA: 12 bits per pixel in a true-colour image"},
      {"24-bit grey", BuildTarga({.type = 3, .bits = 24}), "TGA: 24 bits per pixel in a grey image"},
      {"raw packet past the end", Bytes().Raw(std::span(BuildTarga({.type = 10}).Data()).first(18)).U8(0x7F).Raw({1, 2, 3}),
       "TGA: the pixel data is cut short"},
  };
  for (const Case& c : cases) {
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadTarga(c.file, picture, params)) << c.name;
    EXPECT_EQ(ReadFailureReason(), c.reason) << c.name;
  }
}

}  // namespace
}  // namespace quorrel
