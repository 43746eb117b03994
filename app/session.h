#ifndef QUORREL_APP_SESSION_H_
#define QUORREL_APP_SESSION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <string_view>

#include "core/encryption_record.h"
#include "core/image_view.h"
#include "core/platform_bitmap.h"
#include "core/protected_hidden_data.h"
#include "core/strong_cipher.h"
#include "imageio/thumbnail_list.h"
#include "imageio/write_loss.h"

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

// The refusal of EncryptImage for a key that cannot protect anything.
inline constexpr char kEnterKeyMessage[] = "Enter or generate a key first";

// False for the keys that EncryptImage refuses: the empty key (also what a
// key file whose first line is empty gives) and a key with a zero byte,
// which a key file cannot hold and a text box cannot show.
bool IsUsableEncryptionKey(std::string_view key_text);

// How a decryption ended.
enum class DecryptResult {
  kDecrypted,            // under the key, nothing to say
  kDecryptedButChanged,  // decrypted, but the pixels were changed after encryption
  kKeySeemsWrong,        // nothing changed: neither mode gives a picture
};

struct DecryptOutcome {
  DecryptResult result = DecryptResult::kDecrypted;
  std::string message;  // what to tell the user; empty for a plain decryption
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
  // The key it replaces is wiped from memory, as is the last one when the
  // session ends.
  void SetKeyText(std::string text);
  // Starts deriving the strong master key of the current key on a second
  // thread, so that it is ready when Encrypt or Decrypt needs it. Call it
  // when the key is settled (the key dialog closes, the command line has
  // read it), before loading pictures: the derivation then overlaps the
  // loading.
  void PrefetchKey() const;

  // The cipher of EncryptImage: strong (the default) or classic. Decrypt
  // follows a picture's encryption record; without one it tries both modes
  // (classic only when this is classic or the key is empty).
  CipherMode CipherModeSetting() const { return cipher_mode_; }
  void SetCipherModeSetting(CipherMode mode) { cipher_mode_ = mode; }

  // Whether a strong EncryptImage makes the record (a MAC over every pixel
  // byte). On by default; the command line turns it off when its output
  // format cannot store a record, which saves that pass over the picture.
  void SetMakeEncryptionRecords(bool on) { make_records_ = on; }

  // The working picture's encryption record: from the input item it was
  // taken from, made by a strong EncryptImage, gone after DecryptImage.
  const std::optional<EncryptionRecord>& WorkingEncryption() const { return working_record_; }
  // Encrypted by this session (either mode) or carrying a record.
  bool WorkingPictureEncrypted() const { return working_encrypted_; }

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
  // Answers the questions asked before hiding; true goes on. Without an
  // answerer the answer is yes.
  void SetAskHiddenText(std::function<bool(HiddenTextQuestion)> ask) {
    ask_hidden_text_ = std::move(ask);
  }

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
  // Throws CommandRefused (kEnterKeyMessage) for a key that
  // IsUsableEncryptionKey refuses, and StrongCipherError for a picture too
  // small for the strong cipher; nothing changes then.
  void EncryptImage();
  // With a record: a key that the record rejects throws CommandRefused
  // ("wrong key") and changes nothing; pixels that no longer match the
  // record are decrypted with a warning. Without one: the mode whose result
  // looks like a picture is taken; when neither does, nothing changes and
  // the outcome says the key seems wrong, unless `force`. A warning also
  // becomes the status line. The hidden text is read again afterwards.
  DecryptOutcome DecryptImage(bool force = false);
  // Hides the box's text: sealed in the protected layout when a key is
  // set, else (after asking hqNoKey) in the classic layout. Asks
  // hqEncryptedPicture first when the working picture is encrypted (by this
  // session, or it carries an encryption record).
  // Throws HiddenTextTooLong, changing nothing, when the text does not fit.
  // True when the text was hidden (not after a question answered no).
  bool AddHiddenText();
  // Hides a file's name and bytes in the protected layout; a key must be
  // set (std::invalid_argument otherwise, or for a name of more than 255
  // bytes). Throws HiddenTextTooLong as AddHiddenText does.
  void AddHiddenFile(const std::string& name, std::string bytes);
  void RemoveHiddenText();

  // --- Output list and saving -----------------------------------------------------
  // Adds the working picture (not an empty view) to the output list.
  void AddToOutput();
  // Add for a caller that is done with the working picture (the command
  // line): the new output item takes the picture itself instead of a copy,
  // and the working view is left cleared, as at start. Also a 1 x 1
  // picture is added.
  void MoveWorkingPictureToOutput();
  // Appends the working picture, whatever its size, with its encryption
  // record, and numbers the output items; returns the new item's index.
  int AppendWorkingPictureToOutput();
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
  // What SaveImagesAs(path) would lose of a selected output item that is
  // encrypted or carries hidden text (their pixel bytes must come back
  // exactly); nothing when every such item survives the format.
  std::optional<WriteLoss> SaveWouldLose(const std::string& path) const;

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
  bool HidePayload(const HiddenPayload& payload);
  bool Ask(HiddenTextQuestion question) const;
  void CaptionInputItems(const std::vector<std::string>& names);
  void CaptionOutputItems();
  // Whether the working picture is encrypted or carries hidden text, so
  // that only a format giving every pixel byte back keeps it usable.
  bool WorkingPictureNeedsExactPixels();
  // A new output item takes the working picture's record and flags.
  void TagNewOutputItem(int index, bool exact_pixels_needed);
  void ShowInputItem(bool take);
  void WorkingPictureChanged();
  // The mode a record-less picture is decrypted in, or nothing when the
  // key seems wrong and `force` is off.
  std::optional<CipherMode> ModeForRecordlessPicture(bool force);
  void ReplaceKeyText(std::string key);

  ThumbnailList input_list_;
  ThumbnailList output_list_;
  ImageView working_view_;
  std::string hidden_text_;
  std::string key_text_;
  CipherMode cipher_mode_ = CipherMode::kStrong;
  std::optional<EncryptionRecord> working_record_;
  // Set by EncryptImage and by a picture that comes with a record; cleared
  // by DecryptImage and when the picture is replaced.
  bool working_encrypted_ = false;
  bool make_records_ = true;
  std::string status_text_;
  ProgressBarState progress_;
  HiddenLayout found_layout_ = hlNone;
  std::optional<HiddenPayload> found_payload_;

  std::function<bool(HiddenTextQuestion)> ask_hidden_text_;
  Callback on_status_changed_;
  Callback on_progress_changed_;
  Callback on_hidden_text_changed_;
  Callback on_working_picture_changed_;
  Callback process_events_;
  std::atomic<bool> cancel_requested_{false};
};

}  // namespace quorrel

#endif  // QUORREL_APP_SESSION_H_
