/*
 * Builds, serializes, parses and checks the fixed-size record an encrypted picture carries.
 * Serializing writes the magic, version, mode, two zero reserved bytes, the 8-byte key check and
 * the 32-byte MAC at fixed offsets, and parsing accepts only bytes in exactly that layout. Making
 * a record and checking one both derive the key check and the MAC from the master key and the
 * picture's width and height. A record checked against a picture of another size therefore fails
 * the key check. Checking compares the key check first and hashes the pixel rows only once that
 * matches.
 */
#include "core/encryption_record.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "core/image_buffer.h"

namespace quorrel {
namespace {

// Byte offsets of the serialized record: magic at 0 to 3, version at 4, mode at 5, reserved at 6
// and 7, key check at 8 to 15, MAC at 16 to 47.
constexpr size_t kMagicBytes = 4;
constexpr size_t kVersionOffset = 4;
constexpr size_t kModeOffset = 5;
constexpr size_t kReservedOffset = 6;
constexpr size_t kKeyCheckOffset = 8;
constexpr size_t kMacOffset = 16;
// Ties the layout to the record size (16 + 32 = 48), so moving the MAC or changing its length
// stops the build.
static_assert(kMacOffset + EncryptionRecord{}.mac.size() == kEncryptionRecordSize);
// sizeof counts the literal's terminating zero, hence the minus one; only the four visible
// characters are written and compared.
static_assert(sizeof(kEncryptionRecordMagic) - 1 == kMagicBytes);

// The key check is the first 8 bytes of a 16-byte subkey (the shortest one
// BLAKE2b gives).
constexpr size_t kKeyCheckSubkeyBytes = 16;
// Length of the MAC subkey, passed to BLAKE2b as its key.
constexpr size_t kMacKeyBytes = 32;

// Least significant byte first: a width of 320 (0x140) becomes the bytes 40 01 00 00.
void StoreWord(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The check depends on the width and height as well as the key, so one key gives different checks
// for pictures of different sizes. The subkey is wiped as soon as its first 8 bytes are copied
// out.
std::array<uint8_t, 8> KeyCheckOf(const MasterKey& master, uint32_t width, uint32_t height) {
  uint8_t subkey[kKeyCheckSubkeyBytes];
  DeriveSubkey(master, kKeyCheckContext, width, height, subkey, sizeof subkey);
  std::array<uint8_t, 8> check{};
  std::copy_n(subkey, check.size(), check.begin());
  WipeSecret(subkey, sizeof subkey);
  return check;
}

// Hashes RowDataLength bytes of each row, so the padding up to RowStride never enters the MAC.
void HashRows(crypto_generichash_state& state, ImageBuffer& plane) {
  const size_t length = static_cast<size_t>(plane.RowDataLength());
  for (int32_t r = 0; r < plane.Height(); ++r) {
    crypto_generichash_update(&state, plane.Scanline(r), length);
  }
}

// Keyed BLAKE2b over the width and the height (32-bit words, least
// significant byte first), one byte telling whether an alpha plane follows,
// the pixel bytes of every row top first (padding excluded), then the alpha
// plane's rows.
std::array<uint8_t, 32> MacOf(const ImageBuffer& picture, const MasterKey& master) {
  // Reading rows through Scanline changes only which row a file-backed
  // buffer has in hand, never the picture's bytes.
  ImageBuffer& rows = const_cast<ImageBuffer&>(picture);
  // An empty picture hashes as 0 x 0, whatever its stored sizes, the same way WidthOf and HeightOf
  // feed the key check.
  const auto width = static_cast<uint32_t>(picture.IsEmpty() ? 0 : picture.Width());
  const auto height = static_cast<uint32_t>(picture.IsEmpty() ? 0 : picture.Height());
  uint8_t key[kMacKeyBytes];
  DeriveSubkey(master, kPixelMacContext, width, height, key, sizeof key);
  crypto_generichash_state state;
  // The last argument makes the digest as long as the record's MAC; the key can be wiped right
  // after init.
  crypto_generichash_init(&state, key, sizeof key, EncryptionRecord{}.mac.size());
  WipeSecret(key, sizeof key);
  // An alpha plane that is empty counts as none, both in the flag byte and in what is hashed.
  ImageBuffer* alpha = rows.ExistingAlphaPlane();
  const bool has_alpha = alpha != nullptr && !alpha->IsEmpty();
  uint8_t header[9];
  StoreWord(header, width);
  StoreWord(header + 4, height);
  header[8] = has_alpha ? 1 : 0;
  crypto_generichash_update(&state, header, sizeof header);
  if (!picture.IsEmpty()) HashRows(state, rows);
  if (has_alpha) HashRows(state, *alpha);
  std::array<uint8_t, 32> mac{};
  crypto_generichash_final(&state, mac.data(), mac.size());
  // The hash state holds key material, so it is zeroed before returning.
  sodium_memzero(&state, sizeof state);
  return mac;
}

uint32_t WidthOf(const ImageBuffer& picture) {
  return static_cast<uint32_t>(picture.IsEmpty() ? 0 : picture.Width());
}

uint32_t HeightOf(const ImageBuffer& picture) {
  return static_cast<uint32_t>(picture.IsEmpty() ? 0 : picture.Height());
}

}  // namespace

std::vector<uint8_t> SerializeEncryptionRecord(const EncryptionRecord& record) {
  // Zero-filled, which also gives the two reserved bytes the zeroes that parsing demands.
  std::vector<uint8_t> bytes(kEncryptionRecordSize, 0);
  std::memcpy(bytes.data(), kEncryptionRecordMagic, kMagicBytes);
  bytes[kVersionOffset] = record.version;
  bytes[kModeOffset] = static_cast<uint8_t>(record.mode);
  std::copy(record.key_check.begin(), record.key_check.end(), bytes.begin() + kKeyCheckOffset);
  std::copy(record.mac.begin(), record.mac.end(), bytes.begin() + kMacOffset);
  return bytes;
}

std::optional<EncryptionRecord> ParseEncryptionRecord(const uint8_t* data, size_t size) {
  if (data == nullptr || size != kEncryptionRecordSize) return std::nullopt;
  if (std::memcmp(data, kEncryptionRecordMagic, kMagicBytes) != 0) return std::nullopt;
  if (data[kVersionOffset] != EncryptionRecord::kVersion) return std::nullopt;
  const uint8_t mode = data[kModeOffset];
  if (mode != static_cast<uint8_t>(CipherMode::kClassic) &&
      mode != static_cast<uint8_t>(CipherMode::kStrong)) {
    return std::nullopt;
  }
  // Any record with a reserved byte set is rejected rather than read.
  if (data[kReservedOffset] != 0 || data[kReservedOffset + 1] != 0) return std::nullopt;
  EncryptionRecord record;
  record.version = data[kVersionOffset];
  record.mode = static_cast<CipherMode>(mode);
  std::copy_n(data + kKeyCheckOffset, record.key_check.size(), record.key_check.begin());
  std::copy_n(data + kMacOffset, record.mac.size(), record.mac.begin());
  return record;
}

EncryptionRecord MakeEncryptionRecord(const ImageBuffer& encrypted, const MasterKey& master) {
  EncryptionRecord record;
  // Records made here always name the strong mode.
  record.mode = CipherMode::kStrong;
  record.key_check = KeyCheckOf(master, WidthOf(encrypted), HeightOf(encrypted));
  record.mac = MacOf(encrypted, master);
  return record;
}

EncryptionRecord MakeEncryptionRecord(const ImageBuffer& encrypted, std::string_view key_text) {
  return MakeEncryptionRecord(encrypted, *DeriveMasterKey(key_text));
}

RecordCheck CheckEncryptionRecord(const EncryptionRecord& record, const ImageBuffer& encrypted,
                                  const MasterKey& master) {
  const std::array<uint8_t, 8> check = KeyCheckOf(master, WidthOf(encrypted), HeightOf(encrypted));
  // sodium_memcmp returns 0 only when all bytes are equal, and its time does not depend on where
  // they differ.
  if (sodium_memcmp(check.data(), record.key_check.data(), check.size()) != 0) {
    return RecordCheck::kWrongKey;
  }
  // Reached only with the right key, so a wrong key never costs a pass over the pixels.
  const std::array<uint8_t, 32> mac = MacOf(encrypted, master);
  if (sodium_memcmp(mac.data(), record.mac.data(), mac.size()) != 0) {
    return RecordCheck::kPixelsChanged;
  }
  return RecordCheck::kMatches;
}

RecordCheck CheckEncryptionRecord(const EncryptionRecord& record, const ImageBuffer& encrypted,
                                  std::string_view key_text) {
  return CheckEncryptionRecord(record, encrypted, *DeriveMasterKey(key_text));
}

}  // namespace quorrel
