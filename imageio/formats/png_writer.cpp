// PNG through libpng: RGB (RGBA when the alpha plane is not all opaque),
// filter and zlib level from the record, pHYs and bKGD always, and the
// encryption record of a strong-encrypted picture as a private chunk.
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "core/encryption_record.h"
#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"
#include "imageio/resolution.h"

namespace quorrel {
namespace {

constexpr char kShortWrite[] = "short write";

void WriteData(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<ByteStream*>(png_get_io_ptr(png));
  if (!out->Write(data, length)) png_error(png, kShortWrite);
}

void FlushData(png_structp) {}

// Errors end the encoding through the jump buffer; nothing is printed, the
// message is kept for the error that the writer throws.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
  auto* reason = static_cast<std::string*>(png_get_error_ptr(png));
  if (reason != nullptr && reason->empty()) *reason = message != nullptr ? message : "error";
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

class PngWriteHandle {
 public:
  PngWriteHandle() {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &reason_, OnError, OnWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngWriteHandle() { png_destroy_write_struct(&png_, info_ != nullptr ? &info_ : nullptr); }
  PngWriteHandle(const PngWriteHandle&) = delete;
  PngWriteHandle& operator=(const PngWriteHandle&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;  // libpng's first error
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

png_uint_32 PixelsPerMetre(int dpi) {
  if (dpi <= 0) return 0;
  return static_cast<png_uint_32>(PixelsPerMetreFromDpi(dpi));
}

struct PngJob {
  ImageBuffer* picture;
  ImageBuffer* alpha;  // non-null for RGBA
  const IOParams* params;
  std::vector<uint8_t>* row;  // room for one RGBA row
  std::vector<png_text>* texts;
  std::vector<uint8_t>* record;  // serialized encryption record; empty for none
};

// Before the image data, so that a reader meets it before any pixel.
void SetEncryptionRecordChunk(png_structp png, png_infop info, std::vector<uint8_t>& record) {
  png_unknown_chunk chunk{};
  std::memcpy(chunk.name, kEncryptionRecordPngChunk, 4);
  chunk.name[4] = 0;
  chunk.data = record.data();
  chunk.size = record.size();
  chunk.location = PNG_HAVE_PLTE;
  // libpng writes only the unknown chunks that it is told to keep.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS,
                              reinterpret_cast<png_const_bytep>(kEncryptionRecordPngChunk), 1);
  png_set_unknown_chunks(png, info, &chunk, 1);
}

// Holds no object with a destructor, since an error leaves it by longjmp.
bool Encode(png_structp png, png_infop info, const PngJob& job) {
  if (setjmp(png_jmpbuf(png))) return false;
  const IOParams& params = *job.params;
  const png_uint_32 width = static_cast<png_uint_32>(job.picture->Width());
  const int32_t height = job.picture->Height();
  png_set_IHDR(png, info, width, static_cast<png_uint_32>(height), 8,
               job.alpha != nullptr ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               params.png_interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, PixelsPerMetre(params.dpi_x), PixelsPerMetre(params.dpi_y),
               PNG_RESOLUTION_METER);
  png_color_16 background{};
  background.red = params.png_background.red;
  background.green = params.png_background.green;
  background.blue = params.png_background.blue;
  png_set_bKGD(png, info, &background);
  if (!job.texts->empty())
    png_set_text(png, info, job.texts->data(), static_cast<int>(job.texts->size()));
  if (!job.record->empty()) SetEncryptionRecordChunk(png, info, *job.record);
  int filter = params.png_filter >= 0 && params.png_filter <= 4 ? params.png_filter : 0;
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE << filter);
  png_set_compression_level(png, params.png_compression >= 0 && params.png_compression <= 9
                                     ? params.png_compression
                                     : 5);
  png_write_info(png, info);
  png_set_bgr(png);  // the buffer's rows are blue, green, red
  int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (int32_t r = 0; r < height; ++r) {
      uint8_t* pixels = job.picture->Scanline(r);
      if (job.alpha == nullptr) {
        png_write_row(png, pixels);
        continue;
      }
      const uint8_t* alpha = job.alpha->Scanline(r);
      uint8_t* out = job.row->data();
      for (png_uint_32 x = 0; x < width; ++x) {
        out[4 * x] = pixels[3 * x];
        out[4 * x + 1] = pixels[3 * x + 1];
        out[4 * x + 2] = pixels[3 * x + 2];
        out[4 * x + 3] = alpha[x];
      }
      png_write_row(png, out);
    }
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

void WritePng(ByteStream& out, ImageBuffer& input, const IOParams& params) {
  ImageBuffer work;
  ImageBuffer* picture = Rgb24Picture(input, work);
  ImageBuffer* alpha = HasTranslucentAlpha(*picture) ? picture->ExistingAlphaPlane() : nullptr;
  if (alpha != nullptr &&
      (alpha->Width() != picture->Width() || alpha->Height() != picture->Height()))
    alpha = nullptr;

  PngWriteHandle handle;
  if (handle.png() == nullptr || handle.info() == nullptr)
    CannotStore("PNG: the encoder cannot be set up");
  png_set_write_fn(handle.png(), &out, WriteData, FlushData);

  std::vector<uint8_t> row(alpha != nullptr ? static_cast<size_t>(picture->Width()) * 4 : 0);
  std::vector<png_text> texts;
  for (const auto& [key, text] : params.png_text) {
    png_text entry{};
    entry.compression = PNG_TEXT_COMPRESSION_NONE;
    entry.key = const_cast<char*>(key.c_str());
    entry.text = const_cast<char*>(text.c_str());
    entry.text_length = text.size();
    texts.push_back(entry);
  }
  std::vector<uint8_t> record;
  if (params.encryption) record = SerializeEncryptionRecord(*params.encryption);
  if (Encode(handle.png(), handle.info(), PngJob{picture, alpha, &params, &row, &texts, &record})) {
    return;
  }
  if (handle.reason() == kShortWrite) CannotStore(ShortWriteReason(out));
  CannotStore("PNG: " + handle.reason());
}

}  // namespace quorrel
