// Wireless Bitmap type 0: bilevel rows, 1 is white, each row padded to a
// byte; a colour pixel is white when its grey level is 128 or more.
#include <vector>

#include "core/pixel_row_conversion.h"
#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

// A multi-byte integer: 7 bits a byte, most significant first, the high bit
// set on every byte but the last.
void PutMultiByte(std::vector<uint8_t>& bytes, uint32_t value) {
  uint8_t groups[5];
  int count = 0;
  do {
    groups[count++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) bytes.push_back(static_cast<uint8_t>(groups[--count] | 0x80));
  bytes.push_back(groups[0]);
}

}  // namespace

void WriteWbmp(ByteStream& out, ImageBuffer& input, const IOParams&) {
  if (input.IsEmpty()) CannotStore("the picture is empty");
  ImageBuffer work;
  ImageBuffer* picture = &input;
  if (input.PixelFormat() != px1g) {
    picture = Rgb24Picture(input, work);
  }
  const int32_t width = picture->Width();
  const int32_t height = picture->Height();
  std::vector<uint8_t> header = {0, 0};  // type 0, fixed header
  PutMultiByte(header, static_cast<uint32_t>(width));
  PutMultiByte(header, static_cast<uint32_t>(height));
  Put(out, header.data(), header.size());

  const size_t row_bytes = (static_cast<size_t>(width) + 7) / 8;
  std::vector<uint8_t> bits(row_bytes);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = picture->Scanline(r);
    if (picture->PixelFormat() == px1g) {
      // Our bilevel rows already say 1 for white; clear the pad bits.
      std::copy(row, row + row_bytes, bits.begin());
      if (width % 8 != 0) bits[row_bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
    } else {
      std::fill(bits.begin(), bits.end(), 0);
      for (int32_t x = 0; x < width; ++x)
        if (GreyLevel(row[3 * x + 2], row[3 * x + 1], row[3 * x]) >= 128)
          bits[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    Put(out, bits.data(), bits.size());
  }
}

}  // namespace quorrel
