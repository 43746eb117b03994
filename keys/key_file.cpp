#include "keys/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace quorrel {
namespace {

constexpr int kEndOfInput = -1;

std::string ErrnoText(int error) { return std::strerror(error); }

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Close(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error close gives (0 for none).
  int Close() {
    if (fd_ < 0) return 0;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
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
      throw KeyFileError(std::string(source), std::string(kKeyLineTooLongReason));
    }
    line.push_back(static_cast<char>(c));
    c = next();
  }
  return line;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// Makes the rename itself durable; a folder that cannot be synced does not
// make the written key wrong, so failures are ignored.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

KeyFileError::KeyFileError(std::string path, std::string reason)
    : std::runtime_error(path + ": " + reason), path_(std::move(path)), reason_(std::move(reason)) {}

void WriteKeyFile(const std::string& path, std::string_view key) {
  std::string content(key);
  content += "\r\n";
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();

  std::string temp_path = path + ".XXXXXX";
  UniqueFd fd(::mkstemp(temp_path.data()));
  if (fd.get() < 0) throw KeyFileError(path, ErrnoText(errno));

  int error = 0;
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) error = errno;
  if (error == 0) error = WriteAll(fd.get(), content);
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (int close_error = fd.Close(); error == 0) error = close_error;
  if (error == 0 && ::rename(temp_path.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp_path.c_str());
    throw KeyFileError(path, ErrnoText(error));
  }
  SyncFolder(folder);
}

std::string ReadKeyFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) throw KeyFileError(path, ErrnoText(errno));
  std::optional<std::string> line = FirstLine(
      [&]() {
        int c = std::getc(file.get());
        return c == EOF ? kEndOfInput : c;
      },
      path);
  if (std::ferror(file.get())) throw KeyFileError(path, ErrnoText(errno));
  if (!line) throw KeyFileError(path, std::string(kEmptyKeyFileReason));
  return *line;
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
