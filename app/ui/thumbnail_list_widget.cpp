/*
 * Shows a ThumbnailList model as a scrollable vertical column of cells, each a thumbnail with
 * optional captions above and below. The input style draws a plain bordered square and a selection
 * outline; the output style draws a bevelled frame whose tint marks selection. The widget
 * registers callbacks on the model, so every change drops cache entries for removed items,
 * recomputes the scroll range and repaints. Thumbnails are cached per item address and rebuilt
 * when the picture's size, format or first-row pointer changes. Mouse, key and drop input goes to
 * the model's selection methods, and the returned selection goes through Raise, which scrolls to
 * and reports the last selected item.
 */
#include "app/ui/thumbnail_list_widget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>
#include <unordered_set>

#include "app/ui/bitmap_conversion.h"
#include "app/ui/lanczos_scaler.h"
#include "app/ui/painting.h"

namespace quorrel {

namespace {

// The output style uses this as its thumb_size, so the frame image fills the whole thumbnail
// square.
constexpr int kFrameSize = 150;
// The output thumbnail's picture area; PictureBox uses its 114 x 114 size as the scaling box.
const QRect kFrameInner(17, 17, 114, 114);  // (17, 17) to (131, 131)
const QColor kFrameGrey(0x80, 0x80, 0x80);
const QColor kFrameSilver(0xC0, 0xC0, 0xC0);
const QColor kThumbBorder(0x80, 0x80, 0x80);

// The decorative frame of the output list in one tint: a bevelled mat
// around the picture's square.
QImage FramePicture(const QColor& tint) {
  QImage frame(kFrameSize, kFrameSize, QImage::Format_ARGB32_Premultiplied);
  frame.fill(Qt::transparent);
  QPainter painter(&frame);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient mat(0, 0, kFrameSize, kFrameSize);
  mat.setColorAt(0, tint.lighter(135));
  mat.setColorAt(1, tint.darker(135));
  painter.setPen(QPen(tint.darker(170), 1));
  painter.setBrush(mat);
  // The half-pixel offset puts the 1-pixel antialiased outline on pixel centres, keeping it crisp.
  painter.drawRoundedRect(QRectF(1.5, 1.5, kFrameSize - 3, kFrameSize - 3), 8, 8);
  painter.setPen(QPen(tint.lighter(160), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(6, 6, kFrameSize - 12, kFrameSize - 12), 5, 5);
  painter.setPen(QPen(tint.darker(160), 1));
  painter.setBrush(Qt::white);
  // The white square is grown one pixel up and left, so its 1-pixel outline rings the picture
  // area.
  painter.drawRect(kFrameInner.adjusted(-1, -1, 0, 0));
  painter.end();
  return frame;
}

// Both tints are built once, on first use, and shared by every widget; a selected cell uses the
// silver one.
const QImage& Frame(bool selected) {
  static const QImage grey = FramePicture(kFrameGrey);
  static const QImage silver = FramePicture(kFrameSilver);
  return selected ? silver : grey;
}

}  // namespace

ThumbnailListStyle InputListStyle() {
  ThumbnailListStyle style;
  style.thumb_size = QSize(148, 148);
  style.vert_border = 8;
  style.horiz_border = 4;
  style.select_on_release = true;
  style.framed = false;
  style.selection_color = QColor(0, 0, 255);
  style.top_font = ArialLikePixels(12, false);
  style.bottom_font = ArialLikePixels(12, false);
  style.top_text_color = Qt::black;
  style.bottom_text_color = Qt::black;
  return style;
}

ThumbnailListStyle OutputListStyle() {
  ThumbnailListStyle style;
  style.thumb_size = QSize(kFrameSize, kFrameSize);
  style.vert_border = 4;
  style.horiz_border = 2;
  style.select_on_release = false;
  style.framed = true;
  style.selection_color = QColor(0, 0, 128);  // navy; the frame's tint shows the selection
  style.top_font = ArialLikePixels(12, false);
  style.bottom_font = ArialLikePixels(12, false);
  style.top_text_color = Qt::black;
  style.bottom_text_color = Qt::white;
  return style;
}

// Trims from the front so the end of the text stays visible. It tries dropping 1, 2, … leading
// characters behind "..." and returns the first result that fits. If none fits, only the dots are
// returned, even if they are wider than width.
QString ShortenFromStart(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const QString dots = QStringLiteral("...");
  for (qsizetype start = 1; start < text.size(); ++start) {
    const QString candidate = dots + text.mid(start);
    if (metrics.horizontalAdvance(candidate) <= width) return candidate;
  }
  return dots;
}

ThumbnailListWidget::ThumbnailListWidget(ThumbnailList& model, const ThumbnailListStyle& style,
                                         QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), style_(style) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  // paintEvent fills the whole viewport itself, so Qt need not clear it first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // The callbacks capture this. The destructor clears them, so the model, which is held by
  // reference and must outlive the widget, never calls a destroyed widget.
  model_.SetOnChange([this] { ModelChanged(); });
  model_.SetOnRepaint([this] { viewport()->update(); });
  UpdateScrollRange();
}

ThumbnailListWidget::~ThumbnailListWidget() {
  model_.SetOnChange(nullptr);
  model_.SetOnRepaint(nullptr);
}

void ThumbnailListWidget::ModelChanged() {
  // Forget the thumbnails of items that are gone; changed pictures are
  // caught when their cell is drawn.
  std::unordered_set<const ThumbnailItem*> present;
  for (int i = 0; i < model_.ItemCount(); ++i) present.insert(&model_.Item(i));
  for (auto it = cache_.begin(); it != cache_.end();) {
    // The cache is keyed by item address. An entry whose address is no longer in the model is
    // erased, so an item moved to a new address is thumbnailed again on its next draw.
    it = present.count(it->first) ? std::next(it) : cache_.erase(it);
  }
  UpdateScrollRange();
  viewport()->update();
}

// The room is reserved for every row as soon as any one item has top caption text, so all rows
// keep the same pitch. It is one font line plus 2, and 0 when captions are hidden.
int ThumbnailListWidget::TopRoom() const {
  if (!model_.ShowCaptions()) return 0;
  for (int i = 0; i < model_.ItemCount(); ++i) {
    if (!model_.Item(i).top_caption.text.empty()) return QFontMetrics(style_.top_font).height() + 2;
  }
  return 0;
}

int ThumbnailListWidget::BottomRoom() const {
  if (!model_.ShowCaptions()) return 0;
  for (int i = 0; i < model_.ItemCount(); ++i) {
    if (!model_.Item(i).bottom_caption.text.empty()) {
      return QFontMetrics(style_.bottom_font).height() + 2;
    }
  }
  return 0;
}

int ThumbnailListWidget::RowPitch() const {
  // For example, the input style with no captions gives 0 + 148 + 0 + 8 = 156 pixels per row.
  return TopRoom() + style_.thumb_size.height() + BottomRoom() + style_.vert_border;
}

QSize ThumbnailListWidget::PictureBox() const {
  // In the input style, the 1-pixel border on each side leaves 148 - 2 = 146 square for the
  // picture.
  return style_.framed ? kFrameInner.size() : style_.thumb_size - QSize(2, 2);
}

QRect ThumbnailListWidget::CellRect(int index) const {
  const int cell_width = style_.thumb_size.width();
  // The cell is centred horizontally but never closer to the left edge than horiz_border. Its
  // height leaves out the gap below it.
  const int left = std::max(style_.horiz_border, (viewport()->width() - cell_width) / 2);
  // For example, index 2 with pitch 156 scrolled to 100 gives top = 8 + 312 - 100 = 220.
  const int top = style_.vert_border + index * RowPitch() - verticalScrollBar()->value();
  return QRect(left, top, cell_width, RowPitch() - style_.vert_border);
}

int ThumbnailListWidget::IndexAt(const QPoint& point) const {
  for (int i = 0; i < model_.ItemCount(); ++i) {
    if (CellRect(i).contains(point)) return i;
  }
  // Points in the gaps between cells or below the last cell give -1.
  return -1;
}

void ThumbnailListWidget::UpdateScrollRange() {
  const int total = style_.vert_border + model_.ItemCount() * RowPitch();
  // When everything fits in the viewport, the maximum is 0 and the bar has no range.
  verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
  verticalScrollBar()->setPageStep(std::max(1, viewport()->height()));
  // A wheel or arrow step moves a quarter of a row, and always at least 1 pixel.
  verticalScrollBar()->setSingleStep(std::max(1, RowPitch() / 4));
}

void ThumbnailListWidget::ScrollToItem(int index) {
  if (index < 0 || index >= model_.ItemCount()) return;
  const QRect cell = CellRect(index);
  QScrollBar* bar = verticalScrollBar();
  // A cell above the view is brought in with a vert_border margin above it; a cell below is
  // brought in with the same margin below it. A cell already fully visible causes no scroll.
  if (cell.top() < 0) {
    bar->setValue(bar->value() + cell.top() - style_.vert_border);
  } else if (cell.bottom() >= viewport()->height()) {
    bar->setValue(bar->value() + cell.bottom() - viewport()->height() + 1 + style_.vert_border);
  }
}

QImage ThumbnailListWidget::MakeThumbnail(ImageBuffer& picture, QSize box) {
  if (picture.IsEmpty() || picture.Width() <= 0 || picture.Height() <= 0) return QImage();
  const QImage full = BufferToQImage(picture);
  QSize target = FitInto(full.size(), box);
  // Small pictures are drawn at their own size rather than blown up.
  if (full.width() <= box.width() && full.height() <= box.height()) target = full.size();
  return ScaleLanczos3(full, target);
}

// The recorded width, height, format and first-row pointer let Thumbnail treat this image as
// current until one of them changes.
void ThumbnailListWidget::SetThumbnail(int index, const QImage& thumbnail) {
  if (index < 0 || index >= model_.ItemCount() || thumbnail.isNull()) return;
  ThumbnailItem& item = model_.Item(index);
  ImageBuffer& picture = item.picture;
  if (picture.IsEmpty()) return;
  CachedThumbnail& cached = cache_[&item];
  cached.image = thumbnail;
  cached.width = picture.Width();
  cached.height = picture.Height();
  cached.format = picture.PixelFormat();
  cached.first_row = picture.Scanline(0);
  viewport()->update();
}

// Builds the thumbnail from an already scaled, larger copy. Nothing is set when the picture fits
// the box, or when the copy is smaller than the target in either dimension.
void ThumbnailListWidget::SetThumbnailFrom(int index, const QImage& larger) {
  if (larger.isNull() || index < 0 || index >= model_.ItemCount()) return;
  const QSize picture(model_.ItemPictureWidth(index), model_.ItemPictureHeight(index));
  const QSize box = PictureBox();
  const QSize target = FitInto(picture, box);
  // Small pictures are drawn at their own size, from their own pixels; a
  // copy smaller than the thumbnail would only blur it.
  if (picture.width() <= box.width() && picture.height() <= box.height()) return;
  if (larger.width() < target.width() || larger.height() < target.height()) return;
  SetThumbnail(index, ScaleLanczos3(larger, target));
}

QImage ThumbnailListWidget::Thumbnail(int index) {
  ThumbnailItem& item = model_.Item(index);
  ImageBuffer& picture = item.picture;
  // Empty pictures return before any cache entry is created.
  if (picture.IsEmpty() || picture.Width() <= 0 || picture.Height() <= 0) return QImage();
  CachedThumbnail& cached = cache_[&item];
  const void* first_row = picture.Scanline(0);
  // A hit needs a non-null image and all four values matching. The first-row pointer catches a
  // buffer replaced by another of the same size and format.
  if (!cached.image.isNull() && cached.width == picture.Width() && cached.height == picture.Height() &&
      cached.format == picture.PixelFormat() && cached.first_row == first_row) {
    return cached.image;
  }
  // If MakeThumbnail returns a null image, it is stored, and the null check above makes the next
  // paint try again.
  cached.image = MakeThumbnail(picture, PictureBox());
  cached.width = picture.Width();
  cached.height = picture.Height();
  cached.format = picture.PixelFormat();
  cached.first_row = first_row;
  return cached.image;
}

void ThumbnailListWidget::PaintCaption(QPainter& painter, const CaptionText& caption, const QRect& rect,
                                       const QFont& font, const QColor& color) {
  if (caption.text.empty() || rect.isEmpty()) return;
  // Only opaque captions fill their band; any other style draws over the cell and background
  // already painted.
  if (caption.style == csOpaque) painter.fillRect(rect, ToQColor(caption.background));
  painter.setFont(font);
  painter.setPen(color);
  const QFontMetrics metrics(font);
  // Leaving 2 pixels of the band's width spare keeps shortened text off the band's edges.
  const QString text = ShortenFromStart(QString::fromStdString(caption.text), metrics, rect.width() - 2);
  painter.drawText(rect, Qt::AlignCenter, text);
}

void ThumbnailListWidget::PaintCell(QPainter& painter, int index) {
  const QRect cell = CellRect(index);
  const int top_room = TopRoom();
  // The thumbnail square sits below the top caption band, which is 0 high when there is no top
  // caption.
  const QRect thumb(cell.left(), cell.top() + top_room, style_.thumb_size.width(),
                    style_.thumb_size.height());
  const bool selected = model_.IsItemSelected(index);
  ThumbnailItem& item = model_.Item(index);

  QRect picture_area;
  if (style_.framed) {
    painter.drawImage(thumb.topLeft(), Frame(selected));
    picture_area = kFrameInner.translated(thumb.topLeft());
  } else {
    painter.fillRect(thumb, Qt::white);
    painter.setPen(kThumbBorder);
    painter.drawRect(thumb.adjusted(0, 0, -1, -1));
    picture_area = thumb.adjusted(1, 1, -1, -1);
  }
  const QImage image = Thumbnail(index);
  if (!image.isNull()) {
    // Thumbnails smaller than the area, such as small pictures kept at their own size, are centred
    // in it.
    const QPoint at(picture_area.left() + (picture_area.width() - image.width()) / 2,
                    picture_area.top() + (picture_area.height() - image.height()) / 2);
    painter.drawImage(at, image);
  }
  if (model_.ShowCaptions()) {
    PaintCaption(painter, item.top_caption, QRect(cell.left(), cell.top(), cell.width(), top_room),
                 style_.top_font, style_.top_text_color);
    PaintCaption(painter, item.bottom_caption,
                 QRect(cell.left(), thumb.bottom() + 1, cell.width(), BottomRoom()), style_.bottom_font,
                 style_.bottom_text_color);
  }
  if (!style_.framed && selected) {
    // The outline is thicker while the list has focus; the focus handlers repaint so it changes at
    // once.
    const int width = hasFocus() ? 2 : 1;
    QPen pen(style_.selection_color, width);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal half = width / 2.0;
    // The stroke is centred on the path, so growing the rectangle by half the width plus 1 puts
    // the whole stroke outside the cell. With width 2, the rectangle grows by 2 on each side.
    painter.drawRect(QRectF(cell).adjusted(-half - 1, -half - 1, half + 1, half + 1));
  }
}

void ThumbnailListWidget::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  // The list background: light grey shading to black.
  QLinearGradient background(0, 0, 0, viewport()->height());
  background.setColorAt(0, kViewBackground);
  background.setColorAt(1, Qt::black);
  painter.fillRect(viewport()->rect(), background);
  for (int i = 0; i < model_.ItemCount(); ++i) {
    // The 3-pixel margin covers the selection outline, so a cell is drawn whenever any part of it
    // or its outline shows. Cells entirely off screen are skipped.
    if (CellRect(i).adjusted(-3, -3, 3, 3).intersects(viewport()->rect())) PaintCell(painter, i);
  }
}

void ThumbnailListWidget::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The scroll range and page step depend on the viewport height, so they are recomputed after
  // each resize.
  UpdateScrollRange();
}

void ThumbnailListWidget::Raise(const std::vector<int>& selected) {
  // The repaint happens even when the selection comes back empty.
  viewport()->update();
  if (selected.empty()) return;
  ScrollToItem(selected.back());
  if (on_image_select_) on_image_select_(selected.back());
}

void ThumbnailListWidget::Select(int index, Qt::KeyboardModifiers modifiers) {
  // Clicks in gaps (index -1) leave the selection unchanged.
  if (index < 0) return;
  // When both Ctrl and Shift are held, Ctrl wins.
  if (modifiers & Qt::ControlModifier) {
    Raise(model_.CtrlClick(index));
  } else if (modifiers & Qt::ShiftModifier) {
    Raise(model_.ShiftClick(index));
  } else {
    Raise(model_.Click(index));
  }
}

void ThumbnailListWidget::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return;
  const int index = IndexAt(event->position().toPoint());
  pressed_index_ = index;
  // The output list selects on press. The input list waits for a release over the same cell, so
  // pressing and dragging off the cell selects nothing.
  if (!style_.select_on_release) Select(index, event->modifiers());
}

void ThumbnailListWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int index = IndexAt(event->position().toPoint());
  if (style_.select_on_release && index >= 0 && index == pressed_index_) Select(index, event->modifiers());
  pressed_index_ = -1;
}

void ThumbnailListWidget::keyPressEvent(QKeyEvent* event) {
  NavigationKey key;
  switch (event->key()) {
    case Qt::Key_Up: key = nkUp; break;
    case Qt::Key_Down: key = nkDown; break;
    case Qt::Key_Home: key = nkHome; break;
    case Qt::Key_End: key = nkEnd; break;
    case Qt::Key_PageUp: key = nkPageUp; break;
    case Qt::Key_PageDown: key = nkPageDown; break;
    default:
      // Keys other than the six navigation keys go to the base class, which handles scrolling.
      QAbstractScrollArea::keyPressEvent(event);
      return;
  }
  // A page is the number of whole rows that fit the viewport, at least 1. For example, a 500-pixel
  // viewport with a 156 pitch gives 3.
  const int page_items = std::max(1, viewport()->height() / std::max(1, RowPitch()));
  const int target = model_.NavigationTarget(key, page_items);
  // A negative target means there is nowhere to move, and nothing changes.
  if (target >= 0) Raise(model_.MoveCurrent(target));
}

void ThumbnailListWidget::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void ThumbnailListWidget::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

namespace {

QStringList LocalFiles(const QMimeData* data) {
  QStringList files;
  if (data == nullptr || !data->hasUrls()) return files;
  for (const QUrl& url : data->urls()) {
    // URLs that are not local files are dropped.
    if (url.isLocalFile()) files << url.toLocalFile();
  }
  return files;
}

}  // namespace

void ThumbnailListWidget::dragEnterEvent(QDragEnterEvent* event) {
  // A drag is accepted only when a drop handler is set and the data holds at least one local file.
  // The move handler repeats the same test, so the drop cursor stays consistent.
  if (on_files_dropped_ && !LocalFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void ThumbnailListWidget::dragMoveEvent(QDragMoveEvent* event) {
  if (on_files_dropped_ && !LocalFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void ThumbnailListWidget::dropEvent(QDropEvent* event) {
  const QStringList files = LocalFiles(event->mimeData());
  // Without a handler or any local files, the event is left unaccepted.
  if (files.isEmpty() || !on_files_dropped_) return;
  event->acceptProposedAction();
  on_files_dropped_(files);
}

}  // namespace quorrel
