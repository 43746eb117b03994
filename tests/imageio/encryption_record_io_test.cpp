// The encryption record travels through the PNG and TIFF writers and back
// through their readers, on its own picture only, and nowhere else.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/encryption_record.h"
#include "imageio/byte_stream.h"
#include "imageio/formats/readers.h"
#include "imageio/formats/tiff_writer.h"
#include "imageio/formats/writers.h"
#include "imageio/io_params.h"
#include "imageio/thumbnail_list.h"
#include "writer_fixtures.h"

namespace quorrel {
namespace {

using testing::MakePicture;
using testing::SamePixels;
using testing::U16At;
using testing::U32At;

EncryptionRecord SampleRecord(uint8_t seed) {
  EncryptionRecord record;
  // Seeded bytes wrap in uint8_t, so seed 5 gives key_check 5, 6, 7 … and mac 35, 38, 41 …;
  // different seeds give different records, so an equality check can tell two records apart.
  for (size_t i = 0; i < record.key_check.size(); ++i) record.key_check[i] = uint8_t(seed + i);
  for (size_t i = 0; i < record.mac.size(); ++i) record.mac[i] = uint8_t(seed * 7 + i * 3);
  return record;
}

// True when `text` appears anywhere in `bytes` as a contiguous run, for example a chunk name
// inside a written PNG.
bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Entries in the directory that starts at `offset` of a little-endian TIFF.
uint32_t EntryCount(const std::vector<uint8_t>& bytes, uint32_t offset) {
  // A TIFF directory opens with its two-byte entry count, which U16At reads at `offset`.
  return U16At(bytes, offset);
}

// Each pass writes the same 7 x 3 picture; only the presence of the record changes between the two
// passes.
TEST(EncryptionRecordIo, PngCarriesTheRecordOnlyWhenThePictureHasOne) {
  for (const bool with_record : {false, true}) {
    SCOPED_TRACE(with_record ? "with record" : "without");
    ImageBuffer picture;
    MakePicture(picture, 7, 3);
    IOParams params;
    if (with_record) params.encryption = SampleRecord(5);
    MemoryStream out;
    ASSERT_NO_THROW(WritePng(out, picture, params));
    // The chunk name must be found only when a record was set, so a record-less picture gets no
    // empty chunk.
    EXPECT_EQ(Contains(out.bytes(), kEncryptionRecordPngChunk), with_record);

    ImageBuffer read;
    IOParams read_params;
    // Seed 99 matches neither pass; in the pass without a record the expected value is empty, so
    // the reader must clear this field rather than keep it.
    read_params.encryption = SampleRecord(99);  // a reader leaves no stale record
    ASSERT_TRUE(ReadPng(out.bytes(), read, read_params));
    EXPECT_TRUE(SamePixels(picture, read));
    // Compares the optionals, so this checks both that a record is present and that its bytes
    // survived.
    EXPECT_EQ(read_params.encryption, params.encryption);
  }
}

TEST(EncryptionRecordIo, ADamagedPngRecordCostsTheRecordNotThePicture) {
  ImageBuffer picture;
  MakePicture(picture, 5, 5);
  IOParams params;
  params.encryption = SampleRecord(1);
  MemoryStream out;
  ASSERT_NO_THROW(WritePng(out, picture, params));
  std::vector<uint8_t> bytes = out.bytes();
  const std::string name = kEncryptionRecordPngChunk;
  // The iterator points at the chunk's four-byte type name, which is followed directly by the
  // chunk data.
  auto chunk = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(chunk, bytes.end());
  // Index 4 is the first data byte past the type name, so 4 + 3 is the fourth.
  chunk[4 + 3] ^= 0x40;  // a data byte: the chunk's CRC no longer matches

  ImageBuffer read;
  IOParams read_params;
  // The read must still succeed: a bad CRC on this chunk may drop the record but must not fail the
  // picture.
  ASSERT_TRUE(ReadPng(bytes, read, read_params));
  EXPECT_TRUE(SamePixels(picture, read));
  EXPECT_FALSE(read_params.encryption.has_value());
}

TEST(EncryptionRecordIo, TiffRecordStaysOnItsOwnPage) {
  ImageBuffer first, second;
  MakePicture(first, 6, 4, 1);
  MakePicture(second, 9, 2, 2);
  IOParams with_record;
  with_record.encryption = SampleRecord(3);
  IOParams without;
  // The second page has its own IOParams with no record, so any record the reader finds on it must
  // have leaked from page one.
  without.image_index = 1;

  MemoryStream file;
  ASSERT_EQ(WriteTiffImage(file, false, first, with_record), 1);
  // The appending write is handed the stream at its start, where the header and the first
  // directory are.
  ASSERT_TRUE(file.Seek(0));
  ASSERT_EQ(WriteTiffImage(file, true, second, without), 2);

  const std::vector<uint8_t>& bytes = file.bytes();
  // Bytes 4 to 7 of a TIFF header hold the offset of the first directory.
  const uint32_t first_directory = U32At(bytes, 4);
  EXPECT_EQ(EntryCount(bytes, first_directory), 14u);
  // The next-directory offset follows the two-byte count and 14 twelve-byte entries, at
  // first_directory + 2 + 168.
  const uint32_t second_directory = U32At(bytes, first_directory + 2 + 14 * 12);
  // Thirteen entries, one fewer than the first page, because this page has no record tag.
  EXPECT_EQ(EntryCount(bytes, second_directory), 13u);

  std::unique_ptr<PageReader> reader = OpenTiffPages(bytes);
  ASSERT_EQ(reader->PageCount(), 2);
  ImageBuffer read;
  IOParams params;
  ASSERT_TRUE(reader->ReadPage(0, read, params));
  EXPECT_TRUE(SamePixels(first, read));
  EXPECT_EQ(params.encryption, with_record.encryption);
  IOParams second_params;
  ASSERT_TRUE(reader->ReadPage(1, read, second_params));
  EXPECT_TRUE(SamePixels(second, read));
  EXPECT_FALSE(second_params.encryption.has_value());
}

TEST(EncryptionRecordIo, ARecordAddsOnlyItsTagAndItsData) {
  // The record's data (at an even offset) and one directory entry: a page
  // without a record keeps its thirteen entries.
  ImageBuffer picture;
  MakePicture(picture, 4, 4);
  IOParams plain;
  MemoryStream plain_file;
  ASSERT_EQ(WriteTiffImage(plain_file, false, picture, plain), 1);
  IOParams marked = plain;
  marked.encryption = SampleRecord(8);
  MemoryStream marked_file;
  ASSERT_EQ(WriteTiffImage(marked_file, false, picture, marked), 1);
  const size_t record_size = SerializeEncryptionRecord(*marked.encryption).size();
  // The data is padded to an even length and one 12-byte entry is added; a 33-byte record would
  // add 33 + 1 + 12 = 46 bytes.
  EXPECT_EQ(marked_file.bytes().size(),
            plain_file.bytes().size() + record_size + record_size % 2 + 12);
  EXPECT_EQ(EntryCount(plain_file.bytes(), U32At(plain_file.bytes(), 4)), 13u);
}

TEST(EncryptionRecordIo, NeighbourRecordsNeverShareTheRecord) {
  IOParams source;
  source.encryption = SampleRecord(2);
  source.png_compression = 9;
  IOParams copy;
  // Write options such as png_compression are copied, but the record belongs to one picture and
  // must not follow them.
  copy.CopyWriteOptionsFrom(source);
  EXPECT_EQ(copy.png_compression, 9);
  EXPECT_FALSE(copy.encryption.has_value());

  ThumbnailList list;
  list.AppendItem();
  list.Item(0).params.encryption = SampleRecord(4);
  // Item 1 would inherit item 0's record if AppendItem copied the whole params instead of the
  // write options only.
  list.AppendItem();  // takes the write options of the item before it
  EXPECT_FALSE(list.Item(1).params.encryption.has_value());
}

}  // namespace
}  // namespace quorrel
