#ifndef QUORREL_TESTS_UI_UI_STAND_INS_H_
#define QUORREL_TESTS_UI_UI_STAND_INS_H_

// Stand-ins for the window's dialogs, message boxes and desktop, so that
// the tests answer them without a person.

#include <QString>
#include <QUrl>
#include <deque>
#include <optional>
#include <vector>

#include "app/ui/error_reporter.h"
#include "app/ui/file_chooser.h"
#include "app/ui/secret_form.h"

namespace quorrel::testing_ui {

// Answers file dialogs from a queue; an empty queue or nullopt cancels.
class ScriptedChooser : public FileChooser {
 public:
  void Answer(const QString& path, int filter_index = 0) {
    answers_.push_back(Scripted{false, FileDialogAnswer{path, filter_index}});
  }
  void Cancel() { answers_.push_back(Scripted{true, {}}); }

  std::optional<FileDialogAnswer> Choose(QWidget*, const FileDialogRequest& request) override {
    requests.push_back(request);
    if (answers_.empty()) return std::nullopt;
    const Scripted next = answers_.front();
    answers_.pop_front();
    if (next.cancel) return std::nullopt;
    return next.answer;
  }

  std::vector<FileDialogRequest> requests;

 private:
  struct Scripted {
    bool cancel;
    FileDialogAnswer answer;
  };
  std::deque<Scripted> answers_;
};

struct Message {
  QString caption;
  QString text;
  bool error = false;
  bool question = false;
  QString proceed_text;  // the button that goes ahead, for a question
};

class RecordingReporter : public Reporter {
 public:
  void Error(QWidget*, const QString& text) override {
    messages.push_back({QString(), text, true, false, QString()});
  }
  void Warning(QWidget*, const QString& caption, const QString& text) override {
    messages.push_back({caption, text, false, false, QString()});
  }
  // Questions are answered from a queue; an empty queue cancels.
  bool Confirm(QWidget*, const QString& caption, const QString& text,
               const QString& proceed_text) override {
    messages.push_back({caption, text, false, true, proceed_text});
    if (confirm_answers.empty()) return false;
    const bool answer = confirm_answers.front();
    confirm_answers.pop_front();
    return answer;
  }
  // Questions take the queued answers in order; with none left the answer
  // is no, as the message box's default.
  bool Ask(QWidget*, const QString& caption, const QString& text) override {
    messages.push_back({caption, text, false, true, QString()});
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::vector<Message> messages;
  std::deque<bool> answers;
  std::deque<bool> confirm_answers;
};

// A window wired to the stand-ins.
struct StandIns {
  ScriptedChooser chooser;
  RecordingReporter reporter;
  std::vector<QUrl> opened;
  bool open_succeeds = true;

  SecretFormServices Services() {
    SecretFormServices services;
    services.chooser = &chooser;
    services.reporter = &reporter;
    services.opener = [this](const QUrl& url) {
      opened.push_back(url);
      return open_succeeds;
    };
    return services;
  }
};

}  // namespace quorrel::testing_ui

#endif  // QUORREL_TESTS_UI_UI_STAND_INS_H_
