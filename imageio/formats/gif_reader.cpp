// Bare GIF frames through giflib, read from the bytes in memory.
//
// Opening walks the file once, skipping the compressed data, to learn every
// frame's descriptor, colour table and graphic control. Frames are then
// decoded on demand by a second giflib handle that stays where the last
// frame ended, so reading the frames in order walks the file only once more.
// Compositing the frames onto the logical screen is the loader's work.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

constexpr size_t kMaxFrames = 65536;
constexpr size_t kMaxComments = 256;
constexpr size_t kMaxCommentBytes = 65536;

struct MemoryCursor {
  ByteSpan data;
  size_t position = 0;
};

int ReadFromMemory(GifFileType* gif, GifByteType* buffer, int length) {
  auto* cursor = static_cast<MemoryCursor*>(gif->UserData);
  if (length <= 0 || cursor->position >= cursor->data.size()) return 0;
  const size_t count = std::min(cursor->data.size() - cursor->position, static_cast<size_t>(length));
  std::memcpy(buffer, cursor->data.data() + cursor->position, count);
  cursor->position += count;
  return static_cast<int>(count);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// One giflib decoder over the bytes, positioned after the screen descriptor.
class GifHandle {
 public:
  bool Open(ByteSpan data) {
    cursor_ = MemoryCursor{data, 0};
    int error = 0;
    gif_.reset(DGifOpen(&cursor_, ReadFromMemory, &error));
    return gif_ != nullptr;
  }
  GifFileType* get() const { return gif_.get(); }
  void Close() { gif_.reset(); }

 private:
  MemoryCursor cursor_;  // giflib holds its address: the handle does not move
  std::unique_ptr<GifFileType, GifCloser> gif_;
};

bool SkipExtension(GifFileType* gif, GifByteType* block) {
  while (block) {
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

bool SkipImageData(GifFileType* gif) {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return false;
  while (block) {
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  }
  return true;
}

std::vector<ColorTriple> PaletteOf(const ColorMapObject* map) {
  std::vector<ColorTriple> palette;
  if (!map || !map->Colors) return palette;
  const int count = std::clamp(map->ColorCount, 0, 256);
  for (int i = 0; i < count; ++i) {
    const GifColorType& c = map->Colors[i];
    palette.push_back(ColorTriple{c.Blue, c.Green, c.Red});
  }
  return palette;
}

struct Frame {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
  int color_bits = 8;
  std::vector<ColorTriple> palette;  // local table, else the global one
  bool has_control = false;
  GraphicsControlBlock control{};
};

// A table of exactly black then white makes a bilevel frame.
bool IsBlackWhite(const std::vector<ColorTriple>& palette) {
  return palette.size() == 2 && palette[0] == ColorTriple{0, 0, 0} &&
         palette[1] == ColorTriple{255, 255, 255};
}

class GifFrameReader : public PageReader {
 public:
  explicit GifFrameReader(ByteSpan data) : data_(data) {}

  bool Open() {
    GifHandle scan;
    if (data_.empty() || !scan.Open(data_)) return false;
    GifFileType* gif = scan.get();
    screen_width_ = gif->SWidth;
    screen_height_ = gif->SHeight;
    const std::vector<ColorTriple> global = PaletteOf(gif->SColorMap);
    if (gif->SBackGroundColor >= 0 && static_cast<size_t>(gif->SBackGroundColor) < global.size()) {
      background_ = global[static_cast<size_t>(gif->SBackGroundColor)];
      has_background_ = true;
    }
    if (data_.size() >= 6 && (std::memcmp(data_.data(), "GIF87a", 6) == 0 ||
                              std::memcmp(data_.data(), "GIF89a", 6) == 0)) {
      version_.assign(reinterpret_cast<const char*>(data_.data()), 6);
    }
    ListFrames(gif, global);
    return true;
  }

  int PageCount() const override { return static_cast<int>(frames_.size()); }

  bool ReadPage(int index, ImageBuffer& picture, IOParams& params) override {
    if (index < 0 || index >= PageCount()) return ReadFailure("GIF: no frame " + std::to_string(index + 1) + " in it");
    const Frame& frame = frames_[static_cast<size_t>(index)];
    FillParams(frame, index, params);
    const bool bilevel = IsBlackWhite(frame.palette);
    if (!AllocateDecodedPicture(picture, frame.width, frame.height, bilevel ? px1g : px24RGB)) {
      return false;
    }
    if (!MoveTo(index) || !DecodeFrame(frame, bilevel, picture)) {
      const int error = decoder_.get() != nullptr ? decoder_.get()->Error : D_GIF_ERR_OPEN_FAILED;
      const char* text = GifErrorString(error);
      ReadFailure(std::string("GIF: frame ") + std::to_string(index + 1) + ": " +
                  (error != 0 && text != nullptr ? text : "damaged frame data"));
      decoder_.Close();  // its position is unknown after a failure
      return false;
    }
    next_frame_ = index + 1;
    return true;
  }

 private:
  void ListFrames(GifFileType* gif, const std::vector<ColorTriple>& global) {
    GraphicsControlBlock control{};
    bool has_control = false;
    while (frames_.size() < kMaxFrames) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif, &type) == GIF_ERROR) return;
      if (type == TERMINATE_RECORD_TYPE) return;
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return;
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
          has_control = DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK;
        }
        if (code == COMMENT_EXT_FUNC_CODE) {
          if (!ReadComment(gif, block)) return;
          continue;
        }
        if (!SkipExtension(gif, block)) return;
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) return;
      if (DGifGetImageHeader(gif) == GIF_ERROR) return;
      Frame frame;
      frame.left = gif->Image.Left;
      frame.top = gif->Image.Top;
      frame.width = gif->Image.Width;
      frame.height = gif->Image.Height;
      frame.interlaced = gif->Image.Interlace;
      const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
      frame.palette = gif->Image.ColorMap ? PaletteOf(gif->Image.ColorMap) : global;
      frame.color_bits = map ? map->BitsPerPixel : 8;
      frame.has_control = has_control;
      frame.control = control;
      has_control = false;
      frames_.push_back(std::move(frame));
      // A frame whose data is cut short still counts; reading it fails.
      if (!SkipImageData(gif)) return;
    }
  }

  // A comment's sub-blocks joined; the file's comments are kept in order.
  bool ReadComment(GifFileType* gif, GifByteType* block) {
    std::string text;
    while (block) {
      if (text.size() < kMaxCommentBytes) text.append(reinterpret_cast<const char*>(block + 1), block[0]);
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    }
    if (comments_.size() < kMaxComments) comments_.push_back(std::move(text));
    return true;
  }

  void FillParams(const Frame& frame, int index, IOParams& params) const {
    params.file_type = ftGif;
    params.image_index = index;
    params.image_count = PageCount();
    params.width = frame.width;
    params.height = frame.height;
    params.bits_per_sample = frame.color_bits;
    params.samples_per_pixel = 1;
    params.gif_screen_width = screen_width_;
    params.gif_screen_height = screen_height_;
    params.gif_x_offset = frame.left;
    params.gif_y_offset = frame.top;
    params.gif_interlaced = frame.interlaced;
    params.gif_version = version_;
    params.gif_comments = comments_;
    params.gif_disposal_method = frame.has_control ? frame.control.DisposalMode : 0;
    params.gif_delay = frame.has_control ? frame.control.DelayTime : 0;
    if (has_background_) {
      params.gif_background = background_;
      params.background = background_;
    }
    const int transparent = frame.has_control ? frame.control.TransparentColor : NO_TRANSPARENT_COLOR;
    params.gif_has_transparency = transparent != NO_TRANSPARENT_COLOR;
    if (transparent >= 0 && static_cast<size_t>(transparent) < frame.palette.size()) {
      params.gif_transparent_color = frame.palette[static_cast<size_t>(transparent)];
    }
  }

  // Brings the decoder to the image descriptor of frame `index`, its
  // compressed data next.
  bool MoveTo(int index) {
    if (!decoder_.get() || index < next_frame_) {
      decoder_.Close();
      if (!decoder_.Open(data_)) return false;
      next_frame_ = 0;
    }
    GifFileType* gif = decoder_.get();
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR || !SkipExtension(gif, block)) {
          return false;
        }
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) return false;
      if (DGifGetImageHeader(gif) == GIF_ERROR) return false;
      if (next_frame_ == index) return true;
      if (!SkipImageData(gif)) return false;
      ++next_frame_;
    }
  }

  bool DecodeFrame(const Frame& frame, bool bilevel, ImageBuffer& picture) {
    GifFileType* gif = decoder_.get();
    if (gif->Image.Width != frame.width || gif->Image.Height != frame.height) return false;
    ColorTriple palette[256] = {};
    std::copy(frame.palette.begin(), frame.palette.end(), palette);
    const int transparent = frame.has_control ? frame.control.TransparentColor : NO_TRANSPARENT_COLOR;
    ImageBuffer* alpha = nullptr;
    if (transparent >= 0) {
      alpha = picture.AlphaPlane();
      if (!alpha) return false;
    }
    std::vector<GifPixelType> line(static_cast<size_t>(frame.width));
    std::vector<uint8_t> bits(static_cast<size_t>(frame.width + 7) / 8);

    const auto put_row = [&](int y) {
      uint8_t* row = PictureRow(picture, y);
      if (bilevel) {
        std::fill(bits.begin(), bits.end(), 0);
        for (int x = 0; x < frame.width; ++x) {
          if (line[static_cast<size_t>(x)] == 1) bits[static_cast<size_t>(x >> 3)] |= 0x80 >> (x & 7);
        }
        WriteBilevelRow(bits.data(), frame.width, false, row);
      } else {
        ExpandIndexes(line.data(), frame.width, palette, row);
      }
      if (alpha) {
        uint8_t* a = alpha->Scanline(y);
        for (int x = 0; x < frame.width; ++x) {
          a[x] = line[static_cast<size_t>(x)] == transparent ? 0 : 255;
        }
      }
    };

    if (frame.interlaced) {
      static constexpr int kStart[] = {0, 4, 2, 1};
      static constexpr int kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < frame.height; y += kStep[pass]) {
          if (DGifGetLine(gif, line.data(), frame.width) == GIF_ERROR) return false;
          put_row(y);
        }
      }
    } else {
      for (int y = 0; y < frame.height; ++y) {
        if (DGifGetLine(gif, line.data(), frame.width) == GIF_ERROR) return false;
        put_row(y);
      }
    }
    return true;
  }

  ByteSpan data_;
  int screen_width_ = 0;
  int screen_height_ = 0;
  ColorTriple background_{};
  bool has_background_ = false;
  std::string version_ = "GIF89a";
  std::vector<Frame> frames_;
  std::vector<std::string> comments_;

  GifHandle decoder_;
  int next_frame_ = 0;  // frame whose descriptor the decoder meets next
};

}  // namespace

// Never null: data that is no GIF gives a reader without frames.
std::unique_ptr<PageReader> OpenGifFrames(ByteSpan data) {
  auto reader = std::make_unique<GifFrameReader>(data);
  if (!reader->Open()) return std::make_unique<GifFrameReader>(ByteSpan{});
  return reader;
}

}  // namespace quorrel
