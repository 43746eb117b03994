// Targa: uncompressed 24-bit true colour, rows from the top (origin at the
// top left), with the version 2 footer so that readers know the file.
#include <cstring>
#include <vector>

#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

constexpr int kMaxSide = 65535;
constexpr uint8_t kTopLeftOrigin = 0x20;

}  // namespace

void WriteTarga(ByteStream& out, ImageBuffer& input, const IOParams&) {
  ImageBuffer work;
  ImageBuffer* picture = Rgb24Picture(input, work);
  const int32_t width = picture->Width();
  const int32_t height = picture->Height();
  CheckSides(*picture, kMaxSide, kMaxSide, "Targa");

  LittleEndianBytes header;
  header.U8(0);  // no image identification
  header.U8(0);  // no colour map
  header.U8(2);  // uncompressed true colour
  header.Zeros(5);  // colour map fields
  header.U16(0);  // x origin
  header.U16(0);  // y origin
  header.U16(static_cast<uint32_t>(width));
  header.U16(static_cast<uint32_t>(height));
  header.U8(24);
  header.U8(kTopLeftOrigin);
  header.WriteTo(out);

  // Targa stores blue, green, red: the buffer's own order.
  const size_t row_bytes = static_cast<size_t>(width) * 3;
  for (int32_t r = 0; r < height; ++r)
    Put(out, picture->Scanline(r), row_bytes);

  LittleEndianBytes footer;
  footer.U32(0);  // no extension area
  footer.U32(0);  // no developer directory
  static const char kSignature[] = "TRUEVISION-XFILE.";
  footer.bytes().insert(footer.bytes().end(), kSignature, kSignature + sizeof kSignature);
  footer.WriteTo(out);
}

}  // namespace quorrel
