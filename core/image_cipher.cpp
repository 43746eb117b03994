#include "core/image_cipher.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "core/cipher_block_simd.h"
#include "core/image_buffer.h"
#include "core/key_derivation.h"

namespace quorrel {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr uint32_t kDecryptStartSum = 0xC6EF3720u;  // 32 * kDelta
constexpr int kBlockBytes = 8;
// Rows are handed to threads in groups of about this many bytes, small
// enough to balance the threads and to report progress often.
constexpr int64_t kGroupBytes = 64 * 1024;

// The stack below a frame that ran the block functions is overwritten
// afterwards: the vector code broadcasts the key words into registers that
// the compiler may spill to its frame, where they would stay until reused.
// A few pages cover the frames of the whole call chain.
constexpr size_t kStackWipeBytes = 16 * 1024;

[[gnu::noinline]] void WipeStackBelow() {
  unsigned char area[kStackWipeBytes];
  WipeSecret(area, sizeof area);
}

// Wipes the stack below the frame it lives in when that frame ends, also
// when a progress handler throws.
struct StackWipedOnExit {
  StackWipedOnExit() = default;
  StackWipedOnExit(const StackWipedOnExit&) = delete;
  StackWipedOnExit& operator=(const StackWipedOnExit&) = delete;
  ~StackWipedOnExit() { WipeStackBelow(); }
};

// (((((x shl 4) + a) xor x) + sum) xor (x shr 5)) + b: the chained mixing
// function of this cipher, not the one of textbook TEA.
uint32_t Mix(uint32_t x, uint32_t a, uint32_t b, uint32_t sum) {
  return (((((x << 4) + a) ^ x) + sum) ^ (x >> 5)) + b;
}

uint32_t LoadWord(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void StoreWord(uint8_t* p, uint32_t word) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(word >> (8 * i));
}

// The percentage after row `row` of `height`: the quotient in extended
// precision, then times 100, then truncated, so that rounding matches the
// established values exactly (3 rows give 0, 33, 66).
int ProgressPercent(int32_t row, int32_t height) {
  const long double quotient = static_cast<long double>(row) / static_cast<long double>(height);
  return static_cast<int>(quotient * 100);
}

void XorTail(uint8_t* tail, int64_t length, const CipherKey& key) {
  for (int64_t j = 0; j < length; ++j) tail[j] ^= key.Byte(static_cast<int>(j));
}

using BlockFunction = void (*)(uint8_t block[8], const CipherKey& key);
using BlockRunFunction = void (*)(uint8_t* data, size_t block_count, const CipherKey& key);

// One row the way the cipher was first written: each piece of up to 8 bytes
// through an 8-byte work area.
void TransformRowPlain(uint8_t* row, int64_t length, const CipherKey& key, BlockFunction block) {
  uint8_t work[kBlockBytes];
  for (int64_t offset = 0; offset < length;) {
    const int64_t n = std::min<int64_t>(kBlockBytes, length - offset);
    std::memcpy(work, row + offset, static_cast<size_t>(n));
    if (n == kBlockBytes) {
      block(work, key);
    } else {
      XorTail(work, n, key);
    }
    std::memcpy(row + offset, work, static_cast<size_t>(n));
    offset += n;
  }
}

void TransformRowVector(uint8_t* row, int64_t length, const CipherKey& key, BlockRunFunction run) {
  const int64_t blocks = length / kBlockBytes;
  run(row, static_cast<size_t>(blocks), key);
  XorTail(row + blocks * kBlockBytes, length % kBlockBytes, key);
}

struct Transform {
  BlockFunction block;
  BlockRunFunction run;
};

class RowCipher {
 public:
  RowCipher(ImageBuffer& buffer, const CipherKey& key, ImageProcessor* sender,
            const ProgressEvent& on_progress, const CipherOptions& options, Transform transform)
      : buffer_(buffer),
        key_(key),
        sender_(sender),
        on_progress_(on_progress),
        options_(options),
        transform_(transform),
        height_(buffer.Height()),
        // In 64 bits: Width * BitsPerPixel can pass 2^31 for very wide rows.
        length_((static_cast<int64_t>(buffer.Width()) * buffer.BitsPerPixel() + 7) / 8) {}

  void Run() {
    if (height_ <= 0 || length_ <= 0) return;
    StackWipedOnExit wiped;
    const int threads = ThreadCount();
    if (threads > 1) {
      RunThreaded(threads);
    } else {
      RunOnCallingThread();
    }
  }

 private:
  bool UsesVector() const {
    // The vector code reads blocks as little-endian words.
    return options_.path != CipherPath::kPlain && std::endian::native == std::endian::little;
  }

  // Threads may share the rows only when every row stays put in memory; a
  // temporary file hands out one row at a time through Scanline.
  int ThreadCount() const {
    const StorageLocation location = buffer_.Location();
    if (location != locInMemory && location != locDeviceBitmap) return 1;
    if (!UsesVector() || options_.path == CipherPath::kVector) return 1;
    int threads = options_.threads > 0 ? options_.threads
                                       : static_cast<int>(std::thread::hardware_concurrency());
    if (options_.path == CipherPath::kVectorThreaded) return std::max(threads, 2);
    const uint64_t bytes = static_cast<uint64_t>(length_) * static_cast<uint64_t>(height_);
    if (bytes < options_.min_parallel_bytes) return 1;
    return std::max(threads, 1);
  }

  void TransformRow(uint8_t* row) const {
    if (UsesVector()) {
      TransformRowVector(row, length_, key_, transform_.run);
    } else {
      TransformRowPlain(row, length_, key_, transform_.block);
    }
  }

  void ReportRow(int32_t row) const {
    if (on_progress_) on_progress_(sender_, ProgressPercent(row, height_));
  }

  void RunOnCallingThread() {
    for (int32_t r = 0; r < height_; ++r) {
      TransformRow(buffer_.Scanline(r));
      ReportRow(r);
    }
  }

  // Workers and the calling thread take groups of rows from a shared
  // counter. Only the calling thread reports progress: after each group of
  // its own it reports every row up to the first group still in work, so
  // the handler sees the same calls in the same order as on one thread.
  void RunThreaded(int threads) {
    // Row addresses are fetched up front on this thread, so that workers
    // never call into the buffer.
    rows_.resize(static_cast<size_t>(height_));
    for (int32_t r = 0; r < height_; ++r) rows_[static_cast<size_t>(r)] = buffer_.Scanline(r);
    group_rows_ = static_cast<int32_t>(std::clamp<int64_t>(kGroupBytes / length_, 1, height_));
    const int32_t groups = (height_ + group_rows_ - 1) / group_rows_;
    group_done_ = std::vector<std::atomic<bool>>(static_cast<size_t>(groups));
    next_group_.store(0);
    stop_.store(false);
    reported_rows_ = 0;

    const int workers = std::min(threads - 1, groups - 1);
    {
      std::vector<std::jthread> pool;
      // Declared after the pool, so it is destroyed first: if the handler
      // throws, the workers stop taking rows before they are joined.
      struct StopOnExit {
        std::atomic<bool>& stop;
        ~StopOnExit() { stop.store(true); }
      } stop_on_exit{stop_};
      pool.reserve(static_cast<size_t>(std::max(workers, 0)));
      try {
        for (int i = 0; i < workers; ++i) {
          pool.emplace_back([this] {
            StackWipedOnExit wiped;
            WorkGroups(false);
          });
        }
      } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones running and this thread
        // still take every group.
      }
      WorkGroups(true);
    }
    ReportFinishedRows();
  }

  void WorkGroups(bool calling_thread) {
    const int32_t groups = static_cast<int32_t>(group_done_.size());
    while (!stop_.load(std::memory_order_relaxed)) {
      const int32_t group = next_group_.fetch_add(1, std::memory_order_relaxed);
      if (group >= groups) break;
      const int32_t first = group * group_rows_;
      const int32_t end = std::min(first + group_rows_, height_);
      for (int32_t r = first; r < end; ++r) TransformRow(rows_[static_cast<size_t>(r)]);
      group_done_[static_cast<size_t>(group)].store(true, std::memory_order_release);
      if (calling_thread) ReportFinishedRows();
    }
  }

  void ReportFinishedRows() {
    while (reported_rows_ < height_) {
      const size_t group = static_cast<size_t>(reported_rows_ / group_rows_);
      if (!group_done_[group].load(std::memory_order_acquire)) return;
      ReportRow(reported_rows_++);
    }
  }

  ImageBuffer& buffer_;
  const CipherKey key_;
  ImageProcessor* const sender_;
  const ProgressEvent& on_progress_;
  const CipherOptions options_;
  const Transform transform_;
  const int32_t height_;
  const int64_t length_;

  std::vector<uint8_t*> rows_;
  int32_t group_rows_ = 1;
  std::vector<std::atomic<bool>> group_done_;
  std::atomic<int32_t> next_group_{0};
  std::atomic<bool> stop_{false};
  int32_t reported_rows_ = 0;  // touched by the calling thread only
};

}  // namespace

CipherKey::~CipherKey() { WipeSecret(words.data(), sizeof words); }

CipherKey DeriveCipherKey(std::string_view key_text) {
  CipherKey key;
  for (const char character : key_text) {
    const uint32_t c = static_cast<unsigned char>(character);
    for (int j = 0; j < 4; ++j) {
      const uint32_t w = key.words[j];
      key.words[j] = c + (w << (j + 3)) + (w << (j + 13)) - w;
    }
  }
  return key;
}

void EncryptBlock(uint8_t block[8], const CipherKey& key) {
  uint32_t y = LoadWord(block);
  uint32_t z = LoadWord(block + 4);
  const auto& k = key.words;
  uint32_t sum = 0;
  for (int cycle = 0; cycle < 32; ++cycle) {
    sum += kDelta;
    y += Mix(z, k[0], k[1], sum);
    z += Mix(y, k[2], k[3], sum);
  }
  StoreWord(block, y);
  StoreWord(block + 4, z);
}

void DecryptBlock(uint8_t block[8], const CipherKey& key) {
  uint32_t y = LoadWord(block);
  uint32_t z = LoadWord(block + 4);
  const auto& k = key.words;
  uint32_t sum = kDecryptStartSum;
  for (int cycle = 0; cycle < 32; ++cycle) {
    z -= Mix(y, k[2], k[3], sum);
    y -= Mix(z, k[0], k[1], sum);
    sum -= kDelta;
  }
  StoreWord(block, y);
  StoreWord(block + 4, z);
}

void EncryptRows(ImageBuffer& buffer, const CipherKey& key, ImageProcessor* sender,
                 const ProgressEvent& on_progress, const CipherOptions& options) {
  RowCipher(buffer, key, sender, on_progress, options, {EncryptBlock, EncryptBlockRun}).Run();
}

void DecryptRows(ImageBuffer& buffer, const CipherKey& key, ImageProcessor* sender,
                 const ProgressEvent& on_progress, const CipherOptions& options) {
  RowCipher(buffer, key, sender, on_progress, options, {DecryptBlock, DecryptBlockRun}).Run();
}

void EncryptRows(ImageBuffer& buffer, const CipherKey& key, ImageProcessor* sender,
                 const ProgressEvent& on_progress) {
  EncryptRows(buffer, key, sender, on_progress, CipherOptions{});
}

void DecryptRows(ImageBuffer& buffer, const CipherKey& key, ImageProcessor* sender,
                 const ProgressEvent& on_progress) {
  DecryptRows(buffer, key, sender, on_progress, CipherOptions{});
}

}  // namespace quorrel
