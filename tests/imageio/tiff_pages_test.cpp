// TIFF files of many pages and damaged directory chains: every page comes
// through in order, and a chain that breaks says so instead of ending.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/formats/readers.h"
#include "imageio/multi_image_io.h"
#include "imageio/thumbnail_list.h"
#include "support/image_fixtures.h"

namespace quorrel {
namespace {

using fixtures::ByteVector;
using fixtures::PutU16Le;
using fixtures::PutU32Le;
using fixtures::TempDir;

// `pages` pages of one grey pixel each, whose value is the page number's
// low byte. `broken_after` > 0 points the directory after that page
// beyond the end of the file.
ByteVector GreyPixelPages(int pages, int broken_after = 0) {
  constexpr uint32_t kEntries = 8;
  constexpr uint32_t kDirectoryBytes = 2 + kEntries * 12 + 4;
  ByteVector bytes = {'I', 'I', 42, 0};
  PutU32Le(bytes, 8);
  for (int k = 0; k < pages; ++k) {
    const uint32_t directory = static_cast<uint32_t>(bytes.size());
    const uint32_t pixel = directory + kDirectoryBytes;
    uint32_t next = k + 1 == pages ? 0 : pixel + 2;  // the pixel and a pad byte
    if (k + 1 == broken_after) next = 0x7FFFFF00;
    PutU16Le(bytes, kEntries);
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
      PutU16Le(bytes, tag);
      PutU16Le(bytes, type);
      PutU32Le(bytes, 1);
      PutU32Le(bytes, value);  // SHORT values sit in the low half
    };
    entry(256, 4, 1);      // ImageWidth
    entry(257, 4, 1);      // ImageLength
    entry(258, 3, 8);      // BitsPerSample
    entry(259, 3, 1);      // no compression
    entry(262, 3, 1);      // min-is-black
    entry(273, 4, pixel);  // StripOffsets
    entry(278, 4, 1);      // RowsPerStrip
    entry(279, 4, 1);      // StripByteCounts
    PutU32Le(bytes, next);
    bytes.push_back(static_cast<uint8_t>(k));
    bytes.push_back(0);
  }
  return bytes;
}

// More pages than a 16-bit count holds: none may be lost.
TEST(TiffPagesTest, EveryPageOfSixtyFiveThousandAndMoreComesThroughInOrder) {
  constexpr int kPages = 65537;
  TempDir dir;
  const std::string path = dir.File("pages.tif");
  fixtures::WriteBytes(path, GreyPixelPages(kPages));
  ThumbnailList list;
  list.MultiImage().AddFramesFromFile(path);
  EXPECT_FALSE(list.MultiImage().Aborted()) << list.MultiImage().FailureReason();
  ASSERT_EQ(list.ItemCount(), kPages);
  for (int k : {0, 1, 255, 256, 65535, 65536}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(list.Item(k).params.image_index, k);
    EXPECT_EQ(list.Item(k).picture.Scanline(0)[0], static_cast<uint8_t>(k));
  }
}

TEST(TiffPagesTest, ADirectoryChainThatBreaksKeepsThePagesBeforeAndSaysWhy) {
  TempDir dir;
  const std::string path = dir.File("broken.tif");
  fixtures::WriteBytes(path, GreyPixelPages(4, /*broken_after=*/2));
  ThumbnailList list;
  list.MultiImage().AddFramesFromFile(path);
  EXPECT_TRUE(list.MultiImage().Aborted());
  EXPECT_EQ(list.ItemCount(), 2);
  EXPECT_EQ(list.MultiImage().FailureReason().rfind("picture 3 of 3: TIFF: ", 0), 0u)
      << list.MultiImage().FailureReason();
}

// A page read out of order (the single-image path reads the page its
// record names) reaches its directory without the pages between.
TEST(TiffPagesTest, PagesReadOutOfOrderGiveTheirOwnPixels) {
  const ByteVector bytes = GreyPixelPages(300);
  std::unique_ptr<PageReader> reader = OpenTiffPages(bytes);
  ASSERT_EQ(reader->PageCount(), 300);
  for (int k : {299, 7, 7, 8, 150, 0}) {
    SCOPED_TRACE(k);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(reader->ReadPage(k, picture, params));
    EXPECT_EQ(picture.Scanline(0)[0], static_cast<uint8_t>(k));
  }
}

}  // namespace
}  // namespace quorrel
