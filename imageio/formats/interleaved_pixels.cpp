/*
 * Moves pixels between the interleaved blocks that codec libraries use and a px24RGB picture,
 * whose rows hold blue, green, red bytes, with any alpha in a separate plane.
 * StoreInterleavedPixels allocates the picture, copies it row by row, and then checks the alpha
 * plane once the whole picture is filled. InterleavedPixelsOf goes the other way and packs the
 * rows into a new vector.
 */
#include "imageio/formats/interleaved_pixels.h"

#include <cstring>

#include "imageio/formats/raster_rows.h"

namespace quorrel {

bool StoreInterleavedPixels(const uint8_t* pixels, size_t stride, int64_t width, int64_t height,
                            int channels, ChannelOrder order, ImageBuffer& picture) {
  // Any count other than 3 or 4 is refused before anything is allocated.
  if (channels != 3 && channels != 4) return false;
  if (!AllocateDecodedPicture(picture, width, height, px24RGB)) return false;
  ImageBuffer* alpha = channels == 4 ? picture.AlphaPlane() : nullptr;
  // Four channels need a plane for the fourth sample, so the call fails rather than drop it.
  if (channels == 4 && alpha == nullptr) return false;
  const int32_t w = static_cast<int32_t>(width);
  for (int32_t y = 0; y < static_cast<int32_t>(height); ++y) {
    // Rows are `stride` bytes apart, so any padding after a row's width x channels bytes is
    // skipped.
    const uint8_t* in = pixels + stride * static_cast<size_t>(y);
    uint8_t* out = PictureRow(picture, y);
    // Three-sample BGR already matches the picture's byte order, so the whole row is copied in one
    // block.
    if (channels == 3 && order == ChannelOrder::kBgr) {
      std::memcpy(out, in, static_cast<size_t>(w) * 3);
      continue;
    }
    uint8_t* a = alpha != nullptr ? alpha->Scanline(y) : nullptr;
    // For RGB input, blue is sample 2, so a pixel (10, 20, 30) is stored as 30, 20, 10.
    const int blue = order == ChannelOrder::kBgr ? 0 : 2;
    for (int32_t x = 0; x < w; ++x, in += channels, out += 3) {
      out[0] = in[blue];
      out[1] = in[1];
      out[2] = in[2 - blue];
      if (a != nullptr) a[x] = in[3];
    }
  }
  if (alpha != nullptr) KeepAlphaOnlyIfTransparent(picture);
  return true;
}

std::vector<uint8_t> InterleavedPixelsOf(ImageBuffer& picture, ChannelOrder order,
                                         bool with_alpha) {
  const int channels = with_alpha ? 4 : 3;
  const size_t width = static_cast<size_t>(picture.Width());
  // For example, 100 x 50 pixels with alpha take 100 x 50 x 4 = 20000 bytes.
  std::vector<uint8_t> pixels(width * static_cast<size_t>(picture.Height()) * channels);
  ImageBuffer* alpha = with_alpha ? picture.ExistingAlphaPlane() : nullptr;
  const int blue = order == ChannelOrder::kBgr ? 0 : 2;
  uint8_t* out = pixels.data();
  for (int32_t y = 0; y < picture.Height(); ++y) {
    const uint8_t* in = picture.Scanline(y);
    if (!with_alpha && order == ChannelOrder::kBgr) {
      std::memcpy(out, in, width * 3);
      out += width * 3;
      continue;
    }
    const uint8_t* a = alpha != nullptr ? alpha->Scanline(y) : nullptr;
    for (size_t x = 0; x < width; ++x, in += 3, out += channels) {
      out[blue] = in[0];
      out[1] = in[1];
      out[2 - blue] = in[2];
      // Where the picture has no alpha plane, every pixel is written as fully opaque.
      if (with_alpha) out[3] = a != nullptr ? a[x] : 255;
    }
  }
  return pixels;
}

}  // namespace quorrel
