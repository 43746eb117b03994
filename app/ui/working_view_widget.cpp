/*
 * Shows the engine's picture in a widget using two cached images: picture_, the buffer converted
 * for drawing, and scaled_, its Lanczos-3 resample at the fitted size times the zoom. Engine
 * updates, resizes and zoom changes only mark these stale and request a repaint; paintEvent
 * rebuilds them lazily through PictureRect, ScaledPicture and TargetSize. Freezing keeps the
 * current picture_ while a worker writes the buffer. PreparePicture and SetPreparedPicture let a
 * worker do the conversion and scaling, so the window's thread only installs the result.
 */
#include "app/ui/working_view_widget.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/ui/bitmap_conversion.h"
#include "app/ui/lanczos_scaler.h"
#include "app/ui/painting.h"

namespace quorrel {

namespace {

constexpr double kMinZoom = 0.1;
constexpr double kMaxZoom = 16.0;
// A zoomed picture larger than this is not resampled; the zoom stops there.
constexpr int64_t kMaxScaledPixels = int64_t{40} << 20;

}  // namespace

WorkingViewWidget::WorkingViewWidget(ImageView& view, QWidget* parent) : QWidget(parent), view_(view) {
  setObjectName(QStringLiteral("ImageView1"));
  setMinimumSize(32, 32);
  setToolTip(QStringLiteral("Mouse wheel: zoom. Drag: move the zoomed picture. Double click: fit."));
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The view's update may come from a worker thread: the widget is told on
  // its own thread.
  view_.SetOnUpdate([this](ImageView*) {
    if (QThread::currentThread() == thread()) {
      PictureChanged();
    } else {
      // The widget is the context object of the queued call, so Qt drops the call if the widget is
      // destroyed before it runs.
      QMetaObject::invokeMethod(this, [this] { PictureChanged(); }, Qt::QueuedConnection);
    }
  });
}

// Clearing the callback keeps the view from calling into a destroyed widget.
WorkingViewWidget::~WorkingViewWidget() { view_.SetOnUpdate(nullptr); }

void WorkingViewWidget::PictureChanged() {
  picture_stale_ = true;
  // While frozen the view goes on drawing its copy as it is scaled now.
  if (!frozen_) Invalidate();
}

void WorkingViewWidget::SetPictureFrozen(bool frozen) {
  // TargetSize runs while frozen_ is still false, so a stale picture_ is reloaded and the copy
  // kept while frozen is the latest one.
  if (frozen && !frozen_) TargetSize();  // the copy to go on drawing
  frozen_ = frozen;
  // A change that arrived while frozen is drawn now.
  if (!frozen_ && picture_stale_) Invalidate();
}

void WorkingViewWidget::Invalidate() {
  scaled_stale_ = true;
  update();
}

void WorkingViewWidget::SetZoom(double zoom) {
  zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
  // Repeated wheel steps at a limit clamp to the same value, so nothing is invalidated; for
  // example, zooming in at 16 stays at 16.
  if (zoom == zoom_) return;
  zoom_ = zoom;
  // At or below the fitted size the picture is centred, because dragging only applies above 1.
  if (zoom_ <= 1.0) offset_ = QPointF();
  Invalidate();
}

QSize WorkingViewWidget::TargetSize() {
  if (picture_stale_ && !frozen_) {
    picture_ = view_.IsEmpty() ? QImage() : BufferToQImage(*view_.Buffer());
    picture_stale_ = false;
  }
  if (picture_.isNull()) return QSize();
  return ScaledSize(picture_.size(), size(), zoom_);
}

QSize WorkingViewWidget::ScaledSize(QSize picture, QSize view_size, double zoom) {
  const QSize fitted = FitInto(picture, view_size);
  QSize target(std::max(1, static_cast<int>(std::lround(fitted.width() * zoom))),
               std::max(1, static_cast<int>(std::lround(fitted.height() * zoom))));
  const int64_t pixels = static_cast<int64_t>(target.width()) * target.height();
  if (pixels > kMaxScaledPixels) {
    // Example: a fitted 4000 x 3000 at zoom 4 is 16000 x 12000, or 192,000,000 pixels; shrink =
    // sqrt(41,943,040 / 192,000,000) ≈ 0.4674, giving 7478 x 5608 after truncation.
    const double shrink = std::sqrt(static_cast<double>(kMaxScaledPixels) / static_cast<double>(pixels));
    target = QSize(std::max(1, static_cast<int>(target.width() * shrink)),
                   std::max(1, static_cast<int>(target.height() * shrink)));
  }
  return target;
}

WorkingViewWidget::PreparedPicture WorkingViewWidget::PreparePicture(ImageBuffer& buffer, QSize view_size,
                                                                     double zoom) {
  PreparedPicture prepared;
  prepared.view_size = view_size;
  prepared.zoom = zoom;
  // A buffer of at most 1 x 1 counts as empty; full stays null, and SetPreparedPicture then
  // ignores the result.
  if (buffer.Width() <= 1 && buffer.Height() <= 1) return prepared;  // an empty view draws nothing
  prepared.full = BufferToQImage(buffer);
  // With an empty view size no scaled copy is made; SetPreparedPicture then marks scaled_ stale,
  // and the next paint scales it.
  if (!prepared.full.isNull() && !view_size.isEmpty()) {
    prepared.scaled = ScaleLanczos3(prepared.full, ScaledSize(prepared.full.size(), view_size, zoom));
  }
  return prepared;
}

void WorkingViewWidget::SetPreparedPicture(PreparedPicture prepared) {
  // A null picture is ignored, so an empty prepared result never clears the picture already shown.
  if (prepared.full.isNull()) return;
  picture_ = std::move(prepared.full);
  picture_stale_ = false;
  scaled_ = std::move(prepared.scaled);
  // The worker's scaled copy is kept only if it matches the widget's current size and zoom;
  // otherwise the next paint resamples picture_.
  scaled_stale_ = scaled_.isNull() || prepared.view_size != size() || prepared.zoom != zoom_;
  update();
}

const QImage& WorkingViewWidget::ScaledPicture() {
  const QSize target = TargetSize();
  if (target.isEmpty()) {
    scaled_ = QImage();
  } else if (scaled_stale_ || scaled_.size() != target) {
    scaled_ = ScaleLanczos3(picture_, target);
    ++scale_count_;
  }
  scaled_stale_ = false;
  return scaled_;
}

QRect WorkingViewWidget::PictureRect() {
  const QImage& scaled = ScaledPicture();
  if (scaled.isNull()) return QRect();
  const QPointF centre = QPointF(width() / 2.0, height() / 2.0) + offset_;
  return QRect(static_cast<int>(std::lround(centre.x() - scaled.width() / 2.0)),
               static_cast<int>(std::lround(centre.y() - scaled.height() / 2.0)), scaled.width(),
               scaled.height());
}

void WorkingViewWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient background(0, 0, 0, height());
  background.setColorAt(0, kViewBackground);
  background.setColorAt(1, Qt::black);
  painter.fillRect(rect(), background);
  const QRect target = PictureRect();
  if (!target.isEmpty()) painter.drawImage(target.topLeft(), scaled_);
}

void WorkingViewWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Invalidate();
}

void WorkingViewWidget::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (delta == 0) return;
  const double old_zoom = zoom_;
  SetZoom(zoom_ * std::pow(1.25, delta / 120.0));
  if (zoom_ > 1.0 && old_zoom > 0) {
    // Keep the point under the cursor where it is.
    const QPointF centre(width() / 2.0, height() / 2.0);
    const QPointF cursor = event->position() - centre;
    // The picture point under the cursor sits at (cursor - offset) times the old zoom; scaling
    // that distance by zoom_ / old_zoom keeps it under the cursor. For example, cursor 100 px
    // right of centre, offset 0, zoom 1.25 to 1.5625: offset becomes 100 - 100 × 1.25 = -25.
    offset_ = cursor - (cursor - offset_) * (zoom_ / old_zoom);
  }
  event->accept();
}

void WorkingViewWidget::mousePressEvent(QMouseEvent* event) {
  drag_start_ = event->position().toPoint();
  drag_offset_ = offset_;
}

void WorkingViewWidget::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || zoom_ <= 1.0) return;
  // The new offset is the offset at press time plus the mouse travel since the press, so the
  // picture follows the cursor.
  offset_ = drag_offset_ + QPointF(event->position().toPoint() - drag_start_);
  update();
}

void WorkingViewWidget::mouseDoubleClickEvent(QMouseEvent*) {
  // SetZoom returns early when the zoom is already 1, so the offset is reset here and update() is
  // called explicitly.
  offset_ = QPointF();
  SetZoom(1.0);
  update();
}

}  // namespace quorrel
