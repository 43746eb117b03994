#include "imageio/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "imageio/io_error.h"

namespace quorrel {
namespace {

constexpr int kNameAttempts = 100;

std::string ErrorText(int error) { return std::strerror(error); }

// The folder part of a path, "." for a bare name.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writing through a symbolic link replaces the file it points to, as an
// ordinary create-and-truncate would, rather than the link itself.
std::string ResolveTarget(const std::string& target) {
  struct stat info;
  if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
  char resolved[PATH_MAX];
  if (realpath(target.c_str(), resolved) == nullptr) return target;
  return resolved;
}

}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
  if (target_.empty()) throw IoError(target_, ErrorText(ENOENT));
  std::string real_target = ResolveTarget(target_);
  struct stat existing;
  bool exists = stat(real_target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) throw IoError(target_, ErrorText(EISDIR));
  // A file that could not be overwritten in place is not replaced either.
  if (exists && access(real_target.c_str(), W_OK) != 0) throw IoError(target_, ErrorText(errno));

  std::string folder = FolderOf(real_target);
  std::string base = BaseNameOf(real_target);
  if (base.empty()) throw IoError(target_, ErrorText(EISDIR));
  // Short names: a long target name must not make the temporary name too
  // long for the file system.
  if (base.size() > 200) base.resize(200);
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
    std::string candidate = folder + "/." + base + "." + suffix + ".tmp";
    // 0666 less the umask, as for any newly created file.
    fd_ = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_path_ = candidate;
      break;
    }
    if (errno != EEXIST) throw IoError(target_, ErrorText(errno));
  }
  if (fd_ < 0) throw IoError(target_, ErrorText(EEXIST));
  // A replaced file keeps its permission bits, as it would when overwritten.
  if (exists) fchmod(fd_, existing.st_mode & 07777);
  real_target_ = real_target;
  stream_ = std::make_unique<FileStream>(fd_);
}

AtomicFile::~AtomicFile() { Discard(); }

ByteStream& AtomicFile::stream() { return *stream_; }

std::string AtomicFile::FailureReason(const std::string& fallback) const {
  if (stream_ && stream_->error() != 0) return ErrorText(stream_->error());
  return fallback;
}

void AtomicFile::Discard() {
  stream_.reset();
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_path_.empty()) {
    unlink(temporary_path_.c_str());
    temporary_path_.clear();
  }
}

void AtomicFile::Commit() {
  if (!stream_ || !stream_->Flush()) {
    std::string reason = FailureReason(ErrorText(EIO));
    Discard();
    throw IoError(target_, reason);
  }
  int error = 0;
  if (fsync(fd_) != 0) error = errno;
  stream_.reset();
  if (close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error == 0 && rename(temporary_path_.c_str(), real_target_.c_str()) != 0)
    error = errno;
  if (error != 0) {
    Discard();
    throw IoError(target_, ErrorText(error));
  }
  temporary_path_.clear();
}

void WriteFileAtomically(const std::string& path,
                         const std::function<bool(ByteStream&)>& write,
                         const std::string& failure_reason) {
  AtomicFile file(path);
  bool written = false;
  try {
    written = write(file.stream());
  } catch (const IoError& error) {
    throw IoError(path, error.reason());
  } catch (const std::exception& error) {
    throw IoError(path, error.what());
  }
  if (!written) throw IoError(path, file.FailureReason(failure_reason));
  file.Commit();
}

}  // namespace quorrel
