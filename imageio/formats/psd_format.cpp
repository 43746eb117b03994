// Photoshop documents: the merged picture; our own decoder and encoder.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

// The big-endian header fields sit at fixed offsets: version at 4, channels at 12 after six
// reserved bytes, then height and width, depth at 22 and colour mode at 24.
constexpr uint16_t kPsdVersion = 1;
constexpr uint16_t kMaxChannels = 24;
constexpr uint16_t kMaxDepth = 16;
constexpr uint16_t kColourModes = 10;

bool HasPsdHeader(const BytePeek& peek) {
  if (!peek.BytesAre(0, "8BPS")) return false;
  const auto version = peek.U16(4, Endian::kBig);
  const auto channels = peek.U16(12, Endian::kBig);
  const auto depth = peek.U16(22, Endian::kBig);
  const auto mode = peek.U16(24, Endian::kBig);
  // Each field must have been peeked; only version 1, 1 to 24 channels, a depth of 1 to 16 and a
  // mode below 10 pass.
  return version == kPsdVersion && channels && *channels >= 1 && *channels <= kMaxChannels &&
         depth && *depth >= 1 && *depth <= kMaxDepth && mode && *mode < kColourModes;
}

}  // namespace

const FormatDescriptor& PsdFormat() {
  static const FormatDescriptor format{
      .file_type = ftPsd,
      .full_name = "Photoshop PSD",
      .extensions = "PSD",
      .can_read = true,
      .can_write = true,
      .signatures = {{220, HasPsdHeader}},
      .read = ReadPsd,
      .writers = {{".psd", WritePsd}},
  };
  return format;
}

}  // namespace quorrel
