// Camera raw files through LibRaw; read only. Its test is the last of all:
// the library recognises many TIFF-like files.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

bool LibRawIdentifies(const BytePeek& peek) { return IsCameraRaw(peek.data()); }

}  // namespace

const FormatDescriptor& CameraRawFormat() {
  static const FormatDescriptor format{
      .file_type = ftCameraRaw,
      .full_name = "Camera RAW",
      .extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2",
      .can_read = true,
      .can_write = false,
      .signatures = {{990, LibRawIdentifies}},
      .read = ReadCameraRaw,
  };
  return format;
}

}  // namespace quorrel
