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
#include "core/row_bands.h"

namespace quorrel {
namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;
constexpr uint32_t kDecryptStartSum = 0xC6EF3720u;  // 32 * kDelta
constexpr int kBlockBytes = 8;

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
    if (on_progress_) on_progress_(sender_, RowProgressPercent(row, height_));
  }

  void RunOnCallingThread() {
    for (int32_t r = 0; r < height_; ++r) {
      TransformRow(buffer_.Scanline(r));
      ReportRow(r);
    }
  }

  // Threads take bands of rows; the calling thread reports every row in
  // order. Each worker wipes the stack below its frames when it ends.
  void RunThreaded(int threads) {
    auto transform = [this](uint8_t* row, int32_t) { TransformRow(row); };
    TransformRowBands<StackWipedOnExit>(
        buffer_, length_, threads, [&transform](int) { return transform; }, transform,
        [this](int32_t row) { ReportRow(row); });
  }

  ImageBuffer& buffer_;
  const CipherKey key_;
  ImageProcessor* const sender_;
  const ProgressEvent& on_progress_;
  const CipherOptions options_;
  const Transform transform_;
  const int32_t height_;
  const int64_t length_;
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
