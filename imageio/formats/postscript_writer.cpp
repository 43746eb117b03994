// PostScript Level 2 with the conventions of encapsulated PostScript: one
// page, a bounding box of one point per pixel, and the picture as a
// lossless RGB image whose samples follow in ASCII85.
#include <string>
#include <vector>

#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

constexpr size_t kLineLength = 75;  // ASCII85 characters a line

// ASCII85 coding with line breaks; Finish codes the last partial group and
// writes the end mark "~>".
class Ascii85Writer {
 public:
  explicit Ascii85Writer(ByteStream& out) : out_(out) {}

  void Add(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      group_ = (group_ << 8) | data[i];
      if (++count_ == 4) {
        PutGroup(4);
        group_ = 0;
        count_ = 0;
      }
    }
    Drain(false);
  }

  void Finish() {
    if (count_ != 0) {
      const int present = count_;
      for (int i = count_; i < 4; ++i) group_ <<= 8;
      PutGroup(present);
    }
    text_ += "~>\n";
    Drain(true);
  }

 private:
  // A whole group of zeros is "z"; a partial group of n bytes gives n + 1
  // characters.
  void PutGroup(int present) {
    if (present == 4 && group_ == 0) {
      PutChar('z');
      return;
    }
    char digits[5];
    uint32_t value = group_;
    for (int i = 4; i >= 0; --i) {
      digits[i] = static_cast<char>('!' + value % 85);
      value /= 85;
    }
    for (int i = 0; i <= present; ++i) PutChar(digits[i]);
  }

  void PutChar(char c) {
    text_.push_back(c);
    if (++column_ == kLineLength) {
      text_.push_back('\n');
      column_ = 0;
    }
  }

  void Drain(bool all) {
    if (!all && text_.size() < 65536) return;
    Put(out_, text_.data(), text_.size());
    text_.clear();
  }

  ByteStream& out_;
  uint32_t group_ = 0;
  int count_ = 0;
  size_t column_ = 0;
  std::string text_;
};

}  // namespace

void WritePostScript(ByteStream& out, ImageBuffer& input, const IOParams&) {
  ImageBuffer work;
  ImageBuffer* picture = Rgb24Picture(input, work);
  const int32_t width = picture->Width();
  const int32_t height = picture->Height();
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  const std::string prologue =
      "%!PS-Adobe-3.0 EPSF-3.0\n"
      "%%Creator: Quorrel\n"
      "%%BoundingBox: 0 0 " + w + " " + h + "\n"
      "%%LanguageLevel: 2\n"
      "%%Pages: 1\n"
      "%%EndComments\n"
      "%%Page: 1 1\n"
      "gsave\n" +
      w + " " + h + " scale\n"
      "/DeviceRGB setcolorspace\n"
      "<< /ImageType 1 /Width " + w + " /Height " + h +
      " /BitsPerComponent 8 /Decode [0 1 0 1 0 1]\n"
      "   /ImageMatrix [" + w + " 0 0 -" + h + " 0 " + h + "]\n"
      "   /DataSource currentfile /ASCII85Decode filter >>\n"
      "image\n";
  Put(out, prologue.data(), prologue.size());

  Ascii85Writer data(out);
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
  for (int32_t r = 0; r < height; ++r) {
    BgrToRgb(picture->Scanline(r), rgb.data(), width);
    data.Add(rgb.data(), rgb.size());
  }
  data.Finish();

  const std::string epilogue =
      "grestore\n"
      "showpage\n"
      "%%Trailer\n"
      "%%EOF\n";
  Put(out, epilogue.data(), epilogue.size());
}

}  // namespace quorrel
