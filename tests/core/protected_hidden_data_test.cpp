/*
 * Tests the protected hidden-data layout. A payload sealed under a master key is written into the
 * low bits of the 24-bit colour bytes (the carriers), in an order that CarrierOrder draws from a
 * subkey of that key and the picture size. Helpers build deterministic pictures, payloads and
 * random bytes. The tests check that the order is a permutation, that writing moves each carrier
 * by at most one and reads back only under the right key, that capacity is exact, that any changed
 * stream bit loses the payload, and that a golden vector pins every derived value.
 */
#include "core/protected_hidden_data.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/hidden_data.h"
#include "core/image_buffer.h"
#include "core/image_processor.h"
#include "core/key_derivation.h"

namespace quorrel {
namespace {

// Collects the width times 3 colour bytes of each row without the padding. Index i therefore names
// row i / (width*3) and column i % (width*3), the numbering the tamper test uses to find a
// carrier.
std::vector<uint8_t> Carriers(ImageBuffer& buffer) {
  std::vector<uint8_t> carriers;
  const size_t per_row = static_cast<size_t>(buffer.Width()) * 3;
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    const uint8_t* row = buffer.Scanline(r);
    carriers.insert(carriers.end(), row, row + per_row);
  }
  return carriers;
}

// Odd and even values, 0 and 255 among them.
void FillPattern(ImageBuffer& buffer) {
  const size_t per_row = static_cast<size_t>(buffer.Width()) * 3;
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    uint8_t* row = buffer.Scanline(r);
    // Row 0 starts 0, 37, 74, and so on. Values wrap modulo 256, so both odd and even low bits
    // occur.
    for (size_t i = 0; i < per_row; ++i) row[i] = static_cast<uint8_t>(37 * (r + i) + 11 * r);
  }
}

// A fixed byte sequence in place of the system's random source.
class CountingRandom {
 public:
  void operator()(uint8_t* out, size_t size) {
    // The counter persists across calls, so a second request continues the sequence instead of
    // restarting it.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(next_++ * 37 + 11);
  }

 private:
  uint32_t next_ = 0;
};

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    // High nibble first, so each byte becomes two lowercase digits.
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

const MasterKey& KeyA() {
  // The function-local static derives each key once and keeps it for every test in the program.
  // KeyB differs from it only in its last character.
  static const auto key = DeriveMasterKey("protected text key");
  return *key;
}

const MasterKey& KeyB() {
  static const auto key = DeriveMasterKey("protected text kez");
  return *key;
}

}  // namespace

// Lets googletest print payloads in failure messages as a kind, name and size instead of raw
// bytes.
void PrintTo(const HiddenPayload& payload, std::ostream* out) {
  *out << (payload.kind == hkFile ? "file \"" + payload.name + "\" of " : std::string("text of "))
       << payload.bytes.size() << " bytes";
}

namespace {

HiddenPayload Text(std::string bytes) { return HiddenPayload{hkText, {}, std::move(bytes)}; }

// Byte i is (131 i + 7 seed) / 2 cut to a char, so each seed gives a different but repeatable
// payload.
std::string Bytes(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7) >> 1);
  return bytes;
}

// --- Carrier order ----------------------------------------------------------------

TEST(CarrierOrder, NamesEveryCarrierOnceUntilAllAreNamed) {
  uint8_t key[CarrierOrder::kKeySize] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The counts include 1, powers of two and their neighbours, and odd sizes such as 1581, the
  // carrier count of a 31 by 17 picture.
  for (uint64_t carriers : {1, 2, 3, 5, 17, 64, 65, 1000, 1581, 4097}) {
    SCOPED_TRACE(carriers);
    CarrierOrder order(key, carriers);
    std::vector<bool> seen(carriers, false);
    for (uint64_t k = 0; k < carriers; ++k) {
      const uint64_t carrier = order.Next();
      ASSERT_LT(carrier, carriers);
      // Exactly `carriers` calls with no repeat and no value out of range means the first pass
      // covers every index once.
      EXPECT_FALSE(seen[carrier]) << "carrier " << carrier << " twice";
      seen[carrier] = true;
    }
  }
}

TEST(CarrierOrder, DependsOnTheKeyAndSpreadsOverThePicture) {
  uint8_t key[CarrierOrder::kKeySize] = {};
  CarrierOrder first(key, 10000);
  // Only the last of the 32 key bytes differs between the two orders.
  key[31] = 1;
  CarrierOrder second(key, 10000);
  int same = 0;
  int in_each_tenth[10] = {};
  for (int k = 0; k < 1000; ++k) {
    const uint64_t carrier = first.Next();
    same += carrier == second.Next();
    // carrier / 1000 puts each of the 10000 carriers into one of ten equal bands.
    ++in_each_tenth[carrier / 1000];
  }
  EXPECT_LT(same, 10);
  // Not the first carriers, as the classic layout's are: every tenth of
  // the picture gets about a tenth of the bits.
  for (int count : in_each_tenth) {
    EXPECT_GT(count, 50);
    EXPECT_LT(count, 150);
  }
}

// --- Round trips --------------------------------------------------------------------

struct RoundTripCase {
  int width;
  int height;
  HiddenPayload payload;
};

class ProtectedRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ProtectedRoundTrip, ReadsBackWithTheKeyOnlyAndMovesCarriersByOneAtMost) {
  const RoundTripCase& test = GetParam();
  ImageBuffer image(test.width, test.height, px24RGB);
  FillPattern(image);
  const std::vector<uint8_t> before = Carriers(image);
  ASSERT_TRUE(WriteProtectedPayload(image, KeyA(), test.payload));
  const std::vector<uint8_t> after = Carriers(image);

  size_t changed = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    // A carrier may move up or down by one, not only have its low bit flipped, but never by more.
    EXPECT_LE(std::abs(int{after[i]} - int{before[i]}), 1) << "carrier " << i;
    changed += after[i] != before[i];
  }
  // Each stream bit lives in one carrier, so no more carriers than stream bits may change.
  EXPECT_LE(changed, static_cast<size_t>(ProtectedStreamSizeOf(test.payload)) * 8);

  EXPECT_EQ(ReadProtectedPayload(image, KeyA()), test.payload);
  // The wrong key must yield no payload at all, not a garbled one.
  EXPECT_EQ(ReadProtectedPayload(image, KeyB()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    SizesAndPayloads, ProtectedRoundTrip,
    ::testing::Values(RoundTripCase{24, 16, Text("")}, RoundTripCase{24, 16, Text("Hello")},
                      RoundTripCase{64, 40, Text(Bytes(100, 1))},
                      RoundTripCase{1, 3000, Text(Bytes(150, 2))},
                      RoundTripCase{640, 480, Text(Bytes(50000, 3))},
                      RoundTripCase{128, 64, HiddenPayload{hkFile, "notes.txt", Bytes(900, 4)}},
                      RoundTripCase{100, 60, HiddenPayload{hkFile, std::string(255, 'n'), ""}},
                      RoundTripCase{600, 400,
                                    HiddenPayload{hkFile, "photo.raw", Bytes(20000, 5)}}));

TEST(ProtectedHiddenData, FullCapacityFitsAndOneByteMoreLeavesThePictureAlone) {
  struct Size {
    int width;
    int height;
  };
  for (const Size size : {Size{31, 17}, Size{20, 20}, Size{5, 66}}) {
    SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
    const int64_t capacity = ProtectedTextCapacityFor(size.width, size.height);
    ASSERT_GE(capacity, 0);
    // For 31 by 17 the picture has 1581 carriers. 1581 / 16 = 98, and 98 - 61 gives a capacity of
    // 37 bytes.
    EXPECT_EQ(capacity, int64_t{size.width} * size.height * 3 / 16 - 61);
    ImageBuffer image(size.width, size.height, px24RGB);
    FillPattern(image);
    const std::vector<uint8_t> before = Carriers(image);
    // One byte over capacity must fail without touching any carrier, as the next check confirms.
    EXPECT_FALSE(WriteProtectedPayload(image, KeyA(), Text(Bytes(capacity + 1, 6))));
    EXPECT_EQ(Carriers(image), before);
    const HiddenPayload full = Text(Bytes(capacity, 7));
    ASSERT_TRUE(WriteProtectedPayload(image, KeyA(), full));
    EXPECT_EQ(ReadProtectedPayload(image, KeyA()), full);
  }
  // Too small for even an empty text.
  EXPECT_LT(ProtectedTextCapacityFor(6, 3), 0);
  ImageBuffer tiny(6, 3, px24RGB);
  EXPECT_FALSE(WriteProtectedPayload(tiny, KeyA(), Text("")));
  EXPECT_EQ(ReadProtectedPayload(tiny, KeyA()), std::nullopt);
}

TEST(ProtectedHiddenData, FileNamesMustHaveOneTo255Bytes) {
  ImageBuffer image(64, 64, px24RGB);
  // An empty name and a 256-byte name both throw. The round-trip cases show that 255 bytes are
  // accepted.
  for (const std::string& name : {std::string(), std::string(256, 'n')}) {
    EXPECT_THROW(WriteProtectedPayload(image, KeyA(), HiddenPayload{hkFile, name, "x"}),
                 std::invalid_argument);
  }
}

TEST(ProtectedHiddenData, PicturesWithoutAProtectedPayloadHoldNothing) {
  ImageBuffer image(40, 30, px24RGB);
  FillPattern(image);
  EXPECT_EQ(ReadProtectedPayload(image, KeyA()), std::nullopt);
  // A classic text is not a protected one.
  ImageProcessor processor(image);
  // A classic text written by ImageProcessor must not be read as protected, and must itself still
  // read back.
  processor.WriteHiddenText("classic text");
  EXPECT_EQ(ReadProtectedPayload(image, KeyA()), std::nullopt);
  EXPECT_EQ(processor.ReadHiddenText(), "classic text");
  // Nor is a black picture, whose low bits are all zero.
  ImageBuffer black(40, 30, px24RGB);
  EXPECT_EQ(ReadProtectedPayload(black, KeyA()), std::nullopt);
}

TEST(ProtectedHiddenData, AnyChangedCarrierOfTheStreamLosesThePayload) {
  ImageBuffer image(40, 30, px24RGB);
  FillPattern(image);
  const HiddenPayload payload = Text("sealed");
  ASSERT_TRUE(WriteProtectedPayload(image, KeyA(), payload));
  uint8_t order_key[CarrierOrder::kKeySize];
  // Rebuilds the carrier order the writer used, from the order subkey for a 40 by 30 picture.
  DeriveSubkey(KeyA(), kHiddenOrderContext, 40, 30, order_key, sizeof(order_key));
  const size_t stream_bits = static_cast<size_t>(ProtectedStreamSizeOf(payload)) * 8;
  // A bit of the nonce, of the length box and of the payload box.
  for (size_t bit : {size_t{3}, size_t{24 * 8 + 5}, stream_bits - 1}) {
    SCOPED_TRACE(bit);
    CarrierOrder order(order_key, 40 * 30 * 3);
    uint64_t carrier = 0;
    // Stream bit k sits in the carrier returned by the (k+1)-th call to Next, so a fresh order is
    // stepped bit + 1 times.
    for (size_t k = 0; k <= bit; ++k) carrier = order.Next();
    const size_t per_row = 40 * 3;
    uint8_t& value = image.Scanline(static_cast<int32_t>(carrier / per_row))[carrier % per_row];
    // Flipping the low bit alters one stream bit. Restoring it must bring the payload back, which
    // shows that this one change alone caused the loss.
    value ^= 1;
    EXPECT_EQ(ReadProtectedPayload(image, KeyA()), std::nullopt);
    value ^= 1;
    EXPECT_EQ(ReadProtectedPayload(image, KeyA()), payload);
  }
}

TEST(ProtectedHiddenData, WorksOnAnImageHeldInATemporaryFile) {
  ImageBuffer image;
  // A threshold of 0 sends even this small image to a temporary file, so the write and the read go
  // through that storage.
  image.SetFileThreshold(0);
  ASSERT_TRUE(image.AllocateImage(100, 40, px24RGB));
  ASSERT_EQ(image.Location(), locTempFile);
  FillPattern(image);
  const HiddenPayload payload = Text(Bytes(500, 8));
  ASSERT_TRUE(WriteProtectedPayload(image, KeyA(), payload));
  EXPECT_EQ(ReadProtectedPayload(image, KeyA()), payload);
}

TEST(ProtectedHiddenData, BothLayoutsSurviveEncryptionAndDecryption) {
  struct Cipher {
    const char* name;
    void (ImageProcessor::*encrypt)(std::string_view);
    void (ImageProcessor::*decrypt)(std::string_view);
  };
  for (const Cipher& cipher :
       {Cipher{"classic", &ImageProcessor::Encrypt, &ImageProcessor::Decrypt},
        Cipher{"strong", &ImageProcessor::EncryptStrong, &ImageProcessor::DecryptStrong}}) {
    SCOPED_TRACE(cipher.name);
    ImageBuffer image(64, 48, px24RGB);
    FillPattern(image);
    ImageProcessor processor(image);
    const HiddenPayload payload = Text("through the cipher");
    ASSERT_TRUE(WriteProtectedPayload(image, KeyA(), payload));
    (processor.*cipher.encrypt)("picture key");
    EXPECT_EQ(ReadProtectedPayload(image, KeyA()), std::nullopt);
    (processor.*cipher.decrypt)("picture key");
    EXPECT_EQ(ReadProtectedPayload(image, KeyA()), payload);

    processor.WriteHiddenText("classic words");
    (processor.*cipher.encrypt)("picture key");
    // The same check, for a classic text.
    EXPECT_NE(processor.ReadHiddenText(), "classic words");
    (processor.*cipher.decrypt)("picture key");
    EXPECT_EQ(processor.ReadHiddenText(), "classic words");
  }
}

// The vector of docs/hidden-text.md: the key text "golden key", a 24 x 16
// picture whose carrier i of row r is (37 (r + i) + 11 r) mod 256, the text
// "Hi", and random bytes 11, 48, 85, ... (byte n is (37 n + 11) mod 256).
TEST(ProtectedHiddenData, GoldenVectorOfTheDocumentation) {
  const auto key = DeriveMasterKey("golden key");
  ImageBuffer image(24, 16, px24RGB);
  FillPattern(image);
  CountingRandom random;
  // std::ref passes CountingRandom by reference, so its counter advances as the writer draws
  // bytes.
  ASSERT_TRUE(WriteProtectedPayload(image, *key, Text("Hi"), std::ref(random)));

  EXPECT_EQ(Hex(key->Data(), MasterKey::kSize),
            "2d1f82cc6fea175e421eac1f1962ea90bc7eb7c6a3ee8c32474355b4c7d980fa");
  uint8_t subkey[32];
  DeriveSubkey(*key, kHiddenSealContext, 24, 16, subkey, sizeof(subkey));
  EXPECT_EQ(Hex(subkey, sizeof(subkey)),
            "d784ee315ba9fab0d7593a32b77670f4738d235b4f1246e28b7426b517363e17");
  DeriveSubkey(*key, kHiddenLengthContext, 24, 16, subkey, sizeof(subkey));
  EXPECT_EQ(Hex(subkey, sizeof(subkey)),
            "d26b6f17407b101a37b6d9d2f5f740a1d4d57a124151eae34f3db0650e2c9dd0");
  uint8_t order_key[CarrierOrder::kKeySize];
  DeriveSubkey(*key, kHiddenOrderContext, 24, 16, order_key, sizeof(order_key));
  EXPECT_EQ(Hex(order_key, sizeof(order_key)),
            "5d2597e16444b5883938fc4b4af75790fad5b710b89dc005b3d1d0bb2168b97b");
  CarrierOrder order(order_key, 24 * 16 * 3);
  const std::vector<uint8_t> carriers = Carriers(image);
  // Rebuilds the stream by hand: bit k is the low bit of the k-th chosen carrier, packed lowest
  // bit first into byte k / 8.
  std::vector<uint8_t> stream(ProtectedStreamSizeOf(Text("Hi")), 0);
  std::string first_carriers;
  for (size_t k = 0; k < stream.size() * 8; ++k) {
    const uint64_t carrier = order.Next();
    if (k < 8) first_carriers += std::to_string(carrier) + " ";
    stream[k / 8] |= static_cast<uint8_t>((carriers[carrier] & 1) << (k % 8));
  }
  // The first eight carriers chosen pin the order itself, independent of the stream contents.
  EXPECT_EQ(first_carriers, "434 892 460 534 570 399 397 392 ");
  // The stream is split into 24 bytes of nonce, 20 bytes of length box, and the rest for the
  // payload box of the two-byte text.
  EXPECT_EQ(Hex(stream.data(), 24), "0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e");
  EXPECT_EQ(Hex(stream.data() + 24, 20), "6a458ea2d90e8af9774b275786da4a5ffe019e61");
  EXPECT_EQ(Hex(stream.data() + 44, stream.size() - 44), "8a78febd28c54a8abf6201c58eba5c15fa0ff0");
  uint8_t digest[32];
  // An unkeyed 32-byte BLAKE2b hash of every carrier also pins the carriers outside the stream, so
  // a stray write anywhere would show.
  crypto_generichash(digest, sizeof(digest), carriers.data(), carriers.size(), nullptr, 0);
  EXPECT_EQ(Hex(digest, sizeof(digest)),
            "3a70a3ce4a18a33882d9cd92bd3852f2a8438d6dcc954070b28a8327e71d264a");
  EXPECT_EQ(ReadProtectedPayload(image, *key), Text("Hi"));
}

}  // namespace
}  // namespace quorrel
