/*
 * Tests type detection in two ways: DetectStreamType over byte spans and streams, and
 * DetectFileType over files written to a temporary directory. DetectableHeaders builds minimal
 * headers that must be recognised, and UndetectableData builds inputs that must come back as
 * ftUnknown. The stream test puts a PNG signature in front of every case, seeks past it and checks
 * two things: detection starts at the current position, and that position is restored afterwards.
 * Other tests feed every truncated prefix of each header, check TIFF files that carry camera-raw
 * markers, and show how a file's extension and the verify flag combine with its content.
 */
#include "imageio/detect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/byte_stream.h"
#include "imageio/file_type.h"
#include "support/image_fixtures.h"

namespace quorrel {
namespace {

using fixtures::ByteVector;
using fixtures::PutText;
using fixtures::PutU16Be;
using fixtures::PutU16Le;
using fixtures::PutU32Be;
using fixtures::PutU32Le;
using fixtures::TiffTag;

// Appends the parts in list order, so an empty list or empty parts give an empty vector.
ByteVector Concat(std::initializer_list<ByteVector> parts) {
  ByteVector out;
  for (const ByteVector& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

ByteVector Text(const std::string& text) { return ByteVector(text.begin(), text.end()); }
ByteVector Zeros(size_t count) { return ByteVector(count, 0); }
// Junk fills with the letter x instead of zeros, giving filler that is not blank.
ByteVector Junk(size_t count) { return ByteVector(count, 'x'); }

// A complete 22-byte stream: start marker, one 16-byte application segment counted by its length
// field, and the end marker.
ByteVector TinyJpeg() {
  return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD9};
}

// An 18-byte header: 12 fixed bytes with the image type at offset 2, then width and height as
// little-endian 16-bit values, the depth byte and a zero descriptor byte.
ByteVector TargaHeader(int image_type, int depth, int width, int height) {
  ByteVector out = {0, 0, static_cast<uint8_t>(image_type), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutU16Le(out, width);
  PutU16Le(out, height);
  out.push_back(static_cast<uint8_t>(depth));
  out.push_back(0);
  return out;
}

// The result is nine 16-bit words, 18 bytes, which matches the header size of 9 words written in
// its second field.
ByteVector MetafileHeader() {
  ByteVector out;
  PutU16Le(out, 1);       // in memory / disk type
  PutU16Le(out, 9);       // header size in words
  PutU16Le(out, 0x300);   // version
  PutU32Le(out, 100);     // size in words
  PutU16Le(out, 0);       // objects
  PutU32Le(out, 10);      // largest record
  PutU16Le(out, 0);       // no parameters
  return out;
}

// A 22-byte prefix that starts with a 32-bit magic value and is otherwise zero, followed by the
// plain 18-byte header, 40 bytes in all.
ByteVector PlaceableMetafile() {
  ByteVector out;
  PutU32Le(out, 0x9AC6CDD7);
  out.resize(22, 0);
  return Concat({out, MetafileHeader()});
}

// 88 bytes: a record type of 1 at offset 0, a 32-bit signature at offset 40, and zeros elsewhere.
ByteVector EnhancedMetafile() {
  ByteVector out;
  PutU32Le(out, 1);
  out.resize(40, 0);
  PutU32Le(out, 0x464D4520);
  out.resize(88, 0);
  return out;
}

// 26 bytes: signature, 16-bit version, zeros up to offset 12, channels, two 32-bit values of 10,
// depth and mode, all big-endian; UndetectableData changes version, channels and mode one at a
// time.
ByteVector PsdHeader(int version, int channels, int depth, int mode) {
  ByteVector out = Text("8BPS");
  PutU16Be(out, version);
  out.resize(12, 0);
  PutU16Be(out, channels);
  PutU32Be(out, 10);
  PutU32Be(out, 10);
  PutU16Be(out, depth);
  PutU16Be(out, mode);
  return out;
}

// A 64-byte header whose first image offset is given. An offset of 12 lies inside the header,
// while 1000 lies beyond the 64 bytes and the case is expected to be refused.
ByteVector DcxHeader(uint32_t first_offset) {
  ByteVector out;
  PutU32Le(out, 0x3ADE68B1);
  PutU32Le(out, first_offset);
  PutU32Le(out, 0);
  out.resize(64, 0);
  return out;
}

// Three directory entries, each given as tag, field type, count and value; big_endian only selects
// the byte order.
ByteVector PlainTiff(bool big_endian = false) {
  return fixtures::TiffStructure({{256, 3, 1, 300}, {257, 3, 1, 300}, {262, 3, 1, 2}}, big_endian);
}

// A named input and the type DetectStreamType must return; the name is streamed into every failure
// message.
struct Case {
  const char* name;
  ByteVector bytes;
  int type;
};

std::vector<Case> DetectableHeaders() {
  // A 129-byte block whose first byte is 0x0A and whose second byte is 5, zeros after that.
  ByteVector pcx(129, 0);
  pcx[0] = 0x0A;
  pcx[1] = 5;
  // RIFF, a 32-bit little-endian size of 100, then the form text.
  ByteVector avi = Text("RIFF");
  PutU32Le(avi, 100);
  PutText(avi, "AVI LIST");
  return {
      {"stream header JFIF", Concat({Text("JFIF"), Zeros(9)}), ftJpeg},
      {"GIF", Concat({Text("GIF89a"), Zeros(8)}), ftGif},
      {"stream header PCX2", Concat({Text("PCX2"), Zeros(9)}), ftPcx},
      {"stream header PCX", Concat({Text("PCX"), Zeros(2)}), ftPcx},
      {"BMP", Concat({Text("BM"), Zeros(13)}), ftBmp},
      {"PCX", pcx, ftPcx},
      {"stream header TIFF", Concat({Text("TIFF"), Zeros(9)}), ftTiff},
      {"HD Photo", fixtures::TiffStructure({{48129, 4, 1, 0}, {48256, 4, 1, 0}, {48257, 4, 1, 0},
                                            {48320, 4, 1, 0}, {48321, 4, 1, 0}}),
       ftHdPhoto},
      {"TIFF little-endian", PlainTiff(false), ftTiff},
      {"TIFF big-endian", PlainTiff(true), ftTiff},
      {"TIFF/EP with a large first image", fixtures::TiffStructure(
           {{256, 3, 1, 640}, {257, 3, 1, 480}, {330, 4, 1, 8}, {37398, 1, 4, 0}}), ftTiff},
      {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0}, ftPng},
      {"DICOM", Concat({Zeros(128), Text("DICM"), Zeros(8)}), ftDicom},
      {"icon", fixtures::IconBytes({16}), ftIcon},
      {"cursor", fixtures::IconBytes({16, 32}, 2), ftCursor},
      {"Targa", TargaHeader(2, 24, 4, 4), ftTarga},
      {"Targa RLE grey", TargaHeader(11, 8, 1, 1), ftTarga},
      {"PPM with comments", Text("P6\n# made by hand\n#\n4 # width\n 4\n255\n"), ftPnm},
      {"PBM plain", Text("P1 2 2 0 1 1 0"), ftPnm},
      {"JPEG 2000 file", {0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}, ftJp2},
      {"JPEG 2000 code stream", {0xFF, 0x4F, 0xFF, 0x51, 0, 0x29}, ftJ2k},
      {"AVI", avi, ftAvi},
      {"DCX", DcxHeader(12), ftDcx},
      {"metafile", MetafileHeader(), ftWmf},
      {"placeable metafile", PlaceableMetafile(), ftWmf},
      {"enhanced metafile", EnhancedMetafile(), ftEmf},
      {"PSD", PsdHeader(1, 3, 8, 3), ftPsd},
      {"JPEG", TinyJpeg(), ftJpeg},
      {"JPEG after 149 junk bytes", Concat({Junk(149), TinyJpeg()}), ftJpeg},
  };
}

// The icon edits assume a 6-byte file header followed by directory entries. Entry bytes 8 to 11
// hold the image size and bytes 12 to 15 hold its data offset.
std::vector<Case> UndetectableData() {
  ByteVector icon_offset_inside = fixtures::IconBytes({16});
  // An offset of 6 points back at the directory itself.
  icon_offset_inside[6 + 12] = 6;  // data offset points into the directory
  icon_offset_inside[6 + 13] = 0;
  ByteVector icon_zero_size = fixtures::IconBytes({16});
  std::fill(icon_zero_size.begin() + 6 + 8, icon_zero_size.begin() + 6 + 12, 0);
  ByteVector truncated_directory = fixtures::IconBytes({16, 32, 48});
  // Three entries need more than 30 bytes, so the cut falls inside the directory.
  truncated_directory.resize(30);
  return {
      {"empty", {}, ftUnknown},
      {"text", Text("just some words of text, nothing else"), ftUnknown},
      {"JPEG after 150 junk bytes", Concat({Junk(150), TinyJpeg()}), ftUnknown},
      {"PNM with a bad magic", Text("P7 4 4 255"), ftUnknown},
      {"PNM with a zero width", Text("P6 0 4 255"), ftUnknown},
      {"PNM without a height", Text("P6 4"), ftUnknown},
      {"DCX with an offset beyond the file", DcxHeader(1000), ftUnknown},
      {"PSD with version 2", PsdHeader(2, 3, 8, 3), ftUnknown},
      {"PSD with 25 channels", PsdHeader(1, 25, 8, 3), ftUnknown},
      {"PSD with colour mode 10", PsdHeader(1, 3, 8, 10), ftUnknown},
      {"TIFF without a height", fixtures::TiffStructure({{256, 3, 1, 10}}), ftUnknown},
      {"TIFF directory beyond the end", {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0, 0}, ftUnknown},
      {"icon with an offset inside its directory", icon_offset_inside, ftUnknown},
      {"icon with an empty image", icon_zero_size, ftUnknown},
      {"icon with a truncated directory", truncated_directory, ftUnknown},
  };
}

TEST(DetectStreamTypeTest, RecognisesEveryFormatFromItsHeader) {
  for (const Case& c : DetectableHeaders()) {
    EXPECT_EQ(DetectStreamType(c.bytes), c.type) << c.name;
  }
}

TEST(DetectStreamTypeTest, LeavesUnknownAndDamagedDataUnrecognised) {
  for (const Case& c : UndetectableData()) {
    EXPECT_EQ(DetectStreamType(c.bytes), c.type) << c.name;
  }
}

// Without the seek, every case would be detected as PNG from the prefix at offset 0. The position
// check at the end requires the stream to be returned to offset 8 whatever the result.
TEST(DetectStreamTypeTest, TestsFromThePositionAndRestoresIt) {
  std::vector<Case> cases = DetectableHeaders();
  for (Case& c : UndetectableData()) cases.push_back(std::move(c));
  for (const Case& c : cases) {
    MemoryStream stream;
    const ByteVector prefix = Text("\x89PNG\r\n\x1A\n");  // would be PNG from offset 0
    stream.Write(prefix.data(), prefix.size());
    // The empty case writes nothing after the prefix, so detection starts right at the end of the
    // stream.
    if (!c.bytes.empty()) stream.Write(c.bytes.data(), c.bytes.size());
    ASSERT_TRUE(stream.Seek(prefix.size()));
    EXPECT_EQ(DetectStreamType(stream), c.type) << c.name;
    EXPECT_EQ(stream.Position(), prefix.size()) << c.name;
  }
}

// The type field of these cases is never compared. Each file only has to be detected as something
// other than ftTiff: either a DNGVersion entry of field type 1 with count 4, a tag 262 value other
// than the one in PlainTiff, or a TIFF/EP file whose first image is 160 x 120 instead of the 640 x
// 480 case that stays ftTiff.
TEST(DetectStreamTypeTest, CameraRawTiffIsNotTiff) {
  const std::vector<Case> cases = {
      {"DNGVersion", fixtures::TiffStructure({{256, 3, 1, 300}, {257, 3, 1, 300},
                                              {50706, 1, 4, 0x00000401}}), 0},
      {"colour filter array", fixtures::TiffStructure({{256, 3, 1, 300}, {257, 3, 1, 300},
                                                       {262, 3, 1, 32803}}), 0},
      {"linear raw, big-endian", fixtures::TiffStructure({{256, 3, 1, 300}, {257, 3, 1, 300},
                                                          {262, 3, 1, 34892}}, true), 0},
      {"TIFF/EP with a small preview", fixtures::TiffStructure(
           {{256, 3, 1, 160}, {257, 3, 1, 120}, {330, 4, 1, 8}, {37398, 1, 4, 0}}), 0},
  };
  for (const Case& c : cases) {
    EXPECT_NE(DetectStreamType(c.bytes), ftTiff) << c.name;
  }
  // DNGVersion of another type or count does not make the file raw.
  EXPECT_EQ(DetectStreamType(fixtures::TiffStructure(
                {{256, 3, 1, 300}, {257, 3, 1, 300}, {50706, 1, 3, 0}})),
            ftTiff);
}

// Tries every length from 0 to size minus 1. The only check on the result is that it is not below
// ftUnknown, so the test mainly requires each short read to return normally.
TEST(DetectStreamTypeTest, TruncatedHeadersOfEveryFormatNeverCrash) {
  for (const Case& c : DetectableHeaders()) {
    for (size_t length = 0; length < c.bytes.size(); ++length) {
      const std::span<const uint8_t> prefix(c.bytes.data(), length);
      const int type = DetectStreamType(prefix);
      EXPECT_GE(type, ftUnknown) << c.name << " " << length;
    }
  }
}

// Each test gets its own temporary directory; dir_.File turns a bare name into a path inside it.
class DetectFileTypeTest : public ::testing::Test {
 protected:
  fixtures::TempDir dir_;
};

TEST_F(DetectFileTypeTest, ContentWinsOverTheExtension) {
  const std::string png_as_jpg = dir_.File("picture.jpg");
  fixtures::WritePng(png_as_jpg, 4, 4, fixtures::PngKind::kRgb);
  // The .jpg name is ignored because the content reads as PNG.
  EXPECT_EQ(DetectFileType(png_as_jpg, false), ftPng);
}

// The same TIFF content is written under two names. Only the extension makes it ftCameraRaw
// instead of ftTiff.
TEST_F(DetectFileTypeTest, TiffUnderACameraRawExtensionIsCameraRaw) {
  const std::string nef = dir_.File("shot.NEF");
  const std::string tif = dir_.File("shot.tif");
  fixtures::WriteTiff(nef, {{}});
  fixtures::WriteTiff(tif, {{}});
  EXPECT_EQ(DetectFileType(nef, false), ftCameraRaw);
  EXPECT_EQ(DetectFileType(tif, false), ftTiff);
}

TEST_F(DetectFileTypeTest, MissingEmptyAndUnreadableNamesGiveUnknown) {
  const std::string empty = dir_.File("empty.png");
  fixtures::WriteBytes(empty, {});
  EXPECT_EQ(DetectFileType("", false), ftUnknown);
  EXPECT_EQ(DetectFileType(dir_.File("missing.png"), false), ftUnknown);
  EXPECT_EQ(DetectFileType(empty, false), ftUnknown);
  // Passing the directory itself gives ftUnknown like a missing or empty file does.
  EXPECT_EQ(DetectFileType(dir_.path().string(), false), ftUnknown);
}

// With verify set, the content must agree with the extension. A BMP saved as a.png or with no
// extension is refused, while .bmp and .DIB of either case are accepted.
TEST_F(DetectFileTypeTest, VerifyRejectsAContradictingExtension) {
  struct Case {
    const char* name;
    fixtures::ByteVector bytes;
    int type;
  };
  fixtures::ByteVector bmp = fixtures::BmpBytes(4, 4, 24);
  fixtures::ByteVector icon = fixtures::IconBytes({16});
  const Case cases[] = {
      {"a.bmp", bmp, ftBmp},
      {"a.DIB", bmp, ftBmp},
      {"a.png", bmp, ftUnknown},
      {"noextension", bmp, ftUnknown},
      {"a.cur", icon, ftCursor},  // icons and cursors take the extension's number
      {"a.ico", icon, ftIcon},
      {"a.txt", Text("hello"), ftUnknown},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.File(c.name);
    fixtures::WriteBytes(path, c.bytes);
    EXPECT_EQ(DetectFileType(path, true), c.type) << c.name;
  }
  // The same a.png without verify falls back to its content and gives ftBmp.
  EXPECT_EQ(DetectFileType(dir_.File("a.png"), false), ftBmp);
}

}  // namespace
}  // namespace quorrel
