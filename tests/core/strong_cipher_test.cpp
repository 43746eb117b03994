/*
 * Tests the strong picture cipher. StrongEncryptRows and StrongDecryptRows encipher in place the
 * pixel bytes of a 24-bit buffer, and of its alpha plane if it has one. ReferenceEncryption
 * rebuilds the expected colour bytes with AES-256-XTS straight through OpenSSL, under a 64-byte
 * subkey tied to the picture size. The tests then compare every path and storage, progress
 * reports, the unit split, refusals, and the undo and callback frame of ImageProcessor against
 * that reference and against golden vectors.
 */
#include "core/strong_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/cipher_mode_guess.h"
#include "core/image_buffer.h"
#include "core/image_processor.h"
#include "core/key_derivation.h"

namespace quorrel {
namespace {

// Every byte of every row, padding included, top row first.
std::vector<uint8_t> RowBytes(ImageBuffer& buffer) {
  // Padding is included, so the tests can show that it comes through untouched.
  std::vector<uint8_t> bytes;
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    const uint8_t* row = buffer.Scanline(r);
    bytes.insert(bytes.end(), row, row + buffer.RowStride());
  }
  return bytes;
}

// The pixel bytes only, top row first: the run the strong cipher works on.
std::vector<uint8_t> PixelBytes(ImageBuffer& buffer) {
  std::vector<uint8_t> bytes;
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    const uint8_t* row = buffer.Scanline(r);
    bytes.insert(bytes.end(), row, row + buffer.RowDataLength());
  }
  return bytes;
}

void FillRandom(ImageBuffer& buffer, uint32_t seed) {
  std::mt19937 random(seed);
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    uint8_t* row = buffer.Scanline(r);
    // Fills the whole stride, padding too, so that untouched padding has known random values to
    // compare against.
    for (int32_t i = 0; i < buffer.RowStride(); ++i) row[i] = static_cast<uint8_t>(random());
  }
}

CipherOptions OptionsFor(CipherPath path) {
  CipherOptions options;
  options.path = path;
  return options;
}

// The documented layout, enciphered unit by unit straight through OpenSSL:
// the key is DeriveSubkey(master, "quorrel pixels xts", w, h, 64 bytes); rows
// of 16 bytes or more are runs of their own with the tweak (row, unit), a
// picture of shorter rows is one run with the tweak (unit, 0); runs are cut
// into units of 1 MiB, a rest under 16 bytes joining the last unit.
std::vector<uint8_t> ReferenceEncryption(const std::vector<uint8_t>& pixels, uint32_t width,
                                         uint32_t height, const MasterKey& master) {
  // AES-256 in XTS mode takes two 256-bit keys, hence 64 bytes.
  uint8_t key[64];
  DeriveSubkey(master, "quorrel pixels xts", width, height, key, sizeof key);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // The tweak is left null here and set for each unit below, reusing the key given now.
  EXPECT_EQ(EVP_EncryptInit_ex(context, EVP_aes_256_xts(), nullptr, key, nullptr), 1);
  std::vector<uint8_t> out = pixels;
  const auto encrypt_run = [&](uint8_t* run, uint64_t length, uint64_t first_tweak_word,
                               bool unit_in_second_word) {
    const uint64_t unit_bytes = uint64_t{1} << 20;
    uint64_t units = length / unit_bytes;
    // A rest of 16 bytes or more becomes a unit of its own, while a shorter rest stays in the last
    // full unit. A run under 1 MiB is one unit. For example, 1 MiB + 2 bytes gives one unit of
    // 1,048,578 bytes, and 1 MiB + 224 gives two units, the second of 224 bytes.
    if (length % unit_bytes >= 16 || units == 0) ++units;
    for (uint64_t u = 0; u < units; ++u) {
      const uint64_t offset = u * unit_bytes;
      // Only the last unit takes whatever remains, which can exceed 1 MiB by up to 15 bytes.
      const uint64_t size = u + 1 == units ? length - offset : unit_bytes;
      uint8_t tweak[16] = {};
      const uint64_t low = unit_in_second_word ? first_tweak_word : u;
      const uint64_t high = unit_in_second_word ? u : 0;
      // Both words are written little-endian: the low word in bytes 0 to 7, the high word in bytes
      // 8 to 15.
      for (int i = 0; i < 8; ++i) {
        tweak[i] = static_cast<uint8_t>(low >> (8 * i));
        tweak[8 + i] = static_cast<uint8_t>(high >> (8 * i));
      }
      int written = 0;
      // Passing only the tweak restarts the cipher for a new data unit under the key set by the
      // first init.
      EXPECT_EQ(EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, tweak), 1);
      EXPECT_EQ(
          EVP_EncryptUpdate(context, run + offset, &written, run + offset, static_cast<int>(size)),
          1);
    }
  };
  const uint64_t row_length = uint64_t{width} * 3;
  if (row_length >= 16) {
    for (uint32_t r = 0; r < height; ++r)
      encrypt_run(out.data() + r * row_length, row_length, r, true);
  } else {
    // For short rows the whole picture is one run, with the unit number in the first tweak word.
    encrypt_run(out.data(), out.size(), 0, false);
  }
  EVP_CIPHER_CTX_free(context);
  return out;
}

// --- Golden vectors -----------------------------------------------------------

struct PictureSize {
  int32_t width;
  int32_t height;
};

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string hex;
  char digits[3];
  for (const uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

// The vectors of docs/encryption.md: pictures stored with them must decrypt
// the same way in every later version. Pixel bytes 0, 1, 2, ... row after
// row under the key text "Quorrel golden key"; a 7 x 3 picture (a data unit
// per row) and a 2 x 3 picture (rows of 6 bytes: one run of 18 bytes).
TEST(StrongCipherGolden, PicturesEncryptToTheDocumentedBytes) {
  struct Case {
    PictureSize size;
    const char* encrypted_hex;
  };
  // The hex lengths match the pixel bytes: 7 by 3 is three rows of 21 bytes, 63 in all, and 2 by 3
  // is a single run of 18 bytes.
  const Case cases[] = {
      {{7, 3},
       "5e831a8369725d832e676ed83e0740b6665f2358fa"
       "32152e71df3bce9470e22016bec1073dd473ba63bc"
       "66cf4edd3892f0cd9981dd38a331fd0d38546d26de"},
      {{2, 3}, "881717e30f1588c94e86eec959b48474a12c"},
  };
  const auto master = DeriveMasterKey("Quorrel golden key");
  for (const Case& c : cases) {
    ImageBuffer picture(c.size.width, c.size.height, px24RGB);
    uint8_t next = 0;
    for (int32_t r = 0; r < picture.Height(); ++r) {
      for (int32_t i = 0; i < picture.RowDataLength(); ++i) picture.Scanline(r)[i] = next++;
    }
    // A null processor and an empty progress callback are accepted.
    StrongEncryptRows(picture, *master, nullptr, {});
    EXPECT_EQ(Hex(PixelBytes(picture)), c.encrypted_hex) << c.size.width << "x" << c.size.height;
    StrongDecryptRows(picture, *master, nullptr, {});
    // Decryption must restore the counting sequence 0, 1, 2 and so on over every pixel byte.
    std::vector<uint8_t> counting(PixelBytes(picture).size());
    for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(PixelBytes(picture), counting);
  }
}

// --- Round trips and layout ---------------------------------------------------

// Odd sizes: rows of one pixel, rows just under and over one AES block, a
// single wide row, rows of 1 MiB and a bit (split into units, a rest of 2
// bytes joining the unit before, a rest of 224 bytes standing alone), and
// pictures of short rows whose run passes 1 MiB.
constexpr PictureSize kSizes[] = {
    {1, 16}, {5, 5},    {6, 1},      {6000, 1},   {7, 3},     {2, 3},      {16, 1},
    {3, 40}, {257, 31}, {349526, 2}, {349600, 2}, {5, 70000}, {1, 349526},
};

// Among kSizes, 349526 * 3 = 1 MiB + 2 and 349600 * 3 = 1 MiB + 224. The 5 by 70000 picture has
// 15-byte rows, so it forms one run of 1,050,000 bytes, cut into two units.
TEST(StrongCipher, EncryptFollowsTheDocumentedUnitsAndDecryptRestoresEveryByte) {
  const auto master = DeriveMasterKey("round trip key");
  for (const PictureSize size : kSizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    ImageBuffer picture(size.width, size.height, px24RGB);
    // The seed comes from the size, so each picture gets its own random bytes.
    FillRandom(picture, static_cast<uint32_t>(size.width * 7 + size.height));
    const std::vector<uint8_t> original = RowBytes(picture);
    const std::vector<uint8_t> expected =
        ReferenceEncryption(PixelBytes(picture), static_cast<uint32_t>(size.width),
                            static_cast<uint32_t>(size.height), *master);
    StrongEncryptRows(picture, *master, nullptr, {});
    EXPECT_EQ(PixelBytes(picture), expected);
    // The padding at the end of each row keeps its bytes.
    const std::vector<uint8_t> encrypted = RowBytes(picture);
    const size_t stride = static_cast<size_t>(picture.RowStride());
    const size_t length = static_cast<size_t>(picture.RowDataLength());
    // Loops only over the padding, from RowDataLength up to RowStride.
    for (size_t r = 0; r < static_cast<size_t>(size.height); ++r) {
      for (size_t i = length; i < stride; ++i) {
        ASSERT_EQ(encrypted[r * stride + i], original[r * stride + i]) << "row " << r;
      }
    }
    StrongDecryptRows(picture, *master, nullptr, {});
    EXPECT_EQ(RowBytes(picture), original);
  }
}

TEST(StrongCipher, EveryPathAndStorageGivesTheSameBytesAndProgress) {
  const auto master = DeriveMasterKey("paths key");
  constexpr PictureSize kPathSizes[] = {{1500, 700}, {4, 300}, {9, 2}};
  for (const PictureSize size : kPathSizes) {
    ImageBuffer reference(size.width, size.height, px24RGB);
    // Every picture is filled with seed 3, so all runs start from identical bytes.
    FillRandom(reference, 3);
    const std::vector<uint8_t> original = RowBytes(reference);
    std::vector<int> reference_percents;
    StrongEncryptRows(
        reference, *master, nullptr,
        [&](ImageProcessor*, int percent) { reference_percents.push_back(percent); },
        OptionsFor(CipherPath::kPlain));
    // The plain path reports once per row, which is 700, 300 and 2 reports for these sizes.
    ASSERT_EQ(reference_percents.size(), static_cast<size_t>(size.height));
    const std::vector<uint8_t> expected = RowBytes(reference);

    for (const StorageLocation location : {locInMemory, locTempFile}) {
      for (const CipherPath path :
           {CipherPath::kPlain, CipherPath::kAuto, CipherPath::kVectorThreaded}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " location " +
                     std::to_string(location) + " path " + std::to_string(static_cast<int>(path)));
        ImageBuffer picture;
        // A threshold of 0 forces a temporary file and UINT64_MAX keeps the picture in memory. The
        // location is chosen before allocating.
        picture.SetFileThreshold(location == locTempFile ? 0 : UINT64_MAX);
        picture.MoveToLocation(location);
        picture.AllocateImage(size.width, size.height, px24RGB);
        ASSERT_EQ(picture.Location(), location);
        FillRandom(picture, 3);
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<int> percents;
        StrongEncryptRows(
            picture, *master, nullptr,
            [&](ImageProcessor*, int percent) {
              // Whatever path runs, progress must reach the callback on the calling thread.
              EXPECT_EQ(std::this_thread::get_id(), caller);
              percents.push_back(percent);
            },
            OptionsFor(path));
        // Every path must report the same percent sequence as the plain path, not only produce the
        // same bytes.
        EXPECT_EQ(percents, reference_percents);
        EXPECT_EQ(RowBytes(picture), expected);
        StrongDecryptRows(picture, *master, nullptr, {}, OptionsFor(path));
        EXPECT_EQ(RowBytes(picture), original);
      }
    }
  }
}

TEST(StrongCipher, ProgressOncePerRowThenAgainForTheAlphaPlane) {
  const auto master = DeriveMasterKey("progress key");
  struct Case {
    PictureSize size;
    bool alpha;
    std::vector<int> percents;
  };
  // The percent is row * 100 / height rounded down, so 3 rows give 0, 33, 66. The alpha plane
  // repeats the sequence from 0, and no closing 100 is reported at this level.
  const Case cases[] = {
      {{10, 4}, false, {0, 25, 50, 75}},
      {{10, 3}, false, {0, 33, 66}},
      {{10, 4}, true, {0, 25, 50, 75, 0, 25, 50, 75}},
      // Short rows: a row counts once all its bytes are through.
      {{2, 4}, false, {0, 25, 50, 75}},
  };
  for (const Case& c : cases) {
    ImageBuffer picture(c.size.width, c.size.height, px24RGB);
    if (c.alpha) picture.AlphaPlane()->FillWith(200);
    std::vector<int> percents;
    StrongEncryptRows(picture, *master, nullptr,
                      [&](ImageProcessor*, int percent) { percents.push_back(percent); });
    EXPECT_EQ(percents, c.percents) << c.size.width << "x" << c.size.height;
  }
}

TEST(StrongCipher, AlphaPlaneIsEncipheredUnderItsOwnKeyAndRestored) {
  const auto master = DeriveMasterKey("alpha key");
  for (const PictureSize size : {PictureSize{40, 30}, PictureSize{3, 9}}) {
    ImageBuffer picture(size.width, size.height, px24RGB);
    FillRandom(picture, 11);
    ImageBuffer* alpha = picture.AlphaPlane();
    alpha->FillWith(255);
    const std::vector<uint8_t> colour = RowBytes(picture);
    const std::vector<uint8_t> opaque = RowBytes(*alpha);
    StrongEncryptRows(picture, *master, nullptr, {});
    const std::vector<uint8_t> encrypted_alpha = PixelBytes(*alpha);
    // Fewer than one byte in sixteen may stay 255. For 3 by 9, 27 / 16 = 1, so none may.
    EXPECT_LT(std::count(encrypted_alpha.begin(), encrypted_alpha.end(), 255),
              static_cast<long>(encrypted_alpha.size() / 16))
        << "an opaque plane must not stay opaque";
    StrongDecryptRows(picture, *master, nullptr, {});
    EXPECT_EQ(RowBytes(picture), colour);
    // The plane is fetched again after decryption, checking that the picture still has it with its
    // opaque bytes.
    EXPECT_EQ(RowBytes(*picture.AlphaPlane()), opaque);
  }
}

// Under 16 bytes of pixels XTS has not one block to work on: the picture is
// refused with its size, and nothing changes.
TEST(StrongCipher, PicturesTooSmallAreRefusedUntouched) {
  const auto master = DeriveMasterKey("small key");
  struct Case {
    PictureSize size;
    bool alpha;
    const char* message;
  };
  // 1 by 5 and 5 by 1 both give 15 bytes, 2 by 2 gives 12, and 1 by 1 gives 3. The 3 by 2 case
  // passes with 18 colour bytes, but its plane holds only 6.
  const Case cases[] = {
      {{1, 5}, false, "at least 16 bytes of pixels; this one has 15"},
      {{5, 1}, false, "at least 16 bytes of pixels; this one has 15"},
      {{2, 2}, false, "at least 16 bytes of pixels; this one has 12"},
      {{1, 1}, false, "at least 16 bytes of pixels; this one has 3"},
      // 18 bytes of colour, but a plane of 6 transparency bytes.
      {{3, 2}, true, "at least 16 pixels; this one has 6"},
  };
  for (const Case& c : cases) {
    ImageBuffer picture(c.size.width, c.size.height, px24RGB);
    FillRandom(picture, 1);
    if (c.alpha) picture.AlphaPlane()->FillWith(7);
    const std::vector<uint8_t> before = RowBytes(picture);
    try {
      StrongEncryptRows(picture, *master, nullptr, {});
      ADD_FAILURE() << "no error for " << c.size.width << "x" << c.size.height;
    } catch (const StrongCipherError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
    // Colour and alpha must both come through unchanged, even in the case where the colour alone
    // was large enough.
    EXPECT_EQ(RowBytes(picture), before);
    if (c.alpha) {
      EXPECT_EQ(PixelBytes(*picture.AlphaPlane()), std::vector<uint8_t>(6, 7));
    }
  }
}

TEST(StrongCipher, OnlyTwentyFourBitBuffersAreTaken) {
  ImageBuffer grey(32, 4, px8g);
  // StrongEncryptRows refuses a non-24-bit buffer, whereas EncryptStrong converts a one-bit
  // picture first.
  EXPECT_THROW(StrongEncryptRows(grey, *DeriveMasterKey("k1"), nullptr, {}), StrongCipherError);
}

// The result must show nothing: a flat picture, equal rows and all, turns
// into bytes that zlib cannot shrink, and the key depends on the size.
TEST(StrongCipher, FlatPictureBecomesIncompressibleNoise) {
  const auto master = DeriveMasterKey("flat key");
  for (const PictureSize size : {PictureSize{600, 400}, PictureSize{4, 20000}}) {
    ImageBuffer picture(size.width, size.height, px24RGB);
    picture.FillWith(0xFFFFFF);
    StrongEncryptRows(picture, *master, nullptr, {});
    const std::vector<uint8_t> pixels = PixelBytes(picture);
    // The row length and a pixel size of 3 are passed along with the enciphered bytes, and the
    // result must be at least 0.99.
    EXPECT_GE(PictureLikeness(pixels, static_cast<size_t>(picture.RowDataLength()), 3), 0.99)
        << size.width << "x" << size.height;
  }
  ImageBuffer wide(7, 3, px24RGB);
  ImageBuffer tall(3, 7, px24RGB);
  wide.FillWith(0);
  tall.FillWith(0);
  StrongEncryptRows(wide, *master, nullptr, {});
  StrongEncryptRows(tall, *master, nullptr, {});
  // 7 by 3 and 3 by 7 hold the same 63 zero bytes, but width and height enter the subkey, and the
  // layouts differ: 21-byte rows are runs of their own, while 9-byte rows form one run.
  EXPECT_NE(PixelBytes(wide), PixelBytes(tall)) << "the same 63 bytes under another size";
}

TEST(StrongUnits, RunsAreCutIntoMebibyteUnitsWithShortRestsJoined) {
  struct Case {
    uint64_t length;
    uint64_t units;
    uint64_t last_length;
  };
  const uint64_t kUnit = kStrongUnitBytes;
  // kUnit + 15 stays a single unit of that size. kUnit + 16 splits off a 16-byte unit. 3 kUnit + 1
  // folds the extra byte into the third unit.
  const Case cases[] = {
      {16, 1, 16},         {kUnit, 1, kUnit},     {kUnit + 15, 1, kUnit + 15},
      {kUnit + 16, 2, 16}, {3 * kUnit, 3, kUnit}, {3 * kUnit + 1, 3, kUnit + 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrongUnitCount(c.length), c.units) << c.length;
    uint64_t offset = 0;
    uint64_t length = 0;
    // Only the last unit's span is requested, and it must end exactly at the end of the run.
    StrongUnitSpan(c.length, c.units - 1, &offset, &length);
    EXPECT_EQ(length, c.last_length) << c.length;
    EXPECT_EQ(offset + length, c.length) << c.length;
  }
}

// --- Processor frame ----------------------------------------------------------

TEST(EncryptStrong, RunsInTheFrameAndRoundTrips) {
  ImageBuffer picture(20, 10, px24RGB);
  FillRandom(picture, 4);
  const std::vector<uint8_t> original = RowBytes(picture);
  ImageProcessor processor(picture);
  // With auto undo on, each operation is expected to leave exactly one snapshot.
  processor.SetAutoUndo(true);
  std::vector<int> percents;
  int finished = 0;
  processor.SetOnProgress([&](ImageProcessor*, int percent) { percents.push_back(percent); });
  processor.SetOnFinishWork([&](ImageProcessor*) { ++finished; });
  processor.EncryptStrong("frame key");
  EXPECT_NE(RowBytes(picture), original);
  ASSERT_EQ(processor.UndoSnapshotCount(), 1);
  EXPECT_EQ(processor.UndoSnapshotCaption(0), "Encrypt");
  // Ten rows give eleven reports, the last of them 100.
  EXPECT_EQ(percents.size(), 11u);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_EQ(finished, 1);
  processor.DecryptStrong("frame key");
  // After decrypting, the snapshot at index 0 carries the caption "Decrypt".
  EXPECT_EQ(processor.UndoSnapshotCaption(0), "Decrypt");
  EXPECT_EQ(RowBytes(picture), original);
}

TEST(EncryptStrong, OneBitPictureIsConvertedFirst) {
  ImageBuffer picture(16, 4, px1g);
  // 0x80 sets only the first pixel of the one-bit row. After conversion it reads back as 255, and
  // the second pixel, starting at byte 3, reads as 0.
  picture.Scanline(0)[0] = 0x80;
  ImageProcessor processor(picture);
  processor.EncryptStrong("convert key");
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  processor.DecryptStrong("convert key");
  EXPECT_EQ(picture.Scanline(0)[0], 255);
  EXPECT_EQ(picture.Scanline(0)[3], 0);
}

TEST(EncryptStrong, RefusalsComeBeforeAnyChange) {
  struct Case {
    std::string key;
    PictureSize size;
    const char* message;
  };
  const Case cases[] = {
      {"", {20, 10}, "Enter or generate a key first"},
      {std::string("ab\0cd", 5), {20, 10}, "Enter or generate a key first"},
      {"fine key", {1, 5}, "at least 16 bytes of pixels; this one has 15"},
  };
  for (const Case& c : cases) {
    ImageBuffer picture(c.size.width, c.size.height, px24RGB);
    FillRandom(picture, 9);
    const std::vector<uint8_t> before = RowBytes(picture);
    ImageProcessor processor(picture);
    processor.SetAutoUndo(true);
    int finished = 0;
    processor.SetOnFinishWork([&](ImageProcessor*) { ++finished; });
    try {
      processor.EncryptStrong(c.key);
      ADD_FAILURE() << "no refusal: " << c.message;
    } catch (const StrongCipherError& error) {
      // Only the end of what() is compared with the expected text, so the message may carry a
      // prefix.
      EXPECT_STREQ(error.what() + std::strlen(error.what()) - std::strlen(c.message), c.message);
    }
    EXPECT_EQ(RowBytes(picture), before);
    // A refusal leaves neither an undo snapshot nor a finish callback behind.
    EXPECT_EQ(processor.UndoSnapshotCount(), 0);
    EXPECT_EQ(finished, 0);
  }
}

}  // namespace
}  // namespace quorrel
