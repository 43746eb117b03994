// Lossless JPEG XL through libjxl (the library's own tool's "-d 0": modular
// mode, original colour profile kept, effort 7), with the alpha plane where
// it holds transparency.
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <vector>

#include "imageio/formats/interleaved_pixels.h"
#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

// Describes 8-bit sRGB colour, plus one 8-bit extra channel when alpha is set.
// uses_original_profile is required by libjxl for lossless frames.
bool SetUpEncoder(JxlEncoder* encoder, int width, int height, bool alpha) {
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(width);
  info.ysize = static_cast<uint32_t>(height);
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.uses_original_profile = JXL_TRUE;
  if (alpha) {
    info.alpha_bits = 8;
    info.num_extra_channels = 1;
  }
  if (JxlEncoderSetBasicInfo(encoder, &info) != JXL_ENC_SUCCESS) return false;
  JxlColorEncoding colour;
  // JXL_FALSE asks for colour sRGB, not gray.
  JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
  return JxlEncoderSetColorEncoding(encoder, &colour) == JXL_ENC_SUCCESS;
}

// Starts with 64 KiB and doubles each time the encoder wants more room, keeping the bytes already
// written. At 65536 used, the buffer grows to 131072, next moves to offset 65536 and 65536 bytes
// are free.
bool CollectOutput(JxlEncoder* encoder, std::vector<uint8_t>& file) {
  file.resize(1 << 16);
  uint8_t* next = file.data();
  size_t available = file.size();
  for (;;) {
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &available);
    if (status == JXL_ENC_SUCCESS) {
      // Trims the buffer to the bytes actually written.
      file.resize(file.size() - available);
      return true;
    }
    // Any status other than success or a request for more room is a failure.
    if (status != JXL_ENC_NEED_MORE_OUTPUT) return false;
    // The offset is taken before resize, which may move the data and leave next dangling.
    const size_t used = static_cast<size_t>(next - file.data());
    file.resize(file.size() * 2);
    next = file.data() + used;
    available = file.size() - used;
  }
}

}  // namespace

// The record's parameters are not read; every file is lossless.
void WriteJxl(ByteStream& out, ImageBuffer& picture, const IOParams&) {
  ImageBuffer work;
  ImageBuffer* rgb = Rgb24Picture(picture, work);
  // Alpha is judged on the original picture. When rgb is a converted copy, the plane is copied
  // into it, since InterleavedPixelsOf reads only rgb.
  const bool alpha = HasTranslucentAlpha(picture);
  if (alpha && rgb != &picture) rgb->AlphaPlane()->AssignFrom(*picture.ExistingAlphaPlane());

  JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
  JxlThreadParallelRunnerPtr runner =
      JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
  if (!encoder || !runner) CannotStore("JPEG XL: not enough memory for the encoder");
  if (JxlEncoderSetParallelRunner(encoder.get(), JxlThreadParallelRunner, runner.get()) !=
      JXL_ENC_SUCCESS) {
    CannotStore("JPEG XL: the encoder's threads could not be started");
  }
  if (!SetUpEncoder(encoder.get(), rgb->Width(), rgb->Height(), alpha)) {
    CannotStore("JPEG XL: the encoder refused the picture's size or colours");
  }
  // The settings belong to the encoder and go with it.
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
  if (settings == nullptr || JxlEncoderSetFrameLossless(settings, JXL_TRUE) != JXL_ENC_SUCCESS) {
    CannotStore("JPEG XL: the encoder cannot write lossless frames");
  }
  // Rows packed as RGB or RGBA, matching format's 3 or 4 channels.
  const std::vector<uint8_t> pixels = InterleavedPixelsOf(*rgb, ChannelOrder::kRgb, alpha);
  const JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  if (JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) !=
      JXL_ENC_SUCCESS) {
    CannotStore("JPEG XL: the encoder refused the picture");
  }
  // Input must be closed before output is collected, so the encoder can finish the file.
  JxlEncoderCloseInput(encoder.get());
  std::vector<uint8_t> file;
  if (!CollectOutput(encoder.get(), file)) CannotStore("JPEG XL: the encoder failed");
  // The file is only passed to the stream once it is complete.
  Put(out, file.data(), file.size());
}

}  // namespace quorrel
