// JPEG XL through libjxl: one page per displayed frame (the decoder blends
// animation frames onto the canvas), with the alpha channel where the file
// has one. Pages are found by a first pass over the frame headers alone;
// each page is then decoded by skipping to its frame.
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <memory>
#include <string>
#include <vector>

#include "imageio/file_type.h"
#include "imageio/formats/interleaved_pixels.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

// Counts the displayed frames; 0 when the stream is not readable.
int CountFrames(ByteSpan data, JxlBasicInfo& info) {
  // ``
  JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
  // Only basic info and frame headers are subscribed, so no pixels are decoded in this pass.
  if (!decoder ||
      JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FRAME) !=
          JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder.get(), data.data(), data.size()) != JXL_DEC_SUCCESS) {
    return 0;
  }
  // The whole file is passed at once and input is closed, so the decoder will not wait for more.
  JxlDecoderCloseInput(decoder.get());
  int frames = 0;
  bool have_info = false;
  // Each call returns the next event until success or an error.
  for (;;) {
    switch (JxlDecoderProcessInput(decoder.get())) {
      case JXL_DEC_BASIC_INFO:
        // info is the caller's out parameter; OpenJxlFrames keeps it for every page.
        if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return 0;
        have_info = true;
        break;
      case JXL_DEC_FRAME:
        ++frames;
        break;
      case JXL_DEC_SUCCESS:
        // A stream that finishes without ever giving basic info counts as unreadable.
        return have_info ? frames : 0;
      default:
        // An error, or a stream that ends early: the frames seen so far
        // cannot be trusted to decode.
        return 0;
    }
  }
}

// Pages are read independently. Each ReadPage builds a fresh decoder over the same bytes, so pages
// can be asked for in any order.
class JxlFrames : public PageReader {
 public:
  JxlFrames(ByteSpan data, const JxlBasicInfo& info, int frames)
      : data_(data), info_(info), frames_(frames) {}
  int PageCount() const override { return frames_; }

  // Returns false for an index outside 0..frames_-1, or for a size that PixelCountAllowed rejects,
  // before any decoding.
  bool ReadPage(int index, ImageBuffer& picture, IOParams& params) override {
    if (index < 0 || index >= frames_) return false;
    if (!PixelCountAllowed(info_.xsize, info_.ysize)) return false;
    JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    if (!decoder) return ReadFailure("JPEG XL: not enough memory for the decoder");
    // The thread runner is made on the first page and reused for later ones. If it cannot be made,
    // decoding goes on without threads, because a null runner_ skips the next call.
    if (!runner_) {
      runner_ = JxlThreadParallelRunnerMake(nullptr,
                                            JxlThreadParallelRunnerDefaultNumWorkerThreads());
    }
    if (runner_ && JxlDecoderSetParallelRunner(decoder.get(), JxlThreadParallelRunner,
                                               runner_.get()) != JXL_DEC_SUCCESS) {
      return ReadFailure("JPEG XL: the decoder's threads could not be started");
    }
    if (JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), data_.data(), data_.size()) != JXL_DEC_SUCCESS) {
      return ReadFailure("JPEG XL: the decoder could not be set up");
    }
    JxlDecoderCloseInput(decoder.get());
    // Skipping index frames makes the next full image the requested frame.
    JxlDecoderSkipFrames(decoder.get(), static_cast<size_t>(index));
    const bool alpha = info_.alpha_bits > 0;
    const int channels = alpha ? 4 : 3;
    // 8-bit samples in native order; alignment 0 means rows are tightly packed.
    const JxlPixelFormat format{static_cast<uint32_t>(channels), JXL_TYPE_UINT8,
                                JXL_NATIVE_ENDIAN, 0};
    // For example, xsize 100 with alpha gives 400 bytes per row.
    const size_t stride = static_cast<size_t>(info_.xsize) * channels;
    std::vector<uint8_t> pixels;
    for (;;) {
      switch (JxlDecoderProcessInput(decoder.get())) {
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
          size_t size = 0;
          // The decoder's size must equal stride * ysize, for example 400 * 50 = 20000, because
          // StoreInterleavedPixels reads the buffer with that stride.
          if (JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS ||
              size != stride * info_.ysize) {
            return ReadFailure("JPEG XL: the decoder refused the picture's layout");
          }
          // The buffer is sized before being handed over. The decoder fills it during later
          // ProcessInput calls, so it must not be resized after this.
          pixels.resize(size);
          if (JxlDecoderSetImageOutBuffer(decoder.get(), &format, pixels.data(), size) !=
              JXL_DEC_SUCCESS) {
            return ReadFailure("JPEG XL: the decoder refused the picture's layout");
          }
          break;
        }
        // Only the requested frame's full image arrives here, because the earlier frames were
        // skipped.
        case JXL_DEC_FULL_IMAGE: {
          params.file_type = ftJpegXl;
          params.width = static_cast<int>(info_.xsize);
          params.height = static_cast<int>(info_.ysize);
          params.bits_per_sample = static_cast<int>(info_.bits_per_sample);
          params.samples_per_pixel = channels;
          params.image_index = index;
          params.image_count = frames_;
          return StoreInterleavedPixels(pixels.data(), stride, info_.xsize, info_.ysize,
                                        channels, ChannelOrder::kRgb, picture);
        }
        // Input is closed, so a request for more data means the file is cut short.
        case JXL_DEC_NEED_MORE_INPUT:
          return ReadFailure("JPEG XL: frame " + std::to_string(index) + " ends too early");
        default:
          return ReadFailure("JPEG XL: frame " + std::to_string(index) + " is damaged");
      }
    }
  }

 private:
  ByteSpan data_;
  JxlBasicInfo info_;
  int frames_;
  JxlThreadParallelRunnerPtr runner_;
};

}  // namespace

// JxlSignatureCheck answers for libjxl itself. A buffer too short to judge is rejected along with
// any other non-match.
std::unique_ptr<PageReader> OpenJxlFrames(ByteSpan data) {
  const JxlSignature signature = JxlSignatureCheck(data.data(), data.size());
  if (signature != JXL_SIG_CODESTREAM && signature != JXL_SIG_CONTAINER) {
    ReadFailure("JPEG XL: not a JPEG XL stream");
    return nullptr;
  }
  JxlBasicInfo info{};
  // Fills info as a side effect. Only a positive count opens the file.
  const int frames = CountFrames(data, info);
  if (frames <= 0) {
    ReadFailure("JPEG XL: the file's headers are damaged or cut short");
    return nullptr;
  }
  return std::make_unique<JxlFrames>(data, info, frames);
}

}  // namespace quorrel
