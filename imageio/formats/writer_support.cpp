#include "imageio/formats/writer_support.h"

#include <algorithm>

namespace quorrel {

ImageBuffer* Rgb24Picture(ImageBuffer& picture, ImageBuffer& work) {
  if (picture.IsEmpty()) return nullptr;
  if (picture.PixelFormat() == px24RGB) return &picture;
  work.AssignFrom(picture);
  if (work.IsEmpty() || !work.ConvertTo(px24RGB)) return nullptr;
  return &work;
}

bool HasTranslucentAlpha(ImageBuffer& picture) {
  ImageBuffer* alpha = picture.ExistingAlphaPlane();
  if (alpha == nullptr || alpha->IsEmpty()) return false;
  int32_t width = std::min(alpha->Width(), picture.Width());
  int32_t height = std::min(alpha->Height(), picture.Height());
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = alpha->Scanline(r);
    if (!std::all_of(row, row + width, [](uint8_t a) { return a == 255; })) return true;
  }
  return false;
}

void BgrToRgb(const uint8_t* bgr, uint8_t* rgb, int32_t pixels) {
  for (int32_t x = 0; x < pixels; ++x) {
    rgb[0] = bgr[2];
    rgb[1] = bgr[1];
    rgb[2] = bgr[0];
    bgr += 3;
    rgb += 3;
  }
}

}  // namespace quorrel
