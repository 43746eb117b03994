#ifndef QUORREL_IMAGEIO_FORMAT_TABLE_H_
#define QUORREL_IMAGEIO_FORMAT_TABLE_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel {

// Pages of the save dialog's parameter editor, as a bit set.
enum DialogPage : int {
  dpNone = 0,
  dpJpeg = 4,
  dpTiff = 8,
  dpGif = 16,
  dpBmp = 32,
  dpPcx = 64,
  dpPng = 128,
  dpTarga = 256,
  dpJpeg2000 = 512,
};

// One format of the table. For built-in (internal) formats the read, write
// and test entries only state capability: the readers and writers are
// reached through the file type number.
struct FileFormatInfo {
  int file_type = 0;
  std::string full_name;
  std::string extensions;  // upper case, ";"-separated, without dots
  bool internal = true;
  int dialog_page = dpNone;
  bool can_read = false;
  bool can_write = false;
  // Content test of a format added from outside; nullptr for built-ins,
  // whose test answers "no".
  bool (*test)(std::span<const uint8_t> data) = nullptr;
};

// Every format in table order; built once, lives until the process ends.
const std::vector<FileFormatInfo>& FormatTable();

// The first record with the number; nullptr when none.
const FileFormatInfo* FindFormatByType(int file_type);

// The first record, in table order, one of whose extensions equals `text`
// ignoring case and one leading dot; nullptr when none (an empty text finds
// none, also not the record without extensions).
const FileFormatInfo* FindFormatByExtension(std::string_view text);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMAT_TABLE_H_
