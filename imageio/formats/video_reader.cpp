// Video frames through FFmpeg: demuxed by libavformat, decoded by
// libavcodec and converted to 24-bit rows by libswscale (1-bit formats are
// copied as bilevel rows). Frame k is found by seeking to the key frame at
// or before it and decoding forward; reading frames in order keeps decoding
// from where the last one ended.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

constexpr int kVideoDpi = 300;
// Demuxing to count frames stops here; no list holds more items.
constexpr int64_t kMaxCountedFrames = 1 << 20;
// Room after the converted rows for what swscale writes past their end.
constexpr size_t kScalerSpillBytes = 256;

void SilenceLibraryMessages() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

struct FormatCloser {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecFreer {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

// Bits per sample and samples per pixel by the frame's bit depth.
void SampleLayoutOf(AVPixelFormat format, IOParams& params) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  const int depth = descriptor ? av_get_bits_per_pixel(descriptor) : 24;
  if (depth <= 1) {
    params.bits_per_sample = 1;
    params.samples_per_pixel = 1;
  } else if (depth <= 4) {
    params.bits_per_sample = 4;
    params.samples_per_pixel = 1;
  } else if (depth <= 8) {
    params.bits_per_sample = 8;
    params.samples_per_pixel = 1;
  } else if (depth == 15) {
    params.bits_per_sample = 5;
    params.samples_per_pixel = 3;
  } else {
    params.bits_per_sample = 8;
    params.samples_per_pixel = 3;
  }
}

class FfmpegFrameSource : public VideoFrameSource {
 public:
  explicit FfmpegFrameSource(int file_type) : file_type_(file_type) {}

  bool Open(const std::string& path) {
    SilenceLibraryMessages();
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    format_.reset(format);
    if (avformat_find_stream_info(format_.get(), nullptr) < 0) return false;
    const AVCodec* decoder = nullptr;
    stream_index_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_index_ < 0 || !decoder) return false;
    stream_ = format_->streams[stream_index_];
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream_->codecpar) < 0) return false;
    if (avcodec_open2(codec_.get(), decoder, nullptr) < 0) return false;
    if (!PixelCountAllowed(codec_->width, codec_->height)) return false;
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!frame_ || !packet_) return false;

    const AVRational rate = stream_->avg_frame_rate.num > 0 ? stream_->avg_frame_rate : stream_->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) frame_rate_ = av_q2d(rate);
    start_time_ = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
    frame_count_ = CountFrames();
    return frame_count_ > 0;
  }

  int64_t FrameCount() const override { return frame_count_; }

  bool ReadFrame(int64_t index, ImageBuffer& picture, IOParams& params) override {
    if (index < 0 || index >= frame_count_) return false;
    if (index != next_index_ && !SeekBefore(index)) return false;
    for (;;) {
      if (!DecodeNext()) return false;
      const int64_t decoded = IndexOfDecodedFrame();
      if (decoded < 0) {
        // No time stamp after a seek into the middle: only counting from
        // the start finds the frame.
        if (!SeekBefore(index)) return false;
        continue;
      }
      if (decoded < index) continue;
      next_index_ = decoded + 1;
      return ConvertFrame(index, picture, params);
    }
  }

 private:
  int64_t CountFrames() {
    if (stream_->nb_frames > 0) return stream_->nb_frames;
    if (frame_rate_ > 0) {
      double seconds = 0;
      if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0) {
        seconds = static_cast<double>(stream_->duration) * av_q2d(stream_->time_base);
      } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
        seconds = static_cast<double>(format_->duration) / AV_TIME_BASE;
      }
      const double frames = std::floor(seconds * frame_rate_ + 0.5);
      if (frames >= 1 && frames < static_cast<double>(kMaxCountedFrames)) return static_cast<int64_t>(frames);
    }
    // Neither the container nor the stream says: count the packets.
    int64_t count = 0;
    while (count < kMaxCountedFrames && av_read_frame(format_.get(), packet_.get()) >= 0) {
      if (packet_->stream_index == stream_index_) ++count;
      av_packet_unref(packet_.get());
    }
    if (av_seek_frame(format_.get(), stream_index_, start_time_, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(format_.get(), -1, std::numeric_limits<int64_t>::min(), 0, 0, 0) < 0) {
      return 0;
    }
    return count;
  }

  // Frame number of the frame in frame_, from its time stamp when it has
  // one, else by counting since a seek to the start; -1 when neither works.
  int64_t IndexOfDecodedFrame() {
    const int64_t stamp = frame_->best_effort_timestamp;
    int64_t index = -1;
    if (stamp != AV_NOPTS_VALUE && frame_rate_ > 0) {
      const double seconds = static_cast<double>(stamp - start_time_) * av_q2d(stream_->time_base);
      index = static_cast<int64_t>(std::floor(seconds * frame_rate_ + 0.5));
    } else {
      timestamps_usable_ = false;
      if (counted_index_ >= 0) index = counted_index_;
    }
    counted_index_ = index >= 0 ? index + 1 : -1;
    return index;
  }

  bool SeekBefore(int64_t index) {
    int64_t target = start_time_;
    if (timestamps_usable_ && frame_rate_ > 0 && stream_->time_base.num > 0) {
      const double seconds = static_cast<double>(index) / frame_rate_;
      target = start_time_ + static_cast<int64_t>(std::floor(seconds / av_q2d(stream_->time_base)));
    }
    if (av_seek_frame(format_.get(), stream_index_, target, AVSEEK_FLAG_BACKWARD) < 0) {
      if (target == start_time_) return false;
      target = start_time_;
      if (av_seek_frame(format_.get(), stream_index_, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    }
    avcodec_flush_buffers(codec_.get());
    draining_ = false;
    counted_index_ = target == start_time_ ? 0 : -1;
    next_index_ = -1;
    return true;
  }

  // Leaves the next decoded frame of the stream in frame_.
  bool DecodeNext() {
    for (;;) {
      const int received = avcodec_receive_frame(codec_.get(), frame_.get());
      if (received >= 0) return true;
      if (received != AVERROR(EAGAIN)) return false;  // end of stream or damage
      if (draining_) return false;
      const int read = av_read_frame(format_.get(), packet_.get());
      if (read < 0) {
        draining_ = true;
        if (avcodec_send_packet(codec_.get(), nullptr) < 0) return false;
        continue;
      }
      if (packet_->stream_index == stream_index_) {
        const int sent = avcodec_send_packet(codec_.get(), packet_.get());
        if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
          av_packet_unref(packet_.get());
          return false;
        }
      }
      av_packet_unref(packet_.get());
    }
  }

  bool ConvertFrame(int64_t index, ImageBuffer& picture, IOParams& params) {
    const int width = frame_->width;
    const int height = frame_->height;
    const auto format = static_cast<AVPixelFormat>(frame_->format);
    params.file_type = file_type_;
    params.image_index = static_cast<int>(std::min<int64_t>(index, std::numeric_limits<int>::max()));
    params.width = width;
    params.height = height;
    params.dpi_x = kVideoDpi;
    params.dpi_y = kVideoDpi;
    SampleLayoutOf(format, params);

    const bool bilevel = format == AV_PIX_FMT_MONOWHITE || format == AV_PIX_FMT_MONOBLACK;
    if (!AllocateDecodedPicture(picture, width, height, bilevel ? px1g : px24RGB)) return false;
    if (bilevel) {
      // px1g keeps 1 as white, like MONOBLACK.
      const bool invert = format == AV_PIX_FMT_MONOWHITE;
      for (int y = 0; y < height; ++y) {
        WriteBilevelRow(frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0], width, invert,
                        PictureRow(picture, y));
      }
      return true;
    }
    scaler_.reset(sws_getCachedContext(scaler_.release(), width, height, format, width, height,
                                       AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler_) return false;
    // swscale's vector code converts rows in whole blocks of pixels and
    // leaves the last block out when the row stride cannot hold it, so the
    // stride has room for the width rounded up to a block; its stores may
    // also spill a little past a row, which needs room after the last one.
    const int stride = FFALIGN(FFALIGN(width, 16) * 3, 64);
    rows_.resize(static_cast<size_t>(stride) * height + kScalerSpillBytes);
    uint8_t* destination[4] = {rows_.data(), nullptr, nullptr, nullptr};
    const int destination_stride[4] = {stride, 0, 0, 0};
    if (sws_scale(scaler_.get(), frame_->data, frame_->linesize, 0, height, destination, destination_stride) !=
        height) {
      return false;
    }
    // Picture rows need not lie one after another, so they are copied.
    for (int y = 0; y < height; ++y) {
      std::memcpy(PictureRow(picture, y), rows_.data() + static_cast<size_t>(y) * stride,
                  static_cast<size_t>(width) * 3);
    }
    return true;
  }

  int file_type_;
  std::unique_ptr<AVFormatContext, FormatCloser> format_;
  std::unique_ptr<AVCodecContext, CodecFreer> codec_;
  std::unique_ptr<AVFrame, FrameFreer> frame_;
  std::unique_ptr<AVPacket, PacketFreer> packet_;
  std::unique_ptr<SwsContext, ScalerFreer> scaler_;
  std::vector<uint8_t> rows_;
  AVStream* stream_ = nullptr;
  int stream_index_ = -1;
  double frame_rate_ = 0;
  int64_t start_time_ = 0;
  int64_t frame_count_ = 0;

  int64_t next_index_ = 0;     // frame the decoder delivers next, -1 unknown
  int64_t counted_index_ = 0;  // next frame's number by counting, -1 unknown
  bool timestamps_usable_ = true;
  bool draining_ = false;
};

std::unique_ptr<VideoFrameSource> OpenSource(const std::string& path, int file_type) {
  if (path.empty()) return nullptr;
  auto source = std::make_unique<FfmpegFrameSource>(file_type);
  if (!source->Open(path)) return nullptr;
  return source;
}

}  // namespace

std::unique_ptr<VideoFrameSource> OpenAviFrames(const std::string& path) {
  return OpenSource(path, ftAvi);
}

// Items of other videos carry file type 0: the format table has no number
// for them.
std::unique_ptr<VideoFrameSource> OpenVideo(const std::string& path) {
  return OpenSource(path, ftUnknown);
}

}  // namespace quorrel
