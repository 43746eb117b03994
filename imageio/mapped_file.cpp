/*
 * Maps a regular file read-only and keeps each live mapping in a mutex-guarded global list.
 * ReleaseConsumedBytes checks that list before letting the system drop pages. The constructor
 * opens without blocking, refuses anything that is not a regular file, and leaves an empty file
 * unmapped. The destructor removes the entry before unmapping.
 */
#include "imageio/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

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

// The live mappings, so that ReleaseConsumedBytes touches nothing else.
std::mutex g_mappings_mutex;
// Each entry is found again by its data pointer alone, which is unique among live mappings.
std::vector<std::span<const uint8_t>> g_mappings;

void RegisterMapping(const uint8_t* data, size_t size) {
  std::lock_guard<std::mutex> lock(g_mappings_mutex);
  g_mappings.emplace_back(data, size);
}

void UnregisterMapping(const uint8_t* data) {
  std::lock_guard<std::mutex> lock(g_mappings_mutex);
  std::erase_if(g_mappings, [data](std::span<const uint8_t> m) { return m.data() == data; });
}

}  // namespace

void ReleaseConsumedBytes(std::span<const uint8_t> consumed) {
  if (consumed.empty()) return;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return;
  const auto page = static_cast<uintptr_t>(page_size);
  const auto begin = reinterpret_cast<uintptr_t>(consumed.data());
  const uintptr_t end = begin + consumed.size();
  std::lock_guard<std::mutex> lock(g_mappings_mutex);
  const bool mapped =
      std::any_of(g_mappings.begin(), g_mappings.end(), [&](std::span<const uint8_t> m) {
        const auto start = reinterpret_cast<uintptr_t>(m.data());
        // The span must lie wholly inside one registered mapping. A span that straddles two
        // mappings, or only touches one, is ignored.
        return begin >= start && end <= start + m.size();
      });
  if (!mapped) return;
  // Only whole pages inside the span: the bytes around it may still be read.
  const uintptr_t first = (begin + page - 1) / page * page;
  const uintptr_t last = end / page * page;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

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
  // An empty file keeps mapping_ null, so the destructor does nothing; mmap would refuse a zero
  // length anyway.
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
  // Registered only once mmap has succeeded. The destructor unregisters before munmap, so the lock
  // never covers a range that is already unmapped.
  RegisterMapping(data_, size_);
}

MappedFile::~MappedFile() {
  if (mapping_ == nullptr) return;
  UnregisterMapping(data_);
  munmap(mapping_, size_);
}

}  // namespace quorrel
