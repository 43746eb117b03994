#ifndef QUORREL_APP_UI_SECRET_FORM_H_
#define QUORREL_APP_UI_SECRET_FORM_H_

#include <QString>
#include <QStringList>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/session.h"
#include "app/ui/command_dialogs.h"
#include "app/ui/desktop.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShortcut;
class QToolButton;

namespace quorrel {

class AboutBox;
class BackgroundCommand;
class FileChooser;
class HelpView;
class KeyForm;
class Reporter;
class ThumbnailListWidget;
class WorkingViewWidget;

// What the main window asks of the world; tests put scripted stand-ins here.
struct SecretFormServices {
  FileChooser* chooser = nullptr;  // the toolkit's file dialogs when null
  Reporter* reporter = nullptr;    // message boxes (and questions) when null
  DesktopOpener opener;            // the desktop's open action when empty
};

// The main window: input list, working view, output list, hidden-text box,
// status bar and help panel over one Session. Every command is the
// session's; the window asks for file names, forwards clicks and shows what
// the session holds.
class SecretForm : public QWidget {
  Q_OBJECT

 public:
  explicit SecretForm(SecretFormServices services = {}, QWidget* parent = nullptr);
  ~SecretForm() override;

  Session& session() { return *session_; }
  KeyForm* keyForm() const { return key_form_; }
  AboutBox* aboutBox() const { return about_box_; }
  HelpView* helpView() const { return help_view_; }
  ThumbnailListWidget* inputList() const { return input_list_; }
  ThumbnailListWidget* outputList() const { return output_list_; }
  WorkingViewWidget* workingView() const { return working_view_; }
  QLineEdit* edit1() const { return edit1_; }
  // "23 of 142 bytes" under the hidden-text box.
  QLabel* hiddenTextCounter() const { return hidden_text_counter_; }
  QLabel* statusLine() const { return status_line_; }
  QProgressBar* progressBar() const { return progress_bar_; }
  // Beside the progress bar while a load or a save runs.
  QPushButton* cancelButton() const { return cancel_button_; }
  // A command runs on the worker thread; the other commands wait.
  bool CommandRunning() const;
  QToolButton* button(const QString& name) const;
  CommandDialogs& dialogs() { return dialogs_; }
  // The 18 controls that have a help text, by object name.
  QList<QWidget*> HelpControls() const { return help_controls_; }
  void SetHelpDocumentPath(const QString& path) { help_document_path_ = path; }

  // Handlers, as the buttons and lists call them.
  void bt_OpenImageClick();
  void bt_PasteToInputPaletteClick();
  void bt_DeleteInputImagesClick();
  void ThumbnailList1ImageSelect();
  void bt_CryptClick();
  void bt_DecryptImageClick();
  void bt_AddHiddenClick();
  void bt_RemoveHiddenTextClick();
  void bt_AddToOutputClick();
  void bt_DeleteOutputImagesClick();
  void bt_CopyFromOutputPaletteClick();
  void bt_SaveAsClick();
  void bt_KeyClick();
  void bt_HelpClick();
  void bt_AboutClick();
  void bt_ExitClick();
  // Files dropped onto the input list, opened one after another.
  void OpenFiles(const QStringList& paths);
  // Cancel beside the progress bar: the running load or save stops at its
  // next page or file and leaves nothing half-written.
  void CancelClick();
  // A line in the status bar saying what the last command did.
  void ShowStatus(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildInputColumn();
  QWidget* BuildCentre();
  QWidget* BuildOutputColumn();
  QWidget* BuildStatusBar();
  QWidget* BuildHelpBar();
  QToolButton* ToolButton(const QString& name, const QString& hint, int icon, void (SecretForm::*handler)());
  void ConnectSession();
  void ShowProgress(const ProgressBarState& state);
  void OpenNext();
  struct OpenJob;
  void FinishOpen(const QString& path, std::shared_ptr<OpenJob> job, std::exception_ptr error);
  // Encrypt or Decrypt on the worker; the worker also scales the result for
  // the view, so that the window's thread only shows it.
  void RunOnWorkingPicture(const QString& title, std::function<void()> operation, const char* done_status,
                           std::function<void()> after = nullptr);
  // Decrypt on the worker; when the key seems wrong, asks whether to
  // decrypt anyway and then runs again with `force`.
  void DecryptWorkingPicture(bool force);
  // Runs the engine's `work` on the worker thread; `done` afterwards on
  // this thread when it did not throw.
  void RunInBackground(const QString& title, bool cancellable, std::function<void()> work,
                       std::function<void()> done);
  void RunningChanged(bool running);
  // Enables the buttons and shortcuts that can act on the present state.
  void UpdateCommandStates();
  bool WorkingViewEmpty();
  void ScrollInputToCurrent();
  void ShowHiddenText();
  void ShowHiddenTextCounter();
  void AddShortcuts();
  template <typename Command>
  void Run(Command&& command);
  bool NothingToEncrypt();
  // Says why and answers true when the output list is empty or has no
  // selected picture to act on.
  bool NoOutputSelected();

  // The Cancel button's room, taken from the progress bar while it shows.
  static constexpr int kCancelButtonWidth = 64;

  std::unique_ptr<Session> session_;
  BackgroundCommand* background_ = nullptr;
  QStringList pending_opens_;
  bool busy_ = false;  // the busy cursor is up and the working view frozen
  std::vector<std::pair<QShortcut*, QString>> shortcuts_;  // and the button each follows
  std::unique_ptr<FileChooser> own_chooser_;
  std::unique_ptr<Reporter> own_reporter_;
  Reporter* reporter_;
  DesktopOpener opener_;
  CommandDialogs dialogs_;
  QString help_document_path_;
  bool shown_once_ = false;

  KeyForm* key_form_ = nullptr;
  AboutBox* about_box_ = nullptr;
  HelpView* help_view_ = nullptr;
  ThumbnailListWidget* input_list_ = nullptr;
  ThumbnailListWidget* output_list_ = nullptr;
  WorkingViewWidget* working_view_ = nullptr;
  QLineEdit* edit1_ = nullptr;
  QLabel* hidden_text_counter_ = nullptr;
  QLabel* status_line_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QList<QWidget*> help_controls_;
};

}  // namespace quorrel

#endif  // QUORREL_APP_UI_SECRET_FORM_H_
