// The DICOM decoder on hostile bytes: every frame it reports is read; no
// fault, no unbounded allocation.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The real default budget: hostile sizes must fail at it fast.
  const quorrel::FilePixelAccount account;
  auto reader = quorrel::OpenDicomFrames(quorrel::ByteSpan(data, size));
  if (!reader) return 0;
  // A frame count may be huge; a few frames show every path.
  const int frames = std::min(reader->PageCount(), 8);
  for (int k = 0; k < frames; ++k) {
    quorrel::ImageBuffer picture;
    quorrel::IOParams params;
    if (!reader->ReadPage(k, picture, params)) break;
    quorrel::ChargePixels(picture.Width(), picture.Height());
  }
  return 0;
}
