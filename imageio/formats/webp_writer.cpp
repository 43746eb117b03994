// Lossless WebP through libwebp, with the alpha plane where it holds
// transparency. "Exact" keeps the colour under fully transparent pixels, so
// that an encrypted picture comes back byte for byte.
#include <webp/encode.h>

#include <string>
#include <vector>

#include "imageio/formats/interleaved_pixels.h"
#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

// Frees the libwebp picture when it goes out of scope. Copying is deleted so that the picture is
// freed only once. ready() is false when WebPPictureInit refuses the library version.
class WebpPictureHandle {
 public:
  WebpPictureHandle() { ready_ = WebPPictureInit(&picture_) != 0; }
  ~WebpPictureHandle() { WebPPictureFree(&picture_); }
  WebpPictureHandle(const WebpPictureHandle&) = delete;
  WebpPictureHandle& operator=(const WebpPictureHandle&) = delete;
  bool ready() const { return ready_; }
  WebPPicture* get() { return &picture_; }

 private:
  WebPPicture picture_{};
  bool ready_ = false;
};

// Collects the encoded bytes in memory and clears them when it goes out of scope.
class MemoryWriterHandle {
 public:
  MemoryWriterHandle() { WebPMemoryWriterInit(&writer_); }
  ~MemoryWriterHandle() { WebPMemoryWriterClear(&writer_); }
  MemoryWriterHandle(const MemoryWriterHandle&) = delete;
  MemoryWriterHandle& operator=(const MemoryWriterHandle&) = delete;
  WebPMemoryWriter* get() { return &writer_; }

 private:
  WebPMemoryWriter writer_{};
};

}  // namespace

void WriteWebp(ByteStream& out, ImageBuffer& picture, const IOParams&) {
  ImageBuffer work;
  // Returns the input itself or a converted copy held in work.
  ImageBuffer* rgb = Rgb24Picture(picture, work);
  CheckSides(*rgb, WEBP_MAX_DIMENSION, WEBP_MAX_DIMENSION, "WebP");
  const bool alpha = HasTranslucentAlpha(picture);
  // Copies the original's alpha plane onto the converted copy so that the BGRA import carries the
  // transparency.
  if (alpha && rgb != &picture) rgb->AlphaPlane()->AssignFrom(*picture.ExistingAlphaPlane());

  WebPConfig config;
  if (!WebPConfigInit(&config)) CannotStore("WebP: the encoder library does not match its header");
  // The settings of the library's own tool for "-lossless".
  config.lossless = 1;
  config.quality = 75;
  config.method = 4;
  config.exact = 1;
  WebpPictureHandle target;
  MemoryWriterHandle memory;
  if (!target.ready()) CannotStore("WebP: the encoder library does not match its header");
  WebPPicture* web_picture = target.get();
  web_picture->use_argb = 1;
  web_picture->width = rgb->Width();
  web_picture->height = rgb->Height();
  const std::vector<uint8_t> pixels = InterleavedPixelsOf(*rgb, ChannelOrder::kBgr, alpha);
  // Three or four bytes a pixel, as in the buffer from InterleavedPixelsOf.
  const int stride = rgb->Width() * (alpha ? 4 : 3);
  const int imported = alpha ? WebPPictureImportBGRA(web_picture, pixels.data(), stride)
                             : WebPPictureImportBGR(web_picture, pixels.data(), stride);
  if (!imported) CannotStore("WebP: not enough memory for the picture");
  // WebPMemoryWrite appends each chunk of output to the writer given as custom_ptr.
  web_picture->writer = WebPMemoryWrite;
  web_picture->custom_ptr = memory.get();
  if (!WebPEncode(&config, web_picture)) {
    CannotStore("WebP: the encoder failed (error " + std::to_string(web_picture->error_code) + ")");
  }
  // The file is written out only once encoding has fully succeeded.
  Put(out, memory.get()->mem, memory.get()->size);
}

}  // namespace quorrel
