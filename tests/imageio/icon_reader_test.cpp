/*
 * Checks OpenIconImages and the pages it reads from icon and cursor files built in memory.
 * BuildIconImage writes one bitmap image with its colour rows and AND-mask rows, and BuildIconFile
 * puts one or more images behind a directory. Each test opens the result and reads pages by index
 * into an ImageBuffer and IOParams. The tests cover page order, palette images and bit depths, PNG
 * images inside an icon, and where the alpha plane comes from. They also cover a directory that
 * states too small a size, and damaged files, whose refusal text is read back through
 * ReadFailureReason.
 */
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
  // The header states twice the real height because the colour rows and the mask rows are counted
  // together. Compression, image size and both resolutions are 0, and the used-colour count is the
  // palette length.
  Bytes image;
  image.U32Le(40).U32Le(width).U32Le(height * 2).U16Le(1).U16Le(bits).U32Le(0).U32Le(0)
      .U32Le(0).U32Le(0).U32Le(static_cast<uint32_t>(palette.size())).U32Le(0);
  // Each palette entry takes four bytes, blue first, with a zero fourth byte.
  for (const Rgb& c : palette) image.U8(c.blue).U8(c.green).U8(c.red).U8(0);
  // Rows are written bottom-up, so the last picture row comes first.
  for (int y = height - 1; y >= 0; --y) {
    if (bits == 1) {
      for (int byte = 0; byte < (width + 7) / 8; ++byte) {
        int v = 0;
        // One-bit rows are packed most significant bit first from colour's first byte, which is 0
        // or 1 in these tests. With width 9, pixel 8 lands in bit 7 of the second byte.
        for (int bit = 0; bit < 8 && byte * 8 + bit < width; ++bit) v |= colour(byte * 8 + bit, y)[0] << (7 - bit);
        image.U8(v);
      }
    } else {
      for (int x = 0; x < width; ++x) image.Raw(colour(x, y));
    }
    // Each colour row must end on a 4-byte boundary. The header and the palette always take
    // multiples of 4 bytes, so padding the buffer also pads the row.
    image.PadTo(4);
  }
  if (with_mask) {
    for (int y = height - 1; y >= 0; --y) {
      // Mask rows are padded from their own start, so their padding does not depend on where the
      // colour data ended. Width 9 gives 2 mask bytes plus 2 bytes of padding.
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

// Writes the six-byte header (reserved 0, type, count), then one 16-byte directory entry per
// image, then the images in order. Entries give width and height as 0, 1 plane and 32 bits, so the
// sizes the tests check can only come from each image's own header.
Bytes BuildIconFile(int type, const std::vector<Bytes>& images) {
  Bytes file;
  file.U16Le(0).U16Le(type).U16Le(static_cast<uint32_t>(images.size()));
  // The first image starts right after the directory, at 6 + 16 * 3 = 54 for three images. Each
  // later offset adds the size of the image before it.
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
  // Page 0 is 32-bit and fully opaque. Page 1 is an 8-bit palette image with one masked pixel.
  // Page 2 is a one-bit black-and-white image 9 pixels wide, so each of its rows spills into a
  // second byte.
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
  // Blue was x, green y and red 9, so pixel (3, 2) reads as red 9, green 2, blue 3.
  EXPECT_EQ(PixelAt(picture, 3, 2), (Rgb{9, 2, 3}));
  EXPECT_FALSE(picture.HasAlphaPlane());  // every pixel opaque
  // The record gives the image count of the whole directory, not of the page.
  EXPECT_EQ(params.image_count, 3);

  ASSERT_TRUE(icon->ReadPage(1, picture, params));
  EXPECT_EQ(picture.Width(), 2);
  EXPECT_EQ(picture.Height(), 2);
  // The palette index is x, so column 0 takes the first palette entry and column 1 the second.
  EXPECT_EQ(PixelAt(picture, 0, 1), (Rgb{255, 0, 0}));
  EXPECT_EQ(PixelAt(picture, 1, 1), (Rgb{0, 0, 255}));
  ASSERT_TRUE(picture.HasAlphaPlane());
  // Only (1, 0) was masked; the other pixels stay opaque.
  EXPECT_EQ(AlphaAt(picture, 1, 0), 0);
  EXPECT_EQ(AlphaAt(picture, 0, 0), 255);
  EXPECT_EQ(AlphaAt(picture, 1, 1), 255);

  ASSERT_TRUE(icon->ReadPage(2, picture, params));
  EXPECT_EQ(picture.Width(), 9);
  EXPECT_EQ(picture.Height(), 1);
  // A two-entry black-and-white palette yields a one-bit picture rather than RGB.
  EXPECT_EQ(picture.PixelFormat(), px1g);
  // The index is x % 2, so pixel 7 is 1 and pixel 8, in the second byte, is 0.
  EXPECT_EQ(BitAt(picture, 7, 0), 1);
  EXPECT_EQ(BitAt(picture, 8, 0), 0);

  // Index 3 lies past the last of the three pages.
  EXPECT_FALSE(icon->ReadPage(3, picture, params));
}

// A two-colour palette other than black and white is expanded to RGB so that its colours are kept.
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
  // The index is (x + y) % 2, so (0, 0) takes entry 0, while (7, 0) and (8, 1) take entry 1.
  EXPECT_EQ(PixelAt(picture, 0, 0), (Rgb{200, 10, 30}));
  EXPECT_EQ(PixelAt(picture, 7, 0), (Rgb{5, 60, 250}));
  EXPECT_EQ(PixelAt(picture, 8, 1), (Rgb{5, 60, 250}));
  ASSERT_TRUE(picture.HasAlphaPlane());
  // Only (8, 1) was masked; its neighbour (7, 1) stays opaque.
  EXPECT_EQ(AlphaAt(picture, 8, 1), 0);
  EXPECT_EQ(AlphaAt(picture, 7, 1), 255);
}

TEST(IconReaderTest, PngImagesGoToThePngDecoder) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("icon-png-" + std::to_string(::getpid()) + ".png")).string();
  // The PNG fixture is written to disk, read back, and the temporary file removed before the icon
  // is built.
  fixtures::WritePng(path, 5, 4, fixtures::PngKind::kPalette);
  const fixtures::ByteVector png = fixtures::ReadBytes(path);
  std::filesystem::remove(path);
  // The first directory entry points at a whole PNG file instead of a bitmap header. The second is
  // an ordinary 24-bit bitmap, so both kinds share one file.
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
  // Bgr(1, 1, 7) stores blue 1, green 1 and red 7.
  EXPECT_EQ(PixelAt(picture, 1, 1), (Rgb{7, 1, 1}));
}

TEST(IconReaderTest, TransparencyComesFromTheAlphaChannelOrElseTheMask) {
  // Each case gives the bit depth, the stored alpha of 32-bit pixels, and whether a mask follows.
  // An expected value of -1 means no alpha plane at all.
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
  // A non-zero alpha channel wins over the mask, so 128 shows at both pixels. An all-zero alpha
  // channel is treated like none, so the mask decides. With neither a mask nor alpha there is no
  // plane.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = BuildIconImage(
        3, 2, c.bits, {},
        [&](int x, int y) { return c.bits == 32 ? Bgra(1, 2, 3, c.alpha) : Bgr(x, y, 5); },
        [](int x, int y) { return x == 2 && y == 1; }, c.with_mask);
    // Type 2 makes a cursor file, so these rules are checked for cursors.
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
      // Bgr(2, 1, 5) at (2, 1) reads as red 5, green 1, blue 2; the mask does not change the
      // colour.
      EXPECT_EQ(PixelAt(picture, 2, 1), (Rgb{5, 1, 2}));
    }
  }
}

// The AND mask (1 bit a pixel, 1 transparent) gives the alpha plane of an
// image of any depth without alpha channel; a 32-bit image whose alpha
// channel holds values keeps them, the translucent greys included, and its
// mask is not used.
TEST(IconReaderTest, AndMaskOrAlphaChannelGivesTransparencyAtEveryDepth) {
  // The sixteen colours differ in all three channels, so reading a wrong index shows in the pixel.
  const std::vector<Rgb> two = {{0, 0, 0}, {255, 255, 255}};
  std::vector<Rgb> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(Rgb{uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i)});
  // Index of pixel (x, y); the mask makes the pixels on the diagonal clear.
  auto index_of = [](int x, int y) { return (x + 3 * y) % 16; };
  // The mask clears the diagonal and column 8, the last column, which sits in the second mask byte
  // of each row.
  auto masked = [](int x, int y) { return x == y || x == 8; };
  // Column x gets grey_alpha[x % 5], so translucent values appear in the alpha channel as well as
  // 0 and 255.
  const uint8_t grey_alpha[] = {0, 64, 128, 200, 255};
  struct Case {
    const char* name;
    int bits;
    std::vector<Rgb> palette;
    PixelFormatValue format;
  } cases[] = {
      {"1-bit black and white", 1, two, px1g},
      {"4-bit palette", 4, sixteen, px24RGB},
      {"8-bit palette", 8, sixteen, px24RGB},
      {"16-bit 555", 16, {}, px24RGB},
      {"24-bit", 24, {}, px24RGB},
      {"32-bit, alpha channel unused", 32, {}, px24RGB},
      {"32-bit, grey alpha channel", 32, {}, px24RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whether the alpha channel carries values is read from the case name, so renaming a case
    // changes what the test expects.
    const bool alpha_channel = std::string(c.name).find("grey alpha") != std::string::npos;
    auto colour = [&](int x, int y) -> std::vector<uint8_t> {
      const int i = index_of(x, y);
      switch (c.bits) {
        case 1: return {uint8_t(i & 1)};
        // This is the little-endian 16-bit value i. Since i is at most 15, only the low five bits
        // (blue) are ever set.
        case 16: return {uint8_t(i), 0};  // blue of 5 bits
        case 24: return Bgr(uint8_t(i), 2, 3);
        // When the channel is unused, every alpha byte is 0, so the mask has to decide.
        case 32: return Bgra(uint8_t(i), 2, 3, alpha_channel ? grey_alpha[x % 5] : 0);
        default: return {uint8_t(i)};
      }
    };
    Bytes image;
    if (c.bits == 4) {
      // Two pixels a byte: built here as BuildIconImage packs 1-bit rows only.
      image.U32Le(40).U32Le(9).U32Le(4).U16Le(1).U16Le(4).Zeros(16).U32Le(16).U32Le(0);
      for (const Rgb& p : c.palette) image.U8(p.blue).U8(p.green).U8(p.red).U8(0);
      for (int y = 1; y >= 0; --y) {
        // Pixels are packed high nibble first. The ninth pixel fills the high nibble of the fifth
        // byte, its low nibble is 0, and the row is padded to 8 bytes.
        for (int x = 0; x < 9; x += 2) image.U8(index_of(x, y) << 4 | (x + 1 < 9 ? index_of(x + 1, y) : 0));
        image.PadTo(4);
      }
      for (int y = 1; y >= 0; --y) {
        int v0 = 0, v1 = 0;
        for (int x = 0; x < 8; ++x) v0 |= masked(x, y) << (7 - x);
        v1 = masked(8, y) << 7;
        // Each mask row is one byte for pixels 0 to 7, one byte holding pixel 8 in its top bit,
        // and two bytes of padding.
        image.U8(v0).U8(v1).U8(0).U8(0);
      }
    } else {
      image = BuildIconImage(9, 2, c.bits, c.palette, colour, masked);
    }
    const Bytes file = BuildIconFile(1, {image});  // the reader keeps a view of it
    auto icon = OpenIconImages(file);
    ASSERT_NE(icon, nullptr);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(icon->ReadPage(0, picture, params));
    ASSERT_EQ(picture.PixelFormat(), c.format);
    ASSERT_TRUE(picture.HasAlphaPlane());
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 9; ++x) {
        // A grey alpha channel is kept as stored and its mask is ignored. Otherwise masked pixels
        // get 0 and all others 255.
        const int expected = alpha_channel ? grey_alpha[x % 5] : masked(x, y) ? 0 : 255;
        EXPECT_EQ(AlphaAt(picture, x, y), expected) << x << "," << y;
        const int i = index_of(x, y);
        if (c.format == px1g) {
          EXPECT_EQ(BitAt(picture, x, y), i & 1) << x << "," << y;
        } else if (!c.palette.empty()) {
          // The one-bit case also has a palette, but the px1g branch above checks it as bits
          // first.
          EXPECT_EQ(PixelAt(picture, x, y), c.palette[i]) << x << "," << y;
        } else if (c.bits == 16) {
          // Five-bit blue is scaled to 8 bits with rounding: i = 11 gives (2805 + 15) / 31 = 90.
          EXPECT_EQ(PixelAt(picture, x, y), (Rgb{0, 0, uint8_t((i * 255 + 15) / 31)})) << x << "," << y;
        } else {
          // Bgr(i, 2, 3) reads as red 3, green 2, blue i.
          EXPECT_EQ(PixelAt(picture, x, y), (Rgb{3, 2, uint8_t(i)})) << x << "," << y;
        }
      }
    }
  }
}

// Cursors of one bit or of 256 greys whose directory states a size far too
// small for the image, as some writers make them: the image is read from
// the rest of the file. XOR 0 is black, XOR 1 white, AND 1 transparent.
TEST(IconReaderTest, CursorWithTooSmallDirectorySizeStillReadsItsMask) {
  // The 256-entry grey palette makes stored index 255 white and index 0 black.
  std::vector<Rgb> greys;
  for (int i = 0; i < 256; ++i) greys.push_back(Rgb{uint8_t(i), uint8_t(i), uint8_t(i)});
  // Row y gets XOR bit xor_bits[y] and AND bit and_bits[y]. Rows 0 and 1 are opaque black and
  // white; rows 2 and 3 are transparent.
  const int xor_bits[4] = {0, 1, 0, 1};
  const int and_bits[4] = {0, 0, 1, 1};
  struct Case {
    const char* name;
    int bits;
    std::vector<Rgb> palette;
  } cases[] = {{"1-bit", 1, {{0, 0, 0}, {255, 255, 255}}}, {"8-bit grey", 8, greys}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = BuildIconFile(
        2, {BuildIconImage(1, 4, c.bits, c.palette,
                           [&](int, int y) { return std::vector<uint8_t>{uint8_t(xor_bits[y] * (c.bits == 1 ? 1 : 255))}; },
                           [&](int, int y) { return and_bits[y]; })});
    // Offset 14 is the size field of the first directory entry, after the 6-byte header and 8
    // bytes of the entry. A size of 8 is smaller than the 40-byte image header alone.
    file.PatchU32Le(6 + 8, 8);  // the stated size: 8 bytes
    auto icon = OpenIconImages(file);
    ASSERT_NE(icon, nullptr);
    ImageBuffer picture;
    IOParams params;
    // ReadFailureReason is printed if the read fails.
    ASSERT_TRUE(icon->ReadPage(0, picture, params)) << ReadFailureReason();
    ASSERT_EQ(picture.Width(), 1);
    ASSERT_EQ(picture.Height(), 4);
    ASSERT_TRUE(picture.HasAlphaPlane());
    // Converting to RGB lets the one-bit case and the grey case be compared the same way.
    ASSERT_TRUE(picture.ConvertTo(px24RGB));
    // Only rows 0 and 1 are opaque, so only their colours are checked.
    for (int y = 0; y < 2; ++y) {
      EXPECT_EQ(PixelAt(picture, 0, y), xor_bits[y] ? (Rgb{255, 255, 255}) : (Rgb{0, 0, 0})) << y;
    }
    for (int y = 0; y < 4; ++y) EXPECT_EQ(AlphaAt(picture, 0, y), and_bits[y] ? 0 : 255) << y;
  }
}

TEST(IconReaderTest, DamagedFilesFailCleanly) {
  // The good file is 3 by 2, 24-bit, with no mask. Each row holds 9 bytes plus 3 bytes of padding,
  // so the image is 40 + 24 = 64 bytes and the file 6 + 16 + 64 = 86.
  const Bytes good = BuildIconFile(
      1, {BuildIconImage(3, 2, 24, {}, [](int x, int y) { return Bgr(x, y, 1); },
                         [](int, int) { return 0; }, false)});
  // Every cut short of the last pixel (3 bytes of padding end the colour
  // rows) either fails to open or fails to read its image.
  for (size_t length = 0; length < good.Size() - 3; ++length) {
    // The span covers only the first length bytes of the good file.
    auto icon = OpenIconImages(std::span<const uint8_t>(good.Data().data(), length));
    // A cut inside the header or the directory may already be refused at open.
    if (icon == nullptr) continue;
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(icon->ReadPage(0, picture, params)) << length;
  }
  // The header fields are followed by 40 zero bytes, so a one-entry directory fits and only the
  // header fields themselves can cause the refusal.
  auto header = [](int reserved, int type, int count) {
    return Bytes().U16Le(reserved).U16Le(type).U16Le(count).Zeros(40);
  };
  struct Refused {
    Bytes file;
    const char* reason;
  } refused[] = {
      {header(1, 1, 1), "ICO: no icon or cursor directory"},
      {header(0, 3, 1), "ICO: no icon or cursor directory"},
      {header(0, 1, 0), "ICO: the directory holds no image"},
      {header(0, 1, 100), "ICO: the directory of 100 images is cut short"},
      {Bytes().U16Le(0).U16Le(1), "ICO: the directory header is cut short"},
  };
  // Clearing first makes each reason come from this call rather than from an earlier failure.
  for (const Refused& r : refused) {
    ClearReadFailure();
    EXPECT_EQ(OpenIconImages(r.file), nullptr) << r.reason;
    EXPECT_EQ(ReadFailureReason(), r.reason);
  }

  Bytes offset_past_end = good;
  // Offset 18 is the image offset field of the first entry. The directory still opens, but the
  // image now lies beyond the end of the file.
  offset_past_end.PatchU32Le(6 + 12, 0xFFFFFF00);
  // This is a bitmap header alone, stating width 0x7FFFFFFF and doubled height 0x7FFFFFFE at 24
  // bits, with no pixel data behind it. It opens, but reading its page must fail.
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
