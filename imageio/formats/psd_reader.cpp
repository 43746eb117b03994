// Photoshop documents (PSD, and PSB with its wider fields): the merged
// composite image that follows the layer section, raw or PackBits, in bitmap,
// grey, duotone, multichannel (first channel), indexed, RGB and CMYK modes
// at 1, 8 or 16 bits. The channel after the colour channels of a grey or RGB
// image is its transparency. Layers themselves are not read.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "imageio/formats/byte_reader.h"
#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

// Colour mode numbers as stored in the header; ReadHeader refuses any mode without an entry here.
enum ColourMode : int {
  kBitmap = 0,
  kGrey = 1,
  kIndexed = 2,
  kRgb = 3,
  kCmyk = 4,
  kMultichannel = 7,
  kDuotone = 8,
};

constexpr uint16_t kResolutionResource = 0x03ED;
// Room for the most channels any accepted mode uses: four, for CMYK or for RGB with transparency.
constexpr int kMaxChannelsUsed = 5;

struct PsdHeader {
  int version = 1;
  int channels = 0;
  int64_t width = 0;
  int64_t height = 0;
  int depth = 0;
  int mode = 0;
  int colour_channels = 0;  // channels that make the colour
  bool alpha = false;       // one more channel holds transparency
  // A width of 10 gives 2 bytes at depth 1 and 20 at depth 16.
  int64_t RowBytes() const { return depth == 1 ? (width + 7) / 8 : width * (depth / 8); }
  int ChannelsUsed() const { return colour_channels + (alpha ? 1 : 0); }
};

// Reads the 26-byte big-endian header. Version 2 allows sides ten times longer. Bitmap and indexed
// modes fix their depth and return at once; the others reach the final test that the depth is 8 or
// 16 and that enough channels exist for the colour, so three-channel CMYK fails.
bool ReadHeader(ByteReader& reader, PsdHeader& header) {
  ByteSpan signature;
  uint16_t version, channels, depth, mode;
  uint32_t height, width;
  if (!reader.ReadBytes(4, signature) || std::memcmp(signature.data(), "8BPS", 4) != 0) return false;
  if (!reader.ReadU16Be(version) || !reader.Skip(6) || !reader.ReadU16Be(channels) ||
      !reader.ReadU32Be(height) || !reader.ReadU32Be(width) || !reader.ReadU16Be(depth) ||
      !reader.ReadU16Be(mode)) {
    return false;
  }
  if (version != 1 && version != 2) return false;
  const uint32_t max_side = version == 1 ? 30000 : 300000;
  if (channels < 1 || channels > 56 || width == 0 || height == 0 || width > max_side ||
      height > max_side) {
    return false;
  }
  header.version = version;
  header.channels = channels;
  header.width = width;
  header.height = height;
  header.depth = depth;
  header.mode = mode;
  switch (mode) {
    case kBitmap:
      if (depth != 1) return false;
      header.colour_channels = 1;
      return true;
    case kIndexed:
      if (depth != 8) return false;
      header.colour_channels = 1;
      return true;
    case kGrey:
    case kDuotone:
    case kMultichannel:
      header.colour_channels = 1;
      // Only a grey picture takes transparency from its second channel; duotone and multichannel
      // use the first channel alone.
      header.alpha = mode == kGrey && channels >= 2;
      break;
    case kRgb:
      header.colour_channels = 3;
      header.alpha = channels >= 4;
      break;
    case kCmyk:
      header.colour_channels = 4;
      break;
    default:
      return false;  // Lab and others
  }
  return (depth == 8 || depth == 16) && channels >= header.colour_channels;
}

// Dots per inch from the resolution resource (stored in pixels per inch as a
// 16.16 fixed-point number, whatever unit it is shown in).
void ReadResolution(ByteSpan resources, IOParams& params) {
  ByteReader reader(resources);
  // Each block holds a signature, a 16-bit id, a padded Pascal name, a 32-bit size and data padded
  // to even length; a block that runs short ends the walk and leaves the resolution unset.
  while (reader.Remaining() >= 12) {
    ByteSpan signature;
    uint16_t id;
    uint8_t name_length;
    uint32_t size;
    reader.ReadBytes(4, signature);
    // The skip counts the length byte already read: a length of 0 skips one pad byte, a length of
    // 3 skips three.
    if (!reader.ReadU16Be(id) || !reader.ReadU8(name_length)) return;
    // The Pascal name with its length byte is padded to an even length.
    if (!reader.Skip(name_length + ((name_length & 1) ? 0 : 1)) || !reader.ReadU32Be(size)) return;
    ByteSpan block;
    if (!reader.ReadBytes(size, block)) return;
    // An odd-sized block is followed by one pad byte.
    if (size & 1) reader.Skip(1);
    if (id == kResolutionResource && size >= 16) {
      // Horizontal resolution is at offset 0 of the block and vertical at 8; 0x00480000 gives 72.
      params.dpi_x = static_cast<int>(std::lround(LoadU32Be(block.data()) / 65536.0));
      params.dpi_y = static_cast<int>(std::lround(LoadU32Be(block.data() + 8) / 65536.0));
      return;
    }
  }
}

// A header byte n from 0 to 127 copies the next n + 1 bytes; n from -127 to -1 repeats the next
// byte 1 - n times, so FE 07 gives three 07s; -128 is passed over. Runs overshooting the row are
// cut at its end; input ending before the row is full fails.
bool UnpackBitsRow(ByteSpan packed, uint8_t* row, size_t row_bytes) {
  size_t in = 0, out = 0;
  while (out < row_bytes) {
    if (in >= packed.size()) return false;
    const int n = static_cast<int8_t>(packed[in++]);
    if (n >= 0) {
      const size_t count = static_cast<size_t>(n) + 1;
      if (packed.size() - in < count) return false;
      std::memcpy(row + out, packed.data() + in, std::min(count, row_bytes - out));
      in += count;
      out += std::min(count, row_bytes - out);
    } else if (n != -128) {
      if (in >= packed.size()) return false;
      const size_t count = std::min<size_t>(1 - n, row_bytes - out);
      std::memset(row + out, packed[in++], count);
      out += count;
    }
  }
  return true;
}

class PsdDecoder {
 public:
  PsdDecoder(ByteSpan data, ImageBuffer& picture) : data_(data), reader_(data), picture_(picture) {}

  // Every row of every used channel is located before the picture is allocated, so a bad row table
  // fails first; each picture row is then built from one row per used channel.
  bool Decode(IOParams& params) {
    if (!ReadHeader(reader_, header_) || !ReadSections(params)) return false;
    params.width = static_cast<int>(header_.width);
    params.height = static_cast<int>(header_.height);
    params.bits_per_sample = header_.depth;
    params.samples_per_pixel = header_.ChannelsUsed();
    uint16_t compression;
    if (!reader_.ReadU16Be(compression)) return false;
    if (compression == 0) {
      if (!LocateRawRows()) return false;
    } else if (compression == 1) {
      packed_ = true;
      if (!LocatePackedRows()) return false;
    } else {
      return false;  // ZIP-compressed composites are not read
    }
    const bool bilevel = header_.mode == kBitmap;
    if (!AllocateDecodedPicture(picture_, header_.width, header_.height, bilevel ? px1g : px24RGB)) {
      return false;
    }
    const size_t row_bytes = static_cast<size_t>(header_.RowBytes());
    const int32_t width = picture_.Width();
    packed_row_.resize(row_bytes);
    for (auto& channel : channel_rows_) channel.resize(static_cast<size_t>(width));
    for (int32_t y = 0; y < picture_.Height(); ++y) {
      for (int c = 0; c < header_.ChannelsUsed(); ++c) {
        if (!ReadChannelRow(c, y)) return false;
      }
      WriteRow(y);
    }
    if (header_.alpha) KeepAlphaOnlyIfTransparent(picture_);
    return true;
  }

 private:
  // Colour mode data, image resources and the layer section follow each other behind their
  // lengths; skipping the last leaves the reader on the compression field.
  bool ReadSections(IOParams& params) {
    uint32_t length;
    ByteSpan colour_data, resources;
    if (!reader_.ReadU32Be(length) || !reader_.ReadBytes(length, colour_data)) return false;
    if (header_.mode == kIndexed) {
      if (colour_data.size() < 768) return false;
      for (int i = 0; i < 256; ++i) {
        // The table lists 256 reds, then greens, then blues; each triple is built with its blue
        // entry first.
        palette_[i] = ColorTriple{colour_data[512 + i], colour_data[256 + i], colour_data[i]};
      }
    }
    if (!reader_.ReadU32Be(length) || !reader_.ReadBytes(length, resources)) return false;
    ReadResolution(resources, params);
    uint64_t layer_length;
    // The layer section's length takes 4 bytes in PSD and 8 in PSB.
    if (header_.version == 1) {
      uint32_t short_length;
      if (!reader_.ReadU32Be(short_length)) return false;
      layer_length = short_length;
    } else if (!reader_.ReadU64Be(layer_length)) {
      return false;
    }
    return reader_.Skip(layer_length);
  }

  // Channel c's rows lie one after another, channel after channel.
  bool LocateRawRows() {
    const int64_t row_bytes = header_.RowBytes();
    int64_t needed;
    if (!CheckedMultiply(row_bytes * header_.height, header_.ChannelsUsed(), needed) ||
        static_cast<uint64_t>(needed) > reader_.Remaining()) {
      return false;
    }
    const int64_t start = static_cast<int64_t>(reader_.Position());
    for (int c = 0; c < header_.ChannelsUsed(); ++c) {
      auto& rows = rows_[c];
      rows.resize(static_cast<size_t>(header_.height));
      for (int64_t y = 0; y < header_.height; ++y) {
        // Channel 1, row 5 of a 100-row picture with 20-byte rows starts 105 × 20 = 2100 bytes
        // after the first channel.
        rows[y] = {static_cast<uint64_t>(start + (c * header_.height + y) * row_bytes),
                   static_cast<uint64_t>(row_bytes)};
      }
    }
    return true;
  }

  // A table of packed row lengths for every channel comes first. Each row
  // must at least hold the two bytes per 128 that PackBits needs, which
  // keeps the picture's size in proportion to the data.
  bool LocatePackedRows() {
    // Entries are 2 bytes in PSD and 4 in PSB and cover all channels; rows follow the table in
    // table order, so unused channels, which come last, need not be located.
    const int entry_size = header_.version == 1 ? 2 : 4;
    const int64_t entries = header_.channels * header_.height;
    ByteSpan table;
    if (!reader_.ReadBytes(entries * entry_size, table)) return false;
    // A 300-byte row needs at least (300 + 127) / 128 × 2 = 6 packed bytes.
    const uint64_t minimum = static_cast<uint64_t>((header_.RowBytes() + 127) / 128) * 2;
    uint64_t offset = reader_.Position();
    for (int c = 0; c < header_.ChannelsUsed(); ++c) {
      auto& rows = rows_[c];
      rows.resize(static_cast<size_t>(header_.height));
      for (int64_t y = 0; y < header_.height; ++y) {
        const uint8_t* entry = table.data() + (c * header_.height + y) * entry_size;
        const uint64_t length = entry_size == 2 ? LoadU16Be(entry) : LoadU32Be(entry);
        // Each row must also end within the data, counted from the running offset.
        if (length < minimum || length > data_.size() - std::min<uint64_t>(offset, data_.size())) {
          return false;
        }
        rows[y] = {offset, length};
        offset += length;
      }
    }
    return true;
  }

  // Unpacks or points at channel c's row y, then stores it as 8-bit samples in that channel's
  // buffer.
  bool ReadChannelRow(int c, int32_t y) {
    const RowSpan& span = rows_[c][static_cast<size_t>(y)];
    ByteSpan stored = data_.subspan(span.offset, span.length);
    const uint8_t* samples = stored.data();
    if (packed_) {
      if (!UnpackBitsRow(stored, packed_row_.data(), packed_row_.size())) return false;
      samples = packed_row_.data();
    }
    uint8_t* out = channel_rows_[c].data();
    const int32_t width = picture_.Width();
    // At depth 1 the packed bits are copied unchanged; (width + 7) / 8 bytes never exceed the
    // width-sized buffer.
    if (header_.depth == 1) {
      std::memcpy(out, samples, packed_row_.size());  // WriteRow takes the packed bits
    } else if (header_.depth == 8) {
      std::memcpy(out, samples, static_cast<size_t>(width));
    } else {
      for (int32_t x = 0; x < width; ++x) {
        // Rounds to 8 bits: 65535 gives 255 and 32768 gives 128.
        out[x] = static_cast<uint8_t>((LoadU16Be(samples + 2 * x) * 255u + 32767u) / 65535u);
      }
    }
    return true;
  }

  // Merges row y's channel rows into the picture's blue, green, red row, and copies the channel
  // after the colour channels into the alpha plane when the header has transparency.
  void WriteRow(int32_t y) {
    uint8_t* row = PictureRow(picture_, y);
    const int32_t width = picture_.Width();
    const uint8_t* first = channel_rows_[0].data();
    switch (header_.mode) {
      case kBitmap:
        WriteBilevelRow(first, width, true, row);  // 1 is black
        return;
      case kIndexed:
        ExpandIndexes(first, width, palette_.data(), row);
        return;
      case kRgb:
        for (int32_t x = 0; x < width; ++x) {
          // Channel 0, red, lands in each pixel's third byte.
          row[3 * x] = channel_rows_[2][x];
          row[3 * x + 1] = channel_rows_[1][x];
          row[3 * x + 2] = first[x];
        }
        break;
      case kCmyk:
        // Inks are stored inverted: 255 is no ink.
        for (int32_t x = 0; x < width; ++x) {
          const unsigned black = channel_rows_[3][x];
          // Cyan stored as 255 and black as 128 give red (255 × 128 + 127) / 255 = 128.
          row[3 * x] = static_cast<uint8_t>((channel_rows_[2][x] * black + 127) / 255);
          row[3 * x + 1] = static_cast<uint8_t>((channel_rows_[1][x] * black + 127) / 255);
          row[3 * x + 2] = static_cast<uint8_t>((first[x] * black + 127) / 255);
        }
        break;
      default:
        ExpandGrey(first, width, row);
        break;
    }
    if (header_.alpha) {
      std::memcpy(picture_.AlphaPlane()->Scanline(y), channel_rows_[header_.colour_channels].data(),
                  static_cast<size_t>(width));
    }
  }

  struct RowSpan {
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  ByteSpan data_;
  ByteReader reader_;
  ImageBuffer& picture_;
  PsdHeader header_;
  std::array<ColorTriple, 256> palette_{};
  // Row locations per used channel, filled by LocateRawRows or LocatePackedRows.
  std::array<std::vector<RowSpan>, kMaxChannelsUsed> rows_;
  // One row per used channel: 8-bit samples, or packed bits at depth 1.
  std::array<std::vector<uint8_t>, kMaxChannelsUsed> channel_rows_;
  std::vector<uint8_t> packed_row_;
  bool packed_ = false;
};

}  // namespace

bool ReadPsd(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  PsdDecoder decoder(data, picture);
  if (decoder.Decode(params)) return true;
  // A failed decode releases the picture before false is returned.
  picture.ReleaseImage(true);
  return false;
}

}  // namespace quorrel
