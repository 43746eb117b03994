// PCX version 5, 24 bits as three planes (red, green, blue) per row, each
// plane line run-length coded on its own.
#include <algorithm>
#include <vector>

#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

constexpr size_t kHeaderSize = 128;
constexpr int kMaxRun = 63;
constexpr uint8_t kCountFlag = 0xC0;

uint32_t Clamp16(int value) { return static_cast<uint32_t>(std::clamp(value, 0, 65535)); }

// Appends one coded plane line: runs of 2 to 63 equal bytes and single bytes
// of 0xC0 or more take a count byte; runs stop at the end of the line.
void EncodeLine(const uint8_t* line, size_t length, std::vector<uint8_t>& out) {
  size_t i = 0;
  while (i < length) {
    uint8_t value = line[i];
    size_t run = 1;
    while (i + run < length && run < kMaxRun && line[i + run] == value) ++run;
    if (run > 1 || value >= kCountFlag) out.push_back(static_cast<uint8_t>(kCountFlag + run));
    out.push_back(value);
    i += run;
  }
}

}  // namespace

void WritePcx(ByteStream& out, ImageBuffer& input, const IOParams& params) {
  ImageBuffer work;
  ImageBuffer* picture = Rgb24Picture(input, work);
  const int32_t width = picture->Width();
  const int32_t height = picture->Height();
  // The header holds the last column and the even line length in 16 bits.
  CheckSides(*picture, 65534, 65536, "PCX");
  const size_t bytes_per_line = static_cast<size_t>(width + (width & 1));

  LittleEndianBytes header;
  header.U8(0x0A);
  header.U8(static_cast<uint8_t>(params.pcx_version));
  header.U8(params.pcx_compressed ? 1 : 0);
  header.U8(8);
  header.U16(0);
  header.U16(0);
  header.U16(static_cast<uint32_t>(width - 1));
  header.U16(static_cast<uint32_t>(height - 1));
  header.U16(Clamp16(params.dpi_x));
  header.U16(Clamp16(params.dpi_y));
  header.Zeros(48);  // no 16-colour palette
  header.U8(0);
  header.U8(3);  // planes
  header.U16(static_cast<uint32_t>(bytes_per_line));
  header.U16(0);
  header.Zeros(kHeaderSize - header.bytes().size());
  header.WriteTo(out);

  std::vector<uint8_t> plane(static_cast<size_t>(width));
  std::vector<uint8_t> coded;
  coded.reserve(bytes_per_line * 3 * 2);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = picture->Scanline(r);
    coded.clear();
    for (int channel = 2; channel >= 0; --channel) {  // red, green, blue
      for (int32_t x = 0; x < width; ++x) plane[x] = row[3 * x + channel];
      if (params.pcx_compressed) {
        EncodeLine(plane.data(), plane.size(), coded);
      } else {
        coded.insert(coded.end(), plane.begin(), plane.end());
      }
      // An odd width leaves one byte to fill the even line length.
      if (width & 1) coded.push_back(0);
    }
    Put(out, coded.data(), coded.size());
  }
}

}  // namespace quorrel
