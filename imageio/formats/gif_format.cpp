// GIF: frames through giflib, drawn on the logical screen; our own encoder.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

bool HasGifSignature(const BytePeek& peek) { return peek.size() > 13 && peek.BytesAre(0, "GIF"); }

}  // namespace

const FormatDescriptor& GifFormat() {
  static const FormatDescriptor format{
      .file_type = ftGif,
      .full_name = "CompuServe Bitmap",
      .extensions = "GIF",
      .dialog_page = dpGif,
      .can_read = true,
      .can_write = true,
      .signatures = {{20, HasGifSignature}},
      .open_pages = OpenGifFrames,
      .loading = PageLoading::kFramesOnScreen,
      .routed_extensions = {".gif"},
      .writers = {{".gif", WriteGif}},
  };
  return format;
}

}  // namespace quorrel
