/*
 * Supplies the desktop's real open action and finds the help document, first beside the program's
 * file, then in the installed documents folder.
 */
#include "app/ui/desktop.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace quorrel {

DesktopOpener SystemDesktopOpener() {
  return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QString HelpDocumentPath() {
  const QDir program_folder(QCoreApplication::applicationDirPath());
  const QString beside = program_folder.filePath(QString::fromLatin1(kHelpDocumentName));
  if (QFileInfo::exists(beside)) return beside;
  // An installed program (bin/quorrel) finds it among the package's
  // documents, share/doc/quorrel.
  const QString installed =
      program_folder.filePath(QStringLiteral("../share/doc/quorrel/") + QString::fromLatin1(kHelpDocumentName));
  if (QFileInfo::exists(installed)) return QDir::cleanPath(installed);
  // When neither file exists, the path beside the program is still returned, so callers always get
  // a path to try.
  return beside;
}

}  // namespace quorrel
