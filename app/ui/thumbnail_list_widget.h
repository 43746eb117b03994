#ifndef QUORREL_APP_UI_THUMBNAIL_LIST_WIDGET_H_
#define QUORREL_APP_UI_THUMBNAIL_LIST_WIDGET_H_

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QStringList>
#include <functional>
#include <unordered_map>

#include "imageio/thumbnail_list.h"

namespace quorrel {

// How a list widget draws its cells.
struct ThumbnailListStyle {
  QSize thumb_size{148, 148};
  int vert_border = 8;   // between rows, and above the first
  int horiz_border = 4;  // at the sides of a cell
  bool select_on_release = true;
  // Output list: a 150 x 150 frame tinted grey (silver when selected) with
  // the picture inside its square (17, 17)-(131, 131), no selection rectangle.
  bool framed = false;
  QColor selection_color{0, 0, 255};
  QFont top_font;
  QFont bottom_font;
  QColor top_text_color = Qt::black;
  QColor bottom_text_color = Qt::black;
};

// The style of the input list and of the output list.
ThumbnailListStyle InputListStyle();
ThumbnailListStyle OutputListStyle();

// "..." and the end of `text` that fits into `width` pixels, or the whole
// text when it fits; long captions are shortened from their start.
QString ShortenFromStart(const QString& text, const QFontMetrics& metrics, int width);

// A one-column thumbnail list drawn over a ThumbnailList model. Mouse and
// keys go to the model's selection rules; thumbnails are scaled once per
// picture and kept until the picture changes.
class ThumbnailListWidget : public QAbstractScrollArea {
 public:
  ThumbnailListWidget(ThumbnailList& model, const ThumbnailListStyle& style, QWidget* parent = nullptr);
  ~ThumbnailListWidget() override;

  ThumbnailList& Model() { return model_; }
  const ThumbnailListStyle& Style() const { return style_; }

  // Raised when the user's click, drag or key makes an item current, with
  // the item that ended current.
  void SetOnImageSelect(std::function<void(int)> handler) { on_image_select_ = std::move(handler); }
  // Raised with local file paths dropped onto the list.
  void SetOnFilesDropped(std::function<void(const QStringList&)> handler) {
    on_files_dropped_ = std::move(handler);
  }

  // Cell rectangle of item `index` in viewport coordinates (captions included).
  QRect CellRect(int index) const;
  // The item under a viewport point; -1 when none.
  int IndexAt(const QPoint& point) const;
  void ScrollToItem(int index);
  int CachedThumbnailCount() const { return static_cast<int>(cache_.size()); }
  // The scaled picture of an item as the list draws it.
  QImage Thumbnail(int index);
  // The box a thumbnail is fitted into.
  QSize PictureBox() const;
  // The thumbnail of `picture` for a list whose box is `box`, made as the
  // list makes it; safe on a worker thread that holds the picture.
  static QImage MakeThumbnail(ImageBuffer& picture, QSize box);
  // A thumbnail made beforehand (on a worker) from the picture of item
  // `index` as it is now, or made by scaling `larger` (a bigger picture of the
  // same item) down; the list then draws it without scaling the picture.
  void SetThumbnail(int index, const QImage& thumbnail);
  void SetThumbnailFrom(int index, const QImage& larger);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct CachedThumbnail {
    QImage image;
    int width = 0;
    int height = 0;
    int format = 0;
    const void* first_row = nullptr;
  };

  void ModelChanged();
  void UpdateScrollRange();
  int TopRoom() const;
  int BottomRoom() const;
  int RowPitch() const;
  void Select(int index, Qt::KeyboardModifiers modifiers);
  void Raise(const std::vector<int>& selected);
  void PaintCell(QPainter& painter, int index);
  void PaintCaption(QPainter& painter, const CaptionText& caption, const QRect& rect, const QFont& font,
                    const QColor& color);

  ThumbnailList& model_;
  ThumbnailListStyle style_;
  std::unordered_map<const ThumbnailItem*, CachedThumbnail> cache_;
  int pressed_index_ = -1;
  std::function<void(int)> on_image_select_;
  std::function<void(const QStringList&)> on_files_dropped_;
};

}  // namespace quorrel

#endif  // QUORREL_APP_UI_THUMBNAIL_LIST_WIDGET_H_
