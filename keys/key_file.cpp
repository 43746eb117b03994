#include "keys/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/key_derivation.h"
#include "files/io_error.h"
#include "files/output_file.h"
#include "keys/key_text.h"

namespace quorrel {
namespace {

constexpr int kEndOfInput = -1;
constexpr size_t kReadChunk = 4096;

std::string ErrnoText(int error) { return std::strerror(error); }

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A text that is wiped when it goes out of scope.
class WipedOnExit {
 public:
  explicit WipedOnExit(std::string& text) : text_(text) {}
  ~WipedOnExit() { WipeKeyText(text_); }
  WipedOnExit(const WipedOnExit&) = delete;
  WipedOnExit& operator=(const WipedOnExit&) = delete;

 private:
  std::string& text_;
};

// The bytes of a descriptor one at a time, through a buffer that is wiped
// when done. A read error ends the input and is kept.
class DescriptorBytes {
 public:
  explicit DescriptorBytes(int fd) : fd_(fd) {}
  ~DescriptorBytes() { WipeSecret(buffer_, sizeof buffer_); }
  DescriptorBytes(const DescriptorBytes&) = delete;
  DescriptorBytes& operator=(const DescriptorBytes&) = delete;

  int Next() {
    if (next_ == end_ && !Fill()) return kEndOfInput;
    return static_cast<unsigned char>(buffer_[next_++]);
  }
  int error() const { return error_; }

 private:
  bool Fill() {
    next_ = end_ = 0;
    while (error_ == 0) {
      const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) return false;
      end_ = static_cast<size_t>(n);
      return true;
    }
    return false;
  }

  int fd_;
  char buffer_[kReadChunk];
  size_t next_ = 0;
  size_t end_ = 0;
  int error_ = 0;
};

// The first line by the key file rule; `next` gives a byte 0..255 or
// kEndOfInput.
template <typename NextByte>
std::optional<std::string> FirstLine(NextByte next, std::string_view source) {
  int c = next();
  // A zero byte ends the text: a text that ends at once has no line.
  if (c == kEndOfInput || c == 0) return std::nullopt;
  std::string line;
  while (c != kEndOfInput && c != 0 && c != '\r' && c != '\n') {
    if (line.size() >= kMaxKeyLineLength) {
      WipeKeyText(line);
      throw KeyFileError(std::string(source), std::string(kKeyLineTooLongReason));
    }
    AppendKeyByte(line, static_cast<char>(c));
    c = next();
  }
  return line;
}

}  // namespace

KeyFileError::KeyFileError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason), path_(std::move(path)), reason_(std::move(reason)) {}

void WriteKeyFile(const std::string& path, std::string_view key) {
  std::string content;
  WipedOnExit wiped(content);
  content.reserve(key.size() + 2);
  content += key;
  content += "\r\n";
  try {
    WriteWholeFile(path, content, OutputFileOptions{.mode = S_IRUSR | S_IWUSR});
  } catch (const IoError& error) {
    throw KeyFileError(error.path(), error.reason());
  }
}

std::string ReadKeyFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) throw KeyFileError(path, ErrnoText(errno));
  DescriptorBytes bytes(fd.get());
  std::optional<std::string> line = FirstLine([&] { return bytes.Next(); }, path);
  if (bytes.error() != 0) {
    if (line) WipeKeyText(*line);
    throw KeyFileError(path, ErrnoText(bytes.error()));
  }
  if (!line) throw KeyFileError(path, std::string(kEmptyKeyFileReason));
  // A short key lies in the string object itself, which a move copies:
  // the text left behind is wiped.
  std::string key = std::move(*line);
  WipeKeyText(*line);
  return key;
}

std::optional<std::string> ReadKeyLine(int fd, std::string_view source) {
  DescriptorBytes bytes(fd);
  std::optional<std::string> line = FirstLine([&] { return bytes.Next(); }, source);
  if (bytes.error() != 0) {
    if (line) WipeKeyText(*line);
    throw KeyFileError(std::string(source), ErrnoText(bytes.error()));
  }
  return line;
}

std::optional<std::string> ReadKeyLine(std::istream& in, std::string_view source) {
  return FirstLine(
      [&]() {
        std::istream::int_type c = in.get();
        if (c == std::istream::traits_type::eof()) return kEndOfInput;
        return static_cast<int>(static_cast<unsigned char>(std::istream::traits_type::to_char_type(c)));
      },
      source);
}

}  // namespace quorrel
