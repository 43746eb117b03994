/*
 * Tests hiding a byte stream in the lowest bits of a 24-bit picture through ImageProcessor. The
 * carriers are the channel bytes of each row, without the row padding, numbered row after row from
 * the top. The stream written is four zero bytes, the data length as four little-endian bytes,
 * then the data, one bit per carrier with the lowest bit first. The tests cover read-back, partial
 * reads, capacity, streams cut at the image's end, invalid headers, removal, undo, encryption
 * round trips, and temporary-file buffers. A Scanline-counting subclass shows which rows each
 * operation reaches.
 */
#include "core/hidden_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/image_processor.h"

namespace quorrel {
namespace {

// Three channel bytes per pixel, so padding bytes past 3 * width are never carriers. int64_t keeps
// the product from overflowing for wide images.
int64_t CarriersPerRow(ImageBuffer& buffer) { return int64_t{buffer.Width()} * 3; }

// Maps a carrier number to its row and byte. With 8 pixels (24 carriers a row), carrier 64 is byte
// 16 of row 2.
uint8_t& Carrier(ImageBuffer& buffer, int64_t index) {
  const int64_t per_row = CarriersPerRow(buffer);
  return buffer.Scanline(static_cast<int32_t>(index / per_row))[index % per_row];
}

// All carriers of the picture, top row first, without padding.
std::vector<uint8_t> Carriers(ImageBuffer& buffer) {
  std::vector<uint8_t> carriers;
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    const uint8_t* row = buffer.Scanline(r);
    carriers.insert(carriers.end(), row, row + CarriersPerRow(buffer));
  }
  return carriers;
}

// Odd and even values, 0 and 255 among them.
void FillPattern(ImageBuffer& buffer) {
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    uint8_t* row = buffer.Scanline(r);
    // The cast takes the value modulo 256. Along a row it steps by 37, an odd number, so the
    // lowest bit alternates from carrier to carrier and writes have to change some of them.
    for (int64_t i = 0; i < CarriersPerRow(buffer); ++i) row[i] = static_cast<uint8_t>(37 * (r + i) + 11 * r);
  }
}

// The expected stream: four zero bytes, the length's bytes from the lowest up (5 gives 05 00 00
// 00), then the data. The length may exceed data.size(), as for a stream that was cut.
std::vector<uint8_t> Stream(int32_t length, const std::string& data) {
  std::vector<uint8_t> stream = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i)));
  stream.insert(stream.end(), data.begin(), data.end());
  return stream;
}

// Each carrier of the stream holds its bit and moved at most one step;
// every later carrier is as it was.
void ExpectStreamInCarriers(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                            const std::vector<uint8_t>& stream) {
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < after.size(); ++i) {
    if (i < stream.size() * 8) {
      // Bit i % 8 of stream byte i / 8, so each byte is laid out lowest bit first.
      const int bit = (stream[i / 8] >> (i % 8)) & 1;
      EXPECT_EQ(after[i] & 1, bit) << "carrier " << i;
      // A carrier whose bit changes moves by exactly one, and one that already holds its bit stays
      // the same.
      EXPECT_LE(std::abs(int{after[i]} - int{before[i]}), 1) << "carrier " << i;
    } else {
      EXPECT_EQ(after[i], before[i]) << "carrier " << i;
    }
  }
}

// Records which rows are reached through Scanline.
class CountingBuffer : public ImageBuffer {
 public:
  using ImageBuffer::ImageBuffer;
  // Logs every row requested through Scanline before passing the call on. The tests clear the log
  // before the step they measure.
  uint8_t* Scanline(int32_t row) override {
    rows.push_back(row);
    return ImageBuffer::Scanline(row);
  }
  std::vector<int32_t> rows;
};

// Row numbers 0 to `last`, both included.
std::vector<int32_t> RowsUpTo(int32_t last) {
  std::vector<int32_t> rows;
  for (int32_t r = 0; r <= last; ++r) rows.push_back(r);
  return rows;
}

TEST(HiddenData, HelloFillsCarriersZeroTo103AndReadsBack) {
  // 16 pixels give 48 carriers a row and 384 in all. "Hello" makes a 13-byte stream, carriers 0 to
  // 103.
  ImageBuffer buffer(16, 8, px24RGB);
  FillPattern(buffer);
  const std::vector<uint8_t> before = Carriers(buffer);
  ImageProcessor processor(buffer);

  // The write returns the data length, which the header stores.
  EXPECT_EQ(processor.WriteHiddenText("Hello"), 5);
  ExpectStreamInCarriers(before, Carriers(buffer), Stream(5, "Hello"));
  EXPECT_EQ(processor.ReadHiddenText(), "Hello");

  // A smaller buffer takes what fits; the length is still reported.
  uint8_t partial[3] = {'#', '#', '#'};
  // With room for 2 bytes, only "He" is copied, so the third byte keeps its '#', and the call
  // still returns the full length of 5.
  EXPECT_EQ(processor.ReadHiddenData(partial, 2), 5);
  EXPECT_EQ(std::string(partial, partial + 3), "He#");
  // A negative size still returns the length, and byte 0 keeps the 'H' from the previous read.
  EXPECT_EQ(processor.ReadHiddenData(partial, -4), 5);
  EXPECT_EQ(partial[0], 'H');
}

TEST(HiddenData, WorksOnAnImageHeldInATemporaryFile) {
  ImageBuffer buffer;
  buffer.SetFileThreshold(0);
  // A threshold of 0 puts the picture in a temporary file, so hidden data goes through the file's
  // rows.
  ASSERT_TRUE(buffer.AllocateImage(10, 40, px24RGB));
  ASSERT_EQ(buffer.Location(), locTempFile);
  FillPattern(buffer);
  ImageProcessor processor(buffer);
  // 53 characters make a 61-byte stream of 488 carriers, spread over 17 rows of 30 carriers.
  const std::string text = "a text that runs over several rows of thirty carriers";
  processor.WriteHiddenText(text);
  EXPECT_EQ(processor.ReadHiddenText(), text);

  // The hidden data lives in the pixel bytes, so a copy made with AssignFrom carries it, and a new
  // processor reads it back.
  ImageBuffer copy;
  copy.AssignFrom(buffer);
  ImageProcessor copy_processor(copy);
  EXPECT_EQ(copy_processor.ReadHiddenText(), text);
}

TEST(HiddenData, LetterAIsStoredLeastSignificantBitFirst) {
  ImageBuffer buffer(8, 8, px24RGB);
  FillPattern(buffer);
  ImageProcessor processor(buffer);
  processor.WriteHiddenText("A");
  // 'A' is 0x41, binary 01000001, so its bits from the lowest up are 1, 0, 0, 0, 0, 0, 1, 0. The
  // data starts at carrier 64, after the 8 header bytes.
  const int expected[8] = {1, 0, 0, 0, 0, 0, 1, 0};
  for (int j = 0; j < 8; ++j) EXPECT_EQ(Carrier(buffer, 64 + j) & 1, expected[j]) << j;
}

TEST(HiddenData, CarriersChangeByTheRule) {
  // Data byte 0x15 stores the bits 1, 0, 1, 0, 1, 0 in carriers 64 to 69.
  struct Case { uint8_t before; uint8_t after; };
  // The traced rule: a carrier with the wrong bit moves up by one (0 to 1, 1 to 2, 254 to 255),
  // except 255, which moves down to 254. Carriers that already hold their bit (7 holds 1, 8 holds
  // 0) stay the same.
  const Case cases[] = {{254, 255}, {255, 254}, {0, 1}, {1, 2}, {7, 7}, {8, 8}};
  ImageBuffer buffer(8, 8, px24RGB);
  FillPattern(buffer);
  for (int i = 0; i < 6; ++i) Carrier(buffer, 64 + i) = cases[i].before;
  ImageProcessor processor(buffer);
  const uint8_t data = 0x15;
  processor.WriteHiddenData(&data, 1);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Carrier(buffer, 64 + i), cases[i].after) << "from " << int{cases[i].before};
  }
}

TEST(HiddenData, HeaderAcrossThreeRowsOfANarrowImage) {
  // 10 pixels: 30 carriers and 2 padding bytes a row.
  CountingBuffer buffer(10, 6, px24RGB);
  FillPattern(buffer);
  // Marks both padding bytes of every row, so the check below shows that no write or read touches
  // them.
  for (int32_t r = 0; r < buffer.Height(); ++r) buffer.Scanline(r)[30] = buffer.Scanline(r)[31] = 0xAA;
  ImageProcessor processor(buffer);
  processor.WriteHiddenText("Hi");
  buffer.rows.clear();
  // Reading only the 8-byte header needs 64 carriers: 0 to 29 in row 0, 30 to 59 in row 1 and 60
  // to 63 in row 2. Each of those rows is requested once, and no other row is.
  EXPECT_EQ(processor.ReadHiddenData(nullptr, 0), 2);
  EXPECT_EQ(buffer.rows, RowsUpTo(2));
  EXPECT_EQ(processor.ReadHiddenText(), "Hi");
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    EXPECT_EQ(buffer.Scanline(r)[30], 0xAA);
    EXPECT_EQ(buffer.Scanline(r)[31], 0xAA);
  }
}

TEST(HiddenData, TouchesOnlyTheRowsOfItsBytes) {
  // 300 carriers a row hold the whole 104-carrier "Hello" stream, so writing requests only row 0,
  // once.
  CountingBuffer wide(100, 50, px24RGB);
  ImageProcessor wide_processor(wide);
  wide.rows.clear();
  wide_processor.WriteHiddenText("Hello");
  EXPECT_EQ(wide.rows, RowsUpTo(0));
  wide.rows.clear();
  EXPECT_EQ(wide_processor.ReadHiddenText(), "Hello");
  EXPECT_EQ(wide.rows, (std::vector<int32_t>{0, 0}));  // header, then header and text

  // 208 stream bytes fill 1664 carriers, rows 0 to 55 of 30 carriers each.
  CountingBuffer narrow(10, 100, px24RGB);
  ImageProcessor narrow_processor(narrow);
  narrow.rows.clear();
  narrow_processor.WriteHiddenText(std::string(200, 'z'));
  // Rows past 55 are never requested, so the cost of a write follows the stream's length, not the
  // picture's size.
  EXPECT_EQ(narrow.rows, RowsUpTo(55));
}

TEST(HiddenData, CapacityOfSizes) {
  struct Case { int32_t width; int32_t height; int32_t capacity; };
  // Capacity is floor(3 * width * height / 8) - 8 header bytes, negative when not even the header
  // fits. For example: 640 x 480 gives 921,600 / 8 - 8 = 115,192; 4 x 5 gives 7 - 8 = -1; 1 x 1
  // gives 0 - 8 = -8; 5 x 5 gives 9 - 8 = 1.
  const Case cases[] = {{640, 480, 115192}, {4, 5, -1}, {1, 1, -8}, {5, 5, 1}};
  for (const Case& c : cases) {
    ImageBuffer buffer(c.width, c.height, px24RGB);
    ImageProcessor processor(buffer);
    EXPECT_EQ(processor.HiddenDataCapacity(), c.capacity) << c.width << "x" << c.height;
  }
  // Sizes whose carrier count overflows 32 bits.
  EXPECT_EQ(HiddenDataCapacityFor(65536, 65536), 1610612728);
  EXPECT_EQ(HiddenDataCapacityFor(100000, 100000), std::numeric_limits<int32_t>::max());
}

TEST(HiddenData, StreamLongerThanTheImageIsCutAtTheLastCarrier) {
  // 96 carriers: the header and 4 of the 8 data bytes fit.
  ImageBuffer buffer(4, 8, px24RGB);
  FillPattern(buffer);
  const std::vector<uint8_t> before = Carriers(buffer);
  const std::string data = {0x11, 0x22, 0x33, static_cast<char>(0x80), 0x44, 0x55, 0x66, 0x77};
  ImageProcessor processor(buffer);
  // The write returns the whole length of 8 even though only four data bytes fit.
  EXPECT_EQ(processor.WriteHiddenText(data), 8);
  ExpectStreamInCarriers(before, Carriers(buffer), Stream(8, data.substr(0, 4)));
  // Carrier 95 is the last one, and bit 7 of 0x80 is the only set bit of that byte.
  EXPECT_EQ(Carrier(buffer, 95) & 1, 1);  // bit 7 of the fourth data byte

  uint8_t read[8] = {};
  // The header still reports 8 bytes, but only the first four came from carriers written by the
  // stream, so only those are compared.
  EXPECT_EQ(processor.ReadHiddenData(read, 8), 8);
  EXPECT_EQ(std::string(read, read + 4), data.substr(0, 4));
  const std::string text = processor.ReadHiddenText();
  ASSERT_EQ(text.size(), 8u);
  EXPECT_EQ(text.substr(0, 4), data.substr(0, 4));
}

TEST(HiddenData, LengthMinusOneWritesSevenFFHeaderBytes) {
  ImageBuffer buffer(8, 8, px24RGB);
  FillPattern(buffer);
  const std::vector<uint8_t> before = Carriers(buffer);
  ImageProcessor processor(buffer);
  // With length -1 only the first seven header bytes are written, with every bit set, and carriers
  // from 56 on keep their values. The set bits in the first four header bytes make the header
  // invalid, so reading reports 0 and empty text.
  EXPECT_EQ(processor.WriteHiddenData(nullptr, -1), -1);
  ExpectStreamInCarriers(before, Carriers(buffer), std::vector<uint8_t>(7, 0xFF));
  EXPECT_EQ(processor.ReadHiddenData(nullptr, 0), 0);
  EXPECT_EQ(processor.ReadHiddenText(), "");
}

TEST(HiddenData, HeaderIsValidOnlyForLengthsBelowTheCarrierCount) {
  // Validity compares the length with the carrier count (192), not with the capacity of 16 bytes.
  // 191 reads back, and 192 reads as 0.
  ImageBuffer buffer(8, 8, px24RGB);  // 192 carriers
  ImageProcessor processor(buffer);
  processor.WriteHiddenData(nullptr, 192);
  EXPECT_EQ(processor.ReadHiddenData(nullptr, 0), 0);
  processor.WriteHiddenData(nullptr, 191);
  EXPECT_EQ(processor.ReadHiddenData(nullptr, 0), 191);

  // A bit set in the first four header bytes makes the header invalid.
  for (int carrier : {0, 13, 31}) {
    // Zeroing every carrier first makes the flipped bit the only set bit in the first four header
    // bytes. Carriers 0, 13 and 31 lie at their start, middle and end.
    buffer.FillWith(0);
    processor.WriteHiddenText("abc");
    ASSERT_EQ(processor.ReadHiddenText(), "abc");
    Carrier(buffer, carrier) |= 1;
    EXPECT_EQ(processor.ReadHiddenData(nullptr, 0), 0) << carrier;
    EXPECT_EQ(processor.ReadHiddenText(), "") << carrier;
  }

  // 60 carriers are fewer than the 64 that the header needs, so nothing can be read.
  ImageBuffer tiny(4, 5, px24RGB);  // 60 carriers: no whole header
  tiny.FillWith(0);
  ImageProcessor tiny_processor(tiny);
  EXPECT_EQ(tiny_processor.ReadHiddenData(nullptr, 0), 0);
}

TEST(HiddenData, RemoveZeroesEveryWholeStreamByte) {
  struct Case { int32_t width; int32_t height; int64_t zeroed; };
  // 5 x 5: 75 carriers, capacity 1, the last 3 carriers hold no whole byte.
  // 4 x 5: 60 carriers, all of them zeroed by the empty header.
  const Case cases[] = {{5, 5, 72}, {4, 5, 60}, {12, 9, 320}};
  for (const Case& c : cases) {
    ImageBuffer buffer(c.width, c.height, px24RGB);
    FillPattern(buffer);
    ImageProcessor processor(buffer);
    processor.WriteHiddenText("Hello world");
    const std::vector<uint8_t> before = Carriers(buffer);
    int finishes = 0;
    // Counts the finish callbacks; a single RemoveHiddenData call raises three of them.
    processor.SetOnFinishWork([&](ImageProcessor*) { ++finishes; });
    processor.RemoveHiddenData();
    EXPECT_EQ(finishes, 3);
    const std::vector<uint8_t> after = Carriers(buffer);
    for (size_t i = 0; i < after.size(); ++i) {
      if (static_cast<int64_t>(i) < c.zeroed) {
        EXPECT_EQ(after[i] & 1, 0) << c.width << "x" << c.height << " carrier " << i;
      } else {
        EXPECT_EQ(after[i], before[i]) << c.width << "x" << c.height << " carrier " << i;
      }
    }
    EXPECT_EQ(processor.ReadHiddenText(), "");
  }
}

TEST(HiddenData, RemoveWithUndoSavesBothWrites) {
  ImageBuffer buffer(8, 8, px24RGB);
  ImageProcessor processor(buffer);
  // With automatic undo on, RemoveHiddenData leaves two snapshots, both captioned after the
  // WriteHiddenData calls it makes.
  processor.SetAutoUndo(true);
  processor.SetUndoLimit(5);
  processor.RemoveHiddenData();
  ASSERT_EQ(processor.UndoSnapshotCount(), 2);
  EXPECT_EQ(processor.UndoSnapshotCaption(0), "WriteHiddenData");
  EXPECT_EQ(processor.UndoSnapshotCaption(1), "WriteHiddenData");
}

TEST(HiddenData, EmptyTextLeavesTheOlderTextsCarriers) {
  ImageBuffer buffer(8, 8, px24RGB);
  FillPattern(buffer);
  ImageProcessor processor(buffer);
  processor.WriteHiddenText("Hello");
  const std::vector<uint8_t> with_hello = Carriers(buffer);
  // An empty text writes only the header, with length 0 in carriers 32 to 63. The data carriers of
  // "Hello" from 64 on keep their bits.
  EXPECT_EQ(processor.WriteHiddenText(""), 0);
  EXPECT_EQ(processor.ReadHiddenText(), "");
  const std::vector<uint8_t> after = Carriers(buffer);
  for (size_t i = 32; i < 64; ++i) EXPECT_EQ(after[i] & 1, 0) << i;  // length 0
  for (size_t i = 64; i < after.size(); ++i) EXPECT_EQ(after[i], with_hello[i]) << i;
}

TEST(HiddenData, TextSurvivesEncryptAndDecrypt) {
  ImageBuffer buffer(9, 7, px24RGB);
  FillPattern(buffer);
  ImageProcessor processor(buffer);
  processor.WriteHiddenText("Hidden");
  // Encryption rewrites the carriers, so the text no longer reads back. Decrypting with the same
  // key restores their lowest bits.
  processor.Encrypt("key text");
  EXPECT_NE(processor.ReadHiddenText(), "Hidden");
  processor.Decrypt("key text");
  EXPECT_EQ(processor.ReadHiddenText(), "Hidden");
}

TEST(HiddenData, ReadingConvertsOneBitImagesToTwentyFourBit) {
  // 16 one-bit pixels fill 2 bytes a row. Zeroing them makes every pixel black, which after
  // conversion to px24RGB gives all-zero carriers and a valid empty header.
  ImageBuffer buffer(16, 4, px1g);
  for (int32_t r = 0; r < 4; ++r) buffer.Scanline(r)[0] = buffer.Scanline(r)[1] = 0;
  ImageProcessor processor(buffer);
  EXPECT_EQ(processor.ReadHiddenText(), "");  // black: a valid empty header
  EXPECT_EQ(buffer.PixelFormat(), px24RGB);
}

}  // namespace
}  // namespace quorrel
