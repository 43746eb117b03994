// The writers that only a typed file name reaches: every extension writes a
// file that our readers and ImageMagick open with the picture's size, the
// lossless ones with the same pixels.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/pixel_row_conversion.h"
#include "imageio/io_error.h"
#include "imageio/formats/readers.h"
#include "imageio/formats/writers.h"
#include "imageio/image_io.h"
#include "imageio/io_params.h"
#include "writer_fixtures.h"

namespace quorrel {
namespace {

using testing::MakeBilevel;
using testing::MakePicture;
using testing::ReadFileBytes;
using testing::RunCommand;
using testing::SamePixels;
using testing::ShortStream;
using testing::TempFolder;
using testing::ToolInstalled;

// What a format keeps of the picture: every pixel, grey levels only, black and white only, or
// nothing this test can read back.
enum class Fidelity { kIdentical, kGrey, kBilevel, kNone };
using Reader = std::function<bool(const std::vector<uint8_t>&, ImageBuffer&)>;

// Takes ownership of the reader; fails on a null reader or any page count other than one, then
// decodes page 0 with default parameters.
bool ReadFirstPage(std::unique_ptr<PageReader> reader, ImageBuffer& picture) {
  IOParams params;
  return reader != nullptr && reader->PageCount() == 1 && reader->ReadPage(0, picture, params);
}

// Adapts a whole-file reader to the Reader signature, giving it fresh default IOParams on each
// call.
Reader Single(bool (*read)(ByteSpan, ImageBuffer&, IOParams&)) {
  return [read](const std::vector<uint8_t>& file, ImageBuffer& picture) {
    IOParams params;
    return read(file, picture, params);
  };
}

struct Format {
  const char* extension;
  const char* magick;  // ImageMagick's name for the file; nullptr: not checked
  Reader read;         // empty: no reader of ours
  Fidelity fidelity;
};

std::vector<Format> Formats() {
  const Reader dcx = [](const std::vector<uint8_t>& f, ImageBuffer& p) {
    return ReadFirstPage(OpenDcxPages(f), p);
  };
  const Reader icon = [](const std::vector<uint8_t>& f, ImageBuffer& p) {
    return ReadFirstPage(OpenIconImages(f), p);
  };
  // The Targa aliases are all checked with ImageMagick's tga coder and .pxm as ppm. The PostScript
  // and PDF entries have neither a reader nor an identify check, so for them only a non-empty file
  // and no abort are tested.
  std::vector<Format> formats = {
      {".jp2", "jp2", Single(ReadJpeg2000), Fidelity::kIdentical},
      {".j2k", "j2k", Single(ReadJpeg2000), Fidelity::kIdentical},
      {".jpc", "jpc", Single(ReadJpeg2000), Fidelity::kIdentical},
      {".j2c", "j2c", Single(ReadJpeg2000), Fidelity::kIdentical},
      {".dcx", "dcx", dcx, Fidelity::kIdentical},
      {".tga", "tga", Single(ReadTarga), Fidelity::kIdentical},
      {".targa", "tga", Single(ReadTarga), Fidelity::kIdentical},
      {".vda", "tga", Single(ReadTarga), Fidelity::kIdentical},
      {".icb", "tga", Single(ReadTarga), Fidelity::kIdentical},
      {".vst", "tga", Single(ReadTarga), Fidelity::kIdentical},
      {".win", "tga", Single(ReadTarga), Fidelity::kIdentical},
      {".pxm", "ppm", Single(ReadPnm), Fidelity::kIdentical},
      {".ppm", "ppm", Single(ReadPnm), Fidelity::kIdentical},
      {".pgm", "pgm", Single(ReadPnm), Fidelity::kGrey},
      {".pbm", "pbm", Single(ReadPnm), Fidelity::kBilevel},
      {".ico", "ico", icon, Fidelity::kIdentical},
      {".wbmp", "wbmp", Single(ReadWbmp), Fidelity::kBilevel},
      {".ps", nullptr, {}, Fidelity::kNone},   // ImageMagick needs Ghostscript for these
      {".eps", nullptr, {}, Fidelity::kNone},
      {".pdf", nullptr, {}, Fidelity::kNone},
      {".psd", "psd", Single(ReadPsd), Fidelity::kIdentical},
  };
#ifdef QUORREL_HAVE_HDPHOTO
  // ImageMagick here has no JPEG XR delegate.
  formats.push_back({".hdp", nullptr, Single(ReadHdPhoto), Fidelity::kIdentical});
  // Present only when built with HD Photo support; neither extension is checked by identify.
  formats.push_back({".wdp", nullptr, Single(ReadHdPhoto), Fidelity::kIdentical});
#endif
  return formats;
}

// The picture as the format keeps it: grey levels, or black and white by
// the grey level's threshold of 128, as px24RGB.
void Expected(ImageBuffer& picture, Fidelity fidelity, ImageBuffer& expected) {
  // Always px24RGB at the source's size, the form the read-back picture is converted to before
  // comparing.
  expected.AllocateImage(picture.Width(), picture.Height(), px24RGB);
  for (int32_t y = 0; y < picture.Height(); ++y) {
    const uint8_t* in = picture.Scanline(y);
    uint8_t* out = expected.Scanline(y);
    for (int32_t x = 0; x < picture.Width(); ++x) {
      // The stored bytes go to GreyLevel last to first, in the same order RgbBytes below emits
      // them.
      uint8_t grey = GreyLevel(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
      // The threshold makes 127 black and 128 white, the split BilevelAndGreyLayouts pins down in
      // bytes.
      if (fidelity == Fidelity::kBilevel) grey = grey >= 128 ? 255 : 0;
      // kIdentical copies the pixel; every other fidelity repeats the grey value in all three
      // channels.
      for (int k = 0; k < 3; ++k) out[3 * x + k] = fidelity == Fidelity::kIdentical ? in[3 * x + k] : grey;
    }
  }
}

TEST(TypedWriters, EveryExtensionWritesAFileThatReadsBack) {
  const bool magick = ToolInstalled("/usr/bin/identify");
  TempFolder folder;
  ImageBuffer colour;
  MakePicture(colour, 37, 23, 7);
  ImageBuffer bilevel;
  MakeBilevel(bilevel, 37, 23);
  ImageBuffer bilevel_rgb;
  bilevel_rgb.AssignFrom(bilevel);
  ASSERT_TRUE(bilevel_rgb.ConvertTo(px24RGB));

  for (const Format& format : Formats()) {
    for (ImageBuffer* source : {&colour, &bilevel}) {
      SCOPED_TRACE(std::string(format.extension) + (source == &bilevel ? " bilevel" : " colour"));
      // The extension alone chooses the writer; the colour and bilevel passes overwrite the same
      // file.
      const std::string path = folder.File("a" + std::string(format.extension));
      ImageIO io;
      io.SetParams(IOParams{});
      io.AttachPicture(source);
      io.WriteImageFile(path);
      // A set abort flag means the write failed.
      ASSERT_FALSE(io.Aborting());
      const std::vector<uint8_t> file = ReadFileBytes(path);
      ASSERT_FALSE(file.empty());

      if (format.read) {
        ImageBuffer back;
        ASSERT_TRUE(format.read(file, back));
        EXPECT_EQ(back.Width(), 37);
        EXPECT_EQ(back.Height(), 23);
        ASSERT_TRUE(back.ConvertTo(px24RGB));
        ImageBuffer expected;
        // A bilevel source is compared through its RGB copy, so identical formats must reproduce
        // its black and white exactly.
        Expected(source == &bilevel ? bilevel_rgb : colour, format.fidelity, expected);
        EXPECT_TRUE(SamePixels(expected, back));
      }
      if (magick && format.magick != nullptr) {
        int status = -1;
        // The "coder:" prefix makes identify decode with that format instead of guessing from the
        // extension, so the Targa aliases are read as tga.
        const std::string report = RunCommand("/usr/bin/identify -format '%wx%h' " +
                                              std::string(format.magick) + ":" + path, &status);
        EXPECT_EQ(status, 0) << report;
        EXPECT_EQ(report, "37x23");
      }
    }
  }
}

TEST(TypedWriters, ShortWritesFail) {
  using Writer = std::function<void(ByteStream&, ImageBuffer&, const IOParams&)>;
  const Writer writers[] = {
      WriteJpeg2000File, WriteJpeg2000CodeStream, WriteDcx, WriteTarga,
      [](ByteStream& o, ImageBuffer& p, const IOParams& r) { return WritePnm(o, p, r, PnmKind::kBitmap); },
      [](ByteStream& o, ImageBuffer& p, const IOParams& r) { return WritePnm(o, p, r, PnmKind::kGraymap); },
      [](ByteStream& o, ImageBuffer& p, const IOParams& r) { return WritePnm(o, p, r, PnmKind::kPixmap); },
      WriteIcon, WriteWbmp, WritePostScript, WritePdf, WritePsd,
#ifdef QUORREL_HAVE_HDPHOTO
      WriteHdPhoto,
#endif
  };
  ImageBuffer picture;
  MakePicture(picture, 300, 200, 3);
  // Each writer first runs on an unlimited MemoryStream to learn its full size; limits of nothing,
  // 3 bytes, half and one byte short must then each throw WriteError.
  for (size_t i = 0; i < std::size(writers); ++i) {
    MemoryStream full;
    ASSERT_NO_THROW(writers[i](full, picture, IOParams{})) << i;
    for (uint64_t limit : {uint64_t{0}, uint64_t{3}, full.Size() / 2, full.Size() - 1}) {
      ShortStream out(limit);
      EXPECT_THROW(writers[i](out, picture, IOParams{}), WriteError) << i << " at " << limit;
    }
  }
}

// Small pictures whose bytes are known: bilevel rows and their headers.
TEST(TypedWriters, BilevelAndGreyLayouts) {
  ImageBuffer picture;
  // A 10 x 2 white picture: row 0 black at x = 0 and 9; row 1 grey 127 at x = 4 and 128 at x = 5.
  picture.AllocateImage(10, 2, px24RGB);
  picture.FillWith(MakeColorValue(255, 255, 255));
  uint8_t* row = picture.Scanline(0);
  for (int x : {0, 9}) std::memset(row + 3 * x, 0, 3);           // black
  std::memset(picture.Scanline(1) + 3 * 4, 127, 3);                // dark grey: black
  std::memset(picture.Scanline(1) + 3 * 5, 128, 3);                // light grey: white

  struct Case {
    const char* what;
    std::function<void(ByteStream&)> write;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"pbm", [&](ByteStream& o) { return WritePnm(o, picture, IOParams{}, PnmKind::kBitmap); },
       {'P', '4', '\n', '1', '0', ' ', '2', '\n', 0x80, 0x40, 0x08, 0x00}},
      {"pgm", [&](ByteStream& o) { return WritePnm(o, picture, IOParams{}, PnmKind::kGraymap); },
       {'P', '5', '\n', '1', '0', ' ', '2', '\n', '2', '5', '5', '\n',
        0, 255, 255, 255, 255, 255, 255, 255, 255, 0,
        255, 255, 255, 255, 127, 128, 255, 255, 255, 255}},
      {"wbmp", [&](ByteStream& o) { return WriteWbmp(o, picture, IOParams{}); },
       {0, 0, 10, 2, 0x7F, 0x80, 0xF7, 0xC0}},
  };
  // PBM rows pad to whole bytes with 1 for black: row 0 is 1000 0000 0100 0000, giving 0x80 0x40,
  // and row 1 sets only bit 4, giving 0x08 0x00. WBMP uses 1 for white after its 0, 0, 10, 2
  // header, so row 0 is 0x7F 0x80 and row 1 is 0xF7 0xC0. PGM keeps 127 and 128 as they are.
  for (const Case& c : cases) {
    MemoryStream out;
    ASSERT_NO_THROW(c.write(out)) << c.what;
    EXPECT_EQ(out.bytes(), c.bytes) << c.what;
  }

  // WBMP sizes of 128 or more take several bytes, most significant first.
  ImageBuffer wide;
  wide.AllocateImage(300, 1, px1g);
  MemoryStream out;
  // 300 is 2 × 128 + 44, written 0x82 then 0x2C, the high bit marking that another byte follows;
  // height 1 fits one byte. The pixels are never set, so only these 5 header bytes are compared.
  ASSERT_NO_THROW(WriteWbmp(out, wide, IOParams{}));
  EXPECT_EQ(std::vector<uint8_t>(out.bytes().begin(), out.bytes().begin() + 5),
            (std::vector<uint8_t>{0, 0, 0x82, 0x2C, 1}));
}

TEST(TypedWriters, TargaAndPsdHeaders) {
  ImageBuffer picture;
  MakePicture(picture, 300, 2, 5);
  MemoryStream tga;
  ASSERT_NO_THROW(WriteTarga(tga, picture, IOParams{}));
  // TGA header: uncompressed true colour (type 2), width 300 as 44, 1 little-endian, height 2, 24
  // bits per pixel and descriptor 0x20 for rows stored top first.
  const std::vector<uint8_t> header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 1, 2, 0, 24, 0x20};
  EXPECT_EQ(std::vector<uint8_t>(tga.bytes().begin(), tga.bytes().begin() + 18), header);
  // 18 header bytes, 1800 pixel bytes and 26 more, the size of a TGA 2.0 footer.
  EXPECT_EQ(tga.Size(), 18u + 300 * 2 * 3 + 26);

  MemoryStream psd;
  ASSERT_NO_THROW(WritePsd(psd, picture, IOParams{}));
  // PSD: signature, version 1, six reserved zeros, 3 channels, big-endian height 2 and width 300
  // (1, 44), depth 8 and colour mode 3, RGB.
  const std::vector<uint8_t> psd_header = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3,
                                           0, 0, 0, 2, 0, 0, 1, 44, 0, 8, 0, 3};
  EXPECT_EQ(std::vector<uint8_t>(psd.bytes().begin(), psd.bytes().begin() + 26), psd_header);
  // 26 header bytes, three empty 4-byte section lengths, a 2-byte compression field and the raw
  // samples.
  EXPECT_EQ(psd.Size(), 26u + 12 + 2 + 300 * 2 * 3);
}

// The RGB bytes of a picture, rows top to bottom without padding.
std::vector<uint8_t> RgbBytes(ImageBuffer& picture) {
  std::vector<uint8_t> rgb;
  for (int32_t y = 0; y < picture.Height(); ++y) {
    const uint8_t* row = picture.Scanline(y);
    for (int32_t x = 0; x < picture.Width(); ++x) rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
  }
  return rgb;
}

// Decodes ASCII85 as the writer emits it: stops at the '~' of the "~>" end mark, skips newlines
// and spaces, and turns 'z' at a group boundary into four zero bytes.
std::vector<uint8_t> DecodeAscii85(const std::string& text) {
  std::vector<uint8_t> bytes;
  uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    if (c == '~') break;
    if (c == '\n' || c == ' ') continue;
    if (c == 'z' && count == 0) {
      bytes.insert(bytes.end(), 4, 0);
      continue;
    }
    // Each character is a digit 0..84 counted from '!'; five digits make one big-endian 32-bit
    // group.
    group = group * 85 + static_cast<uint32_t>(c - '!');
    if (++count == 5) {
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(group >> shift));
      group = 0;
      count = 0;
    }
  }
  // A last group of count characters is padded with the top digit 84 and yields count - 1 bytes; 2
  // characters give 1 byte.
  if (count > 0) {
    const int present = count - 1;
    for (int i = count; i < 5; ++i) group = group * 85 + 84;
    for (int i = 0; i < present; ++i) bytes.push_back(static_cast<uint8_t>(group >> (24 - 8 * i)));
  }
  return bytes;
}

TEST(TypedWriters, PostScriptCarriesTheExactSamples) {
  for (int32_t width : {1, 5, 37}) {  // partial ASCII85 groups of every length
    ImageBuffer picture;
    MakePicture(picture, width, 3, static_cast<uint32_t>(width));
    // A zeroed row holds whole 4-byte groups of zeros, taking the decoder's 'z' path wherever the
    // writer emits it.
    if (width == 37) std::memset(picture.Scanline(1), 0, 37 * 3);  // zero groups: "z"
    MemoryStream out;
    ASSERT_NO_THROW(WritePostScript(out, picture, IOParams{}));
    const std::string text(out.bytes().begin(), out.bytes().end());
    EXPECT_EQ(text.rfind("%!PS-Adobe-3.0 EPSF-3.0\n", 0), 0u);
    EXPECT_NE(text.find("%%BoundingBox: 0 0 " + std::to_string(width) + " 3\n"), std::string::npos);
    const size_t data = text.find("image\n");
    ASSERT_NE(data, std::string::npos);
    // 6 skips "image\n"; the decoded data must equal the samples in red, green, blue order without
    // row padding.
    EXPECT_EQ(DecodeAscii85(text.substr(data + 6)), RgbBytes(picture)) << width;
    EXPECT_NE(text.find("~>\ngrestore\nshowpage\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "%%EOF\n");
  }
}

TEST(TypedWriters, PdfCrossReferenceAndImage) {
  ImageBuffer picture;
  MakePicture(picture, 41, 17, 9);
  MemoryStream out;
  ASSERT_NO_THROW(WritePdf(out, picture, IOParams{}));
  const std::string text(out.bytes().begin(), out.bytes().end());
  EXPECT_EQ(text.rfind("%PDF-1.4\n", 0), 0u);
  // startxref points at the table; every entry at its object.
  const size_t start = text.rfind("startxref\n");
  ASSERT_NE(start, std::string::npos);
  // 10 is the length of "startxref\n".
  const size_t table = std::stoul(text.substr(start + 10));
  ASSERT_EQ(text.compare(table, 13, "xref\n0 7\n0000"), 0);
  for (int i = 1; i <= 6; ++i) {
    // After "xref\n0 7\n" (9 bytes) come fixed 20-byte entries, so entry i starts at table + 9 +
    // 20i with a 10-digit offset that must land on "i 0 obj".
    const size_t offset = std::stoul(text.substr(table + 9 + 20 * static_cast<size_t>(i), 10));
    EXPECT_EQ(text.compare(offset, 8, std::to_string(i) + " 0 obj\n"), 0) << i;
  }
  EXPECT_NE(text.find("/MediaBox [0 0 41 17]"), std::string::npos);
  // The image stream inflates to the samples; its length object tells its size.
  const size_t stream = text.find("stream\n", text.find("5 0 obj")) + 7;
  const size_t length_object = text.find("6 0 obj\n");
  const size_t length = std::stoul(text.substr(length_object + 8));
  // The stored length must end exactly at the newline before endstream.
  EXPECT_EQ(text.compare(stream + length, 10, "\nendstream"), 0);
  // One byte more than the expected 41 × 17 × 3, so an inflated stream that runs longer shows up
  // as an error or a size mismatch instead of just filling the buffer.
  std::vector<uint8_t> samples(41 * 17 * 3 + 1);
  uLongf size = samples.size();
  ASSERT_EQ(uncompress(samples.data(), &size, out.bytes().data() + stream, length), Z_OK);
  samples.resize(size);
  EXPECT_EQ(samples, RgbBytes(picture));
}

}  // namespace
}  // namespace quorrel
