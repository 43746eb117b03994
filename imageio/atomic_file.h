#ifndef QUORREL_IMAGEIO_ATOMIC_FILE_H_
#define QUORREL_IMAGEIO_ATOMIC_FILE_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imageio/byte_stream.h"
#include "imageio/output_target.h"

namespace quorrel {

// A file that appears only once it is complete.
//
// The target path is resolved first (see ResolveOutputTarget): a folder, a
// block device, a socket or another user's symbolic link is refused before
// anything is made. A regular file (new or existing) is written to an
// owner-only (0600) temporary file in its folder: unnamed (O_TMPFILE) where
// the file system has it, so that an interrupted program leaves nothing;
// elsewhere ".NAME.quorrel-XXXXXXXX.tmp", removed on SIGINT, SIGTERM and
// SIGHUP and swept by a later write in the folder when the program was
// killed outright. Publish syncs it, gives it its final permission bits (a
// replaced file's own, otherwise 0666 less the umask) and links or renames
// it into place. A character device, a FIFO or one of the process's own
// descriptors (/dev/stdout) is never replaced: the bytes go to an unnamed
// spool file in the temporary folder ($TMPDIR or /tmp) and are sent to it
// by Publish, so that a writer may seek and a failed encoding sends nothing.
//
// An object destroyed before Publish removes its temporary file; an old
// target stays untouched.
class AtomicFile {
 public:
  // Throws IoError naming `target` when it is refused or when its folder
  // cannot take a new file (or the device cannot be opened).
  explicit AtomicFile(std::string target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  ByteStream& stream();
  const std::string& target() const { return target_; }
  // Whether the file goes to a device, FIFO or descriptor (a stream).
  bool WritesStream() const;
  // The named temporary file, empty while the file is unnamed.
  const std::string& temporary_path() const { return temporary_path_; }

  // Writes out the buffer and syncs the file; the stream is gone
  // afterwards. Throws IoError (the stream's error) on failure.
  void Seal();
  // Seals when that has not happened yet, then puts the file in place (for
  // a stream: sends the bytes). With `keep_old`, a replaced file is kept
  // under a temporary name until Settle or Restore, so that a group of
  // files can be taken back. Throws IoError on failure, with nothing of
  // this file in place.
  void Publish(bool keep_old = false);
  void Commit() { Publish(false); }
  // After Publish(true): drops the kept old file.
  void Settle();
  // After Publish(true): puts the old file back, or removes a new one.
  // A stream cannot be taken back.
  void Restore();
  // Removes the temporary file now.
  void Discard();
  // Why the stream failed (the text of its errno), or `fallback` when the
  // stream itself took every byte.
  std::string FailureReason(const std::string& fallback) const;

 private:
  void OpenTemporaryFile();
  void OpenStream();
  void PublishFile(bool keep_old);
  void PublishStream();
  void LinkToTemporaryName();

  std::string target_;
  OutputTarget resolved_;
  std::string temporary_path_;
  std::string kept_old_path_;  // Publish(true) of a replaced file
  bool published_ = false;
  bool sealed_ = false;
  int fd_ = -1;         // the temporary or spool file
  int output_fd_ = -1;  // a stream's device or descriptor
  bool unnamed_ = false;
  dev_t published_device_ = 0;
  ino_t published_inode_ = 0;
  std::unique_ptr<FileStream> stream_;
};

// Several files that appear together or not at all: each is written
// completely first; Commit puts them all in place, and when one cannot be
// put in place the ones before it are taken back (new files removed,
// replaced ones restored). Streams go last, since they cannot be taken
// back. A group destroyed without Commit removes every temporary file.
class AtomicFileGroup {
 public:
  AtomicFileGroup() = default;
  AtomicFileGroup(const AtomicFileGroup&) = delete;
  AtomicFileGroup& operator=(const AtomicFileGroup&) = delete;

  // Takes a written file into the group.
  void Adopt(std::unique_ptr<AtomicFile> file);
  // Throws IoError naming the file that failed.
  void Commit();
  void Discard();
  size_t size() const { return files_.size(); }

 private:
  std::vector<std::unique_ptr<AtomicFile>> files_;
};

// Runs `write` on an AtomicFile for `path` and commits it, or, with a
// group, seals it and leaves it to the group's Commit. A false result or an
// exception from `write` discards the file and throws IoError naming `path`
// (the reason: the stream's error, the exception's text, or
// `failure_reason`).
void WriteFileAtomically(const std::string& path, const std::function<bool(ByteStream&)>& write,
                         const std::string& failure_reason, AtomicFileGroup* group = nullptr);

// Test hook: whether writers may use unnamed temporary files (O_TMPFILE);
// off, they take the named form that file systems without it get.
void SetUnnamedTemporaryFilesForTesting(bool allowed);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_ATOMIC_FILE_H_
