/*
 * Paints the program's icons with QPainter in a 32-unit square, combining a few small shape
 * painters for each IconKind. MakeIcon paints a kind at 32 and 64 pixels, scaling the painter so
 * the same coordinates serve both. ProgramPicture paints the picture-and-padlock emblem at any
 * size. Each shape painter sets its own pen and brush first, so no drawing state passes between
 * them.
 */
#include "app/ui/icons.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace quorrel {

namespace {

// Every fixed coordinate below lives in this 32-unit space, and scaling the painter maps it onto
// larger pixmaps.
constexpr int kSize = 32;
const QColor kInk(0x30, 0x40, 0x60);
const QColor kBlue(0x2a, 0x6f, 0xd6);
const QColor kGreen(0x2e, 0x9d, 0x4a);
const QColor kRed(0xd0, 0x36, 0x2c);
const QColor kGold(0xe0, 0xa8, 0x20);

// Everything is proportional to r, so the picture fits any rectangle. The hills run from the
// bottom-left over two peaks to the bottom-right, 1 unit inside the border.
void Picture(QPainter& p, QRectF r) {
  p.setPen(QPen(kInk, 1.5));
  p.setBrush(QColor(0xbf, 0xe1, 0xff));
  p.drawRoundedRect(r, 2, 2);
  QPainterPath hills;
  hills.moveTo(r.left() + 1, r.bottom() - 1);
  hills.lineTo(r.left() + r.width() * 0.35, r.top() + r.height() * 0.45);
  hills.lineTo(r.left() + r.width() * 0.6, r.top() + r.height() * 0.7);
  hills.lineTo(r.left() + r.width() * 0.78, r.top() + r.height() * 0.55);
  hills.lineTo(r.right() - 1, r.bottom() - 1);
  hills.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(kGreen);
  p.drawPath(hills);
  p.setBrush(kGold);
  p.drawEllipse(QPointF(r.right() - r.width() * 0.25, r.top() + r.height() * 0.28), r.width() * 0.1,
                r.width() * 0.1);
}

void Padlock(QPainter& p, QRectF r, bool open, const QColor& body) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(kInk, r.width() * 0.12, Qt::SolidLine, Qt::RoundCap));
  // The shackle spans the middle 60% of the width and the top 70% of the height. drawArc takes
  // sixteenths of a degree, so 180*16 is the upper half. When open, the arc moves right by 28% and
  // up by 10% without legs. When closed, legs run down to half the height, below the body's top at
  // 45%, which covers them.
  const QRectF shackle(r.left() + r.width() * 0.2, r.top(), r.width() * 0.6, r.height() * 0.7);
  if (open) {
    p.drawArc(shackle.translated(r.width() * 0.28, -r.height() * 0.1), 0, 180 * 16);
  } else {
    p.drawArc(shackle, 0, 180 * 16);
    p.drawLine(QPointF(shackle.left(), shackle.center().y()),
               QPointF(shackle.left(), r.top() + r.height() * 0.5));
    p.drawLine(QPointF(shackle.right(), shackle.center().y()),
               QPointF(shackle.right(), r.top() + r.height() * 0.5));
  }
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(r.left(), r.top() + r.height() * 0.45, r.width(), r.height() * 0.55), 2, 2);
  p.setBrush(kInk);
  p.drawEllipse(QPointF(r.center().x(), r.top() + r.height() * 0.7), r.width() * 0.08, r.width() * 0.08);
}

// The ring and the toothed shaft use fixed coordinates; callers that need a smaller key scale the
// painter first.
void Key(QPainter& p, const QColor& color) {
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(color);
  p.drawEllipse(QRectF(3, 9, 13, 13));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(7, 13, 5, 5));
  p.setBrush(color);
  QPolygonF shaft({QPointF(15, 13.5), QPointF(29, 13.5), QPointF(29, 17.5), QPointF(27, 17.5),
                   QPointF(27, 21), QPointF(24, 21), QPointF(24, 17.5), QPointF(21.5, 17.5),
                   QPointF(21.5, 20), QPointF(19, 20), QPointF(19, 17.5), QPointF(15, 17.5)});
  p.drawPolygon(shaft);
}

void Sheet(QPainter& p, QRectF r, const QColor& fill) {
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(fill);
  p.drawRect(r);
  p.setPen(QPen(QColor(0x90, 0x9a, 0xb0), 1));
  // Lines start 5 units below the top, every 4 units, while they stay more than 2 above the
  // bottom. For r at y 3 with height 24 (bottom 27), lines fall at 8, 12, 16, 20 and 24.
  for (double y = r.top() + 5; y < r.bottom() - 2; y += 4) {
    p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3, y));
  }
}

void Badge(QPainter& p, QPointF centre, const QColor& color, bool plus) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(centre, 6.5, 6.5);
  p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
  if (plus) {
    p.drawLine(centre + QPointF(-3.5, 0), centre + QPointF(3.5, 0));
    p.drawLine(centre + QPointF(0, -3.5), centre + QPointF(0, 3.5));
  } else {
    p.drawLine(centre + QPointF(-3, -3), centre + QPointF(3, 3));
    p.drawLine(centre + QPointF(-3, 3), centre + QPointF(3, -3));
  }
}

void Letter(QPainter& p, const QString& text, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QRectF(3, 3, 26, 26));
  // If Liberation Sans is missing, the font system picks a substitute.
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(20);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, text);
}

void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& color) {
  p.setPen(QPen(color, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(from, to);
  // direction is the unit vector from `from` to `to`, so the two head strokes go 6 units back and
  // 5 to each side whatever the line's length. The endpoints must differ for the division to be
  // defined.
  const QPointF direction = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
  const QPointF normal(-direction.y(), direction.x());
  p.drawLine(to, to - direction * 6 + normal * 5);
  p.drawLine(to, to - direction * 6 - normal * 5);
}

void Floppy(QPainter& p, QRectF r) {
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(kBlue);
  p.drawRoundedRect(r, 2, 2);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(r.left() + r.width() * 0.2, r.top() + r.height() * 0.5, r.width() * 0.6,
                    r.height() * 0.45));
  p.setBrush(QColor(0xdd, 0xdd, 0xdd));
  p.drawRect(QRectF(r.left() + r.width() * 0.25, r.top(), r.width() * 0.5, r.height() * 0.3));
}

void Folder(QPainter& p) {
  p.setPen(QPen(kInk, 1.2));
  p.setBrush(kGold);
  p.drawRect(QRectF(3, 8, 10, 4));
  p.drawRect(QRectF(3, 11, 26, 17));
}

// Each case draws back to front, so later shapes cover earlier ones, such as the padlock over the
// picture's corner. Cases that share a branch make their one difference with a second test of
// kind.
void Draw(QPainter& p, IconKind kind) {
  switch (kind) {
    case ikOpenImage:
      Folder(p);
      Picture(p, QRectF(11, 4, 18, 14));
      break;
    case ikPaste:
      p.setPen(QPen(kInk, 1.2));
      p.setBrush(QColor(0xb0, 0x82, 0x50));
      p.drawRoundedRect(QRectF(5, 5, 20, 24), 2, 2);
      p.setBrush(QColor(0xcc, 0xcc, 0xcc));
      p.drawRect(QRectF(10, 3, 10, 5));
      Picture(p, QRectF(11, 13, 18, 15));
      break;
    case ikRemove:
    case ikRemoveHidden:
      if (kind == ikRemove) {
        Picture(p, QRectF(3, 5, 22, 18));
      } else {
        Sheet(p, QRectF(4, 3, 19, 24), Qt::white);
      }
      Badge(p, QPointF(23, 23), kRed, false);
      break;
    case ikKey:
    case ikGenerateKey:
      Key(p, kGold);
      if (kind == ikGenerateKey) Badge(p, QPointF(24, 7), kGreen, true);
      break;
    case ikAddHidden:
      Sheet(p, QRectF(4, 3, 19, 24), Qt::white);
      Badge(p, QPointF(23, 23), kGreen, true);
      break;
    case ikEncrypt:
      Picture(p, QRectF(2, 3, 20, 16));
      Padlock(p, QRectF(15, 12, 14, 18), false, kGold);
      break;
    case ikDecrypt:
      Picture(p, QRectF(2, 3, 20, 16));
      Padlock(p, QRectF(15, 12, 14, 18), true, QColor(0x9c, 0xd0, 0x6a));
      break;
    case ikHelp:
      Letter(p, QStringLiteral("?"), kBlue);
      break;
    case ikAbout:
      Letter(p, QStringLiteral("i"), kGreen);
      break;
    case ikExit:
      p.setPen(QPen(kInk, 1.2));
      p.setBrush(QColor(0x8a, 0x5a, 0x30));
      p.drawRect(QRectF(4, 3, 14, 26));
      Arrow(p, QPointF(14, 16), QPointF(29, 16), kRed);
      break;
    case ikAddToOutput:
      Picture(p, QRectF(2, 4, 18, 14));
      Arrow(p, QPointF(8, 24), QPointF(28, 24), kGreen);
      break;
    case ikSaveAs:
    case ikSaveKey:
      Floppy(p, QRectF(4, 4, 24, 24));
      if (kind == ikSaveKey) {
        // save and restore keep the translate and scale from reaching later drawing. With them,
        // the key's ring at x 3 lands at 8 + 3 × 0.6 = 9.8.
        p.save();
        p.translate(8, 12);
        p.scale(0.6, 0.6);
        Key(p, kGold);
        p.restore();
      }
      break;
    case ikCopy:
      Sheet(p, QRectF(3, 3, 17, 21), QColor(0xee, 0xee, 0xee));
      Picture(p, QRectF(11, 11, 18, 17));
      break;
    case ikOpenKey:
      Folder(p);
      p.save();
      p.translate(8, 8);
      p.scale(0.65, 0.65);
      Key(p, Qt::white);
      p.restore();
      break;
    case ikOk:
      p.setPen(QPen(kGreen, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPolyline(QPolygonF({QPointF(6, 17), QPointF(13, 24), QPointF(26, 8)}));
      break;
  }
}

}  // namespace

QIcon MakeIcon(IconKind kind) {
  QIcon icon;
  // Scales 1 and 2 make 32- and 64-pixel pixmaps of the same drawing, and QIcon chooses the pixmap
  // that best fits the size asked for.
  for (int scale : {1, 2}) {
    QPixmap pixmap(kSize * scale, kSize * scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    Draw(painter, kind);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QPixmap ProgramPicture(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // size/32.0 makes the 32-unit coordinates fill the pixmap; a size of 64 gives a scale of 2.
  painter.scale(size / 32.0, size / 32.0);
  Picture(painter, QRectF(1.5, 2.5, 26, 21));
  Padlock(painter, QRectF(17, 13, 13, 17), false, kGold);
  painter.end();
  return pixmap;
}

}  // namespace quorrel
