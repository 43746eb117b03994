// Multi-page PCX: a page table, then PCX pictures.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

constexpr uint32_t kDcxKey = 0x3ADE68B1;
constexpr int kMaxPages = 1024;

// The key, then page offsets inside the file up to a zero entry.
bool HasDcxPageTable(const BytePeek& peek) {
  if (peek.U32(0, Endian::kLittle) != kDcxKey) return false;
  for (int i = 0; i < kMaxPages; ++i) {
    const auto offset = peek.U32(4 + uint64_t(i) * 4, Endian::kLittle);
    if (!offset) return false;
    if (*offset == 0) return true;
    if (*offset >= peek.size()) return false;
  }
  return true;
}

}  // namespace

const FormatDescriptor& DcxFormat() {
  static const FormatDescriptor format{
      .file_type = ftDcx,
      .full_name = "Multipage PCX",
      .extensions = "DCX",
      .can_read = true,
      .can_write = true,
      .signatures = {{190, HasDcxPageTable}},
      .open_pages = OpenDcxPages,
      .loading = PageLoading::kPages,
      .routed_extensions = {".dcx"},
      .writers = {{".dcx", WriteDcx}},
  };
  return format;
}

}  // namespace quorrel
