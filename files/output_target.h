#ifndef QUORREL_FILES_OUTPUT_TARGET_H_
#define QUORREL_FILES_OUTPUT_TARGET_H_

#include <sys/types.h>

#include <string>

namespace quorrel {

// What an output path names once its symbolic links are followed.
enum class OutputKind {
  kNewFile,       // nothing there yet: a new regular file is made
  kRegularFile,   // an existing regular file, replaced as a whole
  kDevice,        // a character device or a FIFO, written to as a stream
  kOwnDescriptor  // one of this process's open descriptors (/dev/stdout, /proc/self/fd/N)
};

struct OutputTarget {
  OutputKind kind = OutputKind::kNewFile;
  // The file to make or replace, or the device or FIFO to open.
  std::string path;
  // kRegularFile: the replaced file's permission bits and owner.
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  // kOwnDescriptor: the descriptor the path names.
  int descriptor = -1;
};

// Follows the symbolic links of the path's last component, as opening it
// would, and says what is there. Throws IoError naming `path` for what is
// never written: a folder, a block device, a socket, a link owned by
// another user, a link into another process's open files, a loop of links.
OutputTarget ResolveOutputTarget(const std::string& path);

// Whether a symbolic link owned by `link_owner` is followed for `user`: only
// the user's own links and root's, so that a link planted in a shared folder
// cannot send a write to another user's file (the rule the kernel applies
// in sticky world-writable folders when protected_symlinks is set).
bool MayFollowLink(uid_t link_owner, uid_t user);

// Why an existing node of type `type` (the S_IFMT bits of st_mode) is not
// written; empty for the types that are (regular files, character devices
// and FIFOs).
std::string RefusalForFileType(mode_t type);

// Whether writing to `path` goes to a stream (a device, a FIFO or an open
// descriptor) rather than to a file that is made or replaced. False also
// when the path is refused.
bool IsStreamOutput(const std::string& path);

}  // namespace quorrel

#endif  // QUORREL_FILES_OUTPUT_TARGET_H_
