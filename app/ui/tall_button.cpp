/*
 * Draws a tool button whose icon and label are stacked as one block, centred vertically.
 * ContentRect sizes that block from the icon size, a small gap and one font line. paintEvent lets
 * the style draw only the frame and the hover or pressed state, then paints the icon and text
 * itself inside the block.
 */
#include "app/ui/tall_button.h"

#include <QStyleOptionToolButton>
#include <QStylePainter>

namespace quorrel {

namespace {

constexpr int kGap = 2;

}  // namespace

TallButton::TallButton(QWidget* parent) : QToolButton(parent) {
  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  setIconSize(QSize(kIconSize, kIconSize));
}

QRect TallButton::ContentRect() const {
  const int text_height = fontMetrics().height();
  const int height = kIconSize + kGap + text_height;
  // For example, with a button 100 high and a font line of 16, the block is 32 + 2 + 16 = 50 high
  // and starts at (100 - 50) / 2 = 25.
  return QRect(0, (this->height() - height) / 2, width(), height);
}

void TallButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionToolButton option;
  initStyleOption(&option);
  // The frame and the hover or pressed look, without content.
  option.text.clear();
  // Clearing both keeps the style from also drawing the icon and text at its own default
  // positions.
  option.icon = QIcon();
  painter.drawComplexControl(QStyle::CC_ToolButton, option);

  const QRect content = ContentRect();
  const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
  // Disabled mode gives a disabled button the icon's greyed look. Passing the device pixel ratio
  // keeps the pixmap sharp on high-density screens.
  const QPixmap picture = icon().pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF(), mode);
  painter.drawPixmap(QRect((width() - kIconSize) / 2, content.top(), kIconSize, kIconSize), picture);
  // The text area begins below the icon and the gap and fills the rest of the block, which is one
  // font line.
  const QRect word(0, content.top() + kIconSize + kGap, width(), content.height() - kIconSize - kGap);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  painter.drawText(word, Qt::AlignHCenter | Qt::AlignTop, text());
}

}  // namespace quorrel
