#ifndef QUORREL_APP_UI_ERROR_REPORTER_H_
#define QUORREL_APP_UI_ERROR_REPORTER_H_

#include <QString>
#include <exception>
#include <utility>

class QWidget;

namespace quorrel {

// Where the window's messages go: message boxes in the program, a record in
// the tests (a modal box would block them).
class Reporter {
 public:
  virtual ~Reporter() = default;
  // An error that escaped a command.
  virtual void Error(QWidget* parent, const QString& text) = 0;
  // A warning of the window's own, with its caption.
  virtual void Warning(QWidget* parent, const QString& caption, const QString& text) = 0;
  // A yes/no question before something is lost; true for yes. No is the
  // default answer.
  virtual bool Ask(QWidget* parent, const QString& caption, const QString& text) = 0;
  // A question before something that cannot be taken back: true when the
  // user chooses `proceed_text` (the button that goes ahead), false for
  // Cancel.
  virtual bool Confirm(QWidget* parent, const QString& caption, const QString& text,
                       const QString& proceed_text) = 0;
};

class MessageBoxReporter : public Reporter {
 public:
  void Error(QWidget* parent, const QString& text) override;
  void Warning(QWidget* parent, const QString& caption, const QString& text) override;
  bool Ask(QWidget* parent, const QString& caption, const QString& text) override;
  bool Confirm(QWidget* parent, const QString& caption, const QString& text,
               const QString& proceed_text) override;
};

// The text shown for an error that escaped a command: files name the file
// and the reason.
QString ErrorText(const std::exception& error);

// Runs one command; an error that escapes it is reported and the program
// carries on.
template <typename Command>
void RunCommand(Reporter& reporter, QWidget* parent, Command&& command) {
  try {
    std::forward<Command>(command)();
  } catch (const std::exception& error) {
    reporter.Error(parent, ErrorText(error));
  } catch (...) {
    reporter.Error(parent, QStringLiteral("An unknown error occurred."));
  }
}

}  // namespace quorrel

#endif  // QUORREL_APP_UI_ERROR_REPORTER_H_
