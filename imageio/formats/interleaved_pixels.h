#ifndef QUORREL_IMAGEIO_FORMATS_INTERLEAVED_PIXELS_H_
#define QUORREL_IMAGEIO_FORMATS_INTERLEAVED_PIXELS_H_

// The codec libraries of the newer formats (WebP, HEIF/AVIF, JPEG XL) hand
// over and take whole pictures as one block of interleaved 8-bit samples.
// These move such a block into and out of a px24RGB picture with its alpha
// plane.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/image_buffer.h"

namespace quorrel {

enum class ChannelOrder { kBgr, kRgb };

// Copies width x height pixels of `channels` (3 or 4, the fourth alpha)
// samples each, rows `stride` bytes apart, into `picture` as px24RGB with an
// alpha plane when there are four channels and one of them is not opaque.
// False when the size is not allowed or the picture cannot be had.
bool StoreInterleavedPixels(const uint8_t* pixels, size_t stride, int64_t width, int64_t height,
                            int channels, ChannelOrder order, ImageBuffer& picture);

// The px24RGB picture's pixels as one block, rows packed without padding,
// with its alpha plane as a fourth sample when `with_alpha` (255 where the
// picture has no plane).
std::vector<uint8_t> InterleavedPixelsOf(ImageBuffer& picture, ChannelOrder order,
                                         bool with_alpha);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_INTERLEAVED_PIXELS_H_
