#ifndef QUORREL_IMAGEIO_MAPPED_FILE_H_
#define QUORREL_IMAGEIO_MAPPED_FILE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quorrel {

// A whole file mapped read-only into memory for the readers. Throws IoError
// (file and the system's reason) when the file cannot be opened or mapped.
// An empty file gives an empty span.
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const uint8_t> bytes() const { return {data_, size_}; }
  size_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;  // nullptr for an empty file
};

// Lets the system drop the pages of `consumed` from memory when they lie in
// a live MappedFile, so that a reader that has passed them does not hold a
// large file in memory beside the picture it decodes. Reading them again
// takes them from the file anew. Bytes of other memory are left alone.
void ReleaseConsumedBytes(std::span<const uint8_t> consumed);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_MAPPED_FILE_H_
