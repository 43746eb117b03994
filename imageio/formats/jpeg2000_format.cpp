// JPEG 2000 files (JP2) and bare code streams through OpenJPEG.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

// The JP2 signature box: length 12, type "jP  ", content CR LF 0x87 LF.
constexpr uint32_t kSignatureBoxLength = 12;
// These words are compared big-endian at offsets 0, 4 and 8, so the first twelve bytes must match
// the box exactly.
constexpr uint32_t kSignatureBoxType = 0x6A502020;
constexpr uint32_t kSignatureBoxContent = 0x0D0A870A;
// A code stream starts with SOC followed by SIZ.
constexpr uint16_t kStartOfCodeStream = 0xFF4F;
// SIZ must follow SOC directly, so a stream whose first two markers differ is not claimed.
constexpr uint16_t kImageAndTileSize = 0xFF51;

bool HasJp2SignatureBox(const BytePeek& peek) {
  return peek.U32(0, Endian::kBig) == kSignatureBoxLength &&
         peek.U32(4, Endian::kBig) == kSignatureBoxType &&
         peek.U32(8, Endian::kBig) == kSignatureBoxContent;
}

// Only the first four bytes are tested: SOC at offset 0 and SIZ at offset 2.
bool HasCodeStreamStart(const BytePeek& peek) {
  return peek.U16(0, Endian::kBig) == kStartOfCodeStream &&
         peek.U16(2, Endian::kBig) == kImageAndTileSize;
}

}  // namespace

// The descriptor is built on the first call and the same object is returned after that. JP2 output
// always goes through the JP2 container writer.
const FormatDescriptor& Jp2Format() {
  static const FormatDescriptor format{
      .file_type = ftJp2,
      .full_name = "JPEG2000",
      .extensions = "JP2",
      .dialog_page = dpJpeg2000,
      .can_read = true,
      .can_write = true,
      .signatures = {{160, HasJp2SignatureBox}},
      .read = ReadJpeg2000,
      .writers = {{".jp2", WriteJpeg2000File}},
  };
  return format;
}

// This format shares its reader with JP2, because ReadJpeg2000 picks the codec from the leading
// bytes. All three extensions write a bare code stream.
const FormatDescriptor& J2kFormat() {
  static const FormatDescriptor format{
      .file_type = ftJ2k,
      .full_name = "JPEG2000 Code Stream",
      .extensions = "J2K;JPC;J2C",
      .dialog_page = dpJpeg2000,
      .can_read = true,
      .can_write = true,
      .signatures = {{170, HasCodeStreamStart}},
      .read = ReadJpeg2000,
      .writers = {{".j2k", WriteJpeg2000CodeStream},
                  {".jpc", WriteJpeg2000CodeStream},
                  {".j2c", WriteJpeg2000CodeStream}},
  };
  return format;
}

}  // namespace quorrel
