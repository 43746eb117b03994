/*
 * Seals a payload with XChaCha20-Poly1305 and hides the sealed stream one bit per carrier byte, in
 * an order only the key reproduces. The writer builds the plaintext and seals a 4-byte length and
 * the plaintext under two subkeys with one random nonce. WriteStream then draws carriers from a
 * CarrierOrder chunk by chunk, sorts each chunk by picture position and LSB-matches each bit. The
 * reader rebuilds the same order and must draw in the writer's sequence: the header first, then
 * exactly the opened length, from one CarrierOrder object.
 */
#include "core/protected_hidden_data.h"

#include <sodium.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/hidden_data.h"

namespace quorrel {

namespace {

// Ties the layout's nonce, tag and order-key sizes to libsodium's, so a mismatch fails to compile.
static_assert(kHiddenNonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kHiddenTagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(CarrierOrder::kKeySize == crypto_stream_chacha20_ietf_KEYBYTES);

constexpr size_t kAeadKeySize = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// Stream bits handled at once: their carriers are put in picture order, so
// that the rows are visited in order, and the memory stays small whatever
// the payload's size.
constexpr uint64_t kBitsPerChunk = uint64_t{1} << 16;
// The most carriers CarrierOrder accepts; the capacity is 0 above it, so neither writer nor reader
// builds an order that would throw.
constexpr uint64_t kMostCarriers = uint64_t{1} << 62;
constexpr uint64_t kWordMax = std::numeric_limits<uint64_t>::max();

// Subkey bytes that are wiped when they go.
template <size_t kSize>
struct Subkey {
  // Derives kSize bytes bound to the context and the picture's width and height; copying is
  // deleted so that the one copy is the one wiped.
  Subkey(const MasterKey& master, const char* context, const ImageBuffer& image) {
    DeriveSubkey(master, context, static_cast<uint32_t>(image.Width()),
                 static_cast<uint32_t>(image.Height()), bytes.data(), kSize);
  }
  ~Subkey() { WipeSecret(bytes.data(), bytes.size()); }
  Subkey(const Subkey&) = delete;
  Subkey& operator=(const Subkey&) = delete;
  std::array<uint8_t, kSize> bytes{};
};

// Plaintext bytes that are wiped when they go.
struct SecretBytes {
  ~SecretBytes() { WipeSecret(bytes.data(), bytes.size()); }
  std::vector<uint8_t> bytes;
};

uint64_t CarriersOf(const ImageBuffer& image) {
  return static_cast<uint64_t>(CarrierCountFor(image.Width(), image.Height()));
}

void SystemRandom(uint8_t* out, size_t size) { randombytes_buf(out, size); }

// Runs before anything is sealed or written, so a bad name throws with the image unchanged; text
// payloads' names are not looked at.
void CheckPayload(const HiddenPayload& payload) {
  if (payload.kind == hkFile &&
      (payload.name.empty() || payload.name.size() > kHiddenFileNameMax)) {
    throw std::invalid_argument("a hidden file needs a name of 1 to 255 bytes");
  }
}

// kind, then for files the name's length and the name, then the bytes.
void BuildPlaintext(const HiddenPayload& payload, std::vector<uint8_t>& out) {
  // The stream exceeds the plaintext only by header and tag, so this one reservation covers every
  // insert.
  out.reserve(ProtectedStreamSizeOf(payload));
  out.push_back(payload.kind);
  if (payload.kind == hkFile) {
    // The cast keeps every length, since CheckPayload caps names at 255 bytes.
    out.push_back(static_cast<uint8_t>(payload.name.size()));
    out.insert(out.end(), payload.name.begin(), payload.name.end());
  }
  out.insert(out.end(), payload.bytes.begin(), payload.bytes.end());
}

// Rejects an empty plaintext, an unknown kind byte, or a file name that is empty or runs past the
// end; {2, 3, 'a', 'b', 'c', 'x'} gives the file "abc" holding "x", and file content may be empty.
std::optional<HiddenPayload> ParsePlaintext(const std::vector<uint8_t>& plain) {
  if (plain.empty()) return std::nullopt;
  HiddenPayload payload;
  size_t start = 1;
  if (plain[0] == hkText) {
    payload.kind = hkText;
  } else if (plain[0] == hkFile) {
    if (plain.size() < 2) return std::nullopt;
    const size_t name_size = plain[1];
    if (name_size == 0 || 2 + name_size > plain.size()) return std::nullopt;
    payload.kind = hkFile;
    payload.name.assign(plain.begin() + 2, plain.begin() + 2 + static_cast<ptrdiff_t>(name_size));
    start = 2 + name_size;
  } else {
    return std::nullopt;
  }
  payload.bytes.assign(plain.begin() + static_cast<ptrdiff_t>(start), plain.end());
  return payload;
}

// One stream bit and the carrier that holds it.
struct Touch {
  uint64_t carrier;
  uint64_t bit;  // stream bit index, relative to the chunk's first bit
};

// Touches are visited in the order of these stretches of the picture, so
// that rows come (nearly) in order: a file-backed buffer keeps one row in
// hand, and memory is read ahead. A counting sort: no comparisons.
constexpr uint64_t kStretches = uint64_t{1} << 14;

// The next `count` stream bits' carriers, stretch by stretch.
std::vector<Touch> NextTouches(CarrierOrder& order, uint64_t count, uint64_t carriers) {
  // The smallest shift that puts every carrier below kStretches: for 3,000,000 carriers, 2,999,999
  // >> 8 is 11,718, so stretches hold 256 carriers.
  int shift = 0;
  while (((carriers - 1) >> shift) >= kStretches) ++shift;
  std::vector<uint64_t> drawn(count);
  // Counts go one slot up, so after the prefix sum starts[s] is stretch s's first place; a chunk's
  // at most 2^16 touches fit uint32_t.
  std::vector<uint32_t> starts(kStretches + 1, 0);
  for (uint64_t i = 0; i < count; ++i) {
    drawn[i] = order.Next();
    ++starts[(drawn[i] >> shift) + 1];
  }
  for (uint64_t s = 1; s <= kStretches; ++s) starts[s] += starts[s - 1];
  std::vector<Touch> touches(count);
  // Draw order is kept within a stretch, and bit keeps the draw index, so stream bit i stays tied
  // to the i-th carrier drawn whatever order the carriers are visited in.
  for (uint64_t i = 0; i < count; ++i) touches[starts[drawn[i] >> shift]++] = Touch{drawn[i], i};
  return touches;
}

// Reaches carriers, one Scanline each time the row changes.
class CarrierCursor {
 public:
  // Three carrier bytes per pixel: carrier c is byte c mod (3 x width) of row c / (3 x width).
  explicit CarrierCursor(ImageBuffer& image)
      : image_(image),
        per_row_(static_cast<uint64_t>(image.Width()) * 3),
        in_memory_(image.Location() == locInMemory) {}
  // Starts loading a carrier that comes soon. Only in memory, where
  // Scanline reads and changes nothing; a temporary file keeps one row in
  // hand.
  void Prefetch(uint64_t carrier) {
    if (!in_memory_) return;
    __builtin_prefetch(image_.Scanline(static_cast<int32_t>(carrier / per_row_)) +
                       carrier % per_row_);
  }
  // Scanline is called only when the row changes; row_ starts at the largest value, so the first
  // call always fetches its row.
  uint8_t& At(uint64_t carrier) {
    const uint64_t row = carrier / per_row_;
    if (row != row_) {
      row_ = row;
      row_start_ = image_.Scanline(static_cast<int32_t>(row));
    }
    return row_start_[carrier % per_row_];
  }

 private:
  ImageBuffer& image_;
  uint64_t per_row_;
  bool in_memory_;
  uint64_t row_ = std::numeric_limits<uint64_t>::max();
  uint8_t* row_start_ = nullptr;
};

// How far ahead of the carrier in hand the next ones are loaded.
constexpr size_t kPrefetchDistance = 16;

// LSB matching: a carrier whose low bit differs moves one step up or down
// as the choice bit says (1 up, 0 down), never past 0 or 255.
uint8_t MatchBit(uint8_t carrier, int bit, int choice) {
  // A step of one flips the low bit: 100 wanting bit 1 becomes 101 with choice 1 or 99 with choice
  // 0; 0 and 255 can only go to 1 and 254.
  if ((carrier & 1) == bit) return carrier;
  if (carrier == 0) return 1;
  if (carrier == 255) return 254;
  return static_cast<uint8_t>(choice ? carrier + 1 : carrier - 1);
}

void WriteStream(ImageBuffer& image, CarrierOrder& order, const std::vector<uint8_t>& stream,
                 const RandomFill& random) {
  // Stream bit k is bit k mod 8 of byte k / 8, low bit first; ReadStream rebuilds bytes the same
  // way.
  const uint64_t total_bits = uint64_t{stream.size()} * 8;
  std::vector<uint8_t> choices;
  for (uint64_t first = 0; first < total_bits; first += kBitsPerChunk) {
    const uint64_t count = std::min(kBitsPerChunk, total_bits - first);
    // count is a multiple of 8, as are 2^16 and the total, so count / 8 bytes give one choice bit
    // per stream bit; choices are spent even on carriers that already match.
    choices.resize(count / 8);
    random(choices.data(), choices.size());
    // A fresh cursor per chunk, so each chunk's first access calls Scanline again.
    CarrierCursor cursor(image);
    const std::vector<Touch> touches = NextTouches(order, count, CarriersOf(image));
    for (size_t i = 0; i < touches.size(); ++i) {
      if (i + kPrefetchDistance < touches.size())
        cursor.Prefetch(touches[i + kPrefetchDistance].carrier);
      const Touch& touch = touches[i];
      const uint64_t k = first + touch.bit;
      const int bit = (stream[k / 8] >> (k % 8)) & 1;
      const int choice = (choices[touch.bit / 8] >> (touch.bit % 8)) & 1;
      uint8_t& carrier = cursor.At(touch.carrier);
      carrier = MatchBit(carrier, bit, choice);
    }
  }
}

// The next `count` stream bytes.
std::vector<uint8_t> ReadStream(ImageBuffer& image, CarrierOrder& order, uint64_t count) {
  std::vector<uint8_t> bytes(count, 0);
  const uint64_t total_bits = count * 8;
  for (uint64_t done = 0; done < total_bits; done += kBitsPerChunk) {
    const uint64_t chunk = std::min(kBitsPerChunk, total_bits - done);
    CarrierCursor cursor(image);
    const std::vector<Touch> touches = NextTouches(order, chunk, CarriersOf(image));
    for (size_t i = 0; i < touches.size(); ++i) {
      if (i + kPrefetchDistance < touches.size())
        cursor.Prefetch(touches[i + kPrefetchDistance].carrier);
      const Touch& touch = touches[i];
      const uint64_t k = done + touch.bit;
      bytes[k / 8] |= static_cast<uint8_t>((cursor.At(touch.carrier) & 1) << (k % 8));
    }
  }
  return bytes;
}

}  // namespace

// carriers / 16 bytes is carriers / 2 bits: 3,000,000 carriers give 187,500 bytes.
int64_t ProtectedStreamCapacityFor(int32_t width, int32_t height) {
  const uint64_t carriers = static_cast<uint64_t>(CarrierCountFor(width, height));
  if (carriers > kMostCarriers) return 0;
  return static_cast<int64_t>(carriers / 16);
}

// An empty text takes 44 header, 16 tag and 1 kind byte, 61 in all, so 187,500 stream bytes hold
// 187,439 text bytes.
int64_t ProtectedTextCapacityFor(int32_t width, int32_t height) {
  return ProtectedStreamCapacityFor(width, height) -
         ProtectedStreamSizeOf(HiddenPayload{hkText, {}, {}});
}

// For a file "a.txt" of 10 bytes: plaintext 1 + 10 + 1 + 5 = 17, stream 44 + 16 + 17 = 77.
int64_t ProtectedStreamSizeOf(const HiddenPayload& payload) {
  int64_t plaintext = 1 + static_cast<int64_t>(payload.bytes.size());
  if (payload.kind == hkFile) plaintext += 1 + static_cast<int64_t>(payload.name.size());
  return static_cast<int64_t>(kHiddenStreamHeaderSize + kHiddenTagSize) + plaintext;
}

// --- Carrier order --------------------------------------------------------------

CarrierOrder::CarrierOrder(const uint8_t* key, uint64_t carriers)
    : carriers_(carriers),
      largest_accepted_(carriers == 0 ? 0 : kWordMax - (kWordMax % carriers + 1) % carriers),
      taken_((carriers + 63) / 64, 0) {
  // largest_accepted_ keeps 2^64 - (2^64 mod N) words, a multiple of N: for N = 3, 2^64 mod 3 is 1
  // and only kWordMax is passed over; a power of two passes none over. The range check runs after
  // the members are built.
  if (carriers == 0 || carriers > kMostCarriers) {
    throw std::invalid_argument("carrier count out of range");
  }
  // The key is copied, so the caller's subkey may be wiped once this is built.
  std::copy(key, key + kKeySize, key_.begin());
}

CarrierOrder::~CarrierOrder() {
  WipeSecret(key_.data(), key_.size());
  WipeSecret(stream_.data(), stream_.size());
}

uint64_t CarrierOrder::NextWord() {
  // stream_used_ starts at 4096, so the first call fills the buffer as well.
  if (stream_used_ + 8 > stream_.size()) {
    static const uint8_t kZeroNonce[crypto_stream_chacha20_ietf_NONCEBYTES] = {};
    // xor_ic XORs keystream into its input, so zeroing first leaves raw keystream rather than old
    // keystream XOR new.
    std::fill(stream_.begin(), stream_.end(), 0);
    crypto_stream_chacha20_ietf_xor_ic(stream_.data(), stream_.data(), stream_.size(), kZeroNonce,
                                       block_counter_, key_.data());
    // 4096 bytes are 64 ChaCha20 blocks, so the next refill starts where this one ended.
    block_counter_ += static_cast<uint32_t>(stream_.size() / 64);
    stream_used_ = 0;
  }
  uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word |= static_cast<uint64_t>(stream_[stream_used_ + i]) << (8 * i);
  stream_used_ += 8;
  return word;
}

void CarrierOrder::DrawAhead() {
  // Refills all 64 slots and resets ahead_used_ for Next to consume.
  for (uint64_t& candidate : ahead_) {
    uint64_t word = NextWord();
    // Words from the last whole multiple of N up would favour the first
    // carriers.
    while (word > largest_accepted_) word = NextWord();
    candidate = word % carriers_;
    __builtin_prefetch(&taken_[candidate / 64]);
  }
  ahead_used_ = 0;
}

uint64_t CarrierOrder::Next() {
  for (;;) {
    if (ahead_used_ == ahead_.size()) DrawAhead();
    const uint64_t carrier = ahead_[ahead_used_++];
    uint64_t& taken = taken_[carrier / 64];
    const uint64_t mask = uint64_t{1} << (carrier % 64);
    // The mark is set when a carrier is consumed, not when drawn, so a repeat within one batch is
    // caught too.
    if (taken & mask) continue;
    taken |= mask;
    return carrier;
  }
}

// --- Writer and reader ------------------------------------------------------------

bool WriteProtectedPayload(ImageBuffer& image, const MasterKey& key, const HiddenPayload& payload,
                           const RandomFill& random) {
  CheckPayload(payload);
  const int64_t stream_size = ProtectedStreamSizeOf(payload);
  // Checked before anything touches the image, so a payload that does not fit returns false with
  // the image unchanged.
  if (stream_size > ProtectedStreamCapacityFor(image.Width(), image.Height())) return false;
  // The sealed plaintext with its tag, which must fit the 32-bit sealed length.
  const uint64_t box_size = static_cast<uint64_t>(stream_size) - kHiddenStreamHeaderSize;
  if (box_size > std::numeric_limits<uint32_t>::max()) return false;
  // The caller's fill, or the system source; one fill gives both the nonce and the matching
  // choices.
  const RandomFill& fill = random ? random : RandomFill(SystemRandom);

  SecretBytes plain;
  BuildPlaintext(payload, plain.bytes);
  std::vector<uint8_t> stream(static_cast<size_t>(stream_size));
  uint8_t* nonce = stream.data();
  uint8_t* length_box = nonce + kHiddenNonceSize;
  uint8_t* payload_box = length_box + kHiddenLengthBoxSize;
  // Stream layout: nonce, sealed length (20 bytes), then sealed plaintext with its tag.
  fill(nonce, kHiddenNonceSize);

  // Length and plaintext share the nonce but are sealed under different subkeys.
  const Subkey<kAeadKeySize> length_key(key, kHiddenLengthContext, image);
  const Subkey<kAeadKeySize> seal_key(key, kHiddenSealContext, image);
  // Little-endian: a 33-byte box gives 33, 0, 0, 0.
  const uint8_t length_bytes[4] = {
      static_cast<uint8_t>(box_size), static_cast<uint8_t>(box_size >> 8),
      static_cast<uint8_t>(box_size >> 16), static_cast<uint8_t>(box_size >> 24)};
  crypto_aead_xchacha20poly1305_ietf_encrypt(length_box, nullptr, length_bytes,
                                             sizeof(length_bytes), nullptr, 0, nullptr, nonce,
                                             length_key.bytes.data());
  crypto_aead_xchacha20poly1305_ietf_encrypt(payload_box, nullptr, plain.bytes.data(),
                                             plain.bytes.size(), nullptr, 0, nullptr, nonce,
                                             seal_key.bytes.data());

  // Only WriteStream, after every check, changes the image.
  const Subkey<CarrierOrder::kKeySize> order_key(key, kHiddenOrderContext, image);
  CarrierOrder order(order_key.bytes.data(), CarriersOf(image));
  WriteStream(image, order, stream, fill);
  return true;
}

std::optional<HiddenPayload> ReadProtectedPayload(ImageBuffer& image, const MasterKey& key) {
  const int64_t capacity = ProtectedStreamCapacityFor(image.Width(), image.Height());
  const int64_t smallest = ProtectedStreamSizeOf(HiddenPayload{hkText, {}, {}});
  // A picture too small for even an empty text holds nothing.
  if (capacity < smallest) return std::nullopt;

  // Same context, key and carrier count as the writer, so the same order comes; the header is
  // drawn first and the box continues on this object.
  const Subkey<CarrierOrder::kKeySize> order_key(key, kHiddenOrderContext, image);
  CarrierOrder order(order_key.bytes.data(), CarriersOf(image));
  const std::vector<uint8_t> header = ReadStream(image, order, kHiddenStreamHeaderSize);
  const uint8_t* nonce = header.data();

  // The length is sealed too: a wrong key fails here, after a few hundred
  // carriers, instead of reading the whole picture.
  const Subkey<kAeadKeySize> length_key(key, kHiddenLengthContext, image);
  uint8_t length_bytes[4];
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          length_bytes, nullptr, nullptr, header.data() + kHiddenNonceSize, kHiddenLengthBoxSize,
          nullptr, 0, nonce, length_key.bytes.data()) != 0) {
    return std::nullopt;
  }
  // Read back little-endian, as the writer stored it.
  const uint64_t box_size = uint64_t{length_bytes[0]} | uint64_t{length_bytes[1]} << 8 |
                            uint64_t{length_bytes[2]} << 16 | uint64_t{length_bytes[3]} << 24;
  // At least 17 bytes, an empty text's tag and kind byte, and at most the capacity less the
  // header; the lower bound gives the plaintext below at least one byte.
  if (box_size < smallest - kHiddenStreamHeaderSize ||
      box_size > static_cast<uint64_t>(capacity) - kHiddenStreamHeaderSize) {
    return std::nullopt;
  }

  const std::vector<uint8_t> box = ReadStream(image, order, box_size);
  const Subkey<kAeadKeySize> seal_key(key, kHiddenSealContext, image);
  SecretBytes plain;
  plain.bytes.resize(box_size - kHiddenTagSize);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.bytes.data(), nullptr, nullptr, box.data(),
                                                 box.size(), nullptr, 0, nonce,
                                                 seal_key.bytes.data()) != 0) {
    return std::nullopt;
  }
  // A plaintext that opens but does not parse still gives nothing.
  return ParsePlaintext(plain.bytes);
}

}  // namespace quorrel
