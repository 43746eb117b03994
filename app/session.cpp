#include "app/session.h"

#include <utility>
#include <vector>

#include "app/captions.h"
#include "app/path_naming.h"
#include "core/hidden_data.h"
#include "core/image_processor.h"
#include "core/key_derivation.h"
#include "imageio/list_writer.h"
#include "imageio/multi_image_io.h"
#include "keys/key_file.h"
#include "keys/random_key.h"

namespace quorrel {

namespace {

constexpr char kLoadingStatus[] = "Loading Images...";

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
  };
}

Session::~Session() = default;

void Session::SetHiddenText(std::string text) {
  if (text == hidden_text_) return;
  hidden_text_ = std::move(text);
  if (on_hidden_text_changed_) on_hidden_text_changed_();
}

void Session::SetUndoSnapshots(bool on) { working_view_.Processor()->SetAutoUndo(on); }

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
  return outcome;
}

void Session::OpenImage(const std::string& path) {
  SetStatus(kLoadingStatus);
  std::vector<std::string> names;
  names.reserve(input_list_.ItemCount());
  for (int i = 0; i < input_list_.ItemCount(); ++i) names.push_back(input_list_.TopCaption(i).text);

  ProgressBarState bar = progress_;
  bar.maximum = 1;  // one file per Open Image
  bar.visible = true;
  SetProgress(bar);
  ProgressCleanup cleanup([this] {
    ProgressBarState hidden = progress_;
    hidden.visible = false;
    hidden.position = 0;
    SetProgress(hidden);
    SetStatus(std::string());
  });

  if (!path.empty()) {
    bar.position = 1;
    SetProgress(bar);
    const LoadOutcome outcome = AppendImageFile(path);
    if (process_events_) process_events_();
    const std::string file_name = FileNameOf(path);
    if (outcome.item_count >= 2) {
      for (int k = 1; k <= outcome.item_count; ++k) names.push_back(FrameName(file_name, k));
    } else {
      names.push_back(file_name);
    }
  }

  input_list_.SetShowCaptions(true);
  CaptionInputItems(names);
  input_list_.SelectLastItem();
  ShowCurrentInputItem();
  // The cleanup hides the bar and empties the status line, as on an error.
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
  working_encrypted_ = false;
  WorkingPictureChanged();
  // The hidden-text box keeps its text in every case.
  if (input_list_.ItemCount() > 0) ShowCurrentInputItem();
}

void Session::ShowCurrentInputItem() {
  const int current = input_list_.CurrentItem();
  if (current < 0 || current >= input_list_.ItemCount()) return;
  ImageBuffer& stored = input_list_.Item(current).picture;
  if (stored.PixelFormat() == px24RGB && !stored.HasAlphaPlane()) {
    // The item's 24-bit pixels as they are: the same picture that the
    // device bitmap below would carry, without building that bitmap.
    working_view_.Buffer()->AssignFrom(stored);
  } else {
    std::unique_ptr<PlatformBitmap> picture = input_list_.CurrentItemPicture();
    if (!picture) return;
    // Only the colour pixels travel; the item's alpha plane stays behind.
    working_view_.Buffer()->CopyFromDeviceBitmap(*picture);
  }
  working_encrypted_ = false;
  // The read brings the working picture to 24 bits.
  SetHiddenTextFromPicture();
  WorkingPictureChanged();
}

void Session::EncryptImage() {
  working_view_.Processor()->Encrypt(key_text_);
  working_encrypted_ = true;
  WorkingPictureChanged();
}

void Session::DecryptImage() {
  working_view_.Processor()->Decrypt(key_text_);
  working_encrypted_ = false;
  WorkingPictureChanged();
  SetHiddenTextFromPicture();
}

void Session::AddHiddenText() {
  if (hidden_text_.empty()) return;
  HidePayload(HiddenPayload{hkText, {}, hidden_text_});
}

void Session::AddHiddenFile(const std::string& name, std::string bytes) {
  if (!ProtectsHiddenText()) throw std::invalid_argument("hiding a file needs a key");
  HidePayload(HiddenPayload{hkFile, name, std::move(bytes)});
}

void Session::HidePayload(const HiddenPayload& payload) {
  ImageProcessor* processor = working_view_.Processor();
  if (!processor->CheckPixelFormat(kCarrierFormats)) return;
  const bool protect = ProtectsHiddenText();
  // What the payload takes beyond an empty text: the text, or a file's
  // name, its length byte and its bytes.
  const int64_t length = protect ? ProtectedStreamSizeOf(payload) -
                                       ProtectedStreamSizeOf(HiddenPayload{hkText, {}, {}})
                                 : static_cast<int64_t>(payload.bytes.size());
  const int64_t room = HiddenTextRoom();
  if (length > room) throw HiddenTextTooLong(payload.kind == hkFile, length, room);
  if (working_encrypted_ && !Ask(hqEncryptedPicture)) return;
  if (!protect && !Ask(hqNoKey)) return;
  if (protect) {
    const std::shared_ptr<const MasterKey> key = DeriveMasterKey(key_text_);
    if (processor->AutoUndo()) processor->PushCaptionedUndoSnapshot("WriteHiddenData", usImage);
    WriteProtectedPayload(*processor->Buffer(), *key, payload);
    processor->NotifyChanged();
    processor->FinishWork();
  } else {
    processor->WriteHiddenText(payload.bytes);
  }
  WorkingPictureChanged();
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
  output_list_.ClearSelection();
  output_list_.AppendItemCopy(*working_view_.Buffer());
  for (int i = 0; i < output_list_.ItemCount(); ++i) {
    CaptionText& bottom = output_list_.BottomCaption(i);
    bottom.text = OutputItemName(i + 1);
    bottom.style = csTransparent;
  }
  output_list_.NotifyChanged();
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

bool Session::SaveImagesAs(const std::string& path) {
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

  if (IsMultiPageTiffPath(path)) {
    WriteTiffPages(output_list_, path, /*selected_only=*/true);
    return true;
  }
  if (output_list_.SelectionCount() == 1) {
    return SaveItemAs(output_list_, output_list_.SelectionEntry(0), path);
  }
  bool all_written = true;
  int counter = 0;
  for (int i = 0; i < output_list_.ItemCount(); ++i) {
    if (!output_list_.IsItemSelected(i)) continue;
    ++counter;
    all_written = SaveItemAs(output_list_, i, NumberedPath(path, counter)) && all_written;
  }
  return all_written;
}

// --- Key ------------------------------------------------------------------------------

void Session::GenerateKey() { key_text_ = RandomKey(KeyCharacters, kGeneratedKeyLength); }

void Session::SaveKey(const std::string& path) {
  if (key_text_.empty()) return;
  WriteKeyFile(path, key_text_);
}

void Session::OpenKey(const std::string& path) {
  // Read first: a file that cannot be read leaves the key as it was.
  std::string key = ReadKeyFile(path);
  key_text_ = std::move(key);
}

}  // namespace quorrel
