// GIF89a through giflib: one image with a global colour table of 2^b
// entries chosen by the Quantizer, a graphic control extension always, and a
// comment extension (empty without comments) before the trailer.
#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"
#include "imageio/quantizer.h"

namespace quorrel {
namespace {

constexpr int kMaxSide = 65535;  // the descriptors hold 16-bit sizes

struct GifOutput {
  ByteStream* out;
  bool failed = false;
};

int WriteToStream(GifFileType* gif, const GifByteType* data, int length) {
  auto* output = static_cast<GifOutput*>(gif->UserData);
  if (output->failed || length < 0) return 0;
  if (!output->out->Write(data, static_cast<size_t>(length))) {
    output->failed = true;
    return 0;
  }
  return length;
}

// Closing writes the trailer; giflib frees the handle even when that fails.
struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

struct ColorMapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Rows in the order the file stores them: the four interlace passes, or
// top to bottom.
std::vector<int32_t> RowOrder(int32_t height, bool interlaced) {
  std::vector<int32_t> order;
  order.reserve(static_cast<size_t>(height));
  if (!interlaced) {
    for (int32_t r = 0; r < height; ++r) order.push_back(r);
    return order;
  }
  constexpr int32_t kStart[] = {0, 4, 2, 1};
  constexpr int32_t kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int32_t r = kStart[pass]; r < height; r += kStep[pass]) order.push_back(r);
  return order;
}

// The alpha plane of the picture, when it has one of the picture's size.
ImageBuffer* AlphaOf(ImageBuffer& input, ImageBuffer& picture) {
  ImageBuffer* alpha = input.ExistingAlphaPlane();
  if (alpha == nullptr) alpha = picture.ExistingAlphaPlane();
  if (alpha == nullptr || alpha->IsEmpty() || alpha->Width() != picture.Width() ||
      alpha->Height() != picture.Height())
    return nullptr;
  return alpha;
}

// A giflib call that failed: the stream's reason when the bytes did not go
// out, else giflib's.
void Check(int result, GifFileType* gif, const GifOutput& output) {
  if (result != GIF_ERROR) return;
  if (output.failed) CannotStore(ShortWriteReason(*output.out));
  const char* text = GifErrorString(gif->Error);
  CannotStore(std::string("GIF: ") + (text != nullptr ? text : "the encoder failed"));
}

}  // namespace

void WriteGif(ByteStream& out, ImageBuffer& input, const IOParams& params) {
  ImageBuffer work;
  ImageBuffer* picture = Rgb24Picture(input, work);
  CheckSides(*picture, kMaxSide, kMaxSide, "GIF");
  const int32_t width = picture->Width();
  const int32_t height = picture->Height();

  const int bits = params.bits_per_sample >= 1 && params.bits_per_sample <= 8 ? params.bits_per_sample : 8;
  const int colors = 1 << bits;
  ImageBuffer* alpha = AlphaOf(input, *picture);
  const bool transparent = alpha != nullptr;
  // A picture with alpha keeps the last index for its transparent pixels.
  const int chosen = transparent ? colors - 1 : colors;
  Quantizer quantizer(*picture, chosen);

  std::vector<GifColorType> table(static_cast<size_t>(colors), GifColorType{0, 0, 0});
  const std::vector<ColorTriple>& palette = quantizer.Palette();
  for (size_t i = 0; i < palette.size() && i < table.size(); ++i)
    table[i] = GifColorType{palette[i].red, palette[i].green, palette[i].blue};
  std::unique_ptr<ColorMapObject, ColorMapDeleter> color_map(GifMakeMapObject(colors, table.data()));
  if (color_map == nullptr) CannotStore("GIF: the encoder cannot be set up");

  // A colour the palette cannot hold takes index 0.
  auto mapped = [&quantizer](ColorTriple color) { return std::max(quantizer.IndexOf(color), 0); };
  const int background = mapped(params.gif_background);
  int transparent_index = 0;
  if (transparent) {
    transparent_index = colors - 1;
  } else if (params.gif_has_transparency) {
    transparent_index = mapped(params.gif_transparent_color);
  }

  GifOutput output{&out};
  int error = 0;
  GifHandle gif(EGifOpen(&output, WriteToStream, &error));
  if (gif == nullptr) CannotStore("GIF: the encoder cannot be set up");
  EGifSetGifVersion(gif.get(), params.gif_version != "GIF87a");

  Check(EGifPutScreenDesc(gif.get(), width, height, bits, background, color_map.get()), gif.get(),
        output);

  const bool has_transparency = transparent || params.gif_has_transparency;
  const GifByteType control[4] = {
      static_cast<GifByteType>(((params.gif_disposal_method & 7) << 2) | (has_transparency ? 1 : 0)),
      static_cast<GifByteType>(params.gif_delay & 0xFF),
      static_cast<GifByteType>((params.gif_delay >> 8) & 0xFF),
      static_cast<GifByteType>(transparent_index)};
  Check(EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, control), gif.get(), output);

  Check(EGifPutImageDesc(gif.get(), std::clamp(params.gif_x_offset, 0, kMaxSide),
                         std::clamp(params.gif_y_offset, 0, kMaxSide), width, height,
                         params.gif_interlaced, nullptr),
        gif.get(), output);

  std::vector<GifPixelType> line(static_cast<size_t>(width));
  for (int32_t r : RowOrder(height, params.gif_interlaced)) {
    quantizer.MapRow(picture->Scanline(r), width, line.data());
    if (alpha != nullptr) {
      const uint8_t* a = alpha->Scanline(r);
      for (int32_t x = 0; x < width; ++x)
        if (a[x] != 255) line[static_cast<size_t>(x)] = static_cast<GifPixelType>(transparent_index);
    }
    Check(EGifPutLine(gif.get(), line.data(), width), gif.get(), output);
  }

  Check(EGifPutExtensionLeader(gif.get(), COMMENT_EXT_FUNC_CODE), gif.get(), output);
  for (const std::string& comment : params.gif_comments) {
    // A sub-block holds at most 255 bytes: a longer comment takes several.
    // An empty comment is left out, since a zero length ends the extension.
    for (size_t at = 0; at < comment.size(); at += 255) {
      const size_t length = std::min<size_t>(comment.size() - at, 255);
      Check(EGifPutExtensionBlock(gif.get(), static_cast<int>(length), comment.data() + at),
            gif.get(), output);
    }
  }
  Check(EGifPutExtensionTrailer(gif.get()), gif.get(), output);

  GifFileType* raw = gif.release();
  error = 0;
  const bool closed = EGifCloseFile(raw, &error) == GIF_OK;
  if (output.failed) CannotStore(ShortWriteReason(out));
  if (!closed) {
    const char* text = GifErrorString(error);
    CannotStore(std::string("GIF: ") + (text != nullptr ? text : "the file cannot be closed"));
  }
}

}  // namespace quorrel
