// HD Photo is read and written through jxrlib where it is installed; without
// it the format is left out of the format table and these refuse the data.
#ifndef QUORREL_HAVE_HDPHOTO

#include "imageio/formats/readers.h"
#include "imageio/formats/writers.h"

namespace quorrel {

bool ReadHdPhoto(ByteSpan, ImageBuffer&, IOParams&) { return false; }
bool WriteHdPhoto(ByteStream&, ImageBuffer&, const IOParams&) { return false; }

}  // namespace quorrel

#endif  // QUORREL_HAVE_HDPHOTO
