#ifndef QUORREL_FILES_OUTPUT_FILE_H_
#define QUORREL_FILES_OUTPUT_FILE_H_

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/output_target.h"

namespace quorrel {

struct OutputFileOptions {
  // Permission bits of the finished file. Unset: a replaced file keeps its
  // own, a new one gets 0666 less the umask.
  std::optional<mode_t> mode;
  // A device, FIFO or descriptor target: the bytes are gathered in a spool
  // file and sent by Publish, so that a writer may seek and a failed write
  // sends nothing (true); or descriptor() is the target itself and the bytes
  // go straight to it (false).
  bool spool_streams = true;
};

// A file that appears only once it is complete.
//
// The target path is resolved first (see ResolveOutputTarget): a folder, a
// block device, a socket or another user's symbolic link is refused before
// anything is made. A regular file (new or existing) is written to an
// owner-only (0600) temporary file in its folder: unnamed (O_TMPFILE) where
// the file system has it, so that an interrupted program leaves nothing;
// elsewhere ".NAME.quorrel-XXXXXXXX.tmp", removed on SIGINT, SIGTERM and
// SIGHUP and swept by a later write in the folder when the program was
// killed outright. Publish syncs it, gives it its final permission bits and
// links or renames it into place. A character device, a FIFO or one of the
// process's own descriptors (/dev/stdout) is never replaced: it is written
// to as a stream, through an unnamed spool file in the temporary folder
// ($TMPDIR or /tmp) unless the options say otherwise.
//
// An object destroyed before Publish removes its temporary file; an old
// target stays untouched.
class OutputFile {
 public:
  // Throws IoError naming `target` when it is refused or when its folder
  // cannot take a new file (or the device cannot be opened).
  explicit OutputFile(std::string target, OutputFileOptions options = {});
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where the bytes go until Seal: the temporary or spool file, or the
  // stream itself when streams are not spooled.
  int descriptor() const { return fd_ >= 0 ? fd_ : output_fd_; }
  const std::string& target() const { return target_; }
  // Whether the file goes to a device, FIFO or descriptor (a stream).
  bool WritesStream() const;
  bool sealed() const { return sealed_; }
  // The named temporary file, empty while the file is unnamed.
  const std::string& temporary_path() const { return temporary_path_; }

  // Syncs the file and gives it its final owner and permission bits; no
  // more bytes are written afterwards. Throws IoError on failure.
  void Seal();
  // Seals when that has not happened yet, then puts the file in place (for
  // a spooled stream: sends the bytes). With `keep_old`, a replaced file is
  // kept under a temporary name until Settle or Restore, so that a group of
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

 private:
  void OpenTemporaryFile();
  void OpenStream();
  void OpenSpoolFile();
  void PublishFile(bool keep_old);
  void PublishStream();
  void LinkToTemporaryName();

  std::string target_;
  OutputFileOptions options_;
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
};

// Puts sealed files in place together: when one cannot be put in place the
// ones before it are taken back (new files removed, replaced ones
// restored). Streams go last, since they cannot be taken back. Interrupts
// wait until all are in place or all are taken back. Throws the IoError of
// the file that failed.
void PublishTogether(const std::vector<OutputFile*>& files);

// Writes `bytes` as the whole content of `path` by the rules of OutputFile:
// a file appears complete or not at all, a stream gets the bytes directly
// (a reader that has gone is an error, not a signal). Throws IoError naming
// `path`.
void WriteWholeFile(const std::string& path, std::string_view bytes,
                    const OutputFileOptions& options = {});

// Test hook: whether output files may be unnamed temporary files
// (O_TMPFILE); off, they take the named form that file systems without it
// get.
void SetUnnamedTemporaryFilesForTesting(bool allowed);

}  // namespace quorrel

#endif  // QUORREL_FILES_OUTPUT_FILE_H_
