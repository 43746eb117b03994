#ifndef QUORREL_APP_UI_PAINTING_H_
#define QUORREL_APP_UI_PAINTING_H_

#include <QColor>
#include <QFont>
#include <QRect>
#include <QWidget>

#include "core/pixel_format.h"

class QPainter;

namespace quorrel {

// Colours of the window.
inline const QColor kWindowColor(0xEA, 0xEA, 0xEA);
inline const QColor kViewBackground(0xDF, 0xDF, 0xDF);
inline const QColor kSilver(0xC0, 0xC0, 0xC0);
// The turned list captions: a dark grey that reads on the window's light
// fill, where silver all but vanished.
inline const QColor kCaptionStripText(0x4A, 0x4A, 0x4A);
// The bold captions of the flat Ok buttons: dark, so that they do not look
// disabled.
inline constexpr char kOkButtonStyle[] = "QPushButton { color: #202020; font-weight: bold; }";

QColor ToQColor(ColorValue color);

// A fill from `from` at the top to `to` at the bottom in `steps` bands, as
// the window's gradient fills are drawn.
void PaintBandedGradient(QPainter& painter, const QRect& rect, const QColor& from, const QColor& to,
                         int steps);

// The font the window uses where Arial is named: a metric-compatible face.
QFont ArialLike(int point_size, bool bold);
QFont ArialLikePixels(int pixel_size, bool bold);

// A widget whose background is the window's gradient, 0xEAEAEA to white in
// 128 steps.
class GradientPanel : public QWidget {
 public:
  explicit GradientPanel(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A strip with a caption turned by 90 degrees (reading upwards) or 270
// degrees (reading downwards).
class RotatedCaption : public QWidget {
 public:
  RotatedCaption(const QString& text, bool upwards, QWidget* parent = nullptr);
  const QString& Text() const { return text_; }
  bool Upwards() const { return upwards_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  bool upwards_;
};

}  // namespace quorrel

#endif  // QUORREL_APP_UI_PAINTING_H_
