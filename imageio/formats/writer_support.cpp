/*
 * Helpers shared by the format writers. Every failure becomes a WriteError that carries only a
 * reason, and a short write is explained by the file stream's error number when one was recorded.
 * Rgb24Picture and HasTranslucentAlpha prepare and inspect the picture before it is coded.
 * BgrToRgb reorders a row of pixels, using an SSSE3 shuffle on x86-64 processors that report it
 * and a byte loop otherwise.
 */
#include "imageio/formats/writer_support.h"

#include <algorithm>
#include <cstring>

#include "imageio/io_error.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quorrel {

void CannotStore(const std::string& reason) { throw WriteError(reason); }

std::string ShortWriteReason(const ByteStream& out) {
  // Only a FileStream carries an error number; any other stream, or a file with no recorded error,
  // gets the generic reason below.
  const auto* file = dynamic_cast<const FileStream*>(&out);
  if (file != nullptr && file->error() != 0) return std::strerror(file->error());
  return "the output took fewer bytes than were written";
}

void Put(ByteStream& out, const void* data, size_t size) {
  if (!out.Write(data, size)) throw WriteError(ShortWriteReason(out));
}

void CheckWritten(const ByteStream& out, bool written) {
  if (!written) throw WriteError(ShortWriteReason(out));
}

void CheckSides(const ImageBuffer& picture, int64_t max_width, int64_t max_height,
                const char* format) {
  if (picture.Width() <= max_width && picture.Height() <= max_height) return;
  throw WriteError("a picture of " + std::to_string(picture.Width()) + " x " +
                   std::to_string(picture.Height()) + " pixels cannot be stored as " + format +
                   " (" + std::to_string(max_width) + " x " + std::to_string(max_height) +
                   " at most)");
}

ImageBuffer* Rgb24Picture(ImageBuffer& picture, ImageBuffer& work) {
  if (picture.IsEmpty()) throw WriteError("the picture is empty");
  if (picture.PixelFormat() == px24RGB) return &picture;
  work.AssignFrom(picture);
  if (work.IsEmpty() || !work.ConvertTo(px24RGB)) {
    throw WriteError("the picture cannot be converted to 24-bit colour");
  }
  return &work;
}

bool HasTranslucentAlpha(ImageBuffer& picture) {
  ImageBuffer* alpha = picture.ExistingAlphaPlane();
  if (alpha == nullptr || alpha->IsEmpty()) return false;
  // Scanning only up to the smaller of the plane's and the picture's sides keeps the loop inside
  // both buffers when their sizes differ.
  int32_t width = std::min(alpha->Width(), picture.Width());
  int32_t height = std::min(alpha->Height(), picture.Height());
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = alpha->Scanline(r);
    if (!std::all_of(row, row + width, [](uint8_t a) { return a == 255; })) return true;
  }
  return false;
}

namespace {

void BgrToRgbScalar(const uint8_t* bgr, uint8_t* rgb, int32_t pixels) {
  for (int32_t x = 0; x < pixels; ++x) {
    rgb[0] = bgr[2];
    rgb[1] = bgr[1];
    rgb[2] = bgr[0];
    bgr += 3;
    rgb += 3;
  }
}

#if defined(__x86_64__)
// Five pixels per 16-byte shuffle. The sixteenth byte stored is the next
// pixel's first byte unswapped; the next step or the tail overwrites it.
__attribute__((target("ssse3"))) void BgrToRgbSsse3(const uint8_t* bgr, uint8_t* rgb,
                                                      int32_t pixels) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int32_t x = 0;
  // Each step loads 16 bytes, so it needs six pixels (18 bytes) from x on. With 11 pixels the
  // steps run at x = 0 and x = 5, and the scalar loop then does pixel 10.
  for (; x + 6 <= pixels; x += 5) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bgr + 3 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb + 3 * x), _mm_shuffle_epi8(v, order));
  }
  BgrToRgbScalar(bgr + 3 * x, rgb + 3 * x, pixels - x);
}
#endif

}  // namespace

void BgrToRgb(const uint8_t* bgr, uint8_t* rgb, int32_t pixels) {
#if defined(__x86_64__)
  // The processor is queried once, on the first call, and the answer is kept for every later row.
  static const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
  if (kHasSsse3) {
    BgrToRgbSsse3(bgr, rgb, pixels);
    return;
  }
#endif
  BgrToRgbScalar(bgr, rgb, pixels);
}

}  // namespace quorrel
