// HD Photo is read and written through jxrlib where it is installed; without
// it the format is left out of the format table and these refuse the data.
#ifndef QUORREL_HAVE_HDPHOTO

#include "imageio/formats/readers.h"
#include "imageio/formats/writers.h"
#include "imageio/io_error.h"

namespace quorrel {

bool ReadHdPhoto(ByteSpan, ImageBuffer&, IOParams&) { return false; }
void WriteHdPhoto(ByteStream&, ImageBuffer&, const IOParams&) {
  throw WriteError("HD Photo files cannot be written: jxrlib is not installed");
}

}  // namespace quorrel

#endif  // QUORREL_HAVE_HDPHOTO
