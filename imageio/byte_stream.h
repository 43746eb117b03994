#ifndef QUORREL_IMAGEIO_BYTE_STREAM_H_
#define QUORREL_IMAGEIO_BYTE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorrel {

// A seekable stream of bytes for the writers. Write reports a short write
// (disk full, file-size limit) by returning false; the writer then stops and
// the caller discards the file.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual bool Write(const void* data, size_t size) = 0;
  // Reads up to size bytes; returns how many were read.
  virtual size_t Read(void* data, size_t size) = 0;
  virtual bool Seek(uint64_t position) = 0;
  virtual uint64_t Position() const = 0;
  virtual uint64_t Size() const = 0;
};

// A stream in memory, for tests and for writers that build a file first.
class MemoryStream : public ByteStream {
 public:
  bool Write(const void* data, size_t size) override;
  size_t Read(void* data, size_t size) override;
  bool Seek(uint64_t position) override;
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return bytes_.size(); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t position_ = 0;
};

// A stream over an open file descriptor with a write buffer. Does not own
// the descriptor's name; the atomic file writer around it does.
class FileStream : public ByteStream {
 public:
  explicit FileStream(int fd);
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  bool Write(const void* data, size_t size) override;
  size_t Read(void* data, size_t size) override;
  bool Seek(uint64_t position) override;
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override;
  // Writes out the buffer; false when the file took fewer bytes.
  bool Flush();
  // errno of the first failed write, 0 when none failed.
  int error() const { return error_; }

 private:
  bool WriteThrough(const void* data, size_t size);

  int fd_;
  uint64_t position_ = 0;
  uint64_t file_size_ = 0;
  std::vector<uint8_t> buffer_;  // pending bytes at buffer_start_
  uint64_t buffer_start_ = 0;
  int error_ = 0;
};

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_BYTE_STREAM_H_
