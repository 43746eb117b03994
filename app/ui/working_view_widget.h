#ifndef QUORREL_APP_UI_WORKING_VIEW_WIDGET_H_
#define QUORREL_APP_UI_WORKING_VIEW_WIDGET_H_

#include <QImage>
#include <QPoint>
#include <QWidget>

#include "core/image_view.h"

namespace quorrel {

// Draws the working view's picture fitted into the widget, resampled with a
// Lanczos-3 filter. The wheel zooms around the cursor, dragging moves a
// zoomed picture, a double click fits it again. The scaled picture is kept
// until the picture, the size or the zoom changes.
class WorkingViewWidget : public QWidget {
 public:
  explicit WorkingViewWidget(ImageView& view, QWidget* parent = nullptr);
  ~WorkingViewWidget() override;

  // The engine's picture changed: drop the scaled copy and repaint.
  void PictureChanged();
  // While a worker changes the picture, the view goes on drawing the copy
  // it took before (taken now when it has none) and reads the engine's
  // buffer again only when unfrozen.
  void SetPictureFrozen(bool frozen);
  bool PictureFrozen() const { return frozen_; }

  double Zoom() const { return zoom_; }
  void SetZoom(double zoom);
  // The rectangle the picture is drawn in; empty for an empty view.
  QRect PictureRect();
  // The scaled picture as drawn (rebuilt when stale).
  const QImage& ScaledPicture();

  // The picture as the view draws it and scaled for a view of `view_size`
  // at `zoom`, made on a worker thread that holds the buffer, so that the
  // window's thread only shows it (SetPreparedPicture).
  struct PreparedPicture {
    QImage full;
    QImage scaled;
    QSize view_size;
    double zoom = 1.0;
  };
  static PreparedPicture PreparePicture(ImageBuffer& buffer, QSize view_size, double zoom);
  // Takes a prepared picture of the buffer as it is now; a scaled copy made
  // for another size or zoom is made again when drawn.
  void SetPreparedPicture(PreparedPicture prepared);
  int ScaleCount() const { return scale_count_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void Invalidate();
  QSize TargetSize();
  static QSize ScaledSize(QSize picture, QSize view_size, double zoom);

  ImageView& view_;
  QImage picture_;  // the buffer as the toolkit draws it
  bool picture_stale_ = true;
  QImage scaled_;
  bool scaled_stale_ = true;
  double zoom_ = 1.0;   // relative to the fitted size
  QPointF offset_;      // of the picture's centre from the widget's centre
  QPoint drag_start_;
  QPointF drag_offset_;
  int scale_count_ = 0;
  bool frozen_ = false;
};

}  // namespace quorrel

#endif  // QUORREL_APP_UI_WORKING_VIEW_WIDGET_H_
