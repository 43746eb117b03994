// Windows metafiles and enhanced metafiles, drawn by our own renderers;
// read only.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint64_t kPlaceableHeaderSize = 22;
constexpr uint32_t kEmfHeaderRecord = 1;
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"

// A metafile header of type 1 and 9 words whose unused parameter count is
// zero, after the placeable header where there is one.
bool IsWindowsMetafile(const BytePeek& peek) {
  const uint64_t start = peek.U32(0, Endian::kLittle) == kPlaceableKey ? kPlaceableHeaderSize : 0;
  return peek.U16(start, Endian::kLittle) == uint16_t{1} &&
         peek.U16(start + 2, Endian::kLittle) == uint16_t{9} &&
         peek.U16(start + 16, Endian::kLittle) == uint16_t{0};
}

bool IsEnhancedMetafile(const BytePeek& peek) {
  return peek.U32(0, Endian::kLittle) == kEmfHeaderRecord &&
         peek.U32(40, Endian::kLittle) == kEmfSignature;
}

}  // namespace

const FormatDescriptor& WmfFormat() {
  static const FormatDescriptor format{
      .file_type = ftWmf,
      .full_name = "Windows Metafile",
      .extensions = "WMF",
      .can_read = true,
      .can_write = false,
      .signatures = {{200, IsWindowsMetafile}},
      .read = ReadWmf,
  };
  return format;
}

const FormatDescriptor& EmfFormat() {
  static const FormatDescriptor format{
      .file_type = ftEmf,
      .full_name = "Enhanced Windows Metafile",
      .extensions = "EMF",
      .can_read = true,
      .can_write = false,
      .signatures = {{210, IsEnhancedMetafile}},
      .read = ReadEmf,
  };
  return format;
}

}  // namespace quorrel
