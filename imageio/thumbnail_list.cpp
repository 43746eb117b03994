/*
 * Keeps an ordered list of owned thumbnail items with a selection of indices, a current item and a
 * shift-click anchor, -1 meaning none, and hands item pictures out as copied platform bitmaps.
 * Every mutating method ends in Changed, which fires on_change_ each time and on_repaint_ only
 * while no BeginUpdate is open; the closing EndUpdate repaints once. Insertions and deletions
 * shift the selection, current item and anchor so they keep naming the same items.
 */
#include "imageio/thumbnail_list.h"

#include <algorithm>
#include <cstring>

#include "imageio/multi_image_io.h"
#include "imageio/single_image_reader.h"

namespace quorrel {
namespace {

// Copies the rows of `picture`, whose pixel layout matches `format`, into a
// new bitmap.
PlatformBitmap CopyRows(ImageBuffer& picture, DevicePixelFormat format) {
  PlatformBitmap bitmap;
  // A failed Reset returns the empty bitmap unfilled.
  if (!bitmap.Reset(picture.Width(), picture.Height(), format)) return bitmap;
  // Copies no more bytes per row than either buffer holds.
  const size_t length = static_cast<size_t>(
      std::min<int64_t>(picture.RowDataLength(), bitmap.RowStride()));
  for (int row = 0; row < picture.Height(); ++row) {
    std::memcpy(bitmap.Scanline(row), picture.Scanline(row), length);
  }
  return bitmap;
}

}  // namespace

ThumbnailList::ThumbnailList() = default;
ThumbnailList::~ThumbnailList() = default;

void ThumbnailList::InsertItem(int index) {
  // Out-of-range positions clamp: -5 inserts first, anything past the end appends.
  index = std::clamp(index, 0, ItemCount());
  auto item = std::make_unique<ThumbnailItem>();
  if (!items_.empty()) {
    // The new item copies write options from the item it displaces, or from the last item when
    // appended.
    const ThumbnailItem& neighbour = index < ItemCount() ? *items_[index] : *items_.back();
    item->params.CopyWriteOptionsFrom(neighbour.params);
  }
  item->top_caption.background = background_;
  item->bottom_caption.background = background_;
  items_.insert(items_.begin() + index, std::move(item));
  // Indices at or after the insertion point move up by one so they keep naming the same items.
  for (int& entry : selection_) {
    if (entry >= index) ++entry;
  }
  if (current_ >= index) ++current_;
  if (anchor_ >= index) ++anchor_;
  Changed();
}

void ThumbnailList::TakeItemsFrom(ThumbnailList& other) {
  if (&other == this || other.items_.empty()) return;
  // Items are appended in order; the other list loses its selection and both lists notify. This
  // list's selection is untouched.
  for (auto& item : other.items_) items_.push_back(std::move(item));
  other.items_.clear();
  other.selection_.clear();
  other.current_ = -1;
  other.anchor_ = -1;
  other.Changed();
  Changed();
}

void ThumbnailList::DeleteItem(int index) {
  if (index < 0 || index >= ItemCount()) return;
  items_.erase(items_.begin() + index);
  // The deleted index leaves the selection and later ones move down; a current item or anchor on
  // the deleted item becomes -1.
  std::erase(selection_, index);
  for (int& entry : selection_) {
    if (entry > index) --entry;
  }
  auto shift = [index](int& position) {
    if (position == index) {
      position = -1;
    } else if (position > index) {
      --position;
    }
  };
  shift(current_);
  shift(anchor_);
  Changed();
}

void ThumbnailList::SetItemPicture(int index, ImageBuffer& picture) {
  ThumbnailItem& item = Item(index);
  // An empty source releases the item's image rather than copying nothing into it.
  if (picture.IsEmpty()) {
    item.picture.ReleaseImage(true);
  } else {
    item.picture.AssignFrom(picture);
  }
  Changed();
}

void ThumbnailList::SetItemPictureTaking(int index, ImageBuffer& picture) {
  Item(index).picture.TakeContentFrom(picture);
  Changed();
}

void ThumbnailList::SetItemPicture(int index, PlatformBitmap& bitmap) {
  ThumbnailItem& item = Item(index);
  item.picture.ReleaseImage(true);
  // An empty bitmap leaves the item without a picture.
  if (!bitmap.IsEmpty()) item.picture.CopyFromDeviceBitmap(bitmap);
  Changed();
}

PlatformBitmap ThumbnailList::ItemPicture(int index) {
  if (index < 0 || index >= ItemCount()) return PlatformBitmap();
  ImageBuffer& picture = Item(index).picture;
  if (picture.IsEmpty()) return PlatformBitmap();
  switch (picture.PixelFormat()) {
    case px1g:
      // Bit 1 is white in both, so the rows travel unchanged.
      return CopyRows(picture, pf1bit);
    case px24RGB:
      return CopyRows(picture, pf24bit);
    case px32RGB:
      return CopyRows(picture, pf32bit);
    case px8g:
      return CopyRows(picture, pf8bit);  // the default table is the grey ramp
    case px8p: {
      PlatformBitmap bitmap = CopyRows(picture, pf8bit);
      if (bitmap.IsEmpty()) return bitmap;
      // The table is zeroed first so entries beyond the picture's palette are black; a 16-colour
      // palette fills entries 0 to 15 and the rest stay zero.
      std::vector<RgbQuad>& table = bitmap.ColorTable();
      std::fill(table.begin(), table.end(), RgbQuad{});
      const int count = std::min<int>(picture.PaletteCount(), static_cast<int>(table.size()));
      for (int i = 0; i < count; ++i) {
        ColorTriple entry;
        picture.PaletteEntry(i, &entry);
        table[i] = RgbQuad{entry.blue, entry.green, entry.red, 0};
      }
      return bitmap;
    }
    default: {
      // Conversion works on a copy so the item keeps its own pixel format; a failed conversion
      // yields an empty bitmap.
      ImageBuffer copy;
      copy.AssignFrom(picture);
      if (!copy.ConvertTo(px24RGB)) return PlatformBitmap();
      return CopyRows(copy, pf24bit);
    }
  }
}

int ThumbnailList::AppendItem() {
  UpdateSuspension suspension(*this);  // one repaint for the item and its selection
  InsertItem(ItemCount());
  SelectOnly(ItemCount() - 1);
  Changed();
  return ItemCount() - 1;
}

int ThumbnailList::AppendItemCopy(ImageBuffer& picture) {
  BeginUpdate();
  // The outer update keeps AppendItem's change and the picture change to one repaint at EndUpdate.
  const int index = AppendItem();
  SetItemPicture(index, picture);
  EndUpdate();
  return index;
}

int ThumbnailList::AppendItemTaking(ImageBuffer& picture) {
  BeginUpdate();
  const int index = AppendItem();
  SetItemPictureTaking(index, picture);
  EndUpdate();
  return index;
}

std::unique_ptr<PlatformBitmap> ThumbnailList::CurrentItemPicture() {
  if (current_ < 0 || current_ >= ItemCount()) return nullptr;
  // nullptr when there is no current item; otherwise a heap copy of its bitmap.
  return std::make_unique<PlatformBitmap>(ItemPicture(current_));
}

bool ThumbnailList::IsItemSelected(int index) const {
  // The current item counts as selected even when it is missing from selection_.
  return index == current_ ||
         std::find(selection_.begin(), selection_.end(), index) != selection_.end();
}

void ThumbnailList::ClearSelection() {
  // The anchor is kept, so a later shift-click still extends from it.
  selection_.clear();
  current_ = -1;
  Changed();
}

void ThumbnailList::SelectLastItem() {
  if (items_.empty() || current_ == ItemCount() - 1) return;
  SelectOnly(ItemCount() - 1);
  Changed();
}

void ThumbnailList::DeleteSelection() {
  if (selection_.empty()) return;
  // Erasing in descending order keeps the remaining indices valid; duplicates are removed so no
  // index is erased twice. With five items, selection {1, 3} and current 3: erasing 3 makes
  // current min(3, 3) = 3, erasing 1 moves it to 2, which ends as the only selection and the
  // anchor.
  std::vector<int> doomed = selection_;
  std::sort(doomed.begin(), doomed.end(), std::greater<int>());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  int current = current_;
  for (int index : doomed) {
    if (index < 0 || index >= ItemCount()) continue;
    items_.erase(items_.begin() + index);
    if (current == index) {
      // The item that took its place, or the new last item.
      current = std::min(index, ItemCount() - 1);
    } else if (current > index) {
      --current;
    }
  }
  selection_.clear();
  current_ = current;
  if (current_ >= 0) selection_.push_back(current_);
  anchor_ = current_;
  Changed();
}

std::vector<int> ThumbnailList::Click(int index) {
  if (index < 0 || index >= ItemCount()) return {};
  SelectOnly(index);
  Changed();
  return {index};
}

std::vector<int> ThumbnailList::CtrlClick(int index) {
  if (index < 0 || index >= ItemCount()) return {};
  // The anchor moves even when the click deselects; a deselect clears the current item and returns
  // nothing newly selected.
  anchor_ = index;
  auto found = std::find(selection_.begin(), selection_.end(), index);
  if (found != selection_.end()) {
    selection_.erase(found);
    current_ = -1;
    Changed();
    return {};
  }
  selection_.push_back(index);
  current_ = index;
  Changed();
  return {index};
}

std::vector<int> ThumbnailList::ShiftClick(int index) {
  if (index < 0 || index >= ItemCount()) return {};
  // Without a valid anchor it acts as a plain click. Otherwise the range runs from the anchor
  // toward the click: anchor 5, click 2 selects 5, 4, 3, 2, and the anchor stays for the next
  // shift-click.
  if (anchor_ < 0 || anchor_ >= ItemCount()) return Click(index);
  selection_.clear();
  const int step = index >= anchor_ ? 1 : -1;
  for (int i = anchor_;; i += step) {
    selection_.push_back(i);
    if (i == index) break;
  }
  current_ = index;
  Changed();
  return selection_;
}

std::vector<int> ThumbnailList::MoveCurrent(int index) {
  if (items_.empty()) return {};
  return Click(std::clamp(index, 0, ItemCount() - 1));
}

int ThumbnailList::NavigationTarget(NavigationKey key, int page_items) const {
  if (items_.empty()) return -1;
  const int last = ItemCount() - 1;
  // With no current item, Up and Down go to the first item and page keys count from it. Current 7,
  // page 5, PageDown gives 12, clamped to the last index.
  const int from = current_ >= 0 ? current_ : 0;
  const int page = std::max(1, page_items);
  int target = from;
  switch (key) {
    case nkUp: target = current_ >= 0 ? from - 1 : 0; break;
    case nkDown: target = current_ >= 0 ? from + 1 : 0; break;
    case nkHome: target = 0; break;
    case nkEnd: target = last; break;
    case nkPageUp: target = from - page; break;
    case nkPageDown: target = from + page; break;
  }
  return std::clamp(target, 0, last);
}

void ThumbnailList::BeginUpdate() { ++update_depth_; }

void ThumbnailList::EndUpdate() {
  // An unmatched EndUpdate is ignored; reaching depth zero repaints once without firing
  // on_change_.
  if (update_depth_ == 0) return;
  if (--update_depth_ == 0 && on_repaint_) on_repaint_();
}

void ThumbnailList::NotifyChanged() { Changed(); }

void ThumbnailList::SetShowCaptions(bool show) {
  if (show_captions_ == show) return;
  show_captions_ = show;
  Changed();
}

MultiImageIO& ThumbnailList::MultiImage() {
  if (!multi_image_) {
    // on_progress is copied as it is at creation; later assignments do not reach the existing
    // object.
    multi_image_ = std::make_unique<MultiImageIO>(this);
    multi_image_->on_progress = on_progress;
  }
  return *multi_image_;
}

bool ThumbnailList::ReadItemFromFile(int index, const std::string& path) {
  ThumbnailItem& item = Item(index);
  IOParams params = SingleImageDefaults();
  params.image_index = 0;
  // The item's background goes in with the params and comes back from them, so whatever the reader
  // leaves there becomes the item's.
  params.background = TripleOf(item.background);
  // Decoded straight into the item: a full copy of a large picture would
  // cost as much as decoding it.
  const bool read = ReadImageFile(path, item.picture, params);
  // Params and the item are updated even on failure, when the picture is the reader's placeholder.
  item.params = params;
  item.background = MakeColorValue(params.background.red, params.background.green,
                                   params.background.blue);
  Changed();
  return read;
}

void ThumbnailList::Changed() {
  // on_change_ fires on every change; the repaint only when no update is open.
  if (on_change_) on_change_();
  if (update_depth_ == 0 && on_repaint_) on_repaint_();
}

void ThumbnailList::SelectOnly(int index) {
  // Does not call Changed; every caller does after it.
  selection_.assign(1, index);
  current_ = index;
  anchor_ = index;
}

}  // namespace quorrel
