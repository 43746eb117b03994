#ifndef QUORREL_APP_UI_COMMAND_DIALOGS_H_
#define QUORREL_APP_UI_COMMAND_DIALOGS_H_

#include <QString>
#include <optional>

#include "app/ui/file_chooser.h"

class QWidget;

namespace quorrel {

// The file dialogs of the window's commands, asked through a FileChooser.
// The save dialog of the images remembers the type and the name chosen last
// for its next showing.
class CommandDialogs {
 public:
  // The position of "Portable Network Graphics (PNG)" in SaveImageFilters().
  static constexpr int kDefaultSaveType = 4;

  explicit CommandDialogs(FileChooser* chooser) : chooser_(chooser) {}

  std::optional<QString> OpenImagePath(QWidget* parent);
  std::optional<QString> SaveImagesPath(QWidget* parent);
  std::optional<QString> OpenKeyPath(QWidget* parent);
  std::optional<QString> SaveKeyPath(QWidget* parent);

  void SetChooser(FileChooser* chooser) { chooser_ = chooser; }
  int LastSaveType() const { return last_save_type_; }
  const QString& LastSavePath() const { return last_save_path_; }

 private:
  FileChooser* chooser_;
  // PNG until the user picks a type: it keeps encrypted pictures and
  // hidden text intact, which JPEG, the first type of the list, does not.
  int last_save_type_ = kDefaultSaveType;
  QString last_save_path_;
};

}  // namespace quorrel

#endif  // QUORREL_APP_UI_COMMAND_DIALOGS_H_
