#ifndef QUORREL_IMAGEIO_FORMATS_WRITER_SUPPORT_H_
#define QUORREL_IMAGEIO_FORMATS_WRITER_SUPPORT_H_

// Small pieces the encoders share.

#include <cstdint>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/byte_stream.h"

namespace quorrel {

// Every writer fails one way: it throws WriteError with the reason.
[[noreturn]] void CannotStore(const std::string& reason);
// Writes all `size` bytes, or throws WriteError with the stream's reason
// (the file system's, "No space left on device", where it has one).
void Put(ByteStream& out, const void* data, size_t size);
// The same for bytes written another way: throws when `written` is false.
void CheckWritten(const ByteStream& out, bool written);
// The stream's reason for a short write.
std::string ShortWriteReason(const ByteStream& out);
// Throws when a side of the picture exceeds what `format` can store.
void CheckSides(const ImageBuffer& picture, int64_t max_width, int64_t max_height,
                const char* format);

// The px24RGB picture a writer codes: `picture` itself when it is px24RGB,
// otherwise a converted copy made in `work` (the caller's picture is never
// changed). Throws WriteError when the picture is empty or cannot be
// converted.
ImageBuffer* Rgb24Picture(ImageBuffer& picture, ImageBuffer& work);

// Whether the picture has an alpha plane holding a value other than 255.
bool HasTranslucentAlpha(ImageBuffer& picture);

// Little-endian fields gathered into a byte vector before they are written.
class LittleEndianBytes {
 public:
  void U8(uint8_t value) { bytes_.push_back(value); }
  void U16(uint32_t value) {
    U8(static_cast<uint8_t>(value));
    U8(static_cast<uint8_t>(value >> 8));
  }
  void U32(uint32_t value) {
    U16(value & 0xFFFF);
    U16(value >> 16);
  }
  void Zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  std::vector<uint8_t>& bytes() { return bytes_; }
  void WriteTo(ByteStream& out) const { Put(out, bytes_.data(), bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

// Red, green, blue bytes from a row of blue, green, red pixels.
void BgrToRgb(const uint8_t* bgr, uint8_t* rgb, int32_t pixels);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_WRITER_SUPPORT_H_
