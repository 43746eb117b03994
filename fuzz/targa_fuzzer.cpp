// The Targa decoder on hostile bytes: no fault, no unbounded allocation.

#include <cstddef>
#include <cstdint>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The real default budget: hostile sizes must fail at it fast.
  const quorrel::FilePixelAccount account;
  const quorrel::ByteSpan bytes(data, size);
  quorrel::ImageBuffer picture;
  quorrel::IOParams params;
  quorrel::ReadTarga(bytes, picture, params);
  return 0;
}
