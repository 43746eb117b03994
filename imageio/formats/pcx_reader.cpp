// PC Paintbrush files, versions 0 to 5: 1 bit in 1 to 4 planes, 2 and 4 bits
// with the header palette, 8 bits with the 256-colour palette at the end of
// the file, and 8 bits in 3 planes (24-bit colour). The fourth plane of an
// 8-bit 4-plane file is not part of the published format and is ignored.

#include <array>
#include <cstring>
#include <vector>

#include "imageio/formats/byte_reader.h"
#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kTrailingPaletteSize = 769;  // marker 0x0C and 256 RGB triples

// The colours of version 3 files, which carry no palette of their own.
constexpr uint8_t kDefaultEgaPalette[16][3] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},    {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},   {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},  {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};

struct PcxHeader {
  int version = 0;
  bool compressed = false;
  int bits_per_pixel = 0;
  int64_t width = 0;
  int64_t height = 0;
  int dpi_x = 0;
  int dpi_y = 0;
  int planes = 0;
  int64_t bytes_per_line = 0;
};

bool ReadHeader(ByteSpan data, PcxHeader& header) {
  if (data.size() < kHeaderSize || data[0] != 0x0A) return false;
  const uint8_t* h = data.data();
  header.version = h[1];
  if (header.version > 5) return false;
  if (h[2] > 1) return false;
  header.compressed = h[2] == 1;
  header.bits_per_pixel = h[3];
  const int xmin = LoadU16Le(h + 4), ymin = LoadU16Le(h + 6);
  const int xmax = LoadU16Le(h + 8), ymax = LoadU16Le(h + 10);
  if (xmax < xmin || ymax < ymin) return false;
  header.width = int64_t{xmax} - xmin + 1;
  header.height = int64_t{ymax} - ymin + 1;
  header.dpi_x = LoadU16Le(h + 12);
  header.dpi_y = LoadU16Le(h + 14);
  header.planes = h[65];
  header.bytes_per_line = LoadU16Le(h + 66);
  const int bits = header.bits_per_pixel, planes = header.planes;
  const bool supported = (bits == 1 && planes >= 1 && planes <= 4) ||
                         ((bits == 2 || bits == 4) && planes == 1) ||
                         (bits == 8 && (planes == 1 || planes == 3 || planes == 4));
  if (!supported) return false;
  // A line too short for the width is damage.
  return header.bytes_per_line >= RowDataLengthFor(header.width, bits);
}

// The run-length stream: a byte with both top bits set repeats the next byte
// (its low six bits times). Runs may go on into the next line.
class RleLineReader {
 public:
  RleLineReader(ByteSpan data, bool compressed) : data_(data), compressed_(compressed) {}

  bool ReadLine(uint8_t* line, size_t length) {
    if (!compressed_) {
      if (data_.size() - position_ < length) return false;
      std::memcpy(line, data_.data() + position_, length);
      position_ += length;
      return true;
    }
    size_t filled = 0;
    while (filled < length) {
      if (pending_ > 0) {
        size_t count = std::min(pending_, length - filled);
        std::memset(line + filled, pending_value_, count);
        filled += count;
        pending_ -= count;
        continue;
      }
      if (position_ >= data_.size()) return false;
      uint8_t code = data_[position_++];
      if ((code & 0xC0) != 0xC0) {
        line[filled++] = code;
        continue;
      }
      if (position_ >= data_.size()) return false;
      pending_ = code & 0x3F;
      pending_value_ = data_[position_++];
    }
    return true;
  }

 private:
  ByteSpan data_;
  bool compressed_;
  size_t position_ = 0;
  size_t pending_ = 0;
  uint8_t pending_value_ = 0;
};

void BuildPalette(ByteSpan data, const PcxHeader& header, std::array<ColorTriple, 256>& palette) {
  if (header.bits_per_pixel == 8 && header.planes == 1) {
    const size_t at = data.size() - kTrailingPaletteSize;
    if (data.size() >= kHeaderSize + kTrailingPaletteSize && data[at] == 0x0C) {
      for (int i = 0; i < 256; ++i) {
        const uint8_t* rgb = data.data() + at + 1 + 3 * i;
        palette[i] = ColorTriple{rgb[2], rgb[1], rgb[0]};
      }
    } else {
      // Files without the palette are grey.
      for (int i = 0; i < 256; ++i) {
        palette[i] = ColorTriple{uint8_t(i), uint8_t(i), uint8_t(i)};
      }
    }
    return;
  }
  for (int i = 0; i < 16; ++i) {
    const uint8_t* rgb = header.version == 3 ? kDefaultEgaPalette[i] : data.data() + 16 + 3 * i;
    palette[i] = ColorTriple{rgb[2], rgb[1], rgb[0]};
  }
}

void FillParams(const PcxHeader& header, IOParams& params) {
  params.width = static_cast<int>(header.width);
  params.height = static_cast<int>(header.height);
  params.bits_per_sample = header.bits_per_pixel;
  params.samples_per_pixel = header.planes;
  params.dpi_x = header.dpi_x;
  params.dpi_y = header.dpi_y;
  params.pcx_version = header.version;
  params.pcx_compressed = header.compressed;
}

bool DecodePcx(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  PcxHeader header;
  if (!ReadHeader(data, header)) return false;
  FillParams(header, params);
  const int64_t line_length = header.bytes_per_line * header.planes;
  // Uncompressed data must hold every line; compressed data at least one
  // byte per 63 line bytes.
  int64_t minimum;
  if (!CheckedMultiply(line_length, header.height, minimum)) return false;
  if (header.compressed) minimum /= 63;
  if (minimum > static_cast<int64_t>(data.size() - kHeaderSize)) return false;

  const bool bilevel = header.bits_per_pixel == 1 && header.planes == 1;
  if (!AllocateDecodedPicture(picture, header.width, header.height, bilevel ? px1g : px24RGB)) {
    return false;
  }
  std::array<ColorTriple, 256> palette{};
  BuildPalette(data, header, palette);

  const int32_t width = static_cast<int32_t>(header.width);
  const size_t plane_length = static_cast<size_t>(header.bytes_per_line);
  std::vector<uint8_t> line(static_cast<size_t>(line_length));
  std::vector<uint8_t> indexes(static_cast<size_t>(width));
  std::vector<uint8_t> plane_bits(static_cast<size_t>(width));
  RleLineReader reader(data.subspan(kHeaderSize), header.compressed);
  for (int32_t y = 0; y < picture.Height(); ++y) {
    if (!reader.ReadLine(line.data(), line.size())) return false;
    uint8_t* row = PictureRow(picture, y);
    if (bilevel) {
      WriteBilevelRow(line.data(), width, false, row);
    } else if (header.bits_per_pixel == 8 && header.planes >= 3) {
      const uint8_t* red = line.data();
      const uint8_t* green = red + plane_length;
      const uint8_t* blue = green + plane_length;
      for (int32_t x = 0; x < width; ++x) {
        row[3 * x] = blue[x];
        row[3 * x + 1] = green[x];
        row[3 * x + 2] = red[x];
      }
    } else if (header.bits_per_pixel == 1) {
      // Plane k gives bit k of the palette index.
      std::memset(indexes.data(), 0, indexes.size());
      for (int k = 0; k < header.planes; ++k) {
        UnpackSamples(line.data() + k * plane_length, 1, width, plane_bits.data());
        for (int32_t x = 0; x < width; ++x) indexes[x] |= plane_bits[x] << k;
      }
      ExpandIndexes(indexes.data(), width, palette.data(), row);
    } else {
      UnpackSamples(line.data(), header.bits_per_pixel, width, indexes.data());
      ExpandIndexes(indexes.data(), width, palette.data(), row);
    }
  }
  return true;
}

}  // namespace

bool ReadPcx(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  if (DecodePcx(data, picture, params)) return true;
  picture.ReleaseImage(true);
  return false;
}

}  // namespace quorrel
