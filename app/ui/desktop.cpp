#include "app/ui/desktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>

namespace quorrel {

DesktopOpener SystemDesktopOpener() {
  return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QString HelpDocumentPath() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kHelpDocumentName));
}

}  // namespace quorrel
