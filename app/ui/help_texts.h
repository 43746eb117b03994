#ifndef QUORREL_APP_UI_HELP_TEXTS_H_
#define QUORREL_APP_UI_HELP_TEXTS_H_

#include <string_view>
#include <vector>

namespace quorrel {

// The three text styles of the help panel.
enum HelpStyle : int {
  hsBody = 0,     // Arial 8 pt silver
  hsHeading = 1,  // Arial 9 pt white bold
  hsQuoted = 2,   // Arial 8 pt white bold: quoted names and one warning
};

// One run of a help text: the paragraph it belongs to (from 1), its style
// and its text. A run whose paragraph differs from the previous run's
// starts a new paragraph.
struct HelpRun {
  int paragraph;
  int style;
  std::string_view text;
};

struct HelpText {
  std::string_view control;  // object name of the control; empty for the default
  std::vector<HelpRun> runs;
};

// The default text, shown at start and whenever the mouse leaves a control.
const HelpText& DefaultHelpText();
// The text of the control with that object name; nullptr for a control
// without help.
const HelpText* HelpTextFor(std::string_view control);
// Every text, the default first.
const std::vector<HelpText>& AllHelpTexts();

}  // namespace quorrel

#endif  // QUORREL_APP_UI_HELP_TEXTS_H_
