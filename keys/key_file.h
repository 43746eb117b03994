#ifndef QUORREL_KEYS_KEY_FILE_H_
#define QUORREL_KEYS_KEY_FILE_H_

#include <cstddef>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorrel {

// A key file that cannot be written or read: "PATH: REASON".
class KeyFileError : public std::runtime_error {
 public:
  KeyFileError(std::string path, std::string reason);
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

inline constexpr std::string_view kEmptyKeyFileReason = "the key file is empty";
inline constexpr std::string_view kKeyLineTooLongReason = "the key line is too long";
// Longest key line read back; a longer first line is refused rather than
// held in memory whole.
inline constexpr size_t kMaxKeyLineLength = size_t{16} << 20;

// Writes the key text and a carriage return and line feed, readable and
// writable by the owner only. An existing file is replaced as a whole: the
// text goes to a temporary file in the same folder first, which is renamed
// over the target once it is on disk.
void WriteKeyFile(const std::string& path, std::string_view key);

// The key stored in a file: its first line, ended by a carriage return, a
// line feed or both; a zero byte ends the text. Nothing is trimmed. A file
// without any line (no bytes before the end or a zero byte) throws
// KeyFileError with kEmptyKeyFileReason.
std::string ReadKeyFile(const std::string& path);

// The first line of a stream by the same rule; nothing when the stream holds
// no line. A line longer than kMaxKeyLineLength throws KeyFileError naming
// `source`.
std::optional<std::string> ReadKeyLine(std::istream& in, std::string_view source = "standard input");

}  // namespace quorrel

#endif  // QUORREL_KEYS_KEY_FILE_H_
