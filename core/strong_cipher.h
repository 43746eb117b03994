#ifndef QUORREL_CORE_STRONG_CIPHER_H_
#define QUORREL_CORE_STRONG_CIPHER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/image_cipher.h"
#include "core/key_derivation.h"

namespace quorrel {

class ImageBuffer;
class ImageProcessor;

// How a picture's pixels were (or are to be) enciphered: the block cipher
// of old files, or AES-256-XTS under an Argon2id key.
enum class CipherMode : uint8_t { kClassic = 0, kStrong = 1 };

class StrongCipherError : public std::runtime_error {
  using runtime_error::runtime_error;
};

// The subkey contexts of the strong mode (see docs/encryption.md). A change
// to any of them makes every stored picture unreadable.
inline constexpr char kPixelKeyContext[] = "quorrel pixels xts";
inline constexpr char kAlphaKeyContext[] = "quorrel alpha xts";

// The longest XTS data unit: a run of bytes longer than this is cut into
// units of this size; fewer than 16 bytes left at the end join the unit
// before them.
inline constexpr size_t kStrongUnitBytes = size_t{1} << 20;
// The shortest run XTS can encipher: one AES block.
inline constexpr size_t kStrongMinimumBytes = 16;

// AES-256-XTS (OpenSSL EVP) over the px24RGB pixel bytes, in place; the
// padding at the end of each row is left alone. Rows of 16 bytes or more:
// each row is enciphered on its own with its row index in the tweak
// (rows longer than kStrongUnitBytes in several units). Rows of fewer
// bytes (pictures 1 to 5 pixels wide): the picture's bytes, top row first,
// are one run of units. Then the alpha plane, when there is one, the same
// way under a key of its own. Progress once per row on the calling thread
// (0 to 99; the alpha plane runs from 0 again). Large in-memory pictures
// are shared out to worker threads by bands of rows.
// Throws StrongCipherError (before changing anything) for a buffer that is
// not px24RGB, for a picture of fewer than 16 pixel bytes, and for one with
// an alpha plane of fewer than 16 bytes (fewer than 16 pixels).
void StrongEncryptRows(ImageBuffer& buffer, const MasterKey& master, ImageProcessor* sender,
                       const ProgressEvent& on_progress);
void StrongDecryptRows(ImageBuffer& buffer, const MasterKey& master, ImageProcessor* sender,
                       const ProgressEvent& on_progress);
// With the path and threads of the classic cipher's options: kPlain and
// kVector stay on the calling thread, kVectorThreaded always uses threads,
// kAuto uses them for in-memory pictures of min_parallel_bytes or more.
void StrongEncryptRows(ImageBuffer& buffer, const MasterKey& master, ImageProcessor* sender,
                       const ProgressEvent& on_progress, const CipherOptions& options);
void StrongDecryptRows(ImageBuffer& buffer, const MasterKey& master, ImageProcessor* sender,
                       const ProgressEvent& on_progress, const CipherOptions& options);

// The message of a picture too small for strong encryption, or an empty
// string when its `pixel_bytes` (and `alpha_bytes`, 0 without an alpha
// plane) are enough.
std::string StrongSizeProblem(uint64_t pixel_bytes, bool has_alpha, uint64_t alpha_bytes);

// The XTS data units of a run of `length` bytes (length >= 16): units of
// kStrongUnitBytes, the last one taking what is left, and a rest of fewer
// than 16 bytes joining the unit before it.
uint64_t StrongUnitCount(uint64_t length);
// Offset and length of unit `unit` of such a run.
void StrongUnitSpan(uint64_t length, uint64_t unit, uint64_t* offset, uint64_t* unit_length);

// One picture size's XTS key, kept in an OpenSSL context, for enciphering
// single data units; what the row functions above and the mode guess use.
// Not thread-safe: give each thread its own copy (Clone).
class StrongUnitCipher {
 public:
  // The 64-byte key is DeriveSubkey(master, context, width, height); the key
  // bytes are wiped once OpenSSL holds them.
  StrongUnitCipher(const MasterKey& master, std::string_view context, uint32_t width,
                   uint32_t height, bool encrypt);
  ~StrongUnitCipher();
  StrongUnitCipher(const StrongUnitCipher&) = delete;
  StrongUnitCipher& operator=(const StrongUnitCipher&) = delete;

  std::unique_ptr<StrongUnitCipher> Clone() const;

  // Enciphers (deciphers) `length` bytes (16 to 2^24 blocks) in place as one
  // data unit whose tweak is `tweak_low` as 8 bytes, least significant byte
  // first, then `tweak_high` as 8 bytes the same way.
  void TransformUnit(uint8_t* data, size_t length, uint64_t tweak_low, uint64_t tweak_high);
  // A whole row of the row-by-row layout (length >= 16): its units have the
  // tweak (row index, unit number within the row).
  void TransformRow(uint8_t* row, uint64_t length, uint64_t row_index);

 private:
  struct Context;
  explicit StrongUnitCipher(std::unique_ptr<Context> context);
  std::unique_ptr<Context> context_;
};

}  // namespace quorrel

#endif  // QUORREL_CORE_STRONG_CIPHER_H_
