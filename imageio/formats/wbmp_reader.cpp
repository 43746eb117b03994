// Wireless bitmaps of type 0: a fixed header, width and height as multi-byte
// integers (7 bits a byte, high bit continues), then rows of 1-bit pixels
// padded to whole bytes, 1 white. They load as black and white 24-bit
// pictures.

#include "imageio/formats/byte_reader.h"
#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

bool ReadMultiByteInteger(ByteReader& reader, int64_t& value) {
  value = 0;
  // Five bytes carry 35 bits, more than any size this reader accepts.
  for (int i = 0; i < 5; ++i) {
    uint8_t byte;
    if (!reader.ReadU8(byte)) return false;
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) return true;
  }
  return false;
}

bool DecodeWbmp(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  ByteReader reader(data);
  int64_t type, width, height;
  uint8_t fixed_header;
  if (!ReadMultiByteInteger(reader, type)) return ReadFailure("WBMP: the header is cut short");
  if (type != 0) return ReadFailure("WBMP: unknown type " + std::to_string(type));
  // Type 0 has no extension headers.
  if (!reader.ReadU8(fixed_header)) return ReadFailure("WBMP: the header is cut short");
  if ((fixed_header & 0x80) != 0) return ReadFailure("WBMP: extension headers on a type 0 bitmap");
  if (!ReadMultiByteInteger(reader, width) || !ReadMultiByteInteger(reader, height)) {
    return ReadFailure("WBMP: the width or height is cut short or too large");
  }
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
    return ReadFailure("WBMP: invalid size " + std::to_string(width) + " x " + std::to_string(height));
  }
  params.width = static_cast<int>(width);
  params.height = static_cast<int>(height);
  params.bits_per_sample = 1;
  params.samples_per_pixel = 1;
  const int64_t row_bytes = (width + 7) / 8;
  int64_t needed;
  if (!CheckedMultiply(row_bytes, height, needed) ||
      static_cast<uint64_t>(needed) > reader.Remaining()) {
    return ReadFailure("WBMP: the pixel data is cut short");
  }
  if (!AllocateDecodedPicture(picture, width, height, px24RGB)) {
    return ReadFailure("WBMP: a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels cannot be held");
  }
  for (int32_t y = 0; y < picture.Height(); ++y) {
    ByteSpan row;
    reader.ReadBytes(row_bytes, row);
    ExpandBlackWhite(row.data(), picture.Width(), false, PictureRow(picture, y));
  }
  return true;
}

}  // namespace

bool ReadWbmp(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  ClearReadFailure();
  if (DecodeWbmp(data, picture, params)) return true;
  picture.ReleaseImage(true);
  return false;
}

}  // namespace quorrel
