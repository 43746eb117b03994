/*
 * Shared drawing helpers for the window: a colour unpacking, the banded vertical gradient painted
 * by the window, the key dialog and GradientPanel, the Arial substitute fonts, and a narrow strip
 * that draws its caption rotated.
 */
#include "app/ui/painting.h"

#include <QPainter>

namespace quorrel {

// Red sits in the lowest byte, green in the next and blue in the third: 0x00336699 gives red 0x99,
// green 0x66, blue 0x33.
QColor ToQColor(ColorValue color) {
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

void PaintBandedGradient(QPainter& painter, const QRect& rect, const QColor& from, const QColor& to,
                         int steps) {
  if (rect.isEmpty() || steps <= 0) return;
  const int height = rect.height();
  for (int step = 0; step < steps; ++step) {
    // Band edges are computed in 64 bits from the whole height, so the bands tile the rect
    // exactly. With height 100 and 128 steps, step 0 spans 0 to 0 and is skipped, and step 1 spans
    // 0 to 1.
    const int top = rect.top() + static_cast<int>(static_cast<int64_t>(height) * step / steps);
    const int bottom = rect.top() + static_cast<int>(static_cast<int64_t>(height) * (step + 1) / steps);
    if (bottom <= top) continue;
    const int divisor = steps > 1 ? steps - 1 : 1;
    // The colour follows the step index, so skipped bands drop shades but the last band is exactly
    // `to`: for red from 0xEA, step 127 gives 234 + 21 * 127 / 127 = 255.
    auto mix = [&](int a, int b) { return a + (b - a) * step / divisor; };
    painter.fillRect(QRect(rect.left(), top, rect.width(), bottom - top),
                     QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                            mix(from.blue(), to.blue())));
  }
}

QFont ArialLike(int point_size, bool bold) {
  QFont font(QStringLiteral("Liberation Sans"), point_size);
  font.setBold(bold);
  return font;
}

QFont ArialLikePixels(int pixel_size, bool bold) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(pixel_size);
  font.setBold(bold);
  return font;
}

GradientPanel::GradientPanel(QWidget* parent) : QWidget(parent) {}

void GradientPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBandedGradient(painter, rect(), kWindowColor, Qt::white, 128);
}

RotatedCaption::RotatedCaption(const QString& text, bool upwards, QWidget* parent)
    : QWidget(parent), text_(text), upwards_(upwards) {
  // 16 pixels: the strip's width becomes the line height of the rotated text.
  setFixedWidth(16);
  setFont(ArialLike(8, true));
}

void RotatedCaption::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(kCaptionStripText);
  painter.setFont(font());
  if (upwards_) {
    // Reads from the bottom upwards, beginning at the bottom edge.
    painter.translate(0, height());
    painter.rotate(-90);
  } else {
    painter.translate(width(), 0);
    painter.rotate(90);
  }
  // After the rotation, x runs along the strip's length, so the text box is height wide and width
  // tall.
  const QRect text_rect(0, 0, height(), width());
  painter.drawText(text_rect, Qt::AlignVCenter | (upwards_ ? Qt::AlignLeft : Qt::AlignRight), text_);
}

}  // namespace quorrel
