#ifndef QUORREL_CORE_PLATFORM_BITMAP_H_
#define QUORREL_CORE_PLATFORM_BITMAP_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/pixel_allocator.h"

namespace quorrel {

// Device pixel formats of the desktop's bitmaps. pfDevice and pfCustom are
// kept as 32 bits per pixel (blue, green, red, unused) in this stand-in.
enum DevicePixelFormat : uint8_t {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom,
};

int BitsPerPixelOf(DevicePixelFormat format);

struct RgbQuad {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t reserved = 0;
  bool operator==(const RgbQuad&) const = default;
};

// A small stand-in for the desktop's device bitmap: a width, a height, a
// device pixel format, a colour table and rows aligned to 32 bits, row r at
// Scanline(r) (row 0 on top). The user interface converts between it and
// the toolkit's images; nothing here knows a toolkit.
class PlatformBitmap {
 public:
  PlatformBitmap() = default;
  PlatformBitmap(int width, int height, DevicePixelFormat format);

  int Width() const { return width_; }
  int Height() const { return height_; }
  DevicePixelFormat Format() const { return format_; }
  int BitsPerPixel() const { return BitsPerPixelOf(format_); }
  int RowStride() const { return row_stride_; }
  bool IsEmpty() const { return width_ <= 0 || height_ <= 0; }

  uint8_t* Scanline(int row) { return pixels_.data() + static_cast<size_t>(row) * row_stride_; }
  const uint8_t* Scanline(int row) const {
    return pixels_.data() + static_cast<size_t>(row) * row_stride_;
  }

  // Colour table: 2 entries for pf1bit, 16 for pf4bit, 256 for pf8bit,
  // empty otherwise. Reset gives a black-to-white (grey ramp) table.
  std::vector<RgbQuad>& ColorTable() { return color_table_; }
  const std::vector<RgbQuad>& ColorTable() const { return color_table_; }
  // pf1bit with the table black, white.
  bool IsMonochrome() const;
  // pf8bit whose table is entry i = (i, i, i).
  bool HasGreyColorTable() const;

  // Gives the bitmap a new size and format with zeroed pixels and the
  // default colour table. Returns false (and leaves 0 x 0) when the pixel
  // bytes cannot be had.
  bool Reset(int width, int height, DevicePixelFormat format);
  // As Reset, but the pixel bytes are left undefined: for a caller that
  // writes every byte of every row (padding included) straight after.
  bool ResetForOverwrite(int width, int height, DevicePixelFormat format);
  // Changes the size, keeping the overlapping top-left pixels.
  bool SetSize(int width, int height);
  // The platform's conversion of the content to another device format; the
  // targets used here are pf24bit (from every format) and pf32bit.
  bool ConvertTo(DevicePixelFormat format);

  // The change notice to whatever shows the bitmap.
  void MarkModified() { ++modification_count_; }
  int ModificationCount() const { return modification_count_; }

 private:
  bool ResetPixels(int width, int height, DevicePixelFormat format, bool zeroed);
  void ReadColor(int x, int y, uint8_t* blue, uint8_t* green, uint8_t* red) const;

  int width_ = 0;
  int height_ = 0;
  DevicePixelFormat format_ = pf24bit;
  int row_stride_ = 0;
  std::vector<uint8_t, PixelAllocator<uint8_t>> pixels_;
  std::vector<RgbQuad> color_table_;
  int modification_count_ = 0;
};

}  // namespace quorrel

#endif  // QUORREL_CORE_PLATFORM_BITMAP_H_
