// Interim definitions of the decoders that have not landed yet, each
// reporting failure. Each goes when its real reader is added.

#include "imageio/formats/readers.h"

namespace quorrel {



}  // namespace quorrel
