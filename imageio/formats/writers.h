#ifndef QUORREL_IMAGEIO_FORMATS_WRITERS_H_
#define QUORREL_IMAGEIO_FORMATS_WRITERS_H_

// The encoders of every writable format. Each takes the output stream, the
// picture (px24RGB or px1g; other formats are converted to px24RGB first,
// and the caller's picture is never changed) and the item's parameter
// record, writes one file from the stream's position and returns false when
// the stream took fewer bytes than asked or the picture cannot be coded.
// A writer whose codec library cannot even set up raises an exception.

#include "core/image_buffer.h"
#include "imageio/byte_stream.h"
#include "imageio/io_params.h"

namespace quorrel {

using WriterFunction = bool (*)(ByteStream& out, ImageBuffer& picture, const IOParams& params);

// --- The formats of the save dialog ----------------------------------------
bool WriteJpeg(ByteStream& out, ImageBuffer& picture, const IOParams& params);
bool WriteGif(ByteStream& out, ImageBuffer& picture, const IOParams& params);
// A new TIFF file with one page (see tiff_writer.h for pages of a file).
bool WriteTiff(ByteStream& out, ImageBuffer& picture, const IOParams& params);
bool WritePcx(ByteStream& out, ImageBuffer& picture, const IOParams& params);
bool WritePng(ByteStream& out, ImageBuffer& picture, const IOParams& params);
// Windows bitmap with the 40-byte information header.
bool WriteBmp(ByteStream& out, ImageBuffer& picture, const IOParams& params);

// --- Formats reached only by a typed name ----------------------------------
bool WriteJpeg2000File(ByteStream& out, ImageBuffer& picture, const IOParams& params);
bool WriteJpeg2000CodeStream(ByteStream& out, ImageBuffer& picture, const IOParams& params);
// A multi-page PCX container holding one page.
bool WriteDcx(ByteStream& out, ImageBuffer& picture, const IOParams& params);
bool WriteTarga(ByteStream& out, ImageBuffer& picture, const IOParams& params);

// The portable-map kinds, chosen by the extension: ".pbm" bilevel, ".pgm"
// grey, ".ppm" and ".pxm" colour.
enum class PnmKind { kBitmap, kGraymap, kPixmap };
bool WritePnm(ByteStream& out, ImageBuffer& picture, const IOParams& params, PnmKind kind);

bool WriteIcon(ByteStream& out, ImageBuffer& picture, const IOParams& params);
bool WriteWbmp(ByteStream& out, ImageBuffer& picture, const IOParams& params);
// Encapsulated-compatible PostScript (".ps" and ".eps").
bool WritePostScript(ByteStream& out, ImageBuffer& picture, const IOParams& params);
bool WritePdf(ByteStream& out, ImageBuffer& picture, const IOParams& params);
bool WritePsd(ByteStream& out, ImageBuffer& picture, const IOParams& params);
bool WriteHdPhoto(ByteStream& out, ImageBuffer& picture, const IOParams& params);

// --- Newer formats, always lossless ------------------------------------------
bool WriteWebp(ByteStream& out, ImageBuffer& picture, const IOParams& params);
bool WriteJxl(ByteStream& out, ImageBuffer& picture, const IOParams& params);
// Only where the installed AV1 encoder gives every sample back exactly
// (checked once per process by a small round trip); otherwise false.
bool WriteAvif(ByteStream& out, ImageBuffer& picture, const IOParams& params);
bool CanWriteLosslessAvif();

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_WRITERS_H_
