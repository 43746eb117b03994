/*
 * Tests the row cipher at three levels: deriving a key from text, the 8-byte block transform, and
 * EncryptRows/DecryptRows on every CipherPath. The helpers fill buffers with seeded random bytes,
 * capture every row including padding, and build expected rows independently from EncryptBlock
 * plus a tail XOR. Each path is therefore held to one reference. The tests cover the row lengths
 * of each pixel format, round trips, each vector target, thread counts, the order and thread of
 * progress calls, and buffers in split memory, device bitmaps and temporary files.
 * UseOnlyCipherTarget changes shared state, so its test sets it back to 0 after each width.
 */
#include "core/image_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/cipher_block_simd.h"
#include "core/image_buffer.h"
#include "core/platform_bitmap.h"

namespace quorrel {
namespace {

// kAuto is included with the explicit paths, so whatever path it picks is held to the same bytes
// and progress as the others.
constexpr CipherPath kAllPaths[] = {CipherPath::kPlain, CipherPath::kVector,
                                    CipherPath::kVectorThreaded, CipherPath::kAuto};

// Gives a label for SCOPED_TRACE and failure messages; "?" is returned only for a value outside
// the four enumerators.
const char* PathName(CipherPath path) {
  switch (path) {
    case CipherPath::kPlain:
      return "plain";
    case CipherPath::kVector:
      return "vector";
    case CipherPath::kVectorThreaded:
      return "threaded";
    case CipherPath::kAuto:
      return "auto";
  }
  return "?";
}

// Only the path is set; thread count and every other option keep the defaults of a freshly built
// CipherOptions.
CipherOptions OptionsFor(CipherPath path) {
  CipherOptions options;
  options.path = path;
  return options;
}

// Every byte of every row, padding included, top row first.
std::vector<uint8_t> RowBytes(ImageBuffer& buffer) {
  std::vector<uint8_t> bytes;
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    const uint8_t* row = buffer.Scanline(r);
    // Copying RowStride bytes rather than the data length makes any write into padding show up as
    // a mismatch.
    bytes.insert(bytes.end(), row, row + buffer.RowStride());
  }
  return bytes;
}

// The same seed always yields the same bytes for buffers of the same shape, padding included;
// several tests rely on this to build two identical images.
void FillRandom(ImageBuffer& buffer, uint32_t seed) {
  std::mt19937 random(seed);
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    uint8_t* row = buffer.Scanline(r);
    for (int32_t i = 0; i < buffer.RowStride(); ++i) row[i] = static_cast<uint8_t>(random());
  }
}

std::string RandomKeyText(uint32_t seed) {
  std::mt19937 random(seed);
  // The length is 1 + (0..39), so key texts run from 1 to 40 characters and are never empty;
  // characters may be any byte value, zero included.
  std::string text(1 + random() % 40, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

// A row enciphered piece by piece: whole blocks through EncryptBlock, the
// rest XORed with the first key bytes.
std::vector<uint8_t> ExpectedRow(const uint8_t* row, int32_t stride, int32_t data_length,
                                 const CipherKey& key) {
  // The copy starts as the whole input row, so padding bytes beyond data_length stay exactly as
  // they were.
  std::vector<uint8_t> out(row, row + stride);
  int32_t offset = 0;
  // Example: data_length 15 runs one block over bytes 0..7 and leaves offset at 8; the tail loop
  // then XORs bytes 8..14 with key bytes 0..6.
  for (; offset + 8 <= data_length; offset += 8) EncryptBlock(out.data() + offset, key);
  // The key index j restarts at 0 for each row's tail, whatever the tail's offset in the row.
  for (int32_t j = 0; offset + j < data_length; ++j) out[offset + j] ^= key.Byte(j);
  return out;
}

TEST(DeriveCipherKeyTest, KnownKeyTexts) {
  struct Case {
    std::string text;
    std::array<uint32_t, 4> words;
  };
  // The one-character case shows that a single byte lands unchanged in all four words; the
  // two-byte case expects each word to be the first byte times a per-word factor plus the second
  // byte.
  const Case cases[] = {
      {"", {0, 0, 0, 0}},
      {"a", {97, 97, 97, 97}},
      {"abc", {0x84B615A2u, 0x12F05B62u, 0x4BF17862u, 0x3025F862u}},
      // Characters count as unsigned bytes.
      {"\xFF", {255, 255, 255, 255}},
      {"\x80\x01",
       {128u * 8199 + 1, 128u * 16399 + 1, 128u * 32799 + 1, 128u * 65599 + 1}},
  };
  for (const Case& c : cases) {
    // Only the length is printed, because most key texts here are not printable.
    EXPECT_EQ(DeriveCipherKey(c.text).words, c.words) << "key text of length " << c.text.size();
  }
}

TEST(DeriveCipherKeyTest, KeyBytesAreLeastSignificantFirst) {
  const CipherKey key = DeriveCipherKey("abc");
  // These are the four words of "abc" from the previous test, each laid out low byte first; for
  // example 0x84B615A2 becomes A2, 15, B6, 84.
  const uint8_t expected[16] = {0xA2, 0x15, 0xB6, 0x84, 0x62, 0x5B, 0xF0, 0x12,
                                0x62, 0x78, 0xF1, 0x4B, 0x62, 0xF8, 0x25, 0x30};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(key.Byte(i), expected[i]) << "byte " << i;
}

TEST(DeriveCipherKeyTest, EveryCopyOfAKeyWipesItsWordsWhenItEnds) {
  // The key lives in storage of the test's own, so that its bytes can be
  // looked at once the key has ended.
  alignas(CipherKey) unsigned char storage[sizeof(CipherKey)];
  const CipherKey original = DeriveCipherKey("abc");
  // Placement new builds the copy in the test's own array, so the array stays readable after the
  // destructor runs.
  CipherKey* copy = new (storage) CipherKey(original);
  // A nonzero key is required first; otherwise the all-zero check below would pass without any
  // wiping.
  ASSERT_NE(copy->words, (std::array<uint32_t, 4>{}));
  // The destructor is called directly, with no delete, so that the storage is not released.
  copy->~CipherKey();
  const unsigned char zeros[sizeof(CipherKey)] = {};
  // The whole object must read as zero, not just the words array.
  EXPECT_EQ(std::memcmp(storage, zeros, sizeof storage), 0);
}

TEST(BlockTest, ZeroBlockUnderZeroKey) {
  const CipherKey key = DeriveCipherKey("");
  uint8_t block[8] = {};
  EncryptBlock(block, key);
  // The fixed expected block pins the transform's exact output, so a change to its rounds or
  // constants fails here even if decrypt still undoes encrypt.
  const uint8_t expected[8] = {0xB1, 0x08, 0x91, 0x64, 0xD4, 0x14, 0x72, 0x64};
  EXPECT_EQ(0, std::memcmp(block, expected, 8));
  DecryptBlock(block, key);
  const uint8_t zeros[8] = {};
  EXPECT_EQ(0, std::memcmp(block, zeros, 8));
}

TEST(BlockTest, DecryptUndoesEncryptForRandomBlocksAndKeys) {
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    CipherKey key;
    // The words are filled directly, bypassing DeriveCipherKey, so keys take values that no key
    // text might produce.
    for (uint32_t& word : key.words) word = random();
    uint8_t block[8];
    for (uint8_t& b : block) b = static_cast<uint8_t>(random());
    uint8_t original[8];
    std::memcpy(original, block, 8);
    EncryptBlock(block, key);
    // Over 200 random block and key pairs, a block that encrypted to itself would fail this check.
    EXPECT_NE(0, std::memcmp(block, original, 8));
    DecryptBlock(block, key);
    EXPECT_EQ(0, std::memcmp(block, original, 8));
  }
}

// Which bytes of a row are blocks, which are tail and which are left alone,
// for the row lengths of the pixel formats.
TEST(EncryptRowsTest, BlocksTailAndPaddingOfEachFormat) {
  struct Case {
    PixelFormatValue format;
    int32_t width;
    int32_t data_length;
  };
  // Data lengths follow from width and format: 3 bytes per pixel for px24RGB, 4 for px32RGB, 1 for
  // px8g/px8p, and (width + 7) / 8 for px1g, for example 65 pixels giving 9 bytes.
  const Case cases[] = {
      {px24RGB, 5, 15},  // one block, 7-byte tail, 16th byte is padding
      {px24RGB, 2, 6},   // tail only
      {px24RGB, 1, 3},   // tail only
      {px24RGB, 8, 24},  // three blocks, no tail
      {px32RGB, 3, 12},  // the fourth byte of every pixel is enciphered
      {px8g, 11, 11},
      {px8p, 11, 11},
      {px1g, 13, 2},  // packed bits, the unused low bits of byte 1 included
      {px1g, 8, 1},
      {px1g, 65, 9},
  };
  for (const CipherPath path : kAllPaths) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(PathName(path)) + " " + PixelFormatName(c.format) + " width " +
                   std::to_string(c.width));
      // Three rows check that the split into blocks and tail is repeated for each row, not applied
      // once to the whole image.
      ImageBuffer buffer(c.width, 3, c.format);
      // Expected rows are computed from the buffer before enciphering, so the seed only needs to
      // give each width different bytes.
      FillRandom(buffer, static_cast<uint32_t>(c.width));
      const CipherKey key = DeriveCipherKey("abc");
      std::vector<std::vector<uint8_t>> expected;
      for (int32_t r = 0; r < 3; ++r)
        expected.push_back(ExpectedRow(buffer.Scanline(r), buffer.RowStride(), c.data_length, key));
      // With no sender and an empty handler, no progress is reported; only the bytes are checked.
      EncryptRows(buffer, key, nullptr, {}, OptionsFor(path));
      for (int32_t r = 0; r < 3; ++r) {
        std::vector<uint8_t> row(buffer.Scanline(r), buffer.Scanline(r) + buffer.RowStride());
        EXPECT_EQ(row, expected[r]) << "row " << r;
      }
    }
  }
}

// Under the empty key text the tail XOR has nothing to change, while the
// blocks still change.
TEST(EncryptRowsTest, EmptyKeyTextLeavesTailsAndChangesBlocks) {
  for (const CipherPath path : kAllPaths) {
    SCOPED_TRACE(PathName(path));
    // Widths 1 and 2 give 3 and 6 data bytes, below one 8-byte block, so each row is all tail.
    for (const int32_t width : {1, 2}) {
      ImageBuffer narrow(width, 4, px24RGB);
      FillRandom(narrow, 3);
      const std::vector<uint8_t> before = RowBytes(narrow);
      EncryptRows(narrow, DeriveCipherKey(""), nullptr, {}, OptionsFor(path));
      EXPECT_EQ(RowBytes(narrow), before) << "width " << width;
    }
    ImageBuffer wide(5, 4, px24RGB);
    FillRandom(wide, 4);
    std::vector<uint8_t> before = RowBytes(wide);
    EncryptRows(wide, DeriveCipherKey(""), nullptr, {}, OptionsFor(path));
    const std::vector<uint8_t> after = RowBytes(wide);
    for (int32_t r = 0; r < 4; ++r) {
      // Width 5 at 24 bits gives a 16-byte stride: bytes 0..7 form the one block, and bytes 8..15
      // hold the 7-byte tail and one padding byte.
      const size_t row = static_cast<size_t>(r) * 16;
      EXPECT_NE(0, std::memcmp(&after[row], &before[row], 8)) << "block of row " << r;
      EXPECT_EQ(0, std::memcmp(&after[row + 8], &before[row + 8], 8)) << "tail of row " << r;
    }
  }
}

// No chaining: a single-colour area becomes a pattern of three blocks that
// repeats along the row and is the same in every row.
TEST(EncryptRowsTest, EqualBlocksAndRowsEncryptEqually) {
  for (const CipherPath path : kAllPaths) {
    SCOPED_TRACE(PathName(path));
    ImageBuffer buffer(101, 9, px24RGB);
    buffer.FillWith(MakeColorValue(200, 30, 7));
    EncryptRows(buffer, DeriveCipherKey("key"), nullptr, {}, OptionsFor(path));
    const uint8_t* top = buffer.Scanline(0);
    // 101 pixels give 303 data bytes, so whole blocks end at 296 and the last 7 bytes are tail.
    const int32_t blocks_end = (101 * 3 / 8) * 8;
    // Three-byte pixels and 8-byte blocks line up every 24 bytes, so three blocks hold 8 whole
    // pixels and the plaintext repeats with period 24; without chaining, the ciphertext repeats
    // too.
    for (int32_t i = 24; i < blocks_end; ++i) ASSERT_EQ(top[i], top[i - 24]) << "byte " << i;
    // Neighbouring blocks must differ, which rules out a trivial pass of the repetition check.
    EXPECT_NE(0, std::memcmp(top, top + 8, 8));
    // Every row has the same plaintext, tail and padding, so full rows are compared against the
    // top row.
    for (int32_t r = 1; r < 9; ++r)
      EXPECT_EQ(0, std::memcmp(buffer.Scanline(r), top, buffer.RowStride())) << "row " << r;
  }
}

// Random images of many shapes and formats, enciphered on one path and
// deciphered on another.
TEST(EncryptRowsTest, DecryptAfterEncryptRestoresEveryByte) {
  struct Shape {
    PixelFormatValue format;
    int32_t width;
    int32_t height;
  };
  // The shapes include sizes below one block, px1g rows, a 4-byte-per-pixel format and a 700x130
  // image.
  const Shape shapes[] = {{px24RGB, 1, 1},   {px24RGB, 3, 7},    {px24RGB, 37, 5},
                          {px24RGB, 64, 2},  {px24RGB, 333, 17}, {px24RGB, 1001, 3},
                          {px32RGB, 19, 4},  {px8g, 7, 9},       {px8p, 129, 2},
                          {px1g, 1, 1},      {px1g, 77, 5},      {px24RGB, 700, 130}};
  // Each pairing enciphers on one path and deciphers on another, so no path only undoes its own
  // output.
  const std::pair<CipherPath, CipherPath> pairings[] = {
      {CipherPath::kPlain, CipherPath::kPlain},
      {CipherPath::kVector, CipherPath::kPlain},
      {CipherPath::kPlain, CipherPath::kVectorThreaded},
      {CipherPath::kVectorThreaded, CipherPath::kAuto},
  };
  // The seed rises once per shape and pairing, so every image and key text differs.
  uint32_t seed = 1;
  for (const auto& [encrypt_path, decrypt_path] : pairings) {
    for (const Shape& s : shapes) {
      SCOPED_TRACE(std::string(PathName(encrypt_path)) + "/" + PathName(decrypt_path) + " " +
                   PixelFormatName(s.format) + " " + std::to_string(s.width) + "x" +
                   std::to_string(s.height));
      ImageBuffer buffer(s.width, s.height, s.format);
      FillRandom(buffer, ++seed);
      const std::vector<uint8_t> original = RowBytes(buffer);
      const CipherKey key = DeriveCipherKey(RandomKeyText(seed));
      EncryptRows(buffer, key, nullptr, {}, OptionsFor(encrypt_path));
      // This guards against a run that leaves the buffer untouched and so passes the round trip
      // trivially.
      EXPECT_NE(RowBytes(buffer), original);
      DecryptRows(buffer, key, nullptr, {}, OptionsFor(decrypt_path));
      EXPECT_EQ(RowBytes(buffer), original);
    }
  }
}

TEST(EncryptRowsTest, EncryptTwiceThenDecryptTwiceRestores) {
  ImageBuffer buffer(45, 6, px24RGB);
  FillRandom(buffer, 11);
  const std::vector<uint8_t> original = RowBytes(buffer);
  const CipherKey key = DeriveCipherKey("Twice");
  // No options are passed, so the default CipherOptions path is used throughout.
  EncryptRows(buffer, key, nullptr, {});
  EncryptRows(buffer, key, nullptr, {});
  DecryptRows(buffer, key, nullptr, {});
  DecryptRows(buffer, key, nullptr, {});
  EXPECT_EQ(RowBytes(buffer), original);
}

// Every vector target compiled in gives the bytes of the plain path, for
// block counts that leave every remainder of the vector groups.
TEST(EncryptRowsTest, EveryVectorTargetMatchesPlainPath) {
  const std::vector<int64_t> targets = CipherTargets();
  ASSERT_FALSE(targets.empty());
  // For 24-bit rows the block counts are 0, 1, 4, 7, 16, 31, 64, 130 and 375; for example 43
  // pixels give 129 bytes and 16 whole blocks.
  for (const int32_t width : {1, 3, 11, 21, 43, 85, 171, 347, 1000}) {
    ImageBuffer plain(width, 4, px24RGB);
    FillRandom(plain, static_cast<uint32_t>(width));
    const std::vector<uint8_t> original = RowBytes(plain);
    const CipherKey key = DeriveCipherKey(RandomKeyText(static_cast<uint32_t>(width)));
    EncryptRows(plain, key, nullptr, {}, OptionsFor(CipherPath::kPlain));
    const std::vector<uint8_t> expected = RowBytes(plain);
    for (const int64_t target : targets) {
      SCOPED_TRACE(std::string(CipherTargetName(target)) + " width " + std::to_string(width));
      // Only the named target may be used until the next call; this is shared state outside the
      // test.
      UseOnlyCipherTarget(target);
      // The same seed as the plain image makes both start byte for byte equal.
      ImageBuffer vector(width, 4, px24RGB);
      FillRandom(vector, static_cast<uint32_t>(width));
      EncryptRows(vector, key, nullptr, {}, OptionsFor(CipherPath::kVector));
      EXPECT_EQ(RowBytes(vector), expected);
      DecryptRows(vector, key, nullptr, {}, OptionsFor(CipherPath::kVector));
      EXPECT_EQ(RowBytes(vector), original);
    }
    // The switch is set back to 0 after each width's targets, so later code does not run under the
    // last target tried.
    UseOnlyCipherTarget(0);
  }
}

TEST(EncryptRowsTest, ThreadedPathMatchesPlainPathOnLargeImage) {
  // Each thread count, 0 included, must give the same bytes as the plain path on a 3000x700 image.
  for (const int threads : {0, 2, 3, 8}) {
    ImageBuffer plain(3000, 700, px24RGB);
    FillRandom(plain, 99);
    const CipherKey key = DeriveCipherKey("large");
    EncryptRows(plain, key, nullptr, {}, OptionsFor(CipherPath::kPlain));
    ImageBuffer threaded(3000, 700, px24RGB);
    FillRandom(threaded, 99);
    CipherOptions options = OptionsFor(CipherPath::kVectorThreaded);
    options.threads = threads;
    EncryptRows(threaded, key, nullptr, {}, options);
    EXPECT_EQ(RowBytes(threaded), RowBytes(plain)) << threads << " threads";
  }
}

TEST(EncryptRowsTest, ProgressPerRowOnEveryPath) {
  struct Case {
    int32_t height;
    std::vector<int> percents;
  };
  // The percent for row i is i * 100 / height in integer division; for height 7, row 3 gives 42
  // and row 4 gives 57. No call reports 100.
  const Case cases[] = {
      {1, {0}},
      {3, {0, 33, 66}},
      {4, {0, 25, 50, 75}},
      {7, {0, 14, 28, 42, 57, 71, 85}},
  };
  int sender_object = 0;
  // The sender is never dereferenced; it is an address the handler compares against, to check that
  // EncryptRows passes its sender argument through unchanged.
  ImageProcessor* const sender = reinterpret_cast<ImageProcessor*>(&sender_object);
  for (const CipherPath path : kAllPaths) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(PathName(path)) + " height " + std::to_string(c.height));
      ImageBuffer buffer(10, c.height, px24RGB);
      std::vector<int> percents;
      EncryptRows(buffer, DeriveCipherKey("p"), sender,
                  [&](ImageProcessor* from, int percent) {
                    EXPECT_EQ(from, sender);
                    percents.push_back(percent);
                  },
                  OptionsFor(path));
      EXPECT_EQ(percents, c.percents);
      // The same vector is reused for the decrypt pass, so it is emptied first.
      percents.clear();
      DecryptRows(buffer, DeriveCipherKey("p"), sender,
                  [&](ImageProcessor*, int percent) { percents.push_back(percent); },
                  OptionsFor(path));
      EXPECT_EQ(percents, c.percents);
    }
  }
}

// On the threaded paths the handler still runs on the calling thread, once
// per row in order, and only after that row and all rows above it are done.
TEST(EncryptRowsTest, ThreadedProgressComesInRowOrderOnCallingThread) {
  constexpr int32_t kWidth = 3000;
  constexpr int32_t kHeight = 700;
  const CipherKey key = DeriveCipherKey("progress");
  ImageBuffer reference(kWidth, kHeight, px24RGB);
  FillRandom(reference, 5);
  std::vector<int> plain_percents;
  EncryptRows(reference, key, nullptr,
              [&](ImageProcessor*, int percent) { plain_percents.push_back(percent); },
              OptionsFor(CipherPath::kPlain));
  // One call per row on the plain path gives the reference sequence that both threaded paths must
  // match.
  ASSERT_EQ(plain_percents.size(), static_cast<size_t>(kHeight));
  const std::vector<uint8_t> expected = RowBytes(reference);
  const size_t stride = static_cast<size_t>(reference.RowStride());

  for (const CipherPath path : {CipherPath::kAuto, CipherPath::kVectorThreaded}) {
    SCOPED_TRACE(PathName(path));
    ImageBuffer buffer(kWidth, kHeight, px24RGB);
    FillRandom(buffer, 5);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> percents;
    // Rows are reported in order, so checking the reported row at each
    // call covers every row above it too.
    int32_t rows_reported_early = 0;
    EncryptRows(buffer, key, nullptr,
                [&](ImageProcessor*, int percent) {
                  EXPECT_EQ(std::this_thread::get_id(), caller);
                  // Because calls come in row order, the number of calls so far is the index of
                  // the row being reported.
                  const size_t row = percents.size();
                  // If that row does not yet equal its final enciphered bytes, the report came
                  // before the row was finished.
                  if (std::memcmp(buffer.Scanline(static_cast<int32_t>(row)),
                                  &expected[row * stride], stride) != 0)
                    ++rows_reported_early;
                  percents.push_back(percent);
                },
                OptionsFor(path));
    EXPECT_EQ(rows_reported_early, 0);
    EXPECT_EQ(percents, plain_percents);
    EXPECT_EQ(RowBytes(buffer), expected);
  }
}

// Rows spread over several memory blocks, or lying in a device bitmap, are
// shared among threads just the same; bytes and progress match the plain
// path on a single block.
TEST(EncryptRowsTest, ThreadsHandleSplitMemoryAndDeviceBitmaps) {
  constexpr int32_t kWidth = 1500;
  // 1500 pixels x 3 bytes x 700 rows is 3,150,000 bytes.
  constexpr int32_t kHeight = 700;  // 3 MiB: large enough for threads
  const CipherKey key = DeriveCipherKey("storage");
  ImageBuffer reference(kWidth, kHeight, px24RGB);
  FillRandom(reference, 8);
  const std::vector<uint8_t> original = RowBytes(reference);
  std::vector<int> plain_percents;
  EncryptRows(reference, key, nullptr,
              [&](ImageProcessor*, int percent) { plain_percents.push_back(percent); },
              OptionsFor(CipherPath::kPlain));
  const std::vector<uint8_t> expected = RowBytes(reference);

  // A 1 MiB block limit forces the 3 MiB image into several memory blocks; the limit is raised
  // again at once so no later buffer is split.
  ImageBuffer::SetMemoryBlockLimitForTesting(1 << 20);
  ImageBuffer split(kWidth, kHeight, px24RGB);
  ImageBuffer::SetMemoryBlockLimitForTesting(UINT64_MAX);
  ASSERT_EQ(split.Location(), locInMemory);
  ASSERT_GT(split.MemoryBlockCount(), 1);

  // A 24-bit device bitmap of the same size is wrapped, so its rows are handed out through the
  // buffer.
  PlatformBitmap bitmap(kWidth, kHeight, pf24bit);
  ImageBuffer wrapped;
  wrapped.WrapDeviceBitmap(&bitmap, true);
  ASSERT_EQ(wrapped.Location(), locDeviceBitmap);

  for (ImageBuffer* buffer : {&split, &wrapped}) {
    for (const CipherPath path : {CipherPath::kAuto, CipherPath::kVectorThreaded}) {
      SCOPED_TRACE(std::string(PathName(path)) + " location " +
                   std::to_string(buffer->Location()));
      // Refilling with seed 8 and checking against the single-block original proves both storage
      // kinds expose the same data layout.
      FillRandom(*buffer, 8);
      ASSERT_EQ(RowBytes(*buffer), original);
      const std::thread::id caller = std::this_thread::get_id();
      std::vector<int> percents;
      EncryptRows(*buffer, key, nullptr,
                  [&](ImageProcessor*, int percent) {
                    EXPECT_EQ(std::this_thread::get_id(), caller);
                    percents.push_back(percent);
                  },
                  OptionsFor(path));
      EXPECT_EQ(percents, plain_percents);
      EXPECT_EQ(RowBytes(*buffer), expected);
      DecryptRows(*buffer, key, nullptr, {}, OptionsFor(path));
      EXPECT_EQ(RowBytes(*buffer), original);
    }
  }
}

TEST(EncryptRowsTest, EmptyBufferIsLeftAloneWithoutProgress) {
  for (const CipherPath path : kAllPaths) {
    ImageBuffer empty;
    // No handler call may occur when there are no rows.
    int calls = 0;
    EncryptRows(empty, DeriveCipherKey("x"), nullptr, [&](ImageProcessor*, int) { ++calls; },
                OptionsFor(path));
    EXPECT_EQ(calls, 0) << PathName(path);
  }
}

// A buffer kept in a temporary file hands out one row at a time; the rows
// must still be enciphered and written back.
TEST(EncryptRowsTest, TemporaryFileBufferRoundTrips) {
  ImageBuffer buffer;
  // With a threshold of 1, MoveToLocation can place even this small image in a temporary file,
  // which the following assertion checks.
  buffer.SetFileThreshold(1);
  ImageBuffer copy(257, 31, px24RGB);
  FillRandom(copy, 21);
  buffer.AssignFrom(copy);
  // The in-memory copy stays the reference; only the buffer moves to the file.
  buffer.MoveToLocation(locTempFile);
  ASSERT_EQ(buffer.Location(), locTempFile);
  const std::vector<uint8_t> original = RowBytes(buffer);
  ASSERT_EQ(original, RowBytes(copy));
  const CipherKey key = DeriveCipherKey("file");
  // The copy is enciphered once on the plain path before the loop and is the expected result for
  // every path.
  EncryptRows(copy, key, nullptr, {}, OptionsFor(CipherPath::kPlain));
  for (const CipherPath path : kAllPaths) {
    SCOPED_TRACE(PathName(path));
    std::vector<int> percents;
    EncryptRows(buffer, key, nullptr,
                [&](ImageProcessor*, int percent) { percents.push_back(percent); },
                OptionsFor(path));
    // One progress call per row, 31 in all, even when rows come from the file one at a time.
    EXPECT_EQ(percents.size(), 31u);
    EXPECT_EQ(RowBytes(buffer), RowBytes(copy));
    // Deciphering back to the original lets the next path start from the same bytes.
    DecryptRows(buffer, key, nullptr, {}, OptionsFor(path));
    EXPECT_EQ(RowBytes(buffer), original);
  }
}

}  // namespace
}  // namespace quorrel
