/*
 * Computes how long the splash window stays up and draws that window. The window is frameless and
 * stays on top. It shows a vertical sky gradient, the program picture centred near the top, the
 * name and two small text lines beneath, and a raised shaded border around the whole window.
 */
#include "app/ui/splash_form.h"

#include <QPainter>
#include <qdrawutil.h>

#include "app/ui/icons.h"
#include "app/ui/painting.h"

namespace quorrel {

int64_t SplashWaitMilliseconds(uint32_t t0) {
  // Widening to 64 bits before adding 4 keeps the sum from wrapping when t0 is near the top of the
  // uint32 range. For example, t0 = 12345 gives 12 whole seconds, then (12 + 4) * 1000 = 16000, so
  // the wait is 16000 - 12345 = 3655 ms.
  const uint64_t end = (static_cast<uint64_t>(t0 / 1000) + 4) * 1000;
  return static_cast<int64_t>(end - t0);
}

SplashForm::SplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("SplashForm"));
  setFixedSize(305, 400);
}

void SplashForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, height());
  sky.setColorAt(0, QColor(0x14, 0x2a, 0x55));
  sky.setColorAt(0.6, QColor(0x2a, 0x6f, 0xd6));
  sky.setColorAt(1, QColor(0xea, 0xea, 0xea));
  painter.fillRect(rect(), sky);

  const QPixmap picture = ProgramPicture(200);
  painter.drawPixmap((width() - picture.width()) / 2, 70, picture);

  painter.setPen(Qt::white);
  painter.setFont(ArialLikePixels(40, true));
  painter.drawText(QRect(0, 285, width(), 50), Qt::AlignCenter, QStringLiteral("Quorrel"));
  painter.setFont(ArialLikePixels(13, false));
  painter.setPen(QColor(0x20, 0x30, 0x50));
  painter.drawText(QRect(0, 335, width(), 24), Qt::AlignCenter,
                   QStringLiteral("Pictures kept private"));
  painter.drawText(QRect(0, 360, width(), 20), Qt::AlignCenter, QStringLiteral("Version 1.1"));

  // Drawn last, so the bevel lies over the gradient's edges.
  qDrawShadePanel(&painter, rect(), palette(), /*sunken=*/false, 2);
}

}  // namespace quorrel
