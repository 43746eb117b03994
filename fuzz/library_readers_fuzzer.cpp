// The single-picture decoders backed by format libraries (JPEG, PNG,
// JPEG 2000, HD Photo) on hostile bytes: our glue around each library's
// error handling, row output and alpha.

#include <cstddef>
#include <cstdint>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The real default budget: hostile sizes must fail at it fast.
  const quorrel::FilePixelAccount account;
  const quorrel::ByteSpan bytes(data, size);
  using Reader = bool (*)(quorrel::ByteSpan, quorrel::ImageBuffer&, quorrel::IOParams&);
  static const Reader kReaders[] = {
      quorrel::ReadJpeg, quorrel::ReadPng, quorrel::ReadJpeg2000,
#ifdef QUORREL_HAVE_HDPHOTO
      quorrel::ReadHdPhoto,
#endif
  };
  for (Reader read : kReaders) {
    quorrel::ImageBuffer picture;
    quorrel::IOParams params;
    read(bytes, picture, params);
  }
  return 0;
}
