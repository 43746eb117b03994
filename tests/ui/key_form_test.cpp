#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <set>

#include "app/session.h"
#include "app/ui/command_dialogs.h"
#include "app/ui/key_form.h"
#include "keys/random_key.h"
#include "support/image_fixtures.h"
#include "ui_stand_ins.h"

namespace quorrel {
namespace {

using fixtures::ReadBytes;
using fixtures::TempDir;
using fixtures::WriteBytes;

class KeyFormTest : public ::testing::Test {
 protected:
  // The initializer order follows the order in which the fields are declared. stand_ins_ and
  // session_ therefore exist before dialogs_ and form_ take their addresses, so the fields must
  // keep that order.
  KeyFormTest() : dialogs_(&stand_ins_.chooser), form_(session_, dialogs_, stand_ins_.reporter) {}

  // The button is found by its object name. A failed ASSERT here returns only from this helper, so
  // the test goes on and reports its own failures as well.
  void Click(const char* name) {
    auto* button = form_.findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  QString Path(const std::string& name) { return QString::fromStdString(dir_.File(name)); }

  TempDir dir_;
  testing_ui::StandIns stand_ins_;
  Session session_;
  CommandDialogs dialogs_;
  KeyForm form_;
};

TEST_F(KeyFormTest, KeyIsHiddenUntilTheUserAsksToSeeIt) {
  form_.show();
  EXPECT_EQ(form_.Edit2()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form_.focusWidget(), form_.Edit2());
  // Each trigger flips the echo mode, so two triggers in a row bring the field back to Password.
  form_.ShowKeyAction()->trigger();
  EXPECT_EQ(form_.Edit2()->echoMode(), QLineEdit::Normal);
  form_.ShowKeyAction()->trigger();
  EXPECT_EQ(form_.Edit2()->echoMode(), QLineEdit::Password);
}

TEST_F(KeyFormTest, TypedAndGeneratedKeysGoToTheSession) {
  form_.show();
  // keyClicks types one character at a time, so this shows that the session follows each edit and
  // not only a finished entry.
  QTest::keyClicks(form_.Edit2(), QStringLiteral("Red Sky, longer than sixteen"));
  EXPECT_EQ(session_.KeyText(), "Red Sky, longer than sixteen");

  // Two rounds check that every click yields a key that passes every check, and not only the first
  // click.
  for (int round = 0; round < 2; ++round) {
    Click("bt_GenerateKey");
    const std::string key = session_.KeyText();
    ASSERT_EQ(key.size(), 16u);
    EXPECT_EQ(form_.Edit2()->text().toStdString(), key);
    // A set of exactly 16 elements from 16 characters means that no character repeats within the
    // key.
    EXPECT_EQ(std::set<char>(key.begin(), key.end()).size(), 16u);
    for (char c : key) EXPECT_NE(std::string(KeyCharacters).find(c), std::string::npos) << c;
  }
}

TEST_F(KeyFormTest, SaveAndOpenKeyFiles) {
  // With an empty key there is nothing to write, so no save dialog is asked for.
  Click("bt_Save");  // empty key: no dialog
  EXPECT_TRUE(stand_ins_.chooser.requests.empty());

  session_.SetKeyText("abc");
  stand_ins_.chooser.Answer(Path("MyKey"));
  Click("bt_Save");
  ASSERT_EQ(stand_ins_.chooser.requests.size(), 1u);
  const FileDialogRequest& request = stand_ins_.chooser.requests[0];
  EXPECT_EQ(request.proposed_path, QStringLiteral("MyKey"));
  EXPECT_EQ(request.filters, QStringList({QStringLiteral("Text File (*.txt)")}));
  // The proposed name has no extension, so ".txt" is added. The key is written followed by a CR LF
  // pair.
  EXPECT_EQ(ReadBytes(dir_.File("MyKey.txt")), (fixtures::ByteVector{'a', 'b', 'c', 0x0D, 0x0A}));

  struct Case {
    const char* content;
    const char* key;
  };
  // Only the first line becomes the key. A file that begins with a line break gives an empty key,
  // and the line ending is never part of the key.
  for (const Case& c : {Case{"first\r\nsecond\r\n", "first"}, Case{"\nsecond", ""}, Case{"abc\r\n", "abc"}}) {
    SCOPED_TRACE(c.content);
    const std::string content = c.content;
    WriteBytes(dir_.File("key.txt"), fixtures::ByteVector(content.begin(), content.end()));
    stand_ins_.chooser.Answer(Path("key.txt"));
    Click("bt_Open");
    EXPECT_EQ(session_.KeyText(), c.key);
    EXPECT_EQ(form_.Edit2()->text().toStdString(), c.key);
  }
  // None of the opens above reported anything.
  EXPECT_TRUE(stand_ins_.reporter.messages.empty());
}

TEST_F(KeyFormTest, KeyFileErrorsNameTheFileAndKeepTheKey) {
  session_.SetKeyText("kept");
  form_.show();
  struct Case {
    const char* name;
    bool create_empty;
  };
  // A missing file and a zero-byte file must fail in the same way. Each case clears the messages
  // first, so it counts only its own report.
  for (const Case& c : {Case{"missing.txt", false}, Case{"empty.txt", true}}) {
    SCOPED_TRACE(c.name);
    if (c.create_empty) WriteBytes(dir_.File(c.name), {});
    stand_ins_.reporter.messages.clear();
    stand_ins_.chooser.Answer(Path(c.name));
    Click("bt_Open");
    ASSERT_EQ(stand_ins_.reporter.messages.size(), 1u);
    EXPECT_TRUE(stand_ins_.reporter.messages[0].text.contains(Path(c.name)));
    EXPECT_EQ(session_.KeyText(), "kept");
    EXPECT_EQ(form_.Edit2()->text(), QStringLiteral("kept"));
    // The form stays open after the failure, so the user can choose another file.
    EXPECT_TRUE(form_.isVisible());
  }
  stand_ins_.reporter.messages.clear();
  // The folder does not exist, so the write fails and the reporter must name the full path.
  stand_ins_.chooser.Answer(Path("no/such/folder/key.txt"));
  Click("bt_Save");
  ASSERT_EQ(stand_ins_.reporter.messages.size(), 1u);
  EXPECT_TRUE(stand_ins_.reporter.messages[0].text.contains(Path("no/such/folder/key.txt")));
}

TEST_F(KeyFormTest, LayoutAndOk) {
  form_.show();
  EXPECT_EQ(form_.windowTitle(), QStringLiteral("New Key"));
  struct Place {
    const char* name;
    QRect geometry;
  };
  // Geometries are given in pixels relative to the form, and each one is checked exactly.
  for (const Place& place : {Place{"Edit2", QRect(12, 27, 250, 24)}, Place{"bt_GenerateKey", QRect(12, 57, 250, 34)},
                             Place{"bt_Open", QRect(12, 96, 122, 34)}, Place{"bt_Save", QRect(140, 96, 122, 34)},
                             Place{"ComboMode", QRect(12, 134, 250, 24)},
                             Place{"bt_OK", QRect(95, 174, 85, 37)}, Place{"Label1", QRect(0, 0, 274, 21)}}) {
    auto* widget = form_.findChild<QWidget*>(QString::fromLatin1(place.name));
    ASSERT_NE(widget, nullptr) << place.name;
    EXPECT_EQ(widget->geometry(), place.geometry) << place.name;
  }
  EXPECT_EQ(form_.findChild<QPushButton*>(QStringLiteral("bt_Open"))->toolTip(), QStringLiteral("Open Key from File"));
  // Every button's picture and caption fit inside it, uncut.
  for (const char* name : {"bt_GenerateKey", "bt_Open", "bt_Save", "bt_OK"}) {
    auto* button = form_.findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    // The 16 pixels of slack leave room for the button's frame and the gap between its icon and
    // its caption.
    const int needed = button->fontMetrics().horizontalAdvance(button->text()) + button->iconSize().width() + 16;
    EXPECT_LE(needed, button->width()) << name;
  }
  // The key box shows a generated key of 16 of its widest characters beside
  // the show/hide toggle.
  auto* edit2 = form_.findChild<QLineEdit*>(QStringLiteral("Edit2"));
  int widest = 0;
  for (char c : KeyCharacters) widest = std::max(widest, edit2->fontMetrics().horizontalAdvance(QChar::fromLatin1(c)));
  // If the widest character were 9 pixels and the box 24 high, then 16 × 9 + 24 + 12 = 180, which
  // fits in 250. The box's height is used as the width of the toggle.
  EXPECT_LE(16 * widest + edit2->height() + 12, edit2->width());
  Click("bt_OK");
  EXPECT_FALSE(form_.isVisible());
}

TEST_F(KeyFormTest, TheCipherChoiceFeedsTheSessionAndShowsItsSetting) {
  QComboBox* mode = form_.ComboMode();
  ASSERT_EQ(mode->count(), 2);
  EXPECT_EQ(mode->itemText(0), QStringLiteral("Strong (recommended)"));
  EXPECT_EQ(mode->itemText(1), QStringLiteral("Classic (compatible with older files)"));
  form_.show();
  EXPECT_EQ(mode->currentIndex(), 0);
  EXPECT_EQ(session_.CipherModeSetting(), CipherMode::kStrong);

  // Chosen by the keyboard, as a user would.
  mode->setFocus();
  // The key press changes the index, and the session must follow it at once, without any
  // confirmation.
  QTest::keyClick(mode, Qt::Key_Down);
  EXPECT_EQ(mode->currentIndex(), 1);
  EXPECT_EQ(session_.CipherModeSetting(), CipherMode::kClassic);
  QTest::keyClick(mode, Qt::Key_Up);
  EXPECT_EQ(session_.CipherModeSetting(), CipherMode::kStrong);

  // The next showing shows what the session holds.
  form_.hide();
  // The setting changes while the form is hidden, so showing the form again must read it back from
  // the session.
  session_.SetCipherModeSetting(CipherMode::kClassic);
  form_.show();
  EXPECT_EQ(mode->currentIndex(), 1);
}

}  // namespace
}  // namespace quorrel
