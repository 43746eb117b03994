#ifndef QUORREL_IMAGEIO_FORMATS_TIFF_WRITER_H_
#define QUORREL_IMAGEIO_FORMATS_TIFF_WRITER_H_

#include <cstdint>

#include "core/image_buffer.h"
#include "imageio/byte_stream.h"
#include "imageio/io_params.h"

namespace quorrel {

// Writes one uncompressed little-endian RGB page: the resolutions, the
// BitsPerSample values, the strips of about 512 KiB, the strip tables and a
// directory of 13 entries (14 with ExtraSamples for a picture with an alpha
// plane, which adds a fourth sample; one more, the private encryption
// record tag, for a page whose record carries one). With `insert` off a new file starts at
// the stream's position; with `insert` on the stream holds a TIFF file from
// its position and the page's directory is linked into its chain where the
// record's image index says (at the end when the index is past the last
// page). Returns the file's page count. Throws WriteError with the reason
// when the file is not little-endian TIFF or its chain is damaged (in
// insert mode, before anything is written), the picture cannot be coded,
// or the stream took fewer bytes than asked.
int WriteTiffImage(ByteStream& stream, bool insert, ImageBuffer& picture, const IOParams& params);

struct TiffRational {
  uint32_t numerator = 0;
  uint32_t denominator = 1;
  bool operator==(const TiffRational&) const = default;
};

// The fraction continued fractions give for `value` within 5e-9; whole
// numbers become n/1, and 0, negative values and NaN become 0/1.
TiffRational ResolutionToRational(double value);

// How a page of this height and row stride is cut into strips.
struct TiffStripLayout {
  uint32_t rows_per_strip = 0;
  uint32_t strip_count = 0;
};
TiffStripLayout TiffStripsFor(int32_t height, int32_t row_stride);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_TIFF_WRITER_H_
