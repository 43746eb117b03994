#include "core/cipher_mode_guess.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "core/image_buffer.h"
#include "core/image_cipher.h"
#include "core/key_derivation.h"

namespace quorrel {
namespace {

// Sampled rows come in a few bands of neighbouring rows spread over the
// picture, so that zlib also sees how rows resemble the rows below them.
constexpr int32_t kSampleBands = 8;
// A right classic decryption compresses to less than this share of what
// the cipher text compresses to (see ClassicDecryptionGains).
constexpr double kClassicGain = 0.9;

// One sampled piece: the first `length` bytes of row `row`.
struct SamplePiece {
  int32_t row;
  size_t length;
};

struct SamplePlan {
  std::vector<SamplePiece> pieces;
  size_t piece_length = 0;  // the same for every piece
  size_t TotalBytes() const { return pieces.size() * piece_length; }
};

// Rows of the sample, in bands; for rows wider than the whole sample, one
// piece of the middle row.
SamplePlan PlanSample(int32_t height, int64_t row_length, bool consecutive_rows) {
  SamplePlan plan;
  if (height <= 0 || row_length <= 0) return plan;
  plan.piece_length = static_cast<size_t>(std::min<int64_t>(row_length, kModeGuessSampleBytes));
  const int32_t rows = static_cast<int32_t>(std::clamp<int64_t>(
      static_cast<int64_t>(kModeGuessSampleBytes) / static_cast<int64_t>(plan.piece_length), 1,
      height));
  if (consecutive_rows || rows == height) {
    for (int32_t r = 0; r < rows; ++r) plan.pieces.push_back({r, plan.piece_length});
    return plan;
  }
  const int32_t bands = std::min(kSampleBands, rows);
  const int32_t band_rows = rows / bands;
  for (int32_t b = 0; b < bands; ++b) {
    const int64_t start = bands == 1 ? (height - band_rows) / 2
                                     : static_cast<int64_t>(b) * (height - band_rows) / (bands - 1);
    for (int32_t j = 0; j < band_rows; ++j) {
      plan.pieces.push_back({static_cast<int32_t>(start + j), plan.piece_length});
    }
  }
  return plan;
}

int BytesPerPixel(const ImageBuffer& picture) { return std::max(1, picture.BitsPerPixel() / 8); }

// Wipes the decrypted sample when the guess is done with it.
class SampleBytes {
 public:
  ~SampleBytes() { WipeSecret(bytes.data(), bytes.size()); }
  std::vector<uint8_t> bytes;
};

void ClassicDecryptPiece(uint8_t* piece, size_t length, int64_t row_length, const CipherKey& key) {
  const size_t blocks = length / 8;
  for (size_t b = 0; b < blocks; ++b) DecryptBlock(piece + 8 * b, key);
  // A piece is either the whole row, with its tail, or a multiple of 8.
  if (static_cast<int64_t>(length) == row_length) {
    for (size_t j = blocks * 8; j < length; ++j) piece[j] ^= key.Byte(static_cast<int>(j % 8));
  }
}

// The sampled rows as they are (`encrypted`) and decrypted (`out`).
void ClassicSample(ImageBuffer& picture, const SamplePlan& plan, std::string_view key_text,
                   std::vector<uint8_t>& encrypted, std::vector<uint8_t>& out) {
  CipherKey key = DeriveCipherKey(key_text);
  const int64_t row_length = picture.RowDataLength();
  encrypted.resize(plan.TotalBytes());
  size_t offset = 0;
  for (const SamplePiece& piece : plan.pieces) {
    std::memcpy(encrypted.data() + offset, picture.Scanline(piece.row), piece.length);
    offset += piece.length;
  }
  out = encrypted;
  offset = 0;
  for (const SamplePiece& piece : plan.pieces) {
    ClassicDecryptPiece(out.data() + offset, piece.length, row_length, key);
    offset += piece.length;
  }
  WipeSecret(&key, sizeof key);
}

// The whole 8-byte blocks of each piece, each distinct block once, in the
// order they first appear; `blocks_of` picks the same blocks out of a
// second sample of the same layout (for the cipher text beside its
// decryption, which pairs distinct blocks one to one).
void DistinctBlocks(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& twin,
                    size_t piece_length, std::vector<uint8_t>& blocks,
                    std::vector<uint8_t>& twin_blocks) {
  std::unordered_set<uint64_t> seen;
  for (size_t start = 0; start < bytes.size(); start += piece_length) {
    for (size_t at = start; at + 8 <= start + piece_length && at + 8 <= bytes.size(); at += 8) {
      uint64_t block = 0;
      std::memcpy(&block, bytes.data() + at, 8);
      if (!seen.insert(block).second) continue;
      blocks.insert(blocks.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                    bytes.begin() + static_cast<ptrdiff_t>(at + 8));
      twin_blocks.insert(twin_blocks.end(), twin.begin() + static_cast<ptrdiff_t>(at),
                         twin.begin() + static_cast<ptrdiff_t>(at + 8));
    }
  }
}

bool ClassicBlocksHaveStructure(const std::vector<uint8_t>& encrypted,
                                const std::vector<uint8_t>& decrypted, size_t piece_length,
                                size_t bytes_per_pixel);

// The classic cipher enciphers each 8-byte block on its own, so a wrong key
// maps equal blocks to equal blocks: a picture of few colours decrypts under
// any key to something as repetitive, and as compressible, as the cipher
// text itself. The right key gives more: the decrypted rows compress
// clearly better than the cipher text (photographs, ramps), or, where the
// repetition is all there is to compress (drawings, checkerboards), the
// distinct decrypted blocks compress clearly better than the distinct
// cipher blocks they come from, which are noise.
bool ClassicDecryptionGains(const std::vector<uint8_t>& encrypted,
                            const std::vector<uint8_t>& decrypted, double decrypted_ratio,
                            size_t piece_length, size_t bytes_per_pixel) {
  if (decrypted_ratio < kClassicGain * PictureLikeness(encrypted, piece_length, bytes_per_pixel)) {
    return true;
  }
  return ClassicBlocksHaveStructure(encrypted, decrypted, piece_length, bytes_per_pixel);
}

bool ClassicBlocksHaveStructure(const std::vector<uint8_t>& encrypted,
                                const std::vector<uint8_t>& decrypted, size_t piece_length,
                                size_t bytes_per_pixel) {
  SampleBytes plain_blocks;
  std::vector<uint8_t> cipher_blocks;
  DistinctBlocks(decrypted, encrypted, piece_length, plain_blocks.bytes, cipher_blocks);
  if (plain_blocks.bytes.empty()) return true;  // rows too short for a block: nothing to tell
  return PictureLikeness(plain_blocks.bytes, 8, bytes_per_pixel) <
         kClassicGain * PictureLikeness(cipher_blocks, 8, bytes_per_pixel);
}

// Rows of 16 bytes or more: each sampled row's first data unit is
// decrypted with its row's tweak and the piece taken from its start.
void StrongRowSample(ImageBuffer& picture, const SamplePlan& plan, StrongUnitCipher& cipher,
                     std::vector<uint8_t>& out) {
  const auto row_length = static_cast<uint64_t>(picture.RowDataLength());
  uint64_t unit_offset = 0;
  uint64_t unit_length = 0;
  StrongUnitSpan(row_length, 0, &unit_offset, &unit_length);
  SampleBytes unit;
  unit.bytes.resize(static_cast<size_t>(unit_length));
  out.resize(plan.TotalBytes());
  size_t offset = 0;
  for (const SamplePiece& piece : plan.pieces) {
    std::memcpy(unit.bytes.data(), picture.Scanline(piece.row), unit.bytes.size());
    cipher.TransformUnit(unit.bytes.data(), unit.bytes.size(), static_cast<uint64_t>(piece.row), 0);
    std::memcpy(out.data() + offset, unit.bytes.data(), piece.length);
    offset += piece.length;
  }
}

// Rows shorter than 16 bytes: the run's first data unit holds the first
// rows, which the plan takes one after the other.
void StrongRunSample(ImageBuffer& picture, const SamplePlan& plan, StrongUnitCipher& cipher,
                     std::vector<uint8_t>& out) {
  const auto row_length = static_cast<uint64_t>(picture.RowDataLength());
  const uint64_t total = row_length * static_cast<uint64_t>(picture.Height());
  uint64_t unit_offset = 0;
  uint64_t unit_length = 0;
  StrongUnitSpan(total, 0, &unit_offset, &unit_length);
  SampleBytes unit;
  unit.bytes.resize(static_cast<size_t>(unit_length));
  for (uint64_t done = 0; done < unit_length; done += row_length) {
    const int32_t row = static_cast<int32_t>(done / row_length);
    const size_t bytes = static_cast<size_t>(std::min(row_length, unit_length - done));
    std::memcpy(unit.bytes.data() + done, picture.Scanline(row), bytes);
  }
  cipher.TransformUnit(unit.bytes.data(), unit.bytes.size(), 0, 0);
  out.assign(unit.bytes.begin(),
             unit.bytes.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(
                                      plan.TotalBytes(), unit_length / row_length * row_length)));
}

size_t CompressedSize(const std::vector<uint8_t>& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()),
                Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("zlib could not compress the sample rows");
  }
  WipeSecret(out.data(), out.size());
  return size;
}

}  // namespace

double PictureLikeness(const std::vector<uint8_t>& bytes, size_t row_length,
                       size_t bytes_per_pixel) {
  if (bytes.empty() || row_length == 0) return 1.0;
  SampleBytes filtered;
  filtered.bytes.resize(bytes.size());
  for (size_t start = 0; start < bytes.size(); start += row_length) {
    const size_t end = std::min(bytes.size(), start + row_length);
    for (size_t i = start; i < end; ++i) {
      const uint8_t left = i >= start + bytes_per_pixel ? bytes[i - bytes_per_pixel] : 0;
      filtered.bytes[i] = static_cast<uint8_t>(bytes[i] - left);
    }
  }
  const size_t smaller = std::min(CompressedSize(bytes), CompressedSize(filtered.bytes));
  return static_cast<double>(smaller) / static_cast<double>(bytes.size());
}

ModeGuess GuessCipherMode(const ImageBuffer& encrypted, std::string_view key_text,
                          std::optional<CipherMode> only_mode) {
  // Reading rows through Scanline changes only which row a file-backed
  // buffer has in hand, never the picture's bytes.
  ImageBuffer& picture = const_cast<ImageBuffer&>(encrypted);
  if (picture.IsEmpty()) return ModeGuess::kTooSmallToJudge;
  const int64_t row_length = picture.RowDataLength();
  const bool strong_runs = row_length < static_cast<int64_t>(kStrongMinimumBytes);
  const SamplePlan plan = PlanSample(picture.Height(), row_length, strong_runs);
  if (plan.TotalBytes() < kModeGuessMinimumBytes) return ModeGuess::kTooSmallToJudge;

  const size_t bytes_per_pixel = static_cast<size_t>(BytesPerPixel(picture));
  const double kNotAPicture = 2.0;
  double classic_ratio = kNotAPicture;
  double strong_ratio = kNotAPicture;
  if (only_mode != CipherMode::kStrong) {
    std::vector<uint8_t> encrypted_sample;
    SampleBytes sample;
    ClassicSample(picture, plan, key_text, encrypted_sample, sample.bytes);
    classic_ratio = PictureLikeness(sample.bytes, plan.piece_length, bytes_per_pixel);
    if (classic_ratio < kPictureLikeRatio &&
        !ClassicDecryptionGains(encrypted_sample, sample.bytes, classic_ratio, plan.piece_length,
                                bytes_per_pixel)) {
      classic_ratio = kNotAPicture;
    }
  }
  if (only_mode != CipherMode::kClassic && picture.PixelFormat() == px24RGB) {
    const std::shared_ptr<const MasterKey> master = DeriveMasterKey(key_text);
    StrongUnitCipher cipher(*master, kPixelKeyContext, static_cast<uint32_t>(picture.Width()),
                            static_cast<uint32_t>(picture.Height()), false);
    SampleBytes sample;
    if (strong_runs) {
      StrongRunSample(picture, plan, cipher, sample.bytes);
    } else {
      StrongRowSample(picture, plan, cipher, sample.bytes);
    }
    strong_ratio = PictureLikeness(sample.bytes, plan.piece_length, bytes_per_pixel);
  }
  const bool classic_picture = classic_ratio < kPictureLikeRatio;
  const bool strong_picture = strong_ratio < kPictureLikeRatio;
  if (classic_picture && strong_picture) {
    return strong_ratio <= classic_ratio ? ModeGuess::kStrong : ModeGuess::kClassic;
  }
  if (strong_picture) return ModeGuess::kStrong;
  if (classic_picture) return ModeGuess::kClassic;
  return ModeGuess::kNeither;
}

}  // namespace quorrel
