#ifndef QUORREL_IMAGEIO_FORMATS_TIFF_SAMPLES_H_
#define QUORREL_IMAGEIO_FORMATS_TIFF_SAMPLES_H_

// TIFF pages whose samples this system decodes itself instead of through
// libtiff's RGBA conversion, which takes only 1, 2, 4, 8 and 16 bits,
// refuses floating point, reads signed samples as unsigned, drops the alpha
// of 16-bit grey and converts CIE L*a*b* with a plain gamma and without
// adapting D50 to sRGB's white.

#include <tiffio.h>

#include <cstdint>

#include "core/image_buffer.h"

namespace quorrel {

enum class TiffAlpha { kNone, kAssociated, kUnassociated };

// The sample that carries alpha, following libtiff's reading: the first
// extra sample when it is marked as alpha, and a fourth RGB sample without
// an ExtraSamples tag as associated alpha.
TiffAlpha TiffAlphaOf(TIFF* tiff, uint16_t photometric, uint16_t samples, uint16_t colour_samples);

// The straight colour of a premultiplied one.
inline uint8_t Unpremultiply(uint8_t value, uint8_t alpha) {
  if (alpha == 0) return 0;
  const uint32_t result = (static_cast<uint32_t>(value) * 255 + alpha / 2) / alpha;
  return static_cast<uint8_t>(result < 255 ? result : 255);
}

// Whether the current directory is one for ReadTiffSamples: integer samples
// of other than 8 bits in grey, RGB or CMYK (bilevel pages aside), signed and
// floating-point samples, palette indexes of 3, 5, 6, 7 or 9 to 16 bits or
// with extra samples, and CIE L*a*b* pages.
bool TiffSamplesAreOurs(TIFF* tiff);

// Decodes the current directory, strips or tiles, contiguous or in planes,
// into `picture`, already allocated as px24RGB of the page's size; extra
// samples marked as alpha become its alpha plane. Each sample is scaled to
// 8 bits so that its largest value gives 255. Records the reason on failure.
bool ReadTiffSamples(TIFF* tiff, ImageBuffer& picture);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_TIFF_SAMPLES_H_
