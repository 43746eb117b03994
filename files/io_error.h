#ifndef QUORREL_FILES_IO_ERROR_H_
#define QUORREL_FILES_IO_ERROR_H_

#include <stdexcept>
#include <string>

namespace quorrel {

// A file that cannot be opened, created or written: carries the file and the
// reason so that the window and the command line can name both.
class IoError : public std::runtime_error {
 public:
  IoError(std::string path, std::string reason)
      : std::runtime_error(path + ": " + reason),
        path_(std::move(path)),
        reason_(std::move(reason)) {}

  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

}  // namespace quorrel

#endif  // QUORREL_FILES_IO_ERROR_H_
