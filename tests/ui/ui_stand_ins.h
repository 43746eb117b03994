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
};

class RecordingReporter : public Reporter {
 public:
  void Error(QWidget*, const QString& text) override { messages.push_back({QString(), text, true}); }
  void Warning(QWidget*, const QString& caption, const QString& text) override {
    messages.push_back({caption, text, false});
  }
  std::vector<Message> messages;
};

// A window wired to the stand-ins.
struct StandIns {
  ScriptedChooser chooser;
  RecordingReporter reporter;
  std::vector<QUrl> opened;
  bool open_succeeds = true;
  std::vector<Message> questions;  // yes-or-no questions asked
  bool answer_yes = true;

  SecretFormServices Services() {
    SecretFormServices services;
    services.chooser = &chooser;
    services.reporter = &reporter;
    services.opener = [this](const QUrl& url) {
      opened.push_back(url);
      return open_succeeds;
    };
    services.ask = [this](QWidget*, const QString& caption, const QString& text) {
      questions.push_back({caption, text, false});
      return answer_yes;
    };
    return services;
  }
};

}  // namespace quorrel::testing_ui

#endif  // QUORREL_TESTS_UI_UI_STAND_INS_H_
