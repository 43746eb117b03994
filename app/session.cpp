#include "app/session.h"

#include <utility>
#include <vector>

#include "app/captions.h"
#include "app/command_error.h"
#include "app/path_naming.h"
#include "imageio/formats/readers.h"
#include "core/cipher_mode_guess.h"
#include "core/hidden_data.h"
#include "core/image_processor.h"
#include "core/key_derivation.h"
#include "imageio/list_writer.h"
#include "imageio/multi_image_io.h"
#include "keys/key_file.h"
#include "keys/key_text.h"
#include "keys/random_key.h"

namespace quorrel {

namespace {

constexpr char kWrongKeyMessage[] =
    "This is the wrong key for this picture: it was encrypted under another key. "
    "Nothing was changed.";
constexpr char kPixelsChangedMessage[] =
    "Decrypted, but the picture was changed after encryption: the changed parts do not "
    "come back.";
constexpr char kKeySeemsWrongMessage[] =
    "Decrypting under this key does not give a picture: the key seems wrong. "
    "Nothing was changed.";

// Hides the progress bar (and empties the status line) when a command is
// left by an error, so that the window does not go on showing work that
// has stopped.
class ProgressCleanup {
 public:
  explicit ProgressCleanup(std::function<void()> cleanup) : cleanup_(std::move(cleanup)) {}
  ~ProgressCleanup() {
    if (cleanup_) cleanup_();
  }
  void Dismiss() { cleanup_ = nullptr; }
  ProgressCleanup(const ProgressCleanup&) = delete;
  ProgressCleanup& operator=(const ProgressCleanup&) = delete;

 private:
  std::function<void()> cleanup_;
};

constexpr PixelFormatSet kCarrierFormats = FormatSetOf(px24RGB);

// The box shows a text up to its first zero byte: a classic header whose
// length runs past the picture reads as zeros after what the picture held.
std::string UpToFirstZero(const std::string& text) { return text.substr(0, text.find('\0')); }

std::string HiddenTooLongText(bool file, int64_t length, int64_t room) {
  return std::string(file ? "The file" : "The text") + " has " + std::to_string(length) +
         " bytes, but this picture can hold only " + std::to_string(room < 0 ? 0 : room) +
         " bytes of hidden text. Nothing was hidden.";
}

}  // namespace

bool IsUsableEncryptionKey(std::string_view key_text) {
  return !key_text.empty() && key_text.find('\0') == std::string_view::npos;
}

std::string HiddenTextQuestionText(HiddenTextQuestion question) {
  switch (question) {
    case hqNoKey:
      return "No key is set, so the text will be hidden without encryption and anyone can read "
             "it. Hide it anyway?";
    case hqEncryptedPicture:
      return "This picture is encrypted. Decrypting it will destroy the hidden text: hide the "
             "text before encrypting. Hide it anyway?";
  }
  return std::string();
}

HiddenTextTooLong::HiddenTextTooLong(bool file, int64_t length, int64_t room)
    : std::runtime_error(HiddenTooLongText(file, length, room)), length_(length), room_(room) {}

Session::Session() {
  output_list_.MultiImage().on_progress = [this](int percentage) {
    ProgressBarState state = progress_;
    state.position = percentage;
    SetProgress(state);
    // The TIFF writer stops before its next page and leaves no file.
    if (cancel_requested_) output_list_.MultiImage().SetAborted(true);
  };
}

Session::~Session() { WipeKeyText(key_text_); }

void Session::SetKeyText(std::string text) { ReplaceKeyText(std::move(text)); }

void Session::SetHiddenText(std::string text) {
  if (text == hidden_text_) return;
  hidden_text_ = std::move(text);
  if (on_hidden_text_changed_) on_hidden_text_changed_();
}

void Session::PrefetchKey() const {
  // The empty key never reaches the strong cipher.
  if (!key_text_.empty()) PrefetchMasterKey(key_text_);
}

void Session::SetUndoSnapshots(bool on) { working_view_.Processor()->SetAutoUndo(on); }

int64_t Session::PixelBudget() const { return MaxReadablePixels(); }

void Session::SetPixelBudget(int64_t pixels) { SetMaxReadablePixels(pixels); }

void Session::SetStatus(std::string text) {
  status_text_ = std::move(text);
  if (on_status_changed_) on_status_changed_();
}

void Session::SetProgress(const ProgressBarState& state) {
  if (state == progress_) return;
  progress_ = state;
  if (on_progress_changed_) on_progress_changed_();
}

void Session::WorkingPictureChanged() {
  working_view_.Update();
  if (on_working_picture_changed_) on_working_picture_changed_();
}

void Session::SetHiddenTextFromPicture() {
  found_layout_ = hlNone;
  found_payload_.reset();
  ImageProcessor* processor = working_view_.Processor();
  if (!key_text_.empty() && processor->CheckPixelFormat(kCarrierFormats)) {
    found_payload_ = ReadProtectedPayload(*processor->Buffer(), *DeriveMasterKey(key_text_));
    if (found_payload_) found_layout_ = hlProtected;
  }
  if (!found_payload_) {
    std::string text = processor->ReadHiddenText();
    if (!text.empty()) {
      found_layout_ = hlClassic;
      found_payload_ = HiddenPayload{hkText, {}, std::move(text)};
    }
  }
  // A file is not a text to edit; the box stays empty for it.
  if (found_payload_ && found_payload_->kind == hkText) {
    SetHiddenText(UpToFirstZero(found_payload_->bytes));
  } else {
    SetHiddenText(std::string());
  }
}

int64_t Session::HiddenTextRoom() {
  const ImageBuffer& picture = *working_view_.Buffer();
  const int64_t room = ProtectsHiddenText()
                           ? ProtectedTextCapacityFor(picture.Width(), picture.Height())
                           : HiddenDataCapacityFor(picture.Width(), picture.Height());
  return room < 0 ? 0 : room;
}

bool Session::Ask(HiddenTextQuestion question) const {
  return !ask_hidden_text_ || ask_hidden_text_(question);
}

// --- Input list and working view ----------------------------------------------

LoadOutcome Session::AppendImageFile(const std::string& path) {
  LoadOutcome outcome;
  outcome.first_item = input_list_.ItemCount();
  // With no current item the loader appends at the end of the list.
  input_list_.ClearSelection();
  MultiImageIO& loader = input_list_.MultiImage();
  loader.AddFramesFromFile(path);
  outcome.item_count = input_list_.ItemCount() - outcome.first_item;
  outcome.aborted = loader.Aborted();
  if (outcome.aborted) outcome.reason = loader.FailureReason();
  outcome.placeholders = loader.PlaceholderCount();
  return outcome;
}

LoadOutcome Session::OpenImage(const std::string& path) {
  const OpenRequest request = BeginOpenImage(path);
  // Hidden again and the status emptied also when the loader throws.
  ProgressCleanup cleanup([this] { EndOpenImage(); });
  if (path.empty()) return FinishOpenImage(ReadPictures{});
  ReadPictures read = ReadImageFile(request);
  if (process_events_) process_events_();
  return FinishOpenImage(std::move(read));
}

void Session::CaptionInputItems(const std::vector<std::string>& names) {
  // Events processed while loading may have changed the list; items without
  // a name keep their top caption text.
  for (int i = 0; i < input_list_.ItemCount(); ++i) {
    CaptionText& top = input_list_.TopCaption(i);
    if (i < static_cast<int>(names.size())) top.text = names[i];
    top.background = TopCaptionBackground(top.text);
    CaptionText& bottom = input_list_.BottomCaption(i);
    bottom.text = SizeText(input_list_.ItemPictureWidth(i), input_list_.ItemPictureHeight(i));
    bottom.background = kCaptionWhite;
  }
  input_list_.NotifyChanged();
}

void Session::PasteImage(const PlatformBitmap& bitmap) {
  if (bitmap.IsEmpty()) return;
  // Drawn onto a 24-bit bitmap: the pasted picture is 24-bit RGB whatever
  // the clipboard held.
  PlatformBitmap redrawn = bitmap;
  if (redrawn.Format() != pf24bit && !redrawn.ConvertTo(pf24bit)) return;
  input_list_.ClearSelection();
  const int n = input_list_.AppendItem();
  input_list_.SetItemPicture(n, redrawn);
  CaptionText& top = input_list_.TopCaption(n);
  top.text = PastedItemName(n + 1);
  top.background = kCaptionWhite;
  CaptionText& bottom = input_list_.BottomCaption(n);
  bottom.text = "Clipboard";
  bottom.background = kCaptionWhite;
  input_list_.NotifyChanged();
  input_list_.SelectLastItem();
  ShowCurrentInputItem();
}

void Session::RemoveSelectedInputImages() {
  if (input_list_.ItemCount() == 0) return;
  input_list_.DeleteSelection();
  working_view_.Clear(kCaptionWhite);
  working_record_.reset();
  working_encrypted_ = false;
  WorkingPictureChanged();
  // The hidden-text box keeps its text in every case.
  if (input_list_.ItemCount() > 0) ShowCurrentInputItem();
}

void Session::ShowCurrentInputItem() { ShowInputItem(/*take=*/false); }

void Session::TakeCurrentInputItem() { ShowInputItem(/*take=*/true); }

void Session::ShowInputItem(bool take) {
  const int current = input_list_.CurrentItem();
  if (current < 0 || current >= input_list_.ItemCount()) return;
  ImageBuffer& stored = input_list_.Item(current).picture;
  if (stored.PixelFormat() == px24RGB && !stored.HasAlphaPlane()) {
    // The item's 24-bit pixels as they are: the same picture that the
    // device bitmap below would carry, without building that bitmap.
    if (take) {
      working_view_.Buffer()->TakeContentFrom(stored);
    } else {
      working_view_.Buffer()->AssignFrom(stored);
    }
  } else {
    std::unique_ptr<PlatformBitmap> picture = input_list_.CurrentItemPicture();
    if (!picture) return;
    // Only the colour pixels travel; the item's alpha plane stays behind.
    working_view_.Buffer()->CopyFromDeviceBitmap(*picture);
  }
  // The record travels with the picture, so that Decrypt can tell a wrong
  // key and the output item writes it again.
  working_record_ = input_list_.Item(current).params.encryption;
  working_encrypted_ = working_record_.has_value();
  // The read brings the working picture to 24 bits.
  SetHiddenTextFromPicture();
  WorkingPictureChanged();
}

void Session::EncryptImage() {
  if (!IsUsableEncryptionKey(key_text_)) throw CommandRefused(kEnterKeyMessage);
  ImageProcessor& processor = *working_view_.Processor();
  if (cipher_mode_ == CipherMode::kStrong) {
    processor.EncryptStrong(key_text_);
    working_record_.reset();
    if (make_records_) working_record_ = MakeEncryptionRecord(*working_view_.Buffer(), key_text_);
  } else {
    // Classic pictures carry no record: their files stay as they always were.
    processor.Encrypt(key_text_);
    working_record_.reset();
  }
  working_encrypted_ = true;
  WorkingPictureChanged();
}

std::optional<CipherMode> Session::ModeForRecordlessPicture(bool force) {
  // The empty key only ever served the classic cipher.
  const bool classic_only = cipher_mode_ == CipherMode::kClassic || key_text_.empty();
  const CipherMode fallback = classic_only ? CipherMode::kClassic : cipher_mode_;
  const std::optional<CipherMode> only =
      classic_only ? std::optional<CipherMode>(CipherMode::kClassic) : std::nullopt;
  switch (GuessCipherMode(*working_view_.Buffer(), key_text_, only)) {
    case ModeGuess::kStrong:
      return CipherMode::kStrong;
    case ModeGuess::kClassic:
      return CipherMode::kClassic;
    case ModeGuess::kTooSmallToJudge:
      return fallback;
    case ModeGuess::kNeither:
      break;
  }
  if (force) return fallback;
  return std::nullopt;
}

DecryptOutcome Session::DecryptImage(bool force) {
  DecryptOutcome outcome;
  CipherMode mode = cipher_mode_;
  if (working_record_) {
    switch (CheckEncryptionRecord(*working_record_, *working_view_.Buffer(), key_text_)) {
      case RecordCheck::kWrongKey:
        throw CommandRefused(kWrongKeyMessage);
      case RecordCheck::kPixelsChanged:
        outcome = {DecryptResult::kDecryptedButChanged, kPixelsChangedMessage};
        break;
      case RecordCheck::kMatches:
        break;
    }
    mode = working_record_->mode;
  } else {
    const std::optional<CipherMode> guessed = ModeForRecordlessPicture(force);
    if (!guessed) {
      outcome = {DecryptResult::kKeySeemsWrong, kKeySeemsWrongMessage};
      SetStatus(outcome.message);
      return outcome;
    }
    mode = *guessed;
  }
  ImageProcessor& processor = *working_view_.Processor();
  if (mode == CipherMode::kStrong) {
    processor.DecryptStrong(key_text_);
  } else {
    processor.Decrypt(key_text_);
  }
  working_record_.reset();
  working_encrypted_ = false;
  WorkingPictureChanged();
  SetHiddenTextFromPicture();
  if (!outcome.message.empty()) SetStatus(outcome.message);
  return outcome;
}

bool Session::AddHiddenText() {
  if (hidden_text_.empty()) return false;
  return HidePayload(HiddenPayload{hkText, {}, hidden_text_});
}

void Session::AddHiddenFile(const std::string& name, std::string bytes) {
  if (!ProtectsHiddenText()) throw std::invalid_argument("hiding a file needs a key");
  HidePayload(HiddenPayload{hkFile, name, std::move(bytes)});
}

bool Session::HidePayload(const HiddenPayload& payload) {
  ImageProcessor* processor = working_view_.Processor();
  if (!processor->CheckPixelFormat(kCarrierFormats)) return false;
  const bool protect = ProtectsHiddenText();
  // What the payload takes beyond an empty text: the text, or a file's
  // name, its length byte and its bytes.
  const int64_t length = protect ? ProtectedStreamSizeOf(payload) -
                                       ProtectedStreamSizeOf(HiddenPayload{hkText, {}, {}})
                                 : static_cast<int64_t>(payload.bytes.size());
  const int64_t room = HiddenTextRoom();
  if (length > room) throw HiddenTextTooLong(payload.kind == hkFile, length, room);
  if (working_encrypted_ && !Ask(hqEncryptedPicture)) return false;
  if (!protect && !Ask(hqNoKey)) return false;
  if (protect) {
    const std::shared_ptr<const MasterKey> key = DeriveMasterKey(key_text_);
    if (processor->AutoUndo()) processor->PushCaptionedUndoSnapshot("WriteHiddenData", usImage);
    WriteProtectedPayload(*processor->Buffer(), *key, payload);
    processor->NotifyChanged();
    processor->FinishWork();
  } else {
    processor->WriteHiddenText(payload.bytes);
  }
  // The picture now carries this payload: its output item must keep its
  // exact bytes, as that of a picture read with it would.
  found_layout_ = protect ? hlProtected : hlClassic;
  found_payload_ = payload;
  WorkingPictureChanged();
  return true;
}

void Session::RemoveHiddenText() {
  // Zeroing the low bits of the whole picture also wipes a protected text.
  working_view_.Processor()->RemoveHiddenData();
  WorkingPictureChanged();
  found_layout_ = hlNone;
  found_payload_.reset();
  SetHiddenText(std::string());
}

// --- Output list and saving -------------------------------------------------------

void Session::AddToOutput() {
  if (working_view_.IsEmpty()) return;
  AppendWorkingPictureToOutput();
}

int Session::AppendWorkingPictureToOutput() {
  output_list_.ClearSelection();
  // Read before the picture moves: the hidden text is found in its pixels.
  const bool exact_pixels_needed = WorkingPictureNeedsExactPixels();
  const int index = output_list_.AppendItemCopy(*working_view_.Buffer());
  TagNewOutputItem(index, exact_pixels_needed);
  CaptionOutputItems();
  return index;
}

bool Session::WorkingPictureNeedsExactPixels() {
  // A sealed text is known only from reading it with the key or hiding it.
  return working_encrypted_ || found_layout_ != hlNone ||
         !working_view_.Processor()->ReadHiddenText().empty();
}

void Session::TagNewOutputItem(int index, bool exact_pixels_needed) {
  ThumbnailItem& item = output_list_.Item(index);
  item.params.encryption = working_record_;
  item.exact_pixels_needed = exact_pixels_needed;
  item.unsaved = true;
}

void Session::CaptionOutputItems() {
  for (int i = 0; i < output_list_.ItemCount(); ++i) {
    CaptionText& bottom = output_list_.BottomCaption(i);
    bottom.text = OutputItemName(i + 1);
    bottom.style = csTransparent;
  }
  output_list_.NotifyChanged();
}

void Session::MoveWorkingPictureToOutput() {
  const bool exact_pixels_needed = WorkingPictureNeedsExactPixels();
  output_list_.ClearSelection();
  const int index = output_list_.AppendItemTaking(*working_view_.Buffer());
  TagNewOutputItem(index, exact_pixels_needed);
  working_view_.Clear(kCaptionWhite);
  WorkingPictureChanged();
  CaptionOutputItems();
}

void Session::DeleteSelectedOutputImages() {
  if (output_list_.ItemCount() == 0) return;
  // The remaining items keep their numbers until the next Add.
  output_list_.DeleteSelection();
}

std::optional<PlatformBitmap> Session::CopySelectedImage() {
  if (output_list_.ItemCount() == 0 || output_list_.CurrentItem() < 0) return std::nullopt;
  return output_list_.ItemPicture(output_list_.CurrentItem());
}

bool Session::SaveImagesAs(const std::string& path, const std::string& format_extension) {
  cancel_requested_ = false;
  if (output_list_.ItemCount() == 0) return true;
  // The percentages of a save run from 0 to 100, whatever range Open Image
  // left; the position is not reset, only the writer's progress moves it.
  ProgressBarState bar = progress_;
  bar.minimum = 0;
  bar.maximum = 100;
  bar.visible = true;
  SetProgress(bar);
  // Hidden again also when a write fails, so that a failed save does not
  // leave the bar up until the next one.
  ProgressCleanup cleanup([this] {
    ProgressBarState hidden = progress_;
    hidden.visible = false;
    SetProgress(hidden);
  });
  if (path.empty()) return true;

  if (IsMultiPageTiffPath(path, format_extension)) {
    WriteTiffPages(output_list_, path, /*selected_only=*/true);
    for (int entry : output_list_.Selection()) output_list_.Item(entry).unsaved = false;
    return true;
  }
  if (output_list_.SelectionCount() == 1) {
    const int index = output_list_.SelectionEntry(0);
    if (!SaveItemAs(output_list_, index, path, format_extension)) return false;
    output_list_.Item(index).unsaved = false;
    return true;
  }
  std::vector<ItemFile> files;
  for (int i = 0; i < output_list_.ItemCount(); ++i) {
    if (!output_list_.IsItemSelected(i)) continue;
    files.push_back({i, NumberedPath(path, static_cast<int>(files.size()) + 1)});
  }
  if (files.empty()) return true;
  const int total = static_cast<int>(files.size());
  // Real progress file by file; a cancel between files leaves none of them,
  // since several files appear together or not at all.
  const bool written =
      SaveItemsAs(output_list_, files, format_extension, [this, total](int done) {
        ProgressBarState state = progress_;
        state.position = done * 100 / total;
        SetProgress(state);
        return !cancel_requested_;
      });
  if (!written) return false;
  for (const ItemFile& file : files) output_list_.Item(file.index).unsaved = false;
  return true;
}

std::vector<std::string> Session::SaveTargets(const std::string& path) const {
  std::vector<std::string> targets;
  if (output_list_.ItemCount() == 0 || path.empty()) return targets;
  if (IsMultiPageTiffPath(path)) {
    if (output_list_.SelectionCount() > 0) targets.push_back(path);
    return targets;
  }
  if (output_list_.SelectionCount() == 1) {
    targets.push_back(path);
    return targets;
  }
  int counter = 0;
  for (int i = 0; i < output_list_.ItemCount(); ++i) {
    if (output_list_.IsItemSelected(i)) targets.push_back(NumberedPath(path, ++counter));
  }
  return targets;
}

int Session::UnsavedOutputCount() const {
  int count = 0;
  for (int i = 0; i < output_list_.ItemCount(); ++i) count += output_list_.Item(i).unsaved ? 1 : 0;
  return count;
}

std::optional<WriteLoss> Session::SaveWouldLose(const std::string& path) const {
  // The multi-page TIFF keeps every byte.
  if (path.empty() || IsMultiPageTiffPath(path)) return std::nullopt;
  std::optional<WriteLoss> loss = LossOfWriting(path);
  if (!loss) return std::nullopt;
  for (int i = 0; i < output_list_.ItemCount(); ++i) {
    if (output_list_.IsItemSelected(i) && output_list_.Item(i).exact_pixels_needed) return loss;
  }
  return std::nullopt;
}

// --- Key ------------------------------------------------------------------------------

void Session::GenerateKey() { ReplaceKeyText(RandomKey(KeyCharacters, kGeneratedKeyLength)); }

// The old key is wiped before its storage is reused or freed, and so is
// what a short new key leaves in the string it came in.
void Session::ReplaceKeyText(std::string key) {
  WipeKeyText(key_text_);
  key_text_ = std::move(key);
  WipeKeyText(key);
}

void Session::SaveKey(const std::string& path) {
  if (key_text_.empty()) return;
  WriteKeyFile(path, key_text_);
}

void Session::OpenKey(const std::string& path) {
  // Read first: a file that cannot be read leaves the key as it was.
  ReplaceKeyText(ReadKeyFile(path));
}

}  // namespace quorrel
