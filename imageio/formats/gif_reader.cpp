// Bare GIF frames through giflib, read from the bytes in memory.
//
// Opening walks the file once, skipping the compressed data, to learn every
// frame's descriptor, colour table and graphic control. Frames are then
// decoded on demand by a second giflib handle that stays where the last
// frame ended, so reading the frames in order walks the file only once more.
// Compositing the frames onto the logical screen is the loader's work.
//
// Files in the wild bend the block order: padding bytes between blocks,
// extensions after the last image, no trailer. These read as they are. A
// second GIF header after the frames (files joined end to end) and damage
// between frames end the list with a frame that cannot be read, whose reason
// says what was not read, so the loader keeps the frames before it and
// reports the rest.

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

// The most frames one file gives; a file of more ends its list with an
// entry whose reading fails with that reason.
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
  // Bytes consumed so far: giflib reads exactly what each call needs.
  size_t Position() const { return cursor_.position; }

 private:
  MemoryCursor cursor_;  // giflib holds its address: the handle does not move
  std::unique_ptr<GifFileType, GifCloser> gif_;
};

bool IsGifHeaderAt(ByteSpan data, size_t at) {
  return at <= data.size() && data.size() - at >= 6 &&
         (std::memcmp(data.data() + at, "GIF87a", 6) == 0 || std::memcmp(data.data() + at, "GIF89a", 6) == 0);
}

enum class NextBlock { kRecord, kEnd, kSecondHeader };

// The type of the next block. Bytes that introduce no block (the zero
// padding some writers leave, stray bytes) are passed over. The data ends at
// the trailer or where it runs out (a missing trailer loses nothing); a GIF
// header met instead of a block, or right after the trailer, starts a file
// that was joined to this one.
NextBlock NextRecord(GifHandle& handle, ByteSpan data, GifRecordType& type) {
  GifFileType* gif = handle.get();
  for (;;) {
    if (DGifGetRecordType(gif, &type) == GIF_OK) {
      if (type != TERMINATE_RECORD_TYPE) return NextBlock::kRecord;
      size_t after = handle.Position();
      while (after < data.size() && data[after] == 0) ++after;
      return IsGifHeaderAt(data, after) ? NextBlock::kSecondHeader : NextBlock::kEnd;
    }
    if (gif->Error != D_GIF_ERR_WRONG_RECORD) return NextBlock::kEnd;
    if (IsGifHeaderAt(data, handle.Position() - 1)) return NextBlock::kSecondHeader;
  }
}

// giflib's reason, in the words of this reader. giflib also reports an
// LZW code size above 8 as a failed read: only the end of the data is "cut
// short".
std::string GifFailure(const GifHandle& handle, ByteSpan data, const std::string& what) {
  const GifFileType* gif = handle.get();
  switch (gif->Error) {
    case D_GIF_ERR_READ_FAILED:
      if (handle.Position() < data.size()) {
        return "GIF: " + what + " is damaged (or its LZW code size is above 8)";
      }
      return "GIF: " + what + " is cut short";
    case D_GIF_ERR_EOF_TOO_SOON: return "GIF: " + what + " ends before its last pixel";
    default: {
      const char* text = GifErrorString(gif->Error);
      return "GIF: " + what + " is damaged (" + (text ? text : "unknown error") + ")";
    }
  }
}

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
  // Set for the entry that ends a list cut short: why the rest is not read.
  std::string unreadable;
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
    if (data_.empty() || !scan.Open(data_)) {
      open_failure_ = "GIF: the header, screen descriptor or global colour table is damaged";
      return false;
    }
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
    ListFrames(scan, global);
    return true;
  }

  // A reader whose data is no GIF: no frames, and the reason.
  void SetOpenFailure(std::string reason) { open_failure_ = std::move(reason); }

  int PageCount() const override { return static_cast<int>(frames_.size()); }

  bool ReadPage(int index, ImageBuffer& picture, IOParams& params) override {
    ClearReadFailure();
    if (index < 0 || index >= PageCount()) {
      picture.ReleaseImage(true);
      if (!open_failure_.empty()) return ReadFailure(open_failure_);
      if (frames_.empty()) return ReadFailure("GIF: the file holds no image");
      return ReadFailure("GIF: no frame " + std::to_string(index + 1));
    }
    const Frame& frame = frames_[static_cast<size_t>(index)];
    FillParams(frame, index, params);
    if (!frame.unreadable.empty()) {
      picture.ReleaseImage(true);
      return ReadFailure(frame.unreadable);
    }
    const bool bilevel = IsBlackWhite(frame.palette);
    if (!AllocateDecodedPicture(picture, frame.width, frame.height, bilevel ? px1g : px24RGB)) {
      return ReadFailure("GIF: frame " + std::to_string(index + 1) + " of " + std::to_string(frame.width) +
                         " x " + std::to_string(frame.height) + " pixels cannot be held");
    }
    if (!MoveTo(index) || !DecodeFrame(index, frame, bilevel, picture)) {
      decoder_.Close();  // its position is unknown after a failure
      picture.ReleaseImage(true);
      return false;
    }
    next_frame_ = index + 1;
    return true;
  }

 private:
  // Ends the list with an entry that cannot be read and says why.
  void EndListWith(std::string reason) {
    Frame end;
    end.unreadable = std::move(reason);
    frames_.push_back(std::move(end));
  }

  std::string AfterFrames() const {
    return frames_.empty() ? "before the first frame" : "after frame " + std::to_string(frames_.size());
  }

  void ListFrames(GifHandle& scan, const std::vector<ColorTriple>& global) {
    GifFileType* gif = scan.get();
    GraphicsControlBlock control{};
    bool has_control = false;
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      switch (NextRecord(scan, data_, type)) {
        case NextBlock::kEnd: return;
        case NextBlock::kSecondHeader:
          return EndListWith("GIF: a second GIF header (files joined end to end) comes " + AfterFrames() +
                             "; the frames after it are not read");
        case NextBlock::kRecord: break;
      }
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
          return EndListWith(GifFailure(scan, data_, "the extension block " + AfterFrames()) +
                             "; the frames after it are not read");
        }
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
          has_control = DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK;
        }
        const bool read = code == COMMENT_EXT_FUNC_CODE ? ReadComment(gif, block) : SkipExtension(gif, block);
        if (!read) {
          return EndListWith(GifFailure(scan, data_, "the extension block " + AfterFrames()) +
                             "; the frames after it are not read");
        }
        continue;
      }
      if (DGifGetImageHeader(gif) == GIF_ERROR) {
        return EndListWith(GifFailure(scan, data_, "the image descriptor " + AfterFrames()) +
                           "; the frames after it are not read");
      }
      if (frames_.size() == kMaxFrames) {
        return EndListWith("GIF: more than " + std::to_string(kMaxFrames) + " frames; the frames after frame " +
                           std::to_string(kMaxFrames) + " are not read");
      }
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
  // compressed data next. The listing walked the same blocks, so a failure
  // here is data that changed under the reader.
  bool MoveTo(int index) {
    const auto lost = [] { return ReadFailure("GIF: the file changed while it was read"); };
    if (!decoder_.get() || index < next_frame_) {
      decoder_.Close();
      if (!decoder_.Open(data_)) return lost();
      next_frame_ = 0;
    }
    GifFileType* gif = decoder_.get();
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (NextRecord(decoder_, data_, type) != NextBlock::kRecord) return lost();
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR || !SkipExtension(gif, block)) return lost();
        continue;
      }
      if (DGifGetImageHeader(gif) == GIF_ERROR) return lost();
      if (next_frame_ == index) return true;
      if (!SkipImageData(gif)) return lost();
      ++next_frame_;
    }
  }

  bool DecodeFrame(int index, const Frame& frame, bool bilevel, ImageBuffer& picture) {
    GifFileType* gif = decoder_.get();
    const std::string what = "frame " + std::to_string(index + 1) + ": the image data";
    if (gif->Image.Width != frame.width || gif->Image.Height != frame.height) {
      return ReadFailure("GIF: the file changed while it was read");
    }
    ColorTriple palette[256] = {};
    std::copy(frame.palette.begin(), frame.palette.end(), palette);
    const int transparent = frame.has_control ? frame.control.TransparentColor : NO_TRANSPARENT_COLOR;
    ImageBuffer* alpha = nullptr;
    if (transparent >= 0) {
      alpha = picture.AlphaPlane();
      if (!alpha) {
        return ReadFailure("GIF: no room for the transparency of frame " + std::to_string(index + 1));
      }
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
          if (DGifGetLine(gif, line.data(), frame.width) == GIF_ERROR) {
            return ReadFailure(GifFailure(decoder_, data_, what));
          }
          put_row(y);
        }
      }
    } else {
      for (int y = 0; y < frame.height; ++y) {
        if (DGifGetLine(gif, line.data(), frame.width) == GIF_ERROR) {
          return ReadFailure(GifFailure(decoder_, data_, what));
        }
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
  std::string open_failure_;

  GifHandle decoder_;
  int next_frame_ = 0;  // frame whose descriptor the decoder meets next
};

}  // namespace

// Never null: data that is no GIF gives a reader without frames.
std::unique_ptr<PageReader> OpenGifFrames(ByteSpan data) {
  auto reader = std::make_unique<GifFrameReader>(data);
  if (reader->Open()) return reader;
  auto empty = std::make_unique<GifFrameReader>(ByteSpan{});
  empty->SetOpenFailure("GIF: the header, screen descriptor or global colour table is damaged");
  return empty;
}

}  // namespace quorrel
