// TIFF pages through libtiff, read from the bytes in memory.
//
// Every directory of the file is a page, except a transparency mask that
// follows an image: that one becomes the alpha plane of the image before it.
// Bilevel pages (1 bit, 1 sample, not palette) arrive as px1g with 1 white;
// everything else as px24RGB. 8-bit contiguous grey and RGB strips are read
// with TIFFReadEncodedStrip and swizzled straight into the rows; 32-bit,
// floating-point and wide CMYK strips row by row; other layouts go through
// libtiff's RGBA conversion in bands of rows.

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/encryption_record.h"
#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

constexpr int kMaxPages = 65536;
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

// --- Pixel helpers -------------------------------------------------------------

uint8_t Unpremultiply(uint8_t value, uint8_t alpha) {
  if (alpha == 0) return 0;
  const uint32_t result = (static_cast<uint32_t>(value) * 255 + alpha / 2) / alpha;
  return static_cast<uint8_t>(std::min<uint32_t>(result, 255));
}

enum class AlphaKind { kNone, kAssociated, kUnassociated };

// The sample that carries alpha, following libtiff's reading: the first
// extra sample when it is marked as alpha, and a fourth RGB sample without
// an ExtraSamples tag as associated alpha.
AlphaKind AlphaOf(TIFF* tiff, uint16_t photometric, uint16_t samples, uint16_t color_samples) {
  if (samples <= color_samples) return AlphaKind::kNone;
  uint16_t count = 0;
  uint16_t* types = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &types) && count > 0 && types) {
    if (types[0] == EXTRASAMPLE_ASSOCALPHA) return AlphaKind::kAssociated;
    if (types[0] == EXTRASAMPLE_UNASSALPHA) return AlphaKind::kUnassociated;
    return AlphaKind::kNone;
  }
  if (photometric == PHOTOMETRIC_RGB && samples == 4) return AlphaKind::kAssociated;
  return AlphaKind::kNone;
}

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
  if (unit == RESUNIT_CENTIMETER) dpi *= 2.54;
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
    buffer_.resize(static_cast<size_t>(strip_bytes));
    return true;
  }

  // Decodes the strip that starts at `row`; returns its row count, 0 on failure.
  uint32_t Decode(uint32_t row) {
    const uint32_t rows = std::min(rows_per_strip_, height_ - row);
    const tmsize_t wanted = row_bytes_ * static_cast<tmsize_t>(rows);
    const tmsize_t got = TIFFReadEncodedStrip(tiff_, TIFFComputeStrip(tiff_, row, 0),
                                              buffer_.data(), wanted);
    return got == wanted ? rows : 0;
  }

  const uint8_t* Row(uint32_t index) const { return buffer_.data() + index * row_bytes_; }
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
  if (layout.tiled || layout.bits_per_sample != 8 || layout.compression == COMPRESSION_OJPEG) {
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
  const AlphaKind alpha = AlphaOf(tiff, layout.photometric, layout.samples_per_pixel, color_samples);
  const bool invert = layout.photometric == PHOTOMETRIC_MINISWHITE;
  ImageBuffer* alpha_plane = alpha == AlphaKind::kNone ? nullptr : picture.AlphaPlane();
  if (alpha != AlphaKind::kNone && !alpha_plane) return false;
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
        if (alpha == AlphaKind::kAssociated) {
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

// 32-bit integer and floating-point samples, and CMYK of more than 8 bits,
// which libtiff's RGBA conversion does not take: grey, RGB or CMYK strips,
// contiguous or in planes.
bool CanReadWide(TIFF* tiff, const PageLayout& layout) {
  if (layout.tiled) return false;
  const bool wide = (layout.sample_format == SAMPLEFORMAT_IEEEFP &&
                     (layout.bits_per_sample == 32 || layout.bits_per_sample == 64)) ||
                    (layout.sample_format == SAMPLEFORMAT_UINT && layout.bits_per_sample == 32);
  if (layout.photometric == PHOTOMETRIC_SEPARATED) {
    uint16_t ink_set = INKSET_CMYK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &ink_set);
    const bool sixteen = layout.sample_format == SAMPLEFORMAT_UINT && layout.bits_per_sample == 16;
    return (wide || sixteen) && ink_set == INKSET_CMYK && layout.samples_per_pixel >= 4;
  }
  if (!wide) return false;
  if (layout.photometric == PHOTOMETRIC_RGB) return layout.samples_per_pixel >= 3;
  return layout.photometric == PHOTOMETRIC_MINISBLACK ||
         layout.photometric == PHOTOMETRIC_MINISWHITE;
}

// Sample `index` of a row of wide samples scaled to 8 bits: integers by
// their top byte, floating point from 0 to 1.
uint8_t WideSample(const uint8_t* row, size_t index, const PageLayout& layout) {
  double value = 0;
  if (layout.sample_format == SAMPLEFORMAT_UINT && layout.bits_per_sample == 16) {
    uint16_t integer = 0;
    std::memcpy(&integer, row + index * 2, 2);
    return static_cast<uint8_t>(integer >> 8);
  }
  if (layout.sample_format == SAMPLEFORMAT_UINT) {
    uint32_t integer = 0;
    std::memcpy(&integer, row + index * 4, 4);
    return static_cast<uint8_t>(integer >> 24);
  }
  if (layout.bits_per_sample == 32) {
    float single = 0;
    std::memcpy(&single, row + index * 4, 4);
    value = single;
  } else {
    std::memcpy(&value, row + index * 8, 8);
  }
  if (!(value > 0)) return 0;  // NaN too
  if (value >= 1) return 255;
  return static_cast<uint8_t>(std::lround(value * 255));
}

bool ReadWideStrips(TIFF* tiff, const PageLayout& layout, ImageBuffer& picture) {
  const bool rgb = layout.photometric == PHOTOMETRIC_RGB;
  const bool cmyk = layout.photometric == PHOTOMETRIC_SEPARATED;
  const uint16_t color_samples = cmyk ? 4 : rgb ? 3 : 1;
  const AlphaKind alpha = AlphaOf(tiff, layout.photometric, layout.samples_per_pixel, color_samples);
  ImageBuffer* alpha_plane = alpha == AlphaKind::kNone ? nullptr : picture.AlphaPlane();
  if (alpha != AlphaKind::kNone && !alpha_plane) return false;
  const bool planes = layout.planar == PLANARCONFIG_SEPARATE;
  const size_t sample_bytes = layout.bits_per_sample / 8;
  const tmsize_t row_bytes = TIFFScanlineSize(tiff);
  const uint64_t samples_per_row = static_cast<uint64_t>(layout.width) * (planes ? 1 : layout.samples_per_pixel);
  if (row_bytes <= 0 || static_cast<uint64_t>(row_bytes) < samples_per_row * sample_bytes) return false;
  std::vector<uint8_t> row(static_cast<size_t>(row_bytes));
  const uint16_t used = color_samples + (alpha_plane ? 1 : 0);
  const bool invert = layout.photometric == PHOTOMETRIC_MINISWHITE;
  // Contiguous rows are read once with every sample; planes one by one.
  for (uint16_t plane = 0; plane < (planes ? used : 1); ++plane) {
    for (uint32_t y = 0; y < layout.height; ++y) {
      if (TIFFReadScanline(tiff, row.data(), y, plane) < 0) return false;
      uint8_t* out = PictureRow(picture, static_cast<int32_t>(y));
      uint8_t* alpha_row = alpha_plane ? alpha_plane->Scanline(static_cast<int32_t>(y)) : nullptr;
      for (uint32_t x = 0; x < layout.width; ++x) {
        for (uint16_t s = planes ? plane : 0; s < (planes ? plane + 1 : used); ++s) {
          const size_t index = planes ? x : static_cast<size_t>(x) * layout.samples_per_pixel + s;
          uint8_t value = WideSample(row.data(), index, layout);
          if (s == color_samples) {
            alpha_row[x] = value;
          } else if (cmyk && s == 3) {
            // Black comes after cyan, magenta and yellow, which wait in
            // the red, green and blue bytes; libtiff's 8-bit formula.
            const uint32_t k = 255u - value;
            for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<uint8_t>(k * (255u - out[3 * x + c]) / 255);
          } else if (rgb || cmyk) {
            out[3 * x + 2 - s] = value;
          } else {
            if (invert) value = static_cast<uint8_t>(255 - value);
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = value;
          }
        }
      }
    }
  }
  if (alpha == AlphaKind::kAssociated) {
    for (uint32_t y = 0; y < layout.height; ++y) {
      uint8_t* pixel = PictureRow(picture, static_cast<int32_t>(y));
      const uint8_t* alpha_row = alpha_plane->Scanline(static_cast<int32_t>(y));
      for (uint32_t x = 0; x < layout.width; ++x, pixel += 3) {
        if (alpha_row[x] == 255) continue;
        for (int c = 0; c < 3; ++c) pixel[c] = Unpremultiply(pixel[c], alpha_row[x]);
      }
    }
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
  if (!TIFFRGBAImageOK(tiff, message)) return false;
  // libtiff premultiplies unassociated RGB alpha, which loses the colour of
  // every pixel that is not opaque (all of it where alpha is 0). Marked as
  // associated, the colour comes through as stored.
  const bool grey = layout.photometric == PHOTOMETRIC_MINISBLACK ||
                    layout.photometric == PHOTOMETRIC_MINISWHITE;
  const uint16_t color_samples = grey ? 1 : 3;
  const bool unassociated =
      AlphaOf(tiff, layout.photometric, layout.samples_per_pixel, color_samples) == AlphaKind::kUnassociated;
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
  if (!TIFFRGBAImageBegin(&image, tiff, 0, message)) return false;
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
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), SilentHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), SilentHandler, nullptr);
    // No single block libtiff allocates may exceed what the largest
    // readable picture needs (a page of 16-bit samples with alpha).
    const int64_t limit = std::max<int64_t>(int64_t{64} << 20, MaxReadablePixels() * 8);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(limit));
    tiff_.reset(TIFFClientOpenExt("memory", "r", &file_, ReadProc, WriteProc, SeekProc, CloseProc,
                                  SizeProc, MapProc, UnmapProc, options.get()));
    if (!tiff_) return false;
    ListPages();
    return true;
  }

  int PageCount() const override { return static_cast<int>(pages_.size()); }

  bool ReadPage(int index, ImageBuffer& picture, IOParams& params) override {
    if (!tiff_ || index < 0 || index >= PageCount()) return false;
    const Page& page = pages_[static_cast<size_t>(index)];
    TIFF* tiff = tiff_.get();
    if (!TIFFSetDirectory(tiff, page.directory)) return false;
    PageLayout layout;
    if (!ReadLayout(tiff, layout)) return false;
    params.image_index = index;
    params.image_count = PageCount();
    FillParams(tiff, layout, params);
    const bool bilevel = IsBilevel(layout);
    if (!AllocateDecodedPicture(picture, layout.width, layout.height, bilevel ? px1g : px24RGB)) {
      return false;
    }
    bool read = false;
    if (bilevel && !layout.tiled) {
      read = ReadBilevelStrips(tiff, layout, picture);
    } else if (CanReadDirect(layout)) {
      read = ReadDirectStrips(tiff, layout, picture);
    } else if (CanReadWide(tiff, layout)) {
      read = ReadWideStrips(tiff, layout, picture);
    } else {
      read = ReadThroughRgba(tiff, layout, picture);
    }
    if (!read) return false;
    // A damaged mask costs the transparency, not the page.
    if (page.mask_directory >= 0 && TIFFSetDirectory(tiff, static_cast<tdir_t>(page.mask_directory))) {
      ApplyMask(tiff, picture);
    }
    return true;
  }

 private:
  struct Page {
    tdir_t directory = 0;
    int64_t mask_directory = -1;
  };

  void ListPages() {
    TIFF* tiff = tiff_.get();
    do {
      const tdir_t directory = TIFFCurrentDirectory(tiff);
      uint32_t subfile_type = 0;
      uint16_t photometric = PHOTOMETRIC_MINISBLACK;
      TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &subfile_type);
      TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
      const bool mask = (subfile_type & FILETYPE_MASK) && photometric == PHOTOMETRIC_MASK;
      if (mask && !pages_.empty() && pages_.back().mask_directory < 0) {
        pages_.back().mask_directory = directory;
      } else {
        pages_.push_back(Page{directory, -1});
      }
    } while (pages_.size() < kMaxPages && TIFFReadDirectory(tiff));
  }

  MemoryFile file_;
  TiffHandle tiff_;
  std::vector<Page> pages_;
};

}  // namespace

// Never null: data that is no TIFF gives a reader without pages.
std::unique_ptr<PageReader> OpenTiffPages(ByteSpan data) {
  auto reader = std::make_unique<TiffPageReader>(data);
  if (!reader->Open()) return std::make_unique<TiffPageReader>(ByteSpan{});
  return reader;
}

}  // namespace quorrel
