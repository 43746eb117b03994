/*
 * Tests how MultiImageIO, reached through a ThumbnailList, turns a file on disk into list items:
 * one per TIFF page, GIF frame, icon image or DCX page. Each item carries its own IOParams record.
 * The fixture helpers write real files into a per-test temporary directory and load them. Loading
 * reports progress, a finish callback and a single repaint. A load that fails partway keeps the
 * items already made and sets the abort flag, while missing files of some formats throw IoError
 * instead. GIF frames are checked as whole composed screens, and a DCX file is assembled by hand
 * from PCX pages.
 */
#include "imageio/multi_image_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/byte_stream.h"
#include "imageio/file_type.h"
#include "imageio/formats/writers.h"
#include "imageio/io_error.h"
#include "imageio/single_image_reader.h"
#include "imageio/thumbnail_list.h"
#include "support/image_fixtures.h"

namespace quorrel {
namespace {

using fixtures::GifFrame;
using fixtures::Rgb8;
using fixtures::TiffPage;

// Each test gets a fresh temporary directory and an empty list. io() is that list's loader, so
// every Load adds items to list_.
class MultiImageIOTest : public ::testing::Test {
 protected:
  MultiImageIO& io() { return list_.MultiImage(); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  void Load(const std::string& path) { io().AddFramesFromFile(path); }
  std::vector<int> Widths() {
    std::vector<int> widths;
    // Collects item widths in list order, so a single vector comparison checks the count, the
    // order and the sizes together.
    for (int i = 0; i < list_.ItemCount(); ++i) widths.push_back(list_.ItemPictureWidth(i));
    return widths;
  }

  fixtures::TempDir dir_;
  ThumbnailList list_;
};

std::vector<TiffPage> PagesOfWidths(std::initializer_list<int> widths) {
  std::vector<TiffPage> pages;
  int seed = 0;
  // Every page is 6 high with a third value of 8 and its own seed, so widths tell the pages apart.
  for (int width : widths) pages.push_back(TiffPage{width, 6, 8, seed++});
  return pages;
}

TEST_F(MultiImageIOTest, EveryTiffPageBecomesAnItemInPageOrder) {
  const std::string path = File("scan.tif");
  fixtures::WriteTiff(path, PagesOfWidths({4, 5, 6, 7, 8}));
  std::vector<int> progress;
  int finished = 0;
  int repaints = 0;
  io().on_progress = [&](int percentage) { progress.push_back(percentage); };
  io().on_finish_work = [&] { ++finished; };
  list_.SetOnRepaint([&] { ++repaints; });

  Load(path);
  EXPECT_FALSE(io().Aborted());
  EXPECT_EQ(Widths(), (std::vector<int>{4, 5, 6, 7, 8}));
  for (int k = 0; k < 5; ++k) {
    const IOParams& record = list_.Item(k).params;
    EXPECT_EQ(record.image_index, k);
    EXPECT_EQ(record.file_type, ftTiff);
    EXPECT_EQ(record.file_name, path);
    EXPECT_EQ(record.dpi_x, 72);
    EXPECT_FALSE(record.native_pixel_format);
    EXPECT_EQ(list_.Item(k).picture.PixelFormat(), px24RGB);
  }
  // Progress starts at 0 and rises by 100 / 5 = 20 per page, giving six values for five pages.
  EXPECT_EQ(progress, (std::vector<int>{0, 20, 40, 60, 80, 100}));
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(repaints, 1);  // painting was suspended for the whole file
  // Loading into an empty list leaves no current item.
  EXPECT_EQ(list_.CurrentItem(), -1);
}

TEST_F(MultiImageIOTest, DamagedThirdTiffPageStopsAfterTwoItems) {
  const std::string path = File("damaged.tif");
  fixtures::WriteTiff(path, PagesOfWidths({4, 5, 6, 7, 8}));
  // The index 2 is zero-based, so pages 0 and 1 load and the third page stops the file with the
  // abort flag rather than a throw.
  fixtures::DamageTiffPage(path, 2);
  Load(path);
  EXPECT_TRUE(io().Aborted());
  EXPECT_EQ(Widths(), (std::vector<int>{4, 5}));
}

TEST_F(MultiImageIOTest, TiffPagesWithoutResolutionGet300Dpi) {
  const std::string path = File("nodpi.tiff");
  // Pages from PagesOfWidths report 72 dpi, as the first test shows; this page, with a fifth value
  // of 0, gets 300.
  fixtures::WriteTiff(path, {TiffPage{4, 4, 8, 0, 0}});
  Load(path);
  ASSERT_EQ(list_.ItemCount(), 1);
  EXPECT_EQ(list_.Item(0).params.dpi_x, 300);
  EXPECT_EQ(list_.Item(0).params.dpi_y, 300);
}

TEST_F(MultiImageIOTest, ItemsGoBeforeTheCurrentItem) {
  // Three empty items of width 0 are added, and item 1 is made current.
  for (int i = 0; i < 3; ++i) list_.AppendItem();
  list_.Click(1);
  const std::string path = File("three.tif");
  fixtures::WriteTiff(path, PagesOfWidths({4, 5, 6}));
  Load(path);
  // The new items are inserted at the current position 1. The old current item moves to 4 and
  // stays current and alone in the selection.
  EXPECT_EQ(Widths(), (std::vector<int>{0, 4, 5, 6, 0, 0}));
  EXPECT_EQ(list_.CurrentItem(), 4);
  EXPECT_EQ(list_.Selection(), (std::vector<int>{4}));
}

TEST_F(MultiImageIOTest, SameFileTwiceAppendsItsItemsTwice) {
  const std::string path = File("two.tif");
  fixtures::WriteTiff(path, PagesOfWidths({4, 9}));
  Load(path);
  Load(path);
  EXPECT_EQ(Widths(), (std::vector<int>{4, 9, 4, 9}));
  // No deduplication happens, and image_index counts within the file, so item 3 is page 1 again.
  EXPECT_EQ(list_.Item(3).params.image_index, 1);
}

TEST_F(MultiImageIOTest, BilevelPicturesLoadAsOneBitAndPalettesAsRgb) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
    PixelFormatValue format;
  };
  const Case cases[] = {
      {"bw.tif", [](const std::string& p) { fixtures::WriteTiff(p, {TiffPage{9, 3, 1}}); }, px1g},
      {"bw.bmp", [](const std::string& p) { fixtures::WriteBytes(p, fixtures::BmpBytes(9, 3, 1)); },
       px1g},
      {"colour.bmp",
       [](const std::string& p) { fixtures::WriteBytes(p, fixtures::BmpBytes(9, 3, 24)); }, px24RGB},
      {"palette.png",
       [](const std::string& p) { fixtures::WritePng(p, 9, 3, fixtures::PngKind::kPalette); },
       px24RGB},
      {"bw.png", [](const std::string& p) { fixtures::WritePng(p, 9, 3, fixtures::PngKind::kGray1); },
       px1g},
      {"photo.jpg", [](const std::string& p) { fixtures::WriteJpeg(p, 9, 3); }, px24RGB},
  };
  for (const Case& c : cases) {
    // Each case uses its own list, so the count of 1 belongs to that file alone.
    ThumbnailList list;
    const std::string path = File(c.name);
    c.write(path);
    list.MultiImage().AddFramesFromFile(path);
    ASSERT_EQ(list.ItemCount(), 1) << c.name;
    EXPECT_EQ(list.ItemPictureWidth(0), 9) << c.name;
    EXPECT_EQ(list.ItemPictureHeight(0), 3) << c.name;
    // One-bit sources stay px1g, while the palette PNG, 24-bit BMP and JPEG all arrive as px24RGB.
    EXPECT_EQ(list.Item(0).picture.PixelFormat(), c.format) << c.name;
  }
}

TEST_F(MultiImageIOTest, ContentChoosesTheReaderOfASingleImage) {
  // The content is PNG under a .jpg name. The PNG reader decodes it, and the record keeps the name
  // as given.
  const std::string png_as_jpg = File("really_png.jpg");
  fixtures::WritePng(png_as_jpg, 6, 5, fixtures::PngKind::kRgb);
  Load(png_as_jpg);
  ASSERT_EQ(list_.ItemCount(), 1);
  EXPECT_EQ(list_.ItemPictureWidth(0), 6);
  EXPECT_EQ(list_.Item(0).params.file_type, ftPng);
  EXPECT_EQ(list_.Item(0).params.file_name, png_as_jpg);
  EXPECT_FALSE(io().Aborted());
}

TEST_F(MultiImageIOTest, FilesThatGiveNoItem) {
  struct Case {
    const char* name;
    fixtures::ByteVector bytes;
  };
  fixtures::ByteVector jpeg;
  {
    const std::string scratch = File("scratch.jpg");
    fixtures::WriteJpeg(scratch, 4, 4);
    jpeg = fixtures::ReadBytes(scratch);
  }
  const std::string ps = "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\nnewpath 0 0 moveto showpage\n";
  const std::string pdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
  const Case cases[] = {
      {"jpeg.gif", jpeg},                                  // GIF loader cannot open it
      {"random.xyz", fixtures::ByteVector(300, 0x5A)},     // video path cannot play it
      {"print.ps", fixtures::ByteVector(ps.begin(), ps.end())},
      {"print.EPS", fixtures::ByteVector(ps.begin(), ps.end())},
      {"doc.pdf", fixtures::ByteVector(pdf.begin(), pdf.end())},
      {"empty.tif", {}},
  };
  // All cases load into the same list_, so a count still at 0 after each one shows that none added
  // anything.
  for (const Case& c : cases) {
    const std::string path = File(c.name);
    fixtures::WriteBytes(path, c.bytes);
    Load(path);
    EXPECT_EQ(list_.ItemCount(), 0) << c.name;
    EXPECT_TRUE(io().Aborted()) << c.name;
  }
  // A blank path only sets the abort flag; it adds nothing and throws nothing.
  Load("   ");
  EXPECT_EQ(list_.ItemCount(), 0);
  EXPECT_TRUE(io().Aborted());
}

TEST_F(MultiImageIOTest, ExtensionsInCapitalsBehaveAsSmallOnes) {
  fixtures::WriteTiff(File("PAGES.TIF"), PagesOfWidths({4, 5}));
  // BMP bytes under a capital .DIB name load like a lowercase one.
  fixtures::WriteBytes(File("DIB.DIB"), fixtures::BmpBytes(7, 2, 24));
  Load(File("PAGES.TIF"));
  Load(File("DIB.DIB"));
  EXPECT_EQ(Widths(), (std::vector<int>{4, 5, 7}));
  // A missing file under a capital page-loader extension still raises.
  EXPECT_THROW(Load(File("MISSING.TIFF")), IoError);
}

TEST_F(MultiImageIOTest, MissingFiles) {
  // The missing JPEG gives a square placeholder item of kPlaceholderSize instead of a throw.
  Load(File("missing.jpg"));
  ASSERT_EQ(list_.ItemCount(), 1);  // the single-image path keeps a placeholder
  EXPECT_EQ(list_.ItemPictureWidth(0), kPlaceholderSize);
  EXPECT_EQ(list_.ItemPictureHeight(0), kPlaceholderSize);

  // For these extensions a missing file throws IoError carrying the full path and a nonempty
  // reason. ADD_FAILURE marks a load that threw nothing.
  for (const char* name : {"missing.tif", "missing.gif", "missing.ico", "missing.dcx",
                           "missing.dcm", "missing.g3f"}) {
    try {
      Load(File(name));
      ADD_FAILURE() << name << " raised nothing";
    } catch (const IoError& error) {
      EXPECT_EQ(error.path(), File(name));
      EXPECT_FALSE(error.reason().empty());
    }
  }
  Load(File("missing.avi"));  // AVI and video paths report through the abort flag
  EXPECT_TRUE(io().Aborted());
  // The count stays 1: only the earlier placeholder exists.
  EXPECT_EQ(list_.ItemCount(), 1);
}

// Reads pixel (x, y) of a px24RGB picture and its alpha.
struct Pixel {
  Rgb8 color;
  int alpha;
  bool operator==(const Pixel&) const = default;
};

Pixel PixelAt(ImageBuffer& picture, int x, int y) {
  // A px24RGB row stores blue, green, red per pixel at 3 * x bytes in, so the bytes are reversed
  // into Rgb8. A picture without an alpha plane counts as alpha 255.
  const uint8_t* p = picture.Scanline(y) + 3 * x;
  const Rgb8 color{p[2], p[1], p[0]};
  return Pixel{color, picture.HasAlphaPlane() ? picture.AlphaPlane()->Scanline(y)[x] : 255};
}

// Lets gtest print a Pixel when an EXPECT_EQ fails.
std::ostream& operator<<(std::ostream& out, const Pixel& pixel) {
  return out << "(" << int(pixel.color.red) << "," << int(pixel.color.green) << ","
             << int(pixel.color.blue) << " a" << pixel.alpha << ")";
}

TEST_F(MultiImageIOTest, AnimatedGifItemsShowTheWholeComposedScreen) {
  const Rgb8 red{200, 0, 0}, green{0, 200, 0}, blue{0, 0, 200}, black{0, 0, 0};
  // Palette index 0 is red, 1 green, 2 blue and 3 black. The background pixels are expected red
  // with alpha 0.
  const std::vector<Rgb8> colors = {red, green, blue, black};
  std::vector<GifFrame> frames = {
      {0, 0, 4, 2, 1, -1, std::vector<uint8_t>(8, 1)},  // green top half, kept
      {1, 1, 2, 2, 2, -1, std::vector<uint8_t>(4, 2)},  // blue square, restored to background
      {2, 3, 2, 1, 0, 1, {3, 1}},                       // black pixel, then a transparent one
  };
  const std::string path = File("anim.gif");
  fixtures::WriteGif(path, 4, 4, colors, 0, frames);
  Load(path);
  ASSERT_EQ(list_.ItemCount(), 3);
  const Pixel kBackground{red, 0};
  const Pixel kGreen{green, 255};
  const Pixel kBlue{blue, 255};
  const Pixel kBlack{black, 255};
  struct Expect {
    int item, x, y;
    Pixel pixel;
  };
  // Frame 2 starts from frame 1 with the blue square restored to background. That background also
  // replaces the green under (1,1), while (0,1) stays green. Frame 2's index 1 at (3,3) is
  // transparent, so the background remains there.
  const Expect expects[] = {
      {0, 0, 0, kGreen}, {0, 3, 1, kGreen}, {0, 0, 2, kBackground}, {0, 3, 3, kBackground},
      {1, 0, 0, kGreen}, {1, 1, 1, kBlue},  {1, 2, 2, kBlue},       {1, 0, 2, kBackground},
      {2, 1, 1, kBackground}, {2, 2, 2, kBackground}, {2, 0, 1, kGreen}, {2, 2, 3, kBlack},
      {2, 3, 3, kBackground},
  };
  for (int i = 0; i < 3; ++i) {
    ImageBuffer& picture = list_.Item(i).picture;
    ASSERT_EQ(picture.Width(), 4);
    ASSERT_EQ(picture.Height(), 4);
    ASSERT_EQ(picture.PixelFormat(), px24RGB);
    EXPECT_TRUE(picture.HasAlphaPlane());
    const IOParams& record = list_.Item(i).params;
    // Every item reports disposal 2 at offset 0,0, whatever the frame itself declared (1, 2 and 0
    // here).
    EXPECT_EQ(record.gif_disposal_method, 2);
    EXPECT_EQ(record.gif_x_offset, 0);
    EXPECT_EQ(record.gif_y_offset, 0);
    EXPECT_EQ(record.file_type, ftGif);
    EXPECT_EQ(record.image_index, i);
  }
  for (const Expect& e : expects) {
    EXPECT_EQ(PixelAt(list_.Item(e.item).picture, e.x, e.y), e.pixel)
        << "item " << e.item << " at " << e.x << "," << e.y;
  }
}

TEST_F(MultiImageIOTest, GifFrameLargerThanTheScreenEnlargesTheCanvas) {
  const std::vector<Rgb8> colors = {{10, 10, 10}, {250, 250, 0}};
  std::vector<GifFrame> frames = {
      {0, 0, 2, 2, 1, -1, std::vector<uint8_t>(4, 1)},
      {0, 0, 5, 3, 1, -1, std::vector<uint8_t>(15, 0)},
  };
  const std::string path = File("big.gif");
  fixtures::WriteGif(path, 2, 2, colors, 0, frames);
  Load(path);
  ASSERT_EQ(list_.ItemCount(), 2);
  EXPECT_EQ(list_.ItemPictureWidth(0), 2);
  EXPECT_EQ(list_.ItemPictureWidth(1), 5);
  EXPECT_EQ(list_.ItemPictureHeight(1), 3);
}

TEST_F(MultiImageIOTest, SingleFrameGifIsOneItem) {
  const std::vector<Rgb8> colors = {{0, 0, 0}, {255, 255, 255}, {9, 99, 199}};
  const std::string path = File("still.GIF");
  // The single frame covers the whole 3 x 2 screen, and the capital .GIF extension is still
  // recognised.
  fixtures::WriteGif(path, 3, 2, colors, 0, {{0, 0, 3, 2, 0, -1, {0, 1, 2, 2, 1, 0}}});
  Load(path);
  ASSERT_EQ(list_.ItemCount(), 1);
  EXPECT_EQ(list_.ItemPictureWidth(0), 3);
  EXPECT_EQ(list_.Item(0).params.file_type, ftGif);
}

// A lone frame that does not cover the logical screen is drawn on it at its
// offset, as the frames of an animation are; one that covers it is the
// picture as it is (above).
TEST_F(MultiImageIOTest, SingleFrameSmallerThanTheScreenIsDrawnOnTheScreen) {
  const Rgb8 red{200, 0, 0}, green{0, 200, 0}, blue{0, 0, 200};
  const std::string path = File("offset.gif");
  // The screen is 5 x 4 and the 2 x 2 frame sits at (2,1) with transparent index 2. Indices
  // {1,1,2,1} put green at (2,1), (3,1) and (3,2), and leave (2,2) transparent.
  fixtures::WriteGif(path, 5, 4, {red, green, blue}, 0, {{2, 1, 2, 2, 0, 2, {1, 1, 2, 1}}});
  Load(path);
  EXPECT_FALSE(io().Aborted());
  ASSERT_EQ(list_.ItemCount(), 1);
  ImageBuffer& picture = list_.Item(0).picture;
  ASSERT_EQ(picture.Width(), 5);
  ASSERT_EQ(picture.Height(), 4);
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  ASSERT_TRUE(picture.HasAlphaPlane());
  const Pixel background{red, 0};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      Pixel expected = background;
      if (x == 2 && y == 1) expected = Pixel{green, 255};
      if (x == 3 && y == 1) expected = Pixel{green, 255};
      if (x == 3 && y == 2) expected = Pixel{green, 255};
      // (2, 2) holds the transparent index: the background shows.
      EXPECT_EQ(PixelAt(picture, x, y), expected) << x << "," << y;
    }
  }
  const IOParams& record = list_.Item(0).params;
  // The item is the whole screen, so its record carries no frame offset.
  EXPECT_EQ(record.gif_x_offset, 0);
  EXPECT_EQ(record.gif_y_offset, 0);
}

// Two GIF files joined end to end: the first file's frames are kept, and the
// load reports that the rest was not read.
TEST_F(MultiImageIOTest, GifWithASecondHeaderKeepsTheFirstFramesAndAborts) {
  const std::vector<Rgb8> colors = {{10, 10, 10}, {250, 250, 0}};
  fixtures::WriteGif(File("a.gif"), 2, 2, colors, 0, {{0, 0, 2, 2, 1, -1, {0, 1, 1, 0}}});
  fixtures::WriteGif(File("b.gif"), 3, 3, colors, 0, {{0, 0, 3, 3, 1, -1, std::vector<uint8_t>(9, 1)}});
  fixtures::ByteVector joined = fixtures::ReadBytes(File("a.gif"));
  const fixtures::ByteVector second = fixtures::ReadBytes(File("b.gif"));
  for (bool keep_trailer : {true, false}) {
    SCOPED_TRACE(keep_trailer ? "trailer between" : "no trailer between");
    fixtures::ByteVector bytes = joined;
    if (!keep_trailer) bytes.pop_back();  // the ';' that ends the first file
    bytes.insert(bytes.end(), second.begin(), second.end());
    const std::string path = File("joined.gif");
    fixtures::WriteBytes(path, bytes);
    // The selection is cleared and every item removed, so each pass starts from an empty list.
    list_.ClearSelection();
    while (list_.ItemCount() > 0) list_.DeleteItem(0);
    Load(path);
    EXPECT_TRUE(io().Aborted());
    // Only a.gif's 2-wide frame becomes an item; nothing of b.gif is added.
    ASSERT_EQ(list_.ItemCount(), 1);
    EXPECT_EQ(list_.ItemPictureWidth(0), 2);
  }
}

// Pages of a file without a resolution get the default one, except GIF
// frames (a still frame or frames drawn on the screen), which keep none.
TEST_F(MultiImageIOTest, GifFramesKeepTheirMissingResolution) {
  fixtures::WriteTiff(File("nodpi.tif"), {TiffPage{4, 4, 8, 1, 0}});
  const std::vector<Rgb8> colors = {{0, 0, 0}, {255, 255, 255}};
  fixtures::WriteGif(File("still.gif"), 2, 2, colors, 0, {{0, 0, 2, 2, 0, -1, {0, 1, 1, 0}}});
  fixtures::WriteGif(File("moving.gif"), 2, 2, colors, 0,
                     {{0, 0, 2, 2, 0, -1, {0, 1, 1, 0}}, {0, 0, 1, 1, 0, -1, {1}}});
  const struct {
    const char* name;
    int items;
    int dpi;
  } cases[] = {{"nodpi.tif", 1, 300}, {"still.gif", 1, 0}, {"moving.gif", 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThumbnailList list;
    list.MultiImage().AddFramesFromFile(File(c.name));
    EXPECT_FALSE(list.MultiImage().Aborted());
    ASSERT_EQ(list.ItemCount(), c.items);
    for (int k = 0; k < c.items; ++k) {
      EXPECT_EQ(list.Item(k).params.dpi_x, c.dpi);
      EXPECT_EQ(list.Item(k).params.dpi_y, c.dpi);
    }
  }
}

TEST_F(MultiImageIOTest, IconImagesComeInDirectoryOrderAndCursorsAreOneItem) {
  // Images are listed in directory order 16, 48, 32, not sorted by size.
  fixtures::WriteBytes(File("app.ico"), fixtures::IconBytes({16, 48, 32}));
  Load(File("app.ico"));
  EXPECT_EQ(Widths(), (std::vector<int>{16, 48, 32}));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(list_.Item(k).params.file_type, ftIcon);
    EXPECT_EQ(list_.Item(k).params.image_index, k);
  }
  ThumbnailList cursors;
  // A cursor file with two images yields one item, the 32-wide first entry.
  fixtures::WriteBytes(File("pointer.cur"), fixtures::IconBytes({32, 16}, 2));
  cursors.MultiImage().AddFramesFromFile(File("pointer.cur"));
  ASSERT_EQ(cursors.ItemCount(), 1);
  EXPECT_EQ(cursors.ItemPictureWidth(0), 32);
  EXPECT_EQ(cursors.Item(0).params.file_type, ftCursor);
}

TEST_F(MultiImageIOTest, DcxPagesBecomeItems) {
  fixtures::ByteVector pages[2];
  for (int k = 0; k < 2; ++k) {
    // Two PCX pages, 3 and 4 wide, filled with one colour, become the DCX pages.
    ImageBuffer picture(3 + k, 2, px24RGB);
    picture.FillWith(MakeColorValue(10, 20, 30));
    MemoryStream out;
    ASSERT_NO_THROW(WritePcx(out, picture, IOParams()));
    pages[k] = out.bytes();
  }
  fixtures::ByteVector dcx;
  fixtures::PutU32Le(dcx, 0x3ADE68B1);
  // The first page follows the 4-byte magic and three 4-byte table entries: 4 + 12 = 16. The
  // second starts 16 + the size of page 0, and the entry 0 ends the table.
  const uint32_t first = 4 + 3 * 4;
  fixtures::PutU32Le(dcx, first);
  fixtures::PutU32Le(dcx, first + static_cast<uint32_t>(pages[0].size()));
  fixtures::PutU32Le(dcx, 0);
  for (const auto& page : pages) dcx.insert(dcx.end(), page.begin(), page.end());
  fixtures::WriteBytes(File("fax.dcx"), dcx);
  Load(File("fax.dcx"));
  EXPECT_EQ(Widths(), (std::vector<int>{3, 4}));
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(list_.Item(k).params.file_type, ftDcx);
    // Only a resolution of at least 2 is required, not a particular value.
    EXPECT_GE(list_.Item(k).params.dpi_x, 2);
  }
}

}  // namespace
}  // namespace quorrel
