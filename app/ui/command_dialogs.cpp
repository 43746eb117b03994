/*
 * Each method fills a FileDialogRequest, hands it to chooser_ and returns nullopt when the chooser
 * gives no answer. The save dialogs pass the chosen path through AddMissingExtension with the
 * extension of the file type. For images, the chosen filter index and the final path are kept
 * across calls, so the next image save proposes them again.
 */
#include "app/ui/command_dialogs.h"

#include "app/ui/file_filters.h"

namespace quorrel {

namespace {

// The extensions come out in the same order as the filters, so a filter index selects its
// extension.
QStringList ExtensionsOf(const std::vector<FileFilterEntry>& entries) {
  QStringList extensions;
  for (const FileFilterEntry& entry : entries) {
    extensions << QString::fromUtf8(entry.extension.data(), static_cast<qsizetype>(entry.extension.size()));
  }
  return extensions;
}

}  // namespace

std::optional<QString> CommandDialogs::OpenImagePath(QWidget* parent) {
  FileDialogRequest request;
  request.mode = fdOpen;
  request.caption = QStringLiteral("Open Image");
  request.filters = ToolkitFilters(OpenImageFilters());
  request.selected_filter = 0;
  std::optional<FileDialogAnswer> answer = chooser_->Choose(parent, request);
  if (!answer) return std::nullopt;
  return answer->path;
}

std::optional<QString> CommandDialogs::SaveImagesPath(QWidget* parent) {
  FileDialogRequest request;
  request.mode = fdSave;
  request.caption = QStringLiteral("Save Images As");
  request.filters = ToolkitFilters(SaveImageFilters());
  request.type_extensions = ExtensionsOf(SaveImageFilters());
  request.selected_filter = last_save_type_;
  request.proposed_path = last_save_path_;
  std::optional<FileDialogAnswer> answer = chooser_->Choose(parent, request);
  if (!answer) return std::nullopt;
  int type = answer->filter_index;
  // An index from the chooser that is out of range, e.g. -1, falls back to the first type, which
  // keeps at() within the list.
  if (type < 0 || type >= request.type_extensions.size()) type = 0;
  const QString path = AddMissingExtension(answer->path, request.type_extensions.at(type));
  // Both are updated only after an accepted answer; a cancelled dialog leaves the previous choice.
  last_save_type_ = type;
  last_save_path_ = path;
  return path;
}

std::optional<QString> CommandDialogs::OpenKeyPath(QWidget* parent) {
  FileDialogRequest request;
  request.mode = fdOpen;
  request.caption = QStringLiteral("Open Key");
  request.filters = ToolkitFilters(KeyFileFilters());
  std::optional<FileDialogAnswer> answer = chooser_->Choose(parent, request);
  if (!answer) return std::nullopt;
  return answer->path;
}

std::optional<QString> CommandDialogs::SaveKeyPath(QWidget* parent) {
  FileDialogRequest request;
  request.mode = fdSave;
  request.caption = QStringLiteral("Save Key");
  request.filters = ToolkitFilters(KeyFileFilters());
  request.type_extensions = ExtensionsOf(KeyFileFilters());
  request.proposed_path = QString::fromUtf8(kProposedKeyName.data(),
                                            static_cast<qsizetype>(kProposedKeyName.size()));
  std::optional<FileDialogAnswer> answer = chooser_->Choose(parent, request);
  if (!answer) return std::nullopt;
  // Key files always get kKeyFileExtension, whatever filter index the chooser reports.
  return AddMissingExtension(
      answer->path, QString::fromUtf8(kKeyFileExtension.data(),
                                      static_cast<qsizetype>(kKeyFileExtension.size())));
}

}  // namespace quorrel
