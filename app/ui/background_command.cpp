/*
 * Start runs the work on a std::thread, catches anything it throws, and queues Finished back onto
 * this object's thread with that exception. Finished joins the thread and then calls finish. The
 * destructor joins too, so the thread never outlives the object.
 */
#include "app/ui/background_command.h"

#include <QMetaObject>
#include <QThread>
#include <utility>

namespace quorrel {

BackgroundCommand::BackgroundCommand(QObject* parent) : QObject(parent) {}

BackgroundCommand::~BackgroundCommand() { Wait(); }

bool BackgroundCommand::Start(const QString& title, bool cancellable, Work work, Finish finish) {
  if (running_) return false;
  Wait();  // a worker that has returned but whose Finish has not run yet
  running_ = true;
  cancellable_ = cancellable;
  title_ = title;
  finish_ = std::move(finish);
  emit RunningChanged(true);
  worker_ = std::thread([this, work = std::move(work)] {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(this, [this, error] { Finished(error); }, Qt::QueuedConnection);
  });
  return true;
}

void BackgroundCommand::Wait() {
  if (worker_.joinable()) worker_.join();
}

void BackgroundCommand::Post(std::function<void()> task) {
  if (QThread::currentThread() == thread()) {
    task();
  } else {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
  }
}

void BackgroundCommand::Finished(std::exception_ptr error) {
  Wait();
  // finish_ is moved out and the flags are reset before the call, so a Finish that starts the next
  // command finds running_ false and a fresh finish_.
  Finish finish = std::move(finish_);
  finish_ = nullptr;
  running_ = false;
  cancellable_ = false;
  if (finish) finish(error);
  emit RunningChanged(running_);
}

}  // namespace quorrel
