// DICOM frames: data sets in every little and big endian form, native,
// run-length, deflated and encapsulated JPEG and JPEG 2000 pixel data. The
// files are built element by element here; JPEG frames are encoded with
// libjpeg and JPEG 2000 frames with OpenJPEG.

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <openjpeg.h>
#include <zlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"
#include "imageio/byte_fixture.h"
#include "support/jpeg2000_fixture.h"

namespace quorrel {
namespace {

// The reason of the last failed decoding, which is cleared for the next.
std::string TakeReason() {
  // Reads the reason and then clears it, so the next failure starts from an empty reason; tests
  // call it before decoding to discard a stale one.
  std::string reason = ReadFailureReason();
  ClearReadFailure();
  return reason;
}

using testing::Bytes;
using testing::PixelAt;
using testing::Rgb;

// Transfer syntax UIDs written into the file meta group by Part10. SetFor derives the data set
// encoding from them, and the deflated, run-length and JPEG syntaxes get explicit little-endian
// data sets.
constexpr const char* kExplicitLe = "1.2.840.10008.1.2.1";
constexpr const char* kImplicitLe = "1.2.840.10008.1.2";
constexpr const char* kExplicitBe = "1.2.840.10008.1.2.2";
constexpr const char* kDeflated = "1.2.840.10008.1.2.1.99";
constexpr const char* kRle = "1.2.840.10008.1.2.5";
constexpr const char* kJpegBaseline = "1.2.840.10008.1.2.4.50";
constexpr const char* kJpeg2000 = "1.2.840.10008.1.2.4.90";

// Writes a data set in one transfer syntax.
class DataSet {
 public:
  // explicit_vr decides whether the two-letter VR text goes into each element header, and
  // big_endian sets the byte order of every number that U16 and U32 write.
  DataSet(bool explicit_vr, bool big_endian) : explicit_(explicit_vr), big_(big_endian) {}

  DataSet& U16(uint32_t v) { big_ ? bytes_.U16Be(v) : bytes_.U16Le(v); return *this; }
  DataSet& U32(uint32_t v) { big_ ? bytes_.U32Be(v) : bytes_.U32Le(v); return *this; }

  // Builds an element header. Implicit VR writes tag and a 32-bit length, 8 bytes. Explicit VR
  // writes the VR text and then either a 16-bit length (8 bytes) or, for OB, OW, SQ, UN and UT,
  // two zero bytes and a 32-bit length (12 bytes).
  DataSet& Header(uint16_t group, uint16_t element, const char* vr, uint32_t length) {
    U16(group).U16(element);
    const std::string v = vr;
    if (!explicit_) return U32(length);
    bytes_.Text(v);
    const bool long_form = v == "OB" || v == "OW" || v == "SQ" || v == "UN" || v == "UT";
    if (long_form) return U16(0).U32(length);
    return U16(length);
  }
  // Text values padded to an even length with a space (UI with a NUL).
  DataSet& Text(uint16_t group, uint16_t element, const char* vr, std::string text) {
    // DICOM values must have even length, so "1.2.3" under UI becomes "1.2.3" plus a NUL, 6 bytes,
    // while CS text gets a trailing space.
    if (text.size() % 2) text += std::string(vr) == "UI" ? '\0' : ' ';
    Header(group, element, vr, static_cast<uint32_t>(text.size()));
    bytes_.Text(text);
    return *this;
  }
  DataSet& Us(uint16_t group, uint16_t element, uint32_t value) {
    return Header(group, element, "US", 2).U16(value);
  }
  DataSet& Words(uint16_t group, uint16_t element, const std::vector<uint16_t>& words) {
    Header(group, element, "OW", static_cast<uint32_t>(2 * words.size()));
    for (uint16_t w : words) U16(w);
    return *this;
  }
  DataSet& Octets(uint16_t group, uint16_t element, const std::vector<uint8_t>& octets) {
    Header(group, element, "OB", static_cast<uint32_t>(octets.size()));
    bytes_.Raw(octets);
    return *this;
  }
  // A sequence of undefined length holding an item of undefined length with
  // a nested sequence, then a defined-length item: all to be skipped.
  DataSet& NestedSequence() {
    Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF);
    U16(0xFFFE).U16(0xE000).U32(0xFFFFFFFF);
    Text(0x0008, 0x1150, "UI", "1.2.3");
    Header(0x0040, 0xA730, "SQ", 0xFFFFFFFF);
    U16(0xFFFE).U16(0xE000).U32(0xFFFFFFFF);
    Us(0x0028, 0x0010, 999);  // nested Rows: not the image's
    U16(0xFFFE).U16(0xE00D).U32(0);
    U16(0xFFFE).U16(0xE0DD).U32(0);
    U16(0xFFFE).U16(0xE00D).U32(0);
    U16(0xFFFE).U16(0xE000).U32(10);
    Us(0x0028, 0x0011, 999);
    U16(0xFFFE).U16(0xE0DD).U32(0);
    return *this;
  }
  // Writes samples, photometric interpretation, rows, columns, bits allocated and stored (both set
  // to bits), high bit bits-1, and an unsigned pixel representation, in that tag order.
  DataSet& Image(int rows, int columns, int samples, int bits, const char* photometric) {
    Us(0x0028, 0x0002, samples);
    Text(0x0028, 0x0004, "CS", photometric);
    Us(0x0028, 0x0010, rows);
    Us(0x0028, 0x0011, columns);
    Us(0x0028, 0x0100, bits);
    Us(0x0028, 0x0101, bits);
    Us(0x0028, 0x0102, bits - 1);
    return Us(0x0028, 0x0103, 0);
  }
  // Gives direct access to the byte builder for hand-made items, unpadded values and fragments.
  Bytes& Raw() { return bytes_; }
  const std::vector<uint8_t>& Data() const { return bytes_.Data(); }

 private:
  bool explicit_;
  bool big_;
  Bytes bytes_;
};

// Preamble, "DICM", the file meta group and then `set`.
std::vector<uint8_t> Part10(const std::string& syntax, const std::vector<uint8_t>& set) {
  Bytes file;
  file.Zeros(128).Text("DICM");
  std::string uid = syntax;
  if (uid.size() % 2) uid += '\0';
  file.U16Le(0x0002).U16Le(0x0001).Text("OB").U16Le(0).U32Le(2).Raw({0, 1});
  file.U16Le(0x0002).U16Le(0x0010).Text("UI").U16Le(static_cast<uint32_t>(uid.size())).Text(uid);
  file.Raw(set);
  return file.Data();
}

DataSet SetFor(const std::string& syntax) {
  // Only the implicit syntax drops VRs, and only the explicit big-endian syntax swaps bytes.
  return DataSet(syntax != kImplicitLe, syntax == kExplicitBe);
}

// Keeps ok false and pages 0 when the file cannot be opened, so a refused open and a failed page
// read look the same to callers.
struct Decoded {
  bool ok = false;
  int pages = 0;
  ImageBuffer picture;
  IOParams params;
};

// Opens the frames and reads one page; nothing is written to out when OpenDicomFrames returns
// null.
void DecodeInto(const std::vector<uint8_t>& file, int page, Decoded& out) {
  auto reader = OpenDicomFrames(file);
  if (!reader) return;
  out.pages = reader->PageCount();
  out.ok = reader->ReadPage(page, out.picture, out.params);
}

// Grey sources are expected as RGB pixels with three equal channels; any difference is reported as
// a failure before the red level is returned.
uint8_t GreyAt(ImageBuffer& picture, int x, int y) {
  const Rgb p = PixelAt(picture, x, y);
  EXPECT_EQ(p.red, p.green);
  EXPECT_EQ(p.red, p.blue);
  return p.red;
}

// --- Native pixels in each data-set form ---------------------------------

class DicomSyntaxTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DicomSyntaxTest, SixteenBitGreyThroughWindowAfterNestedSequences) {
  const std::string syntax = GetParam();
  DataSet set = SetFor(syntax);
  set.NestedSequence();
  set.Image(2, 3, 1, 16, "MONOCHROME2");
  // Both window attributes hold two values. The expected levels use only the first pair, centre
  // 1000 and width 201.
  set.Text(0x0028, 0x1050, "DS", "1000\\40");
  set.Text(0x0028, 0x1051, "DS", "201\\80");
  set.Words(0x7FE0, 0x0010, {800, 900, 1000, 1050, 1100, 1200});
  Decoded d;
  DecodeInto(Part10(syntax, set.Data()), 0, d);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.pages, 1);
  ASSERT_EQ(d.picture.Width(), 3);
  ASSERT_EQ(d.picture.Height(), 2);
  EXPECT_EQ(d.picture.PixelFormat(), px24RGB);
  // Linear window: centre 1000, width 201 spans 899.5 .. 1099.5.
  const uint8_t expected[2][3] = {{0, 128, 255}, {255, 255, 255}};
  const double levels[] = {800, 900, 1000, 1050, 1100, 1200};
  for (int k = 0; k < 6; ++k) {
    const double m = levels[k];
    // Worked example: m = 1000 gives ((0.5 / 200) + 0.5) * 255 = 128.1, so 128. m = 1100 lies
    // above 1099.5 and is set to 255, and m = 800 lies at or below 899.5 and is set to 0.
    double level = ((m - 999.5) / 200.0 + 0.5) * 255.0;
    if (m <= 999.5 - 100) level = 0;
    if (m > 999.5 + 100) level = 255;
    EXPECT_EQ(GreyAt(d.picture, k % 3, k / 3), static_cast<uint8_t>(std::lround(level)))
        << "pixel " << k;
  }
  EXPECT_EQ(GreyAt(d.picture, 0, 0), expected[0][0]);
  EXPECT_EQ(GreyAt(d.picture, 2, 1), expected[1][2]);
  EXPECT_EQ(d.params.samples_per_pixel, 1);
  EXPECT_EQ(d.params.bits_per_sample, 16);
}

INSTANTIATE_TEST_SUITE_P(Forms, DicomSyntaxTest,
                         ::testing::Values(kExplicitLe, kImplicitLe, kExplicitBe));

// The data set goes to the reader with no preamble, "DICM" or meta group, once with explicit and
// once with implicit VR.
TEST(DicomReaderTest, DataSetWithoutPreambleIsRead) {
  for (bool explicit_vr : {true, false}) {
    DataSet set(explicit_vr, false);
    set.Text(0x0008, 0x0060, "CS", "OT");
    set.Image(1, 2, 1, 8, "MONOCHROME2");
    set.Octets(0x7FE0, 0x0010, {7, 200});
    Decoded d;
    DecodeInto(set.Data(), 0, d);
    ASSERT_TRUE(d.ok) << explicit_vr;
    EXPECT_EQ(GreyAt(d.picture, 0, 0), 7);
    EXPECT_EQ(GreyAt(d.picture, 1, 0), 200);
  }
}

// bits is bits allocated, stored is bits stored, and is_signed selects pixel representation 1. The
// intercept, when given, is paired with a slope of 1.
struct GreyCase {
  const char* name;
  int bits;
  int stored;
  bool is_signed;
  const char* photometric;
  const char* intercept;  // nullptr: none
  std::vector<uint16_t> samples;  // raw words (or bytes for 8 bits)
  std::vector<uint8_t> expected;
};

TEST(DicomReaderTest, GreyMappings) {
  // Worked numbers. In the 12-bit case, the 0xF000 high bits lie above the stored bits and drop
  // out, leaving 100, the minimum, so 0. The values from 100 to 1120 then stretch over 0..255, so
  // 610 gives 127.5, rounded to 128. In the signed case, the intercept turns -1, 0, 1 and -32767
  // into -1025, -1024, -1023 and -33791.
  const GreyCase cases[] = {
      {"8-bit levels as stored", 8, 8, false, "MONOCHROME2", nullptr, {0, 10, 255, 128},
       {0, 10, 255, 128}},
      {"MONOCHROME1 inverted", 8, 8, false, "MONOCHROME1", nullptr, {0, 10, 255, 128},
       {255, 245, 0, 127}},
      {"12 of 16 bits by minimum and maximum", 16, 12, false, "MONOCHROME2", nullptr,
       {100, 100 + 4 * 255 / 2, 100 + 4 * 255, 0xF000 | 100},
       {0, 128, 255, 0}},
      {"signed with rescale", 16, 16, true, "MONOCHROME2", "-1024",
       {0xFFFF, 0, 1, 0x8000 + 1},  // -1, 0, 1, most negative + 1
       {255, 255, 255, 0}},
  };
  for (const GreyCase& c : cases) {
    DataSet set(true, false);
    set.Us(0x0028, 0x0002, 1);
    set.Text(0x0028, 0x0004, "CS", c.photometric);
    set.Us(0x0028, 0x0010, 2).Us(0x0028, 0x0011, 2);
    set.Us(0x0028, 0x0100, c.bits).Us(0x0028, 0x0101, c.stored).Us(0x0028, 0x0102, c.stored - 1);
    set.Us(0x0028, 0x0103, c.is_signed ? 1 : 0);
    if (c.intercept) {
      set.Text(0x0028, 0x1052, "DS", c.intercept);
      set.Text(0x0028, 0x1053, "DS", "1");
    }
    // Eight-bit samples go out as OB bytes, wider ones as OW words in the data set's byte order.
    if (c.bits == 8) {
      set.Octets(0x7FE0, 0x0010, std::vector<uint8_t>(c.samples.begin(), c.samples.end()));
    } else {
      set.Words(0x7FE0, 0x0010, c.samples);
    }
    Decoded d;
    DecodeInto(Part10(kExplicitLe, set.Data()), 0, d);
    ASSERT_TRUE(d.ok) << c.name;
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(GreyAt(d.picture, k % 2, k / 2), c.expected[k]) << c.name << " pixel " << k;
    }
  }
}

TEST(DicomReaderTest, OneBitPixelsLeastSignificantFirst) {
  DataSet set(true, false);
  set.Image(2, 4, 1, 1, "MONOCHROME2");
  // Bits are taken from bit 0 upwards, so 0b10100101 gives 1,0,1,0 for the first row and 0,1,0,1
  // for the second, mapped to 255 and 0.
  set.Octets(0x7FE0, 0x0010, {0b10100101, 0});
  Decoded d;
  DecodeInto(Part10(kExplicitLe, set.Data()), 0, d);
  ASSERT_TRUE(d.ok);
  const uint8_t expected[8] = {255, 0, 255, 0, 0, 255, 0, 255};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(GreyAt(d.picture, k % 4, k / 4), expected[k]) << k;
}

// --- Colour ----------------------------------------------------------------

TEST(DicomReaderTest, ColourLayouts) {
  // Planar configuration 1 stores all red bytes, then all green, then all blue, so the same four
  // colours appear as three four-byte planes. YCbCr is checked within 2 levels to allow for
  // conversion rounding.
  const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, grey{128, 128, 128};
  struct Case {
    const char* photometric;
    int planar;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"RGB", 0, {255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 128}},
      {"RGB", 1, {255, 0, 0, 128, 0, 255, 0, 128, 0, 0, 255, 128}},
      // Full-range YCbCr of the same four colours.
      {"YBR_FULL", 0, {76, 85, 255, 150, 44, 21, 29, 255, 107, 128, 128, 128}},
      // 4:2:2: two luma samples share one chroma pair; the pairs are grey.
      {"YBR_FULL_422", 0, {255, 0, 128, 128, 128, 20, 128, 128}},
  };
  for (const Case& c : cases) {
    DataSet set(true, false);
    set.Image(2, 2, 3, 8, c.photometric);
    set.Us(0x0028, 0x0006, c.planar);
    set.Octets(0x7FE0, 0x0010, c.bytes);
    Decoded d;
    DecodeInto(Part10(kExplicitLe, set.Data()), 0, d);
    ASSERT_TRUE(d.ok) << c.photometric;
    // 4:2:2 rows hold Y0 Y1 Cb Cr: row 0 has lumas 255 and 0, row 1 has lumas 128 and 20, and
    // every chroma pair is 128, so each pixel is grey at its luma.
    if (std::string(c.photometric) == "YBR_FULL_422") {
      EXPECT_EQ(PixelAt(d.picture, 0, 0), (Rgb{255, 255, 255}));
      EXPECT_EQ(PixelAt(d.picture, 1, 0), (Rgb{0, 0, 0}));
      EXPECT_EQ(PixelAt(d.picture, 1, 1), (Rgb{20, 20, 20}));
      continue;
    }
    const Rgb expected[4] = {red, green, blue, grey};
    for (int k = 0; k < 4; ++k) {
      const Rgb p = PixelAt(d.picture, k % 2, k / 2);
      EXPECT_NEAR(p.red, expected[k].red, 2) << c.photometric << " " << k;
      EXPECT_NEAR(p.green, expected[k].green, 2) << c.photometric << " " << k;
      EXPECT_NEAR(p.blue, expected[k].blue, 2) << c.photometric << " " << k;
    }
  }
}

TEST(DicomReaderTest, PaletteColourThroughLookupTables) {
  for (const char* syntax : {kExplicitLe, kExplicitBe}) {
    DataSet set = SetFor(syntax);
    set.Image(1, 3, 1, 8, "PALETTE COLOR");
    // Three entries from index 10, 16-bit entries: the high bytes count.
    for (uint16_t e = 0x1101; e <= 0x1103; ++e) {
      // Each 6-byte descriptor says 3 entries, first mapped value 10 and 16 bits per entry. Pixel
      // 10 therefore reads entry 0 and pixel 11 reads entry 1, and only the high byte of each
      // entry becomes the level.
      set.Header(0x0028, e, "US", 6).U16(3).U16(10).U16(16);
    }
    set.Words(0x0028, 0x1201, {0xFF00, 0x0000, 0x1234});
    set.Words(0x0028, 0x1202, {0x0000, 0xFF00, 0x5678});
    set.Words(0x0028, 0x1203, {0x0000, 0x0000, 0x9ABC});
    set.Octets(0x7FE0, 0x0010, {10, 11, 200});  // 200 is past the table: its last entry
    Decoded d;
    DecodeInto(Part10(syntax, set.Data()), 0, d);
    ASSERT_TRUE(d.ok) << syntax;
    EXPECT_EQ(PixelAt(d.picture, 0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(PixelAt(d.picture, 1, 0), (Rgb{0, 255, 0}));
    EXPECT_EQ(PixelAt(d.picture, 2, 0), (Rgb{0x12, 0x56, 0x9A}));
  }
}

// --- Frames ------------------------------------------------------------------

TEST(DicomReaderTest, MultiFrameNativeAndFramesBeyondTheData) {
  // Four frames are declared but 6 bytes hold only three frames of 1 x 2 bytes. PageCount still
  // reports 4, and reading page 3 fails.
  DataSet set(true, false);
  set.Image(1, 2, 1, 8, "MONOCHROME2");
  set.Text(0x0028, 0x0008, "IS", "4");
  // A spacing of 0.254 mm gives 25.4 / 0.254 = 100 dpi and 0.127 mm gives 200 dpi. The test
  // expects the first value to become dpi_y and the second dpi_x.
  set.Text(0x0028, 0x0030, "DS", "0.254\\0.127");
  set.Octets(0x7FE0, 0x0010, {1, 2, 3, 4, 5, 6});  // three frames of four
  auto file = Part10(kExplicitLe, set.Data());
  auto reader = OpenDicomFrames(file);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->PageCount(), 4);
  for (int k = 0; k < 3; ++k) {
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(reader->ReadPage(k, picture, params)) << k;
    EXPECT_EQ(GreyAt(picture, 0, 0), 2 * k + 1);
    EXPECT_EQ(GreyAt(picture, 1, 0), 2 * k + 2);
    EXPECT_EQ(params.image_index, k);
    EXPECT_EQ(params.dpi_x, 200);
    EXPECT_EQ(params.dpi_y, 100);
  }
  ImageBuffer picture;
  IOParams params;
  EXPECT_FALSE(reader->ReadPage(3, picture, params));
  EXPECT_FALSE(reader->ReadPage(-1, picture, params));
}

TEST(DicomReaderTest, DeflatedDataSet) {
  DataSet set(true, false);
  set.NestedSequence();
  set.Image(2, 2, 1, 8, "MONOCHROME2");
  set.Octets(0x7FE0, 0x0010, {9, 8, 7, 6});
  std::vector<uint8_t> packed(compressBound(set.Data().size()) + 64);
  z_stream stream{};
  // Negative window bits produce a raw deflate stream with no zlib header or checksum. The output
  // buffer of compressBound plus 64 bytes lets one Z_FINISH call complete.
  ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  stream.next_in = const_cast<Bytef*>(set.Data().data());
  stream.avail_in = static_cast<uInt>(set.Data().size());
  stream.next_out = packed.data();
  stream.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  Decoded d;
  // Part10 leaves the meta group uncompressed and appends the deflated data set after it.
  DecodeInto(Part10(kDeflated, packed), 0, d);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(GreyAt(d.picture, 0, 0), 9);
  EXPECT_EQ(GreyAt(d.picture, 1, 1), 6);
}

// Encapsulated pixel data: an offset table and the given fragments.
void Encapsulate(DataSet& set, const std::vector<uint32_t>& offsets,
                 const std::vector<std::vector<uint8_t>>& fragments) {
  // Writes undefined-length OB pixel data: a first item holding the offset table, 4 bytes per
  // offset (zero length when empty), one item per fragment, and a sequence delimiter.
  set.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
  set.U16(0xFFFE).U16(0xE000).U32(static_cast<uint32_t>(4 * offsets.size()));
  for (uint32_t o : offsets) set.U32(o);
  for (const auto& f : fragments) {
    set.U16(0xFFFE).U16(0xE000).U32(static_cast<uint32_t>(f.size()));
    set.Raw().Raw(f);
  }
  set.U16(0xFFFE).U16(0xE0DD).U32(0);
}

// PackBits: a run of the first byte when it repeats, literals otherwise.
std::vector<uint8_t> PackBits(const std::vector<uint8_t>& in) {
  // Each step measures the run of bytes equal to in[i], capped at 128, and either emits a run or a
  // one-byte literal.
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < in.size()) {
    size_t run = 1;
    while (i + run < in.size() && in[i + run] == in[i] && run < 128) ++run;
    if (run >= 2) {
      // A run of 3 gives 254, which as a signed header is -2 and means repeat the next byte 3
      // times. The cap of 128 gives 129, or -127.
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(in[i]);
    } else {
      // A header of 0 copies the single following byte.
      out.push_back(0);
      out.push_back(in[i]);
    }
    i += run;
  }
  if (out.size() % 2) out.push_back(0x80);  // no-op
  return out;
}

// The 64-byte header holds the segment count and 15 offsets, with unused offsets zero. The first
// segment starts at 64 and each later one follows the packed size of the one before.
std::vector<uint8_t> RleFrame(const std::vector<std::vector<uint8_t>>& segments) {
  Bytes frame;
  frame.U32Le(static_cast<uint32_t>(segments.size()));
  uint32_t offset = 64;
  std::vector<std::vector<uint8_t>> packed;
  for (int s = 0; s < 15; ++s) {
    if (s < static_cast<int>(segments.size())) {
      packed.push_back(PackBits(segments[s]));
      frame.U32Le(offset);
      offset += static_cast<uint32_t>(packed.back().size());
    } else {
      frame.U32Le(0);
    }
  }
  for (const auto& p : packed) frame.Raw(p);
  return frame.Data();
}

TEST(DicomReaderTest, RunLengthFrames) {
  // Two 16-bit grey frames, high bytes in the first segment, and one RGB
  // frame with a plane per segment.
  DataSet grey(true, false);
  // Pixel values are high byte from segment 0 and low byte from segment 1: frame 0 gives 0, 0, 256
  // and 1023, and frame 1 gives 1024 everywhere. The window has centre 512 and width 1024.
  grey.Image(1, 4, 1, 16, "MONOCHROME2");
  grey.Text(0x0028, 0x0008, "IS", "2");
  grey.Text(0x0028, 0x1050, "DS", "512");
  grey.Text(0x0028, 0x1051, "DS", "1024");
  Encapsulate(grey, {},
              {RleFrame({{0, 0, 1, 3}, {0, 0, 0, 0xFF}}), RleFrame({{4, 4, 4, 4}, {0, 0, 0, 0}})});
  auto file = Part10(kRle, grey.Data());
  auto reader = OpenDicomFrames(file);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->PageCount(), 2);
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(reader->ReadPage(0, picture, params));
  EXPECT_EQ(GreyAt(picture, 0, 0), 0);
  EXPECT_EQ(GreyAt(picture, 2, 0), 64);  // 256 in a window over 0 .. 1023
  EXPECT_EQ(GreyAt(picture, 3, 0), 255);
  ASSERT_TRUE(reader->ReadPage(1, picture, params));
  EXPECT_EQ(GreyAt(picture, 0, 0), 255);

  DataSet colour(true, false);
  colour.Image(1, 3, 3, 8, "RGB");
  // The colour frame has one segment per plane and an offset table of {0} instead of an empty one.
  Encapsulate(colour, {0}, {RleFrame({{255, 0, 1}, {0, 255, 2}, {0, 0, 3}})});
  Decoded d;
  DecodeInto(Part10(kRle, colour.Data()), 0, d);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(PixelAt(d.picture, 0, 0), (Rgb{255, 0, 0}));
  EXPECT_EQ(PixelAt(d.picture, 1, 0), (Rgb{0, 255, 0}));
  EXPECT_EQ(PixelAt(d.picture, 2, 0), (Rgb{1, 2, 3}));
}

TEST(DicomReaderTest, DamagedRunLengthFramesFail) {
  // A 4-pixel segment packs to 8 literal bytes, so good is 72 bytes long.
  const std::vector<uint8_t> good = RleFrame({{1, 2, 3, 4}});
  std::vector<uint8_t> short_segment = RleFrame({{1, 2, 3}});
  std::vector<uint8_t> wrong_count = good;
  // The count says 2 segments while the second offset is 0.
  wrong_count[0] = 2;
  std::vector<uint8_t> offset_outside = good;
  // Moves the first offset to 240, beyond the 72-byte frame.
  offset_outside[4] = 0xF0;
  std::vector<uint8_t> overrun = good;
  // 0x81 is -127 as a signed header.
  overrun[64] = 0x81;  // a run of 128 into a segment of 4
  for (const auto& frame : {short_segment, wrong_count, offset_outside, overrun}) {
    DataSet set(true, false);
    set.Image(1, 4, 1, 8, "MONOCHROME2");
    Encapsulate(set, {}, {frame});
    Decoded d;
    DecodeInto(Part10(kRle, set.Data()), 0, d);
    EXPECT_FALSE(d.ok);
  }
}

// --- Encapsulated code streams -------------------------------------------

void DestinationInit(j_compress_ptr) {}
// Returning FALSE asks libjpeg to suspend; both encoders use a 65536-byte buffer so that these
// small pictures fit without this call.
boolean DestinationEmpty(j_compress_ptr) { return FALSE; }
void DestinationTerm(j_compress_ptr) {}

// Encodes a flat picture of one level at quality 100. The output is trimmed to the bytes written,
// which is the buffer size minus free_in_buffer.
std::vector<uint8_t> EncodeGreyJpeg(int width, int height, uint8_t level) {
  std::vector<uint8_t> out(65536);
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_destination_mgr destination{};
  destination.next_output_byte = out.data();
  destination.free_in_buffer = out.size();
  destination.init_destination = DestinationInit;
  destination.empty_output_buffer = DestinationEmpty;
  destination.term_destination = DestinationTerm;
  info.dest = &destination;
  info.image_width = width;
  info.image_height = height;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(width, level);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  out.resize(out.size() - destination.free_in_buffer);
  jpeg_destroy_compress(&info);
  return out;
}

// Builds one 8-bit grey component filled from sample(x, y) row by row; x1 and y1 set the picture
// area before the fixture encodes it as a J2K code stream.
std::vector<uint8_t> EncodeGreyJ2k(int width, int height, int (*sample)(int x, int y)) {
  opj_image_cmptparm_t parameter{};
  parameter.dx = parameter.dy = 1;
  parameter.w = width;
  parameter.h = height;
  parameter.prec = 8;
  opj_image_t* image = opj_image_create(1, &parameter, OPJ_CLRSPC_GRAY);
  image->x1 = width;
  image->y1 = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image->comps[0].data[y * width + x] = sample(x, y);
  }
  return testing_support::EncodeLosslessJpeg2000(image, OPJ_CODEC_J2K, 2);
}

// Ramp wraps at 256 and Steps takes only 0, 100 and 200, so each frame has a distinct exact
// pattern.
int Ramp(int x, int y) { return (x * 40 + y * 7) & 255; }
int Steps(int x, int y) { return ((x / 2 + y) % 3) * 100; }

TEST(DicomReaderTest, JpegFramesOneFragmentEachOrSplitByOffsetTable) {
  const auto dark = EncodeGreyJpeg(8, 8, 40);
  const auto light = EncodeGreyJpeg(8, 8, 220);
  // Frame 0 split over two fragments, frame 1 in one; the offset table says
  // where frame 1 starts (8 bytes of item header per fragment).
  const size_t cut = dark.size() / 2;
  const std::vector<uint8_t> first(dark.begin(), dark.begin() + static_cast<ptrdiff_t>(cut));
  const std::vector<uint8_t> second(dark.begin() + static_cast<ptrdiff_t>(cut), dark.end());
  // The offset counts from the first fragment's item header. Two 8-byte item headers plus both
  // halves of dark give 16 + dark.size().
  const uint32_t frame1 = static_cast<uint32_t>(16 + dark.size());
  struct Layout {
    std::vector<uint32_t> offsets;
    std::vector<std::vector<uint8_t>> fragments;
  } layouts[] = {
      {{}, {dark, light}},
      {{0, frame1}, {first, second, light}},
      {{}, {first, second, light}},  // no table: split where a code stream starts
  };
  for (const Layout& layout : layouts) {
    DataSet set(true, false);
    set.Image(8, 8, 1, 8, "MONOCHROME2");
    set.Text(0x0028, 0x0008, "IS", "2");
    Encapsulate(set, layout.offsets, layout.fragments);
    auto file = Part10(kJpegBaseline, set.Data());
    auto reader = OpenDicomFrames(file);
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->PageCount(), 2);
    for (int k = 0; k < 2; ++k) {
      ImageBuffer picture;
      IOParams params;
      ASSERT_TRUE(reader->ReadPage(k, picture, params)) << k;
      ASSERT_EQ(picture.PixelFormat(), px24RGB);
      // Baseline JPEG is lossy even at quality 100, so levels are allowed 2 steps of error.
      EXPECT_NEAR(GreyAt(picture, 3, 5), k == 0 ? 40 : 220, 2);
      EXPECT_EQ(params.image_index, k);
    }
  }
}

TEST(DicomReaderTest, JpegMonochrome1IsInverted) {
  DataSet set(true, false);
  set.Image(8, 8, 1, 8, "MONOCHROME1");
  Encapsulate(set, {}, {EncodeGreyJpeg(8, 8, 40)});
  Decoded d;
  DecodeInto(Part10(kJpegBaseline, set.Data()), 0, d);
  ASSERT_TRUE(d.ok);
  // MONOCHROME1 maps 40 to 255 - 40 = 215.
  EXPECT_NEAR(GreyAt(d.picture, 0, 0), 215, 2);
}

TEST(DicomReaderTest, Jpeg2000FramesAreExact) {
  DataSet set(true, false);
  set.Image(5, 6, 1, 8, "MONOCHROME2");
  set.Text(0x0028, 0x0008, "IS", "2");
  // Frames are 6 wide and 5 high to match the Image call of 5 rows and 6 columns.
  Encapsulate(set, {}, {EncodeGreyJ2k(6, 5, Ramp), EncodeGreyJ2k(6, 5, Steps)});
  auto file = Part10(kJpeg2000, set.Data());
  auto reader = OpenDicomFrames(file);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->PageCount(), 2);
  int (*samples[2])(int, int) = {Ramp, Steps};
  for (int k = 0; k < 2; ++k) {
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(reader->ReadPage(k, picture, params));
    for (int y = 0; y < 5; ++y) {
      // Exact equality is expected because the fixture encodes losslessly.
      for (int x = 0; x < 6; ++x) EXPECT_EQ(GreyAt(picture, x, y), samples[k](x, y));
    }
  }
}

// --- Damaged files -------------------------------------------------------------

std::vector<uint8_t> SmallNativeFile() {
  // Includes the nested sequence so that truncation also cuts through items and delimiters.
  DataSet set(true, false);
  set.NestedSequence();
  set.Image(2, 2, 1, 16, "MONOCHROME2");
  set.Words(0x7FE0, 0x0010, {1, 2, 3, 4});
  return Part10(kExplicitLe, set.Data());
}

TEST(DicomReaderTest, EveryTruncationFailsCleanly) {
  const auto file = SmallNativeFile();
  // Every proper prefix, from an empty file upwards, must fail, while the whole file must decode.
  for (size_t size = 0; size < file.size(); ++size) {
    const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<ptrdiff_t>(size));
    Decoded d;
    DecodeInto(cut, 0, d);
    EXPECT_FALSE(d.ok) << size;
  }
  Decoded whole;
  DecodeInto(file, 0, whole);
  EXPECT_TRUE(whole.ok);
}

TEST(DicomReaderTest, InvalidImagesAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    void (*build)(DataSet&);
    const char* reason;  // how the recorded reason begins
  } cases[] = {
      {"no pixel data", [](DataSet& s) { s.Image(2, 2, 1, 8, "MONOCHROME2"); },
       "DICOM: the file holds no pixel data"},
      {"12 bits allocated",
       [](DataSet& s) {
         s.Image(2, 2, 1, 12, "MONOCHROME2");
         s.Octets(0x7FE0, 0x0010, std::vector<uint8_t>(6));
       },
       "DICOM: 12 bits allocated per sample are not supported"},
      {"zero rows",
       [](DataSet& s) {
         s.Image(0, 2, 1, 8, "MONOCHROME2");
         s.Octets(0x7FE0, 0x0010, std::vector<uint8_t>(4));
       },
       "DICOM: the image has no rows or columns"},
      {"two samples",
       [](DataSet& s) {
         s.Image(2, 2, 2, 8, "RGB");
         s.Octets(0x7FE0, 0x0010, std::vector<uint8_t>(8));
       },
       "DICOM: images of 2 samples per pixel are not supported"},
      {"unknown photometric",
       [](DataSet& s) {
         s.Image(2, 2, 3, 8, "HSV");
         s.Octets(0x7FE0, 0x0010, std::vector<uint8_t>(12));
       },
       "DICOM: photometric interpretation HSV is not supported"},
      {"palette without tables",
       [](DataSet& s) {
         s.Image(2, 2, 1, 8, "PALETTE COLOR");
         s.Octets(0x7FE0, 0x0010, std::vector<uint8_t>(4));
       },
       "DICOM: the palette colour image has no colour table descriptors"},
      {"element longer than the file",
       [](DataSet& s) {
         s.Image(2, 2, 1, 8, "MONOCHROME2");
         s.Header(0x0010, 0x0010, "UT", 0x7FFFFFF0);
         s.Octets(0x7FE0, 0x0010, std::vector<uint8_t>(4));
       },
       "DICOM: the data set is damaged at byte "},
      {"unterminated sequence",
       [](DataSet& s) {
         s.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF);
         s.Image(2, 2, 1, 8, "MONOCHROME2");
         s.Octets(0x7FE0, 0x0010, std::vector<uint8_t>(4));
       },
       "DICOM: the data set is damaged at byte "},
      {"sequences nested without end",
       [](DataSet& s) {
         // 5000 levels of undefined-length sequences and items with no delimiters, so the nesting
         // never closes.
         for (int i = 0; i < 5000; ++i) {
           s.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF);
           s.U16(0xFFFE).U16(0xE000).U32(0xFFFFFFFF);
         }
       },
       "DICOM: the data set is damaged at byte "},
      {"pixels beyond the limit",
       [](DataSet& s) {
         // 65535 x 65535 is about 4.29e9 pixels, far beyond the 2^28 limit set below.
         s.Image(65535, 65535, 3, 8, "RGB");
         s.Octets(0x7FE0, 0x0010, std::vector<uint8_t>(4));
       },
       "a picture of 65535 x 65535 pixels goes beyond the limit of "},
      {"frame beyond the pixel data",
       [](DataSet& s) {
         s.Image(2, 2, 1, 8, "MONOCHROME2");
         s.Octets(0x7FE0, 0x0010, std::vector<uint8_t>(2));
       },
       "DICOM: frame 1 lies beyond the pixel data"},
  };
  // Lowers the pixel limit to 2^28 for these cases and sets it to 2^30 afterwards.
  SetMaxReadablePixels(int64_t{1} << 28);
  for (const Case& c : cases) {
    DataSet set(true, false);
    c.build(set);
    Decoded d;
    // Discards any reason left over from the previous case, so starts_with checks only this
    // decoding.
    TakeReason();
    DecodeInto(Part10(kExplicitLe, set.Data()), 0, d);
    EXPECT_FALSE(d.ok) << c.name;
    EXPECT_TRUE(TakeReason().starts_with(c.reason)) << c.name;
  }
  SetMaxReadablePixels(int64_t{1} << 30);
}

TEST(DicomReaderTest, UnsupportedSyntaxAndDamagedCodeStreamFail) {
  DataSet ls(true, false);
  ls.Image(8, 8, 1, 8, "MONOCHROME2");
  Encapsulate(ls, {}, {EncodeGreyJpeg(8, 8, 40)});
  // Opening under this syntax returns null instead of a reader.
  EXPECT_EQ(OpenDicomFrames(Part10("1.2.840.10008.1.2.4.80", ls.Data())), nullptr);

  auto broken = EncodeGreyJpeg(8, 8, 40);
  broken.resize(broken.size() / 3);
  DataSet set(true, false);
  set.Image(8, 8, 1, 8, "MONOCHROME2");
  // Three frames are declared but only two fragments are written, the second truncated to a third
  // of its stream.
  set.Text(0x0028, 0x0008, "IS", "3");
  Encapsulate(set, {}, {EncodeGreyJpeg(8, 8, 40), broken});
  auto file = Part10(kJpegBaseline, set.Data());
  auto reader = OpenDicomFrames(file);
  ASSERT_NE(reader, nullptr);
  ImageBuffer picture;
  IOParams params;
  // Frame 0 is intact and reads even though a later fragment is damaged.
  EXPECT_TRUE(reader->ReadPage(0, picture, params));
  ImageBuffer second;
  EXPECT_FALSE(reader->ReadPage(2, second, params));  // no fragment for frame 2
}


// --- Colour, palettes and the attributes of ultrasound machines ----------------

// A 32-bit sample whose four bytes all hold `level`: it scales back to it.
uint32_t Wide32(uint8_t level) { return level * 0x01010101u; }

TEST(DicomReaderTest, ThirtyTwoBitColourNativeAndRunLength) {
  const Rgb colours[3] = {{255, 0, 0}, {1, 2, 3}, {128, 64, 32}};
  for (const char* syntax : {kExplicitLe, kExplicitBe}) {
    for (int planar : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << syntax << " planar " << planar);
      DataSet set = SetFor(syntax);
      set.Image(1, 3, 3, 32, "RGB");
      set.Us(0x0028, 0x0006, planar);
      // 36 bytes is 3 pixels times 3 channels times 4 bytes.
      set.Header(0x7FE0, 0x0010, "OW", 36);
      for (int k = 0; k < 9; ++k) {
        // Interleaved: pixel after pixel; planar: red plane, green, blue.
        const int pixel = planar ? k % 3 : k / 3;
        const int channel = planar ? k / 3 : k % 3;
        const Rgb& c = colours[pixel];
        set.U32(Wide32(channel == 0 ? c.red : channel == 1 ? c.green : c.blue));
      }
      Decoded d;
      DecodeInto(Part10(syntax, set.Data()), 0, d);
      ASSERT_TRUE(d.ok) << TakeReason();
      for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(d.picture, x, 0), colours[x]) << x;
      EXPECT_EQ(d.params.bits_per_sample, 32);
    }
  }
  // Run-length: one segment per byte of each sample, most significant first.
  DataSet set(true, false);
  set.Image(1, 3, 3, 32, "RGB");
  std::vector<std::vector<uint8_t>> segments;
  // Twelve segments, four per channel, all equal to the channel's levels, so every byte of each
  // 32-bit sample holds the level.
  for (int channel = 0; channel < 3; ++channel) {
    std::vector<uint8_t> levels;
    for (const Rgb& c : colours) levels.push_back(channel == 0 ? c.red : channel == 1 ? c.green : c.blue);
    for (int byte = 0; byte < 4; ++byte) segments.push_back(levels);
  }
  Encapsulate(set, {0}, {RleFrame(segments)});
  Decoded d;
  DecodeInto(Part10(kRle, set.Data()), 0, d);
  ASSERT_TRUE(d.ok) << TakeReason();
  for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(d.picture, x, 0), colours[x]) << x;
}

// Three ways of encoding the same picture: RGB components and YCbCr 4:2:2 with no colour marker,
// and YCbCr with a JFIF marker.
enum class JpegColours { kRgbWithoutMarker, kYcbcr422WithoutMarker, kYcbcrWithJfif };

// A 32 x 16 colour JPEG, its left half `left` and its right half `right`.
std::vector<uint8_t> EncodeColourJpeg(JpegColours colours, Rgb left, Rgb right) {
  constexpr int kWidth = 32, kHeight = 16;
  // Left and right halves are 16 columns each, so x = 4 and x = 27 lie well inside one colour.
  std::vector<uint8_t> out(65536);
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_destination_mgr destination{};
  destination.next_output_byte = out.data();
  destination.free_in_buffer = out.size();
  destination.init_destination = DestinationInit;
  destination.empty_output_buffer = DestinationEmpty;
  destination.term_destination = DestinationTerm;
  info.dest = &destination;
  info.image_width = kWidth;
  info.image_height = kHeight;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  // Storing the components as RGB skips the conversion to YCbCr.
  if (colours == JpegColours::kRgbWithoutMarker) jpeg_set_colorspace(&info, JCS_RGB);
  if (colours != JpegColours::kYcbcrWithJfif) {
    // Nothing in the stream tells its colours: no JFIF or Adobe marker and
    // components numbered 1, 2, 3, as DICOM writers commonly leave them.
    info.write_JFIF_header = FALSE;
    info.write_Adobe_marker = FALSE;
    for (int c = 0; c < 3; ++c) info.comp_info[c].component_id = c + 1;
  }
  // Two luma samples horizontally for each chroma sample gives 4:2:2.
  if (colours == JpegColours::kYcbcr422WithoutMarker) {
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(kWidth * 3);
  for (int x = 0; x < kWidth; ++x) {
    const Rgb& c = x < kWidth / 2 ? left : right;
    row[3 * x] = c.red;
    row[3 * x + 1] = c.green;
    row[3 * x + 2] = c.blue;
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  out.resize(out.size() - destination.free_in_buffer);
  jpeg_destroy_compress(&info);
  return out;
}

TEST(DicomReaderTest, JpegColourFramesFollowThePhotometricInterpretation) {
  const Rgb left{200, 40, 60}, right{30, 160, 220};
  struct Case {
    const char* name;
    const char* photometric;
    JpegColours colours;
  } cases[] = {
      // Without the photometric interpretation libjpeg would take these
      // RGB components for YCbCr.
      {"RGB without marker", "RGB", JpegColours::kRgbWithoutMarker},
      {"YBR_FULL_422 without marker", "YBR_FULL_422", JpegColours::kYcbcr422WithoutMarker},
      {"YBR_FULL_422 with JFIF marker", "YBR_FULL_422", JpegColours::kYcbcrWithJfif},
      // A stream's own marker outweighs a photometric interpretation that
      // contradicts it.
      {"RGB over a JFIF stream", "RGB", JpegColours::kYcbcrWithJfif},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataSet set(true, false);
    set.Image(16, 32, 3, 8, c.photometric);
    set.Text(0x0028, 0x0008, "IS", "2");
    const auto frame = EncodeColourJpeg(c.colours, left, right);
    Encapsulate(set, {}, {frame, frame});
    auto file = Part10(kJpegBaseline, set.Data());
    auto reader = OpenDicomFrames(file);
    ASSERT_NE(reader, nullptr) << TakeReason();
    ASSERT_EQ(reader->PageCount(), 2);
    for (int k = 0; k < 2; ++k) {
      ImageBuffer picture;
      IOParams params;
      ASSERT_TRUE(reader->ReadPage(k, picture, params)) << TakeReason();
      // The samples sit away from the boundary at x = 16, where the two colours blur together.
      for (const auto& [x, expected] : {std::pair{4, left}, std::pair{27, right}}) {
        const Rgb p = PixelAt(picture, x, 7);
        EXPECT_NEAR(p.red, expected.red, 3) << x;
        EXPECT_NEAR(p.green, expected.green, 3) << x;
        EXPECT_NEAR(p.blue, expected.blue, 3) << x;
      }
    }
  }
}

TEST(DicomReaderTest, JpegProcessesTheLibraryLacksFailWithTheirReason) {
  // The 8-bit baseline stream with its frame header changed to a 12-bit or
  // a lossless one.
  const auto baseline = EncodeGreyJpeg(8, 8, 40);
  // Scans from offset 2, past the start marker, to the first 0xFF 0xC0 frame header. The precision
  // byte sits 4 bytes in, after the marker and its 2-byte length, and changing 0xC0 to 0xC3 turns
  // it into a lossless frame header.
  size_t sof = 2;
  while (!(baseline[sof] == 0xFF && baseline[sof + 1] == 0xC0)) ++sof;
  auto twelve_bit = baseline;
  twelve_bit[sof + 4] = 12;
  auto lossless = baseline;
  lossless[sof + 1] = 0xC3;
  const struct {
    const std::vector<uint8_t>* stream;
    const char* reason;
  } cases[] = {{&twelve_bit, "DICOM: 12-bit JPEG frames are not supported"},
               {&lossless, "DICOM: lossless JPEG frames are not supported"}};
  for (const auto& c : cases) {
    DataSet set(true, false);
    set.Image(8, 8, 1, 8, "MONOCHROME2");
    Encapsulate(set, {}, {*c.stream});
    Decoded d;
    TakeReason();
    DecodeInto(Part10(kJpegBaseline, set.Data()), 0, d);
    EXPECT_FALSE(d.ok);
    // The reasons are compared in full here, not by prefix.
    EXPECT_EQ(TakeReason(), c.reason);
  }
  DataSet ls(true, false);
  ls.Image(8, 8, 1, 8, "MONOCHROME2");
  Encapsulate(ls, {}, {baseline});
  EXPECT_EQ(OpenDicomFrames(Part10("1.2.840.10008.1.2.4.80", ls.Data())), nullptr);
  EXPECT_EQ(TakeReason(),
            "DICOM: transfer syntax 1.2.840.10008.1.2.4.80 (JPEG-LS) is not supported");
}

// Palette descriptors: entries (0 for 65536), first mapped value, bits.
void PaletteDescriptors(DataSet& set, uint32_t entries, uint32_t first, uint32_t bits) {
  // Writes the same 6-byte descriptor under all three table descriptor tags.
  for (uint16_t e = 0x1101; e <= 0x1103; ++e) set.Header(0x0028, e, "US", 6).U16(entries).U16(first).U16(bits);
}

TEST(DicomReaderTest, PaletteTablesOfEightBitsAndInSegments) {
  // 8-bit entries two to a word, and a descriptor of 16 bits over values
  // that never exceed 255: both are 8-bit levels as they are.
  for (bool packed : {true, false}) {
    SCOPED_TRACE(packed ? "8-bit entries" : "16-bit descriptor, 8-bit values");
    DataSet set(true, false);
    set.Image(1, 3, 1, 8, "PALETTE COLOR");
    PaletteDescriptors(set, 3, 0, packed ? 8 : 16);
    if (packed) {
      // Three 8-bit entries padded with a zero byte to an even length; with 8 bits in the
      // descriptor they are read as bytes.
      set.Octets(0x0028, 0x1201, {255, 0, 0x12, 0});
      set.Octets(0x0028, 0x1202, {0, 255, 0x56, 0});
      set.Octets(0x0028, 0x1203, {0, 0, 0x9A, 0});
    } else {
      set.Words(0x0028, 0x1201, {255, 0, 0x12});
      set.Words(0x0028, 0x1202, {0, 255, 0x56});
      set.Words(0x0028, 0x1203, {0, 0, 0x9A});
    }
    // Three pixels plus one pad byte so the value length stays even.
    set.Octets(0x7FE0, 0x0010, {0, 1, 2, 0});
    Decoded d;
    DecodeInto(Part10(kExplicitLe, set.Data()), 0, d);
    ASSERT_TRUE(d.ok) << TakeReason();
    EXPECT_EQ(PixelAt(d.picture, 0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(PixelAt(d.picture, 1, 0), (Rgb{0, 255, 0}));
    EXPECT_EQ(PixelAt(d.picture, 2, 0), (Rgb{0x12, 0x56, 0x9A}));
  }

  // 16-bit pixels through 65536-entry segmented tables, as ultrasound
  // machines write them: red a linear ramp, green a falling ramp repeated by
  // an indirect segment, blue four discrete values and then a flat line.
  for (const char* syntax : {kImplicitLe, kExplicitBe}) {
    SCOPED_TRACE(syntax);
    DataSet set = SetFor(syntax);
    set.Image(1, 6, 1, 16, "PALETTE COLOR");
    // An entry count of 0 stands for 65536 entries, starting at value 0, so every 16-bit pixel
    // indexes the table directly.
    PaletteDescriptors(set, 0, 0, 16);
    set.Words(0x0028, 0x1221, {0, 1, 0, 1, 65535, 65535});
    set.Words(0x0028, 0x1222, {0, 1, 65535, 1, 32767, 0, 2, 2, 0, 0});
    set.Words(0x0028, 0x1223, {0, 4, 0x1000, 0x2000, 0x3000, 0x4000, 1, 65532, 0x4000, 0});
    // The pixels cover the ends and the middle of the 16-bit range, plus 3 for one of the four
    // discrete blue values.
    set.Words(0x7FE0, 0x0010, {0, 1, 32767, 32768, 65535, 3});
    Decoded d;
    DecodeInto(Part10(syntax, set.Data()), 0, d);
    ASSERT_TRUE(d.ok) << TakeReason();
    EXPECT_EQ(PixelAt(d.picture, 0, 0), (Rgb{0, 255, 0x10}));
    EXPECT_EQ(PixelAt(d.picture, 1, 0), (Rgb{0, 255, 0x20}));
    EXPECT_EQ(PixelAt(d.picture, 2, 0), (Rgb{127, 0, 0x40}));
    EXPECT_EQ(PixelAt(d.picture, 3, 0), (Rgb{128, 255, 0x40}));
    EXPECT_EQ(PixelAt(d.picture, 4, 0), (Rgb{255, 0, 0x40}));
    EXPECT_EQ(PixelAt(d.picture, 5, 0), (Rgb{0, 255, 0x40}));
  }

  // A table of segments that point outside it is damaged.
  DataSet set(true, false);
  set.Image(1, 2, 1, 8, "PALETTE COLOR");
  PaletteDescriptors(set, 256, 0, 16);
  // The same segment words go into all three tables for a 256-entry descriptor, and the reader
  // must refuse them with the reason below.
  for (uint16_t e = 0x1221; e <= 0x1223; ++e) set.Words(0x0028, e, {0, 1, 7, 2, 3, 900, 0});
  set.Octets(0x7FE0, 0x0010, {0, 1});
  Decoded d;
  DecodeInto(Part10(kExplicitLe, set.Data()), 0, d);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(TakeReason(), "DICOM: a segmented palette colour table is damaged");
}

TEST(DicomReaderTest, UltrasoundFilesWithOddAttributesRead) {
  struct Case {
    const char* name;
    std::vector<uint8_t> (*build)();
    int frames;
    int frame;  // the frame checked
    std::vector<Rgb> first_row;
  };
  const Case cases[] = {
      {"odd-length values",
       [] {
         DataSet s(true, false);
         s.Us(0x0028, 0x0002, 1);
         // An 11-byte value without its pad byte, so every later element starts at an odd offset.
         s.Header(0x0028, 0x0004, "CS", 11).Raw().Text("MONOCHROME2");  // not padded
         s.Us(0x0028, 0x0010, 3).Us(0x0028, 0x0011, 3);
         s.Us(0x0028, 0x0100, 8).Us(0x0028, 0x0101, 8).Us(0x0028, 0x0102, 7);
         s.Octets(0x7FE0, 0x0010, {10, 20, 30, 40, 50, 60, 70, 80, 90});
         return Part10(kExplicitLe, s.Data());
       },
       1, 0, {{10, 10, 10}, {20, 20, 20}, {30, 30, 30}}},
      {"RGB without samples per pixel",
       [] {
         DataSet s(true, false);
         s.Text(0x0028, 0x0004, "CS", "RGB");
         s.Us(0x0028, 0x0010, 1).Us(0x0028, 0x0011, 2);
         s.Us(0x0028, 0x0100, 8).Us(0x0028, 0x0101, 8).Us(0x0028, 0x0102, 7);
         s.Octets(0x7FE0, 0x0010, {255, 0, 0, 0, 0, 255});
         return Part10(kExplicitLe, s.Data());
       },
       1, 0, {{255, 0, 0}, {0, 0, 255}}},
      {"three samples without photometric interpretation or bits allocated",
       [] {
         DataSet s(true, false);
         s.Us(0x0028, 0x0002, 3);
         s.Us(0x0028, 0x0010, 1).Us(0x0028, 0x0011, 2);
         s.Octets(0x7FE0, 0x0010, {0, 255, 0, 9, 8, 7});
         return Part10(kExplicitLe, s.Data());
       },
       1, 0, {{0, 255, 0}, {9, 8, 7}}},
      {"data set in implicit VR under an explicit syntax",
       [] {
         DataSet s(false, false);
         s.Text(0x0008, 0x0060, "CS", "US");
         s.Image(1, 2, 1, 8, "MONOCHROME2");
         s.Octets(0x7FE0, 0x0010, {7, 200});
         return Part10(kExplicitLe, s.Data());
       },
       1, 0, {{7, 7, 7}, {200, 200, 200}}},
      {"bare big-endian data set",
       [] {
         DataSet s(true, true);
         s.Text(0x0008, 0x0060, "CS", "US");
         s.Image(1, 2, 1, 16, "MONOCHROME2");
         s.Words(0x7FE0, 0x0010, {0, 65535});
         return s.Data();
       },
       1, 0, {{0, 0, 0}, {255, 255, 255}}},
      {"planar configuration 1 over several frames",
       [] {
         DataSet s(true, false);
         s.Image(1, 2, 3, 8, "RGB");
         s.Us(0x0028, 0x0006, 1);
         s.Text(0x0028, 0x0008, "IS", "3");
         // Frame 2 is bytes 12 to 17: red plane 200,100, green plane 0,50, blue plane 150,250,
         // giving the two pixels checked.
         s.Octets(0x7FE0, 0x0010, {1, 2, 3, 4, 5, 6,  // frame 0: red, green, blue planes
                                   10, 20, 30, 40, 50, 60, 200, 100, 0, 50, 150, 250});
         return Part10(kExplicitLe, s.Data());
       },
       3, 2, {{200, 0, 150}, {100, 50, 250}}},
      {"multi-frame palette colour in implicit VR",
       [] {
         DataSet s(false, false);
         s.Image(1, 2, 1, 8, "PALETTE COLOR");
         // The frame count carries a trailing space and must still read as 2.
         s.Text(0x0028, 0x0008, "IS", "2 ");
         PaletteDescriptors(s, 256, 0, 16);
         std::vector<uint16_t> red(256), green(256), blue(256);
         for (int k = 0; k < 256; ++k) {
           red[k] = static_cast<uint16_t>(k * 257);
           green[k] = static_cast<uint16_t>((255 - k) * 257);
           blue[k] = 0x8000;
         }
         s.Words(0x0028, 0x1201, red).Words(0x0028, 0x1202, green).Words(0x0028, 0x1203, blue);
         // Frame 1 holds pixels 250 and 5. Red entry k is k * 257, whose high byte is k, green is
         // (255 - k) * 257 and blue is 0x8000, giving (250, 5, 128) and (5, 250, 128).
         s.Octets(0x7FE0, 0x0010, {0, 1, 250, 5});
         return Part10(kImplicitLe, s.Data());
       },
       2, 1, {{250, 5, 128}, {5, 250, 128}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = c.build();
    auto reader = OpenDicomFrames(file);
    ASSERT_NE(reader, nullptr) << TakeReason();
    EXPECT_EQ(reader->PageCount(), c.frames);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(reader->ReadPage(c.frame, picture, params)) << TakeReason();
    // Only the first row is checked; the width must match the number of expected pixels.
    ASSERT_EQ(picture.Width(), static_cast<int32_t>(c.first_row.size()));
    for (size_t x = 0; x < c.first_row.size(); ++x) {
      EXPECT_EQ(PixelAt(picture, static_cast<int>(x), 0), c.first_row[x]) << x;
    }
  }
}

}  // namespace
}  // namespace quorrel
