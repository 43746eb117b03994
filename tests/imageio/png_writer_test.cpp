/*
 * Checks WritePng by taking its output apart by hand rather than through a PNG library. Chunks
 * checks the signature and splits the file into typed chunks, Find returns the first chunk of a
 * type, and InflatedRows joins the IDAT data and inflates it with zlib. With these the tests
 * compare header fields, ancillary chunks, filter bytes and sample order directly. Further tests
 * cover alpha, failing streams, a round trip through ReadPng and acceptance by external tools when
 * they are installed.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "imageio/io_error.h"
#include "imageio/formats/readers.h"
#include "imageio/formats/writers.h"
#include "imageio/io_params.h"
#include "writer_fixtures.h"

namespace quorrel {
namespace {

using testing::ExpectReadBackIdentical;
using testing::MakeBilevel;
using testing::MakePicture;
using testing::RunCommand;
using testing::ShortStream;
using testing::TempFolder;
using testing::ToolInstalled;
using testing::WriteFileBytes;

// PNG stores integers big-endian. p must point to at least 4 readable bytes.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The chunks of a PNG file in order, taken apart without libpng.
struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, which is 12 bytes
// besides the data; the CRC is not checked. A bad signature gives an empty list, and a chunk that
// runs past the end ends the scan.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& file) {
  std::vector<Chunk> chunks;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return chunks;
  size_t at = 8;
  while (at + 12 <= file.size()) {
    uint32_t length = BigEndian32(&file[at]);
    // For example, the 13-byte IHDR at offset 8 needs at least 8 + 12 + 13 = 33 bytes.
    if (at + 12 + length > file.size()) break;
    Chunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
    chunk.data.assign(file.begin() + at + 8, file.begin() + at + 8 + length);
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

const Chunk* Find(const std::vector<Chunk>& chunks, const std::string& type) {
  for (const Chunk& chunk : chunks)
    if (chunk.type == type) return &chunk;
  return nullptr;
}

// The image data inflated: for each row its filter byte, then its samples.
std::vector<uint8_t> InflatedRows(const std::vector<Chunk>& chunks, size_t expected_size) {
  std::vector<uint8_t> compressed;
  for (const Chunk& chunk : chunks)
    if (chunk.type == "IDAT") compressed.insert(compressed.end(), chunk.data.begin(), chunk.data.end());
  // One byte of headroom: a stream one byte too long then shows up as a size mismatch, and a
  // longer one makes uncompress fail. Any zlib error returns an empty vector, which the callers'
  // size assertions catch.
  std::vector<uint8_t> rows(expected_size + 1);
  uLongf size = rows.size();
  if (uncompress(rows.data(), &size, compressed.data(), compressed.size()) != Z_OK) return {};
  rows.resize(size);
  return rows;
}

// A 999x70 picture with default params. The test expects 8-bit RGB, not interlaced, a pHYs of zero
// density in metre units, a black bKGD in 16-bit samples, and no text chunks.
TEST(PngWriter, OutputItemFileIsUnfilteredRgbWithZeroDensityAndBlackBackground) {
  ImageBuffer picture;
  MakePicture(picture, 999, 70);
  MemoryStream out;
  ASSERT_NO_THROW(WritePng(out, picture, IOParams{}));
  std::vector<Chunk> chunks = Chunks(out.bytes());
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  const std::vector<uint8_t>& header = chunks.front().data;
  ASSERT_EQ(header.size(), 13u);
  EXPECT_EQ(BigEndian32(&header[0]), 999u);
  EXPECT_EQ(BigEndian32(&header[4]), 70u);
  EXPECT_EQ(header[8], 8);   // bits per sample
  EXPECT_EQ(header[9], 2);   // RGB
  EXPECT_EQ(header[12], 0);  // not interlaced

  const Chunk* physical = Find(chunks, "pHYs");
  ASSERT_NE(physical, nullptr);
  EXPECT_EQ(physical->data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1}));
  const Chunk* background = Find(chunks, "bKGD");
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->data, std::vector<uint8_t>(6, 0));
  for (const char* text : {"tEXt", "zTXt", "iTXt"}) EXPECT_EQ(Find(chunks, text), nullptr) << text;

  // zlib's header says "fast" for levels 2 to 5 (6, the default, says 2).
  const Chunk* data = Find(chunks, "IDAT");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->data[1] >> 6, 1);

  // Each stored row is one filter byte followed by 999 × 3 samples, which is 2998 bytes.
  const size_t row_size = 1 + 999 * 3;
  std::vector<uint8_t> rows = InflatedRows(chunks, row_size * 70);
  ASSERT_EQ(rows.size(), row_size * 70);
  // Every row must use filter 0, so the stored bytes are the raw samples: red, green, blue taken
  // from buffer bytes 2, 1 and 0.
  for (int32_t r = 0; r < 70; ++r) {
    const uint8_t* stored = &rows[r * row_size];
    ASSERT_EQ(stored[0], 0) << "filter of row " << r;
    const uint8_t* pixels = picture.Scanline(r);
    for (int32_t x = 0; x < 999; ++x) {
      ASSERT_EQ(stored[1 + 3 * x], pixels[3 * x + 2]);
      ASSERT_EQ(stored[2 + 3 * x], pixels[3 * x + 1]);
      ASSERT_EQ(stored[3 + 3 * x], pixels[3 * x]);
    }
  }
}

// The dpi values are converted to per-metre density with rounding: 300 gives 11811.02, written as
// 11811, and 72 gives 2834.6, written as 2835. The background triple 1, 2, 3 is written as 16-bit
// red 3, green 2, blue 1.
TEST(PngWriter, DensityAndBackgroundFollowTheRecord) {
  ImageBuffer picture;
  MakePicture(picture, 3, 3);
  IOParams params;
  params.dpi_x = 300;  // 11811.02 per metre
  params.dpi_y = 72;   // 2834.6
  params.png_background = ColorTriple{1, 2, 3};
  MemoryStream out;
  ASSERT_NO_THROW(WritePng(out, picture, params));
  std::vector<Chunk> chunks = Chunks(out.bytes());
  const Chunk* physical = Find(chunks, "pHYs");
  ASSERT_NE(physical, nullptr);
  EXPECT_EQ(BigEndian32(&physical->data[0]), 11811u);
  EXPECT_EQ(BigEndian32(&physical->data[4]), 2835u);
  EXPECT_EQ(physical->data[8], 1);
  const Chunk* background = Find(chunks, "bKGD");
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->data, (std::vector<uint8_t>{0, 3, 0, 2, 0, 1}));  // red, green, blue
}

// An alpha plane that is fully opaque must be dropped, giving colour type 2 with 3 samples. A
// single alpha value of 9 must switch the output to type 6 with 4 samples.
TEST(PngWriter, AlphaPlaneGivesRgbaOnlyWhenNotAllOpaque) {
  for (bool translucent : {false, true}) {
    SCOPED_TRACE(translucent);
    ImageBuffer picture;
    MakePicture(picture, 4, 2);
    ImageBuffer* alpha = picture.AlphaPlane();  // all 255 to begin with
    if (translucent) alpha->Scanline(1)[3] = 9;
    MemoryStream out;
    ASSERT_NO_THROW(WritePng(out, picture, IOParams{}));
    std::vector<Chunk> chunks = Chunks(out.bytes());
    ASSERT_FALSE(chunks.empty());
    const int samples = translucent ? 4 : 3;
    EXPECT_EQ(chunks.front().data[9], translucent ? 6 : 2);
    const size_t row_size = 1 + 4 * samples;
    std::vector<uint8_t> rows = InflatedRows(chunks, row_size * 2);
    ASSERT_EQ(rows.size(), row_size * 2);
    if (translucent) {
      // Row 1 starts at row_size = 17. Skipping its filter byte and 3 pixels of 4 bytes puts pixel
      // 3's alpha at 17 + 1 + 12 + 3 = 33.
      EXPECT_EQ(rows[row_size + 1 + 3 * 4 + 3], 9);
      EXPECT_EQ(rows[1 + 3], 255);
      EXPECT_EQ(rows[row_size + 1], picture.Scanline(1)[2]);  // red first
    }
  }
}

// Each limit cuts the output at a different point. Every one of them must make WritePng throw
// WriteError rather than return.
TEST(PngWriter, ShortWriteStops) {
  ImageBuffer picture;
  MakePicture(picture, 64, 64);
  for (uint64_t limit : {4u, 40u, 2000u}) {
    ShortStream out(limit);
    EXPECT_THROW(WritePng(out, picture, IOParams{}), WriteError) << limit;
  }
}

// A wide picture, a single pixel, and a bilevel picture whose width of 13 is not a multiple of 8
// must all survive the write and read back unchanged.
TEST(PngWriter, OurReaderGivesBackIdenticalPixels) {
  struct Case {
    int32_t width, height;
    bool bilevel;
  } cases[] = {{999, 70, false}, {1, 1, false}, {13, 9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ImageBuffer picture;
    if (c.bilevel) {
      MakeBilevel(picture, c.width, c.height);
    } else {
      MakePicture(picture, c.width, c.height, c.width);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectReadBackIdentical(picture, WritePng, ReadPng));
  }
}

// Each external check runs only if its tool is installed. The test is skipped only when neither
// tool ran.
TEST(PngWriter, PngcheckAndIdentifyAcceptTheFile) {
  ImageBuffer picture;
  MakePicture(picture, 321, 17);
  MemoryStream out;
  ASSERT_NO_THROW(WritePng(out, picture, IOParams{}));
  TempFolder folder;
  std::string path = folder.File("a.png");
  WriteFileBytes(path, out.bytes());
  bool ran = false;
  int status = -1;
  if (ToolInstalled("/usr/bin/pngcheck")) {
    ran = true;
    std::string report = RunCommand("/usr/bin/pngcheck -v " + path, &status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_NE(report.find("321 x 17 image, 24-bit RGB, non-interlaced"), std::string::npos)
        << report;
    EXPECT_NE(report.find("No errors detected"), std::string::npos) << report;
  }
  if (ToolInstalled("/usr/bin/identify")) {
    ran = true;
    std::string report = RunCommand("/usr/bin/identify -format '%m %wx%h' " + path, &status);
    EXPECT_EQ(status, 0) << report;
    EXPECT_EQ(report, "PNG 321x17");
  }
  if (!ran) GTEST_SKIP() << "neither pngcheck nor ImageMagick is installed";
}

}  // namespace
}  // namespace quorrel
