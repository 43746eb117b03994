/*
 * Holds a 24-bit device bitmap, the buffer wrapped around it and a processor created on first
 * request, and relays events. The three handler setters keep their handler and pass it on to the
 * processor if one exists, so a handler set before or after Processor() reaches it. Subscribers
 * are kept once each and hear of destruction through ViewChanged(true).
 */
#include "core/image_view.h"

#include <algorithm>

namespace quorrel {

ImageView::ImageView() : bitmap_(1, 1, pf24bit) {
  // bitmap_ is declared before buffer_, so it already exists when the buffer wraps it.
  buffer_.WrapDeviceBitmap(&bitmap_, true);
  Clear(MakeColorValue(255, 255, 255));
}

ImageView::~ImageView() {
  // A handler may detach itself, so walk a copy.
  std::vector<ImageProcessor*> subscribers = subscribers_;
  // Cleared before the calls, so a handler that unsubscribes erases from an empty list, not from
  // the one being walked.
  subscribers_.clear();
  for (ImageProcessor* processor : subscribers) processor->ViewChanged(true);
  processor_.reset();
}

ImageProcessor* ImageView::Processor() {
  if (!processor_) {
    processor_ = std::make_unique<ImageProcessor>(this);
    processor_->SetAttachedView(this);
    processor_->SetOnProgress(on_progress_);
    processor_->SetOnFinishWork(on_finish_work_);
    processor_->SetOnSaveUndo(on_save_undo_);
  }
  return processor_.get();
}

void ImageView::Update() {
  if (on_update_) on_update_(this);
}

void ImageView::SignalImageChange() {
  if (on_image_change_) on_image_change_(this);
}

bool ImageView::IsEmpty() const { return buffer_.Width() <= 1 && buffer_.Height() <= 1; }

void ImageView::Clear(ColorValue background) {
  buffer_.AllocateImage(1, 1, px24RGB);
  buffer_.FillWith(background);
  Update();
}

void ImageView::SetOnProgress(ProgressEvent handler) {
  on_progress_ = std::move(handler);
  if (processor_) processor_->SetOnProgress(on_progress_);
}

void ImageView::SetOnFinishWork(NotifyEvent handler) {
  on_finish_work_ = std::move(handler);
  if (processor_) processor_->SetOnFinishWork(on_finish_work_);
}

void ImageView::SetOnSaveUndo(SaveUndoEvent handler) {
  on_save_undo_ = std::move(handler);
  if (processor_) processor_->SetOnSaveUndo(on_save_undo_);
}

void ImageView::Subscribe(ImageProcessor* processor) {
  if (std::find(subscribers_.begin(), subscribers_.end(), processor) == subscribers_.end())
    subscribers_.push_back(processor);
}

void ImageView::Unsubscribe(ImageProcessor* processor) {
  std::erase(subscribers_, processor);
}

}  // namespace quorrel
