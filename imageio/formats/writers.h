#ifndef QUORREL_IMAGEIO_FORMATS_WRITERS_H_
#define QUORREL_IMAGEIO_FORMATS_WRITERS_H_

// The encoders of every writable format. Each takes the output stream, the
// picture (px24RGB or px1g; other formats are converted to px24RGB first,
// and the caller's picture is never changed) and the item's parameter
// record and writes one file from the stream's position. Every failure
// comes one way: WriteError (imageio/io_error.h) with the reason, the
// codec library's where it gave one, the file system's for a stream that
// took fewer bytes than asked.

#include "core/image_buffer.h"
#include "imageio/byte_stream.h"
#include "imageio/io_params.h"

namespace quorrel {

using WriterFunction = void (*)(ByteStream& out, ImageBuffer& picture, const IOParams& params);

// --- The formats of the save dialog ----------------------------------------
void WriteJpeg(ByteStream& out, ImageBuffer& picture, const IOParams& params);
void WriteGif(ByteStream& out, ImageBuffer& picture, const IOParams& params);
// A new TIFF file with one page (see tiff_writer.h for pages of a file).
void WriteTiff(ByteStream& out, ImageBuffer& picture, const IOParams& params);
void WritePcx(ByteStream& out, ImageBuffer& picture, const IOParams& params);
void WritePng(ByteStream& out, ImageBuffer& picture, const IOParams& params);
// Windows bitmap with the 40-byte information header.
void WriteBmp(ByteStream& out, ImageBuffer& picture, const IOParams& params);

// --- Formats reached only by a typed name ----------------------------------
void WriteJpeg2000File(ByteStream& out, ImageBuffer& picture, const IOParams& params);
void WriteJpeg2000CodeStream(ByteStream& out, ImageBuffer& picture, const IOParams& params);
// A multi-page PCX container holding one page.
void WriteDcx(ByteStream& out, ImageBuffer& picture, const IOParams& params);
void WriteTarga(ByteStream& out, ImageBuffer& picture, const IOParams& params);

// The portable-map kinds, chosen by the extension: ".pbm" bilevel, ".pgm"
// grey, ".ppm" and ".pxm" colour.
enum class PnmKind { kBitmap, kGraymap, kPixmap };
void WritePnm(ByteStream& out, ImageBuffer& picture, const IOParams& params, PnmKind kind);

void WriteIcon(ByteStream& out, ImageBuffer& picture, const IOParams& params);
void WriteWbmp(ByteStream& out, ImageBuffer& picture, const IOParams& params);
// Encapsulated-compatible PostScript (".ps" and ".eps").
void WritePostScript(ByteStream& out, ImageBuffer& picture, const IOParams& params);
void WritePdf(ByteStream& out, ImageBuffer& picture, const IOParams& params);
void WritePsd(ByteStream& out, ImageBuffer& picture, const IOParams& params);
void WriteHdPhoto(ByteStream& out, ImageBuffer& picture, const IOParams& params);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_WRITERS_H_
