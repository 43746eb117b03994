#ifndef QUORREL_IMAGEIO_FORMATS_READERS_H_
#define QUORREL_IMAGEIO_FORMATS_READERS_H_

// The decoders of every readable format. Each takes the whole file's bytes,
// delivers px24RGB (px1g for bilevel pictures) with an alpha plane where the
// file has transparency, fills the record with what it learned, and returns
// false (or a page count of 0) when the data cannot be decoded, having said
// why through ReadFailure where it knows. No decoder throws, trusts a size
// field before checking it against the data, or allocates a picture beyond
// what is left of the file's pixel budget.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/image_buffer.h"
#include "imageio/io_params.h"

namespace quorrel {

using ByteSpan = std::span<const uint8_t>;

// --- Pixel budget ---------------------------------------------------------
// The most pixels that one file may deliver, all its pages, frames and
// images together. The default, 256 megapixels (of 10^6 pixels), keeps one
// file under 1 GiB of pictures at three colour bytes and one alpha byte per
// pixel. A process-wide setting: the command line's --max-megapixels and
// the window's preference set it.
inline constexpr int64_t kPixelsPerMegapixel = 1000000;
inline constexpr int64_t kDefaultPixelBudget = 256 * kPixelsPerMegapixel;
int64_t MaxReadablePixels();
void SetMaxReadablePixels(int64_t pixels);

// The account of the file being loaded on this thread: opened by the
// loaders for the time one file is read, charged with every picture the
// file delivers. Outside any account a picture may use the whole budget.
class FilePixelAccount {
 public:
  FilePixelAccount();
  ~FilePixelAccount();
  FilePixelAccount(const FilePixelAccount&) = delete;
  FilePixelAccount& operator=(const FilePixelAccount&) = delete;

 private:
  int64_t saved_used_;
  bool saved_open_;
};
// Adds a delivered picture of width x height to the open account.
void ChargePixels(int64_t width, int64_t height);
// What is left of the budget for the file being loaded.
int64_t RemainingPixels();

// True when width x height is positive and within what is left of the
// budget. A size over the budget also records the budget's reason.
bool PixelCountAllowed(int64_t width, int64_t height);
// The same for `pixels` claimed at once (all frames of a file, say; a
// negative count stands for a product past 2^63), with `what` describing
// them in the reason ("1000 frames on a screen of 2048 x 2048").
bool ClaimedPixelsAllowed(int64_t pixels, const std::string& what);

// --- Failure reasons ----------------------------------------------------------
// Why the last decoding on this thread failed, in the words of our decoder
// or of its library ("PNG: IDAT: CRC error"); empty when no reason was
// given. The loaders clear it before each file and pass it on.
const std::string& ReadFailureReason();
void ClearReadFailure();
// Records `reason` unless one is recorded already (the first failure is the
// cause, later ones its consequences) and returns false, so that a decoder
// can `return ReadFailure("...")`.
bool ReadFailure(const std::string& reason);

// --- Files with several pages, frames or images ----------------------------
// Opened once; each page decoded once. The data must outlive the reader.
class PageReader {
 public:
  virtual ~PageReader() = default;
  // Pages, frames or images of the file; known once the reader is open.
  virtual int PageCount() const = 0;
  // Decodes page `index` into `picture` and fills `params`.
  virtual bool ReadPage(int index, ImageBuffer& picture, IOParams& params) = 0;
};

std::unique_ptr<PageReader> OpenTiffPages(ByteSpan data);
// Bare GIF frames (not composited); fills the logical screen size, frame
// offset, disposal method, background and transparent colour into params;
// the transparent colour becomes the alpha plane.
std::unique_ptr<PageReader> OpenGifFrames(ByteSpan data);
std::unique_ptr<PageReader> OpenIconImages(ByteSpan data);  // ICO and CUR
std::unique_ptr<PageReader> OpenDcxPages(ByteSpan data);
std::unique_ptr<PageReader> OpenDicomFrames(ByteSpan data);
// WebP: a still picture, or every frame of an animation drawn on its canvas.
std::unique_ptr<PageReader> OpenWebpFrames(ByteSpan data);
// HEIC and AVIF: every top-level image of the file.
std::unique_ptr<PageReader> OpenHeifImages(ByteSpan data);
// JPEG XL: every displayed frame.
std::unique_ptr<PageReader> OpenJxlFrames(ByteSpan data);

// --- Single pictures -----------------------------------------------------
bool ReadJpeg(ByteSpan data, ImageBuffer& picture, IOParams& params);
// A JPEG stream inside another format, which may say what the components of
// a three-component stream without JFIF or Adobe marker hold.
enum class JpegStreamColours { kAsMarked, kRgb, kYcbcr };
bool ReadJpegStream(ByteSpan data, JpegStreamColours colours, ImageBuffer& picture,
                    IOParams& params);
bool ReadPng(ByteSpan data, ImageBuffer& picture, IOParams& params);
bool ReadBmp(ByteSpan data, ImageBuffer& picture, IOParams& params);
// A bitmap without the 14-byte file header, as the clipboard holds it: a
// core, info, V4 or V5 header, masks and colour table, then the pixels.
bool ReadDib(ByteSpan data, ImageBuffer& picture, IOParams& params);
bool ReadPcx(ByteSpan data, ImageBuffer& picture, IOParams& params);
bool ReadTarga(ByteSpan data, ImageBuffer& picture, IOParams& params);
bool ReadPnm(ByteSpan data, ImageBuffer& picture, IOParams& params);
bool ReadWbmp(ByteSpan data, ImageBuffer& picture, IOParams& params);
bool ReadJpeg2000(ByteSpan data, ImageBuffer& picture, IOParams& params);  // JP2 and J2K
bool ReadCameraRaw(ByteSpan data, ImageBuffer& picture, IOParams& params);
bool ReadPsd(ByteSpan data, ImageBuffer& picture, IOParams& params);
bool ReadWmf(ByteSpan data, ImageBuffer& picture, IOParams& params);
bool ReadEmf(ByteSpan data, ImageBuffer& picture, IOParams& params);
bool ReadHdPhoto(ByteSpan data, ImageBuffer& picture, IOParams& params);
// Whether the camera-raw decoder identifies the data (detection's last step).
bool IsCameraRaw(ByteSpan data);

// --- Video ------------------------------------------------------------------
// Frames of a video file through the media libraries.
class VideoFrameSource {
 public:
  virtual ~VideoFrameSource() = default;
  virtual int64_t FrameCount() const = 0;
  // Frame k as a picture: px1g for 1-bit frames, px24RGB otherwise; fills
  // params with the frame's sample layout and size.
  virtual bool ReadFrame(int64_t index, ImageBuffer& picture, IOParams& params) = 0;
};

// AVI through its own index (nullptr when the file has no readable video
// stream or no decoder, so that the caller falls back to OpenVideo).
std::unique_ptr<VideoFrameSource> OpenAviFrames(const std::string& path);
// Any other video (nullptr when the file cannot be played).
std::unique_ptr<VideoFrameSource> OpenVideo(const std::string& path);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_READERS_H_
