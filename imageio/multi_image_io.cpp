#include "imageio/multi_image_io.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "imageio/detect.h"
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"
#include "imageio/format_table.h"
#include "imageio/formats/readers.h"
#include "imageio/mapped_file.h"
#include "imageio/path_extension.h"
#include "imageio/resolution.h"
#include "imageio/thumbnail_list.h"

namespace quorrel {
namespace {

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

// The format whose descriptor routes files of this extension to its page
// loading; nullptr when none does.
const FormatDescriptor* RoutedFormat(const std::string& extension) {
  for (const FormatDescriptor* format : RegisteredFormats()) {
    for (std::string_view routed : format->routed_extensions) {
      if (routed == extension) return format;
    }
  }
  return nullptr;
}

// --- GIF compositing -----------------------------------------------------------

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

ColorValue ValueOf(ColorTriple color) { return MakeColorValue(color.red, color.green, color.blue); }

// A frame in px24RGB for drawing; bilevel frames are expanded here so that
// drawing does not depend on the conversions of other formats.
bool ToRgb(ImageBuffer& frame, ImageBuffer& rgb) {
  if (frame.PixelFormat() == px24RGB) {
    rgb.AssignFrom(frame);
    return true;
  }
  if (frame.PixelFormat() == px1g) {
    if (!rgb.AllocateImage(frame.Width(), frame.Height(), px24RGB)) return false;
    for (int y = 0; y < frame.Height(); ++y) {
      const uint8_t* bits = frame.Scanline(y);
      std::vector<uint8_t> row(bits, bits + frame.RowDataLength());
      uint8_t* out = rgb.Scanline(y);
      for (int x = 0; x < frame.Width(); ++x) {
        const uint8_t value = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        std::memset(out + 3 * x, value, 3);
      }
    }
    if (frame.HasAlphaPlane()) rgb.AlphaPlane()->AssignFrom(*frame.ExistingAlphaPlane());
    return true;
  }
  rgb.AssignFrom(frame);
  return rgb.ConvertTo(px24RGB);
}

// The logical screen of an animated GIF as the frames are drawn on it.
class GifCanvas {
 public:
  // Draws `frame` (record `params`) on the canvas of at least width x height
  // pixels; false when the canvas cannot be had.
  bool Draw(ImageBuffer& frame, IOParams& params, int width, int height);
  ImageBuffer& picture() { return canvas_; }

 private:
  void Dispose(ColorTriple background);
  bool Enlarge(int width, int height, ColorTriple background);

  ImageBuffer canvas_;
  bool empty_ = true;
  Rect previous_;
  int previous_disposal_ = -1;
};

void FillRect(ImageBuffer& canvas, Rect rect, ColorTriple color, uint8_t alpha) {
  const int x0 = std::max(0, rect.x);
  const int y0 = std::max(0, rect.y);
  const int x1 = std::min<int64_t>(canvas.Width(), int64_t{rect.x} + rect.width);
  const int y1 = std::min<int64_t>(canvas.Height(), int64_t{rect.y} + rect.height);
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = canvas.Scanline(y);
    for (int x = x0; x < x1; ++x) {
      row[3 * x] = color.blue;
      row[3 * x + 1] = color.green;
      row[3 * x + 2] = color.red;
    }
  }
  ImageBuffer* plane = canvas.AlphaPlane();
  for (int y = y0; y < y1; ++y) {
    if (x1 > x0) std::memset(plane->Scanline(y) + x0, alpha, x1 - x0);
  }
}

void GifCanvas::Dispose(ColorTriple background) {
  if (previous_disposal_ == 2) FillRect(canvas_, previous_, background, 0);
}

bool GifCanvas::Enlarge(int width, int height, ColorTriple background) {
  ImageBuffer larger;
  if (!larger.AllocateImage(width, height, px24RGB)) return false;
  larger.FillWith(ValueOf(background));
  ImageBuffer* larger_alpha = larger.AlphaPlane();
  larger_alpha->FillWith(0);
  ImageBuffer* alpha = canvas_.AlphaPlane();
  for (int y = 0; y < canvas_.Height(); ++y) {
    std::memcpy(larger.Scanline(y), canvas_.Scanline(y), canvas_.RowDataLength());
    std::memcpy(larger_alpha->Scanline(y), alpha->Scanline(y), alpha->RowDataLength());
  }
  canvas_.AssignFrom(larger);
  return true;
}

bool GifCanvas::Draw(ImageBuffer& frame, IOParams& params, int width, int height) {
  const ColorTriple background = params.gif_background;
  if (!empty_) Dispose(background);
  if (empty_) {
    if (!PixelCountAllowed(width, height) || !canvas_.AllocateImage(width, height, px24RGB)) {
      return false;
    }
    canvas_.FillWith(ValueOf(background));
    canvas_.AlphaPlane()->FillWith(0);
    empty_ = false;
  }
  if (canvas_.PixelFormat() != px24RGB && !canvas_.ConvertTo(px24RGB)) return false;
  if (canvas_.Width() < width || canvas_.Height() < height) {
    if (!PixelCountAllowed(std::max(width, canvas_.Width()), std::max(height, canvas_.Height())) ||
        !Enlarge(std::max(width, canvas_.Width()), std::max(height, canvas_.Height()), background)) {
      return false;
    }
  }
  ImageBuffer rgb;
  if (!ToRgb(frame, rgb)) return false;
  const ImageBuffer* frame_alpha = rgb.ExistingAlphaPlane();
  ImageBuffer* canvas_alpha = canvas_.AlphaPlane();
  const Rect rect{params.gif_x_offset, params.gif_y_offset, rgb.Width(), rgb.Height()};
  const int x0 = std::max(0, rect.x);
  const int y0 = std::max(0, rect.y);
  const int x1 = std::min<int64_t>(canvas_.Width(), int64_t{rect.x} + rect.width);
  const int y1 = std::min<int64_t>(canvas_.Height(), int64_t{rect.y} + rect.height);
  for (int y = y0; y < y1; ++y) {
    const uint8_t* source = rgb.Scanline(y - rect.y);
    std::vector<uint8_t> source_row(source, source + rgb.RowDataLength());
    std::vector<uint8_t> alpha_row(rgb.Width(), 255);
    if (frame_alpha != nullptr) {
      const uint8_t* a = const_cast<ImageBuffer*>(frame_alpha)->Scanline(y - rect.y);
      std::copy(a, a + rgb.Width(), alpha_row.begin());
    }
    uint8_t* target = canvas_.Scanline(y);
    for (int x = x0; x < x1; ++x) {
      const int fx = x - rect.x;
      const unsigned a = alpha_row[fx];
      for (int c = 0; c < 3; ++c) {
        target[3 * x + c] = static_cast<uint8_t>(
            (source_row[3 * fx + c] * a + target[3 * x + c] * (255 - a) + 127) / 255);
      }
    }
    uint8_t* target_alpha = canvas_alpha->Scanline(y);
    for (int x = x0; x < x1; ++x) {
      target_alpha[x] = std::max(target_alpha[x], alpha_row[x - rect.x]);
    }
  }
  canvas_.SetAlphaFull(false);
  previous_ = rect;
  previous_disposal_ = params.gif_disposal_method;
  params.gif_disposal_method = 2;
  params.gif_x_offset = 0;
  params.gif_y_offset = 0;
  return true;
}

// The frames of a DICOM file share one size: all of them are checked
// against the budget once the first is read, before the second is decoded.
bool FramesFitTheBudget(const PageReader& reader, const ImageBuffer& first) {
  const int64_t frames = reader.PageCount();
  if (frames <= 1) return true;
  const int64_t area = int64_t{first.Width()} * first.Height();
  const int64_t claimed = area > 0 && frames > INT64_MAX / area ? -1 : frames * area;
  return ClaimedPixelsAllowed(claimed, std::to_string(frames) + " frames of " +
                                           std::to_string(first.Width()) + " x " +
                                           std::to_string(first.Height()));
}

}  // namespace

// A file whose content names a format of several pictures is loaded as that
// format; any other is routed by its extension: to the format that routes
// it, else to the single-image reader when the format table reads the
// extension, else to the media libraries.
void MultiImageIO::AddFramesFromFile(const std::string& name) {
  if (list_ == nullptr) return;
  aborted_ = false;
  placeholders_ = 0;
  file_name_ = name;
  failure_reason_.clear();
  ClearReadFailure();
  // Every picture the file gives counts against one budget.
  const FilePixelAccount account;
  const FormatDescriptor* detected = FindDescriptor(DetectFileType(name, false));
  if (detected != nullptr && detected->loading != PageLoading::kSingle) {
    Load(*detected);
  } else if (IsBlank(name)) {
    aborted_ = true;
  } else if (const FormatDescriptor* routed = RoutedFormat(LowerCaseExtension(name))) {
    Load(*routed);
  } else if (const FileFormatInfo* record = FindFormatByExtension(LowerCaseExtension(name));
             record != nullptr && record->can_read) {
    LoadSingleImage();
  } else {
    LoadVideo();
  }
  FinishWork();
}

void MultiImageIO::Load(const FormatDescriptor& format) {
  switch (format.loading) {
    case PageLoading::kSingle: LoadSingleImage(); break;
    case PageLoading::kPages:
    case PageLoading::kPagesFirstAlways: LoadPages(format); break;
    case PageLoading::kFramesOnScreen: LoadGifFrames(); break;
    case PageLoading::kVideoFrames: LoadAviFrames(); break;
  }
}

int MultiImageIO::InsertionPoint() const {
  return list_->CurrentItem() >= 0 ? list_->CurrentItem() : list_->ItemCount();
}

void MultiImageIO::LoadPages(const FormatDescriptor& format) {
  aborted_ = false;
  // Opened once for all pages; a missing file raises IoError to the caller.
  const MappedFile file(file_name_);
  std::unique_ptr<PageReader> reader = format.open_pages(file.bytes());
  const int file_type = format.file_type;
  if (reader == nullptr) {
    Fail(0, 0);
    return;
  }
  UpdateSuspension suspension(*list_);
  // TIFF and icon files read their first page whatever the count says;
  // their count is known once that page is read.
  const bool first_page_always = format.loading == PageLoading::kPagesFirstAlways;
  int count = reader->PageCount();
  int p = InsertionPoint();
  for (int k = 0;; ++k) {
    if (first_page_always ? k > 0 && (k >= count || aborted_) : k >= count) break;
    list_->InsertItem(p);
    IOParams& record = list_->Item(p).params;
    record.image_index = k;
    record.native_pixel_format = false;
    ImageBuffer picture;
    // A complaint about an earlier page that was read after all is not the
    // reason of this one.
    if (k > 0) ClearReadFailure();
    if (!reader->ReadPage(k, picture, record) || picture.IsEmpty()) {
      Fail(k, reader->PageCount());
    } else if (k == 0 && format.pages_share_one_size && !FramesFitTheBudget(*reader, picture)) {
      // All pages have the first one's size (DICOM frames, animation
      // canvases): refused before the second one is decoded.
      Fail(0, 0);
    }
    ChargePixels(picture.Width(), picture.Height());
    if (first_page_always) count = reader->PageCount();
    if (file_type != ftIcon) {
      if (record.dpi_x < 2) record.dpi_x = kDefaultDpi;
      if (record.dpi_y < 2) record.dpi_y = kDefaultDpi;
    }
    record.file_type = file_type;
    record.file_name = file_name_;
    if (aborted_) {
      list_->DeleteItem(p);
      break;
    }
    if (first_page_always && count == 0) {
      list_->DeleteItem(p);
    } else {
      // The decoded page itself, not a copy: a page is never held twice.
      list_->SetItemPictureTaking(p, picture);
    }
    Progress(k, count);
    ++p;
  }
}

void MultiImageIO::LoadGifFrames() {
  aborted_ = false;
  const MappedFile file(file_name_);
  std::unique_ptr<PageReader> reader = OpenGifFrames(file.bytes());
  if (reader == nullptr) {
    Fail(0, 0);
    return;
  }
  UpdateSuspension suspension(*list_);
  GifCanvas canvas;
  int count = reader->PageCount();
  int p = InsertionPoint();
  for (int k = 0;; ++k) {
    if (k > 0 && (k >= count || aborted_)) break;
    list_->InsertItem(p);
    IOParams& record = list_->Item(p).params;
    record.image_index = k;
    record.native_pixel_format = false;
    ImageBuffer frame;
    if (k > 0) ClearReadFailure();
    if (!reader->ReadPage(k, frame, record) || frame.IsEmpty()) Fail(k, reader->PageCount());
    count = reader->PageCount();
    ImageBuffer* result = &frame;
    PixelFormatValue format = frame.PixelFormat();
    const int width = std::max(record.gif_screen_width, frame.Width());
    const int height = std::max(record.gif_screen_height, frame.Height());
    // Every item shows the logical screen: frames of an animation are drawn
    // on it in turn, and so is a single frame that does not cover it.
    const bool covers_screen = record.gif_x_offset == 0 && record.gif_y_offset == 0 &&
                               frame.Width() == width && frame.Height() == height;
    if (!aborted_ && (count > 1 || !covers_screen)) {
      // Every item is a whole screen: the file's claim is known from the
      // first frame on, before the frames are decoded.
      if (k == 0 && !ClaimedPixelsAllowed(int64_t{count} * width * height,
                                          std::to_string(count) + " frames on a screen of " +
                                              std::to_string(width) + " x " +
                                              std::to_string(height))) {
        Fail(0, 0);
      } else if (canvas.Draw(frame, record, width, height)) {
        result = &canvas.picture();
        ChargePixels(result->Width(), result->Height());
      } else {
        Fail(k, count);
      }
    } else if (!aborted_) {
      ChargePixels(frame.Width(), frame.Height());
    }
    record.file_type = ftGif;
    record.file_name = file_name_;
    if (aborted_) {
      list_->DeleteItem(p);
      break;
    }
    if (count > 0) {
      if (result != &frame) {
        // The item gets the composited screen in the frame's pixel format;
        // the canvas itself stays 24-bit so that later frames lose nothing.
        ImageBuffer composed;
        composed.AssignFrom(*result);
        if (format != px24RGB && !composed.ConvertTo(format)) composed.AssignFrom(*result);
        if (!composed.HasAlphaPlane()) {
          composed.AlphaPlane()->AssignFrom(*result->AlphaPlane());
        }
        list_->SetItemPictureTaking(p, composed);
      } else {
        list_->SetItemPicture(p, frame);
      }
    } else {
      list_->DeleteItem(p);
    }
    Progress(k, count);
    ++p;
  }
}

void MultiImageIO::LoadSingleImage() {
  const int index = InsertionPoint();
  list_->InsertItem(index);
  // The item stays with its placeholder; the flag tells the caller that
  // the reader failed.
  if (!list_->ReadItemFromFile(index, file_name_)) {
    Fail(0, 1);
    ++placeholders_;
  }
}

void MultiImageIO::LoadAviFrames() {
  aborted_ = false;
  std::unique_ptr<VideoFrameSource> source = OpenAviFrames(file_name_);
  if (source == nullptr) {
    // No file, no readable video stream or no decoder: the media framework
    // may still play it.
    aborted_ = true;
    LoadVideo();
    return;
  }
  UpdateSuspension suspension(*list_);
  const int64_t count = source->FrameCount();
  int p = InsertionPoint();
  for (int64_t k = 0; k < count; ++k) {
    ImageBuffer frame;
    IOParams frame_params;
    if (!source->ReadFrame(k, frame, frame_params) || frame.IsEmpty()) {
      Fail(static_cast<int>(std::min<int64_t>(k, INT32_MAX)),
           static_cast<int>(std::min<int64_t>(count, INT32_MAX)));
      break;
    }
    if (frame.PixelFormat() != px1g && frame.PixelFormat() != px24RGB &&
        !frame.ConvertTo(px24RGB)) {
      aborted_ = true;
      break;
    }
    ChargePixels(frame.Width(), frame.Height());
    list_->InsertItem(p);
    list_->SetItemPicture(p, frame);
    IOParams& record = list_->Item(p).params;
    record.bits_per_sample = frame_params.bits_per_sample;
    record.samples_per_pixel = frame_params.samples_per_pixel;
    record.dpi_x = kDefaultDpi;
    record.dpi_y = kDefaultDpi;
    record.width = frame.Width();
    record.height = frame.Height();
    record.file_type = ftAvi;
    record.file_name = file_name_;
    record.image_index = static_cast<int>(std::min<int64_t>(k, INT32_MAX));
    Progress(static_cast<int>(std::min<int64_t>(k, INT32_MAX)),
             static_cast<int>(std::min<int64_t>(count, INT32_MAX)));
    ++p;
    if (aborted_) break;
  }
}

void MultiImageIO::LoadVideo() {
  aborted_ = false;
  std::unique_ptr<VideoFrameSource> source = OpenVideo(file_name_);
  const int64_t count = source != nullptr ? source->FrameCount() : 0;
  if (count <= 0) {
    aborted_ = true;
    return;
  }
  UpdateSuspension suspension(*list_);
  int p = InsertionPoint();
  for (int64_t j = 0; j < count; ++j) {
    list_->InsertItem(p);
    IOParams& record = list_->Item(p).params;
    record.file_type = ftUnknown;
    record.file_name = file_name_;
    ImageBuffer frame;
    IOParams frame_params;
    if (!source->ReadFrame(j, frame, frame_params) || frame.IsEmpty()) {
      // A frame that cannot be grabbed leaves no empty item behind.
      Fail(static_cast<int>(std::min<int64_t>(j, INT32_MAX)),
           static_cast<int>(std::min<int64_t>(count, INT32_MAX)));
      list_->DeleteItem(p);
      break;
    }
    ChargePixels(frame.Width(), frame.Height());
    list_->SetItemPicture(p, frame);
    if (on_progress) on_progress(static_cast<int>(100.0 / static_cast<double>(count) * j));
    ++p;
    if (aborted_) break;
  }
}

void MultiImageIO::Progress(int k, int n) {
  if (!on_progress) return;
  on_progress(n > 0 ? static_cast<int>(k * (100.0 / n)) : 0);
}

void MultiImageIO::Fail(int k, int n) {
  aborted_ = true;
  if (!failure_reason_.empty()) return;
  failure_reason_ = ReadFailureReason();
  if (!failure_reason_.empty() && n > 1) {
    failure_reason_ = "picture " + std::to_string(k + 1) + " of " + std::to_string(n) + ": " +
                      failure_reason_;
  }
}

void MultiImageIO::FinishWork() {
  if (on_progress) on_progress(100);
  if (on_finish_work) on_finish_work();
}

}  // namespace quorrel
