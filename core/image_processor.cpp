/*
 * Runs cipher work and undo history on one image buffer, which buffer_ points at: the processor's
 * own buffer, an attached view's buffer, a device bitmap wrapped in the own buffer, or a buffer
 * handed in. The attachment methods keep view_, picture_, own_buffer_ and buffer_ consistent, and
 * the view is subscribed only while attached. Each changing operation passes CheckPixelFormat
 * first, since that rejects a null buffer and rewraps an attached bitmap. It then pushes an undo
 * snapshot, transforms, and ends with NotifyChanged and FinishWork.
 */
#include "core/image_processor.h"

#include "core/image_view.h"
#include "core/key_derivation.h"
#include "core/strong_cipher.h"

namespace quorrel {
namespace {

constexpr int kPreferencePlaces = 7;

// The formats tried, in order, when a buffer of the row's format must be
// converted; 0 (pxNone) fills the unused places and is tested like the rest.
constexpr PixelFormatValue kConversionPreferences[][kPreferencePlaces] = {
    /* pxNone   */ {pxNone, pxNone, pxNone, pxNone, pxNone, pxNone, pxNone},
    /* px1g     */ {px8g, px16g, px32f, px24RGB, pxNone, pxNone, pxNone},
    /* px8p     */ {px24RGB, pxCMYK, pxRGB48, pxCIELab, pxNone, pxNone, pxNone},
    /* px8g     */ {px16g, px32f, px24RGB, pxCMYK, pxRGB48, pxNone, pxNone},
    /* px16g    */ {px32f, px8g, pxRGB48, px24RGB, pxCMYK, pxNone, pxNone},
    /* px24RGB  */ {pxCMYK, pxCIELab, pxRGB48, px8p, px16g, px8g, pxNone},
    /* px32f    */ {px16g, px8g, px24RGB, pxRGB48, pxCIELab, pxNone, pxNone},
    /* pxCMYK   */ {px24RGB, pxRGB48, pxCIELab, px8g, pxNone, pxNone, pxNone},
    /* pxRGB48  */ {px24RGB, pxCMYK, pxCIELab, px16g, pxNone, pxNone, pxNone},
    /* pxCIELab */ {px24RGB, pxCMYK, pxRGB48, px8g, pxNone, pxNone, pxNone},
    /* px32RGB  */ {px24RGB, pxCMYK, pxRGB48, px8g, pxNone, pxNone, pxNone},
};
// Row count of the preference table; a current format at or past it skips straight to the fallback
// scan.
constexpr int kPreferenceRows = sizeof(kConversionPreferences) / sizeof(kConversionPreferences[0]);

// The set is a bit mask with bit n for format n; values outside 0..15 are rejected before
// shifting. Example: a mask with bits 3 and 5 set accepts format 5 but not 4.
bool Accepts(PixelFormatSet accepted, int format) {
  return format >= 0 && format <= 15 && (accepted >> format) & 1;
}

constexpr std::string_view kEncryptCaption = "Encrypt";
constexpr std::string_view kDecryptCaption = "Decrypt";
// Thrown by EncryptStrong for an empty key text or one holding a NUL byte.
constexpr std::string_view kNoKeyMessage = "Enter or generate a key first";

}  // namespace

std::optional<PixelFormatValue> ConversionTargetFor(PixelFormatValue current,
                                                    PixelFormatSet accepted) {
  // Example: for px8g with only px24RGB and pxCMYK accepted, px16g and px32f fail, so px24RGB is
  // returned before pxCMYK is tried.
  if (current < kPreferenceRows) {
    for (PixelFormatValue target : kConversionPreferences[current]) {
      if (Accepts(accepted, target)) return target;
    }
  }
  // Fallback scans downward, so the highest accepted value wins; pxNone is included, so a mask
  // with only bit 0 yields pxNone.
  for (int value = px32RGB; value >= pxNone; --value) {
    if (Accepts(accepted, value)) return static_cast<PixelFormatValue>(value);
  }
  return std::nullopt;
}

ImageProcessor::ImageProcessor() { UseOwnBuffer(); }

// An owner turns AutoUndo on.
ImageProcessor::ImageProcessor(ImageView* owner) : owner_(owner), auto_undo_(owner != nullptr) {
  UseOwnBuffer();
}

// The delegated constructor creates an own buffer, which AttachBuffer frees again before pointing
// at the caller's buffer.
ImageProcessor::ImageProcessor(ImageBuffer& buffer) : ImageProcessor() { AttachBuffer(&buffer); }

// Unsubscribing keeps the view from calling ViewChanged on a destroyed processor.
ImageProcessor::~ImageProcessor() { Unsubscribe(); }

void ImageProcessor::UseOwnBuffer() {
  own_buffer_ = std::make_unique<ImageBuffer>();
  buffer_ = own_buffer_.get();
}

void ImageProcessor::ReleaseOwnBuffer() {
  // buffer_ is cleared only when it points into the own buffer, so a handed-in buffer stays the
  // target.
  if (own_buffer_ && buffer_ == own_buffer_.get()) buffer_ = nullptr;
  own_buffer_.reset();
}

void ImageProcessor::Unsubscribe() {
  if (view_) view_->Unsubscribe(this);
}

void ImageProcessor::SetAttachedView(ImageView* view) {
  // Leave the old view before view_ is replaced; picture_ is cleared so NotifyChanged reaches the
  // view rather than the bitmap.
  Unsubscribe();
  view_ = view;
  if (!view) {
    UseOwnBuffer();
    return;
  }
  ReleaseOwnBuffer();
  buffer_ = view->Buffer();
  picture_ = nullptr;
  view->Subscribe(this);
}

void ImageProcessor::SetAttachedPicture(PlatformBitmap* bitmap) {
  Unsubscribe();
  view_ = nullptr;
  // AttachBuffer or SetAttachedView may have freed the own buffer, which must exist to hold the
  // bitmap.
  if (!own_buffer_) UseOwnBuffer();
  buffer_ = own_buffer_.get();
  picture_ = bitmap;
  if (bitmap) {
    buffer_->WrapDeviceBitmap(bitmap, true);
  } else {
    buffer_->ReleaseImage(true);
  }
}

void ImageProcessor::AttachBuffer(ImageBuffer* buffer) {
  ReleaseOwnBuffer();
  if (!buffer) {
    // A view or picture keeps supplying the buffer; otherwise there is none.
    if (view_) buffer_ = view_->Buffer();
    // Rebuilds the own buffer that ReleaseOwnBuffer just freed around the still attached bitmap.
    if (picture_) SetAttachedPicture(picture_);
    return;
  }
  Unsubscribe();
  view_ = nullptr;
  picture_ = nullptr;
  buffer_ = buffer;
}

void ImageProcessor::ViewChanged(bool destroying) {
  if (!view_) return;
  if (destroying) {
    // The view's buffer goes with it; never keep pointing into it.
    view_ = nullptr;
    UseOwnBuffer();
    return;
  }
  buffer_ = view_->Buffer();
}

bool ImageProcessor::CheckPixelFormat(PixelFormatSet accepted) {
  if (!buffer_) return false;
  // Rewrapped on every check, so the buffer follows the bitmap's current state.
  if (picture_) buffer_->WrapDeviceBitmap(picture_, false);
  if (accepted == 0) return true;
  if (Accepts(accepted, buffer_->PixelFormat())) return true;
  if (!auto_convert_format_) return false;
  std::optional<PixelFormatValue> target = ConversionTargetFor(buffer_->PixelFormat(), accepted);
  // Operations rely on the accepted layout, so a conversion that did not
  // happen must not pass.
  return target && buffer_->ConvertTo(*target) && buffer_->PixelFormat() == *target;
}

void ImageProcessor::NotifyChanged() {
  // A device bitmap gets the buffer without its separate alpha plane before being marked modified.
  if (picture_ && buffer_) buffer_->DropAlphaPlane(false, 0);
  if (view_) {
    view_->Update();
    view_->SignalImageChange();
  } else if (picture_) {
    picture_->MarkModified();
  }
}

void ImageProcessor::FinishWork() {
  if (on_progress_) on_progress_(this, 100);
  if (on_finish_work_) on_finish_work_(this);
}

// --- Undo and redo ----------------------------------------------------------

bool ImageProcessor::PushSnapshot(SnapshotList& list, UndoSource source) {
  // A limit of 0 or less disables snapshots, and on_save_undo_ does not fire.
  if (undo_limit_ <= 0) return false;
  if (!CheckPixelFormat(0)) return false;
  bool pushed = false;
  // Views here have no selection, objects or layers: every kind keeps the
  // whole image.
  if (buffer_->Width() >= 2 && buffer_->Height() >= 2) {
    // Location and threshold are set before AssignFrom, so the copy is written straight to
    // temporary file storage.
    auto image = std::make_unique<ImageBuffer>();
    image->SetFileThreshold(0);
    image->MoveToLocation(locTempFile);
    image->AssignFrom(*buffer_);
    while (static_cast<int64_t>(list.size()) >= undo_limit_) list.erase(list.begin());
    list.push_back(Snapshot{std::move(image), source, std::string()});
    pushed = true;
  }
  // Fires even when the image was too small and nothing was pushed.
  if (on_save_undo_) on_save_undo_(this, source);
  return pushed;
}

void ImageProcessor::PushUndoSnapshot(UndoSource source) { PushSnapshot(undo_, source); }
void ImageProcessor::PushRedoSnapshot(UndoSource source) { PushSnapshot(redo_, source); }

void ImageProcessor::PushCaptionedUndoSnapshot(std::string_view caption, UndoSource source) {
  if (!CheckPixelFormat(0)) return;
  // Checked here too so that a tiny image returns before PushSnapshot raises on_save_undo_.
  if (buffer_->Width() < 2 || buffer_->Height() < 2) return;
  // The caption goes only onto the entry just appended.
  if (PushSnapshot(undo_, source)) undo_.back().caption = caption;
}

void ImageProcessor::PushCaptionedRedoSnapshot(std::string_view caption, UndoSource source) {
  if (!CheckPixelFormat(0)) return;
  if (buffer_->Width() < 2 || buffer_->Height() < 2) return;
  if (PushSnapshot(redo_, source)) redo_.back().caption = caption;
}

std::string ImageProcessor::UndoSnapshotCaption(int32_t index) const {
  if (index < 0 || index >= UndoSnapshotCount()) return std::string();
  // Index 0 is the back of the list, where the newest snapshot lies.
  return undo_[undo_.size() - 1 - index].caption;
}

std::string ImageProcessor::RedoSnapshotCaption(int32_t index) const {
  if (index < 0 || index >= RedoSnapshotCount()) return std::string();
  return redo_[redo_.size() - 1 - index].caption;
}

void ImageProcessor::DropNewestUndoSnapshot() {
  if (!undo_.empty()) undo_.pop_back();
}

void ImageProcessor::DropNewestRedoSnapshot() {
  if (!redo_.empty()) redo_.pop_back();
}

void ImageProcessor::RestoreFrom(const Snapshot& snapshot) {
  buffer_->AssignFrom(*snapshot.image);
  NotifyChanged();
}

void ImageProcessor::RestoreUndoAt(int32_t index, bool save_redo) {
  if (!CheckPixelFormat(0)) return;
  if (index < 0 || index >= UndoSnapshotCount()) return;
  const Snapshot& entry = undo_[undo_.size() - 1 - index];
  // The current image goes to the redo list before being overwritten; entry stays valid because
  // only redo_ grows.
  if (save_redo) PushRedoSnapshot(entry.source);
  RestoreFrom(entry);
}

void ImageProcessor::RestoreRedoAt(int32_t index) {
  if (!CheckPixelFormat(0)) return;
  if (index < 0 || index >= RedoSnapshotCount()) return;
  RestoreFrom(redo_[redo_.size() - 1 - index]);
}

// --- Cipher frame -------------------------------------------------------------

void ImageProcessor::RunCipher(const CipherKey& key, std::string_view caption,
                               RowTransform transform) {
  if (!CheckPixelFormat(0)) return;
  if (auto_undo_) PushCaptionedUndoSnapshot(caption, usImage);
  transform(*buffer_, key, this, on_progress_);
  // The alpha plane is a separate buffer and is ciphered with the same key and progress handler,
  // so progress runs from 0 to 100 twice.
  if (buffer_->HasAlphaPlane()) transform(*buffer_->ExistingAlphaPlane(), key, this, on_progress_);
  NotifyChanged();
  FinishWork();
}

// The derived key is a temporary passed by value, so its copy is wiped inside EncryptWithKey.
void ImageProcessor::Encrypt(std::string_view key_text) { EncryptWithKey(DeriveCipherKey(key_text)); }
void ImageProcessor::Decrypt(std::string_view key_text) { DecryptWithKey(DeriveCipherKey(key_text)); }

void ImageProcessor::EncryptWithKey(CipherKey key) {
  RunCipher(key, kEncryptCaption, EncryptRows);
  // Wipes the by-value copy right after use, before its destructor runs.
  WipeSecret(&key, sizeof key);
}

void ImageProcessor::DecryptWithKey(CipherKey key) {
  RunCipher(key, kDecryptCaption, DecryptRows);
  WipeSecret(&key, sizeof key);
}

// --- Strong cipher frame ------------------------------------------------------

void ImageProcessor::RunStrongCipher(std::string_view key_text, std::string_view caption,
                                     bool encrypt) {
  // The strong cipher works only on px24RGB; other formats are converted first when
  // AutoConvertFormat is on.
  if (!CheckPixelFormat(FormatSetOf(px24RGB))) return;
  // Everything that can refuse the work does so before the snapshot, so a
  // refusal leaves the processor as it was.
  ImageBuffer* alpha = buffer_->ExistingAlphaPlane();
  // An alpha plane without content counts as none for the size check and the cipher.
  const bool has_alpha = alpha != nullptr && !alpha->IsEmpty();
  const auto bytes_of = [](const ImageBuffer& plane) -> uint64_t {
    if (plane.IsEmpty()) return 0;
    return static_cast<uint64_t>(plane.RowDataLength()) * static_cast<uint64_t>(plane.Height());
  };
  // An empty string means the sizes suit the cipher; any other text is the refusal message.
  const std::string problem =
      StrongSizeProblem(bytes_of(*buffer_), has_alpha, has_alpha ? bytes_of(*alpha) : 0);
  if (!problem.empty()) throw StrongCipherError(problem);
  const std::shared_ptr<const MasterKey> master = DeriveMasterKey(key_text);
  if (auto_undo_) PushCaptionedUndoSnapshot(caption, usImage);
  if (encrypt) {
    StrongEncryptRows(*buffer_, *master, this, on_progress_);
  } else {
    StrongDecryptRows(*buffer_, *master, this, on_progress_);
  }
  NotifyChanged();
  FinishWork();
}

void ImageProcessor::EncryptStrong(std::string_view key_text) {
  // An empty key would let anyone decrypt; a NUL byte would cut the key
  // short wherever it is handled as a C string (key files, other programs).
  if (key_text.empty() || key_text.find('\0') != std::string_view::npos) {
    throw StrongCipherError(std::string(kNoKeyMessage));
  }
  RunStrongCipher(key_text, kEncryptCaption, true);
}

void ImageProcessor::DecryptStrong(std::string_view key_text) {
  // No key text check here: empty or NUL-containing text goes straight to key derivation.
  RunStrongCipher(key_text, kDecryptCaption, false);
}

}  // namespace quorrel
