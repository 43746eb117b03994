#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTimer>
#include <chrono>

#include "app/ui/icons.h"
#include "app/ui/secret_form.h"
#include "app/ui/splash_form.h"
#include "core/process_hardening.h"

namespace {

uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

int main(int argc, char* argv[]) {
  quorrel::HardenProcess();
  const uint32_t start = TickCount();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quorrel"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quorrel"));
  QApplication::setWindowIcon(QIcon(quorrel::ProgramPicture(64)));

  quorrel::SplashForm splash;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    splash.move(screen->availableGeometry().center() - QPoint(splash.width() / 2, splash.height() / 2));
  }
  splash.show();
  splash.repaint();
  QApplication::processEvents();

  // Creates the About box and the key dialog too.
  quorrel::SecretForm window;

  // The splash stays up for the rest of the whole-second wait; the event
  // loop runs meanwhile, so the splash keeps being painted.
  QTimer::singleShot(static_cast<int>(quorrel::SplashWaitMilliseconds(start)), &window, [&] {
    window.show();
    splash.close();
  });
  return QApplication::exec();
}
