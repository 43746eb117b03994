// WebP through libwebp: still pictures and animations, written lossless.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

// Tests the RIFF tag at bytes 0 to 3 and the WEBP form at bytes 8 to 11; bytes 4 to 7, the RIFF
// size, are not checked.
bool IsWebpRiff(const BytePeek& peek) { return peek.BytesAre(0, "RIFF") && peek.BytesAre(8, "WEBP"); }

}  // namespace

const FormatDescriptor& WebpFormat() {
  // Built once on the first call; every later call returns the same descriptor.
  static const FormatDescriptor format{
      .file_type = ftWebp,
      .full_name = "WebP",
      .extensions = "WEBP",
      .can_read = true,
      .can_write = true,
      .signatures = {{230, IsWebpRiff}},
      .open_pages = OpenWebpFrames,
      .loading = PageLoading::kPages,
      .pages_share_one_size = true,
      .writers = {{".webp", WriteWebp}},
  };
  return format;
}

}  // namespace quorrel
