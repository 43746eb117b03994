/*
 * Converts between QImage and two pixel containers: PlatformBitmap in both directions, and
 * ImageBuffer towards QImage. Where the row layouts match byte for byte, rows are copied with
 * memcpy. 32-bit rows are repacked pixel by pixel from blue, green, red, spare byte order into
 * QRgb. Other formats are first converted to a 24-bit copy. Colour tables are carried across and
 * padded with black to the size the target format needs. A failed allocation or conversion gives a
 * null QImage or an empty PlatformBitmap.
 */
#include "app/ui/bitmap_conversion.h"

#include <algorithm>
#include <cstring>

namespace quorrel {

namespace {

// qRgb makes the colour opaque; any other field of the quad is ignored.
QRgb ToRgb(const RgbQuad& quad) { return qRgb(quad.red, quad.green, quad.blue); }

// Copies rows of `bytes` bytes each into a new image of the given format.
template <typename Source>
QImage CopyRows(Source& source, int width, int height, int bytes, QImage::Format format) {
  QImage image(width, height, format);
  // A null QImage, for example when allocation fails, has no scan lines to write.
  if (image.isNull()) return image;
  // Each row is copied on its own because QImage pads its rows to 32-bit boundaries; bytes counts
  // only pixel data, e.g. 2 bytes for a 10-pixel mono row.
  for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), source.Scanline(y), bytes);
  return image;
}

QImage Rgb32Rows(const uint8_t* (*row_of)(const void*, int), const void* source, int width,
                 int height) {
  QImage image(width, height, QImage::Format_RGB32);
  if (image.isNull()) return image;
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = row_of(source, y);
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Byte 0 is blue, 1 green, 2 red; the fourth byte is skipped and the pixel ends up fully
    // opaque.
    for (int x = 0; x < width; ++x) out[x] = qRgb(in[4 * x + 2], in[4 * x + 1], in[4 * x]);
  }
  return image;
}

}  // namespace

QImage ToQImage(const PlatformBitmap& bitmap) {
  if (bitmap.IsEmpty()) return QImage();
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  switch (bitmap.Format()) {
    case pf1bit:
    case pf8bit: {
      const bool mono = bitmap.Format() == pf1bit;
      const PlatformBitmap& rows = bitmap;
      // A mono row holds (width + 7) / 8 bytes, e.g. 3 bytes for width 17; an 8-bit row holds one
      // byte per pixel.
      QImage image = CopyRows(rows, width, height, mono ? (width + 7) / 8 : width,
                              mono ? QImage::Format_Mono : QImage::Format_Indexed8);
      if (image.isNull()) return image;
      QList<QRgb> table;
      for (const RgbQuad& quad : bitmap.ColorTable()) table << ToRgb(quad);
      // The table is padded with black and then cut to exactly 2 or 256 entries, so every index
      // the pixels can hold has a colour; a 16-entry table for pf8bit gets 240 black entries.
      const int needed = mono ? 2 : 256;
      while (table.size() < needed) table << qRgb(0, 0, 0);
      table.resize(needed);
      image.setColorTable(table);
      return image;
    }
    case pf24bit:
      return CopyRows(bitmap, width, height, width * 3, QImage::Format_BGR888);
    case pf32bit:
    // pfDevice and pfCustom are read as 4-byte pixels, the same as pf32bit.
    case pfDevice:
    case pfCustom:
      return Rgb32Rows(
          [](const void* source, int y) {
            return static_cast<const PlatformBitmap*>(source)->Scanline(y);
          },
          &bitmap, width, height);
    case pf4bit:
    case pf15bit:
    case pf16bit:
      break;
  }
  // The conversion works on a copy because the argument is const; a failed conversion gives a null
  // image.
  PlatformBitmap wide = bitmap;
  if (!wide.ConvertTo(pf24bit)) return QImage();
  return CopyRows(wide, width, height, width * 3, QImage::Format_BGR888);
}

PlatformBitmap FromQImage(const QImage& image) {
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return PlatformBitmap();
  const int width = image.width();
  const int height = image.height();
  auto copy_table = [](const QImage& source, PlatformBitmap& target) {
    std::vector<RgbQuad>& table = target.ColorTable();
    const QList<QRgb> colors = source.colorTable();
    for (size_t i = 0; i < table.size(); ++i) {
      // Entries the source table lacks become black; each quad is written in blue, green, red, 0
      // order.
      const QRgb color = i < static_cast<size_t>(colors.size()) ? colors[i] : qRgb(0, 0, 0);
      table[i] = RgbQuad{static_cast<uint8_t>(qBlue(color)), static_cast<uint8_t>(qGreen(color)),
                         static_cast<uint8_t>(qRed(color)), 0};
    }
  };
  PlatformBitmap bitmap;
  switch (image.format()) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB: {
      // MonoLSB bits are reordered to Mono before the rows are copied.
      const QImage mono = image.convertToFormat(QImage::Format_Mono);
      if (!bitmap.Reset(width, height, pf1bit)) return PlatformBitmap();
      for (int y = 0; y < height; ++y) std::memcpy(bitmap.Scanline(y), mono.constScanLine(y), (width + 7) / 8);
      copy_table(mono, bitmap);
      return bitmap;
    }
    case QImage::Format_Indexed8: {
      if (!bitmap.Reset(width, height, pf8bit)) return PlatformBitmap();
      for (int y = 0; y < height; ++y) std::memcpy(bitmap.Scanline(y), image.constScanLine(y), width);
      copy_table(image, bitmap);
      return bitmap;
    }
    case QImage::Format_Grayscale8: {
      // Reset gives the grey ramp table.
      if (!bitmap.Reset(width, height, pf8bit)) return PlatformBitmap();
      for (int y = 0; y < height; ++y) std::memcpy(bitmap.Scanline(y), image.constScanLine(y), width);
      return bitmap;
    }
    default:
      break;
  }
  // Every remaining format, including those with alpha, becomes 24-bit; BGR888 rows match the
  // pf24bit rows copied below.
  const QImage rgb = image.convertToFormat(QImage::Format_BGR888);
  if (rgb.isNull() || !bitmap.Reset(width, height, pf24bit)) return PlatformBitmap();
  for (int y = 0; y < height; ++y) std::memcpy(bitmap.Scanline(y), rgb.constScanLine(y), width * 3);
  return bitmap;
}

QImage BufferToQImage(ImageBuffer& buffer) {
  if (buffer.IsEmpty() || buffer.Width() <= 0 || buffer.Height() <= 0) return QImage();
  const int width = buffer.Width();
  const int height = buffer.Height();
  switch (buffer.PixelFormat()) {
    case px1g: {
      QImage image = CopyRows(buffer, width, height, (width + 7) / 8, QImage::Format_Mono);
      // For px1g a 0 bit is black and a 1 bit white.
      if (!image.isNull()) image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
      return image;
    }
    case px8g:
      return CopyRows(buffer, width, height, width, QImage::Format_Grayscale8);
    case px8p: {
      QImage image = CopyRows(buffer, width, height, width, QImage::Format_Indexed8);
      if (image.isNull()) return image;
      // The table always has 256 entries; palette entries past 256 are dropped and missing ones
      // stay black.
      QList<QRgb> table(256, qRgb(0, 0, 0));
      const int count = std::min(buffer.PaletteCount(), 256);
      for (int i = 0; i < count; ++i) {
        ColorTriple entry;
        buffer.PaletteEntry(i, &entry);
        table[i] = qRgb(entry.red, entry.green, entry.blue);
      }
      image.setColorTable(table);
      return image;
    }
    case px24RGB:
      return CopyRows(buffer, width, height, width * 3, QImage::Format_BGR888);
    case px32RGB:
      return Rgb32Rows(
          [](const void* source, int y) -> const uint8_t* {
            // The cast removes const because Scanline is called here on a non-const ImageBuffer,
            // while Rgb32Rows passes its source as a const pointer.
            return const_cast<ImageBuffer*>(static_cast<const ImageBuffer*>(source))->Scanline(y);
          },
          &buffer, width, height);
    default:
      break;
  }
  // The 24-bit conversion is done on wide and not on buffer.
  ImageBuffer wide;
  wide.AssignFrom(buffer);
  if (!wide.ConvertTo(px24RGB)) return QImage();
  return CopyRows(wide, width, height, width * 3, QImage::Format_BGR888);
}

}  // namespace quorrel
