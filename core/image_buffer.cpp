// Interim in-memory implementation; the full storage model replaces it.
#include "core/image_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quorrel {

struct ImageBuffer::Storage {
  std::vector<uint8_t> bytes;
};

ImageBuffer::ImageBuffer() : file_threshold_(DefaultFileThreshold()) {}

ImageBuffer::ImageBuffer(int32_t width, int32_t height, PixelFormatValue format)
    : ImageBuffer() {
  AllocateImage(width, height, format);
}

ImageBuffer::~ImageBuffer() = default;

uint64_t ImageBuffer::DefaultFileThreshold() { return 33554432; }

uint8_t* ImageBuffer::Scanline(int32_t row) {
  return storage_->bytes.data() + static_cast<size_t>(row_stride_) * (height_ - 1 - row);
}
int32_t ImageBuffer::BitsPerPixel() const { return bits_per_pixel_; }
int32_t ImageBuffer::Height() const { return height_; }
int32_t ImageBuffer::Width() const { return width_; }
PixelFormatValue ImageBuffer::PixelFormat() const { return pixel_format_; }
int32_t ImageBuffer::RowStride() const { return row_stride_; }
int32_t ImageBuffer::ChannelCount() const { return channel_count_; }
int32_t ImageBuffer::RowDataLength() const {
  return static_cast<int32_t>(RowDataLengthFor(width_, bits_per_pixel_));
}
bool ImageBuffer::IsEmpty() const {
  return width_ == 0 || height_ == 0 || row_stride_ == 0 || bits_per_pixel_ == 0;
}

ColorTriple* ImageBuffer::PaletteData() { return palette_.empty() ? nullptr : palette_.data(); }
void ImageBuffer::PaletteEntry(int32_t index, ColorTriple* entry) const {
  if (index >= 0 && index < PaletteCount()) *entry = palette_[index];
}
void ImageBuffer::SetPaletteEntry(int32_t index, ColorTriple entry) {
  if (index >= 0 && index < PaletteCount()) palette_[index] = entry;
}
int32_t ImageBuffer::PaletteCount() const { return static_cast<int32_t>(palette_.size()); }
void ImageBuffer::CopyPaletteInto(ImageBufferBase& target) const {
  if (auto* buffer = dynamic_cast<ImageBuffer*>(&target)) buffer->palette_ = palette_;
}

void ImageBuffer::ReleaseImage(bool drop_alpha_plane) {
  storage_.reset();
  palette_.clear();
  width_ = height_ = 0;
  row_stride_ = 0;
  if (drop_alpha_plane) alpha_plane_.reset();
}

bool ImageBuffer::AllocateImage(int32_t width, int32_t height, PixelFormatValue format) {
  if (!needs_allocation_ && width == width_ && height == height_ && format == pixel_format_)
    return true;
  ReleaseImage(true);
  pixel_format_ = format;
  bits_per_pixel_ = BitsPerPixelOf(format);
  channel_count_ = ChannelCountOf(format);
  needs_allocation_ = false;
  int64_t stride = RowStrideFor(width, bits_per_pixel_);
  if (width < 1 || height < 1 || format == pxNone || stride > INT32_MAX) return false;
  try {
    storage_ = std::make_unique<Storage>();
    storage_->bytes.resize(static_cast<size_t>(stride * height));
  } catch (const std::bad_alloc&) {
    storage_.reset();
    return false;
  }
  width_ = width;
  height_ = height;
  row_stride_ = static_cast<int32_t>(stride);
  if (format == px8p) palette_.assign(256, ColorTriple{});
  location_ = locInMemory;
  alpha_full_ = false;
  return true;
}

void ImageBuffer::AssignFrom(ImageBuffer& source) {
  needs_allocation_ = true;
  if (!AllocateImage(source.Width(), source.Height(), source.PixelFormat())) return;
  alpha_full_ = source.alpha_full_;
  int32_t bytes = std::min(row_stride_, source.RowStride());
  for (int32_t r = 0; r < height_; ++r) std::memcpy(Scanline(r), source.Scanline(r), bytes);
  if (!is_alpha_plane_) {
    if (source.HasAlphaPlane()) {
      AlphaPlane()->AssignFrom(*source.alpha_plane_);
    } else {
      alpha_plane_.reset();
    }
  }
  source.CopyPaletteInto(*this);
}

void ImageBuffer::AssignFrom(PlatformBitmap& source) { CopyFromDeviceBitmap(source); }

void ImageBuffer::CopyFromDeviceBitmap(PlatformBitmap& source) {
  PixelFormatValue format = px24RGB;
  if (source.Format() == pf1bit) format = px1g;
  if (source.Format() == pf32bit) format = px32RGB;
  if (format == px24RGB && source.Format() != pf24bit) source.ConvertTo(pf24bit);
  needs_allocation_ = true;
  if (!AllocateImage(source.Width(), source.Height(), format)) return;
  int32_t bytes = std::min(row_stride_, source.RowStride());
  for (int32_t r = 0; r < height_; ++r) std::memcpy(Scanline(r), source.Scanline(r), bytes);
}

void ImageBuffer::WrapDeviceBitmap(PlatformBitmap*, bool) {}
PlatformBitmap* ImageBuffer::DeviceBitmap() { return nullptr; }
bool ImageBuffer::MoveToLocation(StorageLocation) { return true; }

bool ImageBuffer::ConvertTo(PixelFormatValue format) {
  if (format == pixel_format_) return true;
  if (pixel_format_ == px1g && format == px24RGB) {
    ImageBuffer copy;
    copy.AssignFrom(*this);
    std::unique_ptr<ImageBuffer> alpha = std::move(alpha_plane_);
    needs_allocation_ = true;
    if (!AllocateImage(copy.Width(), copy.Height(), px24RGB)) return false;
    for (int32_t r = 0; r < height_; ++r) {
      const uint8_t* in = copy.Scanline(r);
      uint8_t* out = Scanline(r);
      for (int32_t x = 0; x < width_; ++x) {
        uint8_t v = ((in[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = v;
      }
    }
    alpha_plane_ = std::move(alpha);
    return true;
  }
  return false;
}

ImageBuffer* ImageBuffer::AlphaPlane() {
  if (is_alpha_plane_) return nullptr;
  if (!alpha_plane_) {
    alpha_plane_ = std::make_unique<ImageBuffer>();
    alpha_plane_->is_alpha_plane_ = true;
    alpha_plane_->AllocateImage(width_, height_, px8g);
    alpha_plane_->FillWith(255);
  }
  return alpha_plane_.get();
}

void ImageBuffer::DropAlphaPlane(bool blend, ColorValue background) {
  if (is_alpha_plane_ || !alpha_plane_) return;
  if (blend && pixel_format_ == px24RGB) {
    ColorTriple c = TripleOf(background);
    const uint8_t back[3] = {c.blue, c.green, c.red};
    for (int32_t r = 0; r < height_; ++r) {
      uint8_t* row = Scanline(r);
      const uint8_t* alpha = alpha_plane_->Scanline(r);
      for (int32_t x = 0; x < width_; ++x) {
        int32_t a = alpha[x];
        for (int i = 0; i < 3; ++i) {
          int32_t v = row[3 * x + i];
          int32_t product = (v - back[i]) * (a * 1024);
          row[3 * x + i] = static_cast<uint8_t>(back[i] + (product >> 18));
        }
      }
    }
  }
  alpha_plane_.reset();
}

void ImageBuffer::FillWith(ColorValue value) {
  for (int32_t r = 0; r < height_; ++r) {
    uint8_t* row = Scanline(r);
    if (pixel_format_ == px24RGB) {
      ColorTriple c = TripleOf(value);
      for (int32_t x = 0; x < width_; ++x) {
        row[3 * x] = c.blue;
        row[3 * x + 1] = c.green;
        row[3 * x + 2] = c.red;
      }
    } else {
      std::memset(row, static_cast<uint8_t>(value), RowDataLength());
    }
  }
  alpha_full_ = (value & 0xFFFFFF) == 0xFFFFFF || (pixel_format_ == px8g && (value & 0xFF) == 0xFF);
}

void ImageBuffer::RefreshFromDeviceBitmap() const {}

}  // namespace quorrel
