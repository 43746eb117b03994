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

// Writes the key text and a carriage return and line feed by the rules of
// every output (see OutputFile): a file, new or replaced, appears whole or
// not at all and is readable and writable by the owner only, its
// temporary file too from the moment it is made; a character device, a
// FIFO or an open descriptor (/dev/stdout) is written to and never
// replaced; a folder, a socket, a block device and a symbolic link of
// another user are refused. Throws KeyFileError naming `path`.
void WriteKeyFile(const std::string& path, std::string_view key);

// The key stored in a file: its first line, ended by a carriage return, a
// line feed or both; a zero byte ends the text. Nothing is trimmed. A file
// without any line (no bytes before the end or a zero byte) throws
// KeyFileError with kEmptyKeyFileReason. The bytes read pass through
// buffers that are wiped afterwards.
std::string ReadKeyFile(const std::string& path);

// The first line of a stream by the same rule; nothing when the stream holds
// no line. A line longer than kMaxKeyLineLength throws KeyFileError naming
// `source`.
std::optional<std::string> ReadKeyLine(std::istream& in, std::string_view source = "standard input");
// The same from an open descriptor, through a buffer that is wiped
// afterwards (a stream's own buffer cannot be). It may read past the end
// of the line. A read error throws KeyFileError naming `source`.
std::optional<std::string> ReadKeyLine(int fd, std::string_view source = "standard input");

}  // namespace quorrel

#endif  // QUORREL_KEYS_KEY_FILE_H_
