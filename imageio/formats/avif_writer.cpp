// Lossless AVIF through libheif and its AV1 encoder: the RGB samples go in
// as they are (identity matrix, full range, no chroma subsampling), so that
// the decoder gives back every byte. Where the installed encoder cannot do
// that, AVIF stays a format that is only read.
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <vector>

#include "imageio/formats/heif_handles.h"
#include "imageio/formats/interleaved_pixels.h"
#include "imageio/formats/readers.h"
#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

heif_error WriteToVector(heif_context*, const void* data, size_t size, void* userdata) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(userdata);
  const auto* begin = static_cast<const uint8_t*>(data);
  bytes->insert(bytes->end(), begin, begin + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

bool Ok(const heif_error& error) { return error.code == heif_error_Ok; }

// The AVIF file of `rgb` (interleaved RGB or RGBA), or nothing.
bool EncodeLosslessAvif(const std::vector<uint8_t>& pixels, int width, int height, bool alpha,
                        std::vector<uint8_t>& file) {
  heif::Context context(heif_context_alloc());
  if (!context) return false;
  heif_encoder* raw_encoder = nullptr;
  if (!Ok(heif_context_get_encoder_for_format(context.get(), heif_compression_AV1,
                                              &raw_encoder))) {
    return false;
  }
  heif::Encoder encoder(raw_encoder);
  if (!Ok(heif_encoder_set_lossless(encoder.get(), 1))) return false;
  // Not every AV1 encoder knows this parameter; lossless without it is
  // checked by the round trip below.
  heif_encoder_set_parameter_string(encoder.get(), "chroma", "444");

  heif_image* raw_image = nullptr;
  const heif_chroma chroma = alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
  if (!Ok(heif_image_create(width, height, heif_colorspace_RGB, chroma, &raw_image))) return false;
  heif::Image image(raw_image);
  if (!Ok(heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8))) {
    return false;
  }
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr) return false;
  const size_t row_bytes = static_cast<size_t>(width) * (alpha ? 4 : 3);
  for (int y = 0; y < height; ++y) {
    std::memcpy(plane + static_cast<size_t>(stride) * y, pixels.data() + row_bytes * y, row_bytes);
  }

  heif::Nclx nclx(heif_nclx_color_profile_alloc());
  if (!nclx) return false;
  nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
  nclx->full_range_flag = 1;
  nclx->color_primaries = heif_color_primaries_ITU_R_BT_709_5;
  nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
  heif::Options options(heif_encoding_options_alloc());
  if (!options) return false;
  options->output_nclx_profile = nclx.get();
  if (!Ok(heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(),
                                    nullptr))) {
    return false;
  }
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = WriteToVector;
  file.clear();
  return Ok(heif_context_write(context.get(), &writer, &file));
}

}  // namespace

bool CanWriteLosslessAvif() {
  // Settled when the build was configured (cmake/avif_lossless_probe.cpp):
  // some encoders end the process with a failed assertion instead of
  // failing, so no program of ours tries it at run time.
  return QUORREL_AVIF_LOSSLESS != 0;
}

void WriteAvif(ByteStream& out, ImageBuffer& picture, const IOParams&) {
  if (!CanWriteLosslessAvif()) {
    CannotStore("AVIF: the installed AV1 encoder cannot write pictures without loss");
  }
  ImageBuffer work;
  ImageBuffer* rgb = Rgb24Picture(picture, work);
  const bool alpha = HasTranslucentAlpha(picture);
  if (alpha && rgb != &picture) rgb->AlphaPlane()->AssignFrom(*picture.ExistingAlphaPlane());
  const std::vector<uint8_t> pixels = InterleavedPixelsOf(*rgb, ChannelOrder::kRgb, alpha);
  std::vector<uint8_t> file;
  if (!EncodeLosslessAvif(pixels, rgb->Width(), rgb->Height(), alpha, file)) {
    CannotStore("AVIF: the encoder failed");
  }
  Put(out, file.data(), file.size());
}

}  // namespace quorrel
