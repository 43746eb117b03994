#ifndef QUORREL_APP_UI_ICONS_H_
#define QUORREL_APP_UI_ICONS_H_

#include <QIcon>
#include <QPixmap>

namespace quorrel {

// The pictures of the window's buttons, drawn by the program itself.
enum IconKind {
  ikOpenImage,
  ikPaste,
  ikRemove,
  ikKey,
  ikAddHidden,
  ikRemoveHidden,
  ikEncrypt,
  ikDecrypt,
  ikHelp,
  ikAbout,
  ikExit,
  ikAddToOutput,
  ikSaveAs,
  ikCopy,
  ikGenerateKey,
  ikOpenKey,
  ikSaveKey,
  ikOk,
};

QIcon MakeIcon(IconKind kind);

// The program's picture: a framed landscape under a padlock.
QPixmap ProgramPicture(int size);

}  // namespace quorrel

#endif  // QUORREL_APP_UI_ICONS_H_
