#include "app/ui/about_box.h"

#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "app/ui/icons.h"
#include "app/ui/painting.h"
#include "app/ui/status_messages.h"

namespace quorrel {

// opener_ may be null; Label4Click checks it before any call. All geometry below is in fixed
// pixels that fit the 317 by 224 client area.
AboutBox::AboutBox(DesktopOpener* opener, QWidget* parent) : QDialog(parent), opener_(opener) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  setFixedSize(317, 224);
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(2);
  panel->setGeometry(7, 8, 304, 165);

  auto* icon = new QLabel(panel);
  icon->setObjectName(QStringLiteral("ProgramIcon"));
  icon->setGeometry(6, 6, 114, 150);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(ProgramPicture(112));

  auto* name = new QLabel(QStringLiteral("Quorrel"), panel);
  name->setObjectName(QStringLiteral("ProductName"));
  name->move(128, 29);
  auto* version = new QLabel(QStringLiteral("Version 1.1"), panel);
  version->setObjectName(QStringLiteral("Version"));
  version->move(128, 47);

  QString link_text = QString::fromUtf8(kMaker.name);
  // The second line is added only when a web address exists; without one the label shows just the
  // maker's name, though a click still opens the help document through LinkTarget.
  if (kMaker.web_address[0] != '\0') link_text += QStringLiteral("\n") + QString::fromUtf8(kMaker.web_address);
  label4_ = new QLabel(link_text, panel);
  label4_->setObjectName(QStringLiteral("Label4"));
  label4_->setGeometry(128, 77, 169, 26);
  label4_->setWordWrap(true);
  label4_->setCursor(Qt::PointingHandCursor);
  // The stylesheet only makes the label look like a link; the transparent background lets the
  // dialog's painted gradient show through.
  label4_->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline; background: transparent;"));
  label4_->setToolTip(LinkTarget().toString());
  // Clicks on this label reach Label4Click only through eventFilter.
  label4_->installEventFilter(this);

  auto* copyright = new QLabel(QString::fromUtf8(kMaker.copyright), panel);
  copyright->setObjectName(QStringLiteral("Copyright"));
  copyright->setGeometry(128, 109, 129, 26);
  copyright->setWordWrap(true);

  auto* ok = new QPushButton(MakeIcon(ikOk), QStringLiteral("Ok"), this);
  ok->setObjectName(QStringLiteral("bt_AboutOK"));
  ok->setGeometry(116, 180, 85, 37);
  ok->setFlat(true);
  ok->setStyleSheet(QString::fromLatin1(kOkButtonStyle));
  connect(ok, &QPushButton::clicked, this, [this] { bt_AboutOKClick(); });
}

QUrl AboutBox::LinkTarget() const {
  if (kMaker.web_address[0] != '\0') return QUrl(QString::fromUtf8(kMaker.web_address));
  return QUrl::fromLocalFile(HelpDocumentPath());
}

void AboutBox::Label4Click() {
  // The short-circuit order means the opener is dereferenced only when non-null and called only
  // when it is set; a false result from the call also falls through to the copy box.
  const bool opened = opener_ != nullptr && *opener_ && (*opener_)(LinkTarget());
  if (!opened) ShowAddressToCopy();
}

QString AboutBox::LinkAddressText() const {
  const QUrl target = LinkTarget();
  // Local files are shown as native paths, so on Windows the separators become backslashes.
  return target.isLocalFile() ? QDir::toNativeSeparators(target.toLocalFile()) : target.toString();
}

void AboutBox::ShowAddressToCopy() {
  // No browser or viewer could be started: the address is shown where it
  // can be selected and copied.
  QMessageBox box(QMessageBox::Information, QStringLiteral("About"),
                  QString::fromLatin1(kNoBrowser).arg(LinkAddressText()), QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("AddressToCopy"));
  // Selectable text lets the address be copied out of the box.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.exec();
}

void AboutBox::bt_AboutOKClick() { accept(); }

bool AboutBox::eventFilter(QObject* watched, QEvent* event) {
  // The cast is valid because the event type was checked as a mouse release first.
  if (watched == label4_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    Label4Click();
    // Returning true consumes the release so the label itself never sees it.
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void AboutBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Paints the whole dialog rectangle; the panel and labels are drawn on top of it.
  PaintBandedGradient(painter, rect(), kWindowColor, Qt::white, 128);
}

}  // namespace quorrel
