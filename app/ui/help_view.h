#ifndef QUORREL_APP_UI_HELP_VIEW_H_
#define QUORREL_APP_UI_HELP_VIEW_H_

#include <QTextCharFormat>
#include <QTextEdit>

#include "app/ui/help_texts.h"

namespace quorrel {

// The help panel: black, 5-pixel margins at the sides, no vertical scroll
// bar, selectable text. Shows one help text at a time, run by run.
class HelpView : public QTextEdit {
 public:
  explicit HelpView(QWidget* parent = nullptr);

  // Clears the panel and adds the runs in order; a run of another paragraph
  // than the one before starts a new paragraph.
  void ShowHelp(const HelpText& text);
  const HelpText* Shown() const { return shown_; }

  static QTextCharFormat FormatOf(int style);

 private:
  const HelpText* shown_ = nullptr;
};

}  // namespace quorrel

#endif  // QUORREL_APP_UI_HELP_VIEW_H_
