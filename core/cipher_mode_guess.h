#ifndef QUORREL_CORE_CIPHER_MODE_GUESS_H_
#define QUORREL_CORE_CIPHER_MODE_GUESS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/strong_cipher.h"

namespace quorrel {

class ImageBuffer;

enum class ModeGuess { kStrong, kClassic, kNeither, kTooSmallToJudge };

// For a picture without an encryption record: decrypts a sample of rows (on
// copies; the buffer is untouched) in both modes (or only `only_mode` when
// given) and judges which result looks like a picture (zlib size of the rows
// as they are and after a horizontal difference filter, the smaller of the
// two, as a ratio to the raw size; noise stays ~1.0). When both modes give a
// picture, the one that compresses better wins. The strong mode is tried on
// px24RGB pictures only, the only ones it writes.
// The classic cipher enciphers 8-byte blocks each on its own, so a wrong key
// keeps equal blocks equal and a flat drawing stays as compressible as
// before; for the classic mode the decryption must also gain over the cipher
// text (see cipher_mode_guess.cpp). Rows under 8 bytes (pictures 1 or 2
// pixels wide) hold no classic block at all, only bytes XORed with the key:
// there every key looks right in classic mode.
ModeGuess GuessCipherMode(const ImageBuffer& encrypted, std::string_view key_text,
                          std::optional<CipherMode> only_mode = std::nullopt);

// Rows sampled for the guess: up to this many bytes, spread over the picture.
inline constexpr size_t kModeGuessSampleBytes = 64 * 1024;
// Fewer sampled bytes than this tell too little to judge.
inline constexpr size_t kModeGuessMinimumBytes = 4 * 1024;
// A sample whose compression ratio lies below this looks like a picture.
// Noise (a wrong key) gives about 1.0; over hundreds of real photographs and
// drawings the ratio stays below 0.97 for all but a handful.
inline constexpr double kPictureLikeRatio = 0.97;

// The compression ratio of the guess for `rows` sample rows of `row_length`
// bytes each, one after the other in `bytes`, with pixels of
// `bytes_per_pixel` bytes: zlib's size of the bytes as they are and after
// each byte has the byte one pixel to its left taken away (within a row),
// the smaller of the two divided by the raw size.
double PictureLikeness(const std::vector<uint8_t>& bytes, size_t row_length,
                       size_t bytes_per_pixel);

}  // namespace quorrel

#endif  // QUORREL_CORE_CIPHER_MODE_GUESS_H_
