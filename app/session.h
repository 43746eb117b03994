#ifndef QUORREL_APP_SESSION_H_
#define QUORREL_APP_SESSION_H_

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/image_view.h"
#include "core/platform_bitmap.h"
#include "core/protected_hidden_data.h"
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
  int first_item = 0;   // index of the first new item
  int item_count = 0;   // items the file added
  bool aborted = false; // the loader stopped early or failed (placeholder)
};

// Where the hidden data of the working picture was found.
enum HiddenLayout : uint8_t {
  hlNone = 0,
  hlClassic = 1,    // the clear layout after an 8-byte header, readable by anyone
  hlProtected = 2,  // sealed with the key and spread over the picture
};

// What the session asks before it hides something; the window asks the
// user, the command line answers itself.
enum HiddenTextQuestion : uint8_t {
  hqNoKey = 0,             // no key is set: the text would be readable by anyone
  hqEncryptedPicture = 1,  // the picture is encrypted: decrypting destroys the text
};

// The question's text, as the window shows it.
std::string HiddenTextQuestionText(HiddenTextQuestion question);

// Thrown by AddHiddenText and AddHiddenFile when what is to be hidden does
// not fit the picture; nothing was changed.
class HiddenTextTooLong : public std::runtime_error {
 public:
  HiddenTextTooLong(bool file, int64_t length, int64_t room);
  int64_t Length() const { return length_; }
  int64_t Room() const { return room_; }

 private:
  int64_t length_;
  int64_t room_;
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
  void SetKeyText(std::string text) { key_text_ = std::move(text); }

  // What the last reading of the working picture found (a selection, a
  // decryption): the layout and the payload, a text or a file. With a key
  // the protected layout is tried first, then the classic one.
  HiddenLayout FoundLayout() const { return found_layout_; }
  const std::optional<HiddenPayload>& FoundPayload() const { return found_payload_; }
  // Whether AddHiddenText seals the text: whenever a key is set.
  bool ProtectsHiddenText() const { return !key_text_.empty(); }
  // Bytes of text the layout that AddHiddenText would use can hold in the
  // working picture; 0 when nothing fits.
  int64_t HiddenTextRoom();

  const std::string& StatusText() const { return status_text_; }
  const ProgressBarState& ProgressBar() const { return progress_; }

  // Undo snapshots of the working view's processor (on by default, as in
  // the window). The command line turns them off: nothing can undo there.
  void SetUndoSnapshots(bool on);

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
  // Answers the questions asked before hiding; true goes on. Without an
  // answerer the answer is yes.
  void SetAskHiddenText(std::function<bool(HiddenTextQuestion)> ask) {
    ask_hidden_text_ = std::move(ask);
  }

  // --- Input list and working view ----------------------------------------------
  // Loads every picture of the file at `path` into the input list, gives all
  // items their captions anew, makes the last item current and shows it.
  void OpenImage(const std::string& path);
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
  void EncryptImage();
  void DecryptImage();
  // Hides the box's text: sealed in the protected layout when a key is
  // set, else (after asking hqNoKey) in the classic layout. Asks
  // hqEncryptedPicture first when the working picture was encrypted here.
  // Throws HiddenTextTooLong, changing nothing, when the text does not fit.
  void AddHiddenText();
  // Hides a file's name and bytes in the protected layout; a key must be
  // set (std::invalid_argument otherwise, or for a name of more than 255
  // bytes). Throws HiddenTextTooLong as AddHiddenText does.
  void AddHiddenFile(const std::string& name, std::string bytes);
  void RemoveHiddenText();

  // --- Output list and saving -----------------------------------------------------
  void AddToOutput();
  void DeleteSelectedOutputImages();
  // The current output item's picture (for the clipboard); nothing when the
  // list is empty or no item is current.
  std::optional<PlatformBitmap> CopySelectedImage();
  // Writes the selected output items: a path whose extension is exactly
  // ".tif" gives one multi-page TIFF in selection order; otherwise one
  // selected item goes to `path` and several to FOLDER/k_NAME in list order.
  // False when a file was skipped because no writer serves its extension
  // (the window ignores this; the command line reports it). Throws IoError
  // when a file cannot be written; the progress bar is hidden again.
  bool SaveImagesAs(const std::string& path);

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
  void HidePayload(const HiddenPayload& payload);
  bool Ask(HiddenTextQuestion question) const;
  void CaptionInputItems(const std::vector<std::string>& names);
  void WorkingPictureChanged();

  ThumbnailList input_list_;
  ThumbnailList output_list_;
  ImageView working_view_;
  std::string hidden_text_;
  std::string key_text_;
  std::string status_text_;
  ProgressBarState progress_;
  HiddenLayout found_layout_ = hlNone;
  std::optional<HiddenPayload> found_payload_;
  // Set by EncryptImage, cleared when the picture is decrypted or replaced.
  bool working_encrypted_ = false;

  std::function<bool(HiddenTextQuestion)> ask_hidden_text_;
  Callback on_status_changed_;
  Callback on_progress_changed_;
  Callback on_hidden_text_changed_;
  Callback on_working_picture_changed_;
  Callback process_events_;
};

}  // namespace quorrel

#endif  // QUORREL_APP_SESSION_H_
