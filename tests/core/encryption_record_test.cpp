/*
 * Tests the fixed-size record kept with an encrypted picture. MakeEncryptionRecord builds it from
 * a picture and key text, SerializeEncryptionRecord and ParseEncryptionRecord turn it into bytes
 * and back, and CheckEncryptionRecord compares it with a picture and a key. The tests pin a golden
 * serialization and the byte layout, and refuse any byte stream that differs in magic, version,
 * mode, reserved bytes or size. They also show that a check reports the right key, a wrong key,
 * and changes to pixels, the alpha plane or the picture itself, and that temporary-file buffers
 * give the same record as memory ones.
 */
#include "core/encryption_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/strong_cipher.h"

namespace quorrel {
namespace {

// Writes two lower-case hex digits per byte; digits holds the two digits plus the terminating NUL
// that snprintf writes.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string hex;
  char digits[3];
  for (const uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

// Fills whole rows, padding included, from an engine seeded with `seed`, so the same seed always
// gives the same bytes.
void FillRandom(ImageBuffer& buffer, uint32_t seed) {
  std::mt19937 random(seed);
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    uint8_t* row = buffer.Scanline(r);
    for (int32_t i = 0; i < buffer.RowStride(); ++i) row[i] = static_cast<uint8_t>(random());
  }
}

// A record whose key_check bytes count 1, 2, 3, ... and whose mac bytes count 0xA0, 0xA1, ..., so
// the layout test can find each field by its first or last value. All other fields keep their
// defaults.
EncryptionRecord SampleRecord() {
  EncryptionRecord record;
  for (size_t i = 0; i < record.key_check.size(); ++i)
    record.key_check[i] = static_cast<uint8_t>(i + 1);
  for (size_t i = 0; i < record.mac.size(); ++i) record.mac[i] = static_cast<uint8_t>(0xA0 + i);
  return record;
}

// The record of the documented golden picture (7 x 3, pixel bytes 0, 1, 2,
// ... under "Quorrel golden key"), byte for byte as docs/encryption.md
// gives it.
TEST(EncryptionRecord, GoldenPictureGivesTheDocumentedRecord) {
  // Pixel bytes 0 to 62 are written in order, 21 per row (7 pixels of 3 bytes), top row first.
  ImageBuffer picture(7, 3, px24RGB);
  uint8_t next = 0;
  for (int32_t r = 0; r < 3; ++r) {
    for (int32_t i = 0; i < 21; ++i) picture.Scanline(r)[i] = next++;
  }
  StrongEncryptRows(picture, *DeriveMasterKey("Quorrel golden key"), nullptr, {});
  // The record is made after encryption under the same key text, as in normal use.
  EXPECT_EQ(Hex(SerializeEncryptionRecord(MakeEncryptionRecord(picture, "Quorrel golden key"))),
            "51524543010100006814f5e816c75a983070884a9c128a9829623e283d20beadbc9dd552"
            "6067b91c147dae49b3d46287");
}

TEST(EncryptionRecord, SerializedRecordParsesBackAndHasItsFixedLayout) {
  // Both modes are serialized, because the mode byte at index 5 takes the enum's value.
  for (const CipherMode mode : {CipherMode::kStrong, CipherMode::kClassic}) {
    EncryptionRecord record = SampleRecord();
    record.mode = mode;
    const std::vector<uint8_t> bytes = SerializeEncryptionRecord(record);
    // The layout traced from SampleRecord: magic in bytes 0 to 3, version 1 in byte 4, mode in
    // byte 5, zero bytes 6 and 7, key_check starting at byte 8 (its first value is 1), and mac in
    // bytes 16 to 47 (0xA0 through 0xA0 + 31).
    ASSERT_EQ(bytes.size(), kEncryptionRecordSize);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "QREC");
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[5], static_cast<uint8_t>(mode));
    EXPECT_EQ(bytes[6], 0);
    EXPECT_EQ(bytes[7], 0);
    EXPECT_EQ(bytes[8], 1);
    EXPECT_EQ(bytes[16], 0xA0);
    EXPECT_EQ(bytes[47], 0xA0 + 31);
    const std::optional<EncryptionRecord> parsed =
        ParseEncryptionRecord(bytes.data(), bytes.size());
    ASSERT_TRUE(parsed.has_value());
    // A round trip has to reproduce every field, including the mode, for the records to compare
    // equal.
    EXPECT_EQ(*parsed, record);
  }
}

TEST(EncryptionRecord, ParseRefusesAnythingButOneKnownRecord) {
  // Each case breaks a valid serialization in one way, either one byte or the size, and parsing
  // must then give nothing.
  const std::vector<uint8_t> good = SerializeEncryptionRecord(SampleRecord());
  struct Case {
    const char* what;
    size_t index;  // byte to change; SIZE_MAX for a size change
    uint8_t value;
    size_t size;
  };
  const Case cases[] = {
      {"magic", 0, 'q', good.size()},
      {"magic end", 3, 'c', good.size()},
      {"version 0", 4, 0, good.size()},
      {"version 2", 4, 2, good.size()},
      {"mode 2", 5, 2, good.size()},
      {"reserved byte", 6, 1, good.size()},
      {"last reserved byte", 7, 0x80, good.size()},
      {"one byte short", SIZE_MAX, 0, good.size() - 1},
      {"one byte long", SIZE_MAX, 0, good.size() + 1},
      {"empty", SIZE_MAX, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    // Growing pads with zero bytes and shrinking cuts off the end, so the size cases differ from
    // the valid record only in length.
    bytes.resize(c.size, 0);
    // SIZE_MAX marks the cases that change only the size.
    if (c.index != SIZE_MAX) bytes[c.index] = c.value;
    EXPECT_FALSE(ParseEncryptionRecord(bytes.data(), bytes.size()).has_value()) << c.what;
  }
  // A null pointer is refused even with a correct size.
  EXPECT_FALSE(ParseEncryptionRecord(nullptr, good.size()).has_value());
}

// The record tells the right key, a wrong key, and pixels (or the alpha
// plane, or the size) changed after encryption.
TEST(EncryptionRecord, CheckTellsRightKeyWrongKeyAndChangedPixels) {
  // One check: the key text it uses, whether the picture gets an alpha plane, which row (if any)
  // has a bit flipped after the record was made, whether that flip is in the alpha plane, and the
  // expected verdict.
  struct Case {
    const char* what;
    std::string key;
    bool alpha;
    int32_t changed_row;  // -1: none
    bool change_alpha;
    RecordCheck expected;
  };
  // "wrong key and changed pixels" expects kWrongKey, so a key mismatch is reported ahead of any
  // pixel change.
  const Case cases[] = {
      {"right key", "record key", false, -1, false, RecordCheck::kMatches},
      {"right key with alpha", "record key", true, -1, false, RecordCheck::kMatches},
      {"wrong key", "record kez", false, -1, false, RecordCheck::kWrongKey},
      {"wrong key and changed pixels", "other", false, 20, false, RecordCheck::kWrongKey},
      {"one bit in the first row", "record key", false, 0, false, RecordCheck::kPixelsChanged},
      {"one bit in the last row", "record key", false, 39, false, RecordCheck::kPixelsChanged},
      {"one bit of the alpha plane", "record key", true, 5, true, RecordCheck::kPixelsChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case rebuilds the same 30 x 40 picture from seed 2, so the cases differ only in their
    // own settings.
    ImageBuffer picture(30, 40, px24RGB);
    FillRandom(picture, 2);
    if (c.alpha) picture.AlphaPlane()->FillWith(128);
    // The picture is encrypted under "record key" and the record is made with it, while the check
    // uses the case's key.
    StrongEncryptRows(picture, *DeriveMasterKey("record key"), nullptr, {});
    const EncryptionRecord record = MakeEncryptionRecord(picture, "record key");
    EXPECT_EQ(record.mode, CipherMode::kStrong);
    EXPECT_EQ(record.version, 1);
    if (c.changed_row >= 0) {
      ImageBuffer& plane = c.change_alpha ? *picture.AlphaPlane() : picture;
      // Flips the lowest bit of byte 7 in the chosen row. Rows 0 and 39 are the first and last of
      // 40, and a flip in the alpha plane counts as a change too.
      plane.Scanline(c.changed_row)[7] ^= 0x01;
    }
    EXPECT_EQ(CheckEncryptionRecord(record, picture, c.key), c.expected);
  }
}

TEST(EncryptionRecord, DroppedAlphaPlaneAndOtherPictureCountAsChanged) {
  // The record here is made from a plain picture with an alpha plane of 9s, without encrypting it
  // first.
  ImageBuffer picture(30, 40, px24RGB);
  FillRandom(picture, 3);
  picture.AlphaPlane()->FillWith(9);
  const EncryptionRecord record = MakeEncryptionRecord(picture, "record key");
  // Removes the alpha plane without blending, so the colour bytes stay as they were, and the check
  // still counts the missing plane as a change.
  picture.DropAlphaPlane(false, 0);
  EXPECT_EQ(CheckEncryptionRecord(record, picture, "record key"), RecordCheck::kPixelsChanged);

  // A picture of the same size and format with other random content must not pass as the recorded
  // one.
  ImageBuffer other(30, 40, px24RGB);
  FillRandom(other, 4);
  EXPECT_EQ(CheckEncryptionRecord(record, other, "record key"), RecordCheck::kPixelsChanged);
}

// Rows read from a temporary file give the same record as from memory.
TEST(EncryptionRecord, TemporaryFilePictureGivesTheSameRecord) {
  // The file copy is made with a threshold of 0, so its rows are read back from the temporary file
  // when the record is made and checked.
  ImageBuffer in_memory(50, 20, px24RGB);
  FillRandom(in_memory, 5);
  ImageBuffer in_file;
  in_file.SetFileThreshold(0);
  in_file.AssignFrom(in_memory);
  ASSERT_EQ(in_file.Location(), locTempFile);
  const EncryptionRecord record = MakeEncryptionRecord(in_memory, "file key");
  EXPECT_EQ(MakeEncryptionRecord(in_file, "file key"), record);
  EXPECT_EQ(CheckEncryptionRecord(record, in_file, "file key"), RecordCheck::kMatches);
}

}  // namespace
}  // namespace quorrel
