#ifndef QUORREL_IMAGEIO_FORMATS_HEIF_HANDLES_H_
#define QUORREL_IMAGEIO_FORMATS_HEIF_HANDLES_H_

// libheif's objects, each freed by its own function when its holder leaves
// scope; shared by the HEIC/AVIF reader and the AVIF writer.

#include <libheif/heif.h>

#include <memory>

namespace quorrel::heif {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

using Context = std::unique_ptr<heif_context, Deleter<heif_context_free>>;
using Handle = std::unique_ptr<heif_image_handle, Deleter<heif_image_handle_release>>;
using Image = std::unique_ptr<heif_image, Deleter<heif_image_release>>;
using Encoder = std::unique_ptr<heif_encoder, Deleter<heif_encoder_release>>;
using Options = std::unique_ptr<heif_encoding_options, Deleter<heif_encoding_options_free>>;
using Nclx = std::unique_ptr<heif_color_profile_nclx, Deleter<heif_nclx_color_profile_free>>;

}  // namespace quorrel::heif

#endif  // QUORREL_IMAGEIO_FORMATS_HEIF_HANDLES_H_
