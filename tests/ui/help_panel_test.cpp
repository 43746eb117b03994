/*
 * Checks the main window's help panel: its default text, the text shown while the pointer is over
 * each control, and its look. Shown reads the panel's QTextDocument back as paragraphs of styled
 * runs, sorting each fragment's format with StyleOf. Expected builds the same shape from a
 * HelpText table entry, so the two compare directly. Enter and Leave send hover events to a
 * control, which is how the tests switch the panel's text.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QToolButton>
#include <set>
#include <string>

#include "app/ui/help_texts.h"
#include "app/ui/help_view.h"
#include "app/ui/secret_form.h"
#include "ui_stand_ins.h"

namespace quorrel {
namespace {

using testing_ui::StandIns;

// A stretch of text with the style its format shows: 0 silver 8 pt, 1 white
// bold 9 pt, 2 white bold 8 pt; -1 for any other format.
struct StyledText {
  std::string text;
  int style;
  bool operator==(const StyledText&) const = default;
};

int StyleOf(const QTextCharFormat& format) {
  const QFont font = format.font();
  const QColor colour = format.foreground().color();
  // Any family other than Liberation Sans gives -1, whatever the colour or size.
  if (font.family() != QStringLiteral("Liberation Sans")) return -1;
  if (colour == QColor(0xC0, 0xC0, 0xC0) && !font.bold() && font.pointSize() == 8) return 0;
  if (colour == QColor(Qt::white) && font.bold() && font.pointSize() == 9) return 1;
  if (colour == QColor(Qt::white) && font.bold() && font.pointSize() == 8) return 2;
  return -1;
}

// The panel's paragraphs, each as its stretches of one style.
std::vector<std::vector<StyledText>> Shown(const HelpView& view) {
  std::vector<std::vector<StyledText>> paragraphs;
  for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
    std::vector<StyledText> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const int style = StyleOf(fragment.charFormat());
      const std::string text = fragment.text().toStdString();
      // Merging adjacent fragments of one style makes the result independent of how the document
      // splits a stretch into fragments.
      if (!runs.empty() && runs.back().style == style) {
        runs.back().text += text;
      } else {
        runs.push_back({text, style});
      }
    }
    paragraphs.push_back(runs);
  }
  return paragraphs;
}

// The same shape made from the table: paragraphs, adjacent runs of one
// style joined (the document joins them as well).
std::vector<std::vector<StyledText>> Expected(const HelpText& text) {
  std::vector<std::vector<StyledText>> paragraphs;
  // Starting at -1 makes the first run open a paragraph. A new paragraph opens whenever the number
  // changes, so a number that returns later starts another paragraph rather than joining its
  // earlier one.
  int paragraph = -1;
  for (const HelpRun& run : text.runs) {
    if (run.paragraph != paragraph) {
      paragraphs.emplace_back();
      paragraph = run.paragraph;
    }
    std::vector<StyledText>& runs = paragraphs.back();
    if (!runs.empty() && runs.back().style == run.style) {
      runs.back().text += std::string(run.text);
    } else {
      runs.push_back({std::string(run.text), run.style});
    }
  }
  return paragraphs;
}

void Enter(QWidget* widget) {
  // Local, scene and global positions are all (2, 2). sendEvent delivers synchronously, so the
  // panel has changed by the time it returns.
  QEnterEvent event(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(widget, &event);
}

void Leave(QWidget* widget) {
  QEvent event(QEvent::Leave);
  QApplication::sendEvent(widget, &event);
}

TEST(HelpPanelTest, DefaultTextIsHeadingAndOneBodyParagraphOfThreeRuns) {
  StandIns stand_ins;
  SecretForm window(stand_ins.Services());
  const auto shown = Shown(*window.helpView());
  ASSERT_EQ(shown.size(), 2u);
  // The heading uses style 1 and the body style 0.
  EXPECT_EQ(shown[0], (std::vector<StyledText>{{"Quorrel", 1}}));
  EXPECT_EQ(shown[1], (std::vector<StyledText>{
                          {"Hide your valuable information from unauthorized access. "
                           "Use this easy software for encoding images and hiding valuable textual info "
                           "into the image (steganographie). "
                           "Several  encrypted images together with hidden text could be saved into one file.",
                           0}}));
}

TEST(HelpPanelTest, EveryControlShowsItsTextOnEnterAndTheDefaultOnLeave) {
  StandIns stand_ins;
  SecretForm window(stand_ins.Services());
  std::set<std::string> names;
  for (QWidget* control : window.HelpControls()) {
    const std::string name = control->objectName().toStdString();
    SCOPED_TRACE(name);
    names.insert(name);
    const HelpText* text = HelpTextFor(name);
    // Each control's object name must have an entry in the table.
    ASSERT_NE(text, nullptr);
    Enter(control);
    EXPECT_EQ(Shown(*window.helpView()), Expected(*text));
    Leave(control);
    EXPECT_EQ(Shown(*window.helpView()), Expected(DefaultHelpText()));
  }
  // Every text of the table belongs to one of the window's controls.
  EXPECT_EQ(names.size(), 18u);
  for (const HelpText& text : AllHelpTexts()) {
    // Entries without a control, such as the default text, are skipped.
    if (!text.control.empty()) {
      EXPECT_TRUE(names.count(std::string(text.control))) << text.control;
    }
  }
}

TEST(HelpPanelTest, ExitAndSaveAsHaveParagraphsOfTheirOwn) {
  StandIns stand_ins;
  SecretForm window(stand_ins.Services());
  Enter(window.button(QStringLiteral("bt_Exit")));
  const auto exit = Shown(*window.helpView());
  // A heading and two body paragraphs.
  ASSERT_EQ(exit.size(), 3u);
  EXPECT_EQ(exit[0], (std::vector<StyledText>{{"Exit", 1}}));
  EXPECT_EQ(exit[1], (std::vector<StyledText>{{"Click this button to exit program. ", 0}}));
  EXPECT_EQ(exit[2], (std::vector<StyledText>{{"All not saved data will be lost!", 0}}));

  Enter(window.button(QStringLiteral("bt_SaveAs")));
  const auto save = Shown(*window.helpView());
  ASSERT_EQ(save.size(), 3u);
  // The quoted "Save" is in style 2, white bold 8 pt, between two body runs.
  EXPECT_EQ(save[1], (std::vector<StyledText>{
                         {"Click this button. In dialog window specify file name, set image format and click ", 0},
                         {"\"Save\"", 2},
                         {". ", 0}}));
  EXPECT_EQ(save[2],
            (std::vector<StyledText>{{"Important! Encrypted images need to be saved only to BMP, TIFF, PNG!", 2}}));
}

TEST(HelpPanelTest, PanelIsBlackSelectableAndHasNoVerticalScrollBar) {
  // A standalone HelpView with no window around it, to check the panel's own settings.
  HelpView view;
  EXPECT_EQ(view.palette().color(QPalette::Base), QColor(Qt::black));
  EXPECT_EQ(view.palette().color(QPalette::HighlightedText), QColor(0xFF, 0xFF, 0x80));
  EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(view.isReadOnly());
  EXPECT_TRUE(view.textInteractionFlags() & Qt::TextSelectableByMouse);
}

}  // namespace
}  // namespace quorrel
