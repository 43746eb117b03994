#ifndef QUORREL_APP_SESSION_H_
#define QUORREL_APP_SESSION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/image_view.h"
#include "core/platform_bitmap.h"
#include "imageio/thumbnail_list.h"

namespace quorrel {

// The status bar's progress bar: a range, a position and a visible flag.
struct ProgressBarState {
  bool visible = false;
  int minimum = 0;
  int maximum = 100;
  int position = 0;
  bool operator==(const ProgressBarState&) const = default;
};

// What one file gave when it was loaded into the input list.
struct LoadOutcome {
  int first_item = 0;    // index of the first new item
  int item_count = 0;    // items the file added
  bool aborted = false;  // the loader stopped early or failed (placeholder)
  std::string reason;    // why it stopped, when the decoder said; else empty
  int placeholders = 0;  // items that hold the placeholder of an undecodable picture
  bool cancelled = false;  // the user cancelled; nothing was added
};

// The pictures of one file, read into a list of their own so that the
// reading touches none of the session's lists and can run on a worker
// thread while the window draws them.
struct ReadPictures {
  std::string path;
  std::unique_ptr<ThumbnailList> list;  // the file's pictures in file order
  LoadOutcome outcome;                  // item_count, aborted, placeholders, cancelled, reason
};

// What Open Image needs from the input list before its reading starts.
struct OpenRequest {
  std::string path;
  std::optional<IOParams> last_record;  // new records take its write options
};

// Everything the main window holds (input list, working view, hidden-text
// box, key text, output list, status line, progress bar) and every command
// of the window, without any toolkit. The window draws this state and
// forwards clicks; the command line drives the same commands.
//
// Commands run synchronously on the calling thread. Errors of files (IoError
// from loaders and writers, KeyFileError from key files) propagate to the
// caller after the session has put its status line and progress bar back in
// order.
class Session {
 public:
  using Callback = std::function<void()>;

  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- State ------------------------------------------------------------------
  ThumbnailList& InputList() { return input_list_; }
  ThumbnailList& OutputList() { return output_list_; }
  ImageView& WorkingView() { return working_view_; }

  // The hidden-text box: shown after a selection or a decryption, hidden by
  // AddHiddenText. A single-byte string, never trimmed.
  const std::string& HiddenText() const { return hidden_text_; }
  void SetHiddenText(std::string text);

  // The key text of the key dialog (empty at start), used by EncryptImage
  // and DecryptImage at the moment they run.
  const std::string& KeyText() const { return key_text_; }
  void SetKeyText(std::string text) { ReplaceKeyText(std::move(text)); }

  const std::string& StatusText() const { return status_text_; }
  const ProgressBarState& ProgressBar() const { return progress_; }

  // Undo snapshots of the working view's processor (on by default, as in
  // the window). The command line turns them off: nothing can undo there.
  void SetUndoSnapshots(bool on);

  // The most pixels that one opened file may deliver, all its pages and
  // frames together (kDefaultPixelBudget at start). A file that claims more
  // is refused with the limit in its reason before it is decoded. The
  // setting holds for every loader of the process.
  int64_t PixelBudget() const;
  void SetPixelBudget(int64_t pixels);

  // --- Notifications ------------------------------------------------------------
  void SetOnStatusChanged(Callback callback) { on_status_changed_ = std::move(callback); }
  void SetOnProgressChanged(Callback callback) { on_progress_changed_ = std::move(callback); }
  void SetOnHiddenTextChanged(Callback callback) { on_hidden_text_changed_ = std::move(callback); }
  // The working view's picture was replaced or changed in place.
  void SetOnWorkingPictureChanged(Callback callback) {
    on_working_picture_changed_ = std::move(callback);
  }
  // Called once by OpenImage after a file is loaded, so that the window can
  // process waiting events (repaint, input) while a command runs.
  void SetProcessEvents(Callback callback) { process_events_ = std::move(callback); }

  // --- Input list and working view ----------------------------------------------
  // Loads every picture of the file at `path` into the input list, gives all
  // items their captions anew, makes the last item current and shows it.
  LoadOutcome OpenImage(const std::string& path);
  // Open Image in steps, for a window that reads on a worker thread:
  // BeginOpenImage shows the status and the progress bar; ReadImageFile
  // touches only its own list, the progress bar state and the cancel flag
  // (worker thread; throws IoError like the loader); FinishOpenImage puts
  // the pictures at the end of the input list, captions every item and
  // shows the last; EndOpenImage hides the progress bar and empties the
  // status line (also after an error). A cancelled read adds nothing.
  OpenRequest BeginOpenImage(const std::string& path);
  ReadPictures ReadImageFile(const OpenRequest& request);
  LoadOutcome FinishOpenImage(ReadPictures read);
  void EndOpenImage();
  // The loading step of OpenImage alone: clears the selection and appends
  // the file's pictures at the end, without captions or showing.
  LoadOutcome AppendImageFile(const std::string& path);
  // Appends the bitmap, redrawn to 24 bits, as "Input Image n" / "Clipboard"
  // and shows it. An empty bitmap does nothing.
  void PasteImage(const PlatformBitmap& bitmap);
  void RemoveSelectedInputImages();
  // Copies the current input item's colour pixels into the working view and
  // reads its hidden text into the box; nothing when no item is current.
  void ShowCurrentInputItem();
  // ShowCurrentInputItem for a caller that drops the item next (the
  // command line): a 24-bit picture moves into the working view instead of
  // being copied, and the item is left empty. The window's view then no
  // longer draws from its device bitmap, so the window does not use this.
  void TakeCurrentInputItem();
  void EncryptImage();
  void DecryptImage();
  void AddHiddenText();
  void RemoveHiddenText();

  // --- Output list and saving -----------------------------------------------------
  void AddToOutput();
  // Add for a caller that is done with the working picture (the command
  // line): the new output item takes the picture itself instead of a copy,
  // and the working view is left cleared, as at start. Also a 1 x 1
  // picture is added.
  void MoveWorkingPictureToOutput();
  void DeleteSelectedOutputImages();
  // The current output item's picture (for the clipboard); nothing when the
  // list is empty or no item is current.
  std::optional<PlatformBitmap> CopySelectedImage();
  // Writes the selected output items: a path whose extension is exactly
  // ".tif" gives one multi-page TIFF in selection order; otherwise one
  // selected item goes to `path` and several to FOLDER/k_NAME in list order.
  // Several files appear all together or not at all. A non-empty
  // `format_extension` (".png", ".tif") stands for the path's own extension
  // in these rules and in the choice of the writer: a device such as
  // /dev/stdout has none. False when nothing was written because no writer
  // serves the extension (the window ignores this; the command line reports
  // it) or because the save was cancelled. Throws IoError naming the file
  // that cannot be written; none of the new files then remains and the
  // progress bar is hidden again.
  bool SaveImagesAs(const std::string& path, const std::string& format_extension = {});
  // The files SaveImagesAs(path) would write for the present selection, in
  // the order it writes them; empty when it would write none.
  std::vector<std::string> SaveTargets(const std::string& path) const;
  // Output items added and not written to a file since (SaveImagesAs marks
  // the items it has written).
  int UnsavedOutputCount() const;

  // --- Cancelling -------------------------------------------------------------------
  // Asks the running Open Image or Save Images As to stop at its next page
  // or file; safe from any thread. A cancelled read adds nothing; a
  // cancelled save leaves none of its new files. The flag is cleared when
  // the next command starts.
  void RequestCancel() { cancel_requested_ = true; }
  bool CancelRequested() const { return cancel_requested_; }

  // --- Key --------------------------------------------------------------------------
  void GenerateKey();
  // Writes the key file; does nothing when the key is empty. Throws
  // KeyFileError (file and reason); the key is unchanged on failure.
  void SaveKey(const std::string& path);
  // The key becomes the file's first line. Throws KeyFileError on failure
  // (also for a file without any line), leaving the key as it was.
  void OpenKey(const std::string& path);

 private:
  void SetStatus(std::string text);
  void SetProgress(const ProgressBarState& state);
  void SetHiddenTextFromPicture();
  void CaptionInputItems(const std::vector<std::string>& names);
  void CaptionOutputItems();
  void ShowInputItem(bool take);
  void WorkingPictureChanged();
  void ReplaceKeyText(std::string key);

  ThumbnailList input_list_;
  ThumbnailList output_list_;
  ImageView working_view_;
  std::string hidden_text_;
  std::string key_text_;
  std::string status_text_;
  ProgressBarState progress_;

  Callback on_status_changed_;
  Callback on_progress_changed_;
  Callback on_hidden_text_changed_;
  Callback on_working_picture_changed_;
  Callback process_events_;
  std::atomic<bool> cancel_requested_{false};
};

}  // namespace quorrel

#endif  // QUORREL_APP_SESSION_H_
