/*
 * Runs the toolkit's non-native file dialog from a FileChooser request. It first selects the
 * requested filter and proposed name and sizes a detail view so its columns fit. In save mode it
 * then rewrites the name's extension whenever the user picks another type. The answer holds the
 * first selected path and the index of the chosen filter within the request's list.
 */
#include "app/ui/file_chooser.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>

#include "app/ui/file_filters.h"

namespace quorrel {

namespace {

// Large enough that the detail view's name, size, type and date columns
// show whole; the name column takes what is left.
constexpr QSize kDialogSize(900, 560);

// The tree view is found by its object name; if the toolkit names it otherwise, only the view mode
// and size change. All columns size to their contents and the first, the name, stretches into the
// rest.
void ShowWholeColumns(QFileDialog& dialog) {
  dialog.setViewMode(QFileDialog::Detail);
  dialog.resize(kDialogSize);
  if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = view->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
  }
}

}  // namespace

std::optional<FileDialogAnswer> ToolkitFileChooser::Choose(QWidget* parent,
                                                           const FileDialogRequest& request) {
  QFileDialog dialog(parent, request.caption);
  // The toolkit's own dialog, so that the name box can follow the type.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setAcceptMode(request.mode == fdSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(request.filters);
  // An out-of-range selected_filter is ignored and the toolkit keeps its own first filter.
  if (request.selected_filter >= 0 && request.selected_filter < request.filters.size()) {
    dialog.selectNameFilter(request.filters.at(request.selected_filter));
  }
  if (!request.proposed_path.isEmpty()) dialog.selectFile(request.proposed_path);
  ShowWholeColumns(dialog);

  if (request.mode == fdSave) {
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog, &request](const QString& filter) {
                       // The lambda holds `request` by reference, which is sound because it only
                       // runs inside exec() while Choose's request lives. A filter without a type
                       // extension, as in an open request, changes nothing, and an empty name box
                       // stays empty.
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
  // A selected filter that is not in the request's list maps to index 0, the first type.
  answer.filter_index = static_cast<int>(request.filters.indexOf(dialog.selectedNameFilter()));
  if (answer.filter_index < 0) answer.filter_index = 0;
  return answer;
}

}  // namespace quorrel
