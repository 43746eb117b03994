/*
 * Builds the list of format records once from the registered descriptors, skipping those marked as
 * outside the table, and answers lookups over it by type number or by extension. FormatTable keeps
 * the list in a function-local static, so the returned reference and every record pointer from the
 * finders stay valid until the process ends. Both finders scan in registry order and return the
 * first match.
 */
#include "imageio/format_table.h"

#include <cctype>

#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

// The records of the registered formats that the table lists, in registry
// order: lookups return the first match.
std::vector<FileFormatInfo> BuildFormatTable() {
  std::vector<FileFormatInfo> table;
  for (const FormatDescriptor* format : RegisteredFormats()) {
    if (!format->in_format_table) continue;
    table.push_back({format->file_type, std::string(format->full_name),
                     std::string(format->extensions), /*internal=*/true, format->dialog_page,
                     format->can_read, format->can_write});
  }
  return table;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // A length mismatch can never match, and the check keeps the loop's index inside both views.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast to unsigned char is needed because std::tolower on a negative value other than EOF
    // is undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool HasExtension(const FileFormatInfo& format, std::string_view extension) {
  std::string_view rest = format.extensions;
  while (!rest.empty()) {
    // For example, "BMP;DIB;RLE" yields BMP, DIB and RLE. When no ';' is left, npos makes substr
    // take the rest. Empty items from ";;" or a trailing ';' are skipped.
    const size_t end = rest.find(';');
    const std::string_view item = rest.substr(0, end);
    if (!item.empty() && EqualsIgnoringCase(item, extension)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

const std::vector<FileFormatInfo>& FormatTable() {
  static const std::vector<FileFormatInfo> table = BuildFormatTable();
  return table;
}

const FileFormatInfo* FindFormatByType(int file_type) {
  for (const FileFormatInfo& format : FormatTable()) {
    if (format.file_type == file_type) return &format;
  }
  return nullptr;
}

const FileFormatInfo* FindFormatByExtension(std::string_view text) {
  // Only one leading dot is dropped: ".bmp" and "bmp" find the bitmap record, while "..bmp" finds
  // none.
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  if (text.empty()) return nullptr;
  for (const FileFormatInfo& format : FormatTable()) {
    if (HasExtension(format, text)) return &format;
  }
  return nullptr;
}

}  // namespace quorrel
