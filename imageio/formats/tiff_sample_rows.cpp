// TIFF pages decoded sample by sample: any integer width from 1 to 32 bits,
// signed or unsigned, 16-, 24-, 32- and 64-bit floating point, in grey, RGB,
// palette, CMYK and CIE L*a*b*, contiguous or in planes, strips or tiles.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "imageio/formats/cielab_colour.h"
#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"
#include "imageio/formats/tiff_plane_rows.h"
#include "imageio/formats/tiff_samples.h"

namespace quorrel {
namespace {

enum class Model { kGrey, kRgb, kPalette, kCmyk, kLab };

struct SampleLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits = 1;
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t sample_format = SAMPLEFORMAT_UINT;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  Model model = Model::kGrey;
  uint16_t colour_samples = 1;
  TiffAlpha alpha = TiffAlpha::kNone;

  bool Floating() const { return sample_format == SAMPLEFORMAT_IEEEFP; }
  bool Signed() const { return sample_format == SAMPLEFORMAT_INT; }
};

// Reads the tags that every decision below needs.
void ReadTags(TIFF* tiff, SampleLayout& layout) {
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sample_format);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &layout.orientation);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric)) {
    layout.photometric = layout.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  // Samples without a stated format hold plain unsigned integers.
  if (layout.sample_format == SAMPLEFORMAT_VOID) layout.sample_format = SAMPLEFORMAT_UINT;
}

std::string PhotometricName(uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE: return "min-is-white grey";
    case PHOTOMETRIC_MINISBLACK: return "grey";
    case PHOTOMETRIC_RGB: return "RGB";
    case PHOTOMETRIC_PALETTE: return "palette";
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "separated (CMYK)";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
    case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
    case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return "photometric " + std::to_string(photometric);
  }
}

std::string SampleKind(const SampleLayout& layout) {
  return std::to_string(layout.bits) + (layout.Floating() ? "-bit floating-point" : "-bit");
}

int ExtraSampleCount(TIFF* tiff) {
  uint16_t count = 0;
  uint16_t* types = nullptr;
  return TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &types) ? count : 0;
}

// Fills the model and alpha of the page, or records why it cannot be read.
bool Describe(TIFF* tiff, SampleLayout& layout) {
  ReadTags(tiff, layout);
  switch (layout.sample_format) {
    case SAMPLEFORMAT_UINT: case SAMPLEFORMAT_INT:
      if (layout.bits < 1 || layout.bits > 64) {
        return ReadFailure("TIFF: " + std::to_string(layout.bits) +
                           "-bit integer samples are not supported");
      }
      break;
    case SAMPLEFORMAT_IEEEFP:
      if (layout.bits != 16 && layout.bits != 24 && layout.bits != 32 && layout.bits != 64) {
        return ReadFailure("TIFF: " + SampleKind(layout) + " samples are not supported");
      }
      break;
    default:
      return ReadFailure("TIFF: complex-valued samples are not supported");
  }
  const auto refuse = [&] {
    return ReadFailure("TIFF: " + PhotometricName(layout.photometric) + " pages of " +
                       SampleKind(layout) + " samples are not supported");
  };
  switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE: case PHOTOMETRIC_MINISBLACK:
      layout.model = Model::kGrey;
      layout.colour_samples = 1;
      break;
    case PHOTOMETRIC_RGB:
      layout.model = Model::kRgb;
      layout.colour_samples = 3;
      break;
    case PHOTOMETRIC_PALETTE:
      if (layout.Floating() || layout.bits > 16) return refuse();
      layout.model = Model::kPalette;
      layout.colour_samples = 1;
      break;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t ink_set = INKSET_CMYK;
      TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &ink_set);
      const int inks = layout.samples - ExtraSampleCount(tiff);
      if (inks == 1) {
        // One ink is a grey page whose samples give the ink's coverage,
        // which libtiff's conversion refuses.
        layout.model = Model::kGrey;
        layout.colour_samples = 1;
        break;
      }
      if (ink_set != INKSET_CMYK || inks < 4) {
        return ReadFailure("TIFF: separated pages of " + std::to_string(inks) +
                           " inks other than CMYK are not supported");
      }
      layout.model = Model::kCmyk;
      layout.colour_samples = 4;
      break;
    }
    case PHOTOMETRIC_CIELAB: case PHOTOMETRIC_ICCLAB:
      if (layout.Floating() ? layout.bits != 32 : layout.bits != 8 && layout.bits != 16) {
        return refuse();
      }
      layout.model = Model::kLab;
      layout.colour_samples = 3;
      break;
    default:
      return refuse();
  }
  if (layout.samples < layout.colour_samples) {
    return ReadFailure("TIFF: " + PhotometricName(layout.photometric) + " pages need " +
                       std::to_string(layout.colour_samples) + " samples per pixel; this one has " +
                       std::to_string(layout.samples));
  }
  layout.alpha = TiffAlphaOf(tiff, layout.photometric, layout.samples, layout.colour_samples);
  return true;
}

double HalfToDouble(uint32_t half) {
  const int exponent = static_cast<int>((half >> 10) & 0x1F);
  const int mantissa = static_cast<int>(half & 0x3FF);
  double value = 0;
  if (exponent == 0) {
    value = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    value = mantissa ? NAN : INFINITY;
  } else {
    value = std::ldexp(mantissa + 1024, exponent - 25);
  }
  return (half & 0x8000) ? -value : value;
}

// The 24-bit floating point of image editors: sign, 7 exponent bits with a
// bias of 63, 16 mantissa bits.
double Float24ToDouble(uint32_t bits) {
  const int exponent = static_cast<int>((bits >> 16) & 0x7F);
  const int mantissa = static_cast<int>(bits & 0xFFFF);
  double value = 0;
  if (exponent == 0) {
    value = std::ldexp(mantissa, -78);
  } else if (exponent == 127) {
    value = mantissa ? NAN : INFINITY;
  } else {
    value = std::ldexp(mantissa + 65536, exponent - 79);
  }
  return (bits & 0x800000) ? -value : value;
}

// Samples of one kind taken from decoded rows. libtiff hands 16-, 24-, 32-
// and 64-bit samples over in the host's byte order; other widths stay packed
// most significant bit first, without padding inside a row.
class SampleDecoder {
 public:
  explicit SampleDecoder(const SampleLayout& layout)
      : bits_(layout.bits), floating_(layout.Floating()), signed_(layout.Signed()) {
    if (!floating_ && bits_ <= 16) {
      const uint32_t largest = (1u << bits_) - 1;
      table_.resize(size_t{1} << bits_);
      for (uint32_t raw = 0; raw <= largest; ++raw) {
        table_[raw] = static_cast<uint8_t>((Ordered(raw) * 255 + largest / 2) / largest);
      }
    }
  }

  // The sample's bits as stored.
  uint64_t Raw(const uint8_t* row, uint64_t index) const {
    switch (bits_) {
      case 8: return row[index];
      case 16: {
        uint16_t value;
        std::memcpy(&value, row + 2 * index, 2);
        return value;
      }
      case 24: {
        const uint8_t* p = row + 3 * index;
        if constexpr (std::endian::native == std::endian::little) {
          return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
        } else {
          return (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
        }
      }
      case 32: {
        uint32_t value;
        std::memcpy(&value, row + 4 * index, 4);
        return value;
      }
      case 64: {
        uint64_t value;
        std::memcpy(&value, row + 8 * index, 8);
        return value;
      }
      default: {
        if (bits_ > 32) return RawWide(row, index);
        const uint64_t bit = index * bits_;
        const uint8_t* p = row + bit / 8;
        const unsigned skip = static_cast<unsigned>(bit % 8);
        const unsigned span = (skip + bits_ + 7) / 8;
        uint64_t gathered = 0;
        for (unsigned k = 0; k < span; ++k) gathered = (gathered << 8) | p[k];
        return static_cast<uint32_t>((gathered >> (span * 8 - skip - bits_)) &
                                     ((uint64_t{1} << bits_) - 1));
      }
    }
  }

  // An integer sample as an unsigned level: signed samples are moved up by
  // half their range, so that the most negative value is 0.
  uint64_t Ordered(uint64_t raw) const {
    return signed_ ? raw ^ (uint64_t{1} << (bits_ - 1)) : raw;
  }

  double Real(const uint8_t* row, uint64_t index) const {
    switch (bits_) {
      case 16: return HalfToDouble(static_cast<uint32_t>(Raw(row, index)));
      case 24: return Float24ToDouble(static_cast<uint32_t>(Raw(row, index)));
      case 32: {
        float value;
        std::memcpy(&value, row + 4 * index, 4);
        return value;
      }
      default: {
        double value;
        std::memcpy(&value, row + 8 * index, 8);
        return value;
      }
    }
  }

  // `count` samples from position `first`, `step` apart, scaled to 8 bits.
  // Whole-byte integers, most pages, go straight through the table.
  void Levels(const uint8_t* row, uint64_t first, uint64_t step, uint32_t count,
              uint8_t* out) const {
    if (!floating_ && bits_ == 8) {
      for (uint32_t k = 0; k < count; ++k) out[k] = table_[row[first + k * step]];
    } else if (!floating_ && bits_ == 16) {
      const uint8_t* p = row + 2 * first;
      for (uint32_t k = 0; k < count; ++k, p += 2 * step) {
        uint16_t value;
        std::memcpy(&value, p, 2);
        out[k] = table_[value];
      }
    } else {
      for (uint32_t k = 0; k < count; ++k) out[k] = Level(row, first + k * step);
    }
  }

  // The sample scaled to 8 bits: integers so that the largest value gives
  // 255, floating point from 0 to 1.
  uint8_t Level(const uint8_t* row, uint64_t index) const {
    if (floating_) {
      const double value = Real(row, index);
      if (!(value > 0)) return 0;  // NaN too
      if (value >= 1) return 255;
      return static_cast<uint8_t>(std::lround(value * 255));
    }
    const uint64_t raw = Raw(row, index);
    if (!table_.empty()) return table_[raw];
    if (bits_ > 32) {
      const double largest = std::ldexp(1.0, bits_) - 1;
      return static_cast<uint8_t>(std::lround(static_cast<double>(Ordered(raw)) / largest * 255));
    }
    const uint64_t largest = (uint64_t{1} << bits_) - 1;
    return static_cast<uint8_t>((Ordered(raw) * 255 + largest / 2) / largest);
  }

 private:
  // Samples of 33 to 63 bits, packed most significant bit first.
  uint64_t RawWide(const uint8_t* row, uint64_t index) const {
    uint64_t value = 0;
    const uint64_t first = index * bits_;
    for (uint64_t bit = first; bit < first + bits_; ++bit) {
      value = (value << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return value;
  }

  uint16_t bits_;
  bool floating_;
  bool signed_;
  std::vector<uint8_t> table_;  // integers of up to 16 bits
};

// The colour map as blue, green, red bytes. Maps whose entries all stay
// below 256 were written with 8-bit entries, as libtiff also assumes.
std::optional<std::vector<uint8_t>> PaletteOf(TIFF* tiff, uint16_t bits) {
  uint16_t* red = nullptr;
  uint16_t* green = nullptr;
  uint16_t* blue = nullptr;
  if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) {
    return std::nullopt;
  }
  const size_t entries = size_t{1} << bits;
  bool eight_bit = true;
  for (size_t i = 0; i < entries && eight_bit; ++i) {
    eight_bit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
  }
  const auto level = [&](uint16_t value) {
    return static_cast<uint8_t>(eight_bit ? value : (value * 255u + 32767) / 65535);
  };
  std::vector<uint8_t> colours(3 * entries);
  for (size_t i = 0; i < entries; ++i) {
    colours[3 * i] = level(blue[i]);
    colours[3 * i + 1] = level(green[i]);
    colours[3 * i + 2] = level(red[i]);
  }
  return colours;
}

LabToSrgb LabConverterOf(TIFF* tiff) {
  float* white = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_WHITEPOINT, &white) && white) {
    return LabToSrgb::FromChromaticity(white[0], white[1]);
  }
  return LabToSrgb();
}

// L*, a* and b* of a pixel from its three samples. CIE L*a*b* stores a* and
// b* as signed integers; the ICC form stores them offset by half their
// range; floating point holds the values themselves.
void LabOf(const SampleLayout& layout, const SampleDecoder& decoder,
           const std::array<std::pair<const uint8_t*, uint64_t>, 3>& at, double lab[3]) {
  if (layout.Floating()) {
    for (int c = 0; c < 3; ++c) lab[c] = decoder.Real(at[c].first, at[c].second);
    return;
  }
  const bool wide = layout.bits == 16;
  const bool icc = layout.photometric == PHOTOMETRIC_ICCLAB;
  lab[0] = decoder.Raw(at[0].first, at[0].second) * 100.0 / (wide ? 65535.0 : 255.0);
  for (int c = 1; c < 3; ++c) {
    const auto raw = static_cast<uint32_t>(decoder.Raw(at[c].first, at[c].second));
    if (wide) {
      lab[c] = icc ? raw / 256.0 - 128 : static_cast<int16_t>(raw) / 256.0;
    } else {
      lab[c] = icc ? raw - 128.0 : static_cast<int8_t>(raw);
    }
  }
}

// Turns the decoded rows of a page into picture rows, one row at a time:
// the samples of each channel first become a row of 8-bit levels, which the
// colour model then combines.
class PageConverter {
 public:
  PageConverter(TIFF* tiff, const SampleLayout& layout)
      : tiff_(tiff), layout_(layout), decoder_(layout) {}

  bool Init(ImageBuffer& picture) {
    picture_ = &picture;
    const bool has_alpha = layout_.alpha != TiffAlpha::kNone;
    used_ = static_cast<uint16_t>(layout_.colour_samples + (has_alpha ? 1 : 0));
    planes_ = layout_.planar == PLANARCONFIG_SEPARATE && layout_.samples > 1;
    for (uint16_t plane = 0; plane < (planes_ ? used_ : 1); ++plane) {
      sources_.emplace_back(tiff_, plane);
      if (!sources_.back().Init()) return false;
    }
    alpha_plane_ = has_alpha ? picture.AlphaPlane() : nullptr;
    if (has_alpha && !alpha_plane_) return ReadFailure("TIFF: no memory for the alpha plane");
    if (layout_.model == Model::kPalette) {
      auto palette = PaletteOf(tiff_, layout_.bits);
      if (!palette) return ReadFailure("TIFF: the palette page has no colour map");
      palette_ = std::move(*palette);
    }
    if (layout_.model == Model::kLab) lab_converter_ = LabConverterOf(tiff_);
    for (auto& row : levels_) row.resize(layout_.width);
    colours_.resize(static_cast<size_t>(layout_.width) * 3);
    return true;
  }

  // Decodes file row `y` into picture row `out_y`.
  bool ConvertRow(uint32_t y, int32_t out_y) {
    for (size_t p = 0; p < sources_.size(); ++p) {
      rows_[p] = sources_[p].Row(y);
      if (!rows_[p]) return false;
    }
    ComposeColours();
    const uint8_t* alpha = nullptr;
    if (alpha_plane_) {
      Levels(layout_.colour_samples, levels_[4].data());
      alpha = levels_[4].data();
      if (layout_.alpha == TiffAlpha::kAssociated && layout_.model != Model::kLab) {
        for (uint32_t x = 0; x < layout_.width; ++x) {
          if (alpha[x] == 255) continue;
          for (int c = 0; c < 3; ++c) colours_[3 * x + c] = Unpremultiply(colours_[3 * x + c], alpha[x]);
        }
      }
    }
    Store(out_y, alpha);
    return true;
  }

 private:
  // The row and the sample position of sample `s` of the row's first pixel,
  // and the step from pixel to pixel.
  const uint8_t* RowOf(uint16_t s) const { return planes_ ? rows_[s] : rows_[0]; }
  uint64_t FirstOf(uint16_t s) const { return planes_ ? 0 : s; }
  uint64_t Step() const { return planes_ ? 1 : layout_.samples; }

  // Sample `s` of every pixel of the row as 8-bit levels.
  void Levels(uint16_t s, uint8_t* out) const {
    decoder_.Levels(RowOf(s), FirstOf(s), Step(), layout_.width, out);
  }

  // Blue, green, red of every pixel of the row into colours_.
  void ComposeColours() {
    const uint32_t width = layout_.width;
    uint8_t* out = colours_.data();
    switch (layout_.model) {
      case Model::kGrey: {
        uint8_t* grey = levels_[0].data();
        Levels(0, grey);
        const bool invert = layout_.photometric == PHOTOMETRIC_MINISWHITE ||
                            layout_.photometric == PHOTOMETRIC_SEPARATED;
        for (uint32_t x = 0; x < width; ++x, out += 3) {
          out[0] = out[1] = out[2] = invert ? static_cast<uint8_t>(255 - grey[x]) : grey[x];
        }
        return;
      }
      case Model::kRgb:
        for (uint16_t s = 0; s < 3; ++s) Levels(s, levels_[s].data());
        for (uint32_t x = 0; x < width; ++x, out += 3) {
          out[0] = levels_[2][x];
          out[1] = levels_[1][x];
          out[2] = levels_[0][x];
        }
        return;
      case Model::kCmyk:
        for (uint16_t s = 0; s < 4; ++s) Levels(s, levels_[s].data());
        for (uint32_t x = 0; x < width; ++x, out += 3) {
          // libtiff's formula for 8-bit inks: black scales the inverse of
          // each of cyan, magenta and yellow.
          const uint32_t white = 255u - levels_[3][x];
          for (int s = 0; s < 3; ++s) {
            out[2 - s] = static_cast<uint8_t>(white * (255u - levels_[s][x]) / 255);
          }
        }
        return;
      case Model::kPalette:
        for (uint32_t x = 0; x < width; ++x, out += 3) {
          const size_t index = decoder_.Raw(RowOf(0), FirstOf(0) + x * Step());
          std::memcpy(out, palette_.data() + 3 * index, 3);
        }
        return;
      case Model::kLab:
        for (uint32_t x = 0; x < width; ++x, out += 3) {
          const auto at = [&](uint16_t s) {
            return std::pair<const uint8_t*, uint64_t>{RowOf(s), FirstOf(s) + x * Step()};
          };
          double lab[3];
          LabOf(layout_, decoder_, {at(0), at(1), at(2)}, lab);
          lab_converter_->Convert(lab[0], lab[1], lab[2], out);
        }
        return;
    }
  }

  // The composed row into the picture, mirrored when the page's columns
  // run right to left.
  void Store(int32_t out_y, const uint8_t* alpha) {
    uint8_t* out = PictureRow(*picture_, out_y);
    uint8_t* alpha_row = alpha ? alpha_plane_->Scanline(out_y) : nullptr;
    const uint32_t width = layout_.width;
    const bool mirrored = layout_.orientation == ORIENTATION_TOPRIGHT ||
                          layout_.orientation == ORIENTATION_BOTRIGHT;
    if (!mirrored) {
      std::memcpy(out, colours_.data(), colours_.size());
      if (alpha_row) std::memcpy(alpha_row, alpha, width);
      return;
    }
    for (uint32_t x = 0; x < width; ++x) {
      std::memcpy(out + 3 * static_cast<size_t>(width - 1 - x), colours_.data() + 3 * x, 3);
      if (alpha_row) alpha_row[width - 1 - x] = alpha[x];
    }
  }

  TIFF* tiff_;
  const SampleLayout& layout_;
  SampleDecoder decoder_;
  ImageBuffer* picture_ = nullptr;
  ImageBuffer* alpha_plane_ = nullptr;
  uint16_t used_ = 0;
  bool planes_ = false;
  std::vector<TiffPlaneRows> sources_;
  std::array<const uint8_t*, 5> rows_{};
  std::array<std::vector<uint8_t>, 5> levels_;  // per sample; alpha in the last
  std::vector<uint8_t> colours_;
  std::vector<uint8_t> palette_;
  std::optional<LabToSrgb> lab_converter_;
};

}  // namespace

TiffAlpha TiffAlphaOf(TIFF* tiff, uint16_t photometric, uint16_t samples, uint16_t colour_samples) {
  if (samples <= colour_samples) return TiffAlpha::kNone;
  uint16_t count = 0;
  uint16_t* types = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &types) && count > 0 && types) {
    if (types[0] == EXTRASAMPLE_ASSOCALPHA) return TiffAlpha::kAssociated;
    if (types[0] == EXTRASAMPLE_UNASSALPHA) return TiffAlpha::kUnassociated;
    return TiffAlpha::kNone;
  }
  if (photometric == PHOTOMETRIC_RGB && samples == 4) return TiffAlpha::kAssociated;
  return TiffAlpha::kNone;
}

bool TiffSamplesAreOurs(TIFF* tiff) {
  SampleLayout layout;
  ReadTags(tiff, layout);
  switch (layout.photometric) {
    case PHOTOMETRIC_CIELAB: case PHOTOMETRIC_ICCLAB:
      return true;
    case PHOTOMETRIC_LOGL: case PHOTOMETRIC_LOGLUV:
      return false;  // libtiff's codec turns these into 8-bit colours
    default:
      break;
  }
  if (layout.sample_format != SAMPLEFORMAT_UINT || layout.bits > 16) return true;
  switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE: case PHOTOMETRIC_MINISBLACK:
      return layout.bits != 8 && !(layout.bits == 1 && layout.samples == 1);
    case PHOTOMETRIC_RGB:
      return layout.bits != 8;
    case PHOTOMETRIC_SEPARATED:
      return layout.bits != 8 || layout.samples - ExtraSampleCount(tiff) < 4;
    case PHOTOMETRIC_PALETTE:
      return layout.samples > 1 ||
             (layout.bits != 1 && layout.bits != 2 && layout.bits != 4 && layout.bits != 8);
    case PHOTOMETRIC_YCBCR:
      // libtiff converts only 8-bit YCbCr and says no more than that it
      // cannot; the sample path names what the page holds.
      return layout.bits != 8;
    default:
      return false;
  }
}

bool ReadTiffSamples(TIFF* tiff, ImageBuffer& picture) {
  SampleLayout layout;
  if (!Describe(tiff, layout)) return false;
  if (picture.PixelFormat() != px24RGB || picture.Width() != static_cast<int64_t>(layout.width) ||
      picture.Height() != static_cast<int64_t>(layout.height)) {
    return ReadFailure("TIFF: the picture for the page was not prepared");
  }
  PageConverter converter(tiff, layout);
  if (!converter.Init(picture)) return false;
  const bool bottom_up = layout.orientation == ORIENTATION_BOTLEFT ||
                         layout.orientation == ORIENTATION_BOTRIGHT;
  for (uint32_t y = 0; y < layout.height; ++y) {
    if (!converter.ConvertRow(y, static_cast<int32_t>(bottom_up ? layout.height - 1 - y : y))) {
      return false;
    }
  }
  return true;
}

}  // namespace quorrel
