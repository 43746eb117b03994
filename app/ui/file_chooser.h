#ifndef QUORREL_APP_UI_FILE_CHOOSER_H_
#define QUORREL_APP_UI_FILE_CHOOSER_H_

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace quorrel {

enum FileDialogMode { fdOpen, fdSave };

// What a file dialog is to show.
struct FileDialogRequest {
  FileDialogMode mode = fdOpen;
  QString caption;
  QStringList filters;          // toolkit form, "Display (*.a *.b)"
  QStringList type_extensions;  // save: the extension each filter puts on the name
  int selected_filter = 0;
  QString proposed_path;        // name (or whole path) in the name box at first
};

// The user's answer: the whole path and the file type chosen.
struct FileDialogAnswer {
  QString path;
  int filter_index = 0;
};

// Runs file dialogs. The window asks through this interface so that tests
// can answer the dialogs without a person.
class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // nullopt when the user cancels.
  virtual std::optional<FileDialogAnswer> Choose(QWidget* parent, const FileDialogRequest& request) = 0;
};

// The toolkit's own file dialog. The save dialog replaces the name's
// extension when the user picks another type and never asks before a file
// is replaced; the open dialog accepts a typed name that does not exist.
class ToolkitFileChooser : public FileChooser {
 public:
  std::optional<FileDialogAnswer> Choose(QWidget* parent, const FileDialogRequest& request) override;
};

}  // namespace quorrel

#endif  // QUORREL_APP_UI_FILE_CHOOSER_H_
