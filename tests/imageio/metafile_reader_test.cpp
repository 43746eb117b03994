// Enhanced metafiles and Windows metafiles rendered into pictures. The files
// are built record by record here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <initializer_list>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"
#include "imageio/byte_fixture.h"

namespace quorrel {
namespace {

using testing::Bytes;
using testing::PixelAt;
using testing::Rgb;

// Colours used for expected pixels. White is the background the reader paints before drawing.
const Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0},
    kBlue{0, 0, 255};

// Packs a colour with red in the low byte, green next and blue in bits 16..23, the way colour
// words are written in these records.
uint32_t Ref(Rgb c) { return c.red | (c.green << 8) | (c.blue << 16); }

// An EMF whose reference device has 10 pixels per millimetre and whose frame
// is `width` x `height` of those pixels.
class Emf {
 public:
  // Writes the 88-byte header: type 1, size 88, bounds, the frame in 0.01 mm, a signature word at
  // offset 40, zero counts, and then a device of 1000 x 1000 pixels over 100 x 100 mm. A frame of
  // width * 10 hundredths of a millimetre is width device pixels, so Emf(120, 70) gives a 120 x 70
  // picture.
  Emf(int width, int height) {
    bytes_.U32Le(1).U32Le(88);
    bytes_.U32Le(0).U32Le(0).U32Le(width - 1).U32Le(height - 1);  // bounds
    bytes_.U32Le(0).U32Le(0).U32Le(width * 10).U32Le(height * 10);  // frame, 0.01 mm
    bytes_.U32Le(0x464D4520).U32Le(0x10000).U32Le(0).U32Le(0);
    bytes_.U16Le(8).U16Le(0).U32Le(0).U32Le(0).U32Le(0);
    bytes_.U32Le(1000).U32Le(1000).U32Le(100).U32Le(100);  // device pixels and mm
  }
  // Appends type, then size in bytes (8 for type and size, plus 4 per word), then each word as 32
  // bits, with negative values in two's complement.
  Emf& Record(uint32_t type, std::initializer_list<int64_t> words) {
    bytes_.U32Le(type).U32Le(static_cast<uint32_t>(8 + 4 * words.size()));
    for (int64_t w : words) bytes_.U32Le(static_cast<uint32_t>(w));
    return *this;
  }
  // A record of 16-bit points after the given words.
  Emf& Points16(uint32_t type, std::initializer_list<int64_t> words,
                std::initializer_list<int> coordinates) {
    // The size counts 16-bit coordinates and is rounded up to a multiple of 4, and PadTo fills the
    // gap. For example, 5 words and 6 coordinates give 8 + 20 + 12 = 40 bytes.
    const size_t size = 8 + 4 * words.size() + 2 * coordinates.size();
    bytes_.U32Le(type).U32Le(static_cast<uint32_t>((size + 3) / 4 * 4));
    for (int64_t w : words) bytes_.U32Le(static_cast<uint32_t>(w));
    for (int c : coordinates) bytes_.U16Le(static_cast<uint32_t>(c));
    bytes_.PadTo(4);
    return *this;
  }
  // Brush and Pen put an object at the given index, which Select chooses later; their colours go
  // through Ref.
  Emf& Brush(uint32_t index, Rgb colour) { return Record(39, {index, 0, Ref(colour), 0}); }
  Emf& Pen(uint32_t index, int width, Rgb colour) {
    return Record(38, {index, 0, width, 0, Ref(colour)});
  }
  Emf& Select(uint32_t index) { return Record(37, {index}); }
  Emf& NoPen() { return Select(0x80000008); }
  Emf& Rectangle(int l, int t, int r, int b) { return Record(43, {l, t, r, b}); }
  // Direct access for records built by hand.
  Bytes& Raw() { return bytes_; }
  std::vector<uint8_t> Finish() {
    // Every file ends with a three-word record of type 14; the header's byte and record counts
    // stay zero.
    Record(14, {0, 16, 20});
    return bytes_.Data();
  }

 private:
  Bytes bytes_;
};

// Reads an EMF with a fresh record, for tests that look only at pixels.
bool Render(const std::vector<uint8_t>& file, ImageBuffer& picture) {
  IOParams params;
  return ReadEmf(file, picture, params);
}

struct Expect {
  int x, y;
  Rgb colour;
};

// Compares each listed pixel and names the case and coordinates on a mismatch.
void CheckPixels(ImageBuffer& picture, std::initializer_list<Expect> expected, const char* what) {
  for (const Expect& e : expected) {
    EXPECT_EQ(PixelAt(picture, e.x, e.y), e.colour) << what << " at " << e.x << "," << e.y;
  }
}

TEST(EmfReaderTest, SizeFromFrameWithWhiteBackground) {
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadEmf(Emf(120, 70).Finish(), picture, params));
  EXPECT_EQ(picture.Width(), 120);
  EXPECT_EQ(picture.Height(), 70);
  EXPECT_EQ(picture.PixelFormat(), px24RGB);
  CheckPixels(picture, {{0, 0, kWhite}, {119, 69, kWhite}}, "empty");
  // 254 is 10 pixels per millimetre times 25.4 mm per inch.
  EXPECT_EQ(params.dpi_x, 254);  // 10 pixels per millimetre
}

TEST(EmfReaderTest, LongSideCappedAndAspectKept) {
  ImageBuffer picture;
  // A 20000 x 10000 frame is scaled by 4096 / 20000 = 0.2048, so the rectangle's right and bottom
  // land at 2048 and 1024. (1000, 1024) is then on its bottom edge and (1000, 1000) inside it.
  ASSERT_TRUE(Render(Emf(20000, 10000).Rectangle(0, 0, 10000, 5000).Finish(), picture));
  EXPECT_EQ(picture.Width(), 4096);
  EXPECT_EQ(picture.Height(), 2048);
  // The default black pen and white brush, drawn at the new scale.
  EXPECT_EQ(PixelAt(picture, 1000, 1024), kBlack);
  EXPECT_EQ(PixelAt(picture, 1000, 1000), kWhite);
}

TEST(EmfReaderTest, ShapesWithPensAndBrushes) {
  Emf emf(100, 100);
  // A red square from 10 to 30 with no outline, so (9, 9) and (31, 31) stay white.
  emf.Brush(1, kRed).Select(1).NoPen().Rectangle(10, 10, 30, 30);
  // An ellipse in the box 50..90 by 10..40. Its centre (70, 25) is blue, while the box corners
  // (52, 12) and (88, 38) lie outside it.
  emf.Brush(2, kBlue).Select(2).Record(42, {50, 10, 90, 40});  // ellipse
  // A one-pixel black line along y = 60 from x 0 to 99; rows 58 and 62 stay white.
  emf.Select(0x80000007).Record(27, {0, 60}).Record(54, {99, 60});  // thin black line
  // A pen 9 wide drawn down x = 70 from y 65 to 95. Columns 67 and 73 fall inside it; 63 and 77 do
  // not.
  emf.Pen(3, 9, kGreen).Select(3).Record(27, {70, 65}).Record(54, {70, 95});
  emf.Select(0x80000000).Select(0x80000008);
  // A 16-bit polygon filled in white over the red square's corner.
  emf.Points16(86, {0, 0, 0, 0, 3}, {25, 25, 40, 25, 25, 40});
  ImageBuffer picture;
  ASSERT_TRUE(Render(emf.Finish(), picture));
  CheckPixels(picture,
              {{15, 15, kRed}, {9, 9, kWhite}, {31, 31, kWhite}, {27, 26, kWhite},
               {70, 25, kBlue}, {52, 12, kWhite}, {88, 38, kWhite},
               {30, 60, kBlack}, {30, 62, kWhite}, {30, 58, kWhite},
               {70, 80, kGreen}, {67, 80, kGreen}, {73, 80, kGreen}, {77, 80, kWhite},
               {63, 80, kWhite}},
              "shapes");
}

TEST(EmfReaderTest, MappingModesAndWorldTransform) {
  struct Case {
    const char* name;
    void (*setup)(Emf&);
  } cases[] = {
      {"anisotropic",
       [](Emf& e) {
         e.Record(17, {8}).Record(9, {1000, 500}).Record(11, {100, 100});
         e.Rectangle(500, 250, 1000, 500);
       }},
      {"isotropic takes the smaller scale",
       [](Emf& e) {
         e.Record(17, {7}).Record(9, {200, 100}).Record(11, {100, 100});
         e.Rectangle(100, 100, 200, 200);
       }},
      {"window origin",
       [](Emf& e) {
         e.Record(10, {-50, -50});
         e.Rectangle(0, 0, 50, 50);
       }},
      {"world transform scales and moves",
       [](Emf& e) {
         // Six floats copied bit for bit: 2 on the diagonal and a shift of 10 in x and y. The
         // record is 8 + 6 * 4 = 32 bytes.
         const float m[6] = {2, 0, 0, 2, 10, 10};
         uint32_t raw;
         e.Raw().U32Le(35).U32Le(32);
         for (float f : m) {
           std::memcpy(&raw, &f, 4);
           e.Raw().U32Le(raw);
         }
         e.Rectangle(20, 20, 45, 45);
       }},
  };
  // Each setup maps its rectangle onto 50..100 in both directions. 500..1000 by 250..500 is scaled
  // by 0.1 and 0.2, 100..200 by the smaller of 0.5 and 1, 0..50 is shifted by 50, and 20..45 is
  // doubled plus 10. So one set of checks serves all four cases.
  for (const Case& c : cases) {
    Emf emf(100, 100);
    emf.Brush(1, kBlue).Select(1).NoPen();
    c.setup(emf);
    ImageBuffer picture;
    ASSERT_TRUE(Render(emf.Finish(), picture)) << c.name;
    CheckPixels(picture, {{75, 75, kBlue}, {51, 51, kBlue}, {48, 48, kWhite}, {25, 75, kWhite}},
                c.name);
  }
}

TEST(EmfReaderTest, FillModesSavedStatesAndPaths) {
  Emf emf(100, 100);
  emf.NoPen().Brush(1, kRed).Brush(2, kGreen).Select(1);
  emf.Record(33, {}).Select(2).Record(34, {-1});  // the red brush comes back
  // Two nested squares turned the same way: a hole when alternating, none
  // when winding.
  const std::initializer_list<int> squares = {0, 0, 40, 0, 40, 40, 0, 40,
                                              10, 10, 30, 10, 30, 30, 10, 30};
  // After the four zero bounds, the words are 2, 8, 4, 4, matching two squares of four points
  // each. The first pass leaves the inner square white: (5, 5) is red and (20, 20) white.
  emf.Points16(91, {0, 0, 0, 0, 2, 8, 4, 4}, squares);
  emf.Record(19, {2}).Record(12, {50, 0});  // winding, viewport moved right
  // The same squares, 50 to the right, now with no hole, so (70, 20) is red.
  emf.Points16(91, {0, 0, 0, 0, 2, 8, 4, 4}, squares);
  // A path: a triangle filled in green.
  emf.Record(12, {0, 0}).Select(2).Record(59, {});
  // The triangle (10, 60), (40, 60), (10, 90): (15, 65) is inside it, and (35, 85) lies beyond its
  // long side.
  emf.Record(27, {10, 60}).Record(54, {40, 60}).Record(54, {10, 90}).Record(61, {});
  emf.Record(60, {}).Record(62, {0, 0, 0, 0});
  ImageBuffer picture;
  ASSERT_TRUE(Render(emf.Finish(), picture));
  CheckPixels(picture,
              {{5, 5, kRed}, {20, 20, kWhite}, {55, 5, kRed}, {70, 20, kRed},
               {15, 65, kGreen}, {35, 85, kWhite}},
              "fills");
}

TEST(EmfReaderTest, StretchedBitmap) {
  Emf emf(100, 100);
  // A 2 x 2 bottom-up 24-bit DIB: bottom row red, green; top row blue, white.
  Bytes dib;
  // A 40-byte header: 2 x 2, one plane, 24 bits, 16 bytes of pixels, and the remaining fields
  // zero.
  dib.U32Le(40).U32Le(2).U32Le(2).U16Le(1).U16Le(24).U32Le(0).U32Le(16).U32Le(0).U32Le(0)
      .U32Le(0).U32Le(0);
  // Each 6-byte row of blue, green, red triples is padded to 8 bytes, and the bottom row comes
  // first.
  dib.Raw({0, 0, 255, 0, 255, 0, 0, 0}).Raw({255, 0, 0, 255, 255, 255, 0, 0});
  // The fixed part of the record is 80 bytes, so the header sits at 80 and the pixels at 120.
  const uint32_t header = 80, size = header + static_cast<uint32_t>(dib.Size());
  Bytes& b = emf.Raw();
  b.U32Le(81).U32Le(size).U32Le(0).U32Le(0).U32Le(0).U32Le(0);
  b.U32Le(40).U32Le(40).U32Le(0).U32Le(0).U32Le(2).U32Le(2);   // dest x, y; src x, y, w, h
  b.U32Le(header).U32Le(40).U32Le(header + 40).U32Le(16);      // bmi and bits
  // The 2 x 2 source is stretched to 20 x 20 at (40, 40), so each pixel covers 10 x 10. (45, 45)
  // is the top-left blue pixel, while (39, 45) and (60, 60) lie outside.
  b.U32Le(0).U32Le(0x00CC0020).U32Le(20).U32Le(20);            // usage, rop, dest w, h
  b.Raw(dib);
  ImageBuffer picture;
  ASSERT_TRUE(Render(emf.Finish(), picture));
  CheckPixels(picture,
              {{45, 45, kBlue}, {55, 45, kWhite}, {45, 55, kRed}, {55, 55, kGreen},
               {39, 45, kWhite}, {60, 60, kWhite}},
              "bitmap");
}

TEST(EmfReaderTest, DamagedFilesFail) {
  const std::vector<uint8_t> good = Emf(50, 50).Rectangle(5, 5, 20, 20).Finish();
  // Returns a copy with a 32-bit little-endian value written at the offset, or an unchanged copy
  // when the offset is past the end.
  auto with = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> copy = good;
    const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    if (copy.size() >= at + 4) std::copy(le, le + 4, copy.begin() + static_cast<ptrdiff_t>(at));
    return copy;
  };
  // Offsets follow the header layout: 0 is the type, 4 the size and 40 the signature. 92 is the
  // size of the first record, which starts at 88.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"no signature", with(40, 0x12345678)},
      {"not a header first", with(0, 2)},
      {"header larger than the file", with(4, 100000)},
      {"record size zero", with(92, 0)},
      {"record size not a multiple of 4", with(92, 26)},
      {"record past the end", with(92, 0x7FFFFFF0)},
  };
  for (const auto& c : cases) {
    ImageBuffer picture;
    EXPECT_FALSE(Render(c.file, picture)) << c.name;
  }
  // Offset 32 is the frame's right edge, now equal to its left. Offset 16 is the bounds' right
  // edge, set to -1, which is before its left of 0.
  std::vector<uint8_t> empty = with(32, 0);  // frame right at its left
  for (int i = 0; i < 4; ++i) empty[16 + i] = 0xFF;  // bounds right before left
  ImageBuffer picture;
  EXPECT_FALSE(Render(empty, picture)) << "empty frame and bounds";
  // Cut inside any record: fails, whatever the record.
  for (size_t size = 0; size < good.size(); ++size) {
    // The header alone ends at 88 and the rectangle record at 112. Cuts there end on a record
    // boundary, so the loop skips them.
    if (size == 88 || size == 88 + 24) continue;  // whole records
    ImageBuffer picture;
    EXPECT_FALSE(Render(std::vector<uint8_t>(good.begin(), good.begin() + size), picture))
        << size;
  }
}

// --- Windows metafiles --------------------------------------------------------

// A placeable WMF of `width` x `height` logical units at `per_inch` units per
// inch, its window covering the same box.
class Wmf {
 public:
  // Writes the 22-byte placeable header, ending in the XOR of its first ten 16-bit words, then the
  // 18-byte standard header, whose size and largest-record fields Finish fills in. header_ marks
  // where the standard header starts.
  Wmf(int width, int height, int per_inch) {
    bytes_.U32Le(0x9AC6CDD7).U16Le(0).U16Le(0).U16Le(0).U16Le(width).U16Le(height);
    bytes_.U16Le(per_inch).U32Le(0);
    uint16_t checksum = 0;
    for (size_t i = 0; i < 20; i += 2) checksum ^= bytes_.Data()[i] | (bytes_.Data()[i + 1] << 8);
    bytes_.U16Le(checksum);
    header_ = bytes_.Size();
    bytes_.U16Le(1).U16Le(9).U16Le(0x300).U32Le(0).U16Le(4).U32Le(0).U16Le(0);
    Record(0x020B, {0, 0}).Record(0x020C, {height, width});  // window origin and extent
  }
  // Size is in 16-bit words: two for the size, one for the function and one per parameter. The
  // largest size seen is kept for the header.
  Wmf& Record(uint16_t function, std::initializer_list<int> words) {
    bytes_.U32Le(static_cast<uint32_t>(3 + words.size())).U16Le(function);
    for (int w : words) bytes_.U16Le(static_cast<uint32_t>(w));
    max_record_ = std::max<uint32_t>(max_record_, static_cast<uint32_t>(3 + words.size()));
    return *this;
  }
  Wmf& Brush(Rgb c) {
    // Red goes in the low byte and green in the high byte of the second word, and blue in the
    // third word.
    return Record(0x02FC, {0, c.red | (c.green << 8), c.blue, 0});
  }
  Wmf& NullPen() { return Record(0x02FA, {5, 0, 0, 0, 0}); }
  Bytes& Raw() { return bytes_; }
  // Appends the empty end record, then writes the word count from header_ at header_ + 6 and the
  // largest record size at header_ + 12.
  std::vector<uint8_t> Finish() {
    Record(0, {});
    std::vector<uint8_t> data = bytes_.Data();
    const uint32_t words = static_cast<uint32_t>((data.size() - header_) / 2);
    for (int i = 0; i < 4; ++i) data[header_ + 6 + i] = static_cast<uint8_t>(words >> (8 * i));
    for (int i = 0; i < 4; ++i) data[header_ + 12 + i] = static_cast<uint8_t>(max_record_ >> (8 * i));
    return data;
  }

 private:
  Bytes bytes_;
  size_t header_ = 0;
  uint32_t max_record_ = 0;
};

TEST(WmfReaderTest, PlaceableBoxAt96DotsPerInch) {
  // 1000 x 500 units at 1000 per inch is one inch by half an inch, which gives 96 x 48 pixels; one
  // unit is 0.096 pixel.
  Wmf wmf(1000, 500, 1000);
  // Each new object is selected by its slot, 0, 1 and 2 in the order they were created.
  wmf.Brush(kRed).Record(0x012D, {0}).NullPen().Record(0x012D, {1});
  wmf.Record(0x041B, {400, 500, 100, 100});  // rectangle: bottom, right, top, left
  wmf.Brush(kBlue).Record(0x012D, {2});
  // Left 700, top 250, right 1000 and bottom 500 scale to 67..96 by 24..48. (81, 36) is near the
  // ellipse's centre, and (60, 10) lies outside both shapes.
  wmf.Record(0x0418, {500, 1000, 250, 700});  // ellipse
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadWmf(wmf.Finish(), picture, params));
  EXPECT_EQ(picture.Width(), 96);
  EXPECT_EQ(picture.Height(), 48);
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  CheckPixels(picture, {{30, 25, kRed}, {2, 2, kWhite}, {60, 10, kWhite}, {81, 36, kBlue}},
              "wmf");
}

TEST(WmfReaderTest, PensObjectSlotsSavedStatesAndBitmaps) {
  Wmf wmf(100, 100, 96);  // one unit a pixel
  // A pen of width 10 with green in the high byte of its colour word.
  wmf.Record(0x02FA, {0, 10, 0, 0x00FF << 8, 0}).Record(0x012D, {0});  // green pen, width 10
  // A horizontal line at y = 50, so (50, 47) and (50, 53) are within the 10-pixel pen and (50, 58)
  // is not.
  wmf.Record(0x0214, {50, 0}).Record(0x0213, {50, 99});                 // y before x
  // The pen's slot goes; the next object takes it.
  wmf.Record(0x01F0, {0}).Brush(kBlue).Brush(kRed).NullPen();
  // Slot 0 now holds the blue brush and slot 2 the null pen.
  wmf.Record(0x012D, {0}).Record(0x012D, {2});
  // Points (10, 10), (40, 10) and (10, 40): (15, 15) is inside, and (35, 35) lies beyond the long
  // side.
  wmf.Record(0x0324, {3, 10, 10, 40, 10, 10, 40});  // polygon
  // Red is selected and saved, blue replaces it, and then the state is restored with -1 written as
  // a 16-bit word.
  wmf.Record(0x012D, {1}).Record(0x001E, {}).Record(0x012D, {0}).Record(0x0127, {0xFFFF});
  wmf.Record(0x041B, {90, 90, 60, 60});  // red again after the restore
  // STRETCHDIB of a 2 x 2 bottom-up DIB: bottom row red, green; top blue, white.
  Bytes dib;
  // The same 2 x 2 DIB as in the EMF test, with the last four header fields written as sixteen
  // zero bytes.
  dib.U32Le(40).U32Le(2).U32Le(2).U16Le(1).U16Le(24).U32Le(0).U32Le(16).Zeros(16);
  dib.Raw({0, 0, 255, 0, 255, 0, 0, 0}).Raw({255, 0, 0, 255, 255, 255, 0, 0});
  // The last four words place a 20 x 20 copy at x 10, y 60. So (12, 62) is the top-left blue pixel
  // and (28, 78) the bottom-right green one.
  std::vector<int> words = {0x0020, 0x00CC, 0, 2, 2, 0, 0, 20, 20, 60, 10};
  // The DIB's 56 bytes follow as little-endian 16-bit words.
  for (size_t i = 0; i < dib.Size(); i += 2) words.push_back(dib.Data()[i] | (dib.Data()[i + 1] << 8));
  Bytes& raw = wmf.Raw();
  raw.U32Le(static_cast<uint32_t>(3 + words.size())).U16Le(0x0F43);
  for (int w : words) raw.U16Le(static_cast<uint32_t>(w));
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadWmf(wmf.Finish(), picture, params));
  ASSERT_EQ(picture.Width(), 100);
  CheckPixels(picture,
              {{50, 47, kGreen}, {50, 53, kGreen}, {50, 58, kWhite}, {15, 15, kBlue},
               {35, 35, kWhite}, {75, 75, kRed}, {59, 75, kWhite},
               {12, 62, kBlue}, {28, 62, kWhite}, {12, 78, kRed}, {28, 78, kGreen}},
              "wmf objects");
}

TEST(WmfReaderTest, LongSideCapped) {
  Wmf wmf(30000, 10000, 100);  // 300 x 100 inches
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(ReadWmf(wmf.Finish(), picture, params));
  // 300 inches at 96 per inch is 28800 pixels, capped to 4096. The height keeps a third of that,
  // about 1365.
  EXPECT_EQ(picture.Width(), 4096);
  EXPECT_NEAR(picture.Height(), 1365, 1);
}

TEST(WmfReaderTest, DamagedFilesFail) {
  const std::vector<uint8_t> good = Wmf(100, 100, 100).Record(0x041B, {90, 90, 10, 10}).Finish();
  // The first record follows the 22-byte placeable header and the 18-byte standard header.
  const size_t first_record = 22 + 18;
  auto with_word = [&](size_t at, uint16_t value) {
    std::vector<uint8_t> copy = good;
    if (copy.size() >= at + 2) {
      copy[at] = static_cast<uint8_t>(value);
      copy[at + 1] = static_cast<uint8_t>(value >> 8);
    }
    return copy;
  };
  // Offsets 22 and 24 are the standard header's first two words. A first record of 2 words is
  // shorter than a record header, and 0x7FFF runs past the end. Dropping three bytes cuts the
  // 6-byte end record.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
  } cases[] = {
      {"header type", with_word(22, 7)},
      {"header size", with_word(24, 12)},
      {"record shorter than its header", with_word(first_record, 2)},
      {"record past the end", with_word(first_record, 0x7FFF)},
      {"cut inside the end record", std::vector<uint8_t>(good.begin(), good.end() - 3)},
  };
  for (const auto& c : cases) {
    ImageBuffer picture;
    IOParams params;
    EXPECT_FALSE(ReadWmf(c.file, picture, params)) << c.name;
  }
}

}  // namespace
}  // namespace quorrel
