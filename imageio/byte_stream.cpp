/*
 * Implements two ByteStreams: a growable vector in memory, and a file stream that gathers small
 * writes into a buffer of up to 1 MiB and sends blocks of 64 KiB or more straight to the file with
 * pwrite. FileStream keeps position_, buffer_start_ (where the pending bytes belong) and
 * file_size_ in step. Read, Seek and Flush each write the buffer out first, so pending bytes are
 * always one contiguous run that ends at position_. A failed write sets error_, and every later
 * Write and Flush then fails.
 */
#include "imageio/byte_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorrel {
namespace {

constexpr size_t kFileBufferSize = 1 << 20;
constexpr size_t kWriteThroughSize = 64 << 10;

}  // namespace

bool MemoryStream::Write(const void* data, size_t size) {
  if (size == 0) return true;
  // A write after a Seek past the end zero-fills the gap through resize; for example, size 4, then
  // seek to 10, then write 2 bytes gives 12 bytes with bytes 4 to 9 zero.
  if (position_ + size > bytes_.size()) bytes_.resize(position_ + size);
  std::memcpy(bytes_.data() + position_, data, size);
  position_ += size;
  return true;
}

size_t MemoryStream::Read(void* data, size_t size) {
  if (position_ >= bytes_.size()) return 0;
  size_t n = std::min<uint64_t>(size, bytes_.size() - position_);
  std::memcpy(data, bytes_.data() + position_, n);
  position_ += n;
  return n;
}

// Any position is accepted; reading past the end then returns 0.
bool MemoryStream::Seek(uint64_t position) {
  position_ = position;
  return true;
}

FileStream::FileStream(int fd) : fd_(fd) {
  // The size comes from seeking to the end; a failed lseek (-1) counts as an empty file. Reads and
  // writes use pread and pwrite, so the moved offset does not matter.
  off_t end = lseek(fd, 0, SEEK_END);
  file_size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
}

FileStream::~FileStream() { Flush(); }

bool FileStream::Flush() {
  size_t done = 0;
  while (done < buffer_.size() && error_ == 0) {
    ssize_t n = pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                       static_cast<off_t>(buffer_start_ + done));
    if (n < 0 && errno == EINTR) continue;
    // A pwrite that writes zero bytes is treated as ENOSPC, so the loop cannot spin forever.
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The size grows only by bytes that reached the file, and the buffer is dropped even after a
  // failure.
  file_size_ = std::max<uint64_t>(file_size_, buffer_start_ + done);
  buffer_.clear();
  buffer_start_ = position_;
  return error_ == 0;
}

bool FileStream::Write(const void* data, size_t size) {
  if (error_ != 0) return false;
  if (buffer_.empty()) buffer_start_ = position_;
  // Pending bytes are flushed when adding this block would pass 1 MiB; for example, 900 KiB
  // pending plus a 200 KiB write flushes first.
  if (!buffer_.empty() && buffer_.size() + size > kFileBufferSize && !Flush()) return false;
  // Large blocks (image strips, runs of rows) go straight to the file rather
  // than through a second copy in the buffer.
  if (buffer_.empty() && size >= kWriteThroughSize) return WriteThrough(data, size);
  if (buffer_.capacity() < kFileBufferSize) buffer_.reserve(kFileBufferSize);
  buffer_.insert(buffer_.end(), static_cast<const uint8_t*>(data),
                 static_cast<const uint8_t*>(data) + size);
  position_ += size;
  // A buffer that reaches 1 MiB is written out at once, so it never grows past its reserve.
  if (buffer_.size() >= kFileBufferSize) return Flush();
  return true;
}

bool FileStream::WriteThrough(const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd_, bytes + done, size - done, static_cast<off_t>(position_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  position_ += done;
  file_size_ = std::max(file_size_, position_);
  buffer_start_ = position_;
  return error_ == 0;
}

size_t FileStream::Read(void* data, size_t size) {
  // Flushing first makes pending bytes visible to pread; a short read at end of file ends the
  // loop.
  if (!Flush()) return 0;
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd_, static_cast<uint8_t*>(data) + done, size - done,
                      static_cast<off_t>(position_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  position_ += done;
  buffer_start_ = position_;
  return done;
}

bool FileStream::Seek(uint64_t position) {
  if (!Flush()) return false;
  position_ = position;
  buffer_start_ = position;
  return true;
}

uint64_t FileStream::Size() const {
  // Pending bytes count toward the size; for example, a 100-byte file with 20 bytes buffered at
  // offset 100 reports 120.
  return std::max<uint64_t>(file_size_, buffer_start_ + buffer_.size());
}

}  // namespace quorrel
