// The hidden-text box of the main window: its byte counter, the refusal of
// a text that does not fit, and the questions asked before hiding.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "app/session.h"
#include "app/ui/secret_form.h"
#include "core/image_processor.h"
#include "ui_stand_ins.h"

namespace quorrel {
namespace {

// 31 x 17 pixels: 189 bytes in the classic layout, 37 sealed.
PlatformBitmap Picture() {
  PlatformBitmap bitmap(31, 17, pf24bit);
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.Scanline(y);
    // Each byte is x*7 + y*13, wrapped to 8 bits, so neighbouring bytes differ and any change to
    // the pixels shows.
    for (int x = 0; x < bitmap.Width() * 3; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
  return bitmap;
}

std::vector<uint8_t> WorkingPixels(Session& session) {
  // Copies width*3 bytes per row and drops anything past them, so comparisons see only pixel
  // bytes.
  ImageBuffer& buffer = *session.WorkingView().Buffer();
  std::vector<uint8_t> bytes;
  for (int y = 0; y < buffer.Height(); ++y) {
    const uint8_t* row = buffer.Scanline(y);
    bytes.insert(bytes.end(), row, row + buffer.Width() * 3);
  }
  return bytes;
}

class HiddenTextWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window is shown and the test waits until it is exposed, so that clicks reach the buttons
    // and the counter can report itself visible.
    window_ = std::make_unique<SecretForm>(stand_ins_.Services());
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // Every test starts with the 31 x 17 picture pasted in.
    session().PasteImage(Picture());
  }

  Session& session() { return window_->session(); }
  QString Counter() { return window_->hiddenTextCounter()->text(); }

  void Type(const QString& text) {
    // Clears both the edit and the session's hidden text before typing, so the counter reflects
    // only the new text.
    window_->edit1()->clear();
    session().SetHiddenText(std::string());
    QTest::keyClicks(window_->edit1(), text);
  }

  void ClickAddHidden() {
    QTest::mouseClick(window_->button(QStringLiteral("bt_AddHidden")), Qt::LeftButton);
  }

  // The questions asked so far: the messages that offer a button to go ahead.
  std::vector<testing_ui::Message> Questions() const {
    std::vector<testing_ui::Message> questions;
    for (const testing_ui::Message& message : stand_ins_.reporter.messages) {
      // A message counts as a question only when it offers a proceed button.
      if (!message.proceed_text.isEmpty()) questions.push_back(message);
    }
    return questions;
  }

  testing_ui::StandIns stand_ins_;
  std::unique_ptr<SecretForm> window_;
};

TEST_F(HiddenTextWindowTest, CounterGivesTheBytesTypedAndTheRoomOfTheLayoutInUse) {
  EXPECT_TRUE(window_->hiddenTextCounter()->isVisible());
  // Before any key is set, the classic layout's 189 bytes apply.
  EXPECT_EQ(Counter(), QStringLiteral("0 of 189 bytes"));
  Type(QStringLiteral("abc"));
  EXPECT_EQ(Counter(), QStringLiteral("3 of 189 bytes"));
  // UTF-8 bytes, not characters.
  Type(QString());
  window_->edit1()->insert(QStringLiteral("caf\u00e9"));
  // "é" is two bytes in UTF-8, so four characters count as 5 bytes.
  EXPECT_EQ(Counter(), QStringLiteral("5 of 189 bytes"));
  // With a key the text is sealed, and the sealed layout holds less.
  session().SetKeyText("window key");
  Type(QStringLiteral("abcd"));
  EXPECT_EQ(Counter(), QStringLiteral("4 of 37 bytes"));
}

TEST_F(HiddenTextWindowTest, ATextThatDoesNotFitIsRefusedWithAMessageAndNothingChanges) {
  session().SetKeyText("window key");
  const std::vector<uint8_t> before = WorkingPixels(session());
  // 38 bytes is one more than the 37 the sealed layout holds.
  Type(QString(38, QLatin1Char('x')));
  ClickAddHidden();
  ASSERT_EQ(stand_ins_.reporter.messages.size(), 1u);
  EXPECT_EQ(stand_ins_.reporter.messages[0].caption, QStringLiteral("Add Hidden Text"));
  EXPECT_EQ(stand_ins_.reporter.messages[0].text,
            QStringLiteral("The text has 38 bytes, but this picture can hold only 37 bytes of "
                           "hidden text. Nothing was hidden."));
  EXPECT_EQ(WorkingPixels(session()), before);
  // A refused text asks no question.
  EXPECT_TRUE(Questions().empty());

  // What fits is hidden, sealed, without a question.
  Type(QString(37, QLatin1Char('y')));
  ClickAddHidden();
  // The count stays at one, so hiding text that fits adds no message.
  EXPECT_EQ(stand_ins_.reporter.messages.size(), 1u);
  EXPECT_NE(WorkingPixels(session()), before);
}

TEST_F(HiddenTextWindowTest, WithoutAKeyTheWindowAsksBeforeHidingInTheClear) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    stand_ins_.reporter.messages.clear();
    // One queued answer per pass: false cancels and true goes ahead.
    stand_ins_.reporter.confirm_answers = {yes};
    const std::vector<uint8_t> before = WorkingPixels(session());
    Type(QStringLiteral("readable"));
    ClickAddHidden();
    const std::vector<testing_ui::Message> questions = Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].caption, QStringLiteral("Add Hidden Text"));
    EXPECT_EQ(questions[0].proceed_text, QStringLiteral("Hide anyway"));
    EXPECT_TRUE(questions[0].text.contains(QStringLiteral("anyone can read it")));
    // The pixels stay unchanged exactly when the answer was no.
    EXPECT_EQ(WorkingPixels(session()) == before, !yes);
  }
  // After the yes pass the text reads back unsealed as "readable".
  EXPECT_EQ(session().WorkingView().Processor()->ReadHiddenText(), "readable");
}

TEST_F(HiddenTextWindowTest, HidingInAnEncryptedPictureWarnsThatDecryptingDestroysIt) {
  session().SetKeyText("window key");
  window_->bt_CryptClick();
  // Encrypt runs on the window's worker thread.
  for (int turn = 0; turn < 3000 && window_->CommandRunning(); ++turn) QTest::qWait(5);
  const std::vector<uint8_t> encrypted = WorkingPixels(session());
  Type(QStringLiteral("late"));
  ClickAddHidden();  // the question is cancelled
  const std::vector<testing_ui::Message> questions = Questions();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_TRUE(questions[0].text.contains(QStringLiteral("Decrypting it will destroy")));
  // A cancelled question leaves the encrypted picture untouched.
  EXPECT_EQ(WorkingPixels(session()), encrypted);
}

}  // namespace
}  // namespace quorrel
