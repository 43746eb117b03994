#ifndef QUORREL_IMAGEIO_ATOMIC_FILE_H_
#define QUORREL_IMAGEIO_ATOMIC_FILE_H_

#include <functional>
#include <memory>
#include <string>

#include "imageio/byte_stream.h"

namespace quorrel {

// A file that replaces its target only once it is complete. It is written
// under a fresh temporary name in the target's folder, synced and renamed
// over the target by Commit; an object destroyed without Commit removes the
// temporary file and leaves any old target untouched.
class AtomicFile {
 public:
  // Creates the temporary file. Throws IoError naming `target` when the
  // folder cannot take a new file or the target is a folder.
  explicit AtomicFile(std::string target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  ByteStream& stream();
  const std::string& target() const { return target_; }
  const std::string& temporary_path() const { return temporary_path_; }

  // Flushes, syncs and renames over the target. Throws IoError on failure
  // (the temporary file is then removed).
  void Commit();
  // Removes the temporary file now.
  void Discard();
  // Why the stream failed (the text of its errno), or `fallback` when the
  // stream itself took every byte.
  std::string FailureReason(const std::string& fallback) const;

 private:
  std::string target_;
  std::string temporary_path_;
  std::string real_target_;
  int fd_ = -1;
  std::unique_ptr<FileStream> stream_;
};

// Runs `write` on an AtomicFile for `path` and commits it. A false result
// or an exception from `write` discards the file and throws IoError naming
// `path` (the reason: the stream's error, the exception's text, or
// `failure_reason`).
void WriteFileAtomically(const std::string& path,
                         const std::function<bool(ByteStream&)>& write,
                         const std::string& failure_reason);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_ATOMIC_FILE_H_
