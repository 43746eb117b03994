// Windows and OS/2 bitmaps: the 12-byte core header, the 40-byte info header
// and its longer versions (masks, V4, V5); 1, 2, 4 and 8 bits with a colour
// table, 16 and 32 bits with channel masks, 24 bits, RLE8 and RLE4, and
// embedded JPEG or PNG data. Also the bare bitmap that the clipboard holds:
// the same headers, colour table and pixels without the 14-byte file header.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "imageio/formats/bmp_dib.h"
#include "imageio/formats/byte_reader.h"
#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"
#include "imageio/mapped_file.h"
#include "imageio/resolution.h"

namespace quorrel {
namespace {

constexpr uint32_t kRgb = 0;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kJpeg = 4;
constexpr uint32_t kPng = 5;
constexpr uint32_t kAlphaBitFields = 6;

constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kOs2InfoHeaderSize = 64;
// Longer headers than V5 exist nowhere; a bigger value is damage.
constexpr uint32_t kMaxHeaderSize = 1024;

struct DibHeader {
  uint32_t header_size = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool top_down = false;
  int bit_count = 0;
  uint32_t compression = kRgb;
  uint32_t image_size = 0;
  int32_t x_pixels_per_metre = 0;
  int32_t y_pixels_per_metre = 0;
  uint32_t colours_used = 0;
  std::array<uint32_t, 4> masks{};  // red, green, blue, alpha
  bool masks_in_header = false;
};

bool ReadDibHeader(ByteReader& reader, DibHeader& header) {
  size_t start = reader.Position();
  if (!reader.ReadU32Le(header.header_size)) return ReadFailure("BMP: the bitmap header is cut short");
  if (header.header_size == kCoreHeaderSize) {
    uint16_t width, height, planes, bits;
    if (!reader.ReadU16Le(width) || !reader.ReadU16Le(height) || !reader.ReadU16Le(planes) ||
        !reader.ReadU16Le(bits)) {
      return ReadFailure("BMP: the bitmap header is cut short");
    }
    if (width == 0 || height == 0) return ReadFailure("BMP: the width or height is 0");
    header.width = width;
    header.height = height;
    header.bit_count = bits;
    return true;
  }
  if (header.header_size < 16 || header.header_size > kMaxHeaderSize) {
    return ReadFailure("BMP: unknown bitmap header size " + std::to_string(header.header_size));
  }
  if (reader.Size() - start < header.header_size) return ReadFailure("BMP: the bitmap header is cut short");
  // Fields past a short (OS/2 2.x) header are zero.
  uint8_t fields[56] = {};
  std::memcpy(fields, reader.Current() - 4, std::min<size_t>(header.header_size, sizeof fields));
  reader.Skip(header.header_size - 4);
  int32_t width = static_cast<int32_t>(LoadU32Le(fields + 4));
  int32_t height = static_cast<int32_t>(LoadU32Le(fields + 8));
  header.bit_count = LoadU16Le(fields + 14);
  header.compression = LoadU32Le(fields + 16);
  header.image_size = LoadU32Le(fields + 20);
  header.x_pixels_per_metre = static_cast<int32_t>(LoadU32Le(fields + 24));
  header.y_pixels_per_metre = static_cast<int32_t>(LoadU32Le(fields + 28));
  header.colours_used = LoadU32Le(fields + 32);
  if (width <= 0 || height == 0 || height == INT32_MIN) {
    return ReadFailure("BMP: invalid size " + std::to_string(width) + " x " + std::to_string(height));
  }
  header.width = width;
  header.top_down = height < 0;
  header.height = height < 0 ? -static_cast<int64_t>(height) : height;
  // OS/2 2.x numbers Huffman and RLE24 as 3 and 4.
  if (header.header_size == kOs2InfoHeaderSize &&
      (header.compression == kBitFields || header.compression == kJpeg)) {
    return ReadFailure("BMP: OS/2 Huffman and RLE24 compression are not supported");
  }
  // Masks follow in the header from 52 bytes on; the OS/2 2.x header holds
  // other fields there.
  if (header.header_size >= 52 && header.header_size != kOs2InfoHeaderSize) {
    for (int i = 0; i < 3; ++i) header.masks[i] = LoadU32Le(fields + 40 + 4 * i);
    header.masks_in_header = true;
  }
  if (header.header_size >= 56 && header.header_size != kOs2InfoHeaderSize) header.masks[3] = LoadU32Le(fields + 52);
  return true;
}

// One channel of a 16- or 32-bit pixel, scaled from its mask's width to 8
// bits so that the largest value of any width is 255 (a 4-bit 15 and a
// 10-bit 1023 alike): shifting would leave narrow channels dark and drop the
// rounding of wide ones.
class ChannelMask {
 public:
  // False when the mask's bits are not one run.
  bool Set(uint32_t mask) {
    mask_ = mask;
    if (mask == 0) return true;
    shift_ = std::countr_zero(mask);
    field_ = mask >> shift_;
    if ((field_ & (field_ + 1)) != 0) return false;
    if (field_ <= 0xFF) {
      for (uint32_t v = 0; v <= field_; ++v) {
        scale_[v] = static_cast<uint8_t>((v * 255 + field_ / 2) / field_);
      }
    }
    return true;
  }
  bool Present() const { return mask_ != 0; }
  uint8_t Of(uint32_t pixel) const {
    if (mask_ == 0) return 0;
    const uint32_t v = (pixel & mask_) >> shift_;
    if (field_ <= 0xFF) return scale_[v];
    return static_cast<uint8_t>((uint64_t{v} * 255 + field_ / 2) / field_);
  }

 private:
  uint32_t mask_ = 0;
  int shift_ = 0;
  uint32_t field_ = 0;
  std::array<uint8_t, 256> scale_{};
};

// Checks the four masks of a `bits`-wide pixel and sets the channels: each
// mask one run of bits, inside the pixel, sharing no bit with another.
bool SetChannelMasks(const std::array<uint32_t, 4>& masks, int bits, ChannelMask (&channels)[4]) {
  static constexpr const char* kNames[4] = {"red", "green", "blue", "alpha"};
  const uint32_t pixel_bits = bits == 32 ? 0xFFFFFFFFu : (uint32_t{1} << bits) - 1;
  uint32_t taken = 0;
  for (int i = 0; i < 4; ++i) {
    if (!channels[i].Set(masks[i])) {
      return ReadFailure(std::string("BMP: the ") + kNames[i] + " bitfield mask is not one run of bits");
    }
    if ((masks[i] & ~pixel_bits) != 0) {
      return ReadFailure(std::string("BMP: the ") + kNames[i] + " bitfield mask lies outside the " +
                         std::to_string(bits) + "-bit pixel");
    }
    if ((masks[i] & taken) != 0) return ReadFailure("BMP: bitfield masks overlap");
    taken |= masks[i];
  }
  if (masks[0] == 0 && masks[1] == 0 && masks[2] == 0) {
    return ReadFailure("BMP: the bitfield masks of red, green and blue are all 0");
  }
  return true;
}

class DibDecoder {
 public:
  DibDecoder(ByteSpan data, DibKind kind, ImageBuffer& picture)
      : data_(data), kind_(kind), picture_(picture) {}

  bool Decode(size_t header_start, uint64_t pixel_offset, IOParams& params);

 private:
  uint64_t ClipboardPixelOffset(uint64_t after_tables) const;
  bool ReadMasksAndPalette(ByteReader& reader, uint64_t pixel_offset);
  bool DecodeEmbedded(uint64_t pixel_offset, IOParams& params);
  bool DecodeUncompressed(uint64_t pixel_offset);
  bool DecodeRle(uint64_t pixel_offset);
  void WriteRow(int64_t stored_row, const uint8_t* source);
  void WriteIndexRow(int64_t stored_row, const uint8_t* indexes);
  bool ApplyIconMask(uint64_t mask_offset);
  // A 1-bit bitmap is bilevel only when its two colours are black and white
  // (in either order); other colours are kept in a 24-bit picture.
  bool Bilevel() const {
    if (header_.bit_count != 1) return false;
    constexpr ColorTriple kBlack{0, 0, 0};
    constexpr ColorTriple kWhite{255, 255, 255};
    return (palette_[0] == kBlack && palette_[1] == kWhite) ||
           (palette_[0] == kWhite && palette_[1] == kBlack);
  }
  bool Allocate() {
    const PixelFormatValue format = Bilevel() ? px1g : px24RGB;
    if (AllocateDecodedPicture(picture_, header_.width, header_.height, format)) return true;
    return ReadFailure("BMP: a picture of " + std::to_string(header_.width) + " x " +
                       std::to_string(header_.height) + " pixels cannot be held");
  }
  int32_t PictureRowOf(int64_t stored_row) const {
    return static_cast<int32_t>(header_.top_down ? stored_row : header_.height - 1 - stored_row);
  }
  void FillParams(IOParams& params) const;

  ByteSpan data_;
  DibKind kind_;
  ImageBuffer& picture_;
  DibHeader header_;
  std::array<ColorTriple, 256> palette_{};
  ChannelMask channels_[4];
  bool has_alpha_channel_ = false;
  bool alpha_seen_ = false;  // some alpha value was not 0
  std::vector<uint8_t> scratch_;
};

bool DibDecoder::ReadMasksAndPalette(ByteReader& reader, uint64_t pixel_offset) {
  const int bits = header_.bit_count;
  if (header_.compression == kBitFields || header_.compression == kAlphaBitFields) {
    if (bits != 16 && bits != 32) {
      return ReadFailure("BMP: bitfields on a " + std::to_string(bits) + "-bit bitmap");
    }
    if (!header_.masks_in_header) {
      int count = header_.compression == kAlphaBitFields ? 4 : 3;
      for (int i = 0; i < count; ++i) {
        if (!reader.ReadU32Le(header_.masks[i])) return ReadFailure("BMP: the bitfield masks are cut short");
      }
    }
  } else if (bits == 16) {
    header_.masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (bits == 32) {
    // The fourth byte of a plain 32-bit pixel is alpha when files fill it.
    uint32_t alpha = header_.masks[3] != 0 ? header_.masks[3] : 0xFF000000u;
    header_.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, alpha};
  }
  if (bits == 16 || bits == 32) {
    if (!SetChannelMasks(header_.masks, bits, channels_)) return false;
    has_alpha_channel_ = channels_[3].Present();
  }

  if (bits > 8) return true;
  const size_t entry_size = header_.header_size == kCoreHeaderSize ? 3 : 4;
  size_t count = size_t{1} << bits;
  if (header_.colours_used != 0 && header_.colours_used < count) count = header_.colours_used;
  // A colour table cut short by the pixels or by the end of the data leaves
  // black entries.
  size_t room = reader.Remaining();
  if (pixel_offset >= reader.Position()) {
    room = std::min<uint64_t>(room, pixel_offset - reader.Position());
  }
  count = std::min(count, room / entry_size);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = reader.Current();
    palette_[i] = ColorTriple{entry[0], entry[1], entry[2]};
    reader.Skip(entry_size);
  }
  if (bits == 1 && count == 0) {
    palette_[0] = ColorTriple{0, 0, 0};
    palette_[1] = ColorTriple{255, 255, 255};
  }
  return true;
}

bool DibDecoder::Decode(size_t header_start, uint64_t pixel_offset, IOParams& params) {
  ByteReader reader(data_);
  if (!reader.Seek(header_start) || !ReadDibHeader(reader, header_)) return false;
  if (kind_ == DibKind::kIconImage) {
    // The stored height covers the colour bitmap and the AND mask.
    header_.height /= 2;
    header_.top_down = false;
    if (header_.height < 1) return ReadFailure("BMP: an icon image of height 1 has no room for its mask");
  }
  if (header_.compression == kJpeg || header_.compression == kPng) {
    return DecodeEmbedded(pixel_offset ? pixel_offset : reader.Position(), params);
  }
  switch (header_.bit_count) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    case 64: return ReadFailure("BMP: 64 bits per pixel are not supported");
    default:
      return ReadFailure("BMP: invalid depth of " + std::to_string(header_.bit_count) + " bits per pixel");
  }
  if (!ReadMasksAndPalette(reader, pixel_offset)) return false;
  if (kind_ == DibKind::kClipboard) pixel_offset = ClipboardPixelOffset(reader.Position());
  // An offset that points into the headers is damage; the pixels then follow
  // the colour table as they do in files without a file header.
  if (pixel_offset < reader.Position()) pixel_offset = reader.Position();
  if (pixel_offset >= data_.size()) {
    return ReadFailure("BMP: no pixel data (the pixel offset lies past the end)");
  }

  FillParams(params);
  bool decoded = false;
  switch (header_.compression) {
    case kRgb:
    case kBitFields:
    case kAlphaBitFields:
      decoded = DecodeUncompressed(pixel_offset);
      break;
    case kRle8:
    case kRle4:
      if (header_.bit_count != (header_.compression == kRle8 ? 8 : 4)) {
        return ReadFailure(std::string("BMP: ") + (header_.compression == kRle8 ? "RLE8" : "RLE4") +
                           " compression on a " + std::to_string(header_.bit_count) + "-bit bitmap");
      }
      decoded = DecodeRle(pixel_offset);
      break;
    default:
      return ReadFailure("BMP: unknown compression " + std::to_string(header_.compression));
  }
  if (!decoded) return false;

  if (kind_ == DibKind::kIconImage && !alpha_seen_) {
    int64_t colour_bytes = RowStrideFor(header_.width, header_.bit_count) * header_.height;
    ApplyIconMask(pixel_offset + static_cast<uint64_t>(colour_bytes));
  }
  // An alpha channel left at zero everywhere is unused, not invisible.
  if (!alpha_seen_ && kind_ != DibKind::kIconImage) picture_.DropAlphaPlane(false, 0);
  KeepAlphaOnlyIfTransparent(picture_);
  params.bmp_alpha = picture_.HasAlphaPlane();
  if (params.bmp_alpha) params.samples_per_pixel = 4;
  return true;
}

// Where the pixels of a bare clipboard bitmap start. They follow the colour
// table, except that programs writing a V4 or V5 header with bitfields often
// repeat the three masks after it: when the data is longer than the pixels
// by exactly those 12 bytes, the pixels are the last bytes.
uint64_t DibDecoder::ClipboardPixelOffset(uint64_t after_tables) const {
  if (!header_.masks_in_header || header_.compression != kBitFields) return after_tables;
  int64_t pixel_bytes;
  if (!CheckedMultiply(RowStrideFor(header_.width, header_.bit_count), header_.height, pixel_bytes)) {
    return after_tables;
  }
  constexpr uint64_t kRepeatedMasks = 12;
  if (after_tables <= data_.size() && data_.size() - after_tables == pixel_bytes + kRepeatedMasks) {
    return after_tables + kRepeatedMasks;
  }
  return after_tables;
}

bool DibDecoder::DecodeEmbedded(uint64_t pixel_offset, IOParams& params) {
  if (pixel_offset >= data_.size()) return ReadFailure("BMP: the embedded picture lies past the end");
  ByteSpan rest = data_.subspan(static_cast<size_t>(pixel_offset));
  if (header_.image_size != 0 && header_.image_size < rest.size()) {
    rest = rest.first(header_.image_size);
  }
  const bool jpeg = header_.compression == kJpeg;
  const bool read = jpeg ? ReadJpeg(rest, picture_, params) : ReadPng(rest, picture_, params);
  params.bmp_compression = static_cast<int>(header_.compression);
  if (!read) {
    return ReadFailure(std::string("BMP: the embedded ") + (jpeg ? "JPEG" : "PNG") +
                       " picture could not be decoded");
  }
  return true;
}

void DibDecoder::FillParams(IOParams& params) const {
  params.width = static_cast<int>(header_.width);
  params.height = static_cast<int>(header_.height);
  if (header_.bit_count <= 8) {
    params.bits_per_sample = header_.bit_count;
    params.samples_per_pixel = 1;
  } else {
    params.bits_per_sample = 8;
    params.samples_per_pixel = 3;
  }
  auto dpi = [](int32_t per_metre) {
    return per_metre > 0 ? DpiFromPixelsPerMetre(per_metre) : 0;
  };
  params.dpi_x = dpi(header_.x_pixels_per_metre);
  params.dpi_y = dpi(header_.y_pixels_per_metre);
  params.bmp_version =
      header_.header_size == kCoreHeaderSize ? BmpVersion::kOs2 : BmpVersion::kWindows3;
  params.bmp_compression = static_cast<int>(header_.compression);
  params.bmp_alpha = false;
}

void DibDecoder::WriteIndexRow(int64_t stored_row, const uint8_t* indexes) {
  uint8_t* row = PictureRow(picture_, PictureRowOf(stored_row));
  ExpandIndexes(indexes, static_cast<int32_t>(header_.width), palette_.data(), row);
}

void DibDecoder::WriteRow(int64_t stored_row, const uint8_t* source) {
  const int32_t width = static_cast<int32_t>(header_.width);
  const int32_t y = PictureRowOf(stored_row);
  uint8_t* row = PictureRow(picture_, y);
  switch (header_.bit_count) {
    case 1:
      if (Bilevel()) {
        WriteBilevelRow(source, width, !SecondIsLighter(palette_[0], palette_[1]), row);
        return;
      }
      [[fallthrough]];
    case 2:
    case 4:
    case 8:
      UnpackSamples(source, header_.bit_count, width, scratch_.data());
      ExpandIndexes(scratch_.data(), width, palette_.data(), row);
      return;
    case 24:
      std::memcpy(row, source, static_cast<size_t>(width) * 3);
      return;
    default:
      break;
  }
  uint8_t* alpha = has_alpha_channel_ ? picture_.AlphaPlane()->Scanline(y) : nullptr;
  const int bytes = header_.bit_count / 8;
  uint8_t alpha_or = 0;
  for (int32_t x = 0; x < width; ++x) {
    uint32_t pixel = bytes == 2 ? LoadU16Le(source) : LoadU32Le(source);
    source += bytes;
    row[0] = channels_[2].Of(pixel);
    row[1] = channels_[1].Of(pixel);
    row[2] = channels_[0].Of(pixel);
    row += 3;
    if (alpha != nullptr) {
      alpha[x] = channels_[3].Of(pixel);
      alpha_or |= alpha[x];
    }
  }
  alpha_seen_ = alpha_seen_ || alpha_or != 0;
}

bool DibDecoder::DecodeUncompressed(uint64_t pixel_offset) {
  const int64_t stride = RowStrideFor(header_.width, header_.bit_count);
  const int64_t last_row_bytes = RowDataLengthFor(header_.width, header_.bit_count);
  int64_t needed;
  // The padding of the last row may be missing.
  if (!CheckedMultiply(stride, header_.height - 1, needed) ||
      !CheckedAdd(needed, last_row_bytes, needed) ||
      static_cast<uint64_t>(needed) > data_.size() - pixel_offset) {
    return ReadFailure("BMP: the pixel data is cut short");
  }
  if (!Allocate()) return false;
  scratch_.resize(static_cast<size_t>(header_.width));
  const uint8_t* source = data_.data() + pixel_offset;
  // Rows already decoded are let go as the decoding moves on, so that a
  // large file is not held in memory whole beside its picture.
  constexpr int64_t kReleaseStep = 8 << 20;
  int64_t released = 0;
  for (int64_t i = 0; i < header_.height; ++i) {
    WriteRow(i, source + i * stride);
    const int64_t done = (i + 1) * stride;
    if (done - released >= kReleaseStep) {
      ReleaseConsumedBytes({source + released, static_cast<size_t>(done - released)});
      released = done;
    }
  }
  return true;
}

// RLE8 and RLE4 as the bitmap format defines them: runs and literal groups
// that stop at the row's end, with escapes for end of line, end of bitmap and
// a jump (delta) right and up. Pixels that no code reaches take colour 0.
bool DibDecoder::DecodeRle(uint64_t pixel_offset) {
  if (!Allocate()) return false;
  const bool four_bit = header_.compression == kRle4;
  const int64_t width = header_.width;
  ByteReader reader(data_);
  reader.Seek(pixel_offset);
  std::vector<uint8_t> indexes(static_cast<size_t>(width), 0);
  int64_t x = 0;
  int64_t y = 0;
  auto next_row = [&]() {
    WriteIndexRow(y, indexes.data());
    std::fill(indexes.begin(), indexes.end(), 0);
    ++y;
    x = 0;
  };
  while (y < header_.height) {
    uint8_t count, value;
    if (!reader.ReadU8(count) || !reader.ReadU8(value)) {
      return ReadFailure("BMP: the RLE data ends before the last row");
    }
    if (count > 0) {
      int64_t end = std::min<int64_t>(x + count, width);
      if (four_bit) {
        for (int64_t i = 0; x + i < end; ++i) indexes[x + i] = (i & 1) ? (value & 0x0F) : (value >> 4);
      } else if (x < end) {
        std::fill(indexes.begin() + x, indexes.begin() + end, value);
      }
      x += count;
      continue;
    }
    switch (value) {
      case 0:
        next_row();
        break;
      case 1:
        while (y < header_.height) next_row();
        return true;
      case 2: {
        uint8_t dx, dy;
        if (!reader.ReadU8(dx) || !reader.ReadU8(dy)) return ReadFailure("BMP: the RLE data is cut short");
        int64_t column = x + dx;
        for (int i = 0; i < dy && y < header_.height; ++i) next_row();
        x = column;
        break;
      }
      default: {
        const int64_t bytes = four_bit ? (value + 1) / 2 : value;
        ByteSpan literal;
        if (!reader.ReadBytes(bytes, literal)) return ReadFailure("BMP: the RLE data is cut short");
        if (bytes & 1) reader.Skip(1);  // groups end on a 16-bit boundary
        for (int64_t i = 0; i < value && x + i < width; ++i) {
          indexes[x + i] = four_bit ? ((i & 1) ? (literal[i / 2] & 0x0F) : (literal[i / 2] >> 4))
                                    : literal[i];
        }
        x += value;
        break;
      }
    }
  }
  return true;
}

// The AND mask of an icon image: 1 bit per pixel, rows bottom-up and padded
// to 32 bits, 1 meaning transparent. A missing mask leaves the image opaque.
bool DibDecoder::ApplyIconMask(uint64_t mask_offset) {
  const int64_t stride = RowStrideFor(header_.width, 1);
  int64_t needed;
  if (!CheckedMultiply(stride, header_.height, needed) || mask_offset > data_.size() ||
      static_cast<uint64_t>(needed) > data_.size() - mask_offset) {
    picture_.DropAlphaPlane(false, 0);
    return false;
  }
  const uint8_t* mask = data_.data() + mask_offset;
  ImageBuffer* plane = picture_.AlphaPlane();
  for (int64_t i = 0; i < header_.height; ++i) {
    const uint8_t* bits = mask + i * stride;
    uint8_t* alpha = plane->Scanline(PictureRowOf(i));
    for (int64_t x = 0; x < header_.width; ++x) {
      alpha[x] = ((bits[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
    }
  }
  return true;
}

}  // namespace

bool DecodeDib(ByteSpan data, size_t header_start, uint64_t pixel_offset, DibKind kind,
               ImageBuffer& picture, IOParams& params) {
  DibDecoder decoder(data, kind, picture);
  if (decoder.Decode(header_start, pixel_offset, params)) return true;
  picture.ReleaseImage(true);
  return false;
}

bool ReadBmp(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  ClearReadFailure();
  constexpr size_t kFileHeaderSize = 14;
  if (data.size() < kFileHeaderSize + 4 || data[0] != 'B' || data[1] != 'M') {
    picture.ReleaseImage(true);
    return ReadFailure("BMP: no bitmap file header");
  }
  uint32_t pixel_offset = LoadU32Le(data.data() + 10);
  return DecodeDib(data, kFileHeaderSize, pixel_offset, DibKind::kBitmapFile, picture, params);
}

bool ReadDib(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  ClearReadFailure();
  return DecodeDib(data, 0, 0, DibKind::kClipboard, picture, params);
}

}  // namespace quorrel
