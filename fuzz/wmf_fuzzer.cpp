// The WMF renderer on hostile bytes: no fault, no unbounded allocation.

#include <cstddef>
#include <cstdint>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small canvas keeps each input fast. Metafiles are scaled down to the
  // budget rather than refused, so the default budget would only make every
  // input slow here, not exercise a bomb.
  quorrel::SetMaxReadablePixels(int64_t{1} << 18);
  quorrel::ImageBuffer picture;
  quorrel::IOParams params;
  quorrel::ReadWmf(quorrel::ByteSpan(data, size), picture, params);
  return 0;
}
