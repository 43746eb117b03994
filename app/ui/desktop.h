#ifndef QUORREL_APP_UI_DESKTOP_H_
#define QUORREL_APP_UI_DESKTOP_H_

#include <QString>
#include <QUrl>
#include <functional>

namespace quorrel {

// The desktop's "open" action for a document or a web address; false when
// no program could open it. Tests put a recorder in its place.
using DesktopOpener = std::function<bool(const QUrl&)>;
DesktopOpener SystemDesktopOpener();

// Who makes the program, as the About box shows it. Until the project has a
// public page the address is empty and the link opens the help document.
struct MakerInfo {
  const char* name;
  const char* web_address;
  const char* copyright;
};
inline constexpr MakerInfo kMaker = {"The Quorrel developers", "",
                                     "Copyright (c) The Quorrel developers"};

inline constexpr char kHelpDocumentName[] = "quorrel_help.pdf";
// The help document beside the program's own file, or where the package
// installs it (share/doc/quorrel beside the program's bin folder).
QString HelpDocumentPath();

}  // namespace quorrel

#endif  // QUORREL_APP_UI_DESKTOP_H_
