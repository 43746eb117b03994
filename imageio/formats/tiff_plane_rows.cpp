/*
 * Decodes a TIFF page's rows one sample plane at a time through libtiff, holding one strip or one
 * row of tiles in band_. Init must run first: it reads the page and block geometry, checks each
 * block against the pixel budget and against what the file can fill, and sizes the buffers. Row
 * then hands out any row, reloading the band only when the row lies in another block. LoadTiles
 * lays each tile's rows side by side in band_.
 */
#include "imageio/formats/tiff_plane_rows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

// a x b, or the largest value when that does not fit.
uint64_t SaturatingProduct(uint64_t a, uint64_t b) {
  constexpr uint64_t kLargest = std::numeric_limits<uint64_t>::max();
  // The product overflows exactly when a exceeds max / b; b of 0 gives 0 without dividing.
  return b != 0 && a > kLargest / b ? kLargest : a * b;
}

// A band of rows may not be larger than what is left of the file's pixel
// budget, counted at 8 bytes a pixel (the widest samples with alpha).
uint64_t MaxBandBytes() { return static_cast<uint64_t>(RemainingPixels()) * 8 + (1u << 20); }

}  // namespace

bool TiffFileCanFill(TIFF* tiff, uint64_t pixels, uint64_t bytes) {
  // Blocks of up to 8 bytes a pixel always pass. Beyond that, the file's size is the bound: one
  // byte per file byte uncompressed, 1032 compressed, so a 1 MB compressed file allows blocks up
  // to about 1032 MB.
  if (bytes <= SaturatingProduct(pixels, 8)) return true;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  const uint64_t file_bytes = TIFFGetSizeProc(tiff)(TIFFClientdata(tiff));
  return bytes <= SaturatingProduct(file_bytes, compression == COMPRESSION_NONE ? 1 : 1032);
}

bool TiffPlaneRows::Init() {
  if (!TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width_) ||
      !TIFFGetField(tiff_, TIFFTAG_IMAGELENGTH, &height_) || width_ == 0 || height_ == 0) {
    return ReadFailure("TIFF: the page has no width or height");
  }
  tiled_ = TIFFIsTiled(tiff_) != 0;
  if (tiled_) {
    if (!TIFFGetField(tiff_, TIFFTAG_TILEWIDTH, &block_width_) ||
        !TIFFGetField(tiff_, TIFFTAG_TILELENGTH, &block_rows_) || block_width_ == 0 ||
        block_rows_ == 0) {
      return ReadFailure("TIFF: the page's tiles have no size");
    }
    const tmsize_t tile_row = TIFFTileRowSize(tiff_);
    const tmsize_t tile_bytes = TIFFTileSize(tiff_);
    // A tile's row bytes times its rows must fit in its size, since LoadTiles copies that many
    // rows out of tile_.
    if (tile_row <= 0 || tile_bytes <= 0 ||
        static_cast<uint64_t>(tile_row) * block_rows_ > static_cast<uint64_t>(tile_bytes)) {
      return ReadFailure("TIFF: the page's tile size is invalid");
    }
    block_row_bytes_ = static_cast<uint64_t>(tile_row);
    // Tiles across, rounded up: a width of 1000 with 256-wide tiles gives 4, so a held row spans
    // 1024 pixels.
    const uint64_t across = (static_cast<uint64_t>(width_) + block_width_ - 1) / block_width_;
    row_bytes_ = SaturatingProduct(across, block_row_bytes_);
    // Tiles far larger than the page they cut claim pixels of their own:
    // a row of them is held whole, so it answers to the budget first.
    const uint64_t tile_pixels = SaturatingProduct(across * block_width_, block_rows_);
    const uint64_t largest = std::numeric_limits<int64_t>::max();
    if (!ClaimedPixelsAllowed(static_cast<int64_t>(std::min(tile_pixels, largest)),
                              "a row of tiles of " + std::to_string(block_width_) + " x " +
                                  std::to_string(block_rows_))) {
      return false;
    }
    if (SaturatingProduct(row_bytes_, block_rows_) > MaxBandBytes()) {
      return ReadFailure("TIFF: a row of tiles is larger than the largest readable picture");
    }
    const uint64_t tile_size = static_cast<uint64_t>(tile_bytes);
    if (!TiffFileCanFill(tiff_, uint64_t{block_width_} * block_rows_, tile_size)) {
      return ReadFailure("TIFF: tiles of " + std::to_string(tile_bytes) +
                         " bytes are more than the file can hold");
    }
    tile_.resize(static_cast<size_t>(tile_bytes));
  } else {
    block_rows_ = height_;
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &block_rows_);
    // A missing or oversized rows-per-strip value means one strip for the whole page.
    if (block_rows_ == 0 || block_rows_ > height_) block_rows_ = height_;
    const tmsize_t scanline = TIFFScanlineSize(tiff_);
    if (scanline <= 0) return ReadFailure("TIFF: the page's row size is invalid");
    row_bytes_ = static_cast<uint64_t>(scanline);
    if (SaturatingProduct(row_bytes_, block_rows_) > MaxBandBytes()) {
      return ReadFailure("TIFF: a strip is larger than the largest readable picture");
    }
    const uint64_t strip_bytes = row_bytes_ * block_rows_;
    if (!TiffFileCanFill(tiff_, uint64_t{width_} * block_rows_, strip_bytes)) {
      return ReadFailure("TIFF: strips of " + std::to_string(strip_bytes) +
                         " bytes are more than the file can hold");
    }
  }
  // Rows of a tile below the page's last row are never kept.
  band_.resize(static_cast<size_t>(row_bytes_ * std::min(block_rows_, height_)));
  return true;
}

const uint8_t* TiffPlaneRows::Row(uint32_t y) {
  if (y >= height_) return nullptr;
  // The first row of the block holding y: with 16 rows a block, row 37 lies in the block starting
  // at row 32.
  const uint32_t first = y - y % block_rows_;
  if (held_first_row_ != first) {
    // Nothing counts as held while loading, so a failed load leaves no half-filled band in use.
    held_first_row_ = -1;
    // The last block may be short: a height of 40 with 16-row blocks leaves 8 rows from row 32.
    const uint32_t rows = std::min(block_rows_, height_ - first);
    if (!(tiled_ ? LoadTiles(first, rows) : LoadStrip(first, rows))) return nullptr;
    held_first_row_ = first;
  }
  return band_.data() + static_cast<size_t>((y - first) * row_bytes_);
}

bool TiffPlaneRows::LoadStrip(uint32_t first_row, uint32_t rows) {
  const uint32_t strip = TIFFComputeStrip(tiff_, first_row, plane_);
  const tmsize_t wanted = static_cast<tmsize_t>(row_bytes_ * rows);
  if (TIFFReadEncodedStrip(tiff_, strip, band_.data(), wanted) != wanted) {
    return ReadFailure("TIFF: strip " + std::to_string(strip) + " could not be decoded");
  }
  return true;
}

bool TiffPlaneRows::LoadTiles(uint32_t first_row, uint32_t rows) {
  for (uint32_t x = 0; x < width_; x += block_width_) {
    const uint32_t tile = TIFFComputeTile(tiff_, x, first_row, 0, plane_);
    const tmsize_t size = static_cast<tmsize_t>(tile_.size());
    if (TIFFReadEncodedTile(tiff_, tile, tile_.data(), size) != size) {
      return ReadFailure("TIFF: tile " + std::to_string(tile) + " could not be decoded");
    }
    // The tile's place in each band row: the third tile across starts two tile rows' bytes in.
    const size_t offset = static_cast<size_t>(x / block_width_ * block_row_bytes_);
    for (uint32_t r = 0; r < rows; ++r) {
      std::memcpy(band_.data() + r * row_bytes_ + offset, tile_.data() + r * block_row_bytes_,
                  static_cast<size_t>(block_row_bytes_));
    }
  }
  return true;
}

}  // namespace quorrel
