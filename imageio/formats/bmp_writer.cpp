// Windows bitmap with the 40-byte information header, rows bottom to top.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr size_t kMaxRunBytes = 8 << 20;

int32_t PixelsPerMetre(int dpi) {
  if (dpi <= 0) return 0;
  return static_cast<int32_t>(std::lround(dpi / 2.54 * 100));
}

// The bit count the record asks for, where this writer can honour it
// without losing pixels: 1 bit for a bilevel picture, else 24, or 32 when
// the picture has an alpha plane.
int BitCountFor(const ImageBuffer& picture, const IOParams& params) {
  if (params.bits_per_sample == 1 && picture.PixelFormat() == px1g) return 1;
  return picture.HasAlphaPlane() ? 32 : 24;
}

}  // namespace

void WriteBmp(ByteStream& out, ImageBuffer& input, const IOParams& params) {
  if (input.IsEmpty()) CannotStore("the picture is empty");
  const int bit_count = BitCountFor(input, params);
  ImageBuffer work;
  ImageBuffer* picture = &input;
  if (bit_count != 1) {
    picture = Rgb24Picture(input, work);
  }
  const int32_t width = picture->Width();
  const int32_t height = picture->Height();
  const uint64_t row_bytes = static_cast<uint64_t>(RowStrideFor(width, bit_count));
  const uint32_t palette_bytes = bit_count == 1 ? 8 : 0;
  const uint32_t pixel_offset = kFileHeaderSize + kInfoHeaderSize + palette_bytes;
  const uint64_t image_size = row_bytes * static_cast<uint64_t>(height);
  const uint64_t file_size = pixel_offset + image_size;
  if (file_size > std::numeric_limits<uint32_t>::max()) {
    CannotStore("a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels needs a BMP file larger than 4 GiB");
  }

  LittleEndianBytes header;
  header.U8('B');
  header.U8('M');
  header.U32(static_cast<uint32_t>(file_size));
  header.U16(0);
  header.U16(0);
  header.U32(pixel_offset);
  header.U32(kInfoHeaderSize);
  header.U32(static_cast<uint32_t>(width));
  header.U32(static_cast<uint32_t>(height));  // positive: bottom row first
  header.U16(1);
  header.U16(static_cast<uint32_t>(bit_count));
  header.U32(0);  // no compression
  header.U32(static_cast<uint32_t>(image_size));
  header.U32(static_cast<uint32_t>(PixelsPerMetre(params.dpi_x)));
  header.U32(static_cast<uint32_t>(PixelsPerMetre(params.dpi_y)));
  header.U32(0);  // colours used
  // Colours important: 2 to the bit count, in 32 bits (0 at 32 bits).
  header.U32(bit_count >= 32 ? 0 : static_cast<uint32_t>(uint64_t{1} << bit_count));
  if (bit_count == 1) {
    header.U32(0x000000);  // px1g: 0 black
    header.U32(0xFFFFFF);  // 1 white
  }
  header.WriteTo(out);

  if (bit_count == 24 && picture->RowStride() == static_cast<int32_t>(row_bytes)) {
    // The picture's rows are already laid out as the file's, padding bytes
    // and all. Rows of a picture in memory that lie one after another, as
    // the file wants them, go out in one write.
    const bool in_memory = picture->Location() == locInMemory;
    int32_t r = height - 1;
    while (r >= 0) {
      const uint8_t* run = picture->Scanline(r);
      size_t length = row_bytes;
      int32_t next = r - 1;
      while (in_memory && next >= 0 && length < kMaxRunBytes &&
             picture->Scanline(next) == run + length) {
        length += row_bytes;
        --next;
      }
      Put(out, run, length);
      r = next;
    }
    return;
  }
  std::vector<uint8_t> row(row_bytes, 0);
  for (int32_t r = height - 1; r >= 0; --r) {
    const uint8_t* in = picture->Scanline(r);
    if (bit_count == 32) {
      // The fourth byte is the unused byte of a 40-byte-header bitmap;
      // readers ignore it, so it is written as opaque.
      for (int32_t x = 0; x < width; ++x) {
        std::memcpy(&row[4 * x], in + 3 * x, 3);
        row[4 * x + 3] = 255;
      }
    } else {
      std::memcpy(row.data(), in, std::min<uint64_t>(row_bytes, picture->RowStride()));
    }
    Put(out, row.data(), row_bytes);
  }
}

}  // namespace quorrel
