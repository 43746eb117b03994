// Portable bitmaps, graymaps and pixmaps, plain (P1, P2, P3) and raw (P4, P5,
// P6), with comments in the header and sample maxima up to 65535. Bitmaps (1
// for black) load as black and white 24-bit pictures, as every other portable
// map does; grey and colour samples are scaled to 8 bits.

#include <vector>

#include "imageio/formats/byte_reader.h"
#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"
#include "imageio/formats/writer_support.h"

namespace quorrel {
namespace {

constexpr int64_t kMaxHeaderNumber = INT32_MAX;

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// A cursor over the text parts: numbers between whitespace and comments.
class PnmText {
 public:
  explicit PnmText(ByteSpan data) : data_(data) {}

  size_t Position() const { return position_; }
  void SetPosition(size_t position) { position_ = position; }

  void SkipSpaceAndComments() {
    while (position_ < data_.size()) {
      const uint8_t c = data_[position_];
      if (c == '#') {
        while (position_ < data_.size() && data_[position_] != '\n' && data_[position_] != '\r') {
          ++position_;
        }
      } else if (IsSpace(c)) {
        ++position_;
      } else {
        return;
      }
    }
  }

  // A decimal number no larger than `limit`.
  bool ReadNumber(int64_t limit, int64_t& value) {
    SkipSpaceAndComments();
    if (position_ >= data_.size() || !IsDigit(data_[position_])) return false;
    value = 0;
    while (position_ < data_.size() && IsDigit(data_[position_])) {
      value = value * 10 + (data_[position_++] - '0');
      if (value > limit) return false;
    }
    return true;
  }

  // One plain-bitmap digit; digits need no whitespace between them.
  bool ReadBit(uint8_t& bit) {
    SkipSpaceAndComments();
    if (position_ >= data_.size()) return false;
    const uint8_t c = data_[position_++];
    if (c != '0' && c != '1') return false;
    bit = static_cast<uint8_t>(c - '0');
    return true;
  }

 private:
  ByteSpan data_;
  size_t position_ = 0;
};

struct PnmHeader {
  int kind = 0;  // 1 to 6
  int64_t width = 0;
  int64_t height = 0;
  int64_t maxval = 1;
  bool Bitmap() const { return kind == 1 || kind == 4; }
  bool Raw() const { return kind >= 4; }
  int Samples() const { return kind == 3 || kind == 6 ? 3 : 1; }
};

bool ReadHeader(ByteSpan data, PnmText& text, PnmHeader& header) {
  if (data.size() < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '6') {
    return ReadFailure("PNM: no P1 to P6 signature");
  }
  header.kind = data[1] - '0';
  text.SetPosition(2);
  if (!IsSpace(data[2]) && data[2] != '#') return ReadFailure("PNM: no space after the signature");
  if (!text.ReadNumber(kMaxHeaderNumber, header.width) ||
      !text.ReadNumber(kMaxHeaderNumber, header.height)) {
    return ReadFailure("PNM: the width or height is missing or too large");
  }
  if (!header.Bitmap() && !text.ReadNumber(65535, header.maxval)) {
    return ReadFailure("PNM: the sample maximum is missing or above 65535");
  }
  if (header.width == 0 || header.height == 0) return ReadFailure("PNM: the width or height is 0");
  if (header.maxval == 0) return ReadFailure("PNM: the sample maximum is 0");
  if (header.Raw()) {
    // Exactly one whitespace byte separates the header from raw samples.
    const size_t at = text.Position();
    if (at >= data.size() || !IsSpace(data[at])) return ReadFailure("PNM: no space before the samples");
    text.SetPosition(at + 1);
  }
  return true;
}

class PnmDecoder {
 public:
  PnmDecoder(ByteSpan data, ImageBuffer& picture) : data_(data), text_(data), picture_(picture) {}

  bool Decode(IOParams& params) {
    if (!ReadHeader(data_, text_, header_)) return false;
    params.width = static_cast<int>(header_.width);
    params.height = static_cast<int>(header_.height);
    params.bits_per_sample = header_.Bitmap() ? 1 : header_.maxval > 255 ? 16 : 8;
    params.samples_per_pixel = header_.Samples();
    if (!EnoughData()) return ReadFailure("PNM: the samples are cut short");
    if (!AllocateDecodedPicture(picture_, header_.width, header_.height, px24RGB)) {
      return ReadFailure("PNM: a picture of " + std::to_string(header_.width) + " x " +
                         std::to_string(header_.height) + " pixels cannot be held");
    }
    BuildScale();
    const int32_t width = picture_.Width();
    samples_.resize(static_cast<size_t>(width) * header_.Samples());
    bits_.resize(static_cast<size_t>((width + 7) / 8));
    ByteReader raw(data_);
    raw.Seek(text_.Position());
    for (int32_t y = 0; y < picture_.Height(); ++y) {
      bool read = false;
      switch (header_.kind) {
        case 1: read = ReadPlainBits(); break;
        case 4: read = ReadRawBits(raw); break;
        case 2: case 3: read = ReadPlainSamples(); break;
        default: read = ReadRawSamples(raw); break;
      }
      if (!read) return ReadFailure("PNM: the samples are cut short or not numbers");
      WriteRow(y);
    }
    return true;
  }

 private:
  // The samples must fit in the data: raw ones at their size, plain ones at
  // one character each at least.
  bool EnoughData() const {
    int64_t count;
    if (!CheckedMultiply(header_.width * header_.Samples(), header_.height, count)) return false;
    int64_t bytes = count;
    if (header_.kind == 4) {
      bytes = (header_.width + 7) / 8 * header_.height;
    } else if (header_.Raw() && header_.maxval > 255) {
      bytes = count * 2;
    }
    return bytes <= static_cast<int64_t>(data_.size() - text_.Position());
  }

  void BuildScale() {
    if (header_.Bitmap()) return;
    const int64_t maxval = header_.maxval;
    scale_.assign(65536, 255);  // samples above the maximum are clipped
    for (int64_t v = 0; v <= maxval; ++v) {
      scale_[static_cast<size_t>(v)] = static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    }
  }

  bool ReadPlainBits() {
    std::fill(bits_.begin(), bits_.end(), 0);
    for (int32_t x = 0; x < picture_.Width(); ++x) {
      uint8_t bit;
      if (!text_.ReadBit(bit)) return false;
      bits_[x >> 3] |= static_cast<uint8_t>(bit << (7 - (x & 7)));
    }
    return true;
  }

  bool ReadRawBits(ByteReader& raw) {
    ByteSpan row;
    if (!raw.ReadBytes(bits_.size(), row)) return false;
    std::copy(row.begin(), row.end(), bits_.begin());
    return true;
  }

  bool ReadPlainSamples() {
    for (uint8_t& sample : samples_) {
      int64_t value;
      if (!text_.ReadNumber(65535, value)) return false;
      sample = scale_[static_cast<size_t>(value)];
    }
    return true;
  }

  bool ReadRawSamples(ByteReader& raw) {
    const bool wide = header_.maxval > 255;
    ByteSpan row;
    if (!raw.ReadBytes(samples_.size() * (wide ? 2 : 1), row)) return false;
    if (header_.maxval == 255) {
      direct_samples_ = row.data();  // already 8-bit: no scaling copy
      return true;
    }
    for (size_t i = 0; i < samples_.size(); ++i) {
      samples_[i] = scale_[wide ? LoadU16Be(row.data() + 2 * i) : row[i]];
    }
    return true;
  }

  void WriteRow(int32_t y) {
    uint8_t* row = PictureRow(picture_, y);
    const int32_t width = picture_.Width();
    const uint8_t* samples = direct_samples_ != nullptr ? direct_samples_ : samples_.data();
    direct_samples_ = nullptr;
    if (header_.Bitmap()) {
      ExpandBlackWhite(bits_.data(), width, true, row);
    } else if (header_.Samples() == 1) {
      ExpandGrey(samples, width, row);
    } else {
      // Swapping the outer bytes of each pixel turns the file's red, green,
      // blue into the row's blue, green, red.
      BgrToRgb(samples, row, width);
    }
  }

  ByteSpan data_;
  PnmText text_;
  ImageBuffer& picture_;
  PnmHeader header_;
  std::vector<uint8_t> scale_;
  std::vector<uint8_t> samples_;
  std::vector<uint8_t> bits_;
  const uint8_t* direct_samples_ = nullptr;  // a raw 8-bit row in the data
};

}  // namespace

bool ReadPnm(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  ClearReadFailure();
  PnmDecoder decoder(data, picture);
  if (decoder.Decode(params)) return true;
  picture.ReleaseImage(true);
  return false;
}

}  // namespace quorrel
