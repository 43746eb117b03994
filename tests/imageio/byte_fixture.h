/*
 * Builds test input bytes by chaining appends of little- or big-endian integers, text, raw bytes
 * and zero padding onto one growing vector. A value can also be patched in place afterwards. Rgb,
 * the colour constants and the small kPicture are what the encoders write, and PixelAt, BitAt and
 * AlphaAt read decoded buffers back for comparison.
 */
#ifndef QUORREL_TESTS_IMAGEIO_BYTE_FIXTURE_H_
#define QUORREL_TESTS_IMAGEIO_BYTE_FIXTURE_H_

// Byte-level builders for the decoder tests, and readers of decoded pixels.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "core/image_buffer.h"

namespace quorrel::testing {

class Bytes {
 public:
  // Each writer keeps only the low 8 bits of each byte and splits wider values by shifting, so
  // U16Le(0x1234) appends 34 12 and U16Be appends 12 34.
  Bytes& U8(uint32_t v) { data_.push_back(static_cast<uint8_t>(v)); return *this; }
  Bytes& U16Le(uint32_t v) { return U8(v).U8(v >> 8); }
  Bytes& U32Le(uint32_t v) { return U16Le(v).U16Le(v >> 16); }
  Bytes& U16Be(uint32_t v) { return U8(v >> 8).U8(v); }
  Bytes& U32Be(uint32_t v) { return U16Be(v >> 16).U16Be(v); }
  Bytes& U64Be(uint64_t v) { return U32Be(static_cast<uint32_t>(v >> 32)).U32Be(static_cast<uint32_t>(v)); }
  Bytes& Text(std::string_view text) {
    for (char c : text) U8(static_cast<uint8_t>(c));
    return *this;
  }
  Bytes& Raw(std::initializer_list<int> bytes) {
    for (int b : bytes) U8(static_cast<uint32_t>(b));
    return *this;
  }
  Bytes& Raw(std::span<const uint8_t> bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Bytes& Zeros(size_t count) { data_.resize(data_.size() + count, 0); return *this; }
  // Pads with zeros to a multiple of `alignment` bytes.
  Bytes& PadTo(size_t alignment) {
    while (data_.size() % alignment) data_.push_back(0);
    return *this;
  }
  // Overwrites four bytes that already exist, little-endian; at + 4 must not exceed Size().
  void PatchU32Le(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  size_t Size() const { return data_.size(); }
  const std::vector<uint8_t>& Data() const { return data_; }
  // The implicit conversion lets a Bytes be passed straight to readers that take a byte span.
  operator std::span<const uint8_t>() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

struct Rgb {
  uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

inline constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0},
    kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};
// The picture the decoder tests encode: 3 x 2, so that rows need padding,
// and an alpha plane for it with clear, partial and opaque values.
inline constexpr Rgb kPicture[2][3] = {{kRed, kGreen, kBlue}, {kWhite, kBlack, kYellow}};
inline constexpr uint8_t kAlpha[2][3] = {{0, 10, 255}, {128, 255, 255}};

// Reads a 3-byte pixel stored blue first, so p[2] is red.
inline Rgb PixelAt(ImageBuffer& picture, int x, int y) {
  const uint8_t* p = picture.Scanline(y) + 3 * x;
  return Rgb{p[2], p[1], p[0]};
}
// Bit x of a row, most significant bit first.
inline int BitAt(ImageBuffer& picture, int x, int y) {
  return (picture.Scanline(y)[x >> 3] >> (7 - (x & 7))) & 1;
}
// One byte per pixel, and the alpha plane must already exist.
inline int AlphaAt(ImageBuffer& picture, int x, int y) {
  return picture.ExistingAlphaPlane()->Scanline(y)[x];
}

}  // namespace quorrel::testing

#endif  // QUORREL_TESTS_IMAGEIO_BYTE_FIXTURE_H_
