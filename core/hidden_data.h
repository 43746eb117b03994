#ifndef QUORREL_CORE_HIDDEN_DATA_H_
#define QUORREL_CORE_HIDDEN_DATA_H_

#include <cstdint>

#include "core/image_buffer.h"

namespace quorrel {

// Hidden data lives in the least significant bits of the carriers, the
// pixel bytes of a px24RGB image: row 0 first, within a row the first
// width x 3 bytes in memory order. Stream byte k occupies carriers 8k to
// 8k + 7, least significant bit first; the stream is an 8-byte header (four
// zero bytes, then the data length as a signed 32-bit value, least
// significant byte first) followed by the data.

inline constexpr int kHiddenHeaderSize = 8;

// width x height x 3 carriers, in 64 bits.
int64_t CarrierCountFor(int32_t width, int32_t height);

// Data bytes that fit after the header: width x height x 3 / 8 - 8, negative
// for images of fewer than 64 carriers. Clamped to the 32-bit range for
// images too large for the 32-bit result.
int32_t HiddenDataCapacityFor(int32_t width, int32_t height);

// The carrier holding `bit` that differs least from `carrier`, never
// wrapping around: an even value gains one for a 1, an odd value below 255
// gains one for a 0, 255 becomes 254 for a 0.
constexpr uint8_t StoreBit(uint8_t carrier, int bit) {
  if ((carrier & 1) == (bit & 1)) return carrier;
  return carrier == 255 ? 254 : static_cast<uint8_t>(carrier + 1);
}

// Walks the carriers of a px24RGB buffer in stream order, reaching each row
// through Scanline once, when its first carrier is needed.
class CarrierWalker {
 public:
  explicit CarrierWalker(ImageBuffer& buffer);
  // The next carrier, or null when the image has no more.
  uint8_t* Next();

 private:
  ImageBuffer& buffer_;
  int64_t per_row_;
  int32_t row_ = -1;
  int64_t column_ = 0;
  uint8_t* row_start_ = nullptr;
};

}  // namespace quorrel

#endif  // QUORREL_CORE_HIDDEN_DATA_H_
