#include "imageio/multi_image_io.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "imageio/detect.h"
#include "imageio/file_type.h"
#include "imageio/format_table.h"
#include "imageio/formats/readers.h"
#include "imageio/mapped_file.h"
#include "imageio/thumbnail_list.h"

namespace quorrel {
namespace {

std::string LowerExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = path.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

bool IsBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isspace(c) != 0; });
}

bool AnyOf(const std::string& extension, std::initializer_list<const char*> list) {
  for (const char* item : list) {
    if (extension == item) return true;
  }
  return false;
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

}  // namespace

void MultiImageIO::AddFramesFromFile(const std::string& name) {
  if (list_ == nullptr) return;
  aborted_ = false;
  placeholders_ = 0;
  file_name_ = name;
  switch (DetectFileType(name, false)) {
    case ftTiff: LoadPages(PageKind::kTiff); break;
    case ftGif: LoadGifFrames(); break;
    case ftIcon: LoadPages(PageKind::kIcon); break;
    case ftAvi: LoadAviFrames(); break;
    case ftDcx: LoadPages(PageKind::kDcx); break;
    case ftDicom: LoadPages(PageKind::kDicom); break;
    default: {
      if (IsBlank(name)) {
        aborted_ = true;
        break;
      }
      const std::string extension = LowerExtensionOf(name);
      if (extension == ".gif") {
        LoadGifFrames();
      } else if (AnyOf(extension, {".tif", ".tiff", ".fax", ".g3f", ".g3n", ".xif"})) {
        LoadPages(PageKind::kTiff);
      } else if (extension == ".avi") {
        LoadAviFrames();
      } else if (extension == ".ico") {
        LoadPages(PageKind::kIcon);
      } else if (extension == ".dcx") {
        LoadPages(PageKind::kDcx);
      } else if (AnyOf(extension, {".dicom", ".dcm", ".dic", ".v2"})) {
        LoadPages(PageKind::kDicom);
      } else if (const FileFormatInfo* record = FindFormatByExtension(extension);
                 record != nullptr && record->can_read) {
        LoadSingleImage();
      } else {
        LoadVideo();
      }
    }
  }
  FinishWork();
}

int MultiImageIO::InsertionPoint() const {
  return list_->CurrentItem() >= 0 ? list_->CurrentItem() : list_->ItemCount();
}

void MultiImageIO::LoadPages(PageKind kind) {
  aborted_ = false;
  // Opened once for all pages; a missing file raises IoError to the caller.
  const MappedFile file(file_name_);
  std::unique_ptr<PageReader> reader;
  int file_type = ftUnknown;
  switch (kind) {
    case PageKind::kTiff: reader = OpenTiffPages(file.bytes()); file_type = ftTiff; break;
    case PageKind::kIcon: reader = OpenIconImages(file.bytes()); file_type = ftIcon; break;
    case PageKind::kDcx: reader = OpenDcxPages(file.bytes()); file_type = ftDcx; break;
    case PageKind::kDicom: reader = OpenDicomFrames(file.bytes()); file_type = ftDicom; break;
  }
  if (reader == nullptr) {
    aborted_ = true;
    return;
  }
  UpdateSuspension suspension(*list_);
  // TIFF and icon files read their first page whatever the count says;
  // their count is known once that page is read.
  const bool first_page_always = kind == PageKind::kTiff || kind == PageKind::kIcon;
  int count = reader->PageCount();
  int p = InsertionPoint();
  for (int k = 0;; ++k) {
    if (first_page_always ? k > 0 && (k >= count || aborted_) : k >= count) break;
    list_->InsertItem(p);
    IOParams& record = list_->Item(p).params;
    record.image_index = k;
    record.native_pixel_format = false;
    ImageBuffer picture;
    if (!reader->ReadPage(k, picture, record) || picture.IsEmpty()) aborted_ = true;
    if (first_page_always) count = reader->PageCount();
    if (kind != PageKind::kIcon) {
      if (record.dpi_x < 2) record.dpi_x = 300;
      if (record.dpi_y < 2) record.dpi_y = 300;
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
      list_->SetItemPicture(p, picture);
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
    aborted_ = true;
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
    if (!reader->ReadPage(k, frame, record) || frame.IsEmpty()) aborted_ = true;
    count = reader->PageCount();
    ImageBuffer* result = &frame;
    PixelFormatValue format = frame.PixelFormat();
    if (!aborted_ && count > 1) {
      const int width = std::max(record.gif_screen_width, frame.Width());
      const int height = std::max(record.gif_screen_height, frame.Height());
      if (canvas.Draw(frame, record, width, height)) {
        result = &canvas.picture();
      } else {
        aborted_ = true;
      }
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
        list_->SetItemPicture(p, composed);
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
    aborted_ = true;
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
      aborted_ = true;
      break;
    }
    if (frame.PixelFormat() != px1g && frame.PixelFormat() != px24RGB &&
        !frame.ConvertTo(px24RGB)) {
      aborted_ = true;
      break;
    }
    list_->InsertItem(p);
    list_->SetItemPicture(p, frame);
    IOParams& record = list_->Item(p).params;
    record.bits_per_sample = frame_params.bits_per_sample;
    record.samples_per_pixel = frame_params.samples_per_pixel;
    record.dpi_x = 300;
    record.dpi_y = 300;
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
      aborted_ = true;
      list_->DeleteItem(p);
      break;
    }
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

void MultiImageIO::FinishWork() {
  if (on_progress) on_progress(100);
  if (on_finish_work) on_finish_work();
}

}  // namespace quorrel
