// Photoshop: one RGB composite of 8 bits a channel, no layers, the image
// data as raw planes of red, green and blue.
#include <vector>

#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

constexpr int kMaxSide = 30000;  // the largest picture a PSD file holds
constexpr uint32_t kRgbMode = 3;

class BigEndianBytes {
 public:
  void U16(uint32_t value) {
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
    bytes_.push_back(static_cast<uint8_t>(value));
  }
  void U32(uint32_t value) {
    U16(value >> 16);
    U16(value & 0xFFFF);
  }
  void Text(const char* text) {
    while (*text != '\0') bytes_.push_back(static_cast<uint8_t>(*text++));
  }
  void Zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  bool WriteTo(ByteStream& out) const { return out.Write(bytes_.data(), bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace

void WritePsd(ByteStream& out, ImageBuffer& input, const IOParams&) {
  ImageBuffer work;
  ImageBuffer* picture = Rgb24Picture(input, work);
  const int32_t width = picture->Width();
  const int32_t height = picture->Height();
  CheckSides(*picture, kMaxSide, kMaxSide, "PSD");

  BigEndianBytes header;
  header.Text("8BPS");
  header.U16(1);  // version
  header.Zeros(6);
  header.U16(3);  // channels
  header.U32(static_cast<uint32_t>(height));
  header.U32(static_cast<uint32_t>(width));
  header.U16(8);  // bits a channel
  header.U16(kRgbMode);
  header.U32(0);  // colour mode data
  header.U32(0);  // image resources
  header.U32(0);  // layer and mask information
  header.U16(0);  // raw image data
  header.WriteTo(out);

  std::vector<uint8_t> plane(static_cast<size_t>(width));
  for (int channel = 2; channel >= 0; --channel) {  // red, green, blue
    for (int32_t r = 0; r < height; ++r) {
      const uint8_t* row = picture->Scanline(r);
      for (int32_t x = 0; x < width; ++x) plane[static_cast<size_t>(x)] = row[3 * x + channel];
      Put(out, plane.data(), plane.size());
    }
  }
}

}  // namespace quorrel
