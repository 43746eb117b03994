// Drives the real main window through a short session and saves a picture of
// it: pictures opened into the input list, one with hidden text and one
// encrypted in the output list, the encrypted picture in the working view.
//   quorrel_session_screenshot OUTPUT.png
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cstdio>

#include "app/ui/secret_form.h"
#include "app/ui/thumbnail_list_widget.h"

namespace {

struct Scene {
  const char* name;
  QColor sky_top, sky_bottom, sun, hills, water;
};

// A small landscape: sky, sun, hills and water, in the colours of the scene.
QImage Landscape(const Scene& scene, int width, int height) {
  QImage picture(width, height, QImage::Format_RGB32);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height * 0.65);
  sky.setColorAt(0, scene.sky_top);
  sky.setColorAt(1, scene.sky_bottom);
  painter.fillRect(picture.rect(), sky);
  QRadialGradient glow(width * 0.7, height * 0.3, height * 0.22);
  glow.setColorAt(0, scene.sun);
  glow.setColorAt(0.45, scene.sun);
  glow.setColorAt(1, Qt::transparent);
  painter.setBrush(glow);
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(width * 0.7, height * 0.3), height * 0.22, height * 0.22);
  QPainterPath hills;
  hills.moveTo(0, height * 0.62);
  hills.cubicTo(width * 0.25, height * 0.40, width * 0.45, height * 0.75, width * 0.7, height * 0.52);
  hills.cubicTo(width * 0.85, height * 0.42, width * 0.95, height * 0.55, width, height * 0.5);
  hills.lineTo(width, height);
  hills.lineTo(0, height);
  painter.setBrush(scene.hills);
  painter.drawPath(hills);
  QLinearGradient water(0, height * 0.72, 0, height);
  water.setColorAt(0, scene.water);
  water.setColorAt(1, scene.water.darker(160));
  painter.fillRect(QRectF(0, height * 0.72, width, height * 0.28), water);
  return picture;
}

void WaitForCommand(quorrel::SecretForm& window) {
  while (window.CommandRunning()) QTest::qWait(10);
  QApplication::processEvents();
}

void Click(quorrel::SecretForm& window, const char* name) {
  QTest::mouseClick(window.button(QString::fromLatin1(name)), Qt::LeftButton);
  WaitForCommand(window);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: quorrel_session_screenshot OUTPUT.png\n");
    return 2;
  }
  QTemporaryDir folder;
  const Scene scenes[] = {
      {"harbour.png", QColor(40, 90, 170), QColor(250, 200, 140), QColor(255, 240, 200), QColor(40, 110, 70),
       QColor(30, 90, 150)},
      {"dunes.png", QColor(240, 140, 60), QColor(255, 220, 150), QColor(255, 255, 220), QColor(200, 140, 70),
       QColor(60, 120, 160)},
      {"evening.png", QColor(30, 20, 70), QColor(200, 90, 120), QColor(255, 200, 120), QColor(40, 40, 70),
       QColor(70, 50, 110)},
  };
  QStringList files;
  for (const Scene& scene : scenes) {
    const QString path = folder.filePath(QString::fromLatin1(scene.name));
    Landscape(scene, 640, 420).save(path);
    files << path;
  }

  quorrel::SecretForm window;
  window.show();
  window.move(0, 0);
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  window.OpenFiles(files);
  WaitForCommand(window);

  // The first picture with a note sealed under a key (so no question about
  // a readable text stops the script), then encrypted under that key.
  quorrel::ThumbnailListWidget* input = window.inputList();
  input->ScrollToItem(0);
  QTest::mouseClick(input->viewport(), Qt::LeftButton, {}, input->CellRect(0).center());
  QApplication::processEvents();
  window.session().SetKeyText("Kx7#Qp2mZr9!Lt4w");
  QTest::keyClicks(window.edit1(), QStringLiteral("Meet at the harbour at noon."));
  Click(window, "bt_AddHidden");
  Click(window, "bt_AddToOutput");
  Click(window, "bt_Crypt");
  Click(window, "bt_AddToOutput");
  input->ScrollToItem(0);
  window.edit1()->deselect();
  window.edit1()->clearFocus();
  QTest::qWait(200);

  const QImage shot = window.grab().toImage();
  if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "quorrel_session_screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("quorrel_session_screenshot: wrote %s\n", argv[1]);
  return 0;
}
