#include "imageio/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imageio/io_error.h"

namespace quorrel {
namespace {

// Closes the descriptor when the constructor leaves, mapped or not: the
// mapping stays valid without it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

MappedFile::MappedFile(const std::string& path) : path_(path) {
  // O_NONBLOCK keeps a named pipe from blocking the open; such a file is
  // refused below.
  Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) throw IoError(path, std::strerror(errno));
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) throw IoError(path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) {
    throw IoError(path, S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "Not a regular file");
  }
  if (info.st_size <= 0) return;
  if (static_cast<uint64_t>(info.st_size) > SIZE_MAX) throw IoError(path, std::strerror(EFBIG));
  size_ = static_cast<size_t>(info.st_size);
  void* mapping = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (mapping == MAP_FAILED) {
    size_ = 0;
    throw IoError(path, std::strerror(errno));
  }
  mapping_ = mapping;
  data_ = static_cast<const uint8_t*>(mapping);
}

MappedFile::~MappedFile() {
  if (mapping_ != nullptr) munmap(mapping_, size_);
}

}  // namespace quorrel
