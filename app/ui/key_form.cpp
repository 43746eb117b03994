/*
 * Builds the modal key dialog with fixed pixel geometry and no layouts, and keeps it a thin view
 * over the session. User edits of the key and user picks of the cipher are written straight into
 * the session. Each show, generate or open reads the key back into the field. Commands that can
 * throw run through RunCommand with the shared reporter, and file paths come from the shared
 * dialogs and are handed on in the file system's encoding.
 */
#include "app/ui/key_form.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "app/session.h"
#include "app/ui/command_dialogs.h"
#include "app/ui/error_reporter.h"
#include "app/ui/icons.h"
#include "app/ui/painting.h"

namespace quorrel {

namespace {

// An eye, open or struck through, for the show/hide toggle of the key.
QIcon EyeIcon(bool struck) {
  // Drawn at 32 x 32 on a transparent pixmap. Two quadratic curves from (2,16) to (30,16), one
  // bending towards (16,2) and one towards (16,30), form the almond outline, and a filled circle
  // of radius 5 at the centre is the pupil.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x30, 0x40, 0x60), 2.5));
  painter.setBrush(Qt::white);
  QPainterPath eye;
  eye.moveTo(2, 16);
  eye.quadTo(16, 2, 30, 16);
  eye.quadTo(16, 30, 2, 16);
  painter.drawPath(eye);
  painter.setBrush(QColor(0x30, 0x40, 0x60));
  painter.drawEllipse(QPointF(16, 16), 5, 5);
  // SetKeyVisible passes its visible state here, so the struck eye shows while the key is
  // readable, matching the Hide Key tooltip.
  if (struck) {
    painter.setPen(QPen(QColor(0xd0, 0x36, 0x2c), 3));
    painter.drawLine(5, 27, 27, 5);
  }
  painter.end();
  return QIcon(pixmap);
}

// Each key button carries a 24 x 24 picture and is placed by absolute geometry inside its parent,
// which owns it.
QPushButton* PictureButton(const QString& name, const QString& text, const QString& hint, IconKind icon,
                           const QRect& geometry, QWidget* parent) {
  auto* button = new QPushButton(MakeIcon(icon), text, parent);
  button->setObjectName(name);
  button->setToolTip(hint);
  button->setIconSize(QSize(24, 24));
  button->setGeometry(geometry);
  return button;
}

// QFile::encodeName turns the path into the local 8-bit file-name encoding, the form the session's
// file calls take as std::string.
std::string PathOf(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

KeyForm::KeyForm(Session& session, CommandDialogs& dialogs, Reporter& reporter, QWidget* parent)
    : QDialog(parent), session_(session), dialogs_(dialogs), reporter_(reporter) {
  setObjectName(QStringLiteral("KeyForm"));
  setWindowTitle(QStringLiteral("New Key"));
  // Fixed size together with the fixed-size hint: every child below is placed by absolute
  // coordinates inside 274 x 217.
  setFixedSize(274, 217);
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);

  label1_ = new QLabel(QStringLiteral("Enter Key for Decrypt and Encrypt Image"), this);
  label1_->setObjectName(QStringLiteral("Label1"));
  label1_->setAlignment(Qt::AlignCenter);
  label1_->setGeometry(0, 0, 274, 21);

  edit2_ = new QLineEdit(this);
  edit2_->setObjectName(QStringLiteral("Edit2"));
  // A row of its own, wide enough for a generated key of 16 characters
  // beside the show/hide toggle.
  edit2_->setGeometry(12, 27, 250, 24);
  // Starts masked; the trailing action switches between Password and Normal echo through
  // SetKeyVisible.
  edit2_->setEchoMode(QLineEdit::Password);
  show_key_ = edit2_->addAction(EyeIcon(false), QLineEdit::TrailingPosition);
  show_key_->setObjectName(QStringLiteral("ShowKey"));
  show_key_->setCheckable(true);
  show_key_->setToolTip(QStringLiteral("Show Key"));
  connect(show_key_, &QAction::toggled, this, [this](bool visible) { SetKeyVisible(visible); });
  // textEdited fires only for the user's typing, not for setText, so ShowSessionKey refreshing the
  // field never writes the key back into the session.
  connect(edit2_, &QLineEdit::textEdited, this,
          [this](const QString& text) { session_.SetKeyText(text.toUtf8().toStdString()); });

  bt_generate_key_ = PictureButton(QStringLiteral("bt_GenerateKey"), QStringLiteral("Generate Key"),
                                   QStringLiteral("Generate New Key"), ikGenerateKey,
                                   QRect(12, 57, 250, 34), this);
  bt_open_ = PictureButton(QStringLiteral("bt_Open"), QStringLiteral("Open Key"),
                           QStringLiteral("Open Key from File"), ikOpenKey, QRect(12, 96, 122, 34), this);
  bt_save_ = PictureButton(QStringLiteral("bt_Save"), QStringLiteral("Save Key"),
                           QStringLiteral("Save Key to File"), ikSaveKey, QRect(140, 96, 122, 34), this);

  // Strong first: the classic cipher is kept only for pictures encrypted by
  // older versions.
  combo_mode_ = new QComboBox(this);
  combo_mode_->setObjectName(QStringLiteral("ComboMode"));
  combo_mode_->addItem(QStringLiteral("Strong (recommended)"));
  combo_mode_->addItem(QStringLiteral("Classic (compatible with older files)"));
  combo_mode_->setToolTip(QStringLiteral("Cipher for Encrypt Image"));
  combo_mode_->setGeometry(12, 134, 250, 24);
  // activated fires only for a user's choice, so the setCurrentIndex in showEvent does not write
  // back; index 1 maps to classic and any other index to strong.
  connect(combo_mode_, &QComboBox::activated, this, [this](int index) {
    session_.SetCipherModeSetting(index == 1 ? CipherMode::kClassic : CipherMode::kStrong);
  });

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(0, 166, 274, 2);

  bt_ok_ = PictureButton(QStringLiteral("bt_OK"), QStringLiteral("Ok"), QString(), ikOk,
                         QRect(95, 174, 85, 37), this);
  bt_ok_->setFlat(true);
  bt_ok_->setStyleSheet(QString::fromLatin1(kOkButtonStyle));

  connect(bt_generate_key_, &QPushButton::clicked, this, [this] { bt_GenerateKeyClick(); });
  connect(bt_open_, &QPushButton::clicked, this, [this] { bt_OpenClick(); });
  connect(bt_save_, &QPushButton::clicked, this, [this] { bt_SaveClick(); });
  connect(bt_ok_, &QPushButton::clicked, this, [this] { bt_OKClick(); });
  // Sets the starting eye icon and tooltip, because toggled is not emitted for the unchecked start
  // state.
  SetKeyVisible(false);
}

void KeyForm::ShowSessionKey() {
  const std::string& key = session_.KeyText();
  // The explicit length keeps every byte of the key, embedded zero bytes included.
  edit2_->setText(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
}

void KeyForm::SetKeyVisible(bool visible) {
  edit2_->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
  show_key_->setIcon(EyeIcon(visible));
  show_key_->setToolTip(visible ? QStringLiteral("Hide Key") : QStringLiteral("Show Key"));
}

void KeyForm::bt_GenerateKeyClick() {
  // The field is refreshed only if GenerateKey returns without throwing; otherwise it keeps
  // showing the previous key.
  RunCommand(reporter_, this, [this] {
    session_.GenerateKey();
    ShowSessionKey();
  });
}

void KeyForm::bt_OpenClick() {
  // A cancelled file dialog yields no path and leaves everything unchanged.
  const std::optional<QString> path = dialogs_.OpenKeyPath(this);
  if (!path) return;
  // A file that cannot be read leaves the key as it was.
  RunCommand(reporter_, this, [this, &path] {
    session_.OpenKey(PathOf(*path));
    ShowSessionKey();
  });
}

void KeyForm::bt_SaveClick() {
  // With no key there is nothing to save, so no dialog opens and nothing is reported.
  if (session_.KeyText().empty()) return;
  const std::optional<QString> path = dialogs_.SaveKeyPath(this);
  if (!path) return;
  RunCommand(reporter_, this, [this, &path] { session_.SaveKey(PathOf(*path)); });
}

void KeyForm::bt_OKClick() { accept(); }

void KeyForm::showEvent(QShowEvent* event) {
  // Reloads on every show, so the field and the combo box reflect the session's current key and
  // cipher setting rather than what they held when the dialog last closed.
  ShowSessionKey();
  combo_mode_->setCurrentIndex(session_.CipherModeSetting() == CipherMode::kClassic ? 1 : 0);
  QDialog::showEvent(event);
  // Focus is set after the base showEvent so the key field receives it once the dialog is visible.
  edit2_->setFocus(Qt::OtherFocusReason);
}

void KeyForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The same gradient as the main window: kWindowColor at the top to white at the bottom in 128
  // bands.
  PaintBandedGradient(painter, rect(), kWindowColor, Qt::white, 128);
}

}  // namespace quorrel
