#include "app/ui/file_chooser.h"

#include <QFileDialog>
#include <QLineEdit>

#include "app/ui/file_filters.h"

namespace quorrel {

std::optional<FileDialogAnswer> ToolkitFileChooser::Choose(QWidget* parent,
                                                           const FileDialogRequest& request) {
  QFileDialog dialog(parent, request.caption);
  // The toolkit's own dialog, so that the name box can follow the type.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setAcceptMode(request.mode == fdSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(request.filters);
  if (request.selected_filter >= 0 && request.selected_filter < request.filters.size()) {
    dialog.selectNameFilter(request.filters.at(request.selected_filter));
  }
  if (!request.proposed_path.isEmpty()) dialog.selectFile(request.proposed_path);

  if (request.mode == fdSave) {
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, &request](const QString& filter) {
                       const qsizetype index = request.filters.indexOf(filter);
                       if (index < 0 || index >= request.type_extensions.size()) return;
                       auto* name_box = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                       if (name_box == nullptr || name_box->text().isEmpty()) return;
                       name_box->setText(ReplaceExtensionFromFirstDot(
                           name_box->text(), request.type_extensions.at(index)));
                     });
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.front().isEmpty()) return std::nullopt;
  FileDialogAnswer answer;
  answer.path = files.front();
  answer.filter_index = static_cast<int>(request.filters.indexOf(dialog.selectedNameFilter()));
  if (answer.filter_index < 0) answer.filter_index = 0;
  return answer;
}

}  // namespace quorrel
