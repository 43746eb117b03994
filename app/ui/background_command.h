#ifndef QUORREL_APP_UI_BACKGROUND_COMMAND_H_
#define QUORREL_APP_UI_BACKGROUND_COMMAND_H_

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <thread>

namespace quorrel {

// Runs the long part of one command (reading or writing files, enciphering
// a large picture) on a worker thread, so that the window keeps repainting
// and answering; the end of the command comes back on the window's thread.
// One command at a time: Start refuses while one runs. The engine it works
// on knows nothing of threads, so the window keeps its commands disabled
// while one runs and carries the engine's notifications over with Post.
class BackgroundCommand : public QObject {
  Q_OBJECT

 public:
  using Work = std::function<void()>;
  // Runs on the window's thread after the work, with what it threw (or null).
  using Finish = std::function<void(std::exception_ptr error)>;

  explicit BackgroundCommand(QObject* parent = nullptr);
  ~BackgroundCommand() override;  // waits for a running work

  bool Running() const { return running_; }
  // Whether the running command can be cancelled (loads and saves).
  bool Cancellable() const { return running_ && cancellable_; }
  const QString& Title() const { return title_; }

  // False, and nothing started, while another command runs.
  bool Start(const QString& title, bool cancellable, Work work, Finish finish);
  // Waits until the running work has returned; its Finish then runs at the
  // next turn of the event loop (or never, when this object goes first).
  void Wait();

  // Runs `task` on the thread this object lives on: at once when called
  // there, otherwise queued for the event loop.
  void Post(std::function<void()> task);

 signals:
  // Before the work starts and after its Finish has run.
  void RunningChanged(bool running);

 private:
  void Finished(std::exception_ptr error);

  std::thread worker_;
  bool running_ = false;
  bool cancellable_ = false;
  QString title_;
  Finish finish_;
};

}  // namespace quorrel

#endif  // QUORREL_APP_UI_BACKGROUND_COMMAND_H_
