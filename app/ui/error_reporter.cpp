#include "app/ui/error_reporter.h"

#include <QMessageBox>

#include "imageio/io_error.h"
#include "keys/key_file.h"

namespace quorrel {

void MessageBoxReporter::Error(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QStringLiteral("Quorrel"), text);
}

void MessageBoxReporter::Warning(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::warning(parent, caption, text);
}

bool MessageBoxReporter::Ask(QWidget* parent, const QString& caption, const QString& text) {
  return QMessageBox::question(parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
         QMessageBox::Yes;
}

QString ErrorText(const std::exception& error) {
  if (const auto* io = dynamic_cast<const IoError*>(&error)) {
    return QStringLiteral("Cannot use the file \"%1\": %2.")
        .arg(QString::fromStdString(io->path()), QString::fromStdString(io->reason()));
  }
  if (const auto* key = dynamic_cast<const KeyFileError*>(&error)) {
    return QStringLiteral("Cannot use the key file \"%1\": %2.")
        .arg(QString::fromStdString(key->path()), QString::fromStdString(key->reason()));
  }
  return QString::fromLocal8Bit(error.what());
}

}  // namespace quorrel
