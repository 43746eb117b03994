// The ICO/CUR decoder on hostile bytes: every image of the directory.

#include <cstddef>
#include <cstdint>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Hostile sizes fail at the pixel limit instead of exhausting memory.
  quorrel::SetMaxReadablePixels(int64_t{1} << 22);
  const quorrel::ByteSpan bytes(data, size);
  auto pages = quorrel::OpenIconImages(bytes);
  if (pages == nullptr) return 0;
  // Every page of a small input; a cap keeps each run short.
  for (int k = 0; k < pages->PageCount() && k < 64; ++k) {
    quorrel::ImageBuffer picture;
    quorrel::IOParams params;
    pages->ReadPage(k, picture, params);
  }
  return 0;
}
