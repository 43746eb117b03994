// Run once when the build is configured: encodes a small picture as
// lossless AVIF through libheif and reads it back. Exit status 0 only when
// every sample comes back; some builds of the AV1 encoder instead end the
// process with a failed assertion, which is why this runs apart from the
// programs and their worker threads.
#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

heif_error Append(heif_context*, const void* data, size_t size, void* userdata) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(userdata);
  bytes->insert(bytes->end(), static_cast<const uint8_t*>(data),
                static_cast<const uint8_t*>(data) + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

int main() {
  constexpr int kSide = 16;
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(context, heif_compression_AV1, &encoder).code !=
      heif_error_Ok) {
    return 1;
  }
  heif_encoder_set_lossless(encoder, 1);
  heif_encoder_set_parameter_string(encoder, "chroma", "444");
  heif_image* image = nullptr;
  heif_image_create(kSide, kSide, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, kSide, kSide, 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  std::vector<uint8_t> samples(kSide * kSide * 3);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(i * 7);
  for (int y = 0; y < kSide; ++y) std::memcpy(plane + y * stride, &samples[y * kSide * 3], kSide * 3);
  heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
  nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
  nclx->full_range_flag = 1;
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->output_nclx_profile = nclx;
  if (heif_context_encode_image(context, image, encoder, options, nullptr).code != heif_error_Ok) {
    return 1;
  }
  std::vector<uint8_t> file;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = Append;
  if (heif_context_write(context, &writer, &file).code != heif_error_Ok) return 1;

  heif_context* reading = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* decoded = nullptr;
  if (heif_context_read_from_memory_without_copy(reading, file.data(), file.size(), nullptr).code !=
          heif_error_Ok ||
      heif_context_get_primary_image_handle(reading, &handle).code != heif_error_Ok ||
      heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
              .code != heif_error_Ok) {
    return 1;
  }
  const uint8_t* back = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
  for (int y = 0; y < kSide; ++y) {
    if (std::memcmp(back + y * stride, &samples[y * kSide * 3], kSide * 3) != 0) return 1;
  }
  return 0;
}
