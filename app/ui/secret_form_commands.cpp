// The window's command machinery: commands that run on the worker thread
// (Open Image, Encrypt, Decrypt; Save Images As starts its own), Cancel, and
// the buttons and shortcuts enabled by what the window holds.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <memory>
#include <utility>
#include <vector>

#include "app/ui/background_command.h"
#include "app/ui/error_reporter.h"
#include "app/ui/secret_form.h"
#include "app/ui/status_messages.h"
#include "app/ui/thumbnail_list_widget.h"
#include "app/ui/working_view_widget.h"

namespace quorrel {

namespace {

constexpr int kProgressBarWidth = 687;

std::string PathOf(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString FileNameOf(const QString& path) { return QFileInfo(path).fileName(); }

}  // namespace

// --- Running commands -------------------------------------------------------------

void SecretForm::RunInBackground(const QString& title, bool cancellable, std::function<void()> work,
                                 std::function<void()> done) {
  background_->Start(title, cancellable, std::move(work), [this, done = std::move(done)](std::exception_ptr error) {
    if (error) {
      RunCommand(*reporter_, this, [&error] { std::rethrow_exception(error); });
    } else if (done) {
      RunCommand(*reporter_, this, done);
    }
  });
}

void SecretForm::RunningChanged(bool running) {
  // Files opened one after another start the next command from the end of
  // the last one: the busy look changes only when the window really goes
  // from idle to busy or back.
  if (running && !busy_) {
    busy_ = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The working picture is in the worker's hands: the view keeps drawing
    // the copy it has.
    working_view_->SetPictureFrozen(true);
    ShowStatus(background_->Title());
    // A bar shown before the command started waits for its first step.
    if (progress_bar_->isVisible() && progress_bar_->value() <= progress_bar_->minimum()) {
      progress_bar_->setMaximum(progress_bar_->minimum());
    }
  } else if (!running && busy_) {
    busy_ = false;
    QApplication::restoreOverrideCursor();
    working_view_->SetPictureFrozen(false);
  }
  const bool cancellable = background_->Cancellable();
  progress_bar_->setFixedWidth(cancellable ? kProgressBarWidth - kCancelButtonWidth : kProgressBarWidth);
  cancel_button_->setEnabled(cancellable);
  cancel_button_->setVisible(cancellable);
  UpdateCommandStates();
}

void SecretForm::CancelClick() {
  if (!background_->Cancellable()) return;
  session_->RequestCancel();
  cancel_button_->setEnabled(false);
  ShowStatus(QStringLiteral("Cancelling..."));
}

bool SecretForm::WorkingViewEmpty() { return session_->WorkingView().IsEmpty(); }

void SecretForm::UpdateCommandStates() {
  const bool idle = !background_->Running();
  const bool picture = idle && !WorkingViewEmpty();
  const bool outputs = idle && session_->OutputList().ItemCount() > 0;
  struct State {
    const char* button;
    bool enabled;
  };
  const State states[] = {
      {"bt_OpenImage", idle},
      {"bt_PasteToInputPalette", idle},
      {"bt_DeleteInputImages", idle && session_->InputList().ItemCount() > 0},
      {"bt_Key", idle},
      {"bt_AddHidden", picture && !edit1_->text().isEmpty()},
      {"bt_RemoveHiddenText", picture},
      {"bt_Crypt", picture},
      {"bt_DecryptImage", picture},
      {"bt_Exit", idle},
      {"bt_AddToOutput", picture},
      {"bt_SaveAs", outputs},
      {"bt_CopyFromOutputPalette", outputs},
      {"bt_DeleteOutputImages", outputs},
  };
  for (const State& state : states) {
    if (QToolButton* widget = button(QString::fromLatin1(state.button))) widget->setEnabled(state.enabled);
  }
  for (const auto& [shortcut, name] : shortcuts_) {
    const QToolButton* widget = button(name);
    shortcut->setEnabled(widget != nullptr && widget->isEnabled());
  }
  // The lists and the text box wait too: the engine's lists and text are
  // not to change under the worker.
  input_list_->setEnabled(idle);
  output_list_->setEnabled(idle);
  edit1_->setReadOnly(!idle);
}

void SecretForm::ScrollInputToCurrent() {
  const int current = session_->InputList().CurrentItem();
  if (current >= 0) input_list_->ScrollToItem(current);
}

// --- Open Image on the worker -------------------------------------------------------

// What the worker makes of one file: its pictures, and what the window will
// draw of them, scaled there rather than on the window's thread.
struct SecretForm::OpenJob {
  ReadPictures read;
  std::vector<QImage> thumbnails;
  WorkingViewWidget::PreparedPicture last_picture;
};

void SecretForm::OpenNext() {
  if (pending_opens_.isEmpty()) return;
  const QString path = pending_opens_.takeFirst();
  OpenRequest request;
  RunCommand(*reporter_, this, [&] { request = session_->BeginOpenImage(PathOf(path)); });
  auto job = std::make_shared<OpenJob>();
  const QSize box = input_list_->PictureBox();
  const QSize view_size = working_view_->size();
  const double zoom = working_view_->Zoom();
  background_->Start(
      QStringLiteral("Loading Images..."), true,
      [this, request, job, box, view_size, zoom] {
        job->read = session_->ReadImageFile(request);
        ThumbnailList& pictures = *job->read.list;
        for (int k = 0; k < pictures.ItemCount() && !session_->CancelRequested(); ++k) {
          job->thumbnails.push_back(ThumbnailListWidget::MakeThumbnail(pictures.Item(k).picture, box));
        }
        // The last picture goes into the working view as it is when it is
        // 24-bit without alpha, the usual case for large photographs.
        if (pictures.ItemCount() > 0 && !session_->CancelRequested()) {
          ImageBuffer& last = pictures.Item(pictures.ItemCount() - 1).picture;
          if (last.PixelFormat() == px24RGB && !last.HasAlphaPlane()) {
            job->last_picture = WorkingViewWidget::PreparePicture(last, view_size, zoom);
          }
        }
      },
      [this, path, job](std::exception_ptr error) { FinishOpen(path, job, error); });
}

void SecretForm::FinishOpen(const QString& path, std::shared_ptr<OpenJob> job, std::exception_ptr error) {
  const QString name = FileNameOf(path);
  if (error) {
    session_->EndOpenImage();
    RunCommand(*reporter_, this, [&error] { std::rethrow_exception(error); });
  } else {
    LoadOutcome outcome;
    RunCommand(*reporter_, this, [&] {
      outcome = session_->FinishOpenImage(std::move(job->read));
      session_->EndOpenImage();
    });
    if (!outcome.cancelled) {
      for (size_t k = 0; k < job->thumbnails.size() && static_cast<int>(k) < outcome.item_count; ++k) {
        input_list_->SetThumbnail(outcome.first_item + static_cast<int>(k), job->thumbnails[k]);
      }
      if (outcome.item_count > 0 &&
          session_->InputList().CurrentItem() == outcome.first_item + outcome.item_count - 1) {
        working_view_->SetPreparedPicture(std::move(job->last_picture));
      }
    }
    ScrollInputToCurrent();
    if (outcome.cancelled) {
      pending_opens_.clear();
      ShowStatus(OpenCancelledStatus(name));
    } else {
      ShowStatus(OpenedStatus(name, outcome));
      const QString problem = OpenProblem(name, outcome);
      if (!problem.isEmpty()) reporter_->Warning(this, QStringLiteral("Open Image"), problem);
    }
  }
  UpdateCommandStates();
  OpenNext();
}

// --- Encrypt and Decrypt on the worker ----------------------------------------------

void SecretForm::RunOnWorkingPicture(const QString& title, std::function<void()> operation,
                                     const char* done_status, std::function<void()> after) {
  auto prepared = std::make_shared<WorkingViewWidget::PreparedPicture>();
  const QSize view_size = working_view_->size();
  const double zoom = working_view_->Zoom();
  RunInBackground(
      title, false,
      [this, operation = std::move(operation), prepared, view_size, zoom] {
        operation();
        *prepared = WorkingViewWidget::PreparePicture(*session_->WorkingView().Buffer(), view_size, zoom);
      },
      [this, prepared, done_status, after = std::move(after)] {
        working_view_->SetPreparedPicture(std::move(*prepared));
        ShowStatus(QString::fromLatin1(done_status));
        ShowHiddenTextCounter();
        if (after) after();
      });
}

}  // namespace quorrel
