// The page readers of the newer formats (WebP still and animated, HEIC and
// AVIF, JPEG XL) on hostile bytes: our glue around each library's error
// handling, frame walking and alpha.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const quorrel::ByteSpan bytes(data, size);
  using Opener = std::unique_ptr<quorrel::PageReader> (*)(quorrel::ByteSpan);
  static const Opener kOpeners[] = {quorrel::OpenWebpFrames, quorrel::OpenHeifImages,
                                    quorrel::OpenJxlFrames};
  for (Opener open : kOpeners) {
    std::unique_ptr<quorrel::PageReader> reader = open(bytes);
    if (reader == nullptr) continue;
    // A few pages are enough to reach every code path.
    for (int page = 0; page < reader->PageCount() && page < 4; ++page) {
      quorrel::ImageBuffer picture;
      quorrel::IOParams params;
      reader->ReadPage(page, picture, params);
    }
  }
  return 0;
}
