// Windows icons and cursors: every image of an icon file is a page; a
// cursor file gives its first image.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

// Type field values in the directory header: 1 for icons, 2 for cursors; the header is reserved,
// type and count, 2 bytes each, and every entry is 16 bytes.
constexpr uint16_t kIconResource = 1;
constexpr uint16_t kCursorResource = 2;
constexpr uint64_t kDirectoryHeaderSize = 6;
constexpr uint64_t kDirectoryEntrySize = 16;

// A directory of `type` whose entries all point past themselves at data.
bool IsIconDirectory(const BytePeek& peek, uint16_t type) {
  // 23 bytes are the 6-byte header, one 16-byte entry and at least one byte of image data.
  if (peek.size() < 23) return false;
  if (peek.U16(0, Endian::kLittle) != uint16_t{0} || peek.U16(2, Endian::kLittle) != type) {
    return false;
  }
  const auto count = peek.U16(4, Endian::kLittle);
  // A count that cannot be read or is zero rejects the file.
  if (!count || *count < 1) return false;
  for (uint32_t i = 0; i < *count; ++i) {
    // Entry i starts at 6 + 16 * i, so entry 1 starts at byte 22; an entry past the peeked bytes
    // fails its reads and rejects the file.
    const uint64_t entry = kDirectoryHeaderSize + uint64_t{i} * kDirectoryEntrySize;
    const auto reserved = peek.U8(entry + 3);
    const auto data_size = peek.U32(entry + 8, Endian::kLittle);
    const auto data_offset = peek.U32(entry + 12, Endian::kLittle);
    if (!reserved || !data_size || !data_offset) return false;
    // The data must start at or after the end of its own entry: for entry 0, which ends at byte
    // 22, an offset below 22 is rejected.
    if (*reserved != 0 || *data_size == 0 || *data_offset < entry + kDirectoryEntrySize) {
      return false;
    }
  }
  return true;
}

bool IsIconFile(const BytePeek& peek) { return IsIconDirectory(peek, kIconResource); }
bool IsCursorFile(const BytePeek& peek) { return IsIconDirectory(peek, kCursorResource); }

}  // namespace

const FormatDescriptor& IconFormat() {
  static const FormatDescriptor format{
      .file_type = ftIcon,
      .full_name = "Windows Icon",
      .extensions = "ICO",
      .can_read = true,
      .can_write = true,
      .signatures = {{120, IsIconFile}},
      .open_pages = OpenIconImages,
      .loading = PageLoading::kPagesFirstAlways,
      .routed_extensions = {".ico"},
      .writers = {{".ico", WriteIcon}},
  };
  return format;
}

const FormatDescriptor& CursorFormat() {
  // Cursors share the icon page reader but have no writer.
  static const FormatDescriptor format{
      .file_type = ftCursor,
      .full_name = "Windows Cursor",
      .extensions = "CUR",
      .can_read = true,
      .can_write = false,
      .signatures = {{130, IsCursorFile}},
      .open_pages = OpenIconImages,
  };
  return format;
}

}  // namespace quorrel
