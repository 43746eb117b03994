#ifndef QUORREL_IMAGEIO_FORMATS_BYTE_READER_H_
#define QUORREL_IMAGEIO_FORMATS_BYTE_READER_H_

// Bounds-checked reading of the fixed-layout headers of small image formats.
// Every read reports failure instead of running past the data, so a decoder
// can take each field of a hostile file at face value only after a check.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorrel {

inline uint16_t LoadU16Le(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadU32Le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t LoadU16Be(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t LoadU32Be(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// A read cursor over a byte span. A failed read leaves the cursor where it
// was.
class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  size_t Position() const { return position_; }
  size_t Size() const { return data_.size(); }
  size_t Remaining() const { return data_.size() - position_; }
  const uint8_t* Current() const { return data_.data() + position_; }

  bool Seek(uint64_t position) {
    if (position > data_.size()) return false;
    position_ = static_cast<size_t>(position);
    return true;
  }
  bool Skip(uint64_t count) {
    if (count > Remaining()) return false;
    position_ += static_cast<size_t>(count);
    return true;
  }
  bool ReadU8(uint8_t& value) {
    if (Remaining() < 1) return false;
    value = data_[position_++];
    return true;
  }
  bool ReadU16Le(uint16_t& value) { return Load(2, value, LoadU16Le); }
  bool ReadU32Le(uint32_t& value) { return Load(4, value, LoadU32Le); }
  bool ReadU16Be(uint16_t& value) { return Load(2, value, LoadU16Be); }
  bool ReadU32Be(uint32_t& value) { return Load(4, value, LoadU32Be); }
  bool ReadI32Le(int32_t& value) {
    uint32_t raw;
    if (!ReadU32Le(raw)) return false;
    value = static_cast<int32_t>(raw);
    return true;
  }
  bool ReadU64Be(uint64_t& value) {
    uint32_t high = 0, low = 0;
    if (Remaining() < 8) return false;
    ReadU32Be(high);
    ReadU32Be(low);
    value = (static_cast<uint64_t>(high) << 32) | low;
    return true;
  }
  // The next `count` bytes, consumed.
  bool ReadBytes(uint64_t count, std::span<const uint8_t>& bytes) {
    if (count > Remaining()) return false;
    bytes = data_.subspan(position_, static_cast<size_t>(count));
    position_ += static_cast<size_t>(count);
    return true;
  }

 private:
  template <typename T, typename Loader>
  bool Load(size_t width, T& value, Loader loader) {
    if (Remaining() < width) return false;
    value = loader(data_.data() + position_);
    position_ += width;
    return true;
  }

  std::span<const uint8_t> data_;
  size_t position_ = 0;
};

// Overflow-checked size arithmetic on non-negative 64-bit values.
inline bool CheckedMultiply(int64_t a, int64_t b, int64_t& product) {
  return !__builtin_mul_overflow(a, b, &product);
}
inline bool CheckedAdd(int64_t a, int64_t b, int64_t& sum) {
  return !__builtin_add_overflow(a, b, &sum);
}

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_BYTE_READER_H_
