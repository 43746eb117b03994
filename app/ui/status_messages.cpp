/*
 * Builds the user-facing texts for opening, saving and closing from load outcomes, path lists and
 * counts. Small helpers pick the singular only when the count is exactly 1, and read std::string
 * paths in the local 8-bit encoding. The public functions compose these pieces into status-bar
 * lines and the wording of questions and warnings.
 */
#include "app/ui/status_messages.h"

#include <QFileInfo>

namespace quorrel {

namespace {

// Files named in a question before it only says how many more there are.
constexpr int kNamedFiles = 8;

// The explicit length means bytes up to size() are converted, rather than stopping at the first
// null.
QString Native(const std::string& path) { return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())); }

QString NameOf(const std::string& path) { return QFileInfo(Native(path)).fileName(); }

// Only a count of exactly 1 takes the singular, so 0 gives "0 pictures".
QString Counted(int count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QString::fromLatin1(count == 1 ? one : many));
}

}  // namespace

QString PictureCount(int count) { return Counted(count, "picture", "pictures"); }
QString FileCount(int count) { return Counted(count, "file", "files"); }

QString OpenedStatus(const QString& file_name, const LoadOutcome& outcome) {
  return QStringLiteral("Opened %1: %2").arg(file_name, PictureCount(outcome.item_count));
}

QString OpenProblem(const QString& file_name, const LoadOutcome& outcome) {
  // An empty string means no warning. Cancelled loads and loads that were not aborted both get
  // none.
  if (outcome.cancelled || !outcome.aborted) return QString();
  QString problem;
  // The cases are checked in order: nothing read at all, then pictures kept as placeholders, then
  // a read that stopped early. For example, placeholders == 1 gives "1 picture could not be
  // decoded and is kept as grey placeholder".
  if (outcome.item_count == 0) {
    problem = QStringLiteral("\"%1\" holds no picture that Quorrel can read; nothing was added.").arg(file_name);
  } else if (outcome.placeholders > 0) {
    problem = QStringLiteral("\"%1\" is damaged: %2 could not be decoded and %3 kept as grey %4.")
                  .arg(file_name, PictureCount(outcome.placeholders),
                       QString::fromLatin1(outcome.placeholders == 1 ? "is" : "are"),
                       QString::fromLatin1(outcome.placeholders == 1 ? "placeholder" : "placeholders"));
  } else {
    problem = QStringLiteral("\"%1\" is damaged: only its first %2 could be read; the rest was left out.")
                  .arg(file_name, PictureCount(outcome.item_count));
  }
  // The decoder's own words say what is wrong with the file.
  if (!outcome.reason.empty()) {
    problem += QStringLiteral("\nReason: %1").arg(QString::fromStdString(outcome.reason));
  }
  return problem;
}

QString OpenCancelledStatus(const QString& file_name) {
  return QStringLiteral("Open Image cancelled: nothing was added from %1").arg(file_name);
}

QString ReplaceQuestion(const std::vector<std::string>& existing) {
  if (existing.size() == 1) {
    return QStringLiteral("The file \"%1\" exists already.\nReplace it?").arg(Native(existing.front()));
  }
  QStringList lines;
  lines << QStringLiteral("These %1 exist already:").arg(FileCount(static_cast<int>(existing.size())));
  // At most kNamedFiles paths are listed. With 10 files, the text lists 8 paths, then "and 2 files
  // more".
  for (size_t i = 0; i < existing.size() && i < static_cast<size_t>(kNamedFiles); ++i) {
    lines << Native(existing[i]);
  }
  if (existing.size() > static_cast<size_t>(kNamedFiles)) {
    lines << QStringLiteral("and %1 more").arg(FileCount(static_cast<int>(existing.size()) - kNamedFiles));
  }
  lines << QStringLiteral("Replace them?");
  return lines.join(u'\n');
}

QString SavedStatus(const std::vector<std::string>& targets) {
  // Only a single target is named, and only by its file name without the directory. An empty list
  // gives "Saved 0 files".
  if (targets.size() == 1) return QStringLiteral("Saved %1").arg(NameOf(targets.front()));
  return QStringLiteral("Saved %1").arg(FileCount(static_cast<int>(targets.size())));
}

QString SaveCancelledStatus(const std::vector<std::string>& targets) {
  // With one target or none, nothing was written. With more targets, earlier files may already be
  // complete.
  if (targets.size() <= 1) return QStringLiteral("Save cancelled: nothing was written");
  return QStringLiteral("Save cancelled: the files written before are whole, the rest were not written");
}

QString NotWrittenProblem(const std::string& path) {
  // The suffix is the text after the last dot, so a path with no dot shows just "." as the type.
  const QString suffix = QFileInfo(Native(path)).suffix();
  return QStringLiteral("\"%1\" was not written: Quorrel cannot write files of the type \".%2\".")
      .arg(Native(path), suffix);
}

// For example, unsaved == 1 gives "1 picture not saved since it was added. Quit anyway and lose
// it?"
QString UnsavedOutputQuestion(int unsaved) {
  return QStringLiteral("The output list holds %1 not saved since %2 added.\n"
                        "Quit anyway and lose %3?")
      .arg(PictureCount(unsaved), QString::fromLatin1(unsaved == 1 ? "it was" : "they were"),
           QString::fromLatin1(unsaved == 1 ? "it" : "them"));
}

QString DeleteUnsavedQuestion(int unsaved) {
  return QStringLiteral("%1 to delete %2 not been saved.\nDelete anyway?")
      .arg(PictureCount(unsaved), QString::fromLatin1(unsaved == 1 ? "has" : "have"));
}

}  // namespace quorrel
