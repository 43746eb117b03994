// AVI video: every frame is a picture. Not a row of the format table; other
// video files are found by the media libraries when nothing else reads them.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

bool IsAviRiff(const BytePeek& peek) { return peek.BytesAre(0, "RIFF") && peek.BytesAre(8, "AVI "); }

}  // namespace

const FormatDescriptor& AviFormat() {
  static const FormatDescriptor format{
      .file_type = ftAvi,
      .in_format_table = false,
      .full_name = "AVI video",
      .signatures = {{180, IsAviRiff}},
      .loading = PageLoading::kVideoFrames,
      .routed_extensions = {".avi"},
  };
  return format;
}

}  // namespace quorrel
