// WebP through libwebp: a still picture is one page; an animation gives one
// page per frame, each the whole canvas as the frames before it left it
// (libwebp's animation decoder does the blending and disposal).
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>
#include <string>
#include <vector>

#include "imageio/file_type.h"
#include "imageio/formats/interleaved_pixels.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

// Pages are reported as 8 bits a sample: 4 samples with alpha, 3 without, plus the page's index
// and the page count.
void FillParams(int width, int height, bool alpha, int index, int count, IOParams& params) {
  params.file_type = ftWebp;
  params.width = width;
  params.height = height;
  params.bits_per_sample = 8;
  params.samples_per_pixel = alpha ? 4 : 3;
  params.image_index = index;
  params.image_count = count;
}

// Lets a unique_ptr release the libwebp animation decoder, both when opening fails part way and
// when the reader is destroyed.
struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
using AnimDecoder = std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter>;

// Keeps only the data and the features from WebPGetFeatures; the decoding itself waits until
// ReadPage.
class WebpStill : public PageReader {
 public:
  WebpStill(ByteSpan data, const WebPBitstreamFeatures& features)
      : data_(data), features_(features) {}
  int PageCount() const override { return 1; }

  bool ReadPage(int index, ImageBuffer& picture, IOParams& params) override {
    // Only page 0 exists. The pixel limit is checked before the width × height × channels buffer
    // is allocated.
    if (index != 0 || !PixelCountAllowed(features_.width, features_.height)) return false;
    const bool alpha = features_.has_alpha != 0;
    const int channels = alpha ? 4 : 3;
    // For example, 100 pixels wide with alpha gives 400 bytes a row.
    const size_t stride = static_cast<size_t>(features_.width) * channels;
    std::vector<uint8_t> pixels(stride * static_cast<size_t>(features_.height));
    // Decodes straight into our buffer with our stride; libwebp returns null when decoding fails.
    const uint8_t* decoded =
        alpha ? WebPDecodeBGRAInto(data_.data(), data_.size(), pixels.data(), pixels.size(),
                                   static_cast<int>(stride))
              : WebPDecodeBGRInto(data_.data(), data_.size(), pixels.data(), pixels.size(),
                                  static_cast<int>(stride));
    if (decoded == nullptr) return ReadFailure("WebP: the picture data is damaged");
    FillParams(features_.width, features_.height, alpha, 0, 1, params);
    return StoreInterleavedPixels(pixels.data(), stride, features_.width, features_.height,
                                  channels, ChannelOrder::kBgr, picture);
  }

 private:
  ByteSpan data_;
  WebPBitstreamFeatures features_;
};

// Keeps one decoder and the next frame it will give, so reading pages in order decodes each frame
// only once.
class WebpAnimation : public PageReader {
 public:
  WebpAnimation(AnimDecoder decoder, const WebPAnimInfo& info)
      : decoder_(std::move(decoder)), info_(info) {}
  int PageCount() const override { return static_cast<int>(info_.frame_count); }

  bool ReadPage(int index, ImageBuffer& picture, IOParams& params) override {
    if (index < 0 || index >= PageCount()) return false;
    if (!PixelCountAllowed(info_.canvas_width, info_.canvas_height)) return false;
    // Frames are drawn one upon the other: going back starts again.
    if (index < next_frame_) {
      // Each canvas depends on the frames before it. With next_frame_ at 5, a request for page 2
      // resets and decodes frames 0, 1 and 2 again; asking for the same page twice also restarts.
      WebPAnimDecoderReset(decoder_.get());
      next_frame_ = 0;
    }
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    // After the loop, canvas points at the decoder's own buffer for frame index.
    while (next_frame_ <= index) {
      if (!WebPAnimDecoderGetNext(decoder_.get(), &canvas, &timestamp)) {
        return ReadFailure("WebP: frame " + std::to_string(next_frame_) + " is damaged");
      }
      ++next_frame_;
    }
    // The BGRA decoding mode makes every animation page four samples.
    FillParams(static_cast<int>(info_.canvas_width), static_cast<int>(info_.canvas_height), true,
               index, PageCount(), params);
    // The delay is the time since the previously read page, divided by 10. Timestamps of 100 and
    // then 250 give 15.
    params.gif_delay = (timestamp - previous_timestamp_) / 10;
    previous_timestamp_ = timestamp;
    const size_t stride = static_cast<size_t>(info_.canvas_width) * 4;
    return StoreInterleavedPixels(canvas, stride, info_.canvas_width, info_.canvas_height, 4,
                                  ChannelOrder::kBgr, picture);
  }

 private:
  AnimDecoder decoder_;
  WebPAnimInfo info_;
  int next_frame_ = 0;
  int previous_timestamp_ = 0;
};

}  // namespace

// Returns null after recording a failure message, except when the options fail to initialise,
// which sets no message.
std::unique_ptr<PageReader> OpenWebpFrames(ByteSpan data) {
  WebPBitstreamFeatures features{};
  const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) {
    ReadFailure(status == VP8_STATUS_NOT_ENOUGH_DATA ? "WebP: the file ends too early"
                                                     : "WebP: not a readable WebP header");
    return nullptr;
  }
  if (!features.has_animation) return std::make_unique<WebpStill>(data, features);
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return nullptr;
  // BGRA matches the four-channel kBgr layout that ReadPage stores.
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData webp_data{data.data(), data.size()};
  AnimDecoder decoder(WebPAnimDecoderNew(&webp_data, &options));
  if (!decoder) {
    ReadFailure("WebP: the animation's chunks are damaged");
    return nullptr;
  }
  WebPAnimInfo info{};
  // A count of zero is refused, so PageCount is never below 1.
  if (!WebPAnimDecoderGetInfo(decoder.get(), &info) || info.frame_count == 0) {
    ReadFailure("WebP: the animation has no frame");
    return nullptr;
  }
  return std::make_unique<WebpAnimation>(std::move(decoder), info);
}

}  // namespace quorrel
