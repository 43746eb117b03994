// Writers whose encoders have not landed yet. Each refuses to write, so that
// a name with its extension fails cleanly instead of leaving a bad file.
// Remove a definition here when its encoder's own file defines it.
#include "imageio/formats/writers.h"

namespace quorrel {

bool WriteJpeg2000File(ByteStream&, ImageBuffer&, const IOParams&) { return false; }
bool WriteJpeg2000CodeStream(ByteStream&, ImageBuffer&, const IOParams&) { return false; }
bool WriteDcx(ByteStream&, ImageBuffer&, const IOParams&) { return false; }
bool WriteTarga(ByteStream&, ImageBuffer&, const IOParams&) { return false; }
bool WritePnm(ByteStream&, ImageBuffer&, const IOParams&, PnmKind) { return false; }
bool WriteIcon(ByteStream&, ImageBuffer&, const IOParams&) { return false; }
bool WriteWbmp(ByteStream&, ImageBuffer&, const IOParams&) { return false; }
bool WritePostScript(ByteStream&, ImageBuffer&, const IOParams&) { return false; }
bool WritePdf(ByteStream&, ImageBuffer&, const IOParams&) { return false; }
bool WritePsd(ByteStream&, ImageBuffer&, const IOParams&) { return false; }
bool WriteHdPhoto(ByteStream&, ImageBuffer&, const IOParams&) { return false; }

}  // namespace quorrel
