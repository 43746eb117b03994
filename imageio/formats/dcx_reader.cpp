// Multi-page PCX: a magic number, a table of up to 1024 page offsets ending
// at the first 0, and a PCX file at each offset.

#include <algorithm>
#include <vector>

#include "imageio/formats/byte_reader.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

constexpr uint32_t kDcxMagic = 0x3ADE68B1;
constexpr int kMaxPages = 1024;

class DcxPageReader : public PageReader {
 public:
  explicit DcxPageReader(ByteSpan data) : data_(data) {}

  // False when the magic is missing or an offset does not lie inside the
  // file.
  bool Open() {
    ByteReader reader(data_);
    uint32_t magic;
    if (!reader.ReadU32Le(magic) || magic != kDcxMagic) return false;
    for (int i = 0; i < kMaxPages; ++i) {
      uint32_t offset;
      if (!reader.ReadU32Le(offset)) return false;
      if (offset == 0) break;
      if (offset >= data_.size()) return false;
      offsets_.push_back(offset);
    }
    return true;
  }

  int PageCount() const override { return static_cast<int>(offsets_.size()); }

  bool ReadPage(int index, ImageBuffer& picture, IOParams& params) override {
    if (index < 0 || index >= PageCount()) return false;
    params.image_count = PageCount();
    params.image_index = index;
    const uint32_t start = offsets_[static_cast<size_t>(index)];
    // A page ends where the next page in the file begins: its 256-colour
    // palette is found from its end.
    size_t end = data_.size();
    for (uint32_t other : offsets_) {
      if (other > start && other < end) end = other;
    }
    return ReadPcx(data_.subspan(start, end - start), picture, params);
  }

 private:
  ByteSpan data_;
  std::vector<uint32_t> offsets_;
};

}  // namespace

std::unique_ptr<PageReader> OpenDcxPages(ByteSpan data) {
  auto reader = std::make_unique<DcxPageReader>(data);
  if (!reader->Open()) return nullptr;
  return reader;
}

}  // namespace quorrel
