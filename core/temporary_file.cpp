#include "core/temporary_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

namespace quorrel {
namespace {

constexpr size_t kCopyPiece = 1 << 20;
// Data is enciphered into a piece of at most this size before it is written.
constexpr size_t kWritePiece = 256 * 1024;
constexpr size_t kKeyStreamBlock = 64;  // bytes of one XChaCha20 block
static_assert(crypto_stream_xchacha20_NONCEBYTES == 24);
static_assert(crypto_core_hchacha20_INPUTBYTES + crypto_stream_chacha20_NONCEBYTES ==
              crypto_stream_xchacha20_NONCEBYTES);
// A full directory would otherwise make the name search loop for ever.
constexpr int kMaxNameAttempts = 10000;

// A random number below 2^31 - 1.
uint32_t RandomNameNumber() {
  static std::mutex mutex;
  static std::mt19937 engine{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  return std::uniform_int_distribution<uint32_t>(0, 0x7FFFFFFEu)(engine);
}

std::string FileNameIn(const std::string& directory, uint32_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG-%08X.tmp", number);
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  return path + name;
}

// Reserves the bytes so that a full disk shows now rather than as lost rows
// later; file systems without fallocate get a plain length.
bool ReserveSize(int descriptor, uint64_t size) {
  if (size == 0) return true;
  if (size > static_cast<uint64_t>(INT64_MAX)) return false;
  int result;
  do {
    result = fallocate(descriptor, 0, 0, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return true;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  return ftruncate(descriptor, static_cast<off_t>(size)) == 0;
}

// The key of this process's temporary files: random, made once, kept in
// memory that libsodium locks and leaves out of core dumps.
const uint8_t* ProcessFileKey() {
  static const uint8_t* const key = [] {
    if (sodium_init() < 0) {
      throw std::runtime_error("the cryptographic library could not be started");
    }
    auto* bytes = static_cast<uint8_t*>(sodium_malloc(crypto_stream_xchacha20_KEYBYTES));
    if (bytes == nullptr) throw std::bad_alloc();
    randombytes_buf(bytes, crypto_stream_xchacha20_KEYBYTES);
    sodium_mprotect_readonly(bytes);
    return bytes;
  }();
  return key;
}

}  // namespace

TemporaryFile::TemporaryFile(int descriptor, std::string path, uint64_t size)
    : descriptor_(descriptor), path_(std::move(path)), size_(size) {
  uint8_t nonce[crypto_stream_xchacha20_NONCEBYTES];
  randombytes_buf(nonce, sizeof nonce);
  crypto_core_hchacha20(file_key_.data(), nonce, ProcessFileKey(), nullptr);
  std::copy_n(nonce + crypto_core_hchacha20_INPUTBYTES, stream_nonce_.size(),
              stream_nonce_.begin());
  sodium_memzero(nonce, sizeof nonce);
}

void TemporaryFile::XorKeyStream(uint8_t* out, const uint8_t* in, size_t length,
                                 uint64_t offset) const {
  const uint8_t* key = file_key_.data();
  const uint8_t* nonce = stream_nonce_.data();
  uint64_t block = offset / kKeyStreamBlock;
  const size_t skip = static_cast<size_t>(offset % kKeyStreamBlock);
  if (skip != 0 && length > 0) {
    // The offset falls inside a key-stream block: that block's stream,
    // from the offset on.
    uint8_t stream[kKeyStreamBlock] = {};
    crypto_stream_chacha20_xor_ic(stream, stream, sizeof stream, nonce, block, key);
    const size_t bytes = std::min(length, kKeyStreamBlock - skip);
    for (size_t i = 0; i < bytes; ++i) out[i] = in[i] ^ stream[skip + i];
    sodium_memzero(stream, sizeof stream);
    out += bytes;
    in += bytes;
    length -= bytes;
    ++block;
  }
  if (length > 0) crypto_stream_chacha20_xor_ic(out, in, length, nonce, block, key);
}

void TemporaryFile::MarkWritten(uint64_t start, uint64_t end) {
  // Rows are mostly written in order, each touching the range before it:
  // that range grows in place, without a new entry.
  auto next = written_.upper_bound(start);
  auto range = next;
  if (next != written_.begin() && std::prev(next)->second >= start) {
    range = std::prev(next);
    range->second = std::max(range->second, end);
  } else {
    range = written_.emplace_hint(next, start, end);
  }
  while (next != written_.end() && next->first <= range->second) {
    range->second = std::max(range->second, next->second);
    next = written_.erase(next);
  }
}

void TemporaryFile::DecipherWritten(uint8_t* data, size_t length, uint64_t offset) const {
  const uint64_t end = offset + length;
  auto range = written_.upper_bound(offset);
  if (range != written_.begin()) --range;
  for (; range != written_.end() && range->first < end; ++range) {
    const uint64_t from = std::max(range->first, offset);
    const uint64_t to = std::min(range->second, end);
    if (from >= to) continue;
    uint8_t* bytes = data + (from - offset);
    XorKeyStream(bytes, bytes, static_cast<size_t>(to - from), from);
  }
}

std::string TemporaryDirectory() {
  const char* directory = std::getenv("TMPDIR");
  if (directory != nullptr && directory[0] != '\0') return directory;
  return "/tmp";
}

uint64_t FreeSpaceIn(const std::string& directory) {
  struct statvfs info;
  if (statvfs(directory.c_str(), &info) != 0) return 0;
  const uint64_t blocks = info.f_bavail;
  const uint64_t block_size = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  if (block_size != 0 && blocks > UINT64_MAX / block_size) return UINT64_MAX;
  return blocks * block_size;
}

std::unique_ptr<TemporaryFile> TemporaryFile::Create(uint64_t size) {
  // The key first: a failure to make it must not leave a file open. Without
  // a key no file is made, and the picture stays in memory.
  try {
    ProcessFileKey();
  } catch (const std::exception&) {
    return nullptr;
  }
  const std::string directory = TemporaryDirectory();
  if (FreeSpaceIn(directory) < size) return nullptr;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string path = FileNameIn(directory, RandomNameNumber());
    const int descriptor =
        open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return nullptr;
    }
    unlink(path.c_str());
    std::unique_ptr<TemporaryFile> file(new TemporaryFile(descriptor, std::move(path), size));
    if (!ReserveSize(descriptor, size)) return nullptr;
    return file;
  }
  return nullptr;
}

TemporaryFile::~TemporaryFile() {
  close(descriptor_);
  sodium_memzero(file_key_.data(), file_key_.size());
}

bool TemporaryFile::ReadAt(uint64_t offset, void* data, size_t length) const {
  auto* const start = static_cast<uint8_t*>(data);
  const uint64_t start_offset = offset;
  uint8_t* out = start;
  while (length > 0) {
    const ssize_t got = pread(descriptor_, out, length, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) {
      std::memset(out, 0, length);
      break;
    }
    out += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  DecipherWritten(start, static_cast<size_t>(out - start), start_offset);
  return true;
}

bool TemporaryFile::WriteAt(uint64_t offset, const void* data, size_t length) {
  const auto* in = static_cast<const uint8_t*>(data);
  // The caller's bytes stay as they are; each piece is enciphered into a
  // buffer of its own and written from there.
  std::vector<uint8_t>& piece = write_piece_;
  if (piece.size() < std::min(length, kWritePiece)) piece.resize(std::min(length, kWritePiece));
  while (length > 0) {
    const size_t piece_length = std::min(length, piece.size());
    XorKeyStream(piece.data(), in, piece_length, offset);
    const uint8_t* pending = piece.data();
    size_t left = piece_length;
    while (left > 0) {
      const ssize_t put = pwrite(descriptor_, pending, left, static_cast<off_t>(offset));
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      pending += put;
      offset += static_cast<uint64_t>(put);
      left -= static_cast<size_t>(put);
    }
    MarkWritten(offset - piece_length, offset);
    in += piece_length;
    length -= piece_length;
  }
  return true;
}

bool TemporaryFile::CopyFrom(const TemporaryFile& source, uint64_t length) {
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(length, kCopyPiece)));
  for (uint64_t offset = 0; offset < length; offset += piece.size()) {
    const size_t bytes = static_cast<size_t>(std::min<uint64_t>(length - offset, piece.size()));
    if (!source.ReadAt(offset, piece.data(), bytes) || !WriteAt(offset, piece.data(), bytes)) {
      sodium_memzero(piece.data(), piece.size());
      return false;
    }
  }
  // The piece held the data in the clear.
  sodium_memzero(piece.data(), piece.size());
  return true;
}

}  // namespace quorrel
