#ifndef QUORREL_IMAGEIO_FORMATS_BMP_DIB_H_
#define QUORREL_IMAGEIO_FORMATS_BMP_DIB_H_

// The device-independent bitmap that both BMP files and the images of ICO
// and CUR files hold.

#include <cstdint>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

namespace quorrel {

enum class DibKind {
  kBitmapFile,  // a BMP file's bitmap: the pixels where the file header says
  kIconImage,   // an icon image: doubled height, colour bitmap then AND mask
  kClipboard,   // the clipboard's bitmap: no file header, pixels after the tables
};

// Decodes the bitmap whose header starts at `header_start` in `data`.
// `pixel_offset` is where the file header puts the pixels (0 when there is no
// file header, or to take them right after the colour table).
bool DecodeDib(ByteSpan data, size_t header_start, uint64_t pixel_offset, DibKind kind,
               ImageBuffer& picture, IOParams& params);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_BMP_DIB_H_
