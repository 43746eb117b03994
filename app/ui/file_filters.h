#ifndef QUORREL_APP_UI_FILE_FILTERS_H_
#define QUORREL_APP_UI_FILE_FILTERS_H_

#include <QString>
#include <QStringList>
#include <string_view>
#include <vector>

namespace quorrel {

// One entry of a file dialog's type list: the text the user sees and the
// patterns separated by ";".
struct FileFilterEntry {
  std::string_view display;
  std::string_view patterns;
  std::string_view extension;  // what a save dialog puts on the name; empty for open
};

// The open dialog of Open Image, first entry selected.
const std::vector<FileFilterEntry>& OpenImageFilters();
// The save dialog of Save Images As, in the order the dialog lists them.
const std::vector<FileFilterEntry>& SaveImageFilters();
// The key dialog's open and save dialogs.
const std::vector<FileFilterEntry>& KeyFileFilters();
inline constexpr std::string_view kKeyFileExtension = ".txt";
inline constexpr std::string_view kProposedKeyName = "MyKey";

// The entries as the toolkit's dialog takes them: "Display (p1 p2 ...)".
// Patterns are separated by blanks there, and "*.*" becomes "*" so that
// files without an extension show too.
QStringList ToolkitFilters(const std::vector<FileFilterEntry>& entries);

// Choosing a file type in the save dialog: everything from the first "." of
// the file name on is replaced by the extension; a name without "." gets it.
// The folder part of `path` is left alone. An empty name stays empty.
QString ReplaceExtensionFromFirstDot(const QString& path, const QString& extension);
// A name typed without any "." gets the extension; other names are kept.
QString AddMissingExtension(const QString& path, const QString& extension);

}  // namespace quorrel

#endif  // QUORREL_APP_UI_FILE_FILTERS_H_
