#include "core/temporary_file.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

namespace quorrel {
namespace {

constexpr size_t kCopyPiece = 1 << 20;
// A full directory would otherwise make the name search loop for ever.
constexpr int kMaxNameAttempts = 10000;

// A random number below 2^31 - 1.
uint32_t RandomNameNumber() {
  static std::mutex mutex;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  return std::uniform_int_distribution<uint32_t>(0, 0x7FFFFFFEu)(engine);
}

std::string FileNameIn(const std::string& directory, uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG-%08X.tmp", number);
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

// Reserves the bytes so that a full disk shows now rather than as lost rows
// later; file systems without fallocate get a plain length.
bool ReserveSize(int descriptor, uint64_t size) {
  if (size == 0) return true;
  if (size > static_cast<uint64_t>(INT64_MAX)) return false;
  int result;
  do {
    result = fallocate(descriptor, 0, 0, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  return ftruncate(descriptor, static_cast<off_t>(size)) == 0;
}

}  // namespace

std::string TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  if (directory != nullptr && directory[0] != '\0') return directory;
  return "/tmp";
}

uint64_t FreeSpaceIn(const std::string& directory) {
  struct statvfs info;
  if (statvfs(directory.c_str(), &info) != 0) return 0;
  const uint64_t blocks = info.f_bavail;
  const uint64_t block_size = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  if (block_size != 0 && blocks > UINT64_MAX / block_size) return UINT64_MAX;
  return blocks * block_size;
}

std::unique_ptr<TemporaryFile> TemporaryFile::Create(uint64_t size) {
  const std::string directory = TemporaryDirectory();
  if (FreeSpaceIn(directory) < size) return nullptr;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string path = FileNameIn(directory, RandomNameNumber());
    const int descriptor =
        open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return nullptr;
    }
    unlink(path.c_str());
    std::unique_ptr<TemporaryFile> file(new TemporaryFile(descriptor, std::move(path), size));
    if (!ReserveSize(descriptor, size)) return nullptr;
    return file;
  }
  return nullptr;
}

TemporaryFile::~TemporaryFile() { close(descriptor_); }

bool TemporaryFile::ReadAt(uint64_t offset, void* data, size_t length) const {
  auto* out = static_cast<uint8_t*>(data);
  while (length > 0) {
    const ssize_t got = pread(descriptor_, out, length, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      std::memset(out, 0, length);
      return true;
    }
    out += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool TemporaryFile::WriteAt(uint64_t offset, const void* data, size_t length) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t put = pwrite(descriptor_, in, length, static_cast<off_t>(offset));
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    in += put;
    offset += static_cast<uint64_t>(put);
    length -= static_cast<size_t>(put);
  }
  return true;
}

bool TemporaryFile::CopyFrom(const TemporaryFile& source, uint64_t length) {
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(length, kCopyPiece)));
  for (uint64_t offset = 0; offset < length; offset += piece.size()) {
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(length - offset, piece.size()));
    if (!source.ReadAt(offset, piece.data(), bytes) || !WriteAt(offset, piece.data(), bytes))
      return false;
  }
  return true;
}

}  // namespace quorrel
