#ifndef QUORREL_IMAGEIO_FORMATS_BYTE_READER_H_
#define QUORREL_IMAGEIO_FORMATS_BYTE_READER_H_

// Bounds-checked reading of the fixed-layout headers of small image formats.
// Every read reports failure instead of running past the data, so a decoder
// can take each field of a hostile file at face value only after a check.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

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

enum class Endian { kLittle, kBig };

// Random reads at any offset of a file's first bytes, as the content tests
// of detection make them: each answers nothing where the data ends. `size`
// is the whole stream's, which may be longer than the bytes at hand.
class BytePeek {
 public:
  BytePeek(std::span<const uint8_t> data, uint64_t size) : data_(data), size_(size) {}
  explicit BytePeek(std::span<const uint8_t> data) : BytePeek(data, data.size()) {}

  uint64_t size() const { return size_; }
  std::span<const uint8_t> data() const { return data_; }
  bool Has(uint64_t offset, uint64_t count) const {
    return offset <= data_.size() && count <= data_.size() - offset;
  }
  std::optional<uint8_t> U8(uint64_t offset) const {
    if (!Has(offset, 1)) return std::nullopt;
    return data_[offset];
  }
  std::optional<uint16_t> U16(uint64_t offset, Endian endian) const {
    if (!Has(offset, 2)) return std::nullopt;
    const uint8_t* p = data_.data() + offset;
    return endian == Endian::kBig ? LoadU16Be(p) : LoadU16Le(p);
  }
  std::optional<uint32_t> U32(uint64_t offset, Endian endian) const {
    if (!Has(offset, 4)) return std::nullopt;
    const uint8_t* p = data_.data() + offset;
    return endian == Endian::kBig ? LoadU32Be(p) : LoadU32Le(p);
  }
  bool BytesAre(uint64_t offset, std::string_view bytes) const {
    return Has(offset, bytes.size()) &&
           std::memcmp(data_.data() + offset, bytes.data(), bytes.size()) == 0;
  }
  // The first `count` bytes read as text, that is up to the first zero
  // byte, equal `text`.
  bool TextIs(size_t count, std::string_view text) const {
    if (!Has(0, count)) return false;
    const auto* begin = reinterpret_cast<const char*>(data_.data());
    return std::string_view(begin, strnlen(begin, count)) == text;
  }

 private:
  std::span<const uint8_t> data_;
  uint64_t size_;
};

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
