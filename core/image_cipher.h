#ifndef QUORREL_CORE_IMAGE_CIPHER_H_
#define QUORREL_CORE_IMAGE_CIPHER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace quorrel {

class ImageBuffer;
class ImageProcessor;

// Progress in percent, called on the thread that runs the operation;
// Sender is the processor. An empty function is an unassigned event.
using ProgressEvent = std::function<void(ImageProcessor* sender, int percent)>;

// The 128-bit cipher key: four words, stored least significant byte first.
struct CipherKey {
  std::array<uint32_t, 4> words{};
  // Every copy wipes its words when it ends (on a stack, in a worker, in a
  // by-value argument), so that the key does not outlive its use in memory.
  ~CipherKey();
  // Byte i of the key as it lies in memory (byte 0 = low byte of word 0).
  uint8_t Byte(int i) const { return static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4))); }
};

// Four multiplicative string hashes of the key text's bytes.
CipherKey DeriveCipherKey(std::string_view key_text);

// One 64-bit block, y from bytes 0-3 and z from bytes 4-7.
void EncryptBlock(uint8_t block[8], const CipherKey& key);
void DecryptBlock(uint8_t block[8], const CipherKey& key);

// Enciphers (deciphers) every row of the buffer in place: whole 8-byte
// blocks, then the row's tail XORed with the first key bytes; progress once
// per row, on the calling thread.
void EncryptRows(ImageBuffer& buffer, const CipherKey& key, ImageProcessor* sender,
                 const ProgressEvent& on_progress);
void DecryptRows(ImageBuffer& buffer, const CipherKey& key, ImageProcessor* sender,
                 const ProgressEvent& on_progress);

// How the rows are transformed. Every path gives the same bytes and the same
// progress calls (all on the calling thread); they differ only in speed.
enum class CipherPath : uint8_t {
  kAuto,            // vector blocks; worker threads for large in-memory images
  kPlain,           // one block at a time through an 8-byte work area
  kVector,          // many blocks per vector instruction, calling thread only
  kVectorThreaded,  // vector blocks in row bands on worker threads, any size
};

struct CipherOptions {
  CipherPath path = CipherPath::kAuto;
  // Threads that share the rows, the calling thread included; 0 takes the
  // hardware's count.
  int threads = 0;
  // Below this many pixel bytes kAuto stays on the calling thread, since
  // starting threads would cost more than it saves.
  size_t min_parallel_bytes = size_t{1} << 20;
};

void EncryptRows(ImageBuffer& buffer, const CipherKey& key, ImageProcessor* sender,
                 const ProgressEvent& on_progress, const CipherOptions& options);
void DecryptRows(ImageBuffer& buffer, const CipherKey& key, ImageProcessor* sender,
                 const ProgressEvent& on_progress, const CipherOptions& options);

}  // namespace quorrel

#endif  // QUORREL_CORE_IMAGE_CIPHER_H_
