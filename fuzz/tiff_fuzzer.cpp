// The TIFF page reader on hostile bytes: directory walking, transparency
// masks, extra samples and every page of the file.

#include <cstddef>
#include <cstdint>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The real default budget: hostile sizes must fail at it fast.
  const quorrel::FilePixelAccount account;
  auto pages = quorrel::OpenTiffPages(quorrel::ByteSpan(data, size));
  if (pages == nullptr) return 0;
  for (int k = 0; k < pages->PageCount() && k < 64; ++k) {
    quorrel::ImageBuffer picture;
    quorrel::IOParams params;
    pages->ReadPage(k, picture, params);
    quorrel::ChargePixels(picture.Width(), picture.Height());
  }
  return 0;
}
