#ifndef QUORREL_CLI_DISPLAY_TEXT_H_
#define QUORREL_CLI_DISPLAY_TEXT_H_

#include <string>
#include <string_view>

namespace quorrel::cli {

// The hidden text's bytes as UTF-8 for display: valid UTF-8 sequences are
// kept, every other byte is read as Windows-1252 (the single-byte code page
// in which the desktop program stores typed texts).
std::string DisplayTextOf(std::string_view bytes);

// A name from a picture (a hidden file's name) as DisplayTextOf gives it,
// made safe to print on a terminal: control characters (C0, DEL, C1) become
// \xHH for C0 and DEL and \uHHHH for the rest, as do the characters that
// turn the direction of text around (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) and the line and paragraph separators; a
// backslash becomes \\, so that what is shown reads back unambiguously.
std::string EscapedNameOf(std::string_view bytes);

// The bytes in lower-case hexadecimal, two digits each, no separators.
std::string HexOf(std::string_view bytes);

}  // namespace quorrel::cli

#endif  // QUORREL_CLI_DISPLAY_TEXT_H_
