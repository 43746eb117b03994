// Targa files: colour-mapped, true-colour and grey images (types 1, 2, 3) and
// their run-length forms (9, 10, 11); 8, 15, 16, 24 and 32-bit pixels, grey
// with alpha in 16 bits, colour maps of 15, 16, 24 or 32-bit entries, either
// origin and either direction.

#include <array>
#include <cstring>
#include <vector>

#include "imageio/formats/byte_reader.h"
#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

// The fixed header size. The image ID of id_length bytes follows it, then the colour map, then the
// pixels.
constexpr size_t kHeaderSize = 18;

struct TargaHeader {
  int image_type = 0;
  int colour_map_type = 0;
  int map_first = 0;
  int map_length = 0;
  int map_entry_bits = 0;
  int64_t width = 0;
  int64_t height = 0;
  int pixel_bits = 0;
  int alpha_bits = 0;
  bool right_to_left = false;
  bool top_to_bottom = false;

  // Run-length types 9, 10 and 11 map to 1, 2 and 3.
  int BaseType() const { return image_type & 7; }  // 1, 2 or 3
  bool RunLength() const { return image_type >= 9; }
  // A 16-bit grey pixel is a level byte followed by an alpha byte.
  bool GreyWithAlpha() const { return BaseType() == 3 && pixel_bits == 16; }
  // 15 bits round up to 2 bytes, like 16.
  int PixelBytes() const { return (pixel_bits + 7) / 8; }
};

// Colour and alpha of a 15/16, 24 or 32-bit value stored blue first.
struct Colour {
  ColorTriple triple;
  uint8_t alpha = 255;
};

// Maps 0..31 onto 0..255 with rounding: 31 gives 255, 16 gives (4080 + 15) / 31 = 132, and 1 gives
// 8.
constexpr uint8_t Scale5(uint32_t v) { return static_cast<uint8_t>((v * 255 + 15) / 31); }

Colour ColourOf(const uint8_t* p, int bits) {
  // A 15 or 16-bit value is little-endian, read as three five-bit fields from the low bits up, and
  // its top bit decides full or no alpha.
  if (bits <= 16) {
    const uint16_t v = LoadU16Le(p);
    return Colour{{Scale5(v & 0x1F), Scale5((v >> 5) & 0x1F), Scale5((v >> 10) & 0x1F)},
                  static_cast<uint8_t>(v & 0x8000 ? 255 : 0)};
  }
  // 24 and 32-bit values keep their byte order, and only 32 bits carry an alpha byte.
  return Colour{{p[0], p[1], p[2]}, bits == 32 ? p[3] : uint8_t{255}};
}

bool ReadHeader(ByteReader& reader, TargaHeader& header) {
  if (reader.Size() < kHeaderSize) return ReadFailure("TGA: the header is cut short");
  const uint8_t* h = reader.Current();
  const int id_length = h[0];
  header.colour_map_type = h[1];
  header.image_type = h[2];
  header.map_first = LoadU16Le(h + 3);
  header.map_length = LoadU16Le(h + 5);
  header.map_entry_bits = h[7];
  header.width = LoadU16Le(h + 12);
  header.height = LoadU16Le(h + 14);
  header.pixel_bits = h[16];
  header.alpha_bits = h[17] & 0x0F;
  header.right_to_left = (h[17] & 0x10) != 0;
  header.top_to_bottom = (h[17] & 0x20) != 0;
  // Position is checked afterwards, so a Skip past the end shows up as a mismatch rather than as a
  // silent success.
  reader.Skip(kHeaderSize + id_length);  // the image ID is skipped
  if (reader.Position() != kHeaderSize + static_cast<size_t>(id_length)) {
    return ReadFailure("TGA: the image ID is cut short");
  }

  switch (header.image_type) {
    case 1: case 2: case 3: case 9: case 10: case 11: break;
    default: return ReadFailure("TGA: unknown image type " + std::to_string(header.image_type));
  }
  if (header.colour_map_type > 1) {
    return ReadFailure("TGA: unknown colour map type " + std::to_string(header.colour_map_type));
  }
  if (header.width == 0 || header.height == 0) return ReadFailure("TGA: the width or height is 0");
  const int bits = header.pixel_bits;
  const auto unsupported_depth = [&](const char* kind) {
    return ReadFailure("TGA: " + std::to_string(bits) + " bits per pixel in a " + kind + " image");
  };
  // Depth rules per base type: colour-mapped needs 8 bits, true colour 15, 16, 24 or 32, and grey
  // 8 or 16.
  switch (header.BaseType()) {
    case 1:
      if (header.colour_map_type != 1) return ReadFailure("TGA: a colour-mapped image without colour map");
      if (bits != 8) return unsupported_depth("colour-mapped");
      break;
    case 2:
      if (bits != 15 && bits != 16 && bits != 24 && bits != 32) return unsupported_depth("true-colour");
      break;
    default:
      if (bits != 8 && bits != 16) return unsupported_depth("grey");
      break;
  }
  // Entry sizes are checked only when the map is used. ReadColourMap still reads past a map that
  // sits beside true colour.
  if (header.colour_map_type == 1 && header.BaseType() == 1) {
    const int entry = header.map_entry_bits;
    if (entry != 15 && entry != 16 && entry != 24 && entry != 32) {
      return ReadFailure("TGA: colour map entries of " + std::to_string(entry) + " bits");
    }
  }
  return true;
}

class TargaDecoder {
 public:
  TargaDecoder(ByteSpan data, ImageBuffer& picture) : reader_(data), picture_(picture) {}

  bool Decode(IOParams& params) {
    // The order follows the file: the header, then the colour map, then the pixels. FillParams
    // must run before the rows, because it sets has_alpha_. EnoughData runs before the allocation,
    // so a short file does not reserve a full picture.
    if (!ReadHeader(reader_, header_)) return false;
    if (!ReadColourMap()) return ReadFailure("TGA: the colour map is cut short");
    FillParams(params);
    if (!EnoughData()) return ReadFailure("TGA: the pixel data is cut short");
    if (!AllocateDecodedPicture(picture_, header_.width, header_.height, px24RGB)) {
      return ReadFailure("TGA: a picture of " + std::to_string(header_.width) + " x " +
                         std::to_string(header_.height) + " pixels cannot be held");
    }
    const int32_t width = picture_.Width();
    raw_row_.resize(static_cast<size_t>(width) * header_.PixelBytes());
    for (int64_t i = 0; i < header_.height; ++i) {
      if (!ReadRawRow()) return ReadFailure("TGA: the pixel data is cut short");
      // Rows are stored bottom-up unless the descriptor says top-to-bottom, so i = 0 then goes to
      // row height - 1.
      WriteRow(static_cast<int32_t>(header_.top_to_bottom ? i : header_.height - 1 - i));
    }
    // has_alpha_ only says the file could carry alpha. An alpha plane that turns out all 0 or all
    // 255 is dropped, and then samples_per_pixel keeps the value that FillParams gave it.
    if (has_alpha_) KeepAlphaOnlyIfTransparent(picture_);
    if (picture_.HasAlphaPlane()) params.samples_per_pixel = header_.BaseType() == 3 ? 2 : 4;
    return true;
  }

 private:
  bool ReadColourMap() {
    if (header_.colour_map_type == 0) return true;
    const int entry_bytes = (header_.map_entry_bits + 7) / 8;
    ByteSpan map;
    // The map bytes are consumed even when unused, so that the reader ends up at the pixel data.
    if (!reader_.ReadBytes(int64_t{header_.map_length} * entry_bytes, map)) return false;
    if (header_.BaseType() != 1) return true;  // a map beside true colour is skipped
    for (int i = 0; i < header_.map_length; ++i) {
      const int index = header_.map_first + i;
      // Entries placed past 255 cannot be reached by an 8-bit index. Indexes that the map does not
      // cover keep their initial colour, with alpha 255.
      if (index > 255) break;
      map_[index] = ColourOf(map.data() + i * entry_bytes, header_.map_entry_bits);
    }
    return true;
  }

  void FillParams(IOParams& params) {
    params.width = static_cast<int>(header_.width);
    params.height = static_cast<int>(header_.height);
    const int bits = header_.pixel_bits;
    // 15 and 16-bit colour counts as five bits a sample, and grey with alpha as eight.
    params.bits_per_sample = (bits == 15 || bits == 16) && !header_.GreyWithAlpha() ? 5 : 8;
    params.samples_per_pixel = header_.BaseType() == 2 ? 3 : 1;
    // Attribute bits in the descriptor make the fourth byte (or the top bit
    // of 16) alpha. The second byte of a 16-bit grey pixel can only be alpha:
    // it counts as such also where writers leave the attribute bits at 0.
    const int colour_bits = header_.BaseType() == 1 ? header_.map_entry_bits : bits;
    // For colour-mapped images the map entry size decides alpha, and otherwise the pixel size
    // does. Alpha is only possible when the descriptor gives attribute bits and the size is 16 or
    // 32.
    has_alpha_ = header_.GreyWithAlpha() ||
                 (header_.alpha_bits > 0 && header_.BaseType() != 3 &&
                  (colour_bits == 32 || colour_bits == 16));
  }

  bool EnoughData() const {
    int64_t bytes;
    // Width and height are at most 65535 each, so their product fits. The multiply by the pixel
    // size is checked.
    if (!CheckedMultiply(header_.width * header_.height, header_.PixelBytes(), bytes)) return false;
    // A packet of up to 128 pixels takes at least two bytes.
    if (header_.RunLength()) bytes = header_.width * header_.height / 128 * 2;
    return static_cast<uint64_t>(bytes) <= reader_.Remaining();
  }

  // The next stored row of pixel values; runs may go on into the next row.
  bool ReadRawRow() {
    const int pixel_bytes = header_.PixelBytes();
    const size_t row_bytes = raw_row_.size();
    if (!header_.RunLength()) {
      ByteSpan row;
      if (!reader_.ReadBytes(row_bytes, row)) return false;
      std::memcpy(raw_row_.data(), row.data(), row_bytes);
      return true;
    }
    size_t filled = 0;
    while (filled < row_bytes) {
      if (packet_left_ == 0) {
        uint8_t packet;
        if (!reader_.ReadU8(packet)) return false;
        // The low seven bits hold the count minus one, so 0x83 gives a run of four copies of one
        // value, and 0x03 gives four literal values.
        packet_left_ = (packet & 0x7F) + 1;
        packet_repeats_ = (packet & 0x80) != 0;
        if (packet_repeats_) {
          ByteSpan value;
          if (!reader_.ReadBytes(pixel_bytes, value)) return false;
          std::memcpy(run_value_.data(), value.data(), pixel_bytes);
        }
      }
      // A packet that reaches past the row end is split. packet_left_ and run_value_ carry the
      // rest into the next call.
      const size_t count = std::min<size_t>(packet_left_, (row_bytes - filled) / pixel_bytes);
      if (packet_repeats_) {
        uint8_t* out = raw_row_.data() + filled;
        switch (pixel_bytes) {
          case 1: std::memset(out, run_value_[0], count); break;
          case 2: RepeatPixel<2>(out, count); break;
          case 3: RepeatPixel<3>(out, count); break;
          default: RepeatPixel<4>(out, count); break;
        }
      } else {
        ByteSpan values;
        if (!reader_.ReadBytes(count * pixel_bytes, values)) return false;
        std::memcpy(raw_row_.data() + filled, values.data(), values.size());
      }
      filled += count * pixel_bytes;
      packet_left_ -= count;
    }
    return true;
  }

  // Turns the raw row into px24RGB row y, and writes alpha when has_alpha_ is set.
  void WriteRow(int32_t y) {
    const int32_t width = picture_.Width();
    const int bits = header_.pixel_bits;
    const int pixel_bytes = header_.PixelBytes();
    const uint8_t* source = raw_row_.data();
    uint8_t* row = PictureRow(picture_, y);
    uint8_t* alpha = has_alpha_ ? picture_.AlphaPlane()->Scanline(y) : nullptr;
    // Stored pixel x lands at column x, or at the mirrored column for
    // right-to-left files.
    const int32_t first = header_.right_to_left ? width - 1 : 0;
    // For right-to-left files, stored pixel 0 lands in the last column and the columns then go
    // downwards.
    const int32_t step = header_.right_to_left ? -1 : 1;
    int32_t column = first;
    switch (header_.BaseType()) {
      case 1:
        for (int32_t x = 0; x < width; ++x, column += step) {
          // A pixel is one byte here, so source[x] indexes the 256-entry map directly.
          const Colour& colour = map_[source[x]];
          PutColour(row + 3 * column, colour.triple);
          if (alpha != nullptr) alpha[column] = colour.alpha;
        }
        break;
      case 2:
        if (bits >= 24) {
          for (int32_t x = 0; x < width; ++x, column += step, source += pixel_bytes) {
            uint8_t* out = row + 3 * column;
            out[0] = source[0];
            out[1] = source[1];
            out[2] = source[2];
            // Alpha is only set for 32-bit pixels, so source[3] lies inside the pixel.
            if (alpha != nullptr) alpha[column] = source[3];
          }
        } else {
          for (int32_t x = 0; x < width; ++x, column += step, source += pixel_bytes) {
            const Colour colour = ColourOf(source, bits);
            PutColour(row + 3 * column, colour.triple);
            if (alpha != nullptr) alpha[column] = colour.alpha;
          }
        }
        break;
      default:
        for (int32_t x = 0; x < width; ++x, column += step, source += pixel_bytes) {
          uint8_t* out = row + 3 * column;
          out[0] = out[1] = out[2] = source[0];
          // Alpha is only set for 16-bit grey, so source[1] is the alpha byte.
          if (alpha != nullptr) alpha[column] = source[1];
        }
        break;
    }
  }

  // Copies the saved run value count times, kBytes bytes at a time.
  template <int kBytes>
  void RepeatPixel(uint8_t* out, size_t count) const {
    for (size_t i = 0; i < count; ++i, out += kBytes) std::memcpy(out, run_value_.data(), kBytes);
  }

  static void PutColour(uint8_t* out, const ColorTriple& triple) {
    out[0] = triple.blue;
    out[1] = triple.green;
    out[2] = triple.red;
  }

  ByteReader reader_;
  ImageBuffer& picture_;
  TargaHeader header_;
  // Indexed by the pixel byte; entries start as black with alpha 255.
  std::array<Colour, 256> map_{};
  bool has_alpha_ = false;
  std::vector<uint8_t> raw_row_;
  // The pixels still owed by the current packet; the count survives across rows.
  size_t packet_left_ = 0;
  bool packet_repeats_ = false;
  std::array<uint8_t, 4> run_value_{};
};

}  // namespace

bool ReadTarga(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  // Cleared here, so a reason left over from an earlier file cannot stand for this one.
  ClearReadFailure();
  TargaDecoder decoder(data, picture);
  if (decoder.Decode(params)) return true;
  // On failure no partly decoded picture is left behind.
  picture.ReleaseImage(true);
  return false;
}

}  // namespace quorrel
