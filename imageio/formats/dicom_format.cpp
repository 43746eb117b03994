// DICOM: every frame of the pixel data is a page; read only.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

// The prefix "DICM" follows a preamble of 128 bytes.
constexpr uint64_t kDicomPreambleSize = 128;

bool HasDicomPrefix(const BytePeek& peek) { return peek.BytesAre(kDicomPreambleSize, "DICM"); }

}  // namespace

const FormatDescriptor& DicomFormat() {
  static const FormatDescriptor format{
      .file_type = ftDicom,
      .full_name = "DICOM Bitmap",
      .extensions = "DCM;DIC;DICOM;V2",
      .can_read = true,
      .can_write = false,
      .signatures = {{110, HasDicomPrefix}},
      .open_pages = OpenDicomFrames,
      .loading = PageLoading::kPages,
      .pages_share_one_size = true,
      .routed_extensions = {".dicom", ".dcm", ".dic", ".v2"},
  };
  return format;
}

}  // namespace quorrel
