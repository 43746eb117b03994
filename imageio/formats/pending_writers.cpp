// Writers whose encoders have not landed yet. Each refuses to write, so that
// a name with its extension fails cleanly instead of leaving a bad file.
// Remove a definition here when its encoder's own file defines it.
#include "imageio/formats/writers.h"

namespace quorrel {

// HD Photo is written through jxrlib where it is installed.
#ifndef QUORREL_HAVE_HDPHOTO
bool WriteHdPhoto(ByteStream&, ImageBuffer&, const IOParams&) { return false; }
#endif

}  // namespace quorrel
