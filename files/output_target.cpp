/*
 * Works out what an output path names by following the links of its last component one hop at a
 * time with lstat, so that each link can be checked before it is followed. Each hop ends in one of
 * five ways: nothing there gives a new file, a node that is not a link goes to NodeTarget, a link
 * owned by another user is refused, an entry of this process's descriptor folder becomes a
 * descriptor target, and any other /proc link is refused. Otherwise the link is read and the loop
 * goes on. IsStreamOutput runs the same resolution and counts a refused path as not a stream.
 */
#include "files/output_target.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "files/io_error.h"
#include "files/path_parts.h"

namespace quorrel {
namespace {

// Links followed before the path counts as a loop, as the kernel's limit.
constexpr int kMaxLinks = 40;
constexpr long kProcSuperMagic = 0x9fa0;

bool SameNode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The descriptor that `link` names when it is an entry of this process's
// own descriptor folder (/proc/self/fd, reached also as /dev/fd or
// /proc/PID/fd); -1 otherwise. Such links are the kernel's: reading them
// gives "pipe:[1234]" and the like rather than a path.
int OwnDescriptorOf(const std::string& link) {
  struct stat folder;
  struct stat own;
  // stat follows links, so /dev/fd and /proc/PID/fd of this process match /proc/self/fd by device
  // and inode.
  if (stat(ContainingFolderOf(link).c_str(), &folder) != 0 || stat("/proc/self/fd", &own) != 0) return -1;
  if (!SameNode(folder, own)) return -1;
  const std::string name = BaseNameOf(link);
  int descriptor = -1;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), descriptor);
  // The whole name must parse. For example "/dev/fd/1" gives 1, while "1x" or an empty name gives
  // -1.
  if (error != std::errc() || end != name.data() + name.size()) return -1;
  return descriptor;
}

bool OnProcFileSystem(const std::string& path) {
  struct statfs info;
  return statfs(ContainingFolderOf(path).c_str(), &info) == 0 && info.f_type == kProcSuperMagic;
}

std::string ReadLink(const std::string& link, const std::string& named) {
  std::vector<char> target(PATH_MAX);
  const ssize_t length = readlink(link.c_str(), target.data(), target.size());
  if (length < 0) throw IoError(named, std::strerror(errno));
  // readlink does not end the text with a null byte. A result that fills the whole buffer may be
  // cut short, so it counts as too long.
  if (static_cast<size_t>(length) >= target.size())
    throw IoError(named, std::strerror(ENAMETOOLONG));
  std::string text(target.data(), static_cast<size_t>(length));
  if (text.empty()) throw IoError(named, std::strerror(ENOENT));
  if (text[0] == '/') return text;
  // A relative link is read from the folder that holds the link. For example, link "out/a"
  // pointing at "b" leads to "out/b".
  return ContainingFolderOf(link) + "/" + text;
}

OutputTarget DescriptorTarget(const std::string& path, const std::string& link, int descriptor) {
  struct stat info;
  // fstat of the descriptor itself, because the link text is not a path that could be checked.
  if (fstat(descriptor, &info) != 0) throw IoError(path, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw IoError(path, std::strerror(EISDIR));
  if (S_ISBLK(info.st_mode)) throw IoError(path, RefusalForFileType(S_IFBLK));
  OutputTarget target;
  target.kind = OutputKind::kOwnDescriptor;
  target.path = link;
  target.descriptor = descriptor;
  return target;
}

// What the node at `current`, reached from `path`, is written as.
OutputTarget NodeTarget(const std::string& path, const std::string& current,
                        const struct stat& info) {
  const mode_t type = info.st_mode & S_IFMT;
  if (type == S_IFDIR) throw IoError(path, std::strerror(EISDIR));
  const std::string refusal = RefusalForFileType(type);
  if (!refusal.empty()) {
    // When links were followed, the message names the node they led to as well as the path that
    // was given.
    throw IoError(path, current == path ? refusal : "leads to " + current + ", which " + refusal);
  }
  OutputTarget target;
  target.path = current;
  if (type == S_IFREG) {
    target.kind = OutputKind::kRegularFile;
    // 07777 keeps the setuid, setgid and sticky bits along with the permission bits.
    target.mode = info.st_mode & 07777;
    target.owner = info.st_uid;
    target.group = info.st_gid;
  } else {
    target.kind = OutputKind::kDevice;
  }
  return target;
}

}  // namespace

bool MayFollowLink(uid_t link_owner, uid_t user) { return link_owner == user || link_owner == 0; }

std::string RefusalForFileType(mode_t type) {
  switch (type & S_IFMT) {
    case S_IFREG:
    case S_IFCHR:
    case S_IFIFO:
      return {};
    case S_IFBLK:
      return "is a block device, which is never written (only files, character devices and "
             "FIFOs are)";
    case S_IFSOCK:
      return "is a socket, which is never written (only files, character devices and FIFOs "
             "are)";
    case S_IFDIR:
      return std::strerror(EISDIR);
    default:
      return "is not a file, a character device or a FIFO";
  }
}

OutputTarget ResolveOutputTarget(const std::string& path) {
  if (path.empty()) throw IoError(path, std::strerror(ENOENT));
  std::string current = path;
  // Hop 0 is the path itself. A chain of 40 links still resolves, but a link found at hop 40 is
  // read and then ends the loop with ELOOP.
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat info;
    if (lstat(current.c_str(), &info) != 0) {
      // Only ENOENT means a new file; any other failure, such as EACCES, is an error. A link
      // pointing at nothing yields a new file at the link's target.
      if (errno != ENOENT) throw IoError(path, std::strerror(errno));
      OutputTarget target;
      target.kind = OutputKind::kNewFile;
      target.path = current;
      return target;
    }
    if (!S_ISLNK(info.st_mode)) return NodeTarget(path, current, info);
    if (!MayFollowLink(info.st_uid, geteuid())) {
      const std::string which = current == path ? "is" : "leads through " + current + ",";
      throw IoError(path, which + " a symbolic link owned by another user (uid " +
                              std::to_string(info.st_uid) + "), which is not followed");
    }
    // This check comes before the /proc refusal, because the process's own descriptor entries also
    // live on /proc.
    if (const int descriptor = OwnDescriptorOf(current); descriptor >= 0) {
      return DescriptorTarget(path, current, descriptor);
    }
    if (OnProcFileSystem(current)) {
      throw IoError(path, "leads to " + current +
                              ", a link of the /proc file system that is not one of this "
                              "program's own descriptors, which is not followed");
    }
    current = ReadLink(current, path);
  }
  throw IoError(path, std::strerror(ELOOP));
}

bool IsStreamOutput(const std::string& path) {
  try {
    const OutputKind kind = ResolveOutputTarget(path).kind;
    return kind == OutputKind::kDevice || kind == OutputKind::kOwnDescriptor;
  } catch (const IoError&) {
    return false;
  }
}

}  // namespace quorrel
