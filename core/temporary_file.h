#ifndef QUORREL_CORE_TEMPORARY_FILE_H_
#define QUORREL_CORE_TEMPORARY_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorrel {

// A file that holds image rows while the program runs. It is created in the
// temporary directory as "IMG-" + eight hexadecimal digits + ".tmp",
// exclusively and readable by the owner only, and its name is removed right
// after opening: the open descriptor keeps the bytes, and nothing is left
// on disk once it is closed, even after a crash.
//
// While the file is open its bytes are on disk (or in swap), and another
// process of the user could read them through /proc: so they are kept
// enciphered. Byte i of the file is byte i of the data XORed with byte i of
// the XChaCha20 key stream under a random key of this process (made on
// first use, never stored) and a random nonce of this file. Reading gives
// back the data; the disk holds only noise. Bytes never written read as 0,
// as they would from a plain file.
class TemporaryFile {
 public:
  // A file of `size` bytes with its disk space reserved; nullptr when the
  // directory lacks the space or the file cannot be made.
  static std::unique_ptr<TemporaryFile> Create(uint64_t size);

  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Bytes beyond the end of the file, and bytes never written, read as 0.
  bool ReadAt(uint64_t offset, void* data, size_t length) const;
  bool WriteAt(uint64_t offset, const void* data, size_t length);
  // Copies the first `length` bytes of `source` to the start of this file
  // in pieces of 1 MiB.
  bool CopyFrom(const TemporaryFile& source, uint64_t length);

  uint64_t Size() const { return size_; }
  // The name the file had while it was being opened.
  const std::string& Path() const { return path_; }

 private:
  TemporaryFile(int descriptor, std::string path, uint64_t size);
  // out = in XOR the key stream from file offset `offset` on; out may be in.
  void XorKeyStream(uint8_t* out, const uint8_t* in, size_t length, uint64_t offset) const;
  void MarkWritten(uint64_t start, uint64_t end);
  // Deciphers the bytes of [offset, offset + length) that were written.
  void DecipherWritten(uint8_t* data, size_t length, uint64_t offset) const;

  int descriptor_;
  // XChaCha20 taken apart: HChaCha20 of the process key and the first 16
  // bytes of the file's random nonce gives this file's ChaCha20 key, used
  // with the nonce's last 8 bytes; done once here instead of on every call.
  std::array<uint8_t, 32> file_key_{};
  std::array<uint8_t, 8> stream_nonce_{};
  std::vector<uint8_t> write_piece_;  // cipher text on its way to the disk
  // The byte ranges [start, end) written so far, merged where they touch:
  // only they hold cipher text; the rest of the file is still zero.
  std::map<uint64_t, uint64_t> written_;
  std::string path_;
  uint64_t size_;
};

// $TMPDIR when it is set and not empty, else /tmp.
std::string TemporaryDirectory();

// Bytes an unprivileged process can still write in the directory's file
// system; 0 when unknown.
uint64_t FreeSpaceIn(const std::string& directory);

}  // namespace quorrel

#endif  // QUORREL_CORE_TEMPORARY_FILE_H_
