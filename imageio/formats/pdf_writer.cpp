// PDF 1.4: one page of one point per pixel showing one image XObject, the
// RGB samples compressed with zlib (FlateDecode), and the cross-reference
// table of the six objects.
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

// Objects are numbered 1 to 6, and offsets_ is indexed by these numbers. The image length is its
// own object 6, written after the image stream, because the compressed size is known only once
// deflating ends.
constexpr int kObjects = 6;  // catalog, pages, page, contents, image, image length

// Owns one zlib deflate stream for the whole image. ok_ records whether deflateInit succeeded, and
// only then does the destructor call deflateEnd.
class Deflater {
 public:
  Deflater() { ok_ = deflateInit(&stream_, Z_DEFAULT_COMPRESSION) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  // Copying is deleted because two copies of the z_stream would both call deflateEnd on the same
  // zlib state.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ok() const { return ok_; }
  uint64_t written() const { return written_; }

  // Compresses the data into `out`; `finish` ends the zlib stream.
  void Add(ByteStream& out, const uint8_t* data, size_t size, bool finish) {
    // zlib's next_in is not const, but deflate only reads the input bytes.
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    int result;
    // The loop drains output in 64 KiB chunks. It repeats while a chunk comes back full, since
    // more output may be pending. When finishing, it also repeats until zlib reports Z_STREAM_END.
    // Each chunk produced is written out and added to written_.
    do {
      stream_.next_out = chunk_;
      stream_.avail_out = sizeof chunk_;
      result = deflate(&stream_, finish ? Z_FINISH : Z_NO_FLUSH);
      if (result == Z_STREAM_ERROR) CannotStore("PDF: zlib cannot compress the picture");
      const size_t produced = sizeof chunk_ - stream_.avail_out;
      if (produced != 0) Put(out, chunk_, produced);
      written_ += produced;
    } while (stream_.avail_out == 0 || (finish && result != Z_STREAM_END));
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
  uint64_t written_ = 0;
  uint8_t chunk_[65536];
};

// Records each object's byte offset relative to start_, the stream position when the PdfFile was
// made. This keeps the cross-reference table right even when the PDF starts partway into the
// stream.
class PdfFile {
 public:
  explicit PdfFile(ByteStream& out) : out_(out), start_(out.Position()) {}

  void Text(const std::string& text) { Put(out_, text.data(), text.size()); }
  // Notes where object `number` begins and writes its opening line.
  void BeginObject(int number) {
    offsets_[static_cast<size_t>(number)] = out_.Position() - start_;
    Text(std::to_string(number) + " 0 obj\n");
  }
  void CrossReferenceAndTrailer() {
    const uint64_t table = out_.Position() - start_;
    // The table holds kObjects + 1 entries. Entry 0 is the head of the free list, with generation
    // 65535.
    std::string text = "xref\n0 " + std::to_string(kObjects + 1) + "\n0000000000 65535 f \n";
    for (int i = 1; i <= kObjects; ++i) {
      // Each in-use entry is exactly 20 bytes: a 10-digit offset, a space, generation 00000, a
      // space, "n", a space and a newline.
      char entry[24];
      std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                    static_cast<unsigned long long>(offsets_[static_cast<size_t>(i)]));
      text += entry;
    }
    // startxref gives the offset of the "xref" line, measured from start_ like the object offsets.
    text += "trailer\n<< /Size " + std::to_string(kObjects + 1) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(table) + "\n%%EOF\n";
    Text(text);
  }

 private:
  ByteStream& out_;
  uint64_t start_;
  uint64_t offsets_[kObjects + 1] = {};
};

}  // namespace

void WritePdf(ByteStream& out, ImageBuffer& input, const IOParams&) {
  ImageBuffer work;
  ImageBuffer* picture = Rgb24Picture(input, work);
  const int32_t width = picture->Width();
  const int32_t height = picture->Height();
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  Deflater deflater;
  if (!deflater.ok()) CannotStore("PDF: zlib cannot be set up");

  PdfFile pdf(out);
  // The cm operator scales the image's unit square to the page size, and Do paints it. For 640 x
  // 480 this gives "q 640 0 0 480 0 0 cm /Im0 Do Q".
  const std::string contents = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q\n";
  // The binary comment marks the file as holding binary data.
  pdf.Text("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  pdf.BeginObject(1);
  pdf.Text("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
  pdf.BeginObject(2);
  pdf.Text("<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n");
  pdf.BeginObject(3);
  pdf.Text("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
           "]\n   /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>\nendobj\n");
  pdf.BeginObject(4);
  // The content stream is plain text, so its /Length is simply the string's byte count.
  pdf.Text("<< /Length " + std::to_string(contents.size()) + " >>\nstream\n" + contents +
           "endstream\nendobj\n");
  pdf.BeginObject(5);
  // /Length points to object 6, which is filled in after compression.
  pdf.Text("<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
           " /ColorSpace /DeviceRGB\n   /BitsPerComponent 8 /Filter /FlateDecode /Length 6 0 R >>\n"
           "stream\n");

  // Each row is turned from blue-green-red into the red-green-blue order of DeviceRGB and
  // deflated. The last row passes finish, which closes the zlib stream.
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3);
  for (int32_t r = 0; r < height; ++r) {
    BgrToRgb(picture->Scanline(r), rgb.data(), width);
    deflater.Add(out, rgb.data(), rgb.size(), r + 1 == height);
  }
  // The newline before endstream is not part of the compressed bytes that written() counts.
  pdf.Text("\nendstream\nendobj\n");
  pdf.BeginObject(6);
  // Object 6 is a bare integer, the byte count of the compressed image stream.
  pdf.Text(std::to_string(deflater.written()) + "\nendobj\n");
  pdf.CrossReferenceAndTrailer();
}

}  // namespace quorrel
