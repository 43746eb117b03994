// Camera raw files through LibRaw (thread-safe build): identified from the
// bytes in memory, developed with LibRaw's defaults into 8-bit RGB.

#include <libraw/libraw.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>

#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

// These handlers do nothing, so LibRaw's memory and data error reports are dropped and failures
// show only through the return codes checked below.
void SilentMemoryError(void*, const char*, const char*) {}
void SilentDataError(void*, const char*, const int) {}

// A LibRaw processor with its messages silenced and its allocations bounded
// by what the largest readable picture needs.
std::unique_ptr<LibRaw> MakeProcessor() {
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
  raw->set_memerror_handler(SilentMemoryError, nullptr);
  raw->set_dataerror_handler(SilentDataError, nullptr);
  // Megabytes are eight bytes per readable pixel, shifted right by 20, then held between 16 and
  // LibRaw's default cap; for example 100,000,000 pixels give about 762 before the clamp.
  const int64_t megabytes = std::clamp<int64_t>((MaxReadablePixels() * 8) >> 20, 16, LIBRAW_MAX_ALLOC_MB_DEFAULT);
  raw->imgdata.params.max_raw_memory_mb = static_cast<unsigned>(megabytes);
  // With 8 bits per sample requested, Develop can reject any memory image whose bits are not 8.
  raw->imgdata.params.output_bps = 8;
  return raw;
}

// LibRaw never writes to the buffer it reads from.
bool OpenBuffer(LibRaw& raw, ByteSpan data) {
  if (data.empty()) return false;
  if (raw.open_buffer(const_cast<uint8_t*>(data.data()), data.size()) != LIBRAW_SUCCESS) return false;
  // A successful open alone is not enough: the data counts as a camera raw only when LibRaw found
  // at least one raw frame and a non-empty camera make.
  return raw.imgdata.idata.raw_count > 0 && raw.imgdata.idata.make[0] != '\0';
}

struct ImageFreer {
  // Hands the developed image back to LibRaw's own release function on every return path of
  // Develop.
  void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};

bool Develop(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  const std::unique_ptr<LibRaw> raw = MakeProcessor();
  if (!OpenBuffer(*raw, data)) return false;
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  // These fields are filled before the size check, so the caller sees the file's dimensions even
  // when the picture is refused.
  params.file_type = ftCameraRaw;
  params.width = sizes.width;
  params.height = sizes.height;
  params.bits_per_sample = 8;
  params.samples_per_pixel = 3;
  // The raw frame is allocated by unpack: check it before LibRaw does.
  if (!PixelCountAllowed(sizes.raw_width, sizes.raw_height) ||
      !PixelCountAllowed(sizes.width, sizes.height)) {
    return false;
  }
  if (raw->unpack() != LIBRAW_SUCCESS) return false;
  if (raw->dcraw_process() != LIBRAW_SUCCESS) return false;
  int error = LIBRAW_SUCCESS;
  std::unique_ptr<libraw_processed_image_t, ImageFreer> image(raw->dcraw_make_mem_image(&error));
  if (!image || error != LIBRAW_SUCCESS || image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 ||
      (image->colors != 3 && image->colors != 1)) {
    return false;
  }
  // The product is taken in 64 bits, so an image claiming more samples than data_size holds is
  // rejected before the copy loop could read past it.
  const uint64_t needed = static_cast<uint64_t>(image->width) * image->height * image->colors;
  if (needed > image->data_size) return false;
  if (!AllocateDecodedPicture(picture, image->width, image->height, px24RGB)) return false;
  // The size is taken again from the developed image, because that is what the picture was
  // allocated and filled with.
  params.width = image->width;
  params.height = image->height;
  const uint8_t* in = image->data;
  for (int32_t y = 0; y < picture.Height(); ++y) {
    uint8_t* out = PictureRow(picture, y);
    for (int32_t x = 0; x < picture.Width(); ++x, out += 3) {
      if (image->colors == 3) {
        // The samples go out in reverse order: the third incoming byte lands first, so the picture
        // holds blue, green, red.
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        in += 3;
      } else {
        // A single-channel grey image is widened to three equal bytes, since the picture is always
        // 24-bit.
        out[0] = out[1] = out[2] = *in++;
      }
    }
  }
  return true;
}

}  // namespace

bool IsCameraRaw(ByteSpan data) {
  // Any exception, such as a failed allocation inside LibRaw, becomes a plain false, so detection
  // never throws.
  try {
    const std::unique_ptr<LibRaw> raw = MakeProcessor();
    return OpenBuffer(*raw, data);
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadCameraRaw(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  try {
    return Develop(data, picture, params);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quorrel
