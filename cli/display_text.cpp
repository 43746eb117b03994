/*
 * Turns raw bytes from a picture into printable UTF-8 by scanning them once: at each position a
 * well-formed UTF-8 sequence is taken whole, and where none starts the single byte is mapped
 * through Windows-1252. ForEachCharacter drives that scan and hands each code point either to
 * plain UTF-8 encoding (DisplayTextOf) or to terminal escaping (EscapedNameOf). HexOf stands apart
 * and spells each byte as two hex digits. No state is kept between calls.
 */
#include "cli/display_text.h"

#include <cstdint>

namespace quorrel::cli {

namespace {

// Windows-1252 0x80..0x9F; the five unassigned bytes keep their C1 code
// point, as the code page's "best fit" tables do.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Only 0x80..0x9F go through the table (0x80 gives U+20AC); every other byte keeps its own value
// as its code point, as in Latin-1.
char32_t Windows1252CodePoint(uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return kWindows1252High[byte - 0x80];
  return byte;
}

// Picks 1 to 4 bytes by range; U+20AC falls below 0x10000 and gives E2 82 AC. Inputs come from
// checked sequences or the Windows-1252 mapping, so all lie below U+110000.
void AppendUtf8(char32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Length of the well-formed UTF-8 sequence at `at` (no overlong forms, no
// surrogates, nothing above U+10FFFF); 0 when there is none.
size_t Utf8SequenceLength(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint8_t second_min = 0x80;
  uint8_t second_max = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
    // surrogate.
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the bytes counts as none, so its lead byte falls back to
  // Windows-1252.
  if (at + length > bytes.size()) return 0;
  if (byte(at + 1) < second_min || byte(at + 1) > second_max) return 0;
  // The second byte's range check already proves it a continuation byte, so this loop starts at
  // the third.
  for (size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The code point of the well-formed sequence of `length` bytes at `at`.
char32_t DecodeUtf8(std::string_view bytes, size_t at, size_t length) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
  if (length == 1) return byte(0);
  static constexpr uint8_t kLeadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
  // For E2 82 AC: E2 & 0x0F is 2, then (2 << 6) | 0x02 is 0x82, then (0x82 << 6) | 0x2C is 0x20AC.
  char32_t code_point = byte(0) & kLeadMask[length];
  for (size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (byte(i) & 0x3F);
  return code_point;
}

// Whether a terminal could take `code_point` as a command or a change of
// the text's direction rather than as a character to show.
bool NeedsEscape(char32_t code_point) {
  if (code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0)) return true;
  if (code_point == 0x061C || code_point == 0x200E || code_point == 0x200F) return true;
  if (code_point >= 0x2028 && code_point <= 0x202E) return true;
  return code_point >= 0x2066 && code_point <= 0x2069;
}

void AppendEscaped(char32_t code_point, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Doubling the backslash keeps a literal one in a name apart from the escapes written below.
  if (code_point == U'\\') {
    out += "\\\\";
    return;
  }
  if (!NeedsEscape(code_point)) {
    AppendUtf8(code_point, out);
    return;
  }
  const int digits = code_point < 0x80 ? 2 : 4;
  out += code_point < 0x80 ? "\\x" : "\\u";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kDigits[(code_point >> shift) & 0x0F]);
  }
}

// Calls emit(code_point) for every character of the bytes read as
// DisplayTextOf reads them.
template <typename Emit>
void ForEachCharacter(std::string_view bytes, Emit&& emit) {
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t length = Utf8SequenceLength(bytes, at);
    if (length > 0) {
      emit(DecodeUtf8(bytes, at, length));
      at += length;
    } else {
      emit(Windows1252CodePoint(static_cast<uint8_t>(bytes[at])));
      ++at;
    }
  }
}

}  // namespace

std::string DisplayTextOf(std::string_view bytes) {
  std::string out;
  // The reservation is only a first guess; a byte such as 0x80 grows to three output bytes.
  out.reserve(bytes.size());
  ForEachCharacter(bytes, [&out](char32_t code_point) { AppendUtf8(code_point, out); });
  return out;
}

std::string EscapedNameOf(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  ForEachCharacter(bytes, [&out](char32_t code_point) { AppendEscaped(code_point, out); });
  return out;
}

// The result is exactly twice as long as the input, and empty for empty input.
std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

}  // namespace quorrel::cli
