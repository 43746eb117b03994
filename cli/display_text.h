#ifndef QUORREL_CLI_DISPLAY_TEXT_H_
#define QUORREL_CLI_DISPLAY_TEXT_H_

#include <string>
#include <string_view>

namespace quorrel::cli {

// The hidden text's bytes as UTF-8 for display: valid UTF-8 sequences are
// kept, every other byte is read as Windows-1252 (the single-byte code page
// in which the desktop program stores typed texts).
std::string DisplayTextOf(std::string_view bytes);

// The bytes in lower-case hexadecimal, two digits each, no separators.
std::string HexOf(std::string_view bytes);

}  // namespace quorrel::cli

#endif  // QUORREL_CLI_DISPLAY_TEXT_H_
