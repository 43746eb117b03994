/*
 * Helpers that the small-format decoders call while filling an ImageBuffer. The decoder first
 * sizes the picture with AllocateDecodedPicture against the pixel budget, then takes each row from
 * PictureRow with its padding zeroed. It fills that row by unpacking samples and expanding
 * indexes, grey levels or bits into px24RGB, or by copying bits into px1g. After the last row it
 * may call KeepAlphaOnlyIfTransparent. No function keeps state between calls; the decoder owns the
 * picture and decides the order.
 */
#include "imageio/formats/raster_rows.h"

#include <cstring>

#include "imageio/formats/readers.h"

namespace quorrel {

bool AllocateDecodedPicture(ImageBuffer& picture, int64_t width, int64_t height,
                            PixelFormatValue format) {
  // Releasing first means that every false return leaves the picture without an image.
  picture.ReleaseImage(true);
  if (!PixelCountAllowed(width, height)) return false;
  // The sides and the row stride must each fit in 32 bits. The final comparison also rejects an
  // allocation that came back with other sides.
  if (width > INT32_MAX || height > INT32_MAX) return false;
  if (RowStrideFor(width, BitsPerPixelOf(format)) > INT32_MAX) return false;
  return picture.AllocateImage(static_cast<int32_t>(width), static_cast<int32_t>(height),
                               format) &&
         picture.Width() == width && picture.Height() == height;
}

uint8_t* PictureRow(ImageBuffer& picture, int32_t y) {
  uint8_t* row = picture.Scanline(y);
  int32_t used = picture.RowDataLength();
  // The bytes from RowDataLength up to RowStride are zeroed, so a caller only has to write the
  // pixels.
  std::memset(row + used, 0, static_cast<size_t>(picture.RowStride() - used));
  return row;
}

void UnpackSamples(const uint8_t* packed, int bits, int32_t count, uint8_t* samples) {
  switch (bits) {
    case 8:
      std::memcpy(samples, packed, static_cast<size_t>(count));
      return;
    case 4:
      for (int32_t x = 0; x < count; ++x) {
        // Even x takes the high nibble and odd x the low one.
        samples[x] = (x & 1) ? (packed[x >> 1] & 0x0F) : (packed[x >> 1] >> 4);
      }
      return;
    case 2:
      for (int32_t x = 0; x < count; ++x) {
        // For x = 5 this reads byte 1 shifted right by 4: its second two-bit field from the top.
        samples[x] = (packed[x >> 2] >> (6 - 2 * (x & 3))) & 3;
      }
      return;
    default:
      for (int32_t x = 0; x < count; ++x) {
        samples[x] = (packed[x >> 3] >> (7 - (x & 7))) & 1;
      }
      return;
  }
}

void ExpandIndexes(const uint8_t* indexes, int32_t count, const ColorTriple* palette,
                   uint8_t* row) {
  for (int32_t x = 0; x < count; ++x) {
    const ColorTriple& colour = palette[indexes[x]];
    row[0] = colour.blue;
    row[1] = colour.green;
    row[2] = colour.red;
    row += 3;
  }
}

void ExpandGrey(const uint8_t* levels, int32_t count, uint8_t* row) {
  for (int32_t x = 0; x < count; ++x) {
    row[0] = row[1] = row[2] = levels[x];
    row += 3;
  }
}

void WriteBilevelRow(const uint8_t* bits, int32_t width, bool invert, uint8_t* row) {
  int32_t bytes = (width + 7) / 8;
  if (invert) {
    for (int32_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~bits[i]);
  } else {
    std::memcpy(row, bits, static_cast<size_t>(bytes));
  }
  // For width 10: bytes is 2 and width & 7 is 2, and 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0
  // keeps only the two used bits of the last byte.
  if (width & 7) row[bytes - 1] &= static_cast<uint8_t>(0xFF00 >> (width & 7));
}

void ExpandBlackWhite(const uint8_t* bits, int32_t width, bool one_is_black, uint8_t* row) {
  const uint8_t one = one_is_black ? 0 : 255;
  for (int32_t x = 0; x < width; ++x, row += 3) {
    const bool set = ((bits[x >> 3] >> (7 - (x & 7))) & 1) != 0;
    const uint8_t value = set ? one : static_cast<uint8_t>(255 - one);
    row[0] = row[1] = row[2] = value;
  }
}

bool SecondIsLighter(ColorTriple first, ColorTriple second) {
  // Integer weights of the Rec. 601 luma. Equal lightness counts as lighter.
  auto luminance = [](ColorTriple c) { return 299 * c.red + 587 * c.green + 114 * c.blue; };
  return luminance(second) >= luminance(first);
}

void KeepAlphaOnlyIfTransparent(ImageBuffer& picture) {
  ImageBuffer* alpha = picture.ExistingAlphaPlane();
  if (alpha == nullptr) return;
  bool all_zero = true;
  bool all_opaque = true;
  // The scan stops after the first row in which both flags have turned false.
  for (int32_t y = 0; y < alpha->Height() && (all_zero || all_opaque); ++y) {
    const uint8_t* row = alpha->Scanline(y);
    for (int32_t x = 0; x < alpha->Width(); ++x) {
      all_zero = all_zero && row[x] == 0;
      all_opaque = all_opaque && row[x] == 255;
    }
  }
  if (all_zero || all_opaque) picture.DropAlphaPlane(false, 0);
}

}  // namespace quorrel
