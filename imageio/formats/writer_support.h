#ifndef QUORREL_IMAGEIO_FORMATS_WRITER_SUPPORT_H_
#define QUORREL_IMAGEIO_FORMATS_WRITER_SUPPORT_H_

// Small pieces the encoders share.

#include <cstdint>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/byte_stream.h"

namespace quorrel {

// The px24RGB picture a writer codes: `picture` itself when it is px24RGB,
// otherwise a converted copy made in `work` (the caller's picture is never
// changed). nullptr when the picture is empty or cannot be converted.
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
  bool WriteTo(ByteStream& out) const { return out.Write(bytes_.data(), bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

// Red, green, blue bytes from a row of blue, green, red pixels.
void BgrToRgb(const uint8_t* bgr, uint8_t* rgb, int32_t pixels);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_WRITER_SUPPORT_H_
