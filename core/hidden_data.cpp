#include "core/hidden_data.h"

#include <cstring>
#include <limits>
#include <optional>

#include "core/image_processor.h"

namespace quorrel {
namespace {

constexpr PixelFormatSet kCarrierFormats = FormatSetOf(px24RGB);
constexpr std::string_view kWriteHiddenDataCaption = "WriteHiddenData";

// Gathers the next eight carriers into a byte; nothing when the image ends
// before the byte is complete.
std::optional<uint8_t> ReadStreamByte(CarrierWalker& walker) {
  uint8_t value = 0;
  for (int bit = 0; bit < 8; ++bit) {
    const uint8_t* carrier = walker.Next();
    if (!carrier) return std::nullopt;
    value |= static_cast<uint8_t>((*carrier & 1) << bit);
  }
  return value;
}

// Stores a byte in the next eight carriers; false when the image ended.
bool WriteStreamByte(CarrierWalker& walker, uint8_t value) {
  for (int bit = 0; bit < 8; ++bit) {
    uint8_t* carrier = walker.Next();
    if (!carrier) return false;
    *carrier = StoreBit(*carrier, (value >> bit) & 1);
  }
  return true;
}

}  // namespace

int64_t CarrierCountFor(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<int64_t>(width) * height * 3;
}

int32_t HiddenDataCapacityFor(int32_t width, int32_t height) {
  int64_t capacity = CarrierCountFor(width, height) / 8 - kHiddenHeaderSize;
  if (capacity > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(capacity);
}

CarrierWalker::CarrierWalker(ImageBuffer& buffer)
    : buffer_(buffer),
      per_row_(buffer.Width() > 0 ? static_cast<int64_t>(buffer.Width()) * 3 : 0),
      column_(per_row_) {}

uint8_t* CarrierWalker::Next() {
  if (per_row_ == 0) return nullptr;
  if (column_ >= per_row_) {
    if (row_ + 1 >= buffer_.Height()) return nullptr;
    ++row_;
    row_start_ = buffer_.Scanline(row_);
    column_ = 0;
  }
  return row_start_ + column_++;
}

int32_t ImageProcessor::WriteHiddenData(const uint8_t* data, int32_t length) {
  if (!CheckPixelFormat(kCarrierFormats)) return 0;
  if (auto_undo_) PushCaptionedUndoSnapshot(kWriteHiddenDataCaption, usImage);
  WriteHiddenStream(data, length);
  NotifyChanged();
  FinishWork();
  return length;
}

void ImageProcessor::WriteHiddenStream(const uint8_t* data, int32_t length) {
  uint8_t header[kHiddenHeaderSize] = {};
  if (length == -1) {
    // A header no reader accepts; only its first seven bytes are written.
    std::memset(header, 0xFF, sizeof(header));
  } else {
    for (int i = 0; i < 4; ++i) header[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i));
  }
  int64_t stream_bytes = static_cast<int64_t>(length) + kHiddenHeaderSize;
  // Lengths below -7 come only from wiping images of fewer than 64
  // carriers: the header runs to the image's end and no data is read.
  if (stream_bytes <= 0) stream_bytes = kHiddenHeaderSize;
  CarrierWalker walker(*buffer_);
  for (int64_t k = 0; k < stream_bytes; ++k) {
    uint8_t value;
    if (k < kHiddenHeaderSize) {
      value = header[k];
    } else {
      value = data ? data[k - kHiddenHeaderSize] : 0;
    }
    if (!WriteStreamByte(walker, value)) return;
  }
}

int32_t ImageProcessor::WriteHiddenText(std::string_view text) {
  // Texts beyond the 32-bit length cannot be described by the header.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    text = text.substr(0, std::numeric_limits<int32_t>::max());
  }
  return WriteHiddenData(reinterpret_cast<const uint8_t*>(text.data()),
                         static_cast<int32_t>(text.size()));
}

int32_t ImageProcessor::HiddenDataCapacity() {
  if (!CheckPixelFormat(kCarrierFormats)) return 0;
  return HiddenDataCapacityFor(buffer_->Width(), buffer_->Height());
}

int32_t ImageProcessor::ReadHiddenData(uint8_t* buffer, int32_t size) {
  if (!CheckPixelFormat(kCarrierFormats)) return 0;
  int64_t carriers = CarrierCountFor(buffer_->Width(), buffer_->Height());
  bool valid = false;
  int32_t length = 0;
  if (carriers >= 8 * kHiddenHeaderSize) {
    CarrierWalker walker(*buffer_);
    uint8_t header[kHiddenHeaderSize];
    for (uint8_t& byte : header) byte = *ReadStreamByte(walker);
    uint32_t raw_length = 0;
    for (int i = 0; i < 4; ++i) raw_length |= static_cast<uint32_t>(header[4 + i]) << (8 * i);
    length = static_cast<int32_t>(raw_length);
    valid = header[0] == 0 && header[1] == 0 && header[2] == 0 && header[3] == 0 &&
            length < carriers;
    int64_t remaining = (buffer && size > 0) ? size : 0;
    int64_t stored = 0;
    while (valid && remaining > 0 && stored < length) {
      std::optional<uint8_t> byte = ReadStreamByte(walker);
      if (!byte) break;
      buffer[stored++] = *byte;
      --remaining;
    }
  }
  FinishWork();
  return valid ? length : 0;
}

std::string ImageProcessor::ReadHiddenText() {
  int32_t length = ReadHiddenData(nullptr, 0);
  if (length <= 0) return std::string();
  // Bytes the image cannot hold stay zero.
  std::string text(static_cast<size_t>(length), '\0');
  ReadHiddenData(reinterpret_cast<uint8_t*>(text.data()), length);
  return text;
}

void ImageProcessor::RemoveHiddenData() {
  int32_t capacity = HiddenDataCapacity();
  // A null source writes zero bytes, so no buffer of the capacity's size is
  // needed.
  WriteHiddenData(nullptr, capacity);
  WriteHiddenData(nullptr, 0);
  FinishWork();
}

}  // namespace quorrel
