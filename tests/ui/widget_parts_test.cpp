/*
 * Tests the window's helper functions and custom widgets one at a time, without a main window. It
 * covers save names and the file filter tables, conversions between platform bitmaps, image
 * buffers and QImage, Lanczos scaling and fitting, the caching of scaled pictures in the working
 * view and the thumbnail list, captions shortened from the start, and the splash screen's wait.
 * Each test builds its own small inputs and compares exact results.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

#include "app/ui/bitmap_conversion.h"
#include "app/ui/file_filters.h"
#include "app/ui/lanczos_scaler.h"
#include "app/ui/painting.h"
#include "app/ui/splash_form.h"
#include "app/ui/thumbnail_list_widget.h"
#include "app/ui/working_view_widget.h"

namespace quorrel {
namespace {

TEST(SaveDialogNamesTest, TypeChoiceAndMissingExtension) {
  struct Case {
    const char* path;
    const char* extension;
    const char* replaced;
    const char* completed;
  };
  // ReplaceExtensionFromFirstDot cuts at the first dot of the file name, so "holiday.tar.gz"
  // becomes "holiday.tif". A dot in the folder name is ignored. AddMissingExtension leaves any
  // name that already has a dot, even a trailing one. A bare folder path is unchanged by both
  // functions.
  const Case cases[] = {
      {"/pics/holiday.jpg", ".png", "/pics/holiday.png", "/pics/holiday.jpg"},
      {"/pics/holiday.tar.gz", ".tif", "/pics/holiday.tif", "/pics/holiday.tar.gz"},
      {"/pics/holiday", ".bmp", "/pics/holiday.bmp", "/pics/holiday.bmp"},
      {"/my.pics/holiday", ".gif", "/my.pics/holiday.gif", "/my.pics/holiday.gif"},
      {"holiday.", ".pcx", "holiday.pcx", "holiday."},
      {"/pics/", ".png", "/pics/", "/pics/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const QString path = QString::fromLatin1(c.path);
    const QString extension = QString::fromLatin1(c.extension);
    EXPECT_EQ(ReplaceExtensionFromFirstDot(path, extension), QString::fromLatin1(c.replaced));
    EXPECT_EQ(AddMissingExtension(path, extension), QString::fromLatin1(c.completed));
  }
}

TEST(SaveDialogNamesTest, FilterTablesInTheirOrder) {
  const QStringList save = ToolkitFilters(SaveImageFilters());
  EXPECT_EQ(save, QStringList({"JPEG Bitmap (JPG) (*.jpg)", "CompuServe Bitmap (GIF) (*.gif)",
                               "TIFF Bitmap (TIF) (*.tif)", "PaintBrush (PCX) (*.pcx)",
                               "Portable Network Graphics (PNG) (*.png)", "Windows Bitmap (BMP) (*.bmp)",
                               "OS/2 Bitmap (BMP) (*.bmp)", "WebP, lossless (WEBP) (*.webp)",
                               "JPEG XL, lossless (JXL) (*.jxl)"}));
  const QStringList open = ToolkitFilters(OpenImageFilters());
  // The open table has 25 entries. Index 0 is the combined "Common" filter, and specific entries
  // are spot-checked by position.
  ASSERT_EQ(open.size(), 25);
  EXPECT_EQ(open.at(2), QStringLiteral("TIFF Bitmap (*.tif *.tiff *.fax *.g3n *.g3f *.xif)"));
  EXPECT_EQ(open.at(20), QStringLiteral("Photoshop PSD (*.psd)"));
  EXPECT_EQ(open.at(21), QStringLiteral("WebP (*.webp)"));
  EXPECT_EQ(open.at(24), QStringLiteral("JPEG XL (*.jxl)"));
  // The first filter keeps its caption and reads every extension of the
  // other filters, and the common list first, in its order.
  const QString common = open.at(0);
  ASSERT_TRUE(common.startsWith(QStringLiteral("Common Graphic Files (*.tif *.gif *.jpg *.pcx "))) << common.toStdString();
  // The text between the first "(" and the final ")" is split at spaces to give the patterns of
  // the combined filter.
  const QStringList patterns = common.mid(common.indexOf(u'(') + 1).chopped(1).split(u' ');
  for (int f = 2; f < open.size(); ++f) {
    const QString filter = open.at(f);
    // lastIndexOf is used because some captions contain parentheses of their own before the
    // pattern list.
    for (const QString& pattern : filter.mid(filter.lastIndexOf(u'(') + 1).chopped(1).split(u' ')) {
      EXPECT_TRUE(patterns.contains(pattern)) << pattern.toStdString() << " of " << filter.toStdString();
    }
  }
  // These aliases have no separate check, so they are required in the combined list directly.
  for (const char* pattern : {"*.jpeg", "*.jpe", "*.tiff"}) EXPECT_TRUE(patterns.contains(QString::fromLatin1(pattern)));
  QStringList once = patterns;
  // removeDuplicates returns how many entries it dropped, so 0 means every pattern occurs only
  // once.
  EXPECT_EQ(once.removeDuplicates(), 0);
}

TEST(BitmapConversionTest, DeviceFormatsKeepTheirColours) {
  struct Case {
    DevicePixelFormat format;
    QImage::Format expected;
  };
  // A 16-bit bitmap has no matching QImage format, so it is expected to widen to 24-bit BGR.
  for (const Case& c : {Case{pf1bit, QImage::Format_Mono}, Case{pf8bit, QImage::Format_Indexed8},
                        Case{pf24bit, QImage::Format_BGR888}, Case{pf32bit, QImage::Format_RGB32},
                        Case{pf16bit, QImage::Format_BGR888}}) {
    SCOPED_TRACE(c.format);
    PlatformBitmap bitmap(9, 3, c.format);
    if (c.format == pf8bit) bitmap.ColorTable()[7] = RgbQuad{30, 20, 10, 0};
    for (int y = 0; y < 3; ++y) {
      uint8_t* row = bitmap.Scanline(y);
      switch (c.format) {
        case pf1bit: row[0] = 0x80; break;                                         // pixel 0 white
        case pf8bit: row[0] = 7; break;                                            // palette entry 7
        case pf24bit: row[0] = 30, row[1] = 20, row[2] = 10; break;                // blue, green, red
        case pf32bit: row[0] = 30, row[1] = 20, row[2] = 10; break;
        // In little-endian 5-6-5, the value 0xF800 sets only the five red bits. Shifted left by
        // three without filling the low bits, that gives a red of 248, not 255.
        case pf16bit: row[0] = 0x00, row[1] = 0xF8; break;                         // pure red in 5-6-5
        default: break;
      }
    }
    const QImage image = ToQImage(bitmap);
    ASSERT_EQ(image.size(), QSize(9, 3));
    EXPECT_EQ(image.format(), c.expected);
    const QColor expected = c.format == pf1bit    ? QColor(255, 255, 255)
                            : c.format == pf16bit ? QColor(248, 0, 0)
                                                  : QColor(10, 20, 30);
    EXPECT_EQ(QColor(image.pixel(0, 2)), expected);

    // The round trip must keep both the written pixel and an unwritten one, such as the pixel at
    // (5, 1).
    const QImage back = ToQImage(FromQImage(image));
    EXPECT_EQ(QColor(back.pixel(0, 2)), expected);
    EXPECT_EQ(QColor(back.pixel(5, 1)), QColor(image.pixel(5, 1)));
  }
}

// The alpha channel is dropped. The bytes are stored blue first, so byte 0 holds 50 and byte 2
// holds 200.
TEST(BitmapConversionTest, PicturesWithAlphaBecomeTwentyFourBits) {
  QImage picture(4, 2, QImage::Format_ARGB32);
  picture.fill(QColor(200, 100, 50, 255));
  const PlatformBitmap bitmap = FromQImage(picture);
  EXPECT_EQ(bitmap.Format(), pf24bit);
  EXPECT_EQ(bitmap.Scanline(1)[0], 50);
  EXPECT_EQ(bitmap.Scanline(1)[2], 200);
  // A null QImage gives an empty bitmap instead of failing.
  EXPECT_TRUE(FromQImage(QImage()).IsEmpty());
}

TEST(BitmapConversionTest, BufferFormatsAsDrawn) {
  ImageBuffer bilevel(10, 2, px1g);
  // The bit 0x80 is the leftmost pixel of the row.
  bilevel.Scanline(0)[0] = 0x80;  // 1 is white
  const QImage mono = BufferToQImage(bilevel);
  EXPECT_EQ(QColor(mono.pixel(0, 0)), QColor(Qt::white));
  EXPECT_EQ(QColor(mono.pixel(1, 0)), QColor(Qt::black));

  ImageBuffer grey(3, 3, px8g);
  grey.Scanline(2)[1] = 77;
  EXPECT_EQ(QColor(BufferToQImage(grey).pixel(1, 2)), QColor(77, 77, 77));
}

TEST(LanczosScalerTest, ScalesToTheTargetAndKeepsFlatColours) {
  QImage flat(300, 200, QImage::Format_RGB32);
  flat.fill(QColor(40, 90, 160));
  // This is an exact 4:1 reduction. A flat colour must stay within 1 of its value everywhere,
  // including the corners, where the filter reaches past the edge.
  const QImage small = ScaleLanczos3(flat, QSize(75, 50));
  ASSERT_EQ(small.size(), QSize(75, 50));
  for (QPoint p : {QPoint(0, 0), QPoint(37, 25), QPoint(74, 49)}) {
    const QColor c(small.pixel(p));
    EXPECT_NEAR(c.red(), 40, 1);
    EXPECT_NEAR(c.green(), 90, 1);
    EXPECT_NEAR(c.blue(), 160, 1);
  }
  // A zero width gives a null image.
  EXPECT_TRUE(ScaleLanczos3(flat, QSize(0, 5)).isNull());
  // FitInto keeps the aspect ratio: 400 × 100 scaled into 100 × 100 gives 100 × 25. A side that
  // would fall below one pixel, as in 1000 × 1 into 10 × 10, stays at 1.
  EXPECT_EQ(FitInto(QSize(400, 100), QSize(100, 100)), QSize(100, 25));
  EXPECT_EQ(FitInto(QSize(10, 40), QSize(100, 100)), QSize(25, 100));
  EXPECT_EQ(FitInto(QSize(1000, 1), QSize(10, 10)), QSize(10, 1));
}

TEST(WorkingViewWidgetTest, FitsThePictureAndScalesOnlyWhenSomethingChanged) {
  ImageView view;
  WorkingViewWidget widget(view);
  widget.resize(200, 100);
  // A view that has never been filled draws nothing, so its picture rectangle is empty.
  EXPECT_TRUE(widget.PictureRect().isEmpty());  // cleared view: nothing drawn

  PlatformBitmap picture(400, 400, pf24bit);
  view.Buffer()->CopyFromDeviceBitmap(picture);
  view.Update();
  // The 400 × 400 picture is limited by the widget's height of 100, so it is drawn at 100 × 100.
  // It is centred at x = (200 − 100) / 2 = 50.
  EXPECT_EQ(widget.PictureRect(), QRect(50, 0, 100, 100));
  const int scaled = widget.ScaleCount();
  widget.PictureRect();
  // Asking for the rectangle again, with nothing changed, must not scale the picture again.
  EXPECT_EQ(widget.ScaleCount(), scaled);  // cached

  widget.SetZoom(2.0);
  EXPECT_EQ(widget.PictureRect().size(), QSize(200, 200));
  // A change of zoom causes exactly one new scaling.
  EXPECT_EQ(widget.ScaleCount(), scaled + 1);
  widget.resize(100, 100);
  widget.SetZoom(1.0);
  EXPECT_EQ(widget.PictureRect(), QRect(0, 0, 100, 100));
}

TEST(ThumbnailListWidgetTest, ThumbnailsAreScaledOnceAndForgottenWithTheirItems) {
  ThumbnailList list;
  ThumbnailListWidget widget(list, InputListStyle());
  widget.resize(170, 400);
  PlatformBitmap picture(600, 300, pf24bit);
  list.SetItemPicture(list.AppendItem(), picture);
  const QImage first = widget.Thumbnail(0);
  // The picture is 2:1, so the expected 146-pixel width gives a height of 73.
  EXPECT_EQ(first.size(), QSize(146, 73));
  // The same data pointer shows that the cached image is returned and not scaled again.
  EXPECT_EQ(widget.Thumbnail(0).constBits(), first.constBits());  // the cached copy
  EXPECT_EQ(widget.CachedThumbnailCount(), 1);
  list.DeleteItem(0);
  // Deleting the item also drops its cached thumbnail.
  EXPECT_EQ(widget.CachedThumbnailCount(), 0);
}

TEST(CaptionTest, LongCaptionsLoseTheirStart) {
  const QFontMetrics metrics(ArialLikePixels(12, false));
  const QString name = QStringLiteral("a very long file name of a holiday picture.tif - frame 12");
  const QString shown = ShortenFromStart(name, metrics, 140);
  EXPECT_TRUE(shown.startsWith(QStringLiteral("...")));
  EXPECT_TRUE(name.endsWith(shown.mid(3)));
  EXPECT_LE(metrics.horizontalAdvance(shown), 140);
  // ".." plus one more character of the name than the shown tail must be wider than 120. This
  // proves that ShortenFromStart keeps nearly as much of the name as fits, rather than cutting far
  // more than needed.
  EXPECT_GT(metrics.horizontalAdvance(QStringLiteral("..") + name.right(shown.size() - 2)), 140 - 20);
  EXPECT_EQ(ShortenFromStart(QStringLiteral("short.tif"), metrics, 140), QStringLiteral("short.tif"));
}

TEST(SplashTest, WaitEndsAtTheFourthWholeSecond) {
  struct Case {
    uint32_t t0;
    int64_t wait;
  };
  // The wait ends at the fourth whole second after t0. For 10999 the end is 14000, a wait of 3001.
  // For 4294967295 the end is 4294971000, a wait of 3705, which lies past the 32-bit range and is
  // why the result is int64.
  for (const Case& c : {Case{10999, 3001}, Case{10000, 4000}, Case{0, 4000}, Case{4294967295u, 3705}}) {
    EXPECT_EQ(SplashWaitMilliseconds(c.t0), c.wait) << c.t0;
  }
}

}  // namespace
}  // namespace quorrel
