#ifndef QUORREL_CORE_IMAGE_PROCESSOR_H_
#define QUORREL_CORE_IMAGE_PROCESSOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/image_buffer.h"
#include "core/image_cipher.h"
#include "core/pixel_format.h"
#include "core/platform_bitmap.h"

namespace quorrel {

class ImageView;

// What an undo snapshot holds. Every operation of this system snapshots
// the whole image (usImage); the other kinds belong to richer views.
enum UndoSource : uint8_t {
  usUnknown = 0,
  usImage = 1,
  usSelection = 2,
  usObject = 3,
  usLayer = 4,
  usFullLayer = 5,
  usObjectsAndLayers = 6,
};

// Events are called synchronously on the thread that runs the operation;
// an empty function is an unassigned event and is skipped.
using NotifyEvent = std::function<void(ImageProcessor* sender)>;
using SaveUndoEvent = std::function<void(ImageProcessor* sender, UndoSource source)>;

// The format CheckPixelFormat converts a buffer of format `current` to when
// `accepted` (not empty) lacks it: the first accepted place of the
// preference row of `current`, else the first accepted value of 10, 9, ...,
// 0. Nothing when no value is accepted.
std::optional<PixelFormatValue> ConversionTargetFor(PixelFormatValue current,
                                                    PixelFormatSet accepted);

// Runs the image operations (cipher, hidden data) on one image buffer: the
// buffer of an attached view, a device bitmap, a buffer handed to it, or an
// empty buffer of its own. Each changing operation runs in one frame:
// format check, undo snapshot, work, change notification, finish step.
class ImageProcessor {
 public:
  // Without an owner: an own empty buffer, AutoUndo off.
  ImageProcessor();
  // With an owner (the view that frees it): AutoUndo on.
  explicit ImageProcessor(ImageView* owner);
  // Works on `buffer` without owning it; AutoUndo off.
  explicit ImageProcessor(ImageBuffer& buffer);
  ~ImageProcessor();
  ImageProcessor(const ImageProcessor&) = delete;
  ImageProcessor& operator=(const ImageProcessor&) = delete;

  ImageView* Owner() const { return owner_; }

  // --- Attachment -----------------------------------------------------------
  ImageView* AttachedView() const { return view_; }
  // Works on the view's buffer from now on; none gives the processor a new
  // empty buffer of its own.
  void SetAttachedView(ImageView* view);
  PlatformBitmap* AttachedPicture() const { return picture_; }
  // The bitmap becomes the storage of the processor's own buffer; none
  // releases that buffer's image.
  void SetAttachedPicture(PlatformBitmap* bitmap);
  // Works on `buffer` without owning it and forgets view and picture; none
  // only releases an own buffer and keeps a view or picture attachment.
  void AttachBuffer(ImageBuffer* buffer);
  // The buffer operations work on; null when there is none.
  ImageBuffer* Buffer() const { return buffer_; }
  // Called by the attached view when its buffer was replaced or when it is
  // being destroyed.
  void ViewChanged(bool destroying);

  // --- Properties -----------------------------------------------------------
  bool AutoUndo() const { return auto_undo_; }
  void SetAutoUndo(bool on) { auto_undo_ = on; }
  int32_t UndoLimit() const { return undo_limit_; }
  void SetUndoLimit(int32_t limit) { undo_limit_ = limit; }
  bool AutoConvertFormat() const { return auto_convert_format_; }
  void SetAutoConvertFormat(bool on) { auto_convert_format_ = on; }

  const ProgressEvent& OnProgress() const { return on_progress_; }
  void SetOnProgress(ProgressEvent handler) { on_progress_ = std::move(handler); }
  const NotifyEvent& OnFinishWork() const { return on_finish_work_; }
  void SetOnFinishWork(NotifyEvent handler) { on_finish_work_ = std::move(handler); }
  const SaveUndoEvent& OnSaveUndo() const { return on_save_undo_; }
  void SetOnSaveUndo(SaveUndoEvent handler) { on_save_undo_ = std::move(handler); }

  // --- Frame ----------------------------------------------------------------
  // True when the buffer may be worked on, converting it first (with
  // AutoConvertFormat) when its format is not in `accepted`. The empty set
  // accepts every format. A conversion that fails answers false.
  bool CheckPixelFormat(PixelFormatSet accepted);
  // The attached view shows the buffer's new content.
  void NotifyChanged();
  // OnProgress(100), then OnFinishWork.
  void FinishWork();

  // --- Undo and redo --------------------------------------------------------
  // Snapshots the image under a caption; nothing for images narrower or
  // lower than 2 pixels.
  void PushCaptionedUndoSnapshot(std::string_view caption, UndoSource source);
  void PushUndoSnapshot(UndoSource source);
  bool HasUndoSnapshots() const { return !undo_.empty(); }
  int32_t UndoSnapshotCount() const { return static_cast<int32_t>(undo_.size()); }
  // Index 0 is the newest; the empty string for an index outside the list.
  std::string UndoSnapshotCaption(int32_t index) const;
  void DropNewestUndoSnapshot();
  void DropAllUndoSnapshots() { undo_.clear(); }
  // Copies snapshot `index` (0 = newest) back into the buffer; the entry
  // stays in the list.
  void RestoreUndoAt(int32_t index, bool save_redo);
  void RestoreNewestUndo(bool save_redo) { RestoreUndoAt(0, save_redo); }

  void PushCaptionedRedoSnapshot(std::string_view caption, UndoSource source);
  void PushRedoSnapshot(UndoSource source);
  bool HasRedoSnapshots() const { return !redo_.empty(); }
  int32_t RedoSnapshotCount() const { return static_cast<int32_t>(redo_.size()); }
  std::string RedoSnapshotCaption(int32_t index) const;
  void DropNewestRedoSnapshot();
  void DropAllRedoSnapshots() { redo_.clear(); }
  void RestoreRedoAt(int32_t index);
  void RestoreNewestRedo() { RestoreRedoAt(0); }

  // --- Cipher ---------------------------------------------------------------
  void Encrypt(std::string_view key_text);
  void Decrypt(std::string_view key_text);
  void EncryptWithKey(CipherKey key);
  void DecryptWithKey(CipherKey key);

  // --- Strong cipher (AES-256-XTS under an Argon2id key) ---------------------
  // The same frame, with the format check for px24RGB (a 1-bit or 32-bit
  // picture is converted first) and the captions "Encrypt" and "Decrypt".
  // Throws StrongCipherError before anything changes: for an empty key text
  // or one with a NUL byte (encryption only), and for a picture too small
  // for the cipher. DecryptStrong under a wrong key gives noise; the caller
  // checks the key first (encryption record or mode guess).
  void EncryptStrong(std::string_view key_text);
  void DecryptStrong(std::string_view key_text);

  // --- Hidden data (in the low bits of a px24RGB image's bytes) -------------
  // Returns `length`, or 0 when the image cannot be brought to px24RGB. A
  // null `data` writes zero bytes.
  int32_t WriteHiddenData(const uint8_t* data, int32_t length);
  int32_t WriteHiddenText(std::string_view text);
  // Data bytes that fit after the header; negative for tiny images.
  int32_t HiddenDataCapacity();
  // Stores at most `size` data bytes; returns the header's length when the
  // header is valid, else 0.
  int32_t ReadHiddenData(uint8_t* buffer, int32_t size);
  std::string ReadHiddenText();
  void RemoveHiddenData();

 private:
  struct Snapshot {
    std::unique_ptr<ImageBuffer> image;
    UndoSource source = usUnknown;
    std::string caption;
  };
  using SnapshotList = std::vector<Snapshot>;  // oldest first
  using RowTransform = void (*)(ImageBuffer&, const CipherKey&, ImageProcessor*,
                                const ProgressEvent&);

  void UseOwnBuffer();
  void ReleaseOwnBuffer();
  void Unsubscribe();
  // Takes the snapshot and appends it; false when nothing was appended.
  bool PushSnapshot(SnapshotList& list, UndoSource source);
  void RestoreFrom(const Snapshot& snapshot);
  void RunCipher(const CipherKey& key, std::string_view caption, RowTransform transform);
  void RunStrongCipher(std::string_view key_text, std::string_view caption, bool encrypt);
  // The writer without the frame's format check.
  void WriteHiddenStream(const uint8_t* data, int32_t length);

  ImageView* owner_ = nullptr;
  ImageView* view_ = nullptr;
  PlatformBitmap* picture_ = nullptr;
  std::unique_ptr<ImageBuffer> own_buffer_;
  ImageBuffer* buffer_ = nullptr;

  bool auto_undo_ = false;
  int32_t undo_limit_ = 1;
  bool auto_convert_format_ = true;
  ProgressEvent on_progress_;
  NotifyEvent on_finish_work_;
  SaveUndoEvent on_save_undo_;

  SnapshotList undo_;
  SnapshotList redo_;
};

}  // namespace quorrel

#endif  // QUORREL_CORE_IMAGE_PROCESSOR_H_
