#ifndef QUORREL_CORE_ENCRYPTION_RECORD_H_
#define QUORREL_CORE_ENCRYPTION_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/key_derivation.h"
#include "core/strong_cipher.h"

namespace quorrel {

class ImageBuffer;

// The small record an encrypted picture carries where its file can hold it
// (a PNG chunk, a TIFF tag). Advisory: nothing needed to decrypt lives only
// here, so a picture whose record was stripped still decrypts with its key.
// It tells the mode, whether a key is the right one (key check), and whether
// the pixels changed after encryption (MAC). Layout in docs/encryption.md.
struct EncryptionRecord {
  static constexpr uint8_t kVersion = 1;
  uint8_t version = kVersion;
  CipherMode mode = CipherMode::kStrong;
  std::array<uint8_t, 8> key_check{};  // from a subkey of its own context
  std::array<uint8_t, 32> mac{};       // keyed BLAKE2b of the encrypted pixel bytes + width/height
  bool operator==(const EncryptionRecord&) const = default;
};

// The serialized record: "QREC", version, mode, two reserved zero bytes, the
// key check and the MAC; always kEncryptionRecordSize bytes.
inline constexpr size_t kEncryptionRecordSize = 48;
inline constexpr char kEncryptionRecordMagic[] = "QREC";

std::vector<uint8_t> SerializeEncryptionRecord(const EncryptionRecord& record);
// Nothing when the bytes are not exactly one record of a known version:
// wrong size, unknown magic, version or mode, reserved bytes not zero.
std::optional<EncryptionRecord> ParseEncryptionRecord(const uint8_t* data, size_t size);

// The subkey contexts of the record (see docs/encryption.md).
inline constexpr char kKeyCheckContext[] = "quorrel key check";
inline constexpr char kPixelMacContext[] = "quorrel pixels mac";

// The record of a picture just encrypted in strong mode under `key_text`
// (the master key comes from the process's cache when it is there).
EncryptionRecord MakeEncryptionRecord(const ImageBuffer& encrypted, std::string_view key_text);
EncryptionRecord MakeEncryptionRecord(const ImageBuffer& encrypted, const MasterKey& master);

enum class RecordCheck { kMatches, kWrongKey, kPixelsChanged };
// kWrongKey when the key text's check value differs from the record's (the
// pixels are not looked at); kPixelsChanged when the key is right but the
// MAC of the pixels (or of the picture's size) differs.
RecordCheck CheckEncryptionRecord(const EncryptionRecord& record, const ImageBuffer& encrypted,
                                  std::string_view key_text);
RecordCheck CheckEncryptionRecord(const EncryptionRecord& record, const ImageBuffer& encrypted,
                                  const MasterKey& master);

// PNG: private ancillary, unsafe-to-copy chunk "qrCR" holding the serialized
// record. TIFF: private tag 65042, type UNDEFINED (7), count = serialized
// size, on that page only.
inline constexpr char kEncryptionRecordPngChunk[] = "qrCR";
inline constexpr uint16_t kEncryptionRecordTiffTag = 65042;

}  // namespace quorrel

#endif  // QUORREL_CORE_ENCRYPTION_RECORD_H_
