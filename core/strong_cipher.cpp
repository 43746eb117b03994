/*
 * Enciphers a 24-bit picture's pixel rows, and its alpha plane when it has one, with AES-256-XTS
 * through OpenSSL under a per-plane subkey bound to width and height. Each row is cut into data
 * units tweaked by (row index, unit index); a plane whose rows are shorter than the minimum is
 * treated as one run across rows, its units tweaked by (unit index, 0). StrongPlaneCipher picks
 * one thread or several; with several, each worker gets a Clone of the keyed context and
 * TransformRowBands hands out the rows. Encryption and decryption share this path and differ only
 * in the direction flag.
 */
#include "core/strong_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "core/image_buffer.h"
#include "core/row_bands.h"

namespace quorrel {
namespace {

// The XTS key is two AES-256 keys of 32 bytes each.
constexpr size_t kXtsKeyBytes = 64;
constexpr size_t kXtsHalfBytes = 32;
// OpenSSL refuses longer XTS data units; ours stay far below.
constexpr uint64_t kXtsMaxUnitBytes = uint64_t{1} << 24;

void StoreLittleEndian(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

[[noreturn]] void CipherFailed() {
  throw StrongCipherError("the AES-XTS cipher of the cryptographic library failed");
}

// Bytes of one row of `plane` that hold pixels.
int64_t RowBytes(const ImageBuffer& plane) {
  // Rounded up to whole bytes, padding left out: 5 pixels at 24 bits give 15, 10 pixels at 1 bit
  // give 2.
  return (static_cast<int64_t>(plane.Width()) * plane.BitsPerPixel() + 7) / 8;
}

// The 64-byte XTS key of one picture size. XTS needs two different AES keys;
// in the (2^-256) case that the derived halves agree, the key is derived
// again from the context followed by "/1", "/2" and so on until they differ.
void DeriveXtsKey(const MasterKey& master, std::string_view context, uint32_t width,
                  uint32_t height, uint8_t key[kXtsKeyBytes]) {
  std::string attempt(context);
  // The first round uses the context as given; retries use "context/1", "context/2" and so on.
  for (int round = 1;; ++round) {
    DeriveSubkey(master, attempt, width, height, key, kXtsKeyBytes);
    if (std::memcmp(key, key + kXtsHalfBytes, kXtsHalfBytes) != 0) return;
    attempt = std::string(context) + "/" + std::to_string(round);
  }
}

}  // namespace

struct StrongUnitCipher::Context {
  EVP_CIPHER_CTX* cipher = nullptr;
  bool encrypt = true;
  ~Context() { EVP_CIPHER_CTX_free(cipher); }
};

StrongUnitCipher::StrongUnitCipher(std::unique_ptr<Context> context)
    : context_(std::move(context)) {}

StrongUnitCipher::StrongUnitCipher(const MasterKey& master, std::string_view context,
                                   uint32_t width, uint32_t height, bool encrypt)
    : context_(std::make_unique<Context>()) {
  context_->encrypt = encrypt;
  context_->cipher = EVP_CIPHER_CTX_new();
  if (context_->cipher == nullptr) CipherFailed();
  uint8_t key[kXtsKeyBytes];
  DeriveXtsKey(master, context, width, height, key);
  // No tweak yet: TransformUnit sets one per unit. The key bytes are wiped before the result is
  // checked, so they go on failure too.
  const int ok = EVP_CipherInit_ex(context_->cipher, EVP_aes_256_xts(), nullptr, key, nullptr,
                                   encrypt ? 1 : 0);
  WipeSecret(key, sizeof key);
  if (ok != 1) CipherFailed();
}

StrongUnitCipher::~StrongUnitCipher() = default;

// Copies the keyed context and direction, so each thread sets tweaks and enciphers without sharing
// cipher state.
std::unique_ptr<StrongUnitCipher> StrongUnitCipher::Clone() const {
  auto copy = std::make_unique<Context>();
  copy->encrypt = context_->encrypt;
  copy->cipher = EVP_CIPHER_CTX_new();
  if (copy->cipher == nullptr || EVP_CIPHER_CTX_copy(copy->cipher, context_->cipher) != 1) {
    CipherFailed();
  }
  return std::unique_ptr<StrongUnitCipher>(new StrongUnitCipher(std::move(copy)));
}

void StrongUnitCipher::TransformUnit(uint8_t* data, size_t length, uint64_t tweak_low,
                                     uint64_t tweak_high) {
  // The INT_MAX bound also keeps the int cast below exact.
  if (length < kStrongMinimumBytes || length > kXtsMaxUnitBytes || length > INT_MAX) {
    throw StrongCipherError("an XTS data unit must hold 16 bytes to 16 MiB");
  }
  uint8_t tweak[16];
  StoreLittleEndian(tweak, tweak_low);
  StoreLittleEndian(tweak + 8, tweak_high);
  int written = 0;
  // Passing only the IV with -1 keeps key and direction and restarts on this unit's tweak; every
  // byte must come out in place.
  if (EVP_CipherInit_ex(context_->cipher, nullptr, nullptr, nullptr, tweak, -1) != 1 ||
      EVP_CipherUpdate(context_->cipher, data, &written, data, static_cast<int>(length)) != 1 ||
      written != static_cast<int>(length)) {
    CipherFailed();
  }
}

// Unit u of row r gets tweak (r, u), so no two units of a plane share a tweak.
void StrongUnitCipher::TransformRow(uint8_t* row, uint64_t length, uint64_t row_index) {
  const uint64_t units = StrongUnitCount(length);
  for (uint64_t unit = 0; unit < units; ++unit) {
    uint64_t offset = 0;
    uint64_t unit_length = 0;
    StrongUnitSpan(length, unit, &offset, &unit_length);
    TransformUnit(row + offset, static_cast<size_t>(unit_length), row_index, unit);
  }
}

// With units of U bytes, 2U + r bytes give 2 units when 0 < r < kStrongMinimumBytes (the rest
// joins the second) and 3 otherwise; a length below the minimum gives 1, and 0 gives none.
uint64_t StrongUnitCount(uint64_t length) {
  const uint64_t whole = length / kStrongUnitBytes;
  const uint64_t rest = length % kStrongUnitBytes;
  if (rest == 0) return whole;
  // A rest too short for a unit of its own joins the unit before it.
  if (rest < kStrongMinimumBytes && whole > 0) return whole;
  return whole + 1;
}

// Every unit but the last is kStrongUnitBytes long; the last takes what remains, so for 2U + r
// with a short r, unit 1 spans U + r bytes from offset U.
void StrongUnitSpan(uint64_t length, uint64_t unit, uint64_t* offset, uint64_t* unit_length) {
  const uint64_t units = StrongUnitCount(length);
  *offset = unit * kStrongUnitBytes;
  *unit_length = unit + 1 < units ? kStrongUnitBytes : length - *offset;
}

// An empty string means the sizes are fine; the pixel bytes are checked before the alpha bytes.
std::string StrongSizeProblem(uint64_t pixel_bytes, bool has_alpha, uint64_t alpha_bytes) {
  if (pixel_bytes < kStrongMinimumBytes) {
    return "strong encryption needs a picture of at least 16 bytes of pixels; this one has " +
           std::to_string(pixel_bytes);
  }
  if (has_alpha && alpha_bytes < kStrongMinimumBytes) {
    return "strong encryption needs a picture with transparency to have at least 16 pixels; "
           "this one has " +
           std::to_string(alpha_bytes);
  }
  return std::string();
}

namespace {

// Enciphers one plane (the colour rows or the alpha plane) of a picture.
class StrongPlaneCipher {
 public:
  StrongPlaneCipher(ImageBuffer& plane, StrongUnitCipher& cipher, ImageProcessor* sender,
                    const ProgressEvent& on_progress, const CipherOptions& options)
      : plane_(plane),
        cipher_(cipher),
        sender_(sender),
        on_progress_(on_progress),
        options_(options),
        height_(plane.Height()),
        length_(RowBytes(plane)) {}

  void Run() {
    // An empty plane is left alone; rows shorter than the minimum cannot be units of their own.
    if (height_ <= 0 || length_ <= 0) return;
    if (length_ < static_cast<int64_t>(kStrongMinimumBytes)) {
      RunAsOneRun();
      return;
    }
    const int threads = ThreadCount();
    if (threads > 1) {
      RunThreaded(threads);
    } else {
      // One thread: each row is enciphered, then reported, in order.
      for (int32_t r = 0; r < height_; ++r) {
        cipher_.TransformRow(plane_.Scanline(r), static_cast<uint64_t>(length_),
                             static_cast<uint64_t>(r));
        ReportRow(r);
      }
    }
  }

 private:
  // Threads may share the rows only when every row stays put in memory; a
  // temporary file hands out one row at a time through Scanline.
  int ThreadCount() const {
    const StorageLocation location = plane_.Location();
    // Only in-memory and device-bitmap planes may go to TransformRowBands, which needs every row
    // to stay put.
    if (location != locInMemory && location != locDeviceBitmap) return 1;
    // kPlain and kVector force one thread and kVectorThreaded at least two whatever the size;
    // otherwise several threads only for planes of min_parallel_bytes or more.
    if (options_.path == CipherPath::kPlain || options_.path == CipherPath::kVector) return 1;
    // threads 0 asks the system, which may also give 0; the max below then still yields a usable
    // count.
    const int threads = options_.threads > 0
                            ? options_.threads
                            : static_cast<int>(std::thread::hardware_concurrency());
    if (options_.path == CipherPath::kVectorThreaded) return std::max(threads, 2);
    const uint64_t bytes = static_cast<uint64_t>(length_) * static_cast<uint64_t>(height_);
    if (bytes < options_.min_parallel_bytes) return 1;
    return std::max(threads, 1);
  }

  void ReportRow(int64_t row) const {
    // The percent counts rows of this plane, so the alpha plane's reports start again from 0.
    if (on_progress_) on_progress_(sender_, RowProgressPercent(row, height_));
  }

  // Rows shorter than one AES block: the picture's pixel bytes, top row
  // first and without the row padding, form one run cut into data units.
  // Each unit is gathered from its rows, enciphered and put back.
  void RunAsOneRun() {
    // A 1-pixel-wide 24-bit plane of 10 rows, for example, gives a 30-byte run.
    const uint64_t total = static_cast<uint64_t>(length_) * static_cast<uint64_t>(height_);
    if (total < kStrongMinimumBytes) {
      throw StrongCipherError(StrongSizeProblem(total, false, 0));
    }
    const uint64_t units = StrongUnitCount(total);
    std::vector<uint8_t> work;
    int64_t reported = 0;
    for (uint64_t unit = 0; unit < units; ++unit) {
      uint64_t offset = 0;
      uint64_t unit_length = 0;
      StrongUnitSpan(total, unit, &offset, &unit_length);
      work.resize(static_cast<size_t>(unit_length));
      MoveRunBytes(offset, work, true);
      // Tweak (unit, 0) instead of TransformRow's (row, unit).
      cipher_.TransformUnit(work.data(), work.size(), unit, 0);
      MoveRunBytes(offset, work, false);
      // Rows wholly covered so far are reported in order; the last unit ends at the total, so
      // every row is reported.
      const int64_t rows_done = static_cast<int64_t>((offset + unit_length) / length_);
      while (reported < rows_done) ReportRow(reported++);
    }
    WipeSecret(work.data(), work.size());
  }

  // Copies the run bytes [offset, offset + work.size()) out of the rows into
  // `work` (gather) or from `work` back into the rows.
  void MoveRunBytes(uint64_t offset, std::vector<uint8_t>& work, bool gather) {
    const uint64_t length = static_cast<uint64_t>(length_);
    size_t done = 0;
    while (done < work.size()) {
      const uint64_t position = offset + done;
      // With 3-byte rows, offset 16 starts at row 5, byte 1: 2 bytes there, then 3 from each
      // following row.
      const int32_t row = static_cast<int32_t>(position / length);
      const uint64_t within = position % length;
      const size_t bytes =
          static_cast<size_t>(std::min<uint64_t>(length - within, work.size() - done));
      uint8_t* pixels = plane_.Scanline(row) + within;
      if (gather) {
        std::memcpy(work.data() + done, pixels, bytes);
      } else {
        std::memcpy(pixels, work.data() + done, bytes);
      }
      done += bytes;
    }
  }

  // Threads take bands of rows, each with its own copy of the keyed
  // context; the calling thread reports every row in order.
  void RunThreaded(int threads) {
    const uint64_t length = static_cast<uint64_t>(length_);
    // make_worker runs on the calling thread before any worker starts, so every Clone is made
    // there; each worker owns its clone, and own_work uses cipher_ on the calling thread only.
    auto make_worker = [this, length](int) {
      return [cipher = cipher_.Clone(), length](uint8_t* row, int32_t r) {
        cipher->TransformRow(row, length, static_cast<uint64_t>(r));
      };
    };
    auto own_work = [this, length](uint8_t* row, int32_t r) {
      cipher_.TransformRow(row, length, static_cast<uint64_t>(r));
    };
    TransformRowBands(plane_, length_, threads, make_worker, own_work,
                      [this](int32_t row) { ReportRow(row); });
  }

  ImageBuffer& plane_;
  StrongUnitCipher& cipher_;
  ImageProcessor* const sender_;
  // Held by reference, so the caller's handler must outlive Run; the options are copied.
  const ProgressEvent& on_progress_;
  const CipherOptions options_;
  const int32_t height_;
  const int64_t length_;
};

uint64_t PlaneBytes(const ImageBuffer& plane) {
  // No rows, no bytes; the product below is taken in 64 bits.
  if (plane.Height() <= 0) return 0;
  return static_cast<uint64_t>(RowBytes(plane)) * static_cast<uint64_t>(plane.Height());
}

void TransformPicture(ImageBuffer& buffer, const MasterKey& master, ImageProcessor* sender,
                      const ProgressEvent& on_progress, const CipherOptions& options,
                      bool encrypt) {
  if (buffer.PixelFormat() != px24RGB) {
    throw StrongCipherError("strong encryption works on 24-bit colour pictures only");
  }
  ImageBuffer* alpha = buffer.ExistingAlphaPlane();
  // An alpha plane counts only when it exists and is not empty.
  const bool has_alpha = alpha != nullptr && !alpha->IsEmpty();
  const std::string problem =
      StrongSizeProblem(PlaneBytes(buffer), has_alpha, has_alpha ? PlaneBytes(*alpha) : 0);
  // The sizes are checked before any key is derived, so a picture that is too small throws
  // unchanged.
  if (!problem.empty()) throw StrongCipherError(problem);

  const auto width = static_cast<uint32_t>(buffer.Width());
  const auto height = static_cast<uint32_t>(buffer.Height());
  {
    // The pixel cipher goes out of scope before the alpha one is made; each plane has its own
    // subkey context.
    StrongUnitCipher cipher(master, kPixelKeyContext, width, height, encrypt);
    StrongPlaneCipher(buffer, cipher, sender, on_progress, options).Run();
  }
  if (has_alpha) {
    StrongUnitCipher cipher(master, kAlphaKeyContext, width, height, encrypt);
    StrongPlaneCipher(*alpha, cipher, sender, on_progress, options).Run();
  }
}

}  // namespace

void StrongEncryptRows(ImageBuffer& buffer, const MasterKey& master, ImageProcessor* sender,
                       const ProgressEvent& on_progress, const CipherOptions& options) {
  // Same path as decryption, with the direction flag set.
  TransformPicture(buffer, master, sender, on_progress, options, true);
}

void StrongDecryptRows(ImageBuffer& buffer, const MasterKey& master, ImageProcessor* sender,
                       const ProgressEvent& on_progress, const CipherOptions& options) {
  TransformPicture(buffer, master, sender, on_progress, options, false);
}

void StrongEncryptRows(ImageBuffer& buffer, const MasterKey& master, ImageProcessor* sender,
                       const ProgressEvent& on_progress) {
  // With default CipherOptions.
  StrongEncryptRows(buffer, master, sender, on_progress, CipherOptions{});
}

void StrongDecryptRows(ImageBuffer& buffer, const MasterKey& master, ImageProcessor* sender,
                       const ProgressEvent& on_progress) {
  StrongDecryptRows(buffer, master, sender, on_progress, CipherOptions{});
}

}  // namespace quorrel
