/*
 * Tests WriteGif by reading its bytes at fixed offsets and by reading the output back through
 * OpenGifFrames. The offsets assume the layout that every test here relies on: a 13-byte header
 * and screen descriptor, a 256-entry global colour table, a graphic control extension, then the
 * image descriptor. The cases cover palette order, record fields, exact and reduced colour sets,
 * transparency from the alpha plane, bilevel pictures, short streams and, where it is installed,
 * ImageMagick.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imageio/io_error.h"
#include "imageio/formats/readers.h"
#include "imageio/formats/writers.h"
#include "imageio/io_params.h"
#include "writer_fixtures.h"

namespace quorrel {
namespace {

using testing::MakeBilevel;
using testing::RunCommand;
using testing::SamePixels;
using testing::ShortStream;
using testing::TempFolder;
using testing::ToolInstalled;
using testing::U16At;
using testing::WriteFileBytes;

// 6 bytes of signature plus 7 of screen descriptor; width and height sit at offsets 6 and 8.
constexpr size_t kTable = 13;             // global colour table
// The offsets treat the table as 768 bytes, 256 entries of 3, whether the picture has 2 colours or
// 300.
constexpr size_t kControl = 13 + 768;     // graphic control extension
// The control extension takes 8 bytes.
constexpr size_t kDescriptor = kControl + 8;

// A picture of `distinct` colours, pixel i taking colour i % distinct; the
// colours are spread over the cube and all differ.
void MakeColours(ImageBuffer& picture, int32_t width, int32_t height, uint32_t distinct) {
  picture.AllocateImage(width, height, px24RGB);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = picture.Scanline(y);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t i = static_cast<uint32_t>(y * width + x) % distinct;
      const uint32_t key = i * 2654435761u >> 8;  // distinct for i < 2^24
      // The low key byte goes to blue, the next to green and the next to red.
      row[3 * x] = static_cast<uint8_t>(key);
      row[3 * x + 1] = static_cast<uint8_t>(key >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(key >> 16);
    }
  }
}

// Writes through a memory stream; a throw fails the test, and whatever bytes were written are
// still returned.
std::vector<uint8_t> Written(ImageBuffer& picture, const IOParams& params = IOParams{}) {
  MemoryStream out;
  EXPECT_NO_THROW(WriteGif(out, picture, params));
  return out.bytes();
}

// The file's first frame through our GIF reader.
bool ReadBack(const std::vector<uint8_t>& file, ImageBuffer& picture, IOParams& params) {
  std::unique_ptr<PageReader> reader = OpenGifFrames(file);
  // A file that does not hold exactly one frame counts as a failed read.
  if (reader == nullptr || reader->PageCount() != 1) return false;
  return reader->ReadPage(0, picture, params);
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t count) {
  return std::vector<uint8_t>(b.begin() + static_cast<ptrdiff_t>(at),
                              b.begin() + static_cast<ptrdiff_t>(at + count));
}

TEST(GifWriter, ByteLayoutOfAnOutputItem) {
  ImageBuffer picture;
  picture.AllocateImage(5, 3, px24RGB);
  picture.FillWith(MakeColorValue(10, 20, 30));
  picture.Scanline(2)[3 * 4] = 99;  // one blue 99 pixel, last in the scan
  const std::vector<uint8_t> b = Written(picture);
  ASSERT_GT(b.size(), kDescriptor + 12);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF89a");
  EXPECT_EQ(U16At(b, 6), 5u);
  EXPECT_EQ(U16At(b, 8), 3u);
  EXPECT_EQ(Slice(b, 10, 3), (std::vector<uint8_t>{0xF7, 0, 0}));  // flags, background, aspect
  // The two colours in first-seen order as red, green, blue, then black.
  EXPECT_EQ(Slice(b, kTable, 6), (std::vector<uint8_t>{10, 20, 30, 10, 20, 99}));
  // The rest of the 256-entry table is zero: 762 bytes after the two colours.
  EXPECT_EQ(Slice(b, kTable + 6, 762), std::vector<uint8_t>(762, 0));
  EXPECT_EQ(Slice(b, kControl, 8), (std::vector<uint8_t>{0x21, 0xF9, 4, 0x08, 0, 0, 0, 0}));
  EXPECT_EQ(Slice(b, kDescriptor, 11),
            (std::vector<uint8_t>{0x2C, 0, 0, 0, 0, 5, 0, 3, 0, 0x00, 8}));  // then code size 8
  // The image data's closing 0 block, the empty comment, the trailer.
  EXPECT_EQ(Slice(b, b.size() - 5, 5), (std::vector<uint8_t>{0, 0x21, 0xFE, 0, 0x3B}));
}

TEST(GifWriter, RecordFieldsReachTheFile) {
  ImageBuffer picture;
  MakeColours(picture, 7, 19, 40);
  const std::string long_comment(300, 'x');
  IOParams params;
  params.gif_comments = {"hello", "", long_comment};
  params.gif_interlaced = true;
  // 0x1234 lands in the control block low byte first, as 0x34 then 0x12.
  params.gif_delay = 0x1234;
  params.gif_x_offset = 3;
  params.gif_y_offset = 2;
  const uint8_t* second = picture.Scanline(0) + 3;  // the second colour seen
  params.gif_background = ColorTriple{second[0], second[1], second[2]};
  params.gif_has_transparency = true;
  params.gif_transparent_color = ColorTriple{1, 2, 3};  // not in the picture: index 0
  const std::vector<uint8_t> b = Written(picture, params);
  // Index 1 because the palette is in first-seen order and the background is the second colour
  // seen.
  EXPECT_EQ(b[11], 1);  // background index
  EXPECT_EQ(Slice(b, kControl, 8), (std::vector<uint8_t>{0x21, 0xF9, 4, 0x09, 0x34, 0x12, 0, 0}));
  // Offset (3, 2) and size 7 x 19, low bytes first; the flags byte is nonzero here, unlike the
  // non-interlaced case above.
  EXPECT_EQ(Slice(b, kDescriptor, 10), (std::vector<uint8_t>{0x2C, 3, 0, 2, 0, 7, 0, 19, 0, 0x40}));
  // Comment: "hello" in one sub-block, the long one in 255 + 45, no empty block.
  std::vector<uint8_t> comment = {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 255};
  comment.insert(comment.end(), 255, 'x');
  comment.push_back(45);
  comment.insert(comment.end(), 45, 'x');
  comment.push_back(0);
  comment.push_back(0x3B);
  ASSERT_GT(b.size(), comment.size());
  EXPECT_EQ(Slice(b, b.size() - comment.size(), comment.size()), comment);

  // Interlaced rows come back in place.
  ImageBuffer back;
  IOParams read;
  ASSERT_TRUE(ReadBack(b, back, read));
  // Only colours are compared, so the alpha plane of the read-back is dropped first.
  back.DropAlphaPlane(false, 0);
  EXPECT_TRUE(SamePixels(picture, back));
}

TEST(GifWriter, ExactCasesReadBackIdentically) {
  struct Case {
    const char* what;
    int32_t width, height;
    uint32_t distinct;  // 0: every grey level
  } cases[] = {
      {"200 colours", 40, 30, 200},
      {"256 colours", 64, 9, 256},
      {"grey levels", 256, 3, 0},
  };
  for (const Case& c : cases) {
    ImageBuffer picture;
    // Grey x + y over 256 x 3 covers all 256 levels in row 0 and wraps past 255 in the later rows,
    // so there are exactly 256 colours.
    if (c.distinct == 0) {
      picture.AllocateImage(c.width, c.height, px24RGB);
      for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
          for (int k = 0; k < 3; ++k) picture.Scanline(y)[3 * x + k] = static_cast<uint8_t>(x + y);
    } else {
      MakeColours(picture, c.width, c.height, c.distinct);
    }
    ImageBuffer back;
    IOParams read;
    // With at most 256 colours the palette holds every one, so the read-back must be exact.
    ASSERT_TRUE(ReadBack(Written(picture), back, read)) << c.what;
    EXPECT_TRUE(SamePixels(picture, back)) << c.what;
  }
}

// City-block distance between two three-byte colours.
int Distance(const uint8_t* a, const uint8_t* b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

TEST(GifWriter, ManyColoursAreReducedToTheNearestOf256) {
  ImageBuffer picture;
  // Blue x + y, green 2y, red 2x; green and red fix x and y, so all 10,000 pixels differ.
  picture.AllocateImage(100, 100, px24RGB);
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      uint8_t* p = picture.Scanline(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x + y);
      p[1] = static_cast<uint8_t>(2 * y);
      p[2] = static_cast<uint8_t>(2 * x);
    }
  const std::vector<uint8_t> file = Written(picture);
  // The palette: 256 entries as blue, green, red for comparing with pixels.
  std::vector<uint8_t> palette;
  // The file stores red, green, blue, so reversing each entry matches the buffer's blue-first
  // pixels.
  for (size_t i = 0; i < 256; ++i)
    palette.insert(palette.end(), {file[kTable + 3 * i + 2], file[kTable + 3 * i + 1], file[kTable + 3 * i]});
  ImageBuffer back;
  IOParams read;
  ASSERT_TRUE(ReadBack(file, back, read));
  ASSERT_EQ(back.Width(), 100);
  int64_t error = 0;
  for (int32_t y = 0; y < 100; ++y)
    for (int32_t x = 0; x < 100; ++x) {
      const uint8_t* original = picture.Scanline(y) + 3 * x;
      const uint8_t* got = back.Scanline(y) + 3 * x;
      // Each pixel must come back as a colour at the smallest distance any entry has; when several
      // entries tie, any of them passes.
      int best = 1 << 30;
      for (size_t i = 0; i < 256; ++i) best = std::min(best, Distance(original, &palette[3 * i]));
      ASSERT_EQ(Distance(original, got), best) << x << "," << y;  // a palette entry, the nearest
      error += best;
    }
  // Mean distance per pixel, by integer division, must be at most 20.
  EXPECT_LE(error / 10000, 20);
}

TEST(GifWriter, AlphaPlaneTakesTheLastIndex) {
  ImageBuffer picture;
  MakeColours(picture, 8, 4, 300);  // more colours than the 255 left
  ImageBuffer* alpha = picture.AlphaPlane();
  ASSERT_NE(alpha, nullptr);
  // Two pixels are made non-opaque, one at 0 and one at 128; the rest keep the plane's initial
  // values and read back opaque.
  alpha->Scanline(1)[2] = 0;
  alpha->Scanline(3)[7] = 128;
  const std::vector<uint8_t> b = Written(picture);
  // Transparent index 255 is in the control block, and its table entry is black.
  EXPECT_EQ(Slice(b, kControl, 8), (std::vector<uint8_t>{0x21, 0xF9, 4, 0x09, 0, 0, 255, 0}));
  EXPECT_EQ(Slice(b, kTable + 3 * 255, 3), (std::vector<uint8_t>{0, 0, 0}));
  ImageBuffer back;
  IOParams read;
  ASSERT_TRUE(ReadBack(b, back, read));
  ImageBuffer* back_alpha = back.ExistingAlphaPlane();
  ASSERT_NE(back_alpha, nullptr);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      const bool clear = (y == 1 && x == 2) || (y == 3 && x == 7);
      // The pixel set to 128 comes back fully clear, like the one set to 0.
      EXPECT_EQ(back_alpha->Scanline(y)[x], clear ? 0 : 255) << x << "," << y;
    }
}

TEST(GifWriter, BilevelPictureComesBackBlackAndWhite) {
  ImageBuffer picture;
  MakeBilevel(picture, 13, 7);
  ImageBuffer back;
  IOParams read;
  ASSERT_TRUE(ReadBack(Written(picture), back, read));
  ImageBuffer expected;
  // Expected is the bilevel picture converted to 24 bits, and the read-back is converted the same
  // way, so only black and white are compared.
  expected.AssignFrom(picture);
  ASSERT_TRUE(expected.ConvertTo(px24RGB));
  back.ConvertTo(px24RGB);
  EXPECT_TRUE(SamePixels(expected, back));
}

TEST(GifWriter, ShortWriteFails) {
  ImageBuffer picture;
  MakeColours(picture, 50, 50, 1000);
  // 1000 colours force the reducing path, and the full output size sets the limits tried.
  const size_t full = Written(picture).size();
  // Limits run from nothing up to one byte short, each cutting a different part of the file, and
  // every one must throw WriteError.
  for (uint64_t limit : {uint64_t{0}, uint64_t{5}, uint64_t{kControl + 3}, uint64_t{full / 2},
                         uint64_t{full - 1}}) {
    ShortStream out(limit);
    EXPECT_THROW(WriteGif(out, picture, IOParams{}), WriteError) << limit;
  }
  // A stream of exactly the full size must be enough.
  ShortStream enough(full);
  EXPECT_NO_THROW(WriteGif(enough, picture, IOParams{}));
}

TEST(GifWriter, ImageMagickReadsTheFile) {
  // Skipped rather than failed where identify is absent.
  if (!ToolInstalled("/usr/bin/identify")) GTEST_SKIP() << "ImageMagick is not installed";
  TempFolder folder;
  ImageBuffer picture;
  MakeColours(picture, 33, 21, 5000);
  WriteFileBytes(folder.File("a.gif"), Written(picture));
  int status = -1;
  // Prints format and size only, so the report must be exactly "GIF 33x21"; a nonzero status fails
  // and shows the report.
  std::string report = RunCommand("/usr/bin/identify -format '%m %wx%h' " + folder.File("a.gif"), &status);
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report, "GIF 33x21");
}

}  // namespace
}  // namespace quorrel
