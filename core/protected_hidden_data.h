#ifndef QUORREL_CORE_PROTECTED_HIDDEN_DATA_H_
#define QUORREL_CORE_PROTECTED_HIDDEN_DATA_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/key_derivation.h"

namespace quorrel {

// The protected layout of hidden data (docs/hidden-text.md describes it
// byte for byte). A payload is sealed with XChaCha20-Poly1305 under a
// subkey of the key text's master key and spread one bit per carrier over
// the whole picture in a key-driven order, by LSB matching. Without the key
// the carriers look like any other low bits: nothing marks them, and a
// reader with another key finds nothing.

// Subkey contexts; each is also bound to the picture's width and height.
inline constexpr char kHiddenSealContext[] = "quorrel hidden text";
inline constexpr char kHiddenLengthContext[] = "quorrel hidden text length";
inline constexpr char kHiddenOrderContext[] = "quorrel hidden text order";

inline constexpr size_t kHiddenNonceSize = 24;
inline constexpr size_t kHiddenTagSize = 16;
// The sealed 32-bit length of the payload box: 4 bytes and their tag.
inline constexpr size_t kHiddenLengthBoxSize = 4 + kHiddenTagSize;
inline constexpr size_t kHiddenStreamHeaderSize = kHiddenNonceSize + kHiddenLengthBoxSize;
// The longest file name a payload carries (one length byte).
inline constexpr size_t kHiddenFileNameMax = 255;

// What a payload holds; the value is its first plaintext byte.
enum HiddenPayloadKind : uint8_t {
  hkText = 1,  // the text's bytes
  hkFile = 2,  // a name length byte, the name, then the file's bytes
};

struct HiddenPayload {
  HiddenPayloadKind kind = hkText;
  std::string name;   // files only: the file's name, without any folder
  std::string bytes;  // the text, or the file's content
  bool operator==(const HiddenPayload&) const = default;
};

// Fills `size` bytes with random bytes. The writer takes the nonce and the
// LSB-matching choices from it; tests inject a fixed sequence.
using RandomFill = std::function<void(uint8_t* out, size_t size)>;

// Bytes of the hidden stream a picture holds: one bit per carrier in at
// most half of the carriers, so that the order never has to hunt long for
// a free carrier and the picture keeps most of its low bits untouched.
int64_t ProtectedStreamCapacityFor(int32_t width, int32_t height);

// Bytes of text the protected layout holds in a width x height picture;
// negative when not even an empty text fits.
int64_t ProtectedTextCapacityFor(int32_t width, int32_t height);

// Stream bytes that `payload` takes: header, sealed plaintext and its tag.
int64_t ProtectedStreamSizeOf(const HiddenPayload& payload);

// The key-driven order of the carriers: ChaCha20 (96-bit zero nonce, block
// counter from 0) under the order subkey, read as 64-bit little-endian
// words; a word w below the largest multiple of the carrier count N that
// fits 64 bits names carrier w mod N, and a carrier already named is
// passed over. So the carriers come in a uniformly random order that only
// the key gives, with one bit per carrier of memory.
class CarrierOrder {
 public:
  static constexpr size_t kKeySize = 32;
  CarrierOrder(const uint8_t* key, uint64_t carriers);
  ~CarrierOrder();
  CarrierOrder(const CarrierOrder&) = delete;
  CarrierOrder& operator=(const CarrierOrder&) = delete;

  // The next carrier; the caller asks for fewer than the carrier count.
  uint64_t Next();

 private:
  uint64_t NextWord();
  // Draws the next candidates (before the taken check) and starts loading
  // their bitmap words, so that the checks do not wait on memory one by one.
  void DrawAhead();

  std::array<uint8_t, kKeySize> key_{};
  uint64_t carriers_;
  uint64_t largest_accepted_;  // words above it are passed over
  std::vector<uint64_t> taken_;
  std::array<uint64_t, 64> ahead_{};
  size_t ahead_used_ = 64;
  std::array<uint8_t, 4096> stream_{};
  size_t stream_used_ = 4096;
  uint32_t block_counter_ = 0;
};

// Seals `payload` and writes it into `image` (px24RGB). False, with the
// image untouched, when the payload does not fit. Throws
// std::invalid_argument for a file payload whose name is empty or longer
// than kHiddenFileNameMax bytes. Without `random` the bytes come from the
// system's random source.
bool WriteProtectedPayload(ImageBuffer& image, const MasterKey& key, const HiddenPayload& payload,
                           const RandomFill& random = nullptr);

// The payload that `key` finds in `image` (px24RGB), opened and checked;
// nothing when there is none, the key is another or the carriers were
// changed.
std::optional<HiddenPayload> ReadProtectedPayload(ImageBuffer& image, const MasterKey& key);

}  // namespace quorrel

#endif  // QUORREL_CORE_PROTECTED_HIDDEN_DATA_H_
