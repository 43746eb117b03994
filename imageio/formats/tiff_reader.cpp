// TIFF pages through libtiff, read from the bytes in memory.
//
// Every directory of the file is a page, except a transparency mask that
// follows an image: that one becomes the alpha plane of the image before it.
// Bilevel pages (1 bit, 1 sample, not palette) arrive as px1g with 1 white;
// everything else as px24RGB. 8-bit contiguous grey and RGB strips are read
// with TIFFReadEncodedStrip and swizzled straight into the rows; samples of
// other widths and kinds, and CIE L*a*b*, by our own sample decoder
// (tiff_sample_rows.cpp); palette, YCbCr, 8-bit CMYK and the other layouts
// through libtiff's RGBA conversion in bands of rows.

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/encryption_record.h"
#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"
#include "imageio/formats/tiff_plane_rows.h"
#include "imageio/formats/tiff_samples.h"
#include "imageio/mapped_file.h"
#include "imageio/resolution.h"

namespace quorrel {
namespace {

constexpr uint32_t kMinBandRows = 64;

// --- Memory file -------------------------------------------------------------

struct MemoryFile {
  ByteSpan data;
  uint64_t position = 0;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size <= 0 || file->position >= file->data.size()) return 0;
  const uint64_t available = file->data.size() - file->position;
  const uint64_t count = std::min<uint64_t>(available, static_cast<uint64_t>(size));
  std::memcpy(buffer, file->data.data() + file->position, count);
  file->position += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->position;
  if (whence == SEEK_END) base = file->data.size();
  // libtiff passes negative offsets as huge unsigned values.
  const int64_t delta = static_cast<int64_t>(offset);
  if (whence != SEEK_SET && delta < 0 && static_cast<uint64_t>(-delta) > base) {
    return static_cast<toff_t>(-1);
  }
  file->position = whence == SEEK_SET ? offset : base + delta;
  return file->position;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->data.size(); }

// libtiff only reads through a mapping, so the bytes are handed out as they
// are instead of being copied strip by strip.
int MapProc(thandle_t handle, void** base, toff_t* size) {
  auto* file = static_cast<MemoryFile*>(handle);
  *base = const_cast<uint8_t*>(file->data.data());
  *size = file->data.size();
  return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int SilentHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's first error on a handle becomes the reason of a failed read.
int RecordingHandler(TIFF*, void*, const char* module, const char* format, va_list arguments) {
  char message[512] = {};
  std::vsnprintf(message, sizeof message, format, arguments);
  std::string reason = "TIFF: ";
  if (module != nullptr && *module != 0) reason += std::string(module) + ": ";
  ReadFailure(reason + message);
  return 1;
}

void SilenceLibraryMessages() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Messages that libtiff reports without a handle go to the global
    // handlers; the per-handle ones below catch the rest.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// --- Page description ------------------------------------------------------------

struct PageLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits_per_sample = 1;
  uint16_t samples_per_pixel = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  uint16_t sample_format = SAMPLEFORMAT_UINT;
  bool tiled = false;
};

bool ReadLayout(TIFF* tiff, PageLayout& layout) {
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height)) {
    return false;
  }
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits_per_sample);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples_per_pixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &layout.orientation);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sample_format);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric)) {
    layout.photometric = layout.samples_per_pixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  layout.tiled = TIFFIsTiled(tiff) != 0;
  return true;
}

bool IsBilevel(const PageLayout& layout) {
  return layout.bits_per_sample == 1 && layout.samples_per_pixel == 1 &&
         layout.photometric != PHOTOMETRIC_PALETTE;
}

int DotsPerInch(float resolution, uint16_t unit) {
  if (!(resolution > 0) || !std::isfinite(resolution)) return 0;
  double dpi = resolution;
  if (unit == RESUNIT_CENTIMETER) dpi = DpiFromPixelsPerCentimetre(dpi);
  else if (unit != RESUNIT_INCH) return 0;  // no absolute unit
  if (dpi > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(std::lround(dpi));
}

std::string TextField(TIFF* tiff, ttag_t tag) {
  const char* text = nullptr;
  if (TIFFGetField(tiff, tag, &text) && text) return text;
  return {};
}

// The private tag of a strong-encrypted page. libtiff keeps a tag it does
// not know as an anonymous field of the file's own type; anything but
// UNDEFINED bytes that parse as a record counts as no record.
std::optional<EncryptionRecord> EncryptionRecordOf(TIFF* tiff) {
  const TIFFField* field = TIFFFindField(tiff, kEncryptionRecordTiffTag, TIFF_ANY);
  if (field == nullptr || TIFFFieldDataType(field) != TIFF_UNDEFINED ||
      TIFFFieldPassCount(field) == 0 || TIFFFieldReadCount(field) != TIFF_VARIABLE2) {
    return std::nullopt;
  }
  uint32_t count = 0;
  const uint8_t* data = nullptr;
  if (!TIFFGetField(tiff, kEncryptionRecordTiffTag, &count, &data) || data == nullptr) {
    return std::nullopt;
  }
  return ParseEncryptionRecord(data, count);
}

void FillParams(TIFF* tiff, const PageLayout& layout, IOParams& params) {
  params.file_type = ftTiff;
  params.encryption = EncryptionRecordOf(tiff);
  params.width = static_cast<int>(std::min<uint32_t>(layout.width, std::numeric_limits<int>::max()));
  params.height = static_cast<int>(std::min<uint32_t>(layout.height, std::numeric_limits<int>::max()));
  params.bits_per_sample = layout.bits_per_sample;
  params.samples_per_pixel = layout.samples_per_pixel;
  params.tiff_compression = static_cast<TiffCompression>(layout.compression);
  params.tiff_photometric = static_cast<TiffPhotometric>(layout.photometric);
  uint16_t fill_order = FILLORDER_MSB2LSB;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fill_order);
  params.tiff_fill_order = fill_order;

  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
  float x_resolution = 0;
  float y_resolution = 0;
  TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x_resolution);
  TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y_resolution);
  params.dpi_x = DotsPerInch(x_resolution, unit);
  params.dpi_y = DotsPerInch(y_resolution, unit);

  params.tiff_image_description = TextField(tiff, TIFFTAG_IMAGEDESCRIPTION);
  params.tiff_document_name = TextField(tiff, TIFFTAG_DOCUMENTNAME);
  params.tiff_page_name = TextField(tiff, TIFFTAG_PAGENAME);
  uint16_t page_number = 0;
  uint16_t page_count = 0;
  if (TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &page_number, &page_count)) {
    params.tiff_page_number = page_number;
    params.tiff_page_count = page_count;
  }
  // Positions are stored in resolution units; the record holds pixels.
  float x_position = 0;
  float y_position = 0;
  const auto to_pixels = [](float position, float resolution) {
    const double pixels = static_cast<double>(position) * (resolution > 0 ? resolution : 1.0);
    if (!std::isfinite(pixels) || std::fabs(pixels) > 1e9) return 0;
    return static_cast<int>(std::lround(pixels));
  };
  if (TIFFGetField(tiff, TIFFTAG_XPOSITION, &x_position)) {
    params.tiff_x_position = to_pixels(x_position, x_resolution);
  }
  if (TIFFGetField(tiff, TIFFTAG_YPOSITION, &y_position)) {
    params.tiff_y_position = to_pixels(y_position, y_resolution);
  }
}

// --- Decoding -----------------------------------------------------------------------

// Hands out each strip of a strip-organised page in turn, decoded.
class StripSource {
 public:
  StripSource(TIFF* tiff, uint32_t height) : tiff_(tiff), height_(height) {}

  bool Init() {
    TIFFGetFieldDefaulted(tiff_, TIFFTAG_ROWSPERSTRIP, &rows_per_strip_);
    if (rows_per_strip_ == 0 || rows_per_strip_ > height_) rows_per_strip_ = height_;
    row_bytes_ = TIFFScanlineSize(tiff_);
    const tmsize_t strip_bytes = TIFFStripSize(tiff_);
    if (row_bytes_ <= 0 || strip_bytes <= 0) return false;
    if (static_cast<uint64_t>(row_bytes_) * rows_per_strip_ > static_cast<uint64_t>(strip_bytes)) {
      return false;
    }
    uint32_t width = 0;
    TIFFGetField(tiff_, TIFFTAG_IMAGEWIDTH, &width);
    if (!TiffFileCanFill(tiff_, uint64_t{rows_per_strip_} * width, static_cast<uint64_t>(strip_bytes))) {
      return ReadFailure("TIFF: strips of " + std::to_string(strip_bytes) +
                         " bytes are more than the file can hold");
    }
    buffer_.resize(static_cast<size_t>(strip_bytes));
    return true;
  }

  // Decodes the strip that starts at `row`; returns its row count, 0 on failure.
  uint32_t Decode(uint32_t row) {
    const uint32_t rows = std::min(rows_per_strip_, height_ - row);
    const tmsize_t wanted = row_bytes_ * static_cast<tmsize_t>(rows);
    const uint32_t strip = TIFFComputeStrip(tiff_, row, 0);
    const tmsize_t got = TIFFReadEncodedStrip(tiff_, strip, buffer_.data(), wanted);
    ReleaseStripBytes(strip);
    return got == wanted ? rows : 0;
  }

  // A decoded strip's bytes in the file are let go, so that a large file is
  // not held in memory whole beside its picture.
  void ReleaseStripBytes(uint32_t strip) const {
    const auto* file = static_cast<const MemoryFile*>(TIFFClientdata(tiff_));
    const uint64_t offset = TIFFGetStrileOffset(tiff_, strip);
    const uint64_t size = TIFFGetStrileByteCount(tiff_, strip);
    if (offset >= file->data.size() || size > file->data.size() - offset) return;
    ReleaseConsumedBytes(file->data.subspan(offset, size));
  }

  const uint8_t* Row(uint32_t index) const { return buffer_.data() + index * row_bytes_; }

 public:
  tmsize_t RowBytes() const { return row_bytes_; }

 private:
  TIFF* tiff_;
  uint32_t height_;
  uint32_t rows_per_strip_ = 0;
  tmsize_t row_bytes_ = 0;
  std::vector<uint8_t> buffer_;
};

// Bilevel strips: px1g keeps 1 as white, so min-is-white data is inverted.
bool ReadBilevelStrips(TIFF* tiff, const PageLayout& layout, ImageBuffer& picture) {
  StripSource strips(tiff, layout.height);
  if (!strips.Init()) return false;
  const bool invert = layout.photometric == PHOTOMETRIC_MINISWHITE;
  const size_t bytes = static_cast<size_t>(picture.RowDataLength());
  if (static_cast<size_t>(strips.RowBytes()) < bytes) return false;
  for (uint32_t row = 0; row < layout.height;) {
    const uint32_t rows = strips.Decode(row);
    if (rows == 0) return false;
    for (uint32_t r = 0; r < rows; ++r) {
      const int32_t y = static_cast<int32_t>(row + r);
      WriteBilevelRow(strips.Row(r), picture.Width(), invert, PictureRow(picture, y));
    }
    row += rows;
  }
  return true;
}

// 8-bit contiguous grey or RGB strips, optionally with alpha.
bool CanReadDirect(const PageLayout& layout) {
  if (layout.tiled || layout.bits_per_sample != 8 || layout.compression == COMPRESSION_OJPEG ||
      (layout.sample_format != SAMPLEFORMAT_UINT && layout.sample_format != SAMPLEFORMAT_VOID)) {
    return false;
  }
  if (layout.samples_per_pixel > 1 && layout.planar != PLANARCONFIG_CONTIG) return false;
  if (layout.photometric == PHOTOMETRIC_RGB) return layout.samples_per_pixel >= 3;
  return layout.photometric == PHOTOMETRIC_MINISBLACK ||
         layout.photometric == PHOTOMETRIC_MINISWHITE;
}

bool ReadDirectStrips(TIFF* tiff, const PageLayout& layout, ImageBuffer& picture) {
  StripSource strips(tiff, layout.height);
  if (!strips.Init()) return false;
  const bool rgb = layout.photometric == PHOTOMETRIC_RGB;
  const uint16_t color_samples = rgb ? 3 : 1;
  const size_t step = layout.samples_per_pixel;
  if (static_cast<uint64_t>(strips.RowBytes()) < static_cast<uint64_t>(layout.width) * step) {
    return false;
  }
  const TiffAlpha alpha =
      TiffAlphaOf(tiff, layout.photometric, layout.samples_per_pixel, color_samples);
  const bool invert = layout.photometric == PHOTOMETRIC_MINISWHITE;
  ImageBuffer* alpha_plane = alpha == TiffAlpha::kNone ? nullptr : picture.AlphaPlane();
  if (alpha != TiffAlpha::kNone && !alpha_plane) return false;
  const uint32_t width = layout.width;

  for (uint32_t row = 0; row < layout.height;) {
    const uint32_t rows = strips.Decode(row);
    if (rows == 0) return false;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint8_t* in = strips.Row(r);
      uint8_t* const row_start = PictureRow(picture, static_cast<int32_t>(row + r));
      uint8_t* out = row_start;
      if (rgb && step == 3) {
        for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
        }
      } else if (rgb) {
        for (uint32_t x = 0; x < width; ++x, in += step, out += 3) {
          out[0] = in[2];
          out[1] = in[1];
          out[2] = in[0];
        }
      } else {
        for (uint32_t x = 0; x < width; ++x, in += step, out += 3) {
          const uint8_t grey = invert ? static_cast<uint8_t>(255 - in[0]) : in[0];
          out[0] = out[1] = out[2] = grey;
        }
      }
      if (alpha_plane) {
        const uint8_t* samples = strips.Row(r) + color_samples;
        uint8_t* alpha_row = alpha_plane->Scanline(static_cast<int32_t>(row + r));
        for (uint32_t x = 0; x < width; ++x, samples += step) alpha_row[x] = *samples;
        if (alpha == TiffAlpha::kAssociated) {
          uint8_t* pixel = row_start;
          for (uint32_t x = 0; x < width; ++x, pixel += 3) {
            const uint8_t a = alpha_row[x];
            if (a == 255) continue;
            pixel[0] = Unpremultiply(pixel[0], a);
            pixel[1] = Unpremultiply(pixel[1], a);
            pixel[2] = Unpremultiply(pixel[2], a);
          }
        }
      }
    }
    row += rows;
  }
  return true;
}

struct RgbaImageEnder {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// Rows per band: whole strips or tiles, at least kMinBandRows, and the
// whole page when the file's rows do not run top-down (libtiff flips each
// band on its own).
uint32_t BandRows(TIFF* tiff, const PageLayout& layout) {
  if (layout.orientation != ORIENTATION_TOPLEFT) return layout.height;
  uint32_t block = 0;
  if (layout.tiled) {
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &block);
  } else {
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &block);
  }
  if (block == 0 || block >= layout.height) return layout.height;
  const uint64_t band = static_cast<uint64_t>(block) * ((kMinBandRows + block - 1) / block);
  return static_cast<uint32_t>(std::min<uint64_t>(band, layout.height));
}

// Any layout libtiff can convert: palette, 16-bit, planar, tiled, CMYK,
// YCbCr, Lab, old JPEG and the bilevel pages that are tiled.
bool ReadThroughRgba(TIFF* tiff, const PageLayout& layout, ImageBuffer& picture) {
  char message[1024] = {};
  if (!TIFFRGBAImageOK(tiff, message)) return ReadFailure(std::string("TIFF: ") + message);
  // libtiff premultiplies unassociated RGB alpha, which loses the colour of
  // every pixel that is not opaque (all of it where alpha is 0). Marked as
  // associated, the colour comes through as stored.
  const bool grey = layout.photometric == PHOTOMETRIC_MINISBLACK ||
                    layout.photometric == PHOTOMETRIC_MINISWHITE;
  const uint16_t color_samples = grey ? 1 : 3;
  const bool unassociated =
      TiffAlphaOf(tiff, layout.photometric, layout.samples_per_pixel, color_samples) ==
      TiffAlpha::kUnassociated;
  std::vector<uint16_t> extra_samples;
  if (unassociated && !grey) {
    uint16_t count = 0;
    uint16_t* types = nullptr;
    TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &types);
    extra_samples.assign(types, types + count);
    std::vector<uint16_t> associated = extra_samples;
    associated[0] = EXTRASAMPLE_ASSOCALPHA;
    if (!TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, count, associated.data())) return false;
  }
  // The directory keeps its own marking for the next reading of the page.
  const auto restore = [&](void*) {
    if (!extra_samples.empty()) {
      TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extra_samples.size()),
                   extra_samples.data());
    }
  };
  std::unique_ptr<void, decltype(restore)> restore_marking(&extra_samples, restore);
  TIFFRGBAImage image{};
  if (!TIFFRGBAImageBegin(&image, tiff, 0, message)) {
    return ReadFailure(std::string("TIFF: ") + message);
  }
  std::unique_ptr<TIFFRGBAImage, RgbaImageEnder> end(&image);
  image.req_orientation = ORIENTATION_TOPLEFT;

  const uint32_t band = BandRows(tiff, layout);
  const uint64_t cells = static_cast<uint64_t>(band) * layout.width;
  if (cells > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
  std::vector<uint32_t> raster(static_cast<size_t>(cells));

  const bool bilevel = picture.PixelFormat() == px1g;
  const bool has_alpha = image.alpha != 0 && !bilevel;
  const bool premultiplied = image.alpha == EXTRASAMPLE_ASSOCALPHA && !unassociated;
  ImageBuffer* alpha_plane = has_alpha ? picture.AlphaPlane() : nullptr;
  if (has_alpha && !alpha_plane) return false;

  for (uint32_t row = 0; row < layout.height; row += band) {
    const uint32_t rows = std::min(band, layout.height - row);
    image.row_offset = static_cast<int>(row);
    image.col_offset = 0;
    if (!TIFFRGBAImageGet(&image, raster.data(), layout.width, rows)) return false;
    for (uint32_t r = 0; r < rows; ++r) {
      const uint32_t* in = raster.data() + static_cast<size_t>(r) * layout.width;
      uint8_t* out = PictureRow(picture, static_cast<int32_t>(row + r));
      if (bilevel) {
        std::memset(out, 0, static_cast<size_t>(picture.RowDataLength()));
        for (uint32_t x = 0; x < layout.width; ++x) {
          if (TIFFGetG(in[x]) >= 128) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        }
        continue;
      }
      uint8_t* alpha_row = alpha_plane ? alpha_plane->Scanline(static_cast<int32_t>(row + r)) : nullptr;
      for (uint32_t x = 0; x < layout.width; ++x, out += 3) {
        const uint32_t pixel = in[x];
        uint8_t blue = static_cast<uint8_t>(TIFFGetB(pixel));
        uint8_t green = static_cast<uint8_t>(TIFFGetG(pixel));
        uint8_t red = static_cast<uint8_t>(TIFFGetR(pixel));
        if (alpha_row) {
          const uint8_t a = static_cast<uint8_t>(TIFFGetA(pixel));
          alpha_row[x] = a;
          if (premultiplied && a != 255) {
            blue = Unpremultiply(blue, a);
            green = Unpremultiply(green, a);
            red = Unpremultiply(red, a);
          }
        }
        out[0] = blue;
        out[1] = green;
        out[2] = red;
      }
    }
  }
  return true;
}

// A transparency mask page: 1 bits mark the pixels to show. The mask may
// have its own resolution; it is scaled to the picture by nearest pixel.
bool ApplyMask(TIFF* tiff, ImageBuffer& picture) {
  PageLayout layout;
  if (!ReadLayout(tiff, layout) || !IsBilevel(layout)) return false;
  ImageBuffer mask;
  if (!AllocateDecodedPicture(mask, layout.width, layout.height, px1g)) return false;
  // A mask is min-is-black by definition; read it as such whatever it says.
  layout.photometric = PHOTOMETRIC_MINISBLACK;
  const bool read = layout.tiled ? ReadThroughRgba(tiff, layout, mask)
                                 : ReadBilevelStrips(tiff, layout, mask);
  if (!read) return false;
  ImageBuffer* alpha = picture.AlphaPlane();
  if (!alpha) return false;
  const int64_t width = picture.Width();
  const int64_t height = picture.Height();
  std::vector<uint32_t> columns(static_cast<size_t>(width));
  for (int64_t x = 0; x < width; ++x) {
    columns[static_cast<size_t>(x)] = static_cast<uint32_t>(x * layout.width / width);
  }
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* bits = mask.Scanline(static_cast<int32_t>(y * layout.height / height));
    uint8_t* out = alpha->Scanline(static_cast<int32_t>(y));
    for (int64_t x = 0; x < width; ++x) {
      const uint32_t column = columns[static_cast<size_t>(x)];
      out[x] = (bits[column >> 3] & (0x80 >> (column & 7))) ? 255 : 0;
    }
  }
  return true;
}

// --- The page reader -------------------------------------------------------------

class TiffPageReader : public PageReader {
 public:
  explicit TiffPageReader(ByteSpan data) { file_.data = data; }

  bool Open() {
    if (file_.data.empty()) return false;
    SilenceLibraryMessages();
    std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), RecordingHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), SilentHandler, nullptr);
    // No single block libtiff allocates may exceed what the largest
    // readable picture needs (a page of 16-bit samples with alpha).
    const int64_t limit = std::max<int64_t>(int64_t{64} << 20, MaxReadablePixels() * 8);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limit));
    tiff_.reset(TIFFClientOpenExt("memory", "r", &file_, ReadProc, WriteProc, SeekProc, CloseProc,
                                  SizeProc, MapProc, UnmapProc, options.get()));
    if (!tiff_) return false;
    return ListPages();
  }

  // A damaged directory after the pages counts as one more page, which
  // fails with the reason: the pages before it load, and nothing after it
  // is dropped without a word.
  int PageCount() const override {
    const size_t count = pages_.size() + (chain_reason_.empty() ? 0 : 1);
    return static_cast<int>(std::min<size_t>(count, std::numeric_limits<int>::max()));
  }

  bool ReadPage(int index, ImageBuffer& picture, IOParams& params) override {
    // Each page starts without a reason, so that one always belongs to
    // the page that failed.
    ClearReadFailure();
    const std::string page_name = "TIFF: page " + std::to_string(index + 1);
    if (!tiff_ || index < 0 || index >= PageCount()) return ReadFailure(page_name + " does not exist");
    if (static_cast<size_t>(index) == pages_.size()) return ReadFailure(chain_reason_);
    const Page& page = pages_[static_cast<size_t>(index)];
    // What this page and those after it claim is checked before any of
    // them is decoded.
    if (!ClaimedPixelsAllowed(page.claimed_from_here, ClaimedPages(index))) return false;
    TIFF* tiff = tiff_.get();
    if (!MoveTo(page.offset)) return ReadFailure(page_name + ": its directory cannot be read");
    PageLayout layout;
    if (!ReadLayout(tiff, layout)) return ReadFailure(page_name + " has no width or height");
    params.image_index = index;
    params.image_count = PageCount();
    FillParams(tiff, layout, params);
    const bool bilevel = IsBilevel(layout);
    if (!AllocateDecodedPicture(picture, layout.width, layout.height, bilevel ? px1g : px24RGB)) {
      return ReadFailure(page_name + ": no room for a picture of " + std::to_string(layout.width) +
                         " x " + std::to_string(layout.height) + " pixels");
    }
    bool read = false;
    if (bilevel && !layout.tiled) {
      read = ReadBilevelStrips(tiff, layout, picture);
    } else if (CanReadDirect(layout)) {
      read = ReadDirectStrips(tiff, layout, picture);
    } else if (TiffSamplesAreOurs(tiff)) {
      read = ReadTiffSamples(tiff, picture);
    } else {
      read = ReadThroughRgba(tiff, layout, picture);
    }
    if (!read) return ReadFailure(page_name + " could not be decoded");
    // A damaged mask costs the transparency, not the page.
    if (page.mask_offset != 0 && MoveTo(page.mask_offset)) {
      if (!ApplyMask(tiff, picture)) ClearReadFailure();
    }
    return true;
  }

 private:
  struct Page {
    uint64_t offset = 0;       // of the page's directory in the file
    uint64_t mask_offset = 0;  // of its transparency mask's, 0 when none
    int64_t pixels = 0;        // width x height its directory claims
    int64_t claimed_from_here = 0;  // by this page and every page after it
  };

  std::string ClaimedPages(int index) const {
    const size_t count = pages_.size() - static_cast<size_t>(index);
    std::string text = index == 0 ? std::to_string(count) + (count == 1 ? " page" : " pages")
                                  : "pages " + std::to_string(index + 1) + " to " +
                                        std::to_string(pages_.size());
    return listing_cut_ ? text + " and more" : text;
  }

  // Goes to the directory at `offset`: the next one in the chain is read as
  // the next (pages in order cost one directory each), any other is reached
  // by its offset, never by counting from the first.
  bool MoveTo(uint64_t offset) {
    TIFF* tiff = tiff_.get();
    if (TIFFCurrentDirOffset(tiff) == offset) return true;
    if (TIFFReadDirectory(tiff) && TIFFCurrentDirOffset(tiff) == offset) return true;
    return TIFFSetSubDirectory(tiff, offset) != 0;
  }

  // Walks the chain of directories once, noting what every page claims. The
  // walk stops once the pages claim more than the whole budget.
  bool ListPages() {
    TIFF* tiff = tiff_.get();
    const std::string reason_before = ReadFailureReason();
    int64_t claimed = 0;
    for (;;) {
      const uint64_t offset = TIFFCurrentDirOffset(tiff);
      uint32_t subfile_type = 0;
      uint16_t photometric = PHOTOMETRIC_MINISBLACK;
      TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &subfile_type);
      TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
      const bool mask = (subfile_type & FILETYPE_MASK) && photometric == PHOTOMETRIC_MASK;
      if (mask && !pages_.empty() && pages_.back().mask_offset == 0) {
        pages_.back().mask_offset = offset;
      } else {
        uint32_t width = 0;
        uint32_t height = 0;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
        pages_.push_back(Page{offset, 0, static_cast<int64_t>(width) * height, 0});
        claimed += pages_.back().pixels;  // stays far below 2^63: the walk stops first
        if (claimed > MaxReadablePixels()) {
          // The pages not listed are never dropped without a word: should
          // the budget grow before they are reached, they fail with this.
          listing_cut_ = !TIFFLastDirectory(tiff);
          if (listing_cut_) {
            chain_reason_ = "TIFF: the pages after page " + std::to_string(pages_.size()) +
                            " were not listed: the file claims more pixels than the limit";
          }
          break;
        }
      }
      if (TIFFLastDirectory(tiff)) break;
      const std::string before = ReadFailureReason();
      if (!TIFFReadDirectory(tiff)) {
        // A next directory that cannot be read: libtiff's reason, or ours.
        chain_reason_ = ReadFailureReason() != before && !ReadFailureReason().empty()
                            ? ReadFailureReason()
                            : "TIFF: the directory after page " + std::to_string(pages_.size()) +
                                  " cannot be read";
        break;
      }
    }
    int64_t after = 0;
    for (auto page = pages_.rbegin(); page != pages_.rend(); ++page) {
      after += page->pixels;
      page->claimed_from_here = after;
    }
    // Complaints about the chain are the reason of its extra page, not of
    // a page that fails later.
    if (ReadFailureReason() != reason_before) {
      ClearReadFailure();
      if (!reason_before.empty()) ReadFailure(reason_before);
    }
    // The reading of each page starts from the first one again.
    return pages_.empty() || TIFFSetSubDirectory(tiff, pages_.front().offset) != 0;
  }

  MemoryFile file_;
  TiffHandle tiff_;
  std::vector<Page> pages_;
  std::string chain_reason_;
  bool listing_cut_ = false;  // pages beyond the budget were not listed
};

}  // namespace

// Never null: data that is no TIFF gives a reader without pages.
std::unique_ptr<PageReader> OpenTiffPages(ByteSpan data) {
  auto reader = std::make_unique<TiffPageReader>(data);
  if (!reader->Open()) return std::make_unique<TiffPageReader>(ByteSpan{});
  return reader;
}

}  // namespace quorrel
