/*
 * Exercises ThumbnailList as a model of picture items: how new records inherit write options, how
 * click, Ctrl+click, Shift+click and keyboard rules build the selection and the current item, how
 * insertion and deletion renumber them, how nested update suspensions batch repaints, and how
 * pictures are stored and handed back as platform bitmaps. Most tests build a list with Fill,
 * whose items carry one-letter top captions, then read the list back with Names and CurrentName.
 * Expected selections are compared as vectors in the order the list records them, so that order is
 * part of the contract.
 */
#include "imageio/thumbnail_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imageio/multi_image_io.h"
#include "imageio/single_image_reader.h"

namespace quorrel {
namespace {

// A list of items named by their top captions.
void Fill(ThumbnailList& list, const std::string& names) {
  // Each character appends one item: the index is read from ItemCount before InsertItem, so "AB"
  // gives item 0 captioned "A" and item 1 captioned "B".
  for (char name : names) {
    const int index = list.ItemCount();
    list.InsertItem(index);
    list.TopCaption(index).text = std::string(1, name);
  }
}

// Concatenates the top captions in index order, so an item inserted at 2 into "ABCD" and captioned
// "x" reads as "ABxCD".
std::string Names(const ThumbnailList& list) {
  std::string names;
  for (int i = 0; i < list.ItemCount(); ++i) names += list.Item(i).top_caption.text;
  return names;
}

// Gives "-" when CurrentItem is negative, so table cases can state the no-current-item outcome as
// a plain string.
std::string CurrentName(const ThumbnailList& list) {
  return list.CurrentItem() < 0 ? "-" : list.Item(list.CurrentItem()).top_caption.text;
}

TEST(ThumbnailListTest, NewRecordsTakeTheWriteOptionsOfTheirNeighbour) {
  ThumbnailList list;
  list.InsertItem(0);
  EXPECT_EQ(list.Item(0).params.jpeg_quality, IOParams().jpeg_quality);
  EXPECT_EQ(list.Item(0).params.dpi_x, 0);  // not the single-image 300 dpi

  list.Item(0).params.jpeg_quality = 40;
  list.Item(0).params.tiff_compression = TiffCompression::kLzw;
  list.Item(0).params.tiff_page_name = "page";
  list.Item(0).params.file_name = "a.tif";
  list.InsertItem(1);  // appended: takes the last record's options
  EXPECT_EQ(list.Item(1).params.jpeg_quality, 40);
  EXPECT_EQ(list.Item(1).params.tiff_compression, TiffCompression::kLzw);
  // Options such as quality and TIFF compression are copied from the neighbour, but the page name
  // and file name describe one picture and start empty.
  EXPECT_EQ(list.Item(1).params.tiff_page_name, "");
  EXPECT_EQ(list.Item(1).params.file_name, "");

  list.Item(1).params.jpeg_quality = 75;
  list.InsertItem(1);  // takes the record that was at index 1
  EXPECT_EQ(list.Item(1).params.jpeg_quality, 75);
  // The record at 1 moved to 2 with its quality 75, and the new record copied that 75, while index
  // 0 keeps 40.
  EXPECT_EQ(list.Item(0).params.jpeg_quality, 40);
  EXPECT_EQ(list.Item(2).params.jpeg_quality, 75);

  list.DeleteItem(0);
  ASSERT_EQ(list.ItemCount(), 2);
  // Deleting index 0 shifts the rest down, so the two records of quality 75 are now at 0 and 1.
  EXPECT_EQ(list.Item(0).params.jpeg_quality, 75);
  list.DeleteItem(5);  // out of range: nothing
  EXPECT_EQ(list.ItemCount(), 2);
}

TEST(ThumbnailListTest, InsertionAndDeletionKeepTheSelectionOnItsPictures) {
  ThumbnailList list;
  Fill(list, "ABCD");
  // Click(1) selects B alone; CtrlClick(3) adds D and makes D current, giving the selection {1,
  // 3}.
  list.Click(1);
  list.CtrlClick(3);
  // Inserting at 2 shifts every selected index from 2 up by one: {1, 3} becomes {1, 4}, and D
  // stays current at its new index 4.
  list.InsertItem(2);
  list.TopCaption(2).text = "x";
  EXPECT_EQ(Names(list), "ABxCD");
  EXPECT_EQ(CurrentName(list), "D");
  EXPECT_EQ(list.Selection(), (std::vector<int>{1, 4}));
  // Removing an unselected item in front moves each selected index down by one: {1, 4} becomes {0,
  // 3}.
  list.DeleteItem(0);
  EXPECT_EQ(list.Selection(), (std::vector<int>{0, 3}));
  list.DeleteItem(3);  // the current item itself
  // DeleteItem does not pick a replacement: the current item is simply gone, unlike
  // DeleteSelection below.
  EXPECT_EQ(list.CurrentItem(), -1);
  EXPECT_EQ(list.Selection(), (std::vector<int>{0}));
}

TEST(ThumbnailListTest, DeleteSelectionMovesTheCurrentItem) {
  struct Case {
    const char* name;
    std::string items;
    std::vector<int> clicks;  // first a click, then Ctrl+clicks
    std::string remaining;
    std::string current;
  };
  // Traced: in "ABCDE" Click(3), CtrlClick(1) makes B current; deleting B and D leaves "ACE" and
  // C, the item after B, becomes current. With D current, E follows it. When nothing follows
  // ("ABC", C current) the new last item B is taken, and an emptied list has none.
  const Case cases[] = {
      {"current survives", "ABCDE", {3, 1}, "ACE", "C"},
      {"current replaced by its follower", "ABCDE", {1, 3}, "ACE", "E"},
      {"last current goes to the new last", "ABC", {2}, "AB", "B"},
      {"all of the end", "ABCD", {1, 2, 3}, "A", "A"},
      {"the only item", "A", {0}, "", "-"},
  };
  for (const Case& c : cases) {
    ThumbnailList list;
    Fill(list, c.items);
    list.Click(c.clicks[0]);
    for (size_t k = 1; k < c.clicks.size(); ++k) list.CtrlClick(c.clicks[k]);
    list.DeleteSelection();
    EXPECT_EQ(Names(list), c.remaining) << c.name;
    EXPECT_EQ(CurrentName(list), c.current) << c.name;
    // After DeleteSelection the selection holds exactly the new current item, or nothing when no
    // item is current.
    EXPECT_EQ(list.SelectionCount(), list.CurrentItem() >= 0 ? 1 : 0) << c.name;
  }
}

TEST(ThumbnailListTest, DeleteSelectionWithoutCurrentItemLeavesNoneCurrent) {
  ThumbnailList list;
  Fill(list, "ABC");
  // Click(0) then CtrlClick(2) selects {0, 2} with 2 current; the second CtrlClick(2) deselects
  // it, leaving {0} and no current item.
  list.Click(0);
  list.CtrlClick(2);
  list.CtrlClick(2);  // removes 2 again: no item current
  ASSERT_EQ(list.CurrentItem(), -1);
  list.DeleteSelection();
  // Only A was selected, so B and C remain, and with no current item before, none is chosen
  // afterwards.
  EXPECT_EQ(Names(list), "BC");
  EXPECT_EQ(list.CurrentItem(), -1);
  EXPECT_EQ(list.SelectionCount(), 0);
  list.DeleteSelection();  // nothing selected: nothing happens
  EXPECT_EQ(Names(list), "BC");
}

TEST(ThumbnailListTest, MouseRulesBuildTheSelectionRecordInOrder) {
  ThumbnailList list;
  Fill(list, "ABCDEF");
  // Click and CtrlClick return the indexes they newly selected; the selection keeps click order,
  // {3, 1, 2}, and the last Ctrl+clicked item is current.
  EXPECT_EQ(list.Click(3), (std::vector<int>{3}));
  EXPECT_EQ(list.CtrlClick(1), (std::vector<int>{1}));
  EXPECT_EQ(list.CtrlClick(2), (std::vector<int>{2}));
  EXPECT_EQ(list.Selection(), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(list.CurrentItem(), 2);

  EXPECT_EQ(list.CtrlClick(1), (std::vector<int>{}));  // deselection raises nothing
  EXPECT_EQ(list.Selection(), (std::vector<int>{3, 2}));
  // Deselecting the current item leaves no item current, even though 3 and 2 stay selected.
  EXPECT_EQ(list.CurrentItem(), -1);
  EXPECT_TRUE(list.IsItemSelected(3));
  EXPECT_FALSE(list.IsItemSelected(1));

  // The anchor is the item clicked last without Shift: 1.
  EXPECT_EQ(list.ShiftClick(4), (std::vector<int>{1, 2, 3, 4}));
  // The Shift+click range replaces the selection and is listed from the anchor toward the clicked
  // item.
  EXPECT_EQ(list.Selection(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(list.CurrentItem(), 4);
  // Shift+click does not move the anchor: from anchor 1 to item 0 the range is listed downward as
  // {1, 0}.
  EXPECT_EQ(list.ShiftClick(0), (std::vector<int>{1, 0}));
  EXPECT_EQ(list.CurrentItem(), 0);

  list.Click(5);
  // Click(5) makes 5 the anchor, so Shift+click on 2 gives the range from 5 down to 2.
  EXPECT_EQ(list.ShiftClick(2), (std::vector<int>{5, 4, 3, 2}));
  EXPECT_EQ(list.Click(9), (std::vector<int>{}));  // outside the list
  EXPECT_EQ(list.Selection(), (std::vector<int>{5, 4, 3, 2}));
}

TEST(ThumbnailListTest, KeyboardNavigationSelectsOneItem) {
  ThumbnailList list;
  // An empty list has no target for any key and MoveCurrent selects nothing.
  EXPECT_EQ(list.NavigationTarget(nkDown, 3), -1);
  EXPECT_EQ(list.MoveCurrent(0), (std::vector<int>{}));
  Fill(list, "ABCDEFG");
  struct Case {
    int from;
    NavigationKey key;
    int target;
  };
  // With 3 as the second argument, page keys step by 3 and clamp to the ends: PageDown from 1
  // gives 4, from 5 gives 6 (the last of 7), PageUp from 5 gives 2 and from 1 gives 0. With no
  // selection, Down starts at item 0.
  const Case cases[] = {{-1, nkDown, 0}, {0, nkDown, 1}, {6, nkDown, 6}, {0, nkUp, 0},
                        {3, nkHome, 0},  {3, nkEnd, 6},  {1, nkPageDown, 4}, {5, nkPageDown, 6},
                        {5, nkPageUp, 2}, {1, nkPageUp, 0}};
  for (const Case& c : cases) {
    if (c.from < 0) {
      list.ClearSelection();
    } else {
      list.Click(c.from);
    }
    EXPECT_EQ(list.NavigationTarget(c.key, 3), c.target) << c.from << " " << c.key;
  }
  list.Click(1);
  list.CtrlClick(2);
  // MoveCurrent replaces the two-item selection {1, 2} with the target alone and returns it.
  EXPECT_EQ(list.MoveCurrent(list.NavigationTarget(nkEnd, 3)), (std::vector<int>{6}));
  EXPECT_EQ(list.Selection(), (std::vector<int>{6}));
}

TEST(ThumbnailListTest, SelectLastItemAndClearSelection) {
  ThumbnailList list;
  list.SelectLastItem();  // empty: nothing
  EXPECT_EQ(list.CurrentItem(), -1);
  Fill(list, "ABC");
  list.Click(0);
  // SelectLastItem replaces the selection of item 0 with item 2 alone.
  list.SelectLastItem();
  EXPECT_EQ(list.Selection(), (std::vector<int>{2}));
  list.CtrlClick(0);
  list.CtrlClick(2);
  list.CtrlClick(2);  // 2 current again, selection {0, 2}
  list.SelectLastItem();  // already current: nothing changes
  EXPECT_EQ(list.Selection(), (std::vector<int>{0, 2}));
  list.ClearSelection();
  EXPECT_EQ(list.SelectionCount(), 0);
  EXPECT_EQ(list.CurrentItem(), -1);
  // With nothing current, CurrentItemPicture has no picture to give and returns nullptr.
  EXPECT_EQ(list.CurrentItemPicture(), nullptr);
}

TEST(ThumbnailListTest, PaintingResumesOnceAfterTheOutermostSuspension) {
  ThumbnailList list;
  int repaints = 0;
  int changes = 0;
  list.SetOnRepaint([&] { ++repaints; });
  list.SetOnChange([&] { ++changes; });
  list.InsertItem(0);
  // Outside any suspension each insertion repaints once.
  EXPECT_EQ(repaints, 1);
  repaints = 0;
  list.BeginUpdate();
  {
    // The BeginUpdate count and this nested suspension stack, so leaving the inner scope still
    // leaves painting suspended.
    UpdateSuspension inner(list);
    list.InsertItem(0);
    list.InsertItem(0);
  }
  EXPECT_EQ(repaints, 0);
  EXPECT_TRUE(list.PaintingSuspended());
  list.EndUpdate();
  // Only the outermost EndUpdate resumes painting, with one repaint for both insertions.
  EXPECT_EQ(repaints, 1);
  EXPECT_FALSE(list.PaintingSuspended());
  list.EndUpdate();  // unbalanced: ignored
  EXPECT_EQ(repaints, 1);
  // Change notifications are not held back by suspension: all three insertions counted.
  EXPECT_EQ(changes, 3);
  repaints = 0;
  list.AppendItem();  // the item and its selection: one repaint
  EXPECT_EQ(repaints, 1);
}

TEST(ThumbnailListTest, CaptionsStartEmptyOnTheListBackground) {
  ThumbnailList list;
  list.SetBackgroundColor(MakeColorValue(10, 20, 30));
  // AppendItem returns the new index and makes that item current.
  const int index = list.AppendItem();
  EXPECT_EQ(index, 0);
  EXPECT_EQ(list.CurrentItem(), 0);
  EXPECT_EQ(list.TopCaption(0).text, "");
  // Both captions take the list's background colour at creation, with the bottom caption opaque.
  EXPECT_EQ(list.TopCaption(0).background, MakeColorValue(10, 20, 30));
  EXPECT_EQ(list.BottomCaption(0).background, MakeColorValue(10, 20, 30));
  EXPECT_EQ(list.BottomCaption(0).style, csOpaque);
  EXPECT_TRUE(list.ShowCaptions());
}

void PaintPattern(ImageBuffer& picture) {
  // Every byte gets (y * 31 + i * 7) mod 256, for example 45 at row 1, byte 2, so rows and bytes
  // differ; looping over RowDataLength fits any pixel format, 1-bit rows included.
  for (int y = 0; y < picture.Height(); ++y) {
    uint8_t* row = picture.Scanline(y);
    for (int i = 0; i < picture.RowDataLength(); ++i) row[i] = static_cast<uint8_t>(y * 31 + i * 7);
  }
}

TEST(ThumbnailListTest, AppendItemCopyKeepsAFullCopyWithItsAlphaPlane) {
  ThumbnailList list;
  Fill(list, "AB");
  list.Click(0);
  ImageBuffer picture(5, 3, px24RGB);
  PaintPattern(picture);
  picture.AlphaPlane()->Scanline(1)[2] = 17;
  const int index = list.AppendItemCopy(picture);
  // The copy is appended after A and B, and the selection becomes the new item alone.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(list.Selection(), (std::vector<int>{2}));
  picture.Scanline(0)[0] ^= 0xFF;  // later changes do not reach the item
  ImageBuffer& stored = list.Item(2).picture;
  ASSERT_EQ(stored.Width(), 5);
  ASSERT_EQ(stored.Height(), 3);
  EXPECT_EQ(stored.PixelFormat(), px24RGB);
  // The stored byte still equals the flipped source byte flipped back, so the item holds its own
  // copy of the pixels.
  EXPECT_EQ(stored.Scanline(0)[0], static_cast<uint8_t>(picture.Scanline(0)[0] ^ 0xFF));
  ASSERT_TRUE(stored.HasAlphaPlane());
  EXPECT_EQ(stored.AlphaPlane()->Scanline(1)[2], 17);
  EXPECT_EQ(list.ItemPictureWidth(2), 5);
  EXPECT_EQ(list.ItemPictureHeight(2), 3);
}

TEST(ThumbnailListTest, ItemPictureGivesTheMatchingDeviceFormat) {
  struct Case {
    PixelFormatValue format;
    DevicePixelFormat device;
  };
  const Case cases[] = {{px1g, pf1bit}, {px8g, pf8bit}, {px24RGB, pf24bit}};
  for (const Case& c : cases) {
    ThumbnailList list;
    list.InsertItem(0);
    // Width 13 makes the 1-bit rows end inside a byte, and the rows are compared over the
    // picture's RowDataLength.
    ImageBuffer picture(13, 4, c.format);
    PaintPattern(picture);
    list.SetItemPicture(0, picture);
    PlatformBitmap bitmap = list.ItemPicture(0);
    ASSERT_EQ(bitmap.Format(), c.device) << PixelFormatName(c.format);
    ASSERT_EQ(bitmap.Width(), 13);
    ASSERT_EQ(bitmap.Height(), 4);
    for (int y = 0; y < 4; ++y) {
      EXPECT_EQ(0, std::memcmp(bitmap.Scanline(y), picture.Scanline(y), picture.RowDataLength()))
          << PixelFormatName(c.format) << " row " << y;
    }
    if (c.format == px1g) {
      EXPECT_TRUE(bitmap.IsMonochrome());
    }
    if (c.format == px8g) {
      EXPECT_TRUE(bitmap.HasGreyColorTable());
    }
  }
}

TEST(ThumbnailListTest, PalettePictureKeepsItsColourTable) {
  ThumbnailList list;
  list.InsertItem(0);
  ImageBuffer picture(3, 2, px8p);
  picture.SetPaletteEntry(0, ColorTriple{1, 2, 3});
  picture.SetPaletteEntry(1, ColorTriple{200, 100, 50});
  picture.Scanline(0)[0] = 1;
  list.SetItemPicture(0, picture);
  PlatformBitmap bitmap = list.ItemPicture(0);
  ASSERT_EQ(bitmap.Format(), pf8bit);
  EXPECT_EQ(bitmap.Scanline(0)[0], 1);
  // Each palette entry comes back as a colour-table quad with its fourth byte 0, and the pixel
  // keeps its index 1 unchanged.
  EXPECT_EQ(bitmap.ColorTable()[0], (RgbQuad{1, 2, 3, 0}));
  EXPECT_EQ(bitmap.ColorTable()[1], (RgbQuad{200, 100, 50, 0}));
}

TEST(ThumbnailListTest, DeviceBitmapPictureRoundTrips) {
  ThumbnailList list;
  const int index = list.AppendItem();
  PlatformBitmap bitmap(6, 2, pf24bit);
  for (int y = 0; y < 2; ++y) {
    // Six 24-bit pixels are 18 bytes per row.
    for (int i = 0; i < 18; ++i) bitmap.Scanline(y)[i] = static_cast<uint8_t>(y * 50 + i);
  }
  list.SetItemPicture(index, bitmap);
  EXPECT_EQ(list.Item(index).picture.PixelFormat(), px24RGB);
  // The appended item is current, so CurrentItemPicture returns an owned copy of its picture.
  std::unique_ptr<PlatformBitmap> back = list.CurrentItemPicture();
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Format(), pf24bit);
  for (int y = 0; y < 2; ++y) EXPECT_EQ(0, std::memcmp(back->Scanline(y), bitmap.Scanline(y), 18));
}

TEST(ThumbnailListTest, ReadingAMissingFileLeavesAPlaceholder) {
  ThumbnailList list;
  list.InsertItem(0);
  EXPECT_FALSE(list.ReadItemFromFile(0, "/nonexistent/folder/picture.jpg"));
  // A failed read still gives the item a square placeholder of kPlaceholderSize and records the
  // requested file name.
  EXPECT_EQ(list.ItemPictureWidth(0), kPlaceholderSize);
  EXPECT_EQ(list.ItemPictureHeight(0), kPlaceholderSize);
  EXPECT_EQ(list.Item(0).params.file_name, "/nonexistent/folder/picture.jpg");
}

TEST(ThumbnailListTest, MultiImageObjectIsCreatedOnceWithTheListsProgress) {
  ThumbnailList list;
  std::vector<int> progress;
  list.on_progress = [&](int percentage) { progress.push_back(percentage); };
  MultiImageIO& io = list.MultiImage();
  // MultiImage returns the same object on every call, tied back to this list.
  EXPECT_EQ(&io, &list.MultiImage());
  EXPECT_EQ(io.List(), &list);
  ASSERT_TRUE(io.on_progress);
  // The multi-image object's progress callback forwards the percentage to the list's on_progress.
  io.on_progress(42);
  EXPECT_EQ(progress, (std::vector<int>{42}));
}

}  // namespace
}  // namespace quorrel
