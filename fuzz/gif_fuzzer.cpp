// The GIF frame reader on hostile bytes: frames read in order, then again
// backwards, so that both the sequential decoder and reopening are used.

#include <cstddef>
#include <cstdint>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The real default budget: hostile sizes must fail at it fast.
  const quorrel::FilePixelAccount account;
  auto frames = quorrel::OpenGifFrames(quorrel::ByteSpan(data, size));
  if (frames == nullptr) return 0;
  const int count = frames->PageCount() < 64 ? frames->PageCount() : 64;
  for (int k = 0; k < count; ++k) {
    quorrel::ImageBuffer picture;
    quorrel::IOParams params;
    frames->ReadPage(k, picture, params);
    quorrel::ChargePixels(picture.Width(), picture.Height());
  }
  for (int k = count - 1; k >= 0 && k >= count - 4; --k) {
    quorrel::ImageBuffer picture;
    quorrel::IOParams params;
    frames->ReadPage(k, picture, params);
    quorrel::ChargePixels(picture.Width(), picture.Height());
  }
  return 0;
}
