#include "files/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "files/io_error.h"
#include "files/path_parts.h"
#include "files/temporary_names.h"

namespace quorrel {
namespace {

constexpr int kNameAttempts = 100;
constexpr size_t kCopyChunk = 1 << 20;
// Sealed unnamed files hold a descriptor each until they are published. A
// group of many files gives its later ones a name instead, so that it does
// not run out of descriptors.
constexpr int kMaxHeldDescriptor = 256;

std::atomic<bool> g_unnamed_allowed{true};

std::string ErrorText(int error) { return std::strerror(error); }

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The process's file mode creation mask, read without changing it (umask
// itself can only be read by setting it, which races with other threads).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// Unnamed files are linked into place through /proc/self/fd; without /proc
// they could not be linked at all.
bool UnnamedFilesUsable() { return g_unnamed_allowed.load() && access("/proc/self/fd", X_OK) == 0; }

// The file system lacks O_TMPFILE (or the kernel does): use a name.
bool UnnamedFileUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

std::string SpoolFolder() {
  const char* folder = std::getenv("TMPDIR");
  if (folder != nullptr && folder[0] == '/') return folder;
  return "/tmp";
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // the rename is already done; a failure here loses nothing
  close(fd);
}

// Blocks the interrupt signals while a scope runs, so that a group of files
// is put in place (or taken back) as a whole; they arrive afterwards.
class InterruptsBlocked {
 public:
  InterruptsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~InterruptsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end
// the program without a word; while this lives the write fails with EPIPE
// instead and the signal it raised is taken back.
class BrokenPipeAsError {
 public:
  BrokenPipeAsError() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~BrokenPipeAsError() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      const timespec no_wait{0, 0};
      sigtimedwait(&set, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  BrokenPipeAsError(const BrokenPipeAsError&) = delete;
  BrokenPipeAsError& operator=(const BrokenPipeAsError&) = delete;

 private:
  sigset_t previous_;
  bool was_pending_ = false;
};

// Writes all of `data` to a device, pipe or descriptor; 0 or the errno.
int WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A descriptor handed over in non-blocking mode: wait until it takes more.
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

void SetUnnamedTemporaryFilesForTesting(bool allowed) { g_unnamed_allowed.store(allowed); }

// --- OutputFile ---------------------------------------------------------------------

OutputFile::OutputFile(std::string target, OutputFileOptions options)
    : target_(std::move(target)), options_(options) {
  resolved_ = ResolveOutputTarget(target_);
  if (WritesStream()) {
    OpenStream();
  } else {
    OpenTemporaryFile();
  }
}

OutputFile::~OutputFile() {
  Discard();
  Settle();
}

bool OutputFile::WritesStream() const {
  return resolved_.kind == OutputKind::kDevice || resolved_.kind == OutputKind::kOwnDescriptor;
}

void OutputFile::OpenTemporaryFile() {
  const std::string& path = resolved_.path;
  // A file that could not be overwritten in place is not replaced either.
  if (resolved_.kind == OutputKind::kRegularFile && access(path.c_str(), W_OK) != 0) {
    throw IoError(target_, ErrorText(errno));
  }
  const std::string folder = ContainingFolderOf(path);
  const std::string base = BaseNameOf(path);
  if (base.empty()) throw IoError(target_, ErrorText(EISDIR));
  SweepStaleTemporaryFiles(folder, kStaleTemporaryAgeSeconds);

  if (UnnamedFilesUsable()) {
    fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      unnamed_ = true;
      return;
    }
    if (!UnnamedFileUnsupported(errno)) throw IoError(target_, ErrorText(errno));
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = TemporaryNameFor(folder, base);
    // Registered in the same breath as it is made, so that an interrupt
    // never leaves it behind.
    InterruptsBlocked blocked;
    fd_ = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      temporary_path_ = candidate;
      RegisterTemporaryName(candidate);
      return;
    }
    if (errno != EEXIST) throw IoError(target_, ErrorText(errno));
  }
  throw IoError(target_, ErrorText(EEXIST));
}

void OutputFile::OpenStream() {
  if (resolved_.kind == OutputKind::kOwnDescriptor) {
    output_fd_ = fcntl(resolved_.descriptor, F_DUPFD_CLOEXEC, 0);
    if (output_fd_ < 0) throw IoError(target_, ErrorText(errno));
  } else {
    // No O_CREAT: if the device went away meanwhile, no file takes its place.
    output_fd_ = open(resolved_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (output_fd_ < 0) throw IoError(target_, ErrorText(errno));
    struct stat info;
    if (fstat(output_fd_, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
      close(output_fd_);
      output_fd_ = -1;
      throw IoError(target_, "changed while it was opened; it is not written");
    }
  }
  if (options_.spool_streams) OpenSpoolFile();
}

void OutputFile::OpenSpoolFile() {
  const std::string folder = SpoolFolder();
  fd_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    std::string pattern = folder + "/quorrel-spool-XXXXXX";
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) unlink(pattern.c_str());
  }
  if (fd_ < 0) {
    const int error = errno;
    close(output_fd_);
    output_fd_ = -1;
    throw IoError(target_, "no temporary file in " + folder + ": " + ErrorText(error));
  }
}

void OutputFile::Seal() {
  if (sealed_) return;
  if (!WritesStream()) {
    if (fd_ < 0) throw IoError(target_, ErrorText(EBADF));
    if (fsync(fd_) != 0) throw IoError(target_, ErrorText(errno));
    const mode_t mode = options_.mode ? *options_.mode
                        : resolved_.kind == OutputKind::kRegularFile ? resolved_.mode
                                                                     : (0666 & ~CurrentUmask());
    if (resolved_.kind == OutputKind::kRegularFile && geteuid() == 0 &&
        (resolved_.owner != 0 || resolved_.group != 0)) {
      // Root replacing someone's file leaves it theirs. Before the mode:
      // a change of owner clears the set-user-ID bits.
      if (fchown(fd_, resolved_.owner, resolved_.group) != 0) {
        throw IoError(target_, ErrorText(errno));
      }
    }
    if (fchmod(fd_, mode) != 0) throw IoError(target_, ErrorText(errno));
    if (unnamed_ && fd_ >= kMaxHeldDescriptor) LinkToTemporaryName();
    if (!unnamed_) {
      struct stat info;
      if (fstat(fd_, &info) == 0) {
        published_device_ = info.st_dev;
        published_inode_ = info.st_ino;
      }
      close(fd_);
      fd_ = -1;
    }
  }
  sealed_ = true;
}

// Gives the unnamed file a temporary name in its folder.
void OutputFile::LinkToTemporaryName() {
  const std::string folder = ContainingFolderOf(resolved_.path);
  const std::string base = BaseNameOf(resolved_.path);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = TemporaryNameFor(folder, base);
    InterruptsBlocked blocked;
    if (linkat(AT_FDCWD, DescriptorPath(fd_).c_str(), AT_FDCWD, candidate.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      temporary_path_ = candidate;
      RegisterTemporaryName(candidate);
      unnamed_ = false;
      return;
    }
    if (errno != EEXIST) throw IoError(target_, ErrorText(errno));
  }
  throw IoError(target_, ErrorText(EEXIST));
}

void OutputFile::Publish(bool keep_old) {
  if (published_) return;
  Seal();
  if (WritesStream()) {
    PublishStream();
  } else {
    PublishFile(keep_old);
  }
  published_ = true;
}

void OutputFile::PublishFile(bool keep_old) {
  const std::string& path = resolved_.path;
  if (unnamed_) {
    struct stat info;
    if (fstat(fd_, &info) == 0) {
      published_device_ = info.st_dev;
      published_inode_ = info.st_ino;
    }
    // A new file is linked straight to its name: nothing named ever
    // exists but the finished file.
    const std::string unnamed = DescriptorPath(fd_);
    if (resolved_.kind == OutputKind::kNewFile &&
        linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      close(fd_);
      fd_ = -1;
      unnamed_ = false;
      SyncFolder(ContainingFolderOf(path));
      return;
    }
    if (errno != EEXIST && resolved_.kind == OutputKind::kNewFile) {
      throw IoError(target_, ErrorText(errno));
    }
    // Made by someone else meanwhile, or a file to replace: link, then rename.
    LinkToTemporaryName();
    close(fd_);
    fd_ = -1;
  }
  if (keep_old && resolved_.kind == OutputKind::kRegularFile) {
    const std::string kept = TemporaryNameFor(ContainingFolderOf(path), BaseNameOf(path));
    InterruptsBlocked blocked;
    if (link(path.c_str(), kept.c_str()) == 0) {
      kept_old_path_ = kept;
      RegisterTemporaryName(kept);
    }
    // Without hard links the old file cannot be kept; the group then
    // cannot take this one back, but it is still replaced only whole.
  }
  if (rename(temporary_path_.c_str(), path.c_str()) != 0) {
    const int error = errno;
    Settle();
    throw IoError(target_, ErrorText(error));
  }
  UnregisterTemporaryName(temporary_path_);
  temporary_path_.clear();
  SyncFolder(ContainingFolderOf(path));
}

void OutputFile::PublishStream() {
  int error = 0;
  if (fd_ < 0) {
    // Not spooled: the bytes are there already.
    if (close(output_fd_) != 0) error = errno;
    output_fd_ = -1;
    if (error != 0) throw IoError(target_, ErrorText(error));
    return;
  }
  if (lseek(fd_, 0, SEEK_SET) != 0) error = errno;
  std::vector<uint8_t> chunk(kCopyChunk);
  {
    BrokenPipeAsError broken_pipe;
    while (error == 0) {
      const ssize_t n = read(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      error = WriteAll(output_fd_, chunk.data(), static_cast<size_t>(n));
    }
  }
  if (close(output_fd_) != 0 && error == 0) error = errno;
  output_fd_ = -1;
  close(fd_);
  fd_ = -1;
  if (error != 0) throw IoError(target_, ErrorText(error));
}

void OutputFile::Settle() {
  if (kept_old_path_.empty()) return;
  unlink(kept_old_path_.c_str());
  UnregisterTemporaryName(kept_old_path_);
  kept_old_path_.clear();
}

void OutputFile::Restore() {
  if (!published_ || WritesStream()) return;
  const std::string& path = resolved_.path;
  if (!kept_old_path_.empty()) {
    if (rename(kept_old_path_.c_str(), path.c_str()) == 0) {
      UnregisterTemporaryName(kept_old_path_);
      kept_old_path_.clear();
    }
    return;
  }
  // A new file goes again, unless something else has taken its name.
  struct stat info;
  if (resolved_.kind == OutputKind::kNewFile && lstat(path.c_str(), &info) == 0 &&
      info.st_dev == published_device_ && info.st_ino == published_inode_) {
    unlink(path.c_str());
  }
}

void OutputFile::Discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (output_fd_ >= 0) {
    close(output_fd_);
    output_fd_ = -1;
  }
  if (!temporary_path_.empty()) {
    unlink(temporary_path_.c_str());
    UnregisterTemporaryName(temporary_path_);
    temporary_path_.clear();
  }
}

// --- Several files and whole contents -------------------------------------------------

void PublishTogether(const std::vector<OutputFile*>& files) {
  for (OutputFile* file : files) file->Seal();
  // Files first: they can be taken back when a later one fails.
  std::vector<OutputFile*> order;
  for (OutputFile* file : files)
    if (!file->WritesStream()) order.push_back(file);
  for (OutputFile* file : files)
    if (file->WritesStream()) order.push_back(file);

  InterruptsBlocked blocked;
  for (size_t i = 0; i < order.size(); ++i) {
    try {
      order[i]->Publish(/*keep_old=*/true);
    } catch (...) {
      for (size_t k = i; k-- > 0;) order[k]->Restore();
      throw;
    }
  }
  for (OutputFile* file : order) file->Settle();
}

void WriteWholeFile(const std::string& path, std::string_view bytes,
                    const OutputFileOptions& options) {
  OutputFileOptions direct = options;
  direct.spool_streams = false;
  OutputFile file(path, direct);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  int error = 0;
  if (file.WritesStream()) {
    BrokenPipeAsError broken_pipe;
    error = WriteAll(file.descriptor(), data, bytes.size());
  } else {
    error = WriteAll(file.descriptor(), data, bytes.size());
  }
  if (error != 0) throw IoError(path, ErrorText(error));
  file.Commit();
}

}  // namespace quorrel
