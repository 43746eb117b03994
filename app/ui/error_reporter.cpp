/*
 * Shows the window's messages in modal message boxes with the caller's caption, and turns an
 * escaped exception into a sentence that names the file and the reason for image-file and key-file
 * errors.
 */
#include "app/ui/error_reporter.h"

#include <QMessageBox>
#include <QPushButton>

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

bool MessageBoxReporter::Confirm(QWidget* parent, const QString& caption, const QString& text,
                                 const QString& proceed_text) {
  QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::NoButton, parent);
  QPushButton* proceed = box.addButton(proceed_text, QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  // Going ahead must be chosen; Enter and Escape keep things as they are.
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  box.exec();
  // The result is true only when the proceed button was pressed. Cancel, Escape or closing the box
  // leaves clickedButton on another button or null, so the answer is false.
  return box.clickedButton() == proceed;
}

QString ErrorText(const std::exception& error) {
  // Both file error types get a sentence with their path and reason. Any other exception shows its
  // what() text, read in the local 8-bit encoding.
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
