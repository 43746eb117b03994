#ifndef QUORREL_IMAGEIO_THUMBNAIL_LIST_H_
#define QUORREL_IMAGEIO_THUMBNAIL_LIST_H_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/pixel_format.h"
#include "core/platform_bitmap.h"
#include "imageio/io_params.h"

namespace quorrel {

class MultiImageIO;

enum CaptionStyle : uint8_t {
  csOpaque = 0,       // text drawn on its background colour
  csTransparent = 1,  // text drawn straight over the cell
};

// A caption above or below an item's picture. The font is the widget's.
struct CaptionText {
  std::string text;  // UTF-8
  ColorValue background = MakeColorValue(255, 255, 255);
  CaptionStyle style = csOpaque;
};

// One list item: a full-size copy of its picture (alpha plane included),
// its own parameter record and its two captions.
struct ThumbnailItem {
  ImageBuffer picture;
  IOParams params;
  CaptionText top_caption;
  CaptionText bottom_caption;
  // Background colour the single-image reader hands over (GIF, PNG).
  ColorValue background = MakeColorValue(255, 255, 255);
  // An output item added and not written to a file since.
  bool unsaved = false;
  // The picture is encrypted or carries hidden text: only a format that
  // gives every pixel byte back keeps it usable.
  bool exact_pixels_needed = false;
};

// Keys that move the current item.
enum NavigationKey : uint8_t {
  nkUp,
  nkDown,
  nkHome,
  nkEnd,
  nkPageUp,
  nkPageDown,
};

// The thumbnail list's model: items, the current item, the selection record
// (indices in the order they were selected) and the mouse and keyboard
// selection rules, without any toolkit. The widgets draw it and forward
// clicks; they learn of changes through the callbacks.
class ThumbnailList {
 public:
  ThumbnailList();
  ~ThumbnailList();
  ThumbnailList(const ThumbnailList&) = delete;
  ThumbnailList& operator=(const ThumbnailList&) = delete;

  // --- Items ------------------------------------------------------------
  int ItemCount() const { return static_cast<int>(items_.size()); }
  ThumbnailItem& Item(int index) { return *items_.at(index); }
  const ThumbnailItem& Item(int index) const { return *items_.at(index); }
  CaptionText& TopCaption(int index) { return Item(index).top_caption; }
  CaptionText& BottomCaption(int index) { return Item(index).bottom_caption; }

  // An empty item at `index` (clamped to 0..ItemCount), later items moving
  // up. Its record starts with the defaults and takes the write options of
  // the record that was at `index`, or of the last record when appending;
  // the first record of an empty list keeps the defaults. Captions start
  // empty on the list's background colour. The current item and the
  // selection keep pointing at the same pictures.
  void InsertItem(int index);
  // Removes the item; out-of-range indices are ignored. A deleted current
  // item leaves no item current.
  void DeleteItem(int index);
  // Stores a full copy of `picture` (pixels, palette, alpha plane).
  void SetItemPicture(int index, ImageBuffer& picture);
  // Stores `picture` itself: the item takes its rows without a copy and
  // `picture` is left empty.
  void SetItemPictureTaking(int index, ImageBuffer& picture);
  // Stores a full copy of the bitmap as CopyFromDeviceBitmap makes it.
  void SetItemPicture(int index, PlatformBitmap& bitmap);
  // The stored colour pixels as a device bitmap: px1g -> pf1bit monochrome,
  // px8p -> pf8bit with its palette, px8g -> pf8bit grey, px24RGB ->
  // pf24bit, px32RGB -> pf32bit, other formats through px24RGB. The alpha
  // plane is not carried. An empty bitmap for an index out of range.
  PlatformBitmap ItemPicture(int index);
  int ItemPictureWidth(int index) const { return Item(index).picture.Width(); }
  int ItemPictureHeight(int index) const { return Item(index).picture.Height(); }

  // Moves every item of `other` (pictures, records, captions) to the end of
  // this list in order, without copying a picture; `other` ends empty. The
  // current item and the selection of this list stay as they were.
  void TakeItemsFrom(ThumbnailList& other);

  // Appends an empty item, makes it the current and only selected item and
  // returns its index.
  int AppendItem();
  // Appends a full copy of `picture` the same way.
  int AppendItemCopy(ImageBuffer& picture);
  // Appends `picture` itself the same way: the item takes its rows without
  // a copy and `picture` is left empty.
  int AppendItemTaking(ImageBuffer& picture);

  // --- Current item and selection -----------------------------------------
  int CurrentItem() const { return current_; }
  // The current item's picture; nullptr when no item is current.
  std::unique_ptr<PlatformBitmap> CurrentItemPicture();
  int SelectionCount() const { return static_cast<int>(selection_.size()); }
  int SelectionEntry(int k) const { return selection_.at(k); }
  const std::vector<int>& Selection() const { return selection_; }
  bool IsItemSelected(int index) const;
  void ClearSelection();
  // The last item becomes current and only selected, unless it already is
  // the current item.
  void SelectLastItem();
  // Deletes every selected item, highest index first. The current item
  // stays on its picture when that remains, else moves to the item that took
  // its place, or to the new last item; it ends as the only selected item.
  void DeleteSelection();

  // The mouse and keyboard rules. Each returns the items for which the list
  // raises OnImageSelect, in order (empty for a deselection).
  // Click: the item becomes current and only selected.
  std::vector<int> Click(int index);
  // Ctrl+click: adds the item (it becomes current) or removes it when it is
  // selected already (then no item is current).
  std::vector<int> CtrlClick(int index);
  // Shift+click: the selection becomes the range from the item clicked last
  // without Shift to `index`, entered in that order; `index` is current.
  std::vector<int> ShiftClick(int index);
  // Arrow keys, Home, End, Page Up, Page Down: the target becomes current
  // and only selected. `page_items` is how many cells a page shows.
  std::vector<int> MoveCurrent(int index);
  int NavigationTarget(NavigationKey key, int page_items) const;

  // --- Painting and notification -------------------------------------------
  // Nested suspension of painting; the outermost EndUpdate repaints once.
  void BeginUpdate();
  void EndUpdate();
  bool PaintingSuspended() const { return update_depth_ > 0; }
  // Any change of items, pictures, captions or selection.
  void SetOnChange(std::function<void()> callback) { on_change_ = std::move(callback); }
  // The widget is to be repainted now (not while painting is suspended).
  void SetOnRepaint(std::function<void()> callback) { on_repaint_ = std::move(callback); }
  // Widgets report caption edits and other changes made through Item().
  void NotifyChanged();

  bool ShowCaptions() const { return show_captions_; }
  void SetShowCaptions(bool show);
  ColorValue BackgroundColor() const { return background_; }
  void SetBackgroundColor(ColorValue color) { background_ = color; }

  // The list's progress event, copied into its multi-image I/O object when
  // that is created.
  std::function<void(int percentage)> on_progress;

  // --- I/O ------------------------------------------------------------------
  // The list's multi-image I/O object, created on first use.
  MultiImageIO& MultiImage();
  // Reads the first image of the file into item `index` through the single
  // image path; on failure the item keeps a placeholder picture. The record
  // becomes the reader's record. Never throws.
  bool ReadItemFromFile(int index, const std::string& path);

 private:
  void Changed();
  void SelectOnly(int index);

  // A deque: a file of many pages is taken item by item from the front, and
  // each removal there must not move all the items behind it.
  std::deque<std::unique_ptr<ThumbnailItem>> items_;
  int current_ = -1;
  std::vector<int> selection_;
  int anchor_ = -1;  // last item clicked without Shift
  int update_depth_ = 0;
  bool show_captions_ = true;
  ColorValue background_ = MakeColorValue(255, 255, 255);
  std::function<void()> on_change_;
  std::function<void()> on_repaint_;
  std::unique_ptr<MultiImageIO> multi_image_;
};

// Keeps a list's painting suspended for a scope.
class UpdateSuspension {
 public:
  explicit UpdateSuspension(ThumbnailList& list) : list_(list) { list_.BeginUpdate(); }
  ~UpdateSuspension() { list_.EndUpdate(); }
  UpdateSuspension(const UpdateSuspension&) = delete;
  UpdateSuspension& operator=(const UpdateSuspension&) = delete;

 private:
  ThumbnailList& list_;
};

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_THUMBNAIL_LIST_H_
