#include "imageio/multi_image_io.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "imageio/detect.h"
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"
#include "imageio/format_table.h"
#include "imageio/frame_compositor.h"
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
    case PageLoading::kPagesFirstAlways:
    case PageLoading::kFramesOnScreen: LoadPages(format); break;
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
  // The frames of an animation are drawn on its logical screen; the pages
  // of other formats become items as they are read.
  std::optional<FrameCompositor> compositor;
  if (format.loading == PageLoading::kFramesOnScreen) compositor.emplace();
  // TIFF, icon and GIF files read their first page whatever the count
  // says; their count is known once that page is read.
  const bool first_page_always = format.loading == PageLoading::kPagesFirstAlways ||
                                 format.loading == PageLoading::kFramesOnScreen;
  // Icons keep the resolution their entries give, even none; a GIF has none
  // to give.
  const bool default_dpi = file_type != ftIcon && !compositor.has_value();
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
    if (!reader->ReadPage(k, picture, record) || picture.IsEmpty()) Fail(k, reader->PageCount());
    if (first_page_always) count = reader->PageCount();
    if (aborted_) {
      // Nothing of the page is kept.
    } else if (compositor.has_value()) {
      switch (compositor->Compose(k, count, picture, record)) {
        case FrameCompositor::Outcome::kAsRead:
        case FrameCompositor::Outcome::kOnScreen: break;
        case FrameCompositor::Outcome::kClaimRefused: Fail(0, 0); break;
        case FrameCompositor::Outcome::kFailed: Fail(k, count); break;
      }
    } else if (k == 0 && format.pages_share_one_size && !FramesFitTheBudget(*reader, picture)) {
      // All pages have the first one's size (DICOM frames, animation
      // canvases): refused before the second one is decoded.
      Fail(0, 0);
    }
    if (!aborted_) ChargePixels(picture.Width(), picture.Height());
    if (default_dpi) {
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
