#include "app/session.h"

#include <utility>
#include <vector>

#include "app/captions.h"
#include "app/path_naming.h"
#include "imageio/formats/readers.h"
#include "imageio/list_writer.h"
#include "imageio/multi_image_io.h"
#include "keys/key_file.h"
#include "keys/key_text.h"
#include "keys/random_key.h"

namespace quorrel {

namespace {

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

}  // namespace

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

void Session::SetHiddenText(std::string text) {
  if (text == hidden_text_) return;
  hidden_text_ = std::move(text);
  if (on_hidden_text_changed_) on_hidden_text_changed_();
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
  SetHiddenText(working_view_.Processor()->ReadHiddenText());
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
  // The read brings the working picture to 24 bits.
  SetHiddenTextFromPicture();
  WorkingPictureChanged();
}

void Session::EncryptImage() {
  working_view_.Processor()->Encrypt(key_text_);
  WorkingPictureChanged();
}

void Session::DecryptImage() {
  working_view_.Processor()->Decrypt(key_text_);
  WorkingPictureChanged();
  SetHiddenTextFromPicture();
}

void Session::AddHiddenText() {
  if (hidden_text_.empty()) return;
  working_view_.Processor()->WriteHiddenText(hidden_text_);
  WorkingPictureChanged();
}

void Session::RemoveHiddenText() {
  working_view_.Processor()->RemoveHiddenData();
  WorkingPictureChanged();
  SetHiddenText(std::string());
}

// --- Output list and saving -------------------------------------------------------

void Session::AddToOutput() {
  if (working_view_.IsEmpty()) return;
  output_list_.ClearSelection();
  const int added = output_list_.AppendItemCopy(*working_view_.Buffer());
  output_list_.Item(added).unsaved = true;
  CaptionOutputItems();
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
  output_list_.ClearSelection();
  output_list_.AppendItemTaking(*working_view_.Buffer());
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

  if (format_extension.empty() ? IsMultiPageTiffPath(path) : format_extension == ".tif") {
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
