/*
 * Renders one HelpText into a read-only black text panel. Each run's style maps to a character
 * format, and each change of paragraph number starts a new block. It keeps a pointer to the text
 * it shows, which lives only as long as the text passed in; the help tables are static.
 */
#include "app/ui/help_view.h"

#include <QPalette>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "app/ui/painting.h"

namespace quorrel {

HelpView::HelpView(QWidget* parent) : QTextEdit(parent) {
  setObjectName(QStringLiteral("HelpView"));
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setLineWrapMode(QTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WordWrap);
  setViewportMargins(5, 0, 5, 0);
  QPalette colours = palette();
  colours.setColor(QPalette::Base, Qt::black);
  colours.setColor(QPalette::Window, Qt::black);
  colours.setColor(QPalette::Text, kSilver);
  colours.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0x80));
  setPalette(colours);
  setAutoFillBackground(true);
  // With a document margin of 0, only the 5-pixel viewport margins space the text from the sides.
  document()->setDocumentMargin(0);
}

QTextCharFormat HelpView::FormatOf(int style) {
  QTextCharFormat format;
  switch (style) {
    case hsHeading:
      format.setFont(ArialLike(9, true));
      format.setForeground(Qt::white);
      break;
    case hsQuoted:
      format.setFont(ArialLike(8, true));
      format.setForeground(Qt::white);
      break;
    // Any style other than heading or quoted, hsBody included, is drawn as silver 8 pt body text.
    default:
      format.setFont(ArialLike(8, false));
      format.setForeground(kSilver);
      break;
  }
  return format;
}

void HelpView::ShowHelp(const HelpText& text) {
  shown_ = &text;
  clear();
  QTextCursor cursor(document());
  int paragraph = 0;
  bool first = true;
  for (const HelpRun& run : text.runs) {
    // The first run writes into the document's existing first block. A later change of paragraph
    // adds a block that starts in the new run's format, so runs with paragraphs 1, 2, 2 give two
    // blocks.
    if (!first && run.paragraph != paragraph) cursor.insertBlock(QTextBlockFormat(), FormatOf(run.style));
    first = false;
    paragraph = run.paragraph;
    cursor.insertText(QString::fromUtf8(run.text.data(), static_cast<qsizetype>(run.text.size())),
                      FormatOf(run.style));
  }
  // The panel has no scroll bar, so a new text is always shown from its top.
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

}  // namespace quorrel
