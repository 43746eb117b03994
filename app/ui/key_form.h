#ifndef QUORREL_APP_UI_KEY_FORM_H_
#define QUORREL_APP_UI_KEY_FORM_H_

#include <QDialog>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorrel {

class CommandDialogs;
class Reporter;
class Session;

// The key dialog "New Key". The key lives in the session; Edit2 shows it
// and every edit goes straight back to the session, as does the choice of
// the cipher under the key buttons. Edit2 hides the key
// until the user asks to see it (the eye at its right end).
class KeyForm : public QDialog {
  Q_OBJECT

 public:
  KeyForm(Session& session, CommandDialogs& dialogs, Reporter& reporter, QWidget* parent = nullptr);

  QLineEdit* Edit2() const { return edit2_; }
  QAction* ShowKeyAction() const { return show_key_; }
  // The cipher of Encrypt: item 0 strong, item 1 classic.
  QComboBox* ComboMode() const { return combo_mode_; }

  void bt_GenerateKeyClick();
  void bt_OpenClick();
  void bt_SaveClick();
  void bt_OKClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowSessionKey();
  void SetKeyVisible(bool visible);

  Session& session_;
  CommandDialogs& dialogs_;
  Reporter& reporter_;
  QLabel* label1_;
  QLineEdit* edit2_;
  QComboBox* combo_mode_;
  QAction* show_key_;
  QPushButton* bt_generate_key_;
  QPushButton* bt_open_;
  QPushButton* bt_save_;
  QPushButton* bt_ok_;
};

}  // namespace quorrel

#endif  // QUORREL_APP_UI_KEY_FORM_H_
