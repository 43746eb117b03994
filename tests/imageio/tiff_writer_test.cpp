/*
 * Checks the little-endian TIFF writer against hand-built bytes, libtiff, the project's own page
 * reader and, where installed, the tiffdump, identify and tiffinfo tools. LittleEndian and
 * ExpectedTenByTenPage rebuild the exact bytes written for a 10 x 10 RGB page with default
 * parameters: two resolution rationals, the BitsPerSample triple, one uncompressed strip, then a
 * 13-entry directory and its next-page link. WriteTwoPages writes a new file, then calls the
 * writer again in insert mode on the same stream, which appends the second page and links it from
 * the first directory. Other tests pin down strip sizing, resolution fractions, alpha and bilevel
 * input, refusal of malformed files in insert mode, and the header left behind by a failed write.
 */
#include "imageio/io_error.h"
#include "imageio/formats/tiff_writer.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/formats/readers.h"
#include "imageio/formats/writers.h"
#include "imageio/io_params.h"
#include "writer_fixtures.h"

namespace quorrel {
namespace {

using testing::FileExists;
using testing::MakeBilevel;
using testing::MakePicture;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::SamePixels;
using testing::ShortStream;
using testing::TempFolder;
using testing::ToolInstalled;
using testing::U16At;
using testing::U32At;
using testing::WriteFileBytes;

// Appends TIFF fields to `bytes` least significant byte first, matching the "II" byte order the
// writer uses.
class LittleEndian {
 public:
  // Keeps only the low 16 bits of v, low byte first.
  void U16(uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  // One 12-byte directory entry. A SHORT value with count 1 still fills the 4-byte value field and
  // lands in its first two bytes, as little-endian TIFF requires; values too large for 4 bytes are
  // given as an offset instead.
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    U16(tag);
    U16(type);
    U32(count);
    U32(value);
  }
  std::vector<uint8_t> bytes;
};

// The red, green, blue bytes of every row, top to bottom.
std::vector<uint8_t> RgbRows(ImageBuffer& picture) {
  std::vector<uint8_t> bytes;
  for (int32_t r = 0; r < picture.Height(); ++r) {
    const uint8_t* row = picture.Scanline(r);
    for (int32_t x = 0; x < picture.Width(); ++x) {
      // Byte 2 of each stored pixel comes out first, so the stored order is reversed into the red,
      // green, blue order of a TIFF strip; rows carry no padding.
      bytes.push_back(row[3 * x + 2]);
      bytes.push_back(row[3 * x + 1]);
      bytes.push_back(row[3 * x]);
    }
  }
  return bytes;
}

// One 10 x 10 page of an output item, written out field by field, starting
// at `start` of the file and pointing on to `next`.
std::vector<uint8_t> ExpectedTenByTenPage(ImageBuffer& picture, uint32_t start, uint32_t next) {
  // Data comes before the directory: XResolution at start, YResolution at start + 8, BitsPerSample
  // at start + 16, the 300-byte strip at start + 22 and the directory at start + 322. For start =
  // 8 that puts the directory at 330, and the page ends after 322 + 2 + 13 × 12 + 4 = 484 bytes.
  LittleEndian page;
  for (int k = 0; k < 2; ++k) {  // XResolution, YResolution 0/1
    page.U32(0);
    page.U32(1);
  }
  // Three SHORTs don't fit an entry's 4-byte value, so they sit here and entry 258 points to start
  // + 16.
  page.U16(8);
  page.U16(8);
  page.U16(8);
  std::vector<uint8_t> strip = RgbRows(picture);
  page.bytes.insert(page.bytes.end(), strip.begin(), strip.end());
  // 13 entries follow, sorted by tag as TIFF requires.
  page.U16(13);
  page.Entry(254, 4, 1, 0);
  page.Entry(256, 4, 1, 10);
  page.Entry(257, 4, 1, 10);
  page.Entry(258, 3, 3, start + 16);
  // Compression 1 is uncompressed; PhotometricInterpretation 2 is RGB.
  page.Entry(259, 3, 1, 1);
  page.Entry(262, 3, 1, 2);
  page.Entry(273, 4, 1, start + 22);
  page.Entry(277, 3, 1, 3);
  // RowsPerStrip 10 and StripByteCounts 300 = 10 × 10 × 3: the whole picture fits one strip.
  page.Entry(278, 4, 1, 10);
  page.Entry(279, 4, 1, 300);
  page.Entry(282, 5, 1, start);
  page.Entry(283, 5, 1, start + 8);
  // ResolutionUnit 2, inches.
  page.Entry(296, 3, 1, 2);
  // Offset of the next directory; 0 ends the chain.
  page.U32(next);
  return page.bytes;
}

// Writes `first` as a new file, then inserts `second` as its second page.
void WriteTwoPages(MemoryStream& out, ImageBuffer& first, ImageBuffer& second) {
  IOParams params;
  // ASSERTs in a void helper only return from the helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well. The returned counts go from 1 to 2.
  ASSERT_EQ(WriteTiffImage(out, false, first, params), 1);
  params.image_index = 1;
  // Starts the insert call at offset 0, whatever position the first write left behind.
  ASSERT_TRUE(out.Seek(0));
  ASSERT_EQ(WriteTiffImage(out, true, second, params), 2);
}

TEST(TiffWriter, OnePageMatchesTheWorkedExampleByteForByte) {
  ImageBuffer picture;
  MakePicture(picture, 10, 10);
  MemoryStream out;
  ASSERT_EQ(WriteTiffImage(out, false, picture, IOParams{}), 1);

  LittleEndian expected;
  expected.bytes = {'I', 'I', 42, 0};
  // Header: "II", 42, then the first directory's offset 330 = 8 + 322.
  expected.U32(330);
  std::vector<uint8_t> page = ExpectedTenByTenPage(picture, 8, 0);
  expected.bytes.insert(expected.bytes.end(), page.begin(), page.end());
  // 8 header bytes plus the 484-byte page.
  ASSERT_EQ(expected.bytes.size(), 492u);
  EXPECT_EQ(out.bytes(), expected.bytes);
}

TEST(TiffWriter, SecondPageIsLinkedAfterTheFirst) {
  ImageBuffer first, second;
  MakePicture(first, 10, 10, 1);
  MakePicture(second, 10, 10, 2);
  MemoryStream out;
  ASSERT_NO_FATAL_FAILURE(WriteTwoPages(out, first, second));

  // 976 = 492 + 484: the second page is appended after the whole first file.
  ASSERT_EQ(out.bytes().size(), 976u);
  // The first directory starts at 330 and takes 2 + 13 × 12 = 158 bytes, so its next-page link
  // sits at 488; it must now point to 814 = 492 + 322, the second page's directory.
  EXPECT_EQ(U32At(out.bytes(), 488), 814u);
  std::vector<uint8_t> page = ExpectedTenByTenPage(second, 492, 0);
  EXPECT_EQ(std::vector<uint8_t>(out.bytes().begin() + 492, out.bytes().end()), page);
}

TEST(TiffWriter, InsertModeRefusesAFileThatIsNotLittleEndianTiff) {
  ImageBuffer picture;
  MakePicture(picture, 4, 4);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
  } cases[] = {
      {"big-endian header", {'M', 'M', 0, 42, 0, 0, 0, 8}},
      {"too short", {'I'}},
      {"directory beyond the end", {'I', 'I', 42, 0, 0xF0, 0, 0, 0}},
      // The first directory points back to itself.
      {"looping chain", {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 8, 0, 0, 0}},
  };
  // Each malformed file must make the writer throw and leave every byte as it was. The looping
  // case has a 0-entry directory at 8 whose link is 8 again; the beyond-the-end case points at
  // 0xF0 in an 8-byte file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryStream out;
    out.bytes() = c.file;
    IOParams params;
    params.image_index = 1;
    EXPECT_THROW(WriteTiffImage(out, true, picture, params), WriteError);
    EXPECT_EQ(out.bytes(), c.file);
  }
}

TEST(TiffWriter, StripsHoldAboutHalfAMebibyte) {
  struct Case {
    int32_t width, height;
    uint32_t rows_per_strip, strips;
  } cases[] = {
      {1000, 800, 200, 4},    // 2 400 000 bytes
      {300, 600, 600, 1},     // 540 000 bytes
      {1000, 1000, 200, 5},   // 3 000 000 bytes
      {10, 10, 10, 1},
      // Rows that do not share out evenly: the rest gets a strip of its own,
      // so the count agrees with RowsPerStrip.
      {6000, 4000, 29, 138},
      // Rows wider than a strip: one row each.
      {200000, 3, 1, 3},
  };
  // For 6000 x 4000 each row is 18 000 bytes; 29 rows make 522 000, under 524 288, and 4000 rows
  // at 29 per strip take 137 full strips plus one of 27 rows, 138 in all. For 200000 x 3 a single
  // 600 000-byte row already exceeds half a mebibyte, so each strip holds one row.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    int32_t stride = static_cast<int32_t>(RowStrideFor(c.width, 24));
    TiffStripLayout layout = TiffStripsFor(c.height, stride);
    EXPECT_EQ(layout.rows_per_strip, c.rows_per_strip);
    EXPECT_EQ(layout.strip_count, c.strips);
  }
}

TEST(TiffWriter, ResolutionsBecomeFractions) {
  struct Case {
    double value;
    TiffRational fraction;
  } cases[] = {
      {0, {0, 1}},     {1, {1, 1}},          {300, {300, 1}}, {72.5, {145, 2}},
      {-4, {0, 1}},    {1.0 / 3, {1, 3}},    {0.1, {1, 10}},
  };
  // 1.0 / 3 and 0.1 have no exact double, yet must come out as 1/3 and 1/10; a negative value
  // comes out as 0/1, like zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ResolutionToRational(c.value), c.fraction);
  }
}

// Decodes every page of a file with libtiff, independently of our reader.
struct DecodedPage {
  uint32_t width = 0, height = 0, rows_per_strip = 0;
  // extra_kind holds only the first ExtraSamples value.
  uint16_t samples = 0, extra_count = 0, extra_kind = 0;
  uint32_t strips = 0;
  // -1 marks a resolution libtiff did not report, since TIFFGetField leaves its target unset for
  // an absent tag; a written 0/1 reads as 0.
  float x_resolution = -1, y_resolution = -1;
  std::vector<uint8_t> pixels;  // as stored, all strips in order
};

std::vector<DecodedPage> DecodeWithLibtiff(const std::string& path) {
  // Silences libtiff's warnings in the test log; errors still go to its error handler.
  TIFFSetWarningHandler(nullptr);
  std::vector<DecodedPage> pages;
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  // A file libtiff can't open yields no pages, which the callers' page-count checks catch.
  if (tiff == nullptr) return pages;
  do {
    DecodedPage page;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &page.rows_per_strip);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &page.x_resolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &page.y_resolution);
    uint16_t* kinds = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &page.extra_count, &kinds) && page.extra_count)
      page.extra_kind = kinds[0];
    page.strips = TIFFNumberOfStrips(tiff);
    // TIFFStripSize is a full strip's size; the last strip of an uneven split decodes to fewer
    // bytes, so only the n bytes returned are kept. Decoded rows are unpadded, width × samples
    // bytes each.
    tmsize_t strip_size = TIFFStripSize(tiff);
    std::vector<uint8_t> strip(static_cast<size_t>(strip_size));
    for (uint32_t s = 0; s < page.strips; ++s) {
      tmsize_t n = TIFFReadEncodedStrip(tiff, s, strip.data(), strip_size);
      // A decode failure stops the page early, leaving pixels short so the comparison fails.
      if (n < 0) break;
      page.pixels.insert(page.pixels.end(), strip.begin(), strip.begin() + n);
    }
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(tiff));
  TIFFClose(tiff);
  return pages;
}

TEST(TiffWriter, LibtiffReadsBackEveryPixelInStrips) {
  struct Case {
    int32_t width, height;
    uint32_t strips;
  } cases[] = {
      {1000, 800, 4},
      {999, 700, 4},  // row stride 3000, rows of 2997 bytes in the strips
      {37, 23, 1},
      {700, 1000, 4},  // 2 100 000 bytes: 4 strips of 250 rows
      {1001, 997, 6},  // an uneven share: 5 strips of 199 rows and one of 2
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ImageBuffer picture;
    MakePicture(picture, c.width, c.height, c.width);
    MemoryStream out;
    ASSERT_EQ(WriteTiffImage(out, false, picture, IOParams{}), 1);
    // Every case writes the same file name, overwriting the previous case.
    std::string path = folder.File("strips.tif");
    WriteFileBytes(path, out.bytes());
    std::vector<DecodedPage> pages = DecodeWithLibtiff(path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(pages[0].height, static_cast<uint32_t>(c.height));
    EXPECT_EQ(pages[0].samples, 3);
    TiffStripLayout layout = TiffStripsFor(c.height, picture.RowStride());
    EXPECT_EQ(pages[0].strips, layout.strip_count);
    // Checking both TiffStripsFor and the literal count stops the writer and the layout function
    // from drifting together unnoticed.
    EXPECT_EQ(pages[0].strips, c.strips);
    EXPECT_EQ(pages[0].rows_per_strip, layout.rows_per_strip);
    // Default IOParams write XResolution as 0/1, which libtiff reads as 0.
    EXPECT_EQ(pages[0].x_resolution, 0.0f);
    // For 999 x 700 this checks that the 3000-byte padded rows reach the file as 2997 bytes each.
    EXPECT_EQ(pages[0].pixels, RgbRows(picture));
  }
}

TEST(TiffWriter, BilevelPictureIsWrittenAsBlackAndWhiteRgb) {
  ImageBuffer bilevel;
  MakeBilevel(bilevel, 13, 9);
  MemoryStream out;
  ASSERT_EQ(WriteTiffImage(out, false, bilevel, IOParams{}), 1);
  ImageBuffer expected;
  // A copy converted to px24RGB is what the file must decode to; the last check confirms the
  // writer left its input as px1g.
  expected.AssignFrom(bilevel);
  ASSERT_TRUE(expected.ConvertTo(px24RGB));
  TempFolder folder;
  WriteFileBytes(folder.File("bilevel.tif"), out.bytes());
  std::vector<DecodedPage> pages = DecodeWithLibtiff(folder.File("bilevel.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].pixels, RgbRows(expected));
  EXPECT_EQ(bilevel.PixelFormat(), px1g);  // the caller's picture is untouched
}

TEST(TiffWriter, AlphaPlaneAddsAFourthSampleMarkedAsExtra) {
  ImageBuffer picture;
  MakePicture(picture, 5, 4);
  // Each alpha byte is r × 50 + x, at most 153, so no two pixels share an alpha value.
  ImageBuffer* alpha = picture.AlphaPlane();
  for (int32_t r = 0; r < 4; ++r)
    for (int32_t x = 0; x < 5; ++x) alpha->Scanline(r)[x] = static_cast<uint8_t>(r * 50 + x);
  MemoryStream out;
  ASSERT_EQ(WriteTiffImage(out, false, picture, IOParams{}), 1);
  uint32_t directory = U32At(out.bytes(), 4);
  // One more entry than the 13 of a plain RGB page.
  EXPECT_EQ(U16At(out.bytes(), directory), 14u);
  // The last entry is ExtraSamples, SHORT, 1, value 1.
  size_t last = directory + 2 + 13 * 12;
  // Entry 13 starts 2 + 13 × 12 = 158 bytes into the directory; its tag must be 338, ExtraSamples,
  // and its value at +8 must be 1, which TIFF defines as associated alpha.
  EXPECT_EQ(U16At(out.bytes(), last), 338u);
  EXPECT_EQ(U32At(out.bytes(), last + 8), 1u);

  TempFolder folder;
  WriteFileBytes(folder.File("alpha.tif"), out.bytes());
  std::vector<DecodedPage> pages = DecodeWithLibtiff(folder.File("alpha.tif"));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].samples, 4);
  EXPECT_EQ(pages[0].extra_count, 1);
  EXPECT_EQ(pages[0].extra_kind, 1);
  // 5 × 4 pixels, 4 interleaved samples each.
  ASSERT_EQ(pages[0].pixels.size(), 5u * 4 * 4);
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t x = 0; x < 5; ++x) {
      const uint8_t* pixel = &pages[0].pixels[(r * 5 + x) * 4];
      const uint8_t* source = picture.Scanline(r) + 3 * x;
      EXPECT_EQ(pixel[0], source[2]);
      EXPECT_EQ(pixel[1], source[1]);
      EXPECT_EQ(pixel[2], source[0]);
      EXPECT_EQ(pixel[3], r * 50 + x);
    }
  }
}

TEST(TiffWriter, ShortWriteLeavesNoDirectoryAndNoHeader) {
  ImageBuffer picture;
  MakePicture(picture, 10, 10);
  // 4 stops inside the header, 100 inside the strip, 329 one byte before the directory at 330, and
  // 400 inside the directory. Whatever the stream kept of the first 8 bytes must be zero, so a
  // cut-off file never carries a header leading to a directory.
  for (uint64_t limit : {4u, 100u, 329u, 400u}) {
    SCOPED_TRACE(limit);
    ShortStream out(limit);
    EXPECT_THROW(WriteTiffImage(out, false, picture, IOParams{}), WriteError);
    for (size_t i = 0; i < std::min<size_t>(8, out.bytes().size()); ++i)
      EXPECT_EQ(out.bytes()[i], 0) << "header byte " << i;
  }
}

TEST(TiffWriter, OurReaderGivesBackEveryPage) {
  ImageBuffer first, second;
  MakePicture(first, 31, 17, 3);
  // The second page spans several strips of padded 2997-byte rows.
  MakePicture(second, 999, 700, 4);
  MemoryStream out;
  ASSERT_NO_FATAL_FAILURE(WriteTwoPages(out, first, second));

  // Reads back through the project's own TIFF reader, which must find both pages.
  std::unique_ptr<PageReader> reader = OpenTiffPages(out.bytes());
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->PageCount(), 2);
  ImageBuffer* originals[] = {&first, &second};
  for (int page = 0; page < 2; ++page) {
    ImageBuffer back;
    IOParams read_params;
    ASSERT_TRUE(reader->ReadPage(page, back, read_params));
    EXPECT_TRUE(SamePixels(back, *originals[page])) << "page " << page;
  }
}

TEST(TiffWriter, TiffdumpListsThirteenEntriesPerPage) {
  // Skipped rather than failed where tiffdump is missing; identify and tiffinfo below are optional
  // in the same way.
  if (!ToolInstalled("/usr/bin/tiffdump")) GTEST_SKIP() << "tiffdump is not installed";
  ImageBuffer picture;
  MakePicture(picture, 10, 10);
  MemoryStream out;
  ASSERT_NO_FATAL_FAILURE(WriteTwoPages(out, picture, picture));
  TempFolder folder;
  std::string path = folder.File("pages.tif");
  WriteFileBytes(path, out.bytes());

  int status = -1;
  std::string dump = RunCommand("/usr/bin/tiffdump " + path, &status);
  EXPECT_EQ(status, 0) << dump;
  // 0x14a is 330 and 0x32e is 814, the two directory offsets of the two-page layout.
  EXPECT_NE(dump.find("Directory 0: offset 330 (0x14a) next 814 (0x32e)"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("Directory 1: offset 814 (0x32e) next 0 (0)"), std::string::npos) << dump;
  // Each directory's entries, one line each such as "ImageWidth (256) LONG (4) 1<10>".
  std::vector<std::vector<int>> tags;
  std::istringstream lines(dump);
  // A "Directory " line opens a new list; each later line holding '<' is an entry, and its tag is
  // the number after its first '('.
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Directory ", 0) == 0) {
      tags.emplace_back();
    } else if (!tags.empty() && line.find('<') != std::string::npos) {
      tags.back().push_back(std::stoi(line.substr(line.find('(') + 1)));
    }
  }
  const std::vector<int> expected_tags = {254, 256, 257, 258, 259, 262, 273,
                                          277, 278, 279, 282, 283, 296};
  ASSERT_EQ(tags.size(), 2u) << dump;
  EXPECT_EQ(tags[0], expected_tags) << dump;
  EXPECT_EQ(tags[1], expected_tags) << dump;
  if (ToolInstalled("/usr/bin/identify")) {
    // identify prints one "format widthxheight;" item per page, so both pages must appear.
    std::string report = RunCommand("/usr/bin/identify -format '%m %wx%h;' " + path, &status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report, "TIFF 10x10;TIFF 10x10;");
  }
  if (ToolInstalled("/usr/bin/tiffinfo")) {
    std::string info = RunCommand("/usr/bin/tiffinfo " + path, &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Image Width: 10 Image Length: 10"), std::string::npos) << info;
    // Matching "rror" and "arning" catches capitalised and lower-case error and warning messages
    // alike.
    EXPECT_EQ(info.find("rror"), std::string::npos) << info;
    EXPECT_EQ(info.find("arning"), std::string::npos) << info;
  }
}

}  // namespace
}  // namespace quorrel
