#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "imageio/byte_fixture.h"
#include "support/image_fixtures.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

using testing::AlphaAt;
using testing::BitAt;
using testing::Bytes;
using testing::PixelAt;
using testing::Rgb;

// An icon image: 40-byte header with the doubled height, colour table,
// colour rows and AND-mask rows, both bottom-up and padded to 32 bits.
// `colour(x, y)` gives a pixel's stored bytes; `transparent(x, y)` its mask bit.
template <typename Colour, typename Transparent>
Bytes BuildIconImage(int width, int height, int bits, const std::vector<Rgb>& palette,
                     Colour colour, Transparent transparent, bool with_mask = true) {
  Bytes image;
  image.U32Le(40).U32Le(width).U32Le(height * 2).U16Le(1).U16Le(bits).U32Le(0).U32Le(0)
      .U32Le(0).U32Le(0).U32Le(static_cast<uint32_t>(palette.size())).U32Le(0);
  for (const Rgb& c : palette) image.U8(c.blue).U8(c.green).U8(c.red).U8(0);
  for (int y = height - 1; y >= 0; --y) {
    if (bits == 1) {
      for (int byte = 0; byte < (width + 7) / 8; ++byte) {
        int v = 0;
        for (int bit = 0; bit < 8 && byte * 8 + bit < width; ++bit) v |= colour(byte * 8 + bit, y)[0] << (7 - bit);
        image.U8(v);
      }
    } else {
      for (int x = 0; x < width; ++x) image.Raw(colour(x, y));
    }
    image.PadTo(4);
  }
  if (with_mask) {
    for (int y = height - 1; y >= 0; --y) {
      size_t row_start = image.Size();
      for (int byte = 0; byte < (width + 7) / 8; ++byte) {
        int v = 0;
        for (int bit = 0; bit < 8 && byte * 8 + bit < width; ++bit) v |= transparent(byte * 8 + bit, y) << (7 - bit);
        image.U8(v);
      }
      while ((image.Size() - row_start) % 4) image.U8(0);
    }
  }
  return image;
}

Bytes BuildIconFile(int type, const std::vector<Bytes>& images) {
  Bytes file;
  file.U16Le(0).U16Le(type).U16Le(static_cast<uint32_t>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const Bytes& image : images) {
    file.U8(0).U8(0).U8(0).U8(0).U16Le(1).U16Le(32).U32Le(static_cast<uint32_t>(image.Size())).U32Le(offset);
    offset += static_cast<uint32_t>(image.Size());
  }
  for (const Bytes& image : images) file.Raw(image);
  return file;
}

std::vector<uint8_t> Bgr(uint8_t b, uint8_t g, uint8_t r) { return {b, g, r}; }
std::vector<uint8_t> Bgra(uint8_t b, uint8_t g, uint8_t r, uint8_t a) { return {b, g, r, a}; }

TEST(IconReaderTest, ThreeImagesOfDifferentSizesGiveThreePagesInDirectoryOrder) {
  Bytes file = BuildIconFile(
      1, {BuildIconImage(4, 3, 32, {}, [](int x, int y) { return Bgra(x, y, 9, 255); },
                         [](int, int) { return 0; }),
          BuildIconImage(2, 2, 8, {{255, 0, 0}, {0, 0, 255}},
                         [](int x, int) { return std::vector<uint8_t>{uint8_t(x)}; },
                         [](int x, int y) { return x == 1 && y == 0; }),
          BuildIconImage(9, 1, 1, {{0, 0, 0}, {255, 255, 255}},
                         [](int x, int) { return std::vector<uint8_t>{uint8_t(x % 2)}; },
                         [](int, int) { return 0; })});
  auto icon = OpenIconImages(file);
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(icon->PageCount(), 3);
  ImageBuffer picture;
  IOParams params;

  ASSERT_TRUE(icon->ReadPage(0, picture, params));
  EXPECT_EQ(picture.Width(), 4);
  EXPECT_EQ(picture.Height(), 3);
  EXPECT_EQ(PixelAt(picture, 3, 2), (Rgb{9, 2, 3}));
  EXPECT_FALSE(picture.HasAlphaPlane());  // every pixel opaque
  EXPECT_EQ(params.image_count, 3);

  ASSERT_TRUE(icon->ReadPage(1, picture, params));
  EXPECT_EQ(picture.Width(), 2);
  EXPECT_EQ(picture.Height(), 2);
  EXPECT_EQ(PixelAt(picture, 0, 1), (Rgb{255, 0, 0}));
  EXPECT_EQ(PixelAt(picture, 1, 1), (Rgb{0, 0, 255}));
  ASSERT_TRUE(picture.HasAlphaPlane());
  EXPECT_EQ(AlphaAt(picture, 1, 0), 0);
  EXPECT_EQ(AlphaAt(picture, 0, 0), 255);
  EXPECT_EQ(AlphaAt(picture, 1, 1), 255);

  ASSERT_TRUE(icon->ReadPage(2, picture, params));
  EXPECT_EQ(picture.Width(), 9);
  EXPECT_EQ(picture.Height(), 1);
  EXPECT_EQ(picture.PixelFormat(), px1g);
  EXPECT_EQ(BitAt(picture, 7, 0), 1);
  EXPECT_EQ(BitAt(picture, 8, 0), 0);

  EXPECT_FALSE(icon->ReadPage(3, picture, params));
}

TEST(IconReaderTest, OneBitImageOfOtherColoursThanBlackAndWhiteKeepsThem) {
  const Bytes file = BuildIconFile(
      1, {BuildIconImage(9, 2, 1, {{200, 10, 30}, {5, 60, 250}},
                         [](int x, int y) { return std::vector<uint8_t>{uint8_t((x + y) % 2)}; },
                         [](int x, int y) { return x == 8 && y == 1; })});
  auto icon = OpenIconImages(file);
  ASSERT_NE(icon, nullptr);
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(icon->ReadPage(0, picture, params));
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  EXPECT_EQ(PixelAt(picture, 0, 0), (Rgb{200, 10, 30}));
  EXPECT_EQ(PixelAt(picture, 7, 0), (Rgb{5, 60, 250}));
  EXPECT_EQ(PixelAt(picture, 8, 1), (Rgb{5, 60, 250}));
  ASSERT_TRUE(picture.HasAlphaPlane());
  EXPECT_EQ(AlphaAt(picture, 8, 1), 0);
  EXPECT_EQ(AlphaAt(picture, 7, 1), 255);
}

TEST(IconReaderTest, PngImagesGoToThePngDecoder) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("icon-png-" + std::to_string(::getpid()) + ".png")).string();
  fixtures::WritePng(path, 5, 4, fixtures::PngKind::kPalette);
  const fixtures::ByteVector png = fixtures::ReadBytes(path);
  std::filesystem::remove(path);
  const Bytes file = BuildIconFile(
      1, {Bytes().Raw(png), BuildIconImage(2, 2, 24, {}, [](int x, int y) { return Bgr(x, y, 7); },
                                           [](int, int) { return 0; })});
  auto icon = OpenIconImages(file);
  ASSERT_NE(icon, nullptr);
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(icon->ReadPage(0, picture, params));
  EXPECT_EQ(picture.Width(), 5);
  EXPECT_EQ(picture.Height(), 4);
  EXPECT_EQ(PixelAt(picture, 1, 0), (Rgb{0, 255, 0}));  // palette entry (x + y) % 4
  ASSERT_TRUE(icon->ReadPage(1, picture, params));
  EXPECT_EQ(PixelAt(picture, 1, 1), (Rgb{7, 1, 1}));
}

TEST(IconReaderTest, TransparencyComesFromTheAlphaChannelOrElseTheMask) {
  struct Case {
    const char* name;
    int bits;
    uint8_t alpha;  // stored alpha of every 32-bit pixel
    bool with_mask;
    int expected_alpha_at_masked_pixel;  // -1: no alpha plane
    int expected_alpha_at_other_pixel;
  } cases[] = {
      {"24-bit with mask", 24, 0, true, 0, 255},
      {"32-bit with alpha channel", 32, 128, true, 128, 128},
      {"32-bit with empty alpha channel", 32, 0, true, 0, 255},
      {"24-bit without mask", 24, 0, false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = BuildIconImage(
        3, 2, c.bits, {},
        [&](int x, int y) { return c.bits == 32 ? Bgra(1, 2, 3, c.alpha) : Bgr(x, y, 5); },
        [](int x, int y) { return x == 2 && y == 1; }, c.with_mask);
    const Bytes file = BuildIconFile(2, {image});
    auto icon = OpenIconImages(file);
    ASSERT_NE(icon, nullptr);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(icon->ReadPage(0, picture, params));
    ASSERT_EQ(picture.HasAlphaPlane(), c.expected_alpha_at_masked_pixel >= 0);
    if (picture.HasAlphaPlane()) {
      EXPECT_EQ(AlphaAt(picture, 2, 1), c.expected_alpha_at_masked_pixel);
      EXPECT_EQ(AlphaAt(picture, 0, 0), c.expected_alpha_at_other_pixel);
    }
    if (c.bits == 24) {
      EXPECT_EQ(PixelAt(picture, 2, 1), (Rgb{5, 1, 2}));
    }
  }
}

TEST(IconReaderTest, DamagedFilesFailCleanly) {
  const Bytes good = BuildIconFile(
      1, {BuildIconImage(3, 2, 24, {}, [](int x, int y) { return Bgr(x, y, 1); },
                         [](int, int) { return 0; }, false)});
  // Every cut short of the last pixel (3 bytes of padding end the colour
  // rows) either fails to open or fails to read its image.
  for (size_t length = 0; length < good.Size() - 3; ++length) {
    auto icon = OpenIconImages(std::span<const uint8_t>(good.Data().data(), length));
    if (icon == nullptr) continue;
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(icon->ReadPage(0, picture, params)) << length;
  }
  auto header = [](int reserved, int type, int count) {
    return Bytes().U16Le(reserved).U16Le(type).U16Le(count).Zeros(40);
  };
  EXPECT_EQ(OpenIconImages(header(1, 1, 1)), nullptr);
  EXPECT_EQ(OpenIconImages(header(0, 3, 1)), nullptr);
  EXPECT_EQ(OpenIconImages(header(0, 1, 0)), nullptr);
  EXPECT_EQ(OpenIconImages(header(0, 1, 100)), nullptr);  // directory past the end

  Bytes offset_past_end = good;
  offset_past_end.PatchU32Le(6 + 12, 0xFFFFFF00);
  Bytes huge = BuildIconFile(1, {Bytes().U32Le(40).U32Le(0x7FFFFFFF).U32Le(0x7FFFFFFE).U16Le(1)
                                     .U16Le(24).Zeros(24)});
  for (const Bytes* file : {&offset_past_end, &huge}) {
    auto icon = OpenIconImages(*file);
    ASSERT_NE(icon, nullptr);
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(icon->ReadPage(0, picture, params));
  }
}

}  // namespace
}  // namespace quorrel
