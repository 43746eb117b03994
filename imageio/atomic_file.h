#ifndef QUORREL_IMAGEIO_ATOMIC_FILE_H_
#define QUORREL_IMAGEIO_ATOMIC_FILE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/output_file.h"
#include "imageio/byte_stream.h"

namespace quorrel {

// A file that appears only once it is complete, written through a
// seekable byte stream: an OutputFile (see there for which paths are
// written and how) with the default options, whose bytes go through a
// buffered FileStream.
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
  const std::string& target() const { return file_.target(); }
  // Whether the file goes to a device, FIFO or descriptor (a stream).
  bool WritesStream() const { return file_.WritesStream(); }
  // The named temporary file, empty while the file is unnamed.
  const std::string& temporary_path() const { return file_.temporary_path(); }
  OutputFile& file() { return file_; }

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
  void Settle() { file_.Settle(); }
  // After Publish(true): puts the old file back, or removes a new one.
  // A stream cannot be taken back.
  void Restore() { file_.Restore(); }
  // Removes the temporary file now.
  void Discard();
  // Why the stream failed (the text of its errno), or `fallback` when the
  // stream itself took every byte.
  std::string FailureReason(const std::string& fallback) const;

 private:
  OutputFile file_;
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

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_ATOMIC_FILE_H_
