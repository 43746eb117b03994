#ifndef QUORREL_CORE_IMAGE_VIEW_H_
#define QUORREL_CORE_IMAGE_VIEW_H_

#include <functional>
#include <memory>
#include <vector>

#include "core/image_buffer.h"
#include "core/image_processor.h"
#include "core/pixel_format.h"
#include "core/platform_bitmap.h"

namespace quorrel {

// The working view without its widget: a 24-bit device bitmap, the buffer
// that wraps it and the processor that works on that buffer. The widget
// that draws it assigns OnUpdate (repaint) and OnImageChange.
class ImageView {
 public:
  using ViewEvent = std::function<void(ImageView* sender)>;

  // Starts cleared to a 1 x 1 white picture.
  ImageView();
  ~ImageView();
  ImageView(const ImageView&) = delete;
  ImageView& operator=(const ImageView&) = delete;

  ImageBuffer* Buffer() { return &buffer_; }
  PlatformBitmap& Bitmap() { return bitmap_; }
  // Created on the first call, with this view as owner (so AutoUndo is on),
  // attached to this view; the same object on every later call.
  ImageProcessor* Processor();
  bool HasProcessor() const { return processor_ != nullptr; }

  // Repaint from the buffer (OnUpdate), and the image-change event.
  void Update();
  void SignalImageChange();

  // At most one pixel wide and at most one pixel high.
  bool IsEmpty() const;
  // Makes the picture 1 x 1 pixel of the background colour.
  void Clear(ColorValue background);

  void SetOnUpdate(ViewEvent handler) { on_update_ = std::move(handler); }
  void SetOnImageChange(ViewEvent handler) { on_image_change_ = std::move(handler); }
  // Setting one of these also sets it on an existing processor.
  const ProgressEvent& OnProgress() const { return on_progress_; }
  void SetOnProgress(ProgressEvent handler);
  const NotifyEvent& OnFinishWork() const { return on_finish_work_; }
  void SetOnFinishWork(NotifyEvent handler);
  const SaveUndoEvent& OnSaveUndo() const { return on_save_undo_; }
  void SetOnSaveUndo(SaveUndoEvent handler);

  // Processors attached to this view hear of a replaced buffer and of the
  // view's destruction through ViewChanged.
  void Subscribe(ImageProcessor* processor);
  void Unsubscribe(ImageProcessor* processor);

 private:
  PlatformBitmap bitmap_;
  ImageBuffer buffer_;
  std::vector<ImageProcessor*> subscribers_;
  ViewEvent on_update_;
  ViewEvent on_image_change_;
  ProgressEvent on_progress_;
  NotifyEvent on_finish_work_;
  SaveUndoEvent on_save_undo_;
  // Declared last so that it goes first, while the buffer still exists.
  std::unique_ptr<ImageProcessor> processor_;
};

}  // namespace quorrel

#endif  // QUORREL_CORE_IMAGE_VIEW_H_
