// Portable bitmap, graymap and pixmap in their raw forms: P4 (bilevel, 1 is
// black), P5 (the grey level of each pixel) and P6 (red, green, blue).
#include <string>
#include <vector>

#include "core/pixel_row_conversion.h"
#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

void WriteText(ByteStream& out, const std::string& text) { Put(out, text.data(), text.size()); }

// One row as grey levels; a bilevel row gives 0 and 255.
void GreyRow(ImageBuffer& picture, int32_t r, uint8_t* grey) {
  const uint8_t* row = picture.Scanline(r);
  const int32_t width = picture.Width();
  if (picture.PixelFormat() == px1g) {
    for (int32_t x = 0; x < width; ++x) grey[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    return;
  }
  for (int32_t x = 0; x < width; ++x) grey[x] = GreyLevel(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
}

}  // namespace

void WritePnm(ByteStream& out, ImageBuffer& input, const IOParams&, PnmKind kind) {
  ImageBuffer work;
  ImageBuffer* picture = &input;
  if (input.IsEmpty()) CannotStore("the picture is empty");
  // A bilevel picture keeps its own pixels for P4 and P5.
  if (kind == PnmKind::kPixmap || input.PixelFormat() != px1g) {
    picture = Rgb24Picture(input, work);
  }
  const int32_t width = picture->Width();
  const int32_t height = picture->Height();
  const std::string size = std::to_string(width) + " " + std::to_string(height) + "\n";

  std::vector<uint8_t> grey(static_cast<size_t>(width));
  switch (kind) {
    case PnmKind::kBitmap: {
      WriteText(out, "P4\n" + size);
      std::vector<uint8_t> bits((static_cast<size_t>(width) + 7) / 8);
      for (int32_t r = 0; r < height; ++r) {
        GreyRow(*picture, r, grey.data());
        std::fill(bits.begin(), bits.end(), 0);
        for (int32_t x = 0; x < width; ++x)
          if (grey[static_cast<size_t>(x)] < 128) bits[static_cast<size_t>(x >> 3)] |= 0x80 >> (x & 7);
        Put(out, bits.data(), bits.size());
      }
      return;
    }
    case PnmKind::kGraymap:
      WriteText(out, "P5\n" + size + "255\n");
      for (int32_t r = 0; r < height; ++r) {
        GreyRow(*picture, r, grey.data());
        Put(out, grey.data(), grey.size());
      }
      return;
    case PnmKind::kPixmap: {
      WriteText(out, "P6\n" + size + "255\n");
      std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
      for (int32_t r = 0; r < height; ++r) {
        BgrToRgb(picture->Scanline(r), rgb.data(), width);
        Put(out, rgb.data(), rgb.size());
      }
      return;
    }
  }
}

}  // namespace quorrel
