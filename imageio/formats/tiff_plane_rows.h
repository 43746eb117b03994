#ifndef QUORREL_IMAGEIO_FORMATS_TIFF_PLANE_ROWS_H_
#define QUORREL_IMAGEIO_FORMATS_TIFF_PLANE_ROWS_H_

// Decoded rows of one sample plane of a TIFF page (all samples when they
// are contiguous), whether the page is cut into strips or tiles. One strip,
// or one row of tiles, is held at a time.

#include <tiffio.h>

#include <cstdint>
#include <vector>

namespace quorrel {

// A block (strip or tile) of `bytes` for `pixels` pixels is held only when
// the file can fill it: up to 8 bytes a pixel (many samples, wide samples)
// always; beyond that, uncompressed, only when the file holds the bytes,
// compressed, when no codec needs more than about 1032 bytes out for every
// byte in (deflate's bound).
bool TiffFileCanFill(TIFF* tiff, uint64_t pixels, uint64_t bytes);

class TiffPlaneRows {
 public:
  TiffPlaneRows(TIFF* tiff, uint16_t plane) : tiff_(tiff), plane_(plane) {}

  // Reads the page's block geometry; false (with the reason recorded) when
  // libtiff cannot give it.
  bool Init();

  // Row `y` of the plane, decoding its strip or row of tiles when it is not
  // the one held; nullptr (with the reason recorded) when that fails. A row
  // holds at least the page's width of samples.
  const uint8_t* Row(uint32_t y);

 private:
  bool LoadStrip(uint32_t first_row, uint32_t rows);
  bool LoadTiles(uint32_t first_row, uint32_t rows);

  TIFF* tiff_;
  uint16_t plane_;
  bool tiled_ = false;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t block_width_ = 0;  // tiles only
  uint32_t block_rows_ = 0;   // rows per strip or tile
  uint64_t row_bytes_ = 0;    // of a held row
  uint64_t block_row_bytes_ = 0;  // of one tile's row
  int64_t held_first_row_ = -1;
  std::vector<uint8_t> band_;
  std::vector<uint8_t> tile_;
};

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_TIFF_PLANE_ROWS_H_
