#ifndef QUORREL_CORE_TEMPORARY_FILE_H_
#define QUORREL_CORE_TEMPORARY_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quorrel {

// A file that holds image rows while the program runs. It is created in the
// temporary directory as "IMG-" + eight hexadecimal digits + ".tmp",
// exclusively and readable by the owner only, and its name is removed right
// after opening: the open descriptor keeps the bytes, and nothing is left
// on disk once it is closed, even after a crash.
class TemporaryFile {
 public:
  // A file of `size` bytes with its disk space reserved; nullptr when the
  // directory lacks the space or the file cannot be made.
  static std::unique_ptr<TemporaryFile> Create(uint64_t size);

  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Bytes beyond the end of the file read as 0.
  bool ReadAt(uint64_t offset, void* data, size_t length) const;
  bool WriteAt(uint64_t offset, const void* data, size_t length);
  // Copies the first `length` bytes of `source` to the start of this file
  // in pieces of 1 MiB.
  bool CopyFrom(const TemporaryFile& source, uint64_t length);

  uint64_t Size() const { return size_; }
  // The name the file had while it was being opened.
  const std::string& Path() const { return path_; }

 private:
  TemporaryFile(int descriptor, std::string path, uint64_t size)
      : descriptor_(descriptor), path_(std::move(path)), size_(size) {}

  int descriptor_;
  std::string path_;
  uint64_t size_;
};

// $TMPDIR when it is set and not empty, else /tmp.
std::string TemporaryDirectory();

// Bytes an unprivileged process can still write in the directory's file
// system; 0 when unknown.
uint64_t FreeSpaceIn(const std::string& directory);

}  // namespace quorrel

#endif  // QUORREL_CORE_TEMPORARY_FILE_H_
