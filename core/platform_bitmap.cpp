/*
 * Keeps a bitmap as one byte vector of rows padded to 32 bits, with a colour table for the palette
 * formats. Sizing goes through ResetPixels, which builds the pixels first and assigns the fields
 * only on success; a refused or failed size leaves a 0 x 0 bitmap. SetSize and ConvertTo fill a
 * second bitmap and move it over this one, so on failure this one is unchanged.
 */
#include "core/platform_bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/physical_memory.h"
#include "core/pixel_format.h"

namespace quorrel {
namespace {

// Larger bitmaps than this are refused rather than attempted.
constexpr int64_t kMaxBitmapBytes = int64_t{1} << 40;

std::vector<RgbQuad> DefaultColorTable(DevicePixelFormat format) {
  // Palette formats get an even grey ramp: 16 entries give 0, 17, 34 and so on up to 255. Other
  // formats get no table.
  int count = format == pf1bit ? 2 : format == pf4bit ? 16 : format == pf8bit ? 256 : 0;
  std::vector<RgbQuad> table(count);
  for (int i = 0; i < count; ++i) {
    uint8_t level = static_cast<uint8_t>(count > 1 ? i * 255 / (count - 1) : 0);
    table[i] = RgbQuad{level, level, level, 0};
  }
  return table;
}

}  // namespace

int BitsPerPixelOf(DevicePixelFormat format) {
  switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit:
    case pfDevice:
    case pfCustom: return 32;
  }
  // Reached only by a value outside the enumeration, which is treated like the 32-bit formats.
  return 32;
}

PlatformBitmap::PlatformBitmap(int width, int height, DevicePixelFormat format) {
  Reset(width, height, format);
}

bool PlatformBitmap::IsMonochrome() const {
  // A pf1bit bitmap with any other two-colour table is not monochrome.
  return format_ == pf1bit && color_table_.size() == 2 &&
         color_table_[0] == RgbQuad{0, 0, 0, 0} &&
         color_table_[1] == RgbQuad{255, 255, 255, 0};
}

bool PlatformBitmap::HasGreyColorTable() const {
  if (format_ != pf8bit || color_table_.size() != 256) return false;
  for (int i = 0; i < 256; ++i) {
    const RgbQuad& q = color_table_[i];
    if (q.red != i || q.green != i || q.blue != i) return false;
  }
  return true;
}

bool PlatformBitmap::Reset(int width, int height, DevicePixelFormat format) {
  return ResetPixels(width, height, format, /*zeroed=*/true);
}

bool PlatformBitmap::ResetForOverwrite(int width, int height, DevicePixelFormat format) {
  return ResetPixels(width, height, format, /*zeroed=*/false);
}

bool PlatformBitmap::ResetPixels(int width, int height, DevicePixelFormat format,
                                 bool zeroed) {
  // Negative sizes become 0, giving an empty bitmap rather than a failure.
  width = std::max(width, 0);
  height = std::max(height, 0);
  const int64_t stride = RowStrideFor(width, BitsPerPixelOf(format));
  // A stride within 32 bits keeps stride * height within 64 bits.
  const int64_t bytes = stride <= INT32_MAX ? stride * height : INT64_MAX;
  std::vector<uint8_t, PixelAllocator<uint8_t>> pixels;
  // Zero-filling more than the machine holds would end in the system
  // killing the process rather than in a failed allocation.
  static const uint64_t memory = TotalPhysicalMemory();
  const bool beyond_memory = memory != 0 && static_cast<uint64_t>(bytes) > memory;
  if (bytes > kMaxBitmapBytes || beyond_memory) {
    // Leaves this bitmap 0 x 0 in the requested format.
    if (width != 0 || height != 0) Reset(0, 0, format);
    return false;
  }
  try {
    if (zeroed) {
      pixels.assign(static_cast<size_t>(bytes), 0);
    } else {
      // The allocator leaves these bytes uninitialised, for callers that overwrite every row.
      pixels.resize(static_cast<size_t>(bytes));
    }
  } catch (const std::bad_alloc&) {
    if (width != 0 || height != 0) Reset(0, 0, format);
    return false;
  }
  width_ = width;
  height_ = height;
  format_ = format;
  row_stride_ = static_cast<int>(stride);
  pixels_ = std::move(pixels);
  // Any earlier colour table gives way to the format's default.
  color_table_ = DefaultColorTable(format);
  return true;
}

bool PlatformBitmap::SetSize(int width, int height) {
  PlatformBitmap resized;
  if (!resized.Reset(width, height, format_)) return false;
  // The resized bitmap keeps this colour table, not the default.
  resized.color_table_ = color_table_;
  int rows = std::min(height_, resized.height_);
  // Copying the smaller stride per row keeps the top-left part when the size grows or shrinks; new
  // rows and columns stay zero.
  int bytes = std::min(row_stride_, resized.row_stride_);
  for (int r = 0; r < rows; ++r) std::memcpy(resized.Scanline(r), Scanline(r), bytes);
  resized.modification_count_ = modification_count_;
  *this = std::move(resized);
  return true;
}

void PlatformBitmap::ReadColor(int x, int y, uint8_t* blue, uint8_t* green,
                               uint8_t* red) const {
  const uint8_t* row = Scanline(y);
  auto from_table = [&](size_t index) {
    RgbQuad q = index < color_table_.size() ? color_table_[index] : RgbQuad{};
    *blue = q.blue;
    *green = q.green;
    *red = q.red;
  };
  switch (format_) {
    case pf1bit:
      from_table((row[x >> 3] >> (7 - (x & 7))) & 1);
      return;
    case pf4bit:
      // Even x uses the high nibble, odd x the low one.
      from_table((x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4));
      return;
    case pf8bit:
      from_table(row[x]);
      return;
    case pf15bit: {
      // Pixels are little-endian 16-bit words; each 5-bit channel is shifted up by 3, so 31 reads
      // as 248.
      uint16_t p = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
      *red = static_cast<uint8_t>(((p >> 10) & 31) << 3);
      *green = static_cast<uint8_t>(((p >> 5) & 31) << 3);
      *blue = static_cast<uint8_t>((p & 31) << 3);
      return;
    }
    case pf16bit: {
      // Green has 6 bits here, so its full value reads as 252.
      uint16_t p = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
      *red = static_cast<uint8_t>((p >> 11) << 3);
      *green = static_cast<uint8_t>(((p >> 5) & 63) << 2);
      *blue = static_cast<uint8_t>((p & 31) << 3);
      return;
    }
    case pf24bit:
      *blue = row[3 * x];
      *green = row[3 * x + 1];
      *red = row[3 * x + 2];
      return;
    case pf32bit:
    case pfDevice:
    case pfCustom:
      *blue = row[4 * x];
      *green = row[4 * x + 1];
      *red = row[4 * x + 2];
      return;
  }
}

bool PlatformBitmap::ConvertTo(DevicePixelFormat format) {
  if (format == format_) return true;
  // Only 24- and 32-bit targets are supported; other requests return false and change nothing.
  if (format != pf24bit && format != pf32bit) return false;
  PlatformBitmap converted;
  if (!converted.Reset(width_, height_, format)) return false;
  int bytes_per_pixel = format == pf24bit ? 3 : 4;
  for (int y = 0; y < height_; ++y) {
    uint8_t* out = converted.Scanline(y);
    for (int x = 0; x < width_; ++x) {
      uint8_t* px = out + static_cast<size_t>(x) * bytes_per_pixel;
      // The fourth byte of a 32-bit target keeps the 0 from Reset.
      ReadColor(x, y, &px[0], &px[1], &px[2]);
    }
  }
  // Unlike SetSize, conversion raises the copied modification count by one.
  converted.modification_count_ = modification_count_ + 1;
  *this = std::move(converted);
  return true;
}

}  // namespace quorrel
