/*
 * Implements a picture buffer whose rows live in one of three places: heap blocks, a temporary
 * file read and written one row at a time, or a platform device bitmap that the buffer either owns
 * or shares. Allocation compares the size with a file threshold to choose memory or file, falls
 * back from one to the other, and in memory from one block to several. In a device bitmap the
 * sizes and format are read back from the bitmap on each accessor call. Copies, location moves and
 * format conversions build the new storage first, then copy rows through Scanline between
 * access-mode changes and FlushRow calls, so a temporary file's row in hand gets written back. An
 * optional 8-bit grey alpha plane moves along with these operations.
 */
#include "core/image_buffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "core/physical_memory.h"
#include "core/pixel_row_conversion.h"

namespace quorrel {
namespace {

// Each heap block is over-allocated by this spare so that its start can be moved forward to the
// alignment below; 128 covers the at most 63 bytes that aligning can skip.
constexpr uint64_t kBlockSpare = 128;
constexpr uintptr_t kBlockAlignment = 64;
// Below this many bytes per block, splitting further is not worth it.
constexpr uint64_t kSmallestSplitBlock = 10485760;
// File threshold used when the machine's physical memory reads as zero.
constexpr uint64_t kThresholdWithoutMemorySize = 33554432;

// Largest single heap block; only SetMemoryBlockLimitForTesting lowers it.
std::atomic<uint64_t> memory_block_limit{UINT64_MAX};

// Read once per process, then served from the static.
uint64_t PhysicalMemory() {
  static const uint64_t memory = TotalPhysicalMemory();
  return memory;
}

// Narrows a buffer's access mode for the length of a copy.
class AccessScope {
 public:
  // Remembers the old mode so the destructor restores it however the scope is left.
  AccessScope(ImageBufferBase& buffer, AccessMode mode) : buffer_(buffer), old_(buffer.Access()) {
    buffer.SetAccess(mode);
  }
  ~AccessScope() { buffer_.SetAccess(old_); }
  AccessScope(const AccessScope&) = delete;
  AccessScope& operator=(const AccessScope&) = delete;

 private:
  ImageBufferBase& buffer_;
  AccessMode old_;
};

// Device formats whose rows the buffer can hand out as they are; RefreshFromDeviceBitmap converts
// any other to pf24bit.
bool IsAddressableDeviceFormat(DevicePixelFormat format) {
  return format == pf1bit || format == pf8bit || format == pf24bit || format == pf32bit;
}

// px16g maps to 8-bit rows because PrepareDeviceBitmap narrows it to px8g; every unlisted format,
// px24RGB included, gets 24-bit rows.
DevicePixelFormat DeviceFormatFor(PixelFormatValue format) {
  switch (format) {
    case px1g: return pf1bit;
    case px8p:
    case px8g:
    case px16g: return pf8bit;
    case px32RGB: return pf32bit;
    default: return pf24bit;
  }
}

// The texts differ in their punctuation on purpose: they are the ones users
// of the view component know.
const char* DeviceLocationError(PixelFormatValue format) {
  // Null for formats a device bitmap can hold; PrepareDeviceBitmap throws the text for the others,
  // and its own catch turns that into a failed allocation.
  switch (format) {
    case px32f:
      return "px32f pixel format not allowed when Location=locDeviceBitmap Please set "
             "ImageView.UseDeviceBitmap=false.";
    case pxCMYK:
      return "pxCMYK pixel format not allowed when Location=locDeviceBitmap. Please set "
             "ImageView.UseDeviceBitmap=false.";
    case pxRGB48:
      return "pxRGB48 pixel format not allowed when Location=locDeviceBitmap Please set "
             "ImageView.UseDeviceBitmap=false.";
    case pxCIELab:
      return "pxCIELab pixel format not allowed when Location=locDeviceBitmap Please set "
             "ImageView.UseDeviceBitmap=false.";
    default:
      return nullptr;
  }
}

// A 256-entry grey ramp: entry i is (i, i, i) with the reserved byte 0.
void SetGreyColorTable(PlatformBitmap& bitmap) {
  std::vector<RgbQuad>& table = bitmap.ColorTable();
  table.resize(256);
  for (int i = 0; i < 256; ++i) {
    const auto level = static_cast<uint8_t>(i);
    table[static_cast<size_t>(i)] = RgbQuad{level, level, level, 0};
  }
}

ColorTriple TripleOfQuad(const RgbQuad& quad) {
  return ColorTriple{quad.blue, quad.green, quad.red};
}

// Squared RGB distance; ties keep the lower index, and an empty palette gives index 0.
int32_t NearestPaletteIndex(const std::vector<ColorTriple>& palette, ColorTriple color) {
  int32_t best = 0;
  int64_t best_distance = INT64_MAX;
  for (size_t i = 0; i < palette.size(); ++i) {
    const int64_t db = palette[i].blue - color.blue;
    const int64_t dg = palette[i].green - color.green;
    const int64_t dr = palette[i].red - color.red;
    const int64_t distance = db * db + dg * dg + dr * dr;
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}

}  // namespace

// --- Creation ----------------------------------------------------------------

ImageBuffer::ImageBuffer() : file_threshold_(DefaultFileThreshold()) {}

// Delegating first sets the file threshold before AllocateImage uses it to choose between memory
// and file.
ImageBuffer::ImageBuffer(int32_t width, int32_t height, PixelFormatValue format)
    : ImageBuffer() {
  AllocateImage(width, height, format);
}

ImageBuffer::~ImageBuffer() = default;

// Physical memory divided by 1.3: 16 GiB gives a threshold of about 12.3 GiB. The long double
// keeps the division exact enough for large sizes.
uint64_t ImageBuffer::DefaultFileThreshold() {
  const uint64_t memory = PhysicalMemory();
  if (memory == 0) return kThresholdWithoutMemorySize;
  return static_cast<uint64_t>(static_cast<long double>(memory) / 1.3L);
}

void ImageBuffer::SetMemoryBlockLimitForTesting(uint64_t bytes) { memory_block_limit = bytes; }

// --- Rows ----------------------------------------------------------------------

uint8_t* ImageBuffer::ScanlineElsewhere(int32_t row) {
  // In memory, row r lies in block r / rows_per_block at (r % rows_per_block) strides from its
  // start: with 100 rows a block, row 250 is row 50 of block 2.
  switch (location_) {
    case locInMemory: {
      if (rows_.blocks.empty() || rows_.rows_per_block <= 0) return nullptr;
      const int32_t k = rows_.rows_per_block;
      return rows_.blocks[static_cast<size_t>(row / k)].start +
             static_cast<ptrdiff_t>(row % k) * row_stride_;
    }
    // One row buffer serves every file row. Before another row is loaded, the row in hand is
    // written back if writes are allowed; the new row is read only if reads are allowed, so a
    // write-only caller must fill the whole row.
    case locTempFile: {
      if (!rows_.file) return nullptr;
      const auto stride = static_cast<uint64_t>(row_stride_);
      if (rows_.file_row_index >= 0 && (access_ & amWrite)) {
        rows_.file->WriteAt(static_cast<uint64_t>(rows_.file_row_index) * stride,
                            rows_.file_row.get(), static_cast<size_t>(stride));
      }
      if (access_ & amRead) {
        rows_.file->ReadAt(static_cast<uint64_t>(row) * stride, rows_.file_row.get(),
                           static_cast<size_t>(stride));
      }
      rows_.file_row_index = row;
      return rows_.file_row.get();
    }
    case locDeviceBitmap:
      return rows_.bitmap != nullptr ? rows_.bitmap->Scanline(row) : nullptr;
  }
  return nullptr;
}

// Writes the row in hand back under write access and forgets it in any case, so the next Scanline
// neither writes it again nor reuses it.
void ImageBuffer::FlushRow() {
  if (location_ == locTempFile && rows_.file && rows_.file_row_index >= 0 && (access_ & amWrite)) {
    const auto stride = static_cast<uint64_t>(row_stride_);
    rows_.file->WriteAt(static_cast<uint64_t>(rows_.file_row_index) * stride,
                        rows_.file_row.get(), static_cast<size_t>(stride));
  }
  rows_.file_row_index = -1;
}

// Drops the row in hand without writing it, for callers that are about to replace every row
// anyway.
void ImageBuffer::ForgetRowInHand() { rows_.file_row_index = -1; }

// --- Sizes -------------------------------------------------------------------

void ImageBuffer::SetFormatFields(PixelFormatValue format) const {
  // Bits per pixel and channel count always follow from the format, so all three are set together.
  pixel_format_ = format;
  bits_per_pixel_ = BitsPerPixelOf(format);
  channel_count_ = ChannelCountOf(format);
}

// Writes fields only when they differ, so that threads reading the sizes of
// an unchanged device bitmap share nothing mutable.
void ImageBuffer::RefreshFromDeviceBitmap() const {
  // Only a wrapped device bitmap can change behind the buffer; the other locations keep their
  // fields as set.
  if (location_ != locDeviceBitmap || rows_.bitmap == nullptr) return;
  PlatformBitmap& bitmap = *rows_.bitmap;
  // Rows of other device formats could not be addressed as the px24RGB
  // that the buffer reports for them.
  if (!IsAddressableDeviceFormat(bitmap.Format())) bitmap.ConvertTo(pf24bit);
  // Until a case below matches, the buffer reports px24RGB, which fits every pf24bit bitmap,
  // including one just converted.
  PixelFormatValue format = px24RGB;
  switch (bitmap.Format()) {
    case pf1bit: format = px1g; break;
    // An 8-bit bitmap reads as px8g when it is an alpha plane or has a grey table, otherwise as
    // px8p.
    case pf8bit: format = (is_alpha_plane_ || bitmap.HasGreyColorTable()) ? px8g : px8p; break;
    case pf32bit: format = px32RGB; break;
    default: break;
  }
  // Compared first, so that unchanged fields are never written.
  const bool changed = width_ != bitmap.Width() || height_ != bitmap.Height() ||
                       pixel_format_ != format || row_stride_ != bitmap.RowStride();
  if (changed) {
    width_ = bitmap.Width();
    height_ = bitmap.Height();
    SetFormatFields(format);
    row_stride_ = bitmap.RowStride();
  }
  // The palette follows the colour table when the image is taken afresh;
  // otherwise the buffer's own entries stand (SetPaletteEntry keeps both).
  const std::vector<RgbQuad>& table = bitmap.ColorTable();
  // The palette is rebuilt from the table only when the sizes or format just changed or the entry
  // counts differ.
  if (format == px8p && (changed || palette_.size() != table.size())) {
    palette_.resize(table.size());
    for (size_t i = 0; i < table.size(); ++i) palette_[i] = TripleOfQuad(table[i]);
  }
}

// Each size accessor refreshes from a device bitmap first, so a bitmap resized elsewhere is seen
// at the next call.
int32_t ImageBuffer::BitsPerPixel() const {
  RefreshFromDeviceBitmap();
  return bits_per_pixel_;
}
int32_t ImageBuffer::Height() const {
  RefreshFromDeviceBitmap();
  return height_;
}
int32_t ImageBuffer::Width() const {
  RefreshFromDeviceBitmap();
  return width_;
}
PixelFormatValue ImageBuffer::PixelFormat() const {
  RefreshFromDeviceBitmap();
  return pixel_format_;
}
int32_t ImageBuffer::RowStride() const {
  RefreshFromDeviceBitmap();
  return row_stride_;
}
int32_t ImageBuffer::ChannelCount() const {
  RefreshFromDeviceBitmap();
  return channel_count_;
}
int32_t ImageBuffer::RowDataLength() const {
  RefreshFromDeviceBitmap();
  // Pixel bytes per row, without the padding that RowStride includes.
  return static_cast<int32_t>(RowDataLengthFor(width_, bits_per_pixel_));
}
bool ImageBuffer::IsEmpty() const {
  RefreshFromDeviceBitmap();
  // A zero in any one of width, height, stride or bits per pixel makes the buffer empty.
  return width_ == 0 || height_ == 0 || row_stride_ == 0 || bits_per_pixel_ == 0;
}

// --- Palette -------------------------------------------------------------------

ColorTriple* ImageBuffer::PaletteData() {
  RefreshFromDeviceBitmap();
  return palette_.empty() ? nullptr : palette_.data();
}

void ImageBuffer::PaletteEntry(int32_t index, ColorTriple* entry) const {
  RefreshFromDeviceBitmap();
  // Out-of-range indices leave *entry untouched.
  if (index >= 0 && index < PaletteCount()) *entry = palette_[static_cast<size_t>(index)];
}

void ImageBuffer::SetPaletteEntry(int32_t index, ColorTriple entry) {
  RefreshFromDeviceBitmap();
  if (index < 0 || index >= PaletteCount()) return;
  palette_[static_cast<size_t>(index)] = entry;
  // The bitmap's table is written too, so both agree and RefreshFromDeviceBitmap finds no reason
  // to rebuild the palette.
  if (location_ == locDeviceBitmap && rows_.bitmap != nullptr) {
    std::vector<RgbQuad>& table = rows_.bitmap->ColorTable();
    if (static_cast<size_t>(index) < table.size()) {
      table[static_cast<size_t>(index)] = RgbQuad{entry.blue, entry.green, entry.red, 0};
      rows_.bitmap->MarkModified();
    }
  }
}

int32_t ImageBuffer::PaletteCount() const { return static_cast<int32_t>(palette_.size()); }

void ImageBuffer::CopyPaletteInto(ImageBufferBase& target) const {
  auto* buffer = dynamic_cast<ImageBuffer*>(&target);
  // Only between two different ImageBuffers; any other target, or this buffer itself, is left as
  // it is.
  if (buffer == nullptr || buffer == this) return;
  buffer->palette_ = palette_;
  buffer->PushPaletteToDeviceBitmap();
}

void ImageBuffer::PushPaletteToDeviceBitmap() {
  if (location_ != locDeviceBitmap || rows_.bitmap == nullptr) return;
  if (rows_.bitmap->Format() != pf8bit || palette_.empty()) return;
  std::vector<RgbQuad>& table = rows_.bitmap->ColorTable();
  // Pushes only as many entries as both the table and the palette hold.
  const size_t count = std::min(table.size(), palette_.size());
  for (size_t i = 0; i < count; ++i)
    table[i] = RgbQuad{palette_[i].blue, palette_[i].green, palette_[i].red, 0};
  rows_.bitmap->MarkModified();
}

// --- Allocation ----------------------------------------------------------------

void ImageBuffer::ReleaseImage(bool drop_alpha_plane) {
  // A shared device bitmap is only let go, never freed or changed.
  rows_ = RowStorage{};
  // Resetting rows_ drops blocks, file and owned bitmap together; the alpha plane goes only when
  // asked.
  palette_.clear();
  width_ = 0;
  height_ = 0;
  row_stride_ = 0;
  if (drop_alpha_plane) alpha_plane_.reset();
}

bool ImageBuffer::AllocateImage(int32_t width, int32_t height, PixelFormatValue format) {
  // Returns at once when the size and format already match and no reallocation is pending, so the
  // existing pixels survive.
  if (!needs_allocation_ && width == Width() && height == Height() && format == PixelFormat())
    return true;
  // A shared device bitmap keeps its object and is reset in place later; only the alpha plane is
  // dropped.
  if (location_ == locDeviceBitmap && rows_.bitmap_shared) {
    alpha_plane_.reset();
  } else {
    ReleaseImage(true);
  }
  return AllocateStorage(width, height, format);
}

// Steps from storing the size to the result; the old rows are already gone
// (or, in locDeviceBitmap, the bitmap is reused).
bool ImageBuffer::AllocateStorage(int32_t width, int32_t height, PixelFormatValue format) {
  width_ = width;
  height_ = height;
  SetFormatFields(format);
  bool allocated = false;
  // Widths or heights below 1, pxNone, and format values above px32RGB never allocate and end in
  // the empty result.
  if (width >= 1 && height >= 1 && format != pxNone && format <= px32RGB) {
    const int64_t stride = RowStrideFor(width, bits_per_pixel_);
    // Strides beyond the 32-bit field fail the allocation instead of being truncated.
    if (stride > 0 && stride <= INT32_MAX) {
      row_stride_ = static_cast<int32_t>(stride);
      if (format == px8p) {
        // A px8p buffer starts with 256 zeroed entries.
        palette_.assign(256, ColorTriple{});
      } else {
        palette_.clear();
      }
      // Total size in 64 bits: a stride of 12,000 bytes times 20,000 rows is 240,000,000 bytes.
      allocated = AllocateRows(static_cast<uint64_t>(stride) * static_cast<uint64_t>(height));
    }
  }
  // Cleared on failure as well: the empty buffer is then the settled result.
  needs_allocation_ = false;
  if (allocated) {
    alpha_full_ = false;
    return true;
  }
  // On failure the buffer ends empty; a shared bitmap is emptied rather than let go.
  const bool shared = rows_.bitmap_shared;
  PlatformBitmap* bitmap = rows_.bitmap;
  if (!shared) {
    rows_ = RowStorage{};
  } else {
    // The view showing a shared bitmap must see the empty result too.
    bitmap->Reset(0, 0, bitmap->Format());
  }
  palette_.clear();
  width_ = 0;
  height_ = 0;
  row_stride_ = 0;
  return false;
}

bool ImageBuffer::AllocateRows(uint64_t size) {
  if (location_ == locDeviceBitmap) return PrepareDeviceBitmap(size);
  // The size chooses the location: below the threshold a file buffer moves to memory, above it a
  // memory buffer moves to a file, and exactly at it neither moves.
  if (location_ == locTempFile && size < file_threshold_) {
    location_ = locInMemory;
  } else if (location_ == locInMemory && size > file_threshold_) {
    location_ = locTempFile;
  }
  bool file_tried = false;
  // A failed file falls back to memory, and failed memory tries a file unless one was just tried.
  if (location_ == locTempFile) {
    if (AllocateTempFile(size)) return true;
    file_tried = true;
    location_ = locInMemory;
  }
  if (AllocateMemory(size)) return true;
  if (!file_tried && AllocateTempFile(size)) {
    location_ = locTempFile;
    return true;
  }
  return false;
}

namespace {

bool NewMemoryBlock(uint64_t bytes, std::unique_ptr<uint8_t[]>* raw, uint8_t** start) {
  // Refuses blocks above the test limit, and sizes whose spare would overflow size_t.
  if (bytes > memory_block_limit.load() || bytes > SIZE_MAX - kBlockSpare) return false;
  raw->reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes + kBlockSpare)]);
  if (!*raw) return false;
  // Moves forward to the next multiple of 64: an address ending in 40 skips 24 bytes, and an
  // aligned address skips none.
  const auto address = reinterpret_cast<uintptr_t>(raw->get());
  *start = raw->get() + ((kBlockAlignment - address % kBlockAlignment) % kBlockAlignment);
  return true;
}

}  // namespace

bool ImageBuffer::AllocateMemory(uint64_t size) {
  // Memory beyond the machine's own would only be promised, not given: the
  // picture would fail when its rows are first touched.
  const uint64_t memory = PhysicalMemory();
  // Rows larger than physical memory are refused; a zero reading means the size is unknown and
  // sets no limit.
  if (memory != 0 && size > memory) return false;
  MemoryBlock block;
  if (NewMemoryBlock(size, &block.raw, &block.start)) {
    // A single block holds the rows bottom-up: row0 is the last row in memory, and each row is one
    // stride before the previous one.
    rows_.row0 = block.start + static_cast<ptrdiff_t>(height_ - 1) * row_stride_;
    rows_.row_step = -static_cast<ptrdiff_t>(row_stride_);
    rows_.rows_per_block = height_;
    rows_.blocks.push_back(std::move(block));
    return true;
  }
  return AllocateSplitMemory(size);
}

bool ImageBuffer::AllocateSplitMemory(uint64_t) {
  const int64_t height = height_;
  // Tries 4, 8, 16 and more blocks of ceil(height / count) rows. With 1,000 rows of 40,000 bytes,
  // 4 blocks of 10,000,000 bytes are tried. Then 8 blocks of 5,000,000 bytes fall below the
  // smallest split block, so it stops there. Four blocks are tried whatever their size.
  for (int64_t count = 4;; count *= 2) {
    const int64_t rows_per_block = (height + count - 1) / count;
    const uint64_t block_bytes = static_cast<uint64_t>(rows_per_block) * row_stride_;
    if (count > 4 && block_bytes < kSmallestSplitBlock) return false;
    // Recounted because rounding rows up can need fewer blocks than count: 10 rows over 8 gives 2
    // rows a block and 5 blocks.
    const int64_t blocks_needed = (height + rows_per_block - 1) / rows_per_block;
    std::vector<MemoryBlock> blocks(static_cast<size_t>(blocks_needed));
    bool complete = true;
    for (MemoryBlock& block : blocks) {
      if (!NewMemoryBlock(block_bytes, &block.raw, &block.start)) {
        complete = false;
        break;
      }
    }
    if (complete) {
      rows_.blocks = std::move(blocks);
      rows_.rows_per_block = static_cast<int32_t>(rows_per_block);
      rows_.row0 = nullptr;
      rows_.row_step = 0;
      return true;
    }
    // Stops after blocks of one row each have been tried.
    if (count >= height) return false;
  }
}

bool ImageBuffer::AllocateTempFile(uint64_t size) {
  std::unique_ptr<TemporaryFile> file = TemporaryFile::Create(size);
  if (!file) return false;
  // A single zeroed row buffer, through which ScanlineElsewhere and FlushRow move every row to and
  // from the file.
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[static_cast<size_t>(row_stride_)]());
  if (!row) return false;
  rows_.file = std::move(file);
  rows_.file_row = std::move(row);
  rows_.file_row_index = -1;
  return true;
}

// Creates and owns a bitmap only when none is wrapped; a shared one is returned as it is.
PlatformBitmap* ImageBuffer::OwnDeviceBitmap() {
  if (rows_.bitmap == nullptr) {
    rows_.owned_bitmap = std::make_unique<PlatformBitmap>();
    rows_.bitmap = rows_.owned_bitmap.get();
    rows_.bitmap_shared = false;
  }
  return rows_.bitmap;
}

bool ImageBuffer::PrepareDeviceBitmap(uint64_t size) {
  const uint64_t memory = PhysicalMemory();
  if (memory != 0 && size > memory) return false;
  try {
    PlatformBitmap& bitmap = *OwnDeviceBitmap();
    // Emptied first, so a throw below leaves an empty bitmap behind.
    bitmap.Reset(0, 0, bitmap.Format());
    if (const char* error = DeviceLocationError(pixel_format_)) throw std::runtime_error(error);
    // px16g rows are narrowed sample by sample, which leaves the padding.
    const bool copied_in = incoming_row_stride_ > 0 && pixel_format_ != px16g;
    // px16g rows are not copied in whole: the buffer becomes px8g, with its own stride and no
    // palette, before the bitmap is sized.
    if (pixel_format_ == px16g) {
      SetFormatFields(px8g);
      row_stride_ = static_cast<int32_t>(RowStrideFor(width_, bits_per_pixel_));
      palette_.clear();
    }
    const DevicePixelFormat device_format = DeviceFormatFor(pixel_format_);
    // Rows about to be copied in whole need no zeroes first.
    const bool overwritten =
        copied_in && incoming_row_stride_ >= RowStrideFor(width_, BitsPerPixelOf(device_format));
    // Zero-filling is skipped only when each incoming row is at least one bitmap row long, e.g. an
    // incoming stride of 960 for 320 pixels of pf24bit.
    if (!(overwritten ? bitmap.ResetForOverwrite(width_, height_, device_format)
                      : bitmap.Reset(width_, height_, device_format))) {
      return false;
    }
    // px8g needs the grey table; a px8p palette is copied into the table by the push.
    if (pixel_format_ == px8g) SetGreyColorTable(bitmap);
    PushPaletteToDeviceBitmap();
    bitmap.MarkModified();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// --- Copies --------------------------------------------------------------------

void ImageBuffer::SwapContentWith(ImageBuffer& other) {
  // Swaps the pixels and their description only; alpha planes, flags, threshold and row alignment
  // stay with each buffer.
  std::swap(width_, other.width_);
  std::swap(height_, other.height_);
  std::swap(pixel_format_, other.pixel_format_);
  std::swap(bits_per_pixel_, other.bits_per_pixel_);
  std::swap(channel_count_, other.channel_count_);
  std::swap(row_stride_, other.row_stride_);
  std::swap(location_, other.location_);
  std::swap(palette_, other.palette_);
  std::swap(rows_, other.rows_);
}

void ImageBuffer::TakeContentFrom(ImageBuffer& source) {
  if (&source == this) return;
  // Device bitmaps, and a pairing of alpha plane with ordinary buffer, are copied instead of
  // having their storage taken.
  if (source.location_ == locDeviceBitmap || source.is_alpha_plane_ != is_alpha_plane_) {
    AssignFrom(source);
    return;
  }
  source.FlushRow();
  const StorageLocation source_location = source.location_;
  ReleaseImage(true);
  SwapContentWith(source);
  // The source keeps its location, now empty, and both buffers are marked for reallocation.
  source.location_ = source_location;
  // This buffer's plane was just released, so the source is left with none.
  std::swap(alpha_plane_, source.alpha_plane_);
  row_alignment_ = source.row_alignment_;
  alpha_full_ = source.alpha_full_;
  needs_allocation_ = true;
  source.needs_allocation_ = true;
}

// Row by row, or the whole file when both lie in temporary files. A px16g
// source into a px8g device bitmap keeps the high byte of each sample.
void ImageBuffer::CopyRowsFrom(ImageBuffer& source) {
  source.FlushRow();
  ForgetRowInHand();
  const int32_t height = std::min(Height(), source.Height());
  const int32_t stride = RowStride();
  const int32_t source_stride = source.RowStride();
  const PixelFormatValue format = PixelFormat();
  const PixelFormatValue source_format = source.PixelFormat();
  // The whole file is copied only when strides and formats match, so both files have the same byte
  // layout.
  if (location_ == locTempFile && source.location_ == locTempFile && rows_.file &&
      source.rows_.file && stride == source_stride && format == source_format) {
    rows_.file->CopyFrom(*source.rows_.file,
                         static_cast<uint64_t>(stride) * static_cast<uint64_t>(height));
    return;
  }
  AccessScope reading(source, amRead);
  const bool narrowing = source_format == px16g && format == px8g;
  // With a shorter source row, the rest of each target row keeps what was read under read-write
  // access.
  const int32_t bytes = std::min(stride, source_stride);
  // A full row written needs no read of the old one.
  AccessScope writing(*this, !narrowing && bytes == stride ? amWrite : amReadWrite);
  const int32_t width = std::min(Width(), source.Width());
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* in = source.Scanline(r);
    uint8_t* out = Scanline(r);
    if (narrowing) {
      // Takes byte 2x + 1 of each two-byte sample.
      for (int32_t x = 0; x < width; ++x) out[x] = in[2 * static_cast<size_t>(x) + 1];
    } else {
      std::memcpy(out, in, static_cast<size_t>(bytes));
    }
  }
  FlushRow();
  source.FlushRow();
}

void ImageBuffer::AssignFrom(ImageBuffer& source) {
  if (&source == this) return;
  needs_allocation_ = true;
  // An empty source leaves a device bitmap as it is, only marked for reallocation.
  if (source.IsEmpty() && location_ == locDeviceBitmap) return;
  source.FlushRow();
  const int32_t width = source.Width();
  const int32_t height = source.Height();
  const PixelFormatValue format = source.PixelFormat();
  row_alignment_ = source.row_alignment_;
  // In locDeviceBitmap the bitmap (shared or own) is reset in place.
  if (location_ != locDeviceBitmap) ReleaseImage(false);
  // Read by PrepareDeviceBitmap during this allocation only, then cleared.
  incoming_row_stride_ = source.RowStride();
  const bool allocated = AllocateStorage(width, height, format);
  incoming_row_stride_ = 0;
  alpha_full_ = source.alpha_full_;
  if (allocated) {
    CopyRowsFrom(source);
    source.CopyPaletteInto(*this);
  }
  // After the palette: the source may be this buffer's own alpha plane.
  if (is_alpha_plane_) return;
  // The plane is copied only into a successful allocation; otherwise this buffer ends without one.
  if (allocated && source.alpha_plane_) {
    if (!alpha_plane_) alpha_plane_ = NewAlphaPlane();
    alpha_plane_->AssignFrom(*source.alpha_plane_);
  } else {
    alpha_plane_.reset();
  }
}

void ImageBuffer::AssignFrom(PlatformBitmap& source) { CopyFromDeviceBitmap(source); }

void ImageBuffer::CopyFromDeviceBitmap(PlatformBitmap& source) {
  needs_allocation_ = true;
  alpha_full_ = false;
  if (location_ == locDeviceBitmap) {
    PlatformBitmap& target = *OwnDeviceBitmap();
    // Formats other than 1, 24 and 32 bit are converted in the source bitmap itself.
    if (source.Format() != pf1bit && source.Format() != pf24bit && source.Format() != pf32bit)
      source.ConvertTo(pf24bit);
    if (&source != &target) {
      if (source.IsEmpty()) {
        // An empty source leaves a 1 x 1 target.
        target.Reset(1, 1, source.Format());
      } else {
        // Only a different size or format resets the target; a matching one is overwritten as it
        // stands.
        if (target.Width() != source.Width() || target.Height() != source.Height() ||
            target.Format() != source.Format()) {
          // Same size and format, so the same row length: the copy below
          // fills every byte.
          target.ResetForOverwrite(source.Width(), source.Height(), source.Format());
        }
        // Copies only when the reset produced the source's size.
        if (target.Width() == source.Width() && target.Height() == source.Height()) {
          const size_t bytes = static_cast<size_t>(std::min(target.RowStride(), source.RowStride()));
          for (int r = 0; r < source.Height(); ++r)
            std::memcpy(target.Scanline(r), source.Scanline(r), bytes);
        }
      }
      target.MarkModified();
    }
    RefreshFromDeviceBitmap();
    needs_allocation_ = false;
    return;
  }

  PixelFormatValue format = px24RGB;
  switch (source.Format()) {
    // A pf1bit source that is not monochrome becomes px8p with one index byte per pixel, as does
    // pf4bit.
    case pf1bit: format = source.IsMonochrome() ? px1g : px8p; break;
    case pf4bit:
    case pf8bit: format = px8p; break;
    case pf32bit: format = px32RGB; break;
    case pfDevice:
    // pfDevice and pfCustom return before allocating, so the old pixels stay while
    // needs_allocation_ is set.
    case pfCustom: return;
    default: break;
  }
  if (!AllocateImage(source.Width(), source.Height(), format)) return;
  if (format == px8p) {
    const std::vector<RgbQuad>& table = source.ColorTable();
    for (size_t i = 0; i < std::min<size_t>(table.size(), 256); ++i)
      palette_[i] = TripleOfQuad(table[i]);
  }
  AccessScope writing(*this, amWrite);
  const int32_t width = width_;
  const auto stride = static_cast<size_t>(row_stride_);
  const size_t copied = std::min(stride, static_cast<size_t>(source.RowStride()));
  for (int32_t r = 0; r < height_; ++r) {
    const uint8_t* in = source.Scanline(r);
    uint8_t* out = Scanline(r);
    switch (source.Format()) {
      case pf1bit:
        if (format == px1g) {
          std::memcpy(out, in, copied);
        } else {
          std::memset(out, 0, stride);
          // Bit 7 of each byte is the leftmost pixel: pixel 9 is bit 6 of byte 1.
          for (int32_t x = 0; x < width; ++x) out[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
        }
        break;
      case pf4bit:
        std::memset(out, 0, stride);
        // High nibble first: even x takes bits 4 to 7.
        for (int32_t x = 0; x < width; ++x)
          out[x] = (x & 1) ? (in[x >> 1] & 0x0F) : (in[x >> 1] >> 4);
        break;
      case pf15bit:
      case pf16bit:
        std::memset(out, 0, stride);
        for (int32_t x = 0; x < width; ++x) {
          // A 16-bit pixel, low byte first. 5:5:5 holds red in bits 10 to 14 and green in 5 to 9,
          // 5:6:5 gives green 6 bits; each is shifted up to 8 bits, so 31 becomes 248. px[0] is
          // blue.
          const uint32_t p = in[2 * x] | (static_cast<uint32_t>(in[2 * x + 1]) << 8);
          uint8_t* px = out + 3 * static_cast<size_t>(x);
          if (source.Format() == pf15bit) {
            px[2] = static_cast<uint8_t>(((p >> 10) & 31) << 3);
            px[1] = static_cast<uint8_t>(((p >> 5) & 31) << 3);
          } else {
            px[2] = static_cast<uint8_t>((p >> 11) << 3);
            px[1] = static_cast<uint8_t>(((p >> 5) & 63) << 2);
          }
          px[0] = static_cast<uint8_t>((p & 31) << 3);
        }
        break;
      default:
        std::memcpy(out, in, copied);
        break;
    }
  }
  FlushRow();
  alpha_full_ = false;
}

void ImageBuffer::WrapDeviceBitmap(PlatformBitmap* bitmap, bool release_first) {
  if (bitmap == nullptr) {
    if (release_first) ReleaseImage(true);
    return;
  }
  // Rewrapping the bitmap already in hand only takes up a changed size or format.
  if (!release_first && location_ == locDeviceBitmap && rows_.bitmap == bitmap) {
    // Already the buffer's rows: only a changed size or format is taken.
    RefreshFromDeviceBitmap();
    return;
  }
  // Wrapping the buffer's own bitmap keeps owning it.
  std::unique_ptr<PlatformBitmap> own;
  if (bitmap == rows_.owned_bitmap.get()) own = std::move(rows_.owned_bitmap);
  ReleaseImage(release_first);
  location_ = locDeviceBitmap;
  rows_.bitmap = bitmap;
  // Any bitmap not already owned counts as shared.
  rows_.bitmap_shared = own == nullptr;
  rows_.owned_bitmap = std::move(own);
  RefreshFromDeviceBitmap();
  // Wrapping an empty bitmap leaves the buffer waiting for allocation.
  needs_allocation_ = IsEmpty();
}

PlatformBitmap* ImageBuffer::DeviceBitmap() {
  // Asking for the device bitmap first moves the pixels into one; null when that move fails.
  if (location_ != locDeviceBitmap && !MoveToLocation(locDeviceBitmap)) return nullptr;
  return OwnDeviceBitmap();
}

bool ImageBuffer::MoveToLocation(StorageLocation location) {
  if (location == location_) return true;
  // Location values beyond locDeviceBitmap are refused.
  if (location > locDeviceBitmap) return false;
  FlushRow();
  // An empty buffer only changes its location.
  if (IsEmpty()) {
    ReleaseImage(false);
    location_ = location;
    needs_allocation_ = true;
    return true;
  }
  needs_allocation_ = true;
  // The old pixels are parked in a local buffer while the new storage is built in this one.
  ImageBuffer old;
  old.SwapContentWith(*this);
  location_ = location;
  std::unique_ptr<ImageBuffer> alpha = std::move(alpha_plane_);
  const bool allocated = AllocateStorage(old.width_, old.height_, old.pixel_format_);
  // Also undone when AllocateRows settles back on the old location, e.g. a move to memory of rows
  // above the file threshold, which AllocateRows turns back into a file.
  if (!allocated || location_ == old.location_) {
    // Nowhere new to go: everything goes back unchanged.
    ReleaseImage(false);
    SwapContentWith(old);
    alpha_plane_ = std::move(alpha);
    needs_allocation_ = false;
    return false;
  }
  CopyRowsFrom(old);
  const size_t entries = std::min(palette_.size(), old.palette_.size());
  std::copy_n(old.palette_.begin(), entries, palette_.begin());
  PushPaletteToDeviceBitmap();
  alpha_plane_ = std::move(alpha);
  if (alpha_plane_) {
    alpha_plane_->SetFileThreshold(file_threshold_);
    // The alpha plane follows, except into a device bitmap, where it goes to memory as
    // NewAlphaPlane also does.
    alpha_plane_->MoveToLocation(location == locDeviceBitmap ? locInMemory : location);
  }
  return true;
}

// --- Conversion ----------------------------------------------------------------

bool ImageBuffer::ConvertTo(PixelFormatValue format) {
  const PixelFormatValue current = PixelFormat();
  if (format == current) return true;
  if (!IsConvertibleFormat(format) || !IsConvertibleFormat(current)) return false;
  if (IsEmpty()) {
    // An empty device bitmap is reset to the new format at its own size; any other empty buffer
    // only changes its format fields.
    if (location_ == locDeviceBitmap && rows_.bitmap != nullptr) {
      PlatformBitmap& bitmap = *rows_.bitmap;
      bitmap.Reset(bitmap.Width(), bitmap.Height(), DeviceFormatFor(format));
      if (format == px8g || format == px16g) SetGreyColorTable(bitmap);
      RefreshFromDeviceBitmap();
      return true;
    }
    SetFormatFields(format);
    return true;
  }
  if (location_ == locDeviceBitmap) return ConvertInDeviceBitmap(format);
  return ConvertPixels(format);
}

bool ImageBuffer::ConvertPixels(PixelFormatValue format) {
  FlushRow();
  ImageBuffer old;
  old.SwapContentWith(*this);
  location_ = old.location_;
  std::unique_ptr<ImageBuffer> alpha = std::move(alpha_plane_);
  if (!AllocateStorage(old.width_, old.height_, format)) {
    ReleaseImage(false);
    SwapContentWith(old);
    alpha_plane_ = std::move(alpha);
    return false;
  }
  const int32_t width = width_;
  const int32_t height = height_;
  std::vector<uint8_t> bgr(3 * static_cast<size_t>(width));
  BgrRowEncoder encoder(format);
  {
    AccessScope reading(old, amRead);
    // Some encoders must see every row before encoding the first, so then each row is decoded
    // twice.
    if (encoder.NeedsSurvey()) {
      for (int32_t r = 0; r < height; ++r) {
        DecodeRowToBgr(old.pixel_format_, old.Scanline(r), width, old.palette_, bgr.data());
        encoder.Survey(bgr.data(), width);
      }
      encoder.FinishSurvey();
    }
    AccessScope writing(*this, amWrite);
    for (int32_t r = 0; r < height; ++r) {
      DecodeRowToBgr(old.pixel_format_, old.Scanline(r), width, old.palette_, bgr.data());
      encoder.Encode(bgr.data(), width, Scanline(r), row_stride_);
    }
    FlushRow();
  }
  if (format == px8p) palette_ = encoder.Palette();
  alpha_plane_ = std::move(alpha);
  return true;
}

// The device bitmap keeps its identity (a shared one stays shared): the
// pixels are converted in a copy and written back into the same object.
bool ImageBuffer::ConvertInDeviceBitmap(PixelFormatValue format) {
  // Converts an in-memory copy, then assigns it back, and AssignFrom resets the same bitmap object
  // in place. The alpha plane is set aside so neither copy touches it.
  std::unique_ptr<ImageBuffer> alpha = std::move(alpha_plane_);
  ImageBuffer copy;
  copy.location_ = locInMemory;
  copy.file_threshold_ = file_threshold_;
  copy.AssignFrom(*this);
  bool converted = !copy.IsEmpty() && copy.ConvertPixels(format);
  if (converted) {
    AssignFrom(copy);
    converted = !IsEmpty();
  }
  alpha_plane_ = std::move(alpha);
  return converted;
}

// --- Alpha plane ---------------------------------------------------------------

std::unique_ptr<ImageBuffer> ImageBuffer::NewAlphaPlane() const {
  auto plane = std::make_unique<ImageBuffer>();
  plane->is_alpha_plane_ = true;
  plane->file_threshold_ = file_threshold_;
  plane->location_ = location_ == locDeviceBitmap ? locInMemory : location_;
  return plane;
}

ImageBuffer* ImageBuffer::AlphaPlane() {
  if (is_alpha_plane_) return nullptr;
  if (!alpha_plane_) {
    std::unique_ptr<ImageBuffer> plane = NewAlphaPlane();
    // A new plane is px8g, every byte 0xFF, the level at which DropAlphaPlane keeps the colours
    // nearly unchanged.
    plane->AllocateImage(Width(), Height(), px8g);
    plane->FillWith(0xFFFFFF);
    alpha_plane_ = std::move(plane);
  }
  return alpha_plane_.get();
}

void ImageBuffer::DropAlphaPlane(bool blend, ColorValue background) {
  if (is_alpha_plane_ || !alpha_plane_) return;
  // Only px24RGB is blended; any other format just loses the plane.
  if (blend && PixelFormat() == px24RGB) {
    const ColorTriple c = TripleOf(background);
    const int32_t back[3] = {c.blue, c.green, c.red};
    const int32_t width = std::min(Width(), alpha_plane_->Width());
    const int32_t height = std::min(Height(), alpha_plane_->Height());
    alpha_plane_->FlushRow();  // a plane row in hand may hold new values
    AccessScope alpha_reading(*alpha_plane_, amRead);
    for (int32_t r = 0; r < height; ++r) {
      uint8_t* row = Scanline(r);
      const uint8_t* alpha = alpha_plane_->Scanline(r);
      for (int32_t x = 0; x < width; ++x) {
        const int32_t a = alpha[x];
        for (int i = 0; i < 3; ++i) {
          uint8_t& v = row[3 * static_cast<size_t>(x) + i];
          // (v - c) * (a * 1024) fits in 32 bits; >> 18 floors, as the
          // blend has always done.
          const int32_t product = (v - back[i]) * (a * 1024);
          // Works out back + (v - back) x a / 256: v 200, back 0, a 128 gives 26,214,400 >> 18 =
          // 100, and a 255 leaves 199.
          v = static_cast<uint8_t>(back[i] + (product >> 18));
        }
      }
    }
    FlushRow();
  }
  alpha_plane_.reset();
}

// --- Filling -------------------------------------------------------------------

void ImageBuffer::FillWith(ColorValue value) {
  const int32_t width = Width();
  const int32_t height = Height();
  const int32_t stride = RowStride();
  const PixelFormatValue format = PixelFormat();
  if (width <= 0 || height <= 0 || stride <= 0) return;
  const ColorTriple color = TripleOf(value);
  std::vector<uint8_t> pattern(static_cast<size_t>(stride), 0);
  const auto low_byte = static_cast<uint8_t>(value);
  switch (format) {
    case px8g:
      std::memset(pattern.data(), low_byte, static_cast<size_t>(width));
      break;
    case px8p:
      // px8p takes the index of the nearest palette entry.
      std::memset(pattern.data(), NearestPaletteIndex(palette_, color), static_cast<size_t>(width));
      break;
    case px1g:
    case px16g:
    case px24RGB:
    case px32RGB: {
      std::vector<uint8_t> bgr(3 * static_cast<size_t>(width));
      for (int32_t x = 0; x < width; ++x) {
        bgr[3 * static_cast<size_t>(x)] = color.blue;
        bgr[3 * static_cast<size_t>(x) + 1] = color.green;
        bgr[3 * static_cast<size_t>(x) + 2] = color.red;
      }
      BgrRowEncoder encoder(format);
      // One colour: px1g becomes white from grey level 128 up.
      encoder.Survey(bgr.data(), width);
      encoder.FinishSurvey();
      encoder.Encode(bgr.data(), width, pattern.data(), stride);
      break;
    }
    default:
      // Other formats get the value's low byte in every pixel byte.
      std::memset(pattern.data(), low_byte,
                  static_cast<size_t>(RowDataLengthFor(width, bits_per_pixel_)));
      break;
  }
  {
    AccessScope writing(*this, amWrite);
    // Under write-only access each row is replaced whole, so none is read first.
    for (int32_t r = 0; r < height; ++r)
      std::memcpy(Scanline(r), pattern.data(), static_cast<size_t>(stride));
    FlushRow();
  }
  if (location_ == locDeviceBitmap && rows_.bitmap != nullptr) rows_.bitmap->MarkModified();
  // Set for a px8g fill of 0xFF, or for any other format when the low 24 bits of the value are all
  // ones.
  alpha_full_ = format == px8g ? low_byte == 0xFF : (value & 0xFFFFFF) == 0xFFFFFF;
}

}  // namespace quorrel
