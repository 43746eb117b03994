#ifndef QUORREL_APP_UI_ABOUT_BOX_H_
#define QUORREL_APP_UI_ABOUT_BOX_H_

#include <QDialog>

#include "app/ui/desktop.h"

class QLabel;
class QPushButton;

namespace quorrel {

// The About box: the program's picture, name, version, the maker's link
// and the copyright line.
class AboutBox : public QDialog {
  Q_OBJECT

 public:
  AboutBox(DesktopOpener* opener, QWidget* parent = nullptr);

  // Opens the maker's web address, or the help document while there is none;
  // when nothing can open it, shows the address to copy.
  void Label4Click();
  void bt_AboutOKClick();
  QUrl LinkTarget() const;
  // The address as a person copies it: a web address, or a file's path.
  QString LinkAddressText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowAddressToCopy();

  DesktopOpener* opener_;
  QLabel* label4_;
};

}  // namespace quorrel

#endif  // QUORREL_APP_UI_ABOUT_BOX_H_
