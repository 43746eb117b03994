/*
 * Wraps an OutputFile with a buffered FileStream so that writers can fill it, then seals and
 * publishes it, and lets a group publish several sealed files together. Writes go through the
 * stream. Seal must flush the stream without error before the OutputFile is sealed, and it
 * releases the stream so that no later write can reach the sealed file. WriteFileAtomically ties
 * these steps together and turns any failure of the writer into an IoError that names the path.
 */
#include "imageio/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "imageio/io_error.h"

namespace quorrel {

// --- AtomicFile ---------------------------------------------------------------------

AtomicFile::AtomicFile(std::string target) : file_(std::move(target)) {
  stream_ = std::make_unique<FileStream>(file_.descriptor());
}

// Discard comes before Settle: an unpublished file loses its temporary, and a file published with
// keep_old drops the old file it kept.
AtomicFile::~AtomicFile() {
  Discard();
  Settle();
}

ByteStream& AtomicFile::stream() { return *stream_; }

std::string AtomicFile::FailureReason(const std::string& fallback) const {
  // The stream's own errno text takes precedence, so a disk-full error is reported instead of the
  // caller's generic reason.
  if (stream_ && stream_->error() != 0) return std::strerror(stream_->error());
  return fallback;
}

void AtomicFile::Seal() {
  if (file_.sealed()) return;
  if (!stream_ || !stream_->Flush()) {
    throw IoError(target(), FailureReason(std::strerror(EIO)));
  }
  // The stream is released before the OutputFile is sealed, so no buffered or later write can land
  // in the file after the sync.
  stream_.reset();
  file_.Seal();
}

void AtomicFile::Publish(bool keep_old) {
  Seal();
  file_.Publish(keep_old);
}

void AtomicFile::Discard() {
  // The stream goes first: it writes its buffer out to the file it holds.
  stream_.reset();
  file_.Discard();
}

// --- AtomicFileGroup ---------------------------------------------------------------

void AtomicFileGroup::Adopt(std::unique_ptr<AtomicFile> file) { files_.push_back(std::move(file)); }

void AtomicFileGroup::Commit() {
  std::vector<OutputFile*> files;
  for (const std::unique_ptr<AtomicFile>& file : files_) {
    file->Seal();
    files.push_back(&file->file());
  }
  try {
    PublishTogether(files);
  } catch (...) {
    Discard();
    throw;
  }
  // Clearing destroys each AtomicFile, and each destructor then runs Discard and Settle on a file
  // that is already published.
  files_.clear();
}

void AtomicFileGroup::Discard() { files_.clear(); }

// --- One write -----------------------------------------------------------------------

void WriteFileAtomically(const std::string& path, const std::function<bool(ByteStream&)>& write,
                         const std::string& failure_reason, AtomicFileGroup* group) {
  auto file = std::make_unique<AtomicFile>(path);
  bool written = false;
  try {
    written = write(file->stream());
  } catch (const IoError& error) {
    // The error is rethrown with the target path, so the caller sees which file failed and not a
    // name used inside the writer.
    throw IoError(path, error.reason());
  } catch (const std::exception& error) {
    throw IoError(path, error.what());
  }
  if (!written) throw IoError(path, file->FailureReason(failure_reason));
  // With a group, the file is sealed now, so that flush and sync errors surface here, while the
  // path is known, and not later in the group's Commit.
  if (group == nullptr) {
    file->Commit();
    return;
  }
  file->Seal();
  group->Adopt(std::move(file));
}

}  // namespace quorrel
