#ifndef QUORREL_CORE_IMAGE_BUFFER_H_
#define QUORREL_CORE_IMAGE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/pixel_format.h"
#include "core/platform_bitmap.h"
#include "core/temporary_file.h"

namespace quorrel {

enum StorageLocation : uint8_t {
  locInMemory = 0,
  locTempFile = 1,
  locDeviceBitmap = 2,
};

// Whether Scanline of a file-backed buffer reads rows and writes them back.
enum AccessMode : uint8_t {
  amRead = 1,
  amWrite = 2,
  amReadWrite = 3,
};

class ImageBuffer;

// The buffer interface, in the slot order the image components rely on.
class ImageBufferBase {
 public:
  virtual ~ImageBufferBase() = default;

  virtual uint8_t* Scanline(int32_t row) = 0;
  virtual int32_t BitsPerPixel() const = 0;
  virtual int32_t Height() const = 0;
  virtual int32_t Width() const = 0;
  virtual PixelFormatValue PixelFormat() const = 0;
  virtual int32_t RowStride() const = 0;
  virtual ColorTriple* PaletteData() = 0;
  // Leaves *entry untouched for an index outside the palette.
  virtual void PaletteEntry(int32_t index, ColorTriple* entry) const = 0;
  virtual void SetPaletteEntry(int32_t index, ColorTriple entry) = 0;
  virtual int32_t PaletteCount() const = 0;
  virtual bool AllocateImage(int32_t width, int32_t height, PixelFormatValue format) = 0;
  virtual void AssignFrom(ImageBuffer& source) = 0;
  virtual void CopyPaletteInto(ImageBufferBase& target) const = 0;

  AccessMode Access() const { return access_; }
  void SetAccess(AccessMode access) { access_ = access; }

 protected:
  AccessMode access_ = amReadWrite;
};

// The raster image every operation works on. Row 0 is the top row; rows are
// reached only through Scanline, since consecutive rows need not lie at
// rising addresses. Rows are aligned to 32 bits.
//
// Storage locations:
//  - locInMemory: one block, bottom row first (row r at block + RowStride *
//    (Height - 1 - r)), or, when no single block can be had, rows split over
//    several blocks, top row first within each block.
//  - locTempFile: rows in an unlinked temporary file at offset r * RowStride;
//    Scanline hands out one private row at a time.
//  - locDeviceBitmap: the rows of a PlatformBitmap, owned or shared.
//
// Threads: a buffer belongs to one thread at a time, except that in
// locInMemory and locDeviceBitmap Scanline is a pure computation (it reads
// and writes no state of the buffer), so workers may call it for different
// rows at the same time while nothing else uses the buffer. Read Width,
// Height and the other sizes on the owning thread before starting them. In
// locTempFile even Scanline changes the buffer (the row in hand): one thread
// only.
class ImageBuffer : public ImageBufferBase {
 public:
  ImageBuffer();
  ImageBuffer(int32_t width, int32_t height, PixelFormatValue format);
  ~ImageBuffer() override;
  ImageBuffer(const ImageBuffer&) = delete;
  ImageBuffer& operator=(const ImageBuffer&) = delete;

  // --- Slots 0 to 12 -------------------------------------------------------
  // No range check: callers keep 0 <= row < Height(). In a temporary file
  // the previous row handed out is written back first, so only one row is
  // in hand at a time.
  uint8_t* Scanline(int32_t row) override {
    if (rows_.row_step != 0) return rows_.row0 + static_cast<ptrdiff_t>(row) * rows_.row_step;
    return ScanlineElsewhere(row);
  }
  int32_t BitsPerPixel() const override;
  int32_t Height() const override;
  int32_t Width() const override;
  PixelFormatValue PixelFormat() const override;
  int32_t RowStride() const override;
  // In locDeviceBitmap change entries through SetPaletteEntry, which also
  // updates the device bitmap's colour table.
  ColorTriple* PaletteData() override;
  void PaletteEntry(int32_t index, ColorTriple* entry) const override;
  void SetPaletteEntry(int32_t index, ColorTriple entry) override;
  int32_t PaletteCount() const override;
  bool AllocateImage(int32_t width, int32_t height, PixelFormatValue format) override;
  void AssignFrom(ImageBuffer& source) override;
  void CopyPaletteInto(ImageBufferBase& target) const override;

  // --- Further operations --------------------------------------------------
  int32_t ChannelCount() const;
  int32_t RowDataLength() const;  // bytes of a row that hold pixels
  int32_t RowAlignment() const { return row_alignment_; }
  bool IsEmpty() const;
  StorageLocation Location() const { return location_; }

  // Frees the rows, palette, temporary file and an owned device bitmap; a
  // shared device bitmap is let go unchanged. The size becomes 0 x 0.
  void ReleaseImage(bool drop_alpha_plane);
  // A device bitmap source goes to CopyFromDeviceBitmap.
  void AssignFrom(PlatformBitmap& source);
  // Takes the source's size, format, rows, palette and alpha plane without
  // copying them and leaves the source empty (0 x 0) in its own location,
  // so that a picture changes owner without a second full-size copy. Rows
  // in a device bitmap belong to the bitmap: such a source is copied
  // (AssignFrom) and keeps its picture.
  void TakeContentFrom(ImageBuffer& source);
  // Takes size, format and pixels from a device bitmap (both tables). In
  // location locDeviceBitmap a source that is not pf1bit, pf24bit or pf32bit
  // is itself converted to pf24bit first.
  void CopyFromDeviceBitmap(PlatformBitmap& source);
  // Makes the bitmap the buffer's storage without copying (shared, not
  // owned). With release_first the previous image and alpha plane go
  // first; without it nothing happens when the bitmap already is the
  // buffer's own with the same size and format.
  void WrapDeviceBitmap(PlatformBitmap* bitmap, bool release_first);
  // Moves the rows to locDeviceBitmap if needed and returns the bitmap.
  PlatformBitmap* DeviceBitmap();
  // Moves rows, palette and alpha plane; false (and nothing moved) when the
  // new location cannot hold the image. The size rules of AllocateImage
  // still apply: an image below FileThreshold stays in memory.
  bool MoveToLocation(StorageLocation location);
  // Converts among px1g, px8p, px8g, px16g, px24RGB and px32RGB in every
  // location; false and no effect for other formats.
  bool ConvertTo(PixelFormatValue format);
  bool DeviceBitmapShared() const { return rows_.bitmap_shared; }
  // Blocks that hold the rows in locInMemory: 1, or more after a split.
  int32_t MemoryBlockCount() const { return static_cast<int32_t>(rows_.blocks.size()); }

  // The alpha plane: px8g, same size, 255 opaque. Created filled with 255 on
  // first request; nullptr when this buffer is itself an alpha plane.
  ImageBuffer* AlphaPlane();
  bool HasAlphaPlane() const { return alpha_plane_ != nullptr; }
  const ImageBuffer* ExistingAlphaPlane() const { return alpha_plane_.get(); }
  ImageBuffer* ExistingAlphaPlane() { return alpha_plane_.get(); }
  void DropAlphaPlane(bool blend, ColorValue background);
  bool IsAlphaPlane() const { return is_alpha_plane_; }
  bool AlphaFull() const { return alpha_full_; }
  void SetAlphaFull(bool full) { alpha_full_ = full; }

  // Sets every pixel: px8g bytes become the value's low byte; px24RGB pixels
  // become the colour (red in byte 0 of the value).
  void FillWith(ColorValue value);

  uint64_t FileThreshold() const { return file_threshold_; }
  void SetFileThreshold(uint64_t threshold) { file_threshold_ = threshold; }
  // Total physical memory / 1.3, or 32 MiB when the system reports none.
  static uint64_t DefaultFileThreshold();

  // Test hook: memory blocks larger than this many bytes are refused, as if
  // the system had no such block. UINT64_MAX (the default) refuses none.
  static void SetMemoryBlockLimitForTesting(uint64_t bytes);

 private:
  // One block of memory, used from its first 64-byte boundary.
  struct MemoryBlock {
    std::unique_ptr<uint8_t[]> raw;
    uint8_t* start = nullptr;
  };
  // Everything that holds the rows, moved as a whole between buffers.
  struct RowStorage {
    uint8_t* row0 = nullptr;   // single memory block: address of row 0
    ptrdiff_t row_step = 0;    // single memory block: -RowStride; else 0
    std::vector<MemoryBlock> blocks;
    int32_t rows_per_block = 0;
    std::unique_ptr<TemporaryFile> file;
    std::unique_ptr<uint8_t[]> file_row;  // the row in hand
    int32_t file_row_index = -1;
    PlatformBitmap* bitmap = nullptr;
    std::unique_ptr<PlatformBitmap> owned_bitmap;
    bool bitmap_shared = false;
  };
  uint8_t* ScanlineElsewhere(int32_t row);
  void RefreshFromDeviceBitmap() const;
  void SetFormatFields(PixelFormatValue format) const;
  void FlushRow();
  void ForgetRowInHand();
  bool AllocateStorage(int32_t width, int32_t height, PixelFormatValue format);
  bool AllocateMemory(uint64_t size);
  bool AllocateSplitMemory(uint64_t size);
  bool AllocateTempFile(uint64_t size);
  bool PrepareDeviceBitmap(uint64_t size);
  bool AllocateRows(uint64_t size);
  PlatformBitmap* OwnDeviceBitmap();
  void PushPaletteToDeviceBitmap();
  void SwapContentWith(ImageBuffer& other);
  void CopyRowsFrom(ImageBuffer& source);
  bool ConvertPixels(PixelFormatValue format);
  bool ConvertInDeviceBitmap(PixelFormatValue format);
  std::unique_ptr<ImageBuffer> NewAlphaPlane() const;

  // The sizes are mutable because in locDeviceBitmap the const getters
  // take them afresh from the device bitmap.
  mutable int32_t width_ = 0;
  mutable int32_t height_ = 0;
  mutable PixelFormatValue pixel_format_ = pxNone;
  mutable int32_t bits_per_pixel_ = 0;
  mutable int32_t channel_count_ = 0;
  int32_t row_alignment_ = 32;
  mutable int32_t row_stride_ = 0;
  StorageLocation location_ = locTempFile;
  uint64_t file_threshold_ = 0;
  bool needs_allocation_ = true;
  bool is_alpha_plane_ = false;
  bool alpha_full_ = false;
  // While AssignFrom allocates: the row length of the source whose rows
  // are copied in next, so that a device bitmap whose rows the copy fills
  // completely is not zero-filled first. 0 otherwise.
  int32_t incoming_row_stride_ = 0;

  mutable std::vector<ColorTriple> palette_;
  std::unique_ptr<ImageBuffer> alpha_plane_;
  RowStorage rows_;
};

}  // namespace quorrel

#endif  // QUORREL_CORE_IMAGE_BUFFER_H_
