#ifndef QUORREL_CLI_CLI_ERROR_H_
#define QUORREL_CLI_CLI_ERROR_H_

#include <stdexcept>
#include <string>

namespace quorrel::cli {

// Exit status of quorrel-cli.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFileError = 1,   // a file could not be read or written
  kExitUsageError = 2,  // the command line is wrong
};

// A file that could not be read or written, or whose content cannot be
// used: reported as "quorrel-cli: FILE: REASON" with exit status 1.
class FileError : public std::runtime_error {
 public:
  FileError(std::string path, std::string reason)
      : std::runtime_error(path + ": " + reason), path_(std::move(path)), reason_(std::move(reason)) {}
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// A command line that the parser accepted but that cannot be run (for
// instance no way to obtain the key): exit status 2 with the usage.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quorrel::cli

#endif  // QUORREL_CLI_CLI_ERROR_H_
