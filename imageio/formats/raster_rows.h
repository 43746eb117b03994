#ifndef QUORREL_IMAGEIO_FORMATS_RASTER_ROWS_H_
#define QUORREL_IMAGEIO_FORMATS_RASTER_ROWS_H_

// Row builders shared by the decoders of the small formats (BMP, PCX, icons,
// Targa, PNM, WBMP, PSD): sample unpacking, palette expansion into px24RGB,
// bilevel rows and the alpha-plane rule.

#include <cstdint>

#include "core/image_buffer.h"
#include "core/pixel_format.h"

namespace quorrel {

// Allocates width x height of `format` after checking the size against
// PixelCountAllowed() and the buffer's 32-bit row geometry.
bool AllocateDecodedPicture(ImageBuffer& picture, int64_t width, int64_t height,
                            PixelFormatValue format);

// Row `y` of the picture, its padding past the pixels cleared so that the
// whole row is defined.
uint8_t* PictureRow(ImageBuffer& picture, int32_t y);

// Unpacks `count` samples of `bits` (1, 2, 4 or 8) per sample, most
// significant first, into one byte each.
void UnpackSamples(const uint8_t* packed, int bits, int32_t count, uint8_t* samples);

// Colours of palette indexes into a px24RGB row; `palette` has 256 entries.
void ExpandIndexes(const uint8_t* indexes, int32_t count, const ColorTriple* palette,
                   uint8_t* row);

// Grey levels into a px24RGB row.
void ExpandGrey(const uint8_t* levels, int32_t count, uint8_t* row);

// A px1g row from packed bits (most significant first), inverted when asked,
// with the bits past `width` cleared.
void WriteBilevelRow(const uint8_t* bits, int32_t width, bool invert, uint8_t* row);

// Packed bits (most significant first) into a px24RGB row of black and
// white, 1 white unless `one_is_black`.
void ExpandBlackWhite(const uint8_t* bits, int32_t width, bool one_is_black, uint8_t* row);

// True when `second` is at least as light as `first`: a two-colour picture
// then keeps its bits as they are in px1g, whose 1 is white.
bool SecondIsLighter(ColorTriple first, ColorTriple second);

// Removes the alpha plane when it holds no transparency: all 255, or all 0,
// which files write when they leave the alpha channel unused.
void KeepAlphaOnlyIfTransparent(ImageBuffer& picture);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_RASTER_ROWS_H_
