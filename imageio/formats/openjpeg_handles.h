#ifndef QUORREL_IMAGEIO_FORMATS_OPENJPEG_HANDLES_H_
#define QUORREL_IMAGEIO_FORMATS_OPENJPEG_HANDLES_H_

// Owning handles of OpenJPEG's streams, codecs and images, released on every
// path of the JPEG 2000 reader and writer, and the codec's quiet setting.

#include <openjpeg.h>

#include <memory>

namespace quorrel {

struct OpjStreamDestroyer {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct OpjCodecDestroyer {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct OpjImageDestroyer {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

using OpjStream = std::unique_ptr<opj_stream_t, OpjStreamDestroyer>;
using OpjCodec = std::unique_ptr<opj_codec_t, OpjCodecDestroyer>;
using OpjImage = std::unique_ptr<opj_image_t, OpjImageDestroyer>;

// Sends the codec's information, warnings and errors nowhere: a failure is
// reported by the call's result.
inline void SilenceOpenJpeg(opj_codec_t* codec) {
  opj_msg_callback silent = [](const char*, void*) {};
  opj_set_info_handler(codec, silent, nullptr);
  opj_set_warning_handler(codec, silent, nullptr);
  opj_set_error_handler(codec, silent, nullptr);
}

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_OPENJPEG_HANDLES_H_
