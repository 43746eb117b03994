// Windows icons and cursors: a directory of images, each either a PNG file or
// a bitmap without file header whose AND mask gives the transparency.

#include <algorithm>
#include <cstring>
#include <vector>

#include "imageio/formats/bmp_dib.h"
#include "imageio/formats/byte_reader.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

constexpr uint16_t kIconType = 1;
constexpr uint16_t kCursorType = 2;
constexpr size_t kDirectoryHeaderSize = 6;
constexpr size_t kEntrySize = 16;
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct IconEntry {
  uint32_t size = 0;
  uint32_t offset = 0;
};

class IconPageReader : public PageReader {
 public:
  explicit IconPageReader(ByteSpan data) : data_(data) {}

  // False unless the directory header is sound and every entry lies inside
  // the data.
  bool Open() {
    ByteReader reader(data_);
    uint16_t reserved, type, count;
    if (!reader.ReadU16Le(reserved) || !reader.ReadU16Le(type) || !reader.ReadU16Le(count)) {
      return ReadFailure("ICO: the directory header is cut short");
    }
    if (reserved != 0 || (type != kIconType && type != kCursorType)) {
      return ReadFailure("ICO: no icon or cursor directory");
    }
    if (count == 0) return ReadFailure("ICO: the directory holds no image");
    if (reader.Remaining() < size_t{count} * kEntrySize) {
      return ReadFailure("ICO: the directory of " + std::to_string(count) + " images is cut short");
    }
    entries_.resize(count);
    for (IconEntry& entry : entries_) {
      reader.Skip(8);  // width, height, colours, reserved, planes or hot spot
      reader.ReadU32Le(entry.size);
      reader.ReadU32Le(entry.offset);
    }
    return true;
  }

  int PageCount() const override { return static_cast<int>(entries_.size()); }

  bool ReadPage(int index, ImageBuffer& picture, IOParams& params) override {
    ClearReadFailure();
    if (index < 0 || index >= PageCount()) return ReadFailure("ICO: no image " + std::to_string(index));
    params.image_count = PageCount();
    params.image_index = index;
    const IconEntry& entry = entries_[static_cast<size_t>(index)];
    if (entry.offset < kDirectoryHeaderSize || entry.offset >= data_.size()) {
      return ReadFailure("ICO: image " + std::to_string(index) + " lies outside the file");
    }
    // Sizes in directories are often wrong (some writers put a few bytes
    // where the image has hundreds): an image that does not decode within
    // its stated size is decoded again from the rest of the file, every
    // read checked against the data that is there.
    const size_t rest = data_.size() - entry.offset;
    const size_t stated = std::min<size_t>(entry.size, rest);
    if (DecodeImage(data_.subspan(entry.offset, stated), picture, params)) return true;
    if (stated == rest) return false;
    ClearReadFailure();
    return DecodeImage(data_.subspan(entry.offset, rest), picture, params);
  }

 private:
  static bool DecodeImage(ByteSpan image, ImageBuffer& picture, IOParams& params) {
    if (image.size() >= sizeof kPngSignature &&
        std::memcmp(image.data(), kPngSignature, sizeof kPngSignature) == 0) {
      if (ReadPng(image, picture, params)) return true;
      return ReadFailure("ICO: the PNG image could not be decoded");
    }
    return DecodeDib(image, 0, 0, DibKind::kIconImage, picture, params);
  }

  ByteSpan data_;
  std::vector<IconEntry> entries_;
};

}  // namespace

std::unique_ptr<PageReader> OpenIconImages(ByteSpan data) {
  auto reader = std::make_unique<IconPageReader>(data);
  if (!reader->Open()) return nullptr;
  return reader;
}

}  // namespace quorrel
