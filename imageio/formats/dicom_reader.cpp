// DICOM files: Part 10 files (128-byte preamble, "DICM", file meta group in
// explicit VR little endian) and bare data sets without the preamble. Data
// sets in implicit and explicit VR little endian, explicit VR big endian and
// deflated explicit VR little endian; pixel data native, run-length encoded,
// or encapsulated JPEG and JPEG 2000 frames (decoded by those readers; JPEG
// lossless and JPEG-LS fail cleanly where the library lacks them). Every
// frame of a multi-frame image is a page. Grey images are mapped to 8 bits by
// the window centre and width when the file gives them, else by their
// minimum and maximum; MONOCHROME1 is inverted. Palette colour, RGB and the
// full-range YCbCr forms become px24RGB.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "imageio/formats/byte_reader.h"
#include "imageio/formats/dicom_palette.h"
#include "imageio/formats/dicom_rle.h"
#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

// The 32-bit length that marks a sequence, item or pixel data value of undefined length, which is
// closed by a delimiter item instead of a byte count.
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;
// Bounds the recursion of SkipSequence and SkipItem. Each nested sequence adds two to the depth,
// one for the sequence and one for its item, so sixteen levels pass and deeper nesting fails
// instead of exhausting the stack.
constexpr int kMaxNesting = 32;

// Packs group and element into one key with the group in the high half; for example, Tag(0x7FE0,
// 0x0010) is 0x7FE00010. TakeElement then tests the group with tag >> 16 and the element with tag
// & 0xFFFF.
constexpr uint32_t Tag(uint16_t group, uint16_t element) {
  return (static_cast<uint32_t>(group) << 16) | element;
}
// The item, item delimiter and sequence delimiter tags of group FFFE; ReadHeader reads these
// without a VR in either form.
constexpr uint32_t kItem = Tag(0xFFFE, 0xE000);
constexpr uint32_t kItemEnd = Tag(0xFFFE, 0xE00D);
constexpr uint32_t kSequenceEnd = Tag(0xFFFE, 0xE0DD);
constexpr uint32_t kTransferSyntax = Tag(0x0002, 0x0010);
constexpr uint32_t kPixelData = Tag(0x7FE0, 0x0010);

// How the pixel data is coded. Open refuses kUnsupported with a reason that names the transfer
// syntax.
enum class Encoding { kNative, kRle, kJpeg, kJpeg2000, kUnsupported };

// The defaults are explicit VR little endian with native pixels, not deflated: ReadMetaGroup uses
// them for an unknown UID, and a bare data set starts from them.
struct Syntax {
  bool explicit_vr = true;
  bool big_endian = false;
  bool deflated = false;
  Encoding encoding = Encoding::kNative;
};

// Maps a transfer syntax UID to its data set form and pixel coding. The base UID is implicit VR
// little endian, and nullopt means an unknown UID.
std::optional<Syntax> SyntaxOf(std::string_view uid) {
  const std::string_view base = "1.2.840.10008.1.2";
  if (uid == base) return Syntax{false, false, false, Encoding::kNative};
  if (uid == "1.2.840.10008.1.2.1") return Syntax{};
  if (uid == "1.2.840.10008.1.2.2") return Syntax{true, true, false, Encoding::kNative};
  if (uid == "1.2.840.10008.1.2.1.99") return Syntax{true, false, true, Encoding::kNative};
  if (uid == "1.2.840.10008.1.2.5") return Syntax{true, false, false, Encoding::kRle};
  const std::string_view jpeg = "1.2.840.10008.1.2.4.";
  if (uid.starts_with(jpeg)) {
    // atoi reads the digits up to the first non-digit, so "1.2.840.10008.1.2.4.91" gives 91 and
    // becomes kJpeg2000, while 80 or 100 fall through to kUnsupported.
    const int number = std::atoi(std::string(uid.substr(jpeg.size())).c_str());
    // 50 to 70: the DCT and lossless processes; 90 to 93 and 201 to 203:
    // JPEG 2000 and its high-throughput form.
    if (number >= 50 && number <= 70) return Syntax{true, false, false, Encoding::kJpeg};
    if ((number >= 90 && number <= 93) || (number >= 201 && number <= 203)) {
      return Syntax{true, false, false, Encoding::kJpeg2000};
    }
    // Any other number under the JPEG prefix is a coded syntax this reader does not decode; Open
    // refuses it through UnsupportedSyntaxReason.
    return Syntax{true, false, false, Encoding::kUnsupported};
  }
  return std::nullopt;
}

// An element header; `value` is where its value starts.
struct Element {
  // Holds group << 16 | element, as Tag builds it.
  uint32_t tag = 0;
  // Both bytes stay zero when the header has no VR: implicit VR, or a group FFFE tag.
  char vr[2] = {0, 0};
  // Either the 16- or 32-bit length from the header, or kUndefinedLength.
  uint32_t length = 0;
  // An offset into the cursor's span; the value itself is not consumed by ReadHeader.
  size_t value = 0;
};

// VRs whose explicit form has two reserved bytes and a 32-bit length.
bool HasLongLength(const char vr[2]) {
  // Any VR not listed here uses the short explicit form: two letters, then a 16-bit length.
  static constexpr std::array<const char*, 13> kLong = {"OB", "OW", "OF", "SQ", "UT", "UN", "OD",
                                                        "OL", "UC", "UR", "OV", "SV", "UV"};
  for (const char* name : kLong) {
    if (vr[0] == name[0] && vr[1] == name[1]) return true;
  }
  return false;
}

// Reads the elements of a data set in one transfer syntax.
class DataSetCursor {
 public:
  // `start` must lie within `data`. The VR form and byte order stay fixed, except while SkipValue
  // crosses an undefined-length UN value.
  DataSetCursor(ByteSpan data, size_t start, bool explicit_vr, bool big_endian)
      : data_(data), position_(start), explicit_vr_(explicit_vr), big_endian_(big_endian) {}

  size_t Position() const { return position_; }
  bool AtEnd() const { return position_ >= data_.size(); }
  bool BigEndian() const { return big_endian_; }

  bool ReadU16(uint16_t& value) {
    // data_.size() - position_ cannot wrap, because every advance of position_ is checked against
    // the size first.
    if (data_.size() - position_ < 2) return false;
    const uint8_t* p = data_.data() + position_;
    value = big_endian_ ? LoadU16Be(p) : LoadU16Le(p);
    position_ += 2;
    return true;
  }
  bool ReadU32(uint32_t& value) {
    if (data_.size() - position_ < 4) return false;
    const uint8_t* p = data_.data() + position_;
    value = big_endian_ ? LoadU32Be(p) : LoadU32Le(p);
    position_ += 4;
    return true;
  }
  // Lets ReadMetaGroup stop at the first element outside group 0002 without consuming it. The data
  // set cursor then starts at that element's header.
  bool PeekGroup(uint16_t& group) {
    const size_t saved = position_;
    const bool ok = ReadU16(group);
    position_ = saved;
    return ok;
  }

  // The next element header. Item and delimiter tags have no VR in either
  // form.
  bool ReadHeader(Element& element) {
    uint16_t group = 0, number = 0;
    if (!ReadU16(group) || !ReadU16(number)) return false;
    element.tag = Tag(group, number);
    element.vr[0] = element.vr[1] = 0;
    // For items, delimiters and implicit VR, the 4-byte tag is followed directly by a 32-bit
    // length, which makes an 8-byte header.
    if (group == 0xFFFE || !explicit_vr_) {
      if (!ReadU32(element.length)) return false;
    } else {
      if (data_.size() - position_ < 2) return false;
      element.vr[0] = static_cast<char>(data_[position_]);
      element.vr[1] = static_cast<char>(data_[position_ + 1]);
      position_ += 2;
      // Anything but two uppercase letters means the set is not in explicit VR here, or is
      // damaged, and the header fails.
      if (element.vr[0] < 'A' || element.vr[0] > 'Z' || element.vr[1] < 'A' ||
          element.vr[1] > 'Z') {
        return false;
      }
      // Long form: two reserved bytes, then a 32-bit length, which makes a 12-byte header, as for
      // OB. Short form is 8 bytes, as for US.
      if (HasLongLength(element.vr)) {
        if (data_.size() - position_ < 2) return false;
        position_ += 2;
        if (!ReadU32(element.length)) return false;
      } else {
        uint16_t short_length = 0;
        if (!ReadU16(short_length)) return false;
        element.length = short_length;
      }
    }
    // Only the header is consumed; callers must skip or read the value themselves.
    element.value = position_;
    return true;
  }

  // Refuses a count past the end and leaves the position unchanged, so a damaged length stops the
  // read instead of running off the span.
  bool SkipBytes(uint32_t count) {
    if (count > data_.size() - position_) return false;
    position_ += count;
    return true;
  }

  // Skips the value of `element`: its defined length, or the items of an
  // undefined-length value up to the sequence delimiter.
  bool SkipValue(const Element& element, int depth) {
    // A defined length is skipped as bytes, even for an SQ, so its items are never parsed.
    if (element.length != kUndefinedLength) return SkipBytes(element.length);
    // An undefined-length UN value holds implicit VR little endian items.
    const bool unknown = element.vr[0] == 'U' && element.vr[1] == 'N';
    if (!unknown) return SkipSequence(depth + 1);
    // The syntax is switched for the items and then restored, so that the elements after the UN
    // value are read in the set's own syntax again.
    const bool saved_explicit = explicit_vr_, saved_big = big_endian_;
    explicit_vr_ = false;
    big_endian_ = false;
    const bool ok = SkipSequence(depth + 1);
    explicit_vr_ = saved_explicit;
    big_endian_ = saved_big;
    return ok;
  }

 private:
  // Reads items until the sequence delimiter. A defined-length item is skipped by its length and
  // an undefined one through SkipItem; any other tag, or running out of data, fails.
  bool SkipSequence(int depth) {
    if (depth > kMaxNesting) return false;
    Element item;
    while (true) {
      if (!ReadHeader(item)) return false;
      if (item.tag == kSequenceEnd) return true;
      if (item.tag != kItem) return false;
      if (item.length != kUndefinedLength) {
        if (!SkipBytes(item.length)) return false;
        continue;
      }
      if (!SkipItem(depth + 1)) return false;
    }
  }

  // Skips elements up to the item delimiter. Each value goes through SkipValue, which recurses
  // into nested undefined-length sequences.
  bool SkipItem(int depth) {
    if (depth > kMaxNesting) return false;
    Element element;
    while (true) {
      if (!ReadHeader(element)) return false;
      if (element.tag == kItemEnd) return true;
      if (!SkipValue(element, depth)) return false;
    }
  }

  ByteSpan data_;
  size_t position_;
  bool explicit_vr_;
  bool big_endian_;
};

// Drops trailing spaces and NUL pad bytes and leading spaces; for example, "MONOCHROME2 " becomes
// "MONOCHROME2".
std::string TrimmedText(ByteSpan value) {
  std::string text(value.begin(), value.end());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  size_t first = 0;
  while (first < text.size() && text[first] == ' ') ++first;
  return text.substr(first);
}

// The `index`-th value of a backslash-separated decimal or integer string.
std::optional<double> DecimalValue(ByteSpan value, int index) {
  const std::string text = TrimmedText(value);
  size_t start = 0;
  // Moves past `index` backslashes; with "0.5\0.25" and index 1, start lands just after the
  // backslash.
  for (int i = 0; i < index; ++i) {
    start = text.find('\\', start);
    if (start == std::string::npos) return std::nullopt;
    ++start;
  }
  // When no backslash follows, find gives npos and the field runs to the end of the text.
  const std::string field = text.substr(start, text.find('\\', start) - start);
  char* end = nullptr;
  const double number = std::strtod(field.c_str(), &end);
  // An empty or non-numeric field and an infinite or NaN number give nullopt; text after a leading
  // number is ignored, since strtod stops there.
  if (end == field.c_str() || !std::isfinite(number)) return std::nullopt;
  return number;
}

// What the data set says about its image.
struct ImageInfo {
  // Zero rows or columns means the attribute was absent; ValidateImage refuses both.
  int rows = 0;
  int columns = 0;
  int samples = 1;
  // Zero means not given; InferMissingAttributes fills it from the pixel data size or from
  // bits_stored.
  int bits_allocated = 0;
  int bits_stored = 0;
  // -1 means not given; ValidateImage replaces any value outside bits_stored - 1 to bits_allocated
  // - 1.
  int high_bit = -1;
  bool is_signed = false;
  bool planar = false;
  // Stays 1 unless TakeElement reads a count from 1 up to below 1e9.
  int64_t frames = 1;
  std::string photometric = "MONOCHROME2";
  // Only the first value of a multi-valued window is kept.
  std::optional<double> window_centre;
  std::optional<double> window_width;
  double slope = 1.0;
  double intercept = 0.0;
  double spacing_row = 0.0;
  double spacing_column = 0.0;
  // Index 0, 1 and 2 follow the tags xx01, xx02 and xx03 of each table group; ConvertPalette
  // writes index 0 to the last byte of a pixel.
  std::array<std::array<int, 3>, 3> lut_descriptor{};
  std::array<bool, 3> has_lut_descriptor{};
  std::array<ByteSpan, 3> lut_data{};
  std::array<ByteSpan, 3> segmented_lut_data{};
  // These flags tell InferMissingAttributes which of photometric and samples the file actually
  // gave, as opposed to the defaults.
  bool has_photometric = false;
  bool has_samples = false;
};

// Clamps and then rounds; for example, 254.6 gives 255 and -3 gives 0.
uint8_t Clamp255(double v) {
  return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Pixel samples of one native frame.
struct NativeFrame {
  // For 8 bits and more, this points at the frame's first byte. For 1-bit samples it points at the
  // start of all native pixels, and first_bit gives the frame's place.
  const uint8_t* bytes = nullptr;
  // 1-bit frames need not start on a byte boundary: with 3×3 frames, frame 1 starts at bit 9.
  uint64_t first_bit = 0;  // 1-bit samples: where the frame begins
  bool big_endian = false;
  bool planar = false;
};

// Open parses the whole file once and keeps spans into it. ReadPage then decodes one frame at a
// time from those spans, so the data given to the constructor must outlive the reader.
class DicomFrameReader : public PageReader {
 public:
  explicit DicomFrameReader(ByteSpan data) : data_(data) {}

  bool Open();

  int PageCount() const override {
    // Already below 1e9 from TakeElement, so the clamp only keeps the int cast in range.
    return static_cast<int>(std::min<int64_t>(info_.frames, INT32_MAX));
  }
  bool ReadPage(int index, ImageBuffer& picture, IOParams& params) override;

 private:
  bool ReadMetaGroup(size_t& position);
  bool Inflate(size_t start);
  bool ReadDataSet(DataSetCursor& cursor);
  void TakeElement(const Element& element, ByteSpan value, bool big_endian);
  bool ReadFragments(DataSetCursor& cursor);
  void GroupFragments();
  void InferMissingAttributes();
  bool ValidateImage();

  bool ReadNative(int index, ImageBuffer& picture);
  bool ReadRle(int index, ImageBuffer& picture);
  bool ReadEncapsulated(int index, ImageBuffer& picture, IOParams& params);
  ByteSpan FrameBytes(int index, std::vector<uint8_t>& joined) const;
  bool Convert(const NativeFrame& frame, ImageBuffer& picture) const;
  bool ConvertGrey(const NativeFrame& frame, ImageBuffer& picture) const;
  bool ConvertColour(const NativeFrame& frame, bool ybr, ImageBuffer& picture) const;
  bool ConvertPalette(const NativeFrame& frame, ImageBuffer& picture) const;
  bool ConvertYbr422(const NativeFrame& frame, ImageBuffer& picture) const;
  int64_t Sample(const NativeFrame& frame, size_t index) const;
  bool FrameBeyondData(int index) const;

  ByteSpan data_;
  // A bare data set keeps this UID. It is used only in the unsupported-syntax reason.
  std::string transfer_syntax_ = "1.2.840.10008.1.2";
  // Owns the data set of a deflated file. set_ and every span taken from it point here, so
  // inflated_ must not change after Inflate.
  std::vector<uint8_t> inflated_;
  ByteSpan set_;  // the data set: within the file, or inflated
  Syntax syntax_;
  ImageInfo info_;
  // Set as soon as the Pixel Data element is met, whether its value is native or encapsulated.
  bool have_pixels_ = false;
  // Only for defined-length pixel data; it may be shorter than the element's length when the file
  // is cut off.
  ByteSpan native_pixels_;
  struct Fragment {
    // This is the same origin as the basic offset table entries, which GroupFragments compares
    // against.
    size_t offset = 0;  // of its item tag, from the first fragment's item tag
    ByteSpan bytes;
  };
  // The basic offset table, one 32-bit little-endian entry per 4 bytes; it is empty when the first
  // item is empty.
  std::vector<uint32_t> offset_table_;
  std::vector<Fragment> fragments_;
  // Built by GroupFragments after ValidateImage. It may hold more or fewer frames than
  // info_.frames.
  std::vector<std::vector<ByteSpan>> frames_;  // encapsulated: fragments per frame
};

bool IsVrByte(uint8_t byte) { return byte >= 'A' && byte <= 'Z'; }

// Whether the element header at `position` has the two letters of an
// explicit VR where they belong.
bool HasExplicitVr(ByteSpan set, size_t position) {
  // In explicit VR the two bytes after the tag are the VR letters; in implicit VR they are the low
  // bytes of the 32-bit length.
  return set.size() >= position + 6 && IsVrByte(set[position + 4]) && IsVrByte(set[position + 5]);
}

std::string UnsupportedSyntaxReason(const std::string& uid) {
  std::string name;
  // For example, a UID ending in .4.80 gives "DICOM: transfer syntax … (JPEG-LS) is not
  // supported".
  if (uid == "1.2.840.10008.1.2.4.80" || uid == "1.2.840.10008.1.2.4.81") name = " (JPEG-LS)";
  // The prefix covers every UID whose part after .4. begins with 10.
  if (uid.starts_with("1.2.840.10008.1.2.4.10")) name = " (MPEG video)";
  return "DICOM: transfer syntax " + uid + name + " is not supported";
}

// The steps are: find the meta group or infer a bare set's syntax, refuse unsupported syntaxes,
// inflate, correct the VR form, read the data set, detect the code stream, validate, and group
// fragments. Grouping needs the frame count that validation settles.
bool DicomFrameReader::Open() {
  // Clears any earlier reason, so a reason left by a failure belongs to this open.
  ClearReadFailure();
  size_t position = 0;
  bool meta_group = false;
  // For a Part 10 file, "DICM" sits at byte 128 and the meta group starts at 132.
  if (data_.size() >= 132 && std::memcmp(data_.data() + 128, "DICM", 4) == 0) {
    position = 132;
    meta_group = true;
  } else if (data_.size() >= 8 && LoadU16Le(data_.data()) == 0x0002) {
    meta_group = true;  // the meta group without the preamble
  }
  if (meta_group) {
    if (!ReadMetaGroup(position)) return false;
  } else {
    // A bare data set: its byte order told by the first group number (an
    // early group, below the image's), its VR form by the first header.
    if (data_.size() < 8) return ReadFailure("DICOM: the file is too short");
    // "Early" means a non-zero group at or below 0x0028. For example, bytes 08 00 read little
    // endian as 0x0008, which is early. Bytes 00 08 read little endian as 0x0800, which is not
    // early, but big endian as 0x0008, so the set is big endian.
    const auto early = [](uint16_t group) { return group != 0 && group <= 0x0028; };
    // The VR form is probed before the byte order, because a big-endian set is only accepted with
    // explicit VR.
    syntax_.explicit_vr = HasExplicitVr(data_, 0);
    if (!early(LoadU16Le(data_.data()))) {
      // Big endian exists only with explicit VR.
      if (!early(LoadU16Be(data_.data())) || !syntax_.explicit_vr) {
        return ReadFailure("DICOM: the file begins neither with a preamble nor with a data set");
      }
      syntax_.big_endian = true;
    }
  }
  // Only ReadMetaGroup can set kUnsupported; a bare data set keeps native pixels.
  if (syntax_.encoding == Encoding::kUnsupported) {
    return ReadFailure(UnsupportedSyntaxReason(transfer_syntax_));
  }

  set_ = data_;
  // The deflated stream starts right after the meta group, and the data set then restarts at
  // offset 0 of the inflated bytes.
  if (syntax_.deflated) {
    if (!Inflate(position)) return ReadFailure("DICOM: the deflated data set cannot be inflated");
    set_ = inflated_;
    position = 0;
  }
  // Some writers state explicit VR in the meta group and then write the
  // data set with implicit VR; the first header shows which it is.
  if (syntax_.explicit_vr && !syntax_.big_endian && !HasExplicitVr(set_, position) &&
      set_.size() >= position + 8) {
    syntax_.explicit_vr = false;
  }
  DataSetCursor cursor(set_, position, syntax_.explicit_vr, syntax_.big_endian);
  if (!ReadDataSet(cursor)) {
    // The position is an offset into set_, which for a deflated file counts inflated bytes.
    return ReadFailure("DICOM: the data set is damaged at byte " +
                       std::to_string(cursor.Position()));
  }
  // ReadDataSet succeeds when the set ends without Pixel Data, so the absence is reported here.
  if (!have_pixels_) return ReadFailure("DICOM: the file holds no pixel data");
  if (syntax_.encoding == Encoding::kNative && !fragments_.empty()) {
    // Encapsulated frames under a syntax that names none: the first
    // fragment shows the code stream.
    const ByteSpan first = fragments_.front().bytes;
    // FF D8 opens a JPEG stream and FF 4F a JPEG 2000 code stream.
    if (first.size() >= 2 && first[0] == 0xFF && first[1] == 0xD8) {
      syntax_.encoding = Encoding::kJpeg;
    } else if (first.size() >= 2 && first[0] == 0xFF && first[1] == 0x4F) {
      syntax_.encoding = Encoding::kJpeg2000;
    } else {
      return ReadFailure("DICOM: encapsulated pixel data under a transfer syntax for native pixels");
    }
  }
  // Validation must come before GroupFragments, which relies on info_.frames.
  if (!ValidateImage()) return false;
  if (syntax_.encoding != Encoding::kNative) GroupFragments();
  return true;
}

// The meta group is always read as explicit VR little endian. The loop reads every group 0002
// element, keeps only the transfer syntax UID, and leaves `position` at the first element of the
// data set.
bool DicomFrameReader::ReadMetaGroup(size_t& position) {
  DataSetCursor cursor(data_, position, true, false);
  std::string uid = "1.2.840.10008.1.2";  // implicit VR when the group names none
  uint16_t group = 0;
  while (cursor.PeekGroup(group) && group == 0x0002) {
    Element element;
    // An undefined length cannot be skipped here, so it fails the meta group.
    if (!cursor.ReadHeader(element) || element.length == kUndefinedLength ||
        !cursor.SkipBytes(element.length)) {
      return ReadFailure("DICOM: the file meta group is damaged");
    }
    if (element.tag == kTransferSyntax) {
      // The subspan is in range because SkipBytes has just proved those bytes exist.
      uid = TrimmedText(data_.subspan(element.value, element.length));
    }
  }
  position = cursor.Position();
  transfer_syntax_ = uid;
  const auto syntax = SyntaxOf(uid);
  // An unknown syntax is read as explicit VR little endian with native
  // pixels, which is how private syntaxes mostly store them.
  syntax_ = syntax.value_or(Syntax{});
  return true;
}

// Inflates raw deflate data from `start` into inflated_. Negative window bits mean no zlib header
// or checksum is expected.
bool DicomFrameReader::Inflate(size_t start) {
  // The inflated set may be large, but never beyond what its pixels allow.
  const uint64_t limit = static_cast<uint64_t>(MaxReadablePixels()) * 8 + (64u << 20);
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(data_.data() + start);
  // avail_in is a uInt, so input beyond 4 GiB minus one byte is left unread.
  stream.avail_in = static_cast<uInt>(std::min<size_t>(data_.size() - start, UINT32_MAX));
  int status = Z_OK;
  std::vector<uint8_t> chunk(1 << 16);
  // Each pass fills one 64 KiB chunk. The loop ends at stream end, at any zlib error, past the
  // limit, or once nothing comes out and the input is used up.
  while (status == Z_OK) {
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    const size_t produced = chunk.size() - stream.avail_out;
    if (inflated_.size() + produced > limit) {
      status = Z_MEM_ERROR;
      break;
    }
    inflated_.insert(inflated_.end(), chunk.begin(), chunk.begin() + produced);
    if (produced == 0 && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  // A truncated stream keeps what it gave: the frames it holds still read.
  return status != Z_MEM_ERROR && status != Z_NEED_DICT && !inflated_.empty();
}

// Reads top-level elements in order and stops at Pixel Data, so elements after the pixels are
// never read.
bool DicomFrameReader::ReadDataSet(DataSetCursor& cursor) {
  Element element;
  while (!cursor.AtEnd()) {
    if (!cursor.ReadHeader(element)) return false;
    if (element.tag == kPixelData) {
      have_pixels_ = true;
      if (element.length == kUndefinedLength) return ReadFragments(cursor);
      // Native pixels: a short value keeps its whole frames.
      const size_t available = set_.size() - element.value;
      native_pixels_ = set_.subspan(element.value, std::min<size_t>(element.length, available));
      return true;
    }
    // The value start is taken before skipping. TakeElement only runs after SkipValue has proved a
    // defined-length value lies within the set.
    const size_t start = element.value;
    if (!cursor.SkipValue(element, 0)) return false;
    // Undefined-length sequences give nothing, and group 0028 elements nested inside any sequence
    // are skipped whole, never taken.
    if (element.length != kUndefinedLength) {
      TakeElement(element, set_.subspan(start, element.length), cursor.BigEndian());
    }
  }
  return true;
}

void DicomFrameReader::TakeElement(const Element& element, ByteSpan value, bool big_endian) {
  // Only group 0028 is read. Numbers use the set's byte order.
  if ((element.tag >> 16) != 0x0028) return;
  // Gives -1 when the value is too short; for rows or columns, ValidateImage then refuses the
  // image.
  auto u16 = [&](size_t at) -> int {
    if (value.size() < at + 2) return -1;
    return big_endian ? LoadU16Be(value.data() + at) : LoadU16Le(value.data() + at);
  };
  switch (element.tag & 0xFFFF) {
    case 0x0002:
      info_.samples = u16(0);
      info_.has_samples = true;
      break;
    case 0x0004:
      info_.photometric = TrimmedText(value);
      info_.has_photometric = true;
      break;
    case 0x0006: info_.planar = u16(0) == 1; break;
    case 0x0008: {
      const auto frames = DecimalValue(value, 0);
      // The frame count is an integer string: "12 " gives 12, "2.7" is truncated to 2, and a
      // missing, non-positive or huge value gives 1.
      info_.frames = frames && *frames >= 1 && *frames < 1e9 ? static_cast<int64_t>(*frames) : 1;
      break;
    }
    case 0x0010: info_.rows = u16(0); break;
    case 0x0011: info_.columns = u16(0); break;
    case 0x0030:
      // Pixel spacing lists the row spacing first, then the column spacing.
      info_.spacing_row = DecimalValue(value, 0).value_or(0.0);
      info_.spacing_column = DecimalValue(value, 1).value_or(0.0);
      break;
    case 0x0100: info_.bits_allocated = u16(0); break;
    case 0x0101: info_.bits_stored = u16(0); break;
    case 0x0102: info_.high_bit = u16(0); break;
    case 0x0103: info_.is_signed = u16(0) == 1; break;
    case 0x1050: info_.window_centre = DecimalValue(value, 0); break;
    case 0x1051: info_.window_width = DecimalValue(value, 0); break;
    // A missing or unreadable intercept counts as 0 and a missing or unreadable slope as 1, which
    // leaves samples unchanged.
    case 0x1052: info_.intercept = DecimalValue(value, 0).value_or(0.0); break;
    case 0x1053: info_.slope = DecimalValue(value, 0).value_or(1.0); break;
    case 0x1101: case 0x1102: case 0x1103: {
      // Element 0x1101 gives index 0, 0x1102 gives 1 and 0x1103 gives 2; the same holds for the
      // data tags below.
      const size_t c = (element.tag & 0xFFFF) - 0x1101;
      if (value.size() < 6) break;
      // All three entries are read unsigned; ConvertPalette reinterprets the first mapped value as
      // signed when the pixels are signed.
      info_.lut_descriptor[c] = {u16(0), u16(2), u16(4)};
      info_.has_lut_descriptor[c] = true;
      break;
    }
    case 0x1201: case 0x1202: case 0x1203:
      // These spans point into set_ and stay valid as long as it does.
      info_.lut_data[(element.tag & 0xFFFF) - 0x1201] = value;
      break;
    case 0x1221: case 0x1222: case 0x1223:
      info_.segmented_lut_data[(element.tag & 0xFFFF) - 0x1221] = value;
      break;
    default: break;
  }
}

// The first item is the basic offset table and every later item is a fragment. Offsets are
// measured from the end of the table item: for example, a table item tag at 1000 holding 8 bytes
// gives base 1016, so a fragment tag at 1016 has offset 0.
bool DicomFrameReader::ReadFragments(DataSetCursor& cursor) {
  const ByteSpan set = set_;
  Element item;
  bool first = true;
  size_t base = 0;
  // A missing sequence delimiter at the end of the file ends the fragments.
  while (!cursor.AtEnd()) {
    const size_t tag_at = cursor.Position();
    if (!cursor.ReadHeader(item)) return false;
    if (item.tag == kSequenceEnd) break;
    // A fragment must be an item with a defined length; anything else fails the whole read, even
    // when fragments were already collected.
    if (item.tag != kItem || item.length == kUndefinedLength) return false;
    const size_t available = set.size() - item.value;
    // A length past the end is cut back to the bytes that remain.
    const ByteSpan bytes = set.subspan(item.value, std::min<size_t>(item.length, available));
    if (first) {
      // The basic offset table, possibly empty.
      for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        offset_table_.push_back(LoadU32Le(bytes.data() + i));
      }
      first = false;
      base = tag_at + 8 + bytes.size();
    } else {
      fragments_.push_back(Fragment{tag_at - base, bytes});
    }
    // A fragment cut off by the end of the data is kept, since it was already pushed, and reading
    // stops.
    if (!cursor.SkipBytes(item.length)) break;  // a cut-off last fragment
  }
  // False when only the offset table came, or nothing at all; ReadDataSet passes this on, and Open
  // reports a damaged data set.
  return !fragments_.empty();
}

// Recognises FF D8 (JPEG), FF 4F FF (a JPEG 2000 code stream start followed by its next marker),
// or the JP2 signature box type "jP  " at bytes 4 to 7.
bool StartsCodeStream(ByteSpan bytes) {
  if (bytes.size() < 4) return false;
  const uint8_t* p = bytes.data();
  return (p[0] == 0xFF && p[1] == 0xD8) || (p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF) ||
         (bytes.size() >= 8 && std::memcmp(p + 4, "jP  ", 4) == 0);
}

// Tries three groupings in turn: the offset table, then one fragment per frame or all fragments
// for a single frame, then splitting at code stream starts.
void DicomFrameReader::GroupFragments() {
  const size_t frame_count = static_cast<size_t>(info_.frames);
  // The offset table, when it gives one increasing offset per frame.
  if (offset_table_.size() == frame_count && offset_table_[0] == 0 &&
      std::is_sorted(offset_table_.begin(), offset_table_.end())) {
    frames_.assign(frame_count, {});
    for (const Fragment& fragment : fragments_) {
      // Each fragment goes to the last frame whose offset does not exceed its own; index 0 is
      // reached at least, because the first offset is 0. For example, with table {0, 5000} and
      // fragments at 0, 2000 and 5000, frame 0 gets the first two and frame 1 gets the third.
      const auto after = std::upper_bound(offset_table_.begin(), offset_table_.end(),
                                          static_cast<uint32_t>(std::min<size_t>(
                                              fragment.offset, UINT32_MAX)));
      frames_[static_cast<size_t>(after - offset_table_.begin()) - 1].push_back(fragment.bytes);
    }
    // The table is kept only when every frame gets a fragment; equal offsets leave the earlier
    // frame empty and send the grouping on to the next method.
    if (std::none_of(frames_.begin(), frames_.end(), [](const auto& f) { return f.empty(); })) {
      return;
    }
  }
  frames_.clear();
  // With one frame, the first fragment opens frame 0 and every later one is appended to it; with
  // as many fragments as frames, each fragment is its own frame.
  if (fragments_.size() == frame_count || frame_count == 1) {
    for (const Fragment& fragment : fragments_) {
      if (frame_count == 1 && !frames_.empty()) {
        frames_[0].push_back(fragment.bytes);
      } else {
        frames_.push_back({fragment.bytes});
      }
    }
    return;
  }
  // No usable table: a frame begins with each fragment that begins a code
  // stream.
  for (const Fragment& fragment : fragments_) {
    if (frames_.empty() || StartsCodeStream(fragment.bytes)) frames_.emplace_back();
    frames_.back().push_back(fragment.bytes);
  }
}

// Fills in what the data set leaves out and the rest of the file shows:
// the photometric interpretation from the samples and the reverse, the bits
// allocated from the size of native pixel data.
void DicomFrameReader::InferMissingAttributes() {
  // ValidateImage calls this only after checking that rows and columns are positive, so the
  // products below are not negative.
  ImageInfo& i = info_;
  const std::string& p = i.photometric;
  // Samples become 3 only when the file gave none and the photometric names a colour form;
  // photometric becomes RGB only when the file gave none and there are 3 samples.
  if (!i.has_samples && (p == "RGB" || p.starts_with("YBR"))) i.samples = 3;
  if (!i.has_photometric && i.samples == 3) i.photometric = "RGB";
  if (i.bits_allocated != 0) return;
  if (syntax_.encoding == Encoding::kNative && i.samples > 0) {
    // Bits allocated is inferred from the size of the native pixels. For example, a 512×512
    // single-sample frame of 524,288 bytes gives 16.
    const uint64_t samples = static_cast<uint64_t>(i.rows) * static_cast<uint64_t>(i.columns) *
                             static_cast<uint64_t>(i.samples) * static_cast<uint64_t>(i.frames);
    for (int bits : {8, 16, 32}) {
      if (native_pixels_.size() * 8 == samples * static_cast<uint64_t>(bits)) i.bits_allocated = bits;
    }
  }
  // Otherwise bits stored is rounded up: 12 gives 16 and 20 gives 32. 1-bit data is never
  // inferred.
  if (i.bits_allocated == 0 && i.bits_stored > 0) {
    i.bits_allocated = i.bits_stored <= 8 ? 8 : i.bits_stored <= 16 ? 16 : 32;
  }
}

// Refuses, with reasons, what the converters cannot handle, and normalises bits_stored and
// high_bit. Bit depth and photometric are only checked for native and run-length pixels;
// encapsulated frames are decoded by the JPEG and JPEG 2000 readers.
bool DicomFrameReader::ValidateImage() {
  ImageInfo& i = info_;
  if (i.rows <= 0 || i.columns <= 0) return ReadFailure("DICOM: the image has no rows or columns");
  InferMissingAttributes();
  if (i.samples != 1 && i.samples != 3) {
    return ReadFailure("DICOM: images of " + std::to_string(i.samples) +
                       " samples per pixel are not supported");
  }
  if (syntax_.encoding == Encoding::kNative || syntax_.encoding == Encoding::kRle) {
    const bool colour = i.samples == 3;
    const bool rle = syntax_.encoding == Encoding::kRle;
    switch (i.bits_allocated) {
      case 1:
        if (colour || rle) {
          return ReadFailure(colour ? "DICOM: 1-bit colour images are not supported"
                                      : "DICOM: run-length 1-bit images are not supported");
        }
        break;
      case 8: case 16: case 32: break;
      default:
        return ReadFailure("DICOM: " + std::to_string(i.bits_allocated) +
                           " bits allocated per sample are not supported");
    }
    // For example, 16 bits allocated with 0 stored becomes 16 stored.
    if (i.bits_stored <= 0 || i.bits_stored > i.bits_allocated) i.bits_stored = i.bits_allocated;
    // With 12 stored and a high bit of -1, the high bit becomes 11. This keeps Sample's shift
    // between 0 and bits_allocated - bits_stored.
    if (i.high_bit < i.bits_stored - 1 || i.high_bit >= i.bits_allocated) {
      i.high_bit = i.bits_stored - 1;
    }
    const std::string& p = i.photometric;
    const bool grey = p == "MONOCHROME1" || p == "MONOCHROME2";
    const bool known_colour = p == "RGB" || p == "YBR_FULL" || p == "YBR_FULL_422";
    if (!grey && !known_colour && p != "PALETTE COLOR") {
      return ReadFailure("DICOM: photometric interpretation " + p + " is not supported");
    }
    // Three samples need RGB or a YBR form, and one sample needs grey or palette, so PALETTE COLOR
    // with 3 samples is refused.
    if (colour != known_colour) {
      return ReadFailure("DICOM: photometric interpretation " + p + " does not fit " +
                         std::to_string(i.samples) + (i.samples == 1 ? " sample" : " samples") +
                         " per pixel");
    }
    if (p == "YBR_FULL_422" && i.bits_allocated != 8) {
      // Native 4:2:2 keeps two luma samples and one chroma pair per two
      // pixels; run-length frames store it expanded like YBR_FULL.
      return ReadFailure("DICOM: YBR_FULL_422 images of " + std::to_string(i.bits_allocated) +
                         " bits are not supported");
    }
    if (p == "PALETTE COLOR") {
      if (i.bits_allocated == 1 || i.bits_allocated == 32) {
        return ReadFailure("DICOM: palette colour images of " +
                           std::to_string(i.bits_allocated) + " bits are not supported");
      }
      // Each of the three tables needs its descriptor and either whole or segmented data.
      for (int c = 0; c < 3; ++c) {
        if (!i.has_lut_descriptor[c]) {
          return ReadFailure("DICOM: the palette colour image has no colour table descriptors");
        }
        if (i.lut_data[c].empty() && i.segmented_lut_data[c].empty()) {
          return ReadFailure("DICOM: the palette colour image has no colour table");
        }
      }
    }
  }
  if (std::abs(i.slope) > 1e12 || std::abs(i.intercept) > 1e12) {
    return ReadFailure("DICOM: the rescale slope or intercept is out of range");
  }
  // A size beyond the budget is refused before any frame is decoded, with
  // the budget's reason.
  if (!PixelCountAllowed(i.columns, i.rows)) return false;
  return true;
}

// Dispatches by coding and then fills `params`. The index and count are set even when the frame
// fails.
bool DicomFrameReader::ReadPage(int index, ImageBuffer& picture, IOParams& params) {
  ClearReadFailure();
  if (index < 0 || index >= PageCount()) {
    return ReadFailure("DICOM: the file has no frame " + std::to_string(index + 1));
  }
  bool ok = false;
  switch (syntax_.encoding) {
    case Encoding::kNative: ok = ReadNative(index, picture); break;
    case Encoding::kRle: ok = ReadRle(index, picture); break;
    case Encoding::kJpeg: case Encoding::kJpeg2000:
      ok = ReadEncapsulated(index, picture, params);
      break;
    case Encoding::kUnsupported: break;
  }
  params.image_index = index;
  params.image_count = PageCount();
  if (!ok) {
    return ReadFailure("DICOM: frame " + std::to_string(index + 1) + " could not be decoded");
  }
  params.width = picture.Width();
  params.height = picture.Height();
  params.samples_per_pixel = info_.samples;
  // Set only for native and run-length frames; for encapsulated frames the field is left untouched
  // here.
  if (syntax_.encoding == Encoding::kNative || syntax_.encoding == Encoding::kRle) {
    params.bits_per_sample = info_.bits_stored;
  }
  // Pixel spacing in millimetres, row spacing first.
  auto dpi = [](double millimetres) {
    return millimetres > 0.0001 && millimetres < 25400.0
               ? static_cast<int>(std::lround(25.4 / millimetres))
               : 0;
  };
  // The column spacing is the horizontal distance between pixels and so gives dpi_x; the row
  // spacing gives dpi_y.
  params.dpi_x = dpi(info_.spacing_column);
  params.dpi_y = dpi(info_.spacing_row);
  return true;
}

bool DicomFrameReader::ReadNative(int index, ImageBuffer& picture) {
  const ImageInfo& i = info_;
  const int64_t pixels = int64_t{i.rows} * i.columns;
  NativeFrame frame;
  frame.big_endian = syntax_.big_endian;
  frame.planar = i.planar;
  // For 1-bit data, frame k starts at bit k × pixels. For example, with 3×3 frames, frame 2 starts
  // at bit 18 and needs (18 + 9 + 7) / 8 = 4 bytes.
  if (i.bits_allocated == 1) {
    const uint64_t bits = static_cast<uint64_t>(pixels);
    frame.first_bit = bits * static_cast<uint64_t>(index);
    if ((frame.first_bit + bits + 7) / 8 > native_pixels_.size()) return FrameBeyondData(index);
    frame.bytes = native_pixels_.data();
    return Convert(frame, picture);
  }
  int64_t frame_size = 0;
  // 4:2:2 takes 4 bytes per pair of columns, rounded up for an odd width: 5 columns make 3 pairs,
  // or 12 bytes per row.
  if (i.photometric == "YBR_FULL_422") {
    const int64_t pairs = (i.columns + 1) / 2;
    frame_size = int64_t{i.rows} * pairs * 4;
  } else if (!CheckedMultiply(pixels, int64_t{i.samples} * (i.bits_allocated / 8), frame_size)) {
    return FrameBeyondData(index);
  }
  int64_t start = 0, end = 0;
  // Start and end are checked for overflow and against the native pixels, so a cut-off value loses
  // only the frames past its end.
  if (!CheckedMultiply(frame_size, index, start) || !CheckedAdd(start, frame_size, end) ||
      end > static_cast<int64_t>(native_pixels_.size())) {
    return FrameBeyondData(index);
  }
  frame.bytes = native_pixels_.data() + start;
  return Convert(frame, picture);
}

// A frame of one fragment is returned as its own span without copying. Several fragments are
// concatenated into `joined`, which the caller must keep alive while using the result. An index
// past the grouping gives an empty span.
ByteSpan DicomFrameReader::FrameBytes(int index, std::vector<uint8_t>& joined) const {
  if (static_cast<size_t>(index) >= frames_.size()) return {};
  const auto& parts = frames_[static_cast<size_t>(index)];
  if (parts.size() == 1) return parts[0];
  joined.clear();
  for (const ByteSpan part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

bool DicomFrameReader::ReadRle(int index, ImageBuffer& picture) {
  std::vector<uint8_t> joined;
  const ByteSpan bytes = FrameBytes(index, joined);
  if (bytes.empty()) return FrameBeyondData(index);
  const size_t pixels = static_cast<size_t>(info_.rows) * static_cast<size_t>(info_.columns);
  std::vector<uint8_t> native;
  // ValidateImage refused 1-bit run-length data, so the bytes per sample here are at least 1.
  if (!DecodeDicomRleFrame(bytes, pixels, info_.samples, info_.bits_allocated / 8, native)) {
    return ReadFailure("DICOM: run-length frame " + std::to_string(index + 1) + " is damaged");
  }
  NativeFrame frame;
  frame.bytes = native.data();
  frame.planar = true;  // the decoder gives one sample plane after the other
  // Convert would send this to ConvertYbr422, whose packed layout does not match the expanded
  // planes the decoder gives.
  if (info_.photometric == "YBR_FULL_422") {
    // Expanded by the run-length coding: convert as full YCbCr.
    return ConvertColour(frame, true, picture);
  }
  return Convert(frame, picture);
}

// Mends the colour of a decoded code stream where the codec left it as the
// file stores it.
void InvertPicture(ImageBuffer& picture) {
  const size_t row_bytes = static_cast<size_t>(picture.Width()) * 3;
  for (int32_t y = 0; y < picture.Height(); ++y) {
    uint8_t* row = picture.Scanline(y);
    for (size_t x = 0; x < row_bytes; ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
  }
}

// What a JPEG stream needs that the JPEG library here does not have: the
// 12-bit and the lossless processes.
std::optional<std::string> UnsupportedJpegProcess(ByteSpan stream) {
  // Walks marker segments from just after the start marker up to the first frame header. Extra FF
  // fill bytes are skipped, and anything not starting with FF ends the walk with nothing found.
  for (size_t at = 2; at + 4 < stream.size();) {
    if (stream[at] != 0xFF) return std::nullopt;
    const uint8_t marker = stream[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const size_t length = LoadU16Be(stream.data() + at + 2);
    // Frame headers are C0 to CF except C4, C8 and CC. C3, C7, CB and CF are the lossless ones,
    // and the byte after the length is the sample precision: for example, a C1 header with
    // precision 12 gives "DICOM: 12-bit JPEG frames are not supported".
    const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                              marker != 0xC8 && marker != 0xCC;
    if (frame_header) {
      if (marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF) {
        return "DICOM: lossless JPEG frames are not supported";
      }
      if (at + 4 < stream.size() && stream[at + 4] != 8) {
        return "DICOM: " + std::to_string(stream[at + 4]) + "-bit JPEG frames are not supported";
      }
      return std::nullopt;
    }
    // Every other segment is skipped by its 16-bit length, which counts the length bytes but not
    // the marker.
    at += 2 + length;
  }
  return std::nullopt;
}

// Which colours a three-component JPEG stream holds when it carries no
// marker of its own: the photometric interpretation says (RGB: the
// components as they are; the YBR forms: YCbCr, converted to RGB).
JpegStreamColours StreamColoursOf(const std::string& photometric) {
  if (photometric == "RGB") return JpegStreamColours::kRgb;
  if (photometric.starts_with("YBR")) return JpegStreamColours::kYcbcr;
  return JpegStreamColours::kAsMarked;
}

bool DicomFrameReader::ReadEncapsulated(int index, ImageBuffer& picture, IOParams& params) {
  std::vector<uint8_t> joined;
  const ByteSpan bytes = FrameBytes(index, joined);
  if (bytes.empty()) return FrameBeyondData(index);
  const bool jpeg = syntax_.encoding == Encoding::kJpeg;
  const bool ok = jpeg ? ReadJpegStream(bytes, StreamColoursOf(info_.photometric), picture, params)
                       : ReadJpeg2000(bytes, picture, params);
  if (!ok) {
    // A process the library lacks says more than the library's complaint
    // about it; otherwise the library's reason follows the frame's.
    const std::string library_reason = ReadFailureReason();
    ClearReadFailure();
    if (jpeg) {
      if (const auto reason = UnsupportedJpegProcess(bytes)) return ReadFailure(*reason);
    }
    return ReadFailure(std::string("DICOM: ") + (jpeg ? "JPEG" : "JPEG 2000") + " frame " +
                       std::to_string(index + 1) + " cannot be decoded" +
                       (library_reason.empty() ? "" : " (" + library_reason + ")"));
  }
  // Converted to px24RGB before inversion, because InvertPicture assumes 3 bytes per pixel.
  if (picture.PixelFormat() != px24RGB && !picture.ConvertTo(px24RGB)) {
    return ReadFailure("DICOM: no memory for frame " + std::to_string(index + 1));
  }
  if (info_.photometric == "MONOCHROME1") InvertPicture(picture);
  return true;
}

bool DicomFrameReader::FrameBeyondData(int index) const {
  return ReadFailure("DICOM: frame " + std::to_string(index + 1) + " lies beyond the pixel data");
}

// `index` counts samples within the frame. The sample's bits_stored bits ending at high_bit are
// taken and sign-extended when signed: with 16 allocated, 12 stored and high bit 11, a signed raw
// value of 0x0FFF gives 4095 - 4096 = -1.
int64_t DicomFrameReader::Sample(const NativeFrame& frame, size_t index) const {
  const ImageInfo& i = info_;
  uint64_t raw = 0;
  switch (i.bits_allocated) {
    case 1: {
      const uint64_t bit = frame.first_bit + index;
      // 1-bit samples are taken with the least significant bit first in each byte and returned as
      // 0 or 1.
      return (frame.bytes[bit / 8] >> (bit % 8)) & 1;
    }
    case 8: raw = frame.bytes[index]; break;
    case 16: {
      const uint8_t* p = frame.bytes + 2 * index;
      raw = frame.big_endian ? LoadU16Be(p) : LoadU16Le(p);
      break;
    }
    default: {
      const uint8_t* p = frame.bytes + 4 * index;
      raw = frame.big_endian ? LoadU32Be(p) : LoadU32Le(p);
      break;
    }
  }
  // For example, a high bit of 15 with 12 stored gives a shift of 4, which drops the four low
  // bits.
  const int shift = i.high_bit + 1 - i.bits_stored;
  const uint64_t mask = (uint64_t{1} << i.bits_stored) - 1;
  int64_t value = static_cast<int64_t>((raw >> shift) & mask);
  if (i.is_signed && (value >> (i.bits_stored - 1)) & 1) value -= int64_t{1} << i.bits_stored;
  return value;
}

// Chooses the converter from the photometric. ConvertColour serves RGB and YBR_FULL, and
// ConvertGrey serves both monochrome forms.
bool DicomFrameReader::Convert(const NativeFrame& frame, ImageBuffer& picture) const {
  const std::string& p = info_.photometric;
  if (p == "PALETTE COLOR") return ConvertPalette(frame, picture);
  if (p == "YBR_FULL_422") return ConvertYbr422(frame, picture);
  if (info_.samples == 3) return ConvertColour(frame, p == "YBR_FULL", picture);
  return ConvertGrey(frame, picture);
}

// Runs two passes over the samples: first the raw minimum and maximum, then the mapping to grey,
// written to all three bytes of each pixel.
bool DicomFrameReader::ConvertGrey(const NativeFrame& frame, ImageBuffer& picture) const {
  const ImageInfo& i = info_;
  const size_t pixels = static_cast<size_t>(i.rows) * static_cast<size_t>(i.columns);
  if (!AllocateDecodedPicture(picture, i.columns, i.rows, px24RGB)) return false;
  int64_t low = INT64_MAX, high = INT64_MIN;
  for (size_t k = 0; k < pixels; ++k) {
    const int64_t v = Sample(frame, k);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  // A window is used only when both values exist and the width is at least 1.
  const bool windowed = i.window_centre && i.window_width && *i.window_width >= 1.0;
  const bool rescaled = i.slope != 1.0 || i.intercept != 0.0;
  // Taking the min and max of both products keeps m_low below m_high when the slope is negative.
  const double m_low = std::min(low * i.slope, high * i.slope) + i.intercept;
  const double m_high = std::max(low * i.slope, high * i.slope) + i.intercept;
  const bool invert = i.photometric == "MONOCHROME1";
  auto map = [&](int64_t v) -> uint8_t {
    double level = 0.0;
    if (windowed) {
      const double m = v * i.slope + i.intercept;
      // The window uses c = centre - 0.5 and w = width - 1. For example, centre 40 and width 400
      // give c = 39.5 and w = 399: m = 39.5 maps to 127.5, which rounds to 128; m ≤ -160 gives 0
      // and m > 239 gives 255.
      const double c = *i.window_centre - 0.5, w = *i.window_width - 1.0;
      if (m <= c - w / 2) {
        level = 0.0;
      } else if (m > c + w / 2) {
        level = 255.0;
      } else {
        level = w > 0 ? ((m - c) / w + 0.5) * 255.0 : 255.0;
      }
    } else if (i.bits_allocated <= 8 && !i.is_signed && !rescaled) {
      // Unsigned data of up to 8 bits without rescale scales its stored range to 255: with 6 bits,
      // 63 gives 255 and 32 gives 130.
      level = static_cast<double>(v) * 255.0 / static_cast<double>((1 << i.bits_stored) - 1);
    } else if (m_high > m_low) {
      // Otherwise the rescaled range of this frame is stretched over 0 to 255. With slope 1,
      // intercept -1024 and raw values 0 to 4095, raw 2048 gives 2048 × 255 / 4095 ≈ 127.5, which
      // rounds to 128.
      level = (v * i.slope + i.intercept - m_low) * 255.0 / (m_high - m_low);
    } else {
      // In a flat frame every sample has the same value, and the rescaled value itself is clamped.
      level = v * i.slope + i.intercept;
    }
    const uint8_t grey = Clamp255(level);
    return invert ? static_cast<uint8_t>(255 - grey) : grey;
  };
  // A table of every level between the extremes when they are close enough.
  std::vector<uint8_t> table;
  // When the range is below 2^20 levels, map runs once per level instead of once per pixel. Every
  // sample lies in [low, high], so v - low is a valid index.
  if (high - low < (1 << 20)) {
    table.resize(static_cast<size_t>(high - low) + 1);
    for (int64_t v = low; v <= high; ++v) table[static_cast<size_t>(v - low)] = map(v);
  }
  size_t k = 0;
  for (int32_t y = 0; y < i.rows; ++y) {
    uint8_t* row = PictureRow(picture, y);
    for (int32_t x = 0; x < i.columns; ++x, ++k) {
      const int64_t v = Sample(frame, k);
      const uint8_t g = table.empty() ? map(v) : table[static_cast<size_t>(v - low)];
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g;
    }
  }
  return true;
}

// Full-range YCbCr into blue, green, red.
void StoreYbr(int y, int cb, int cr, uint8_t* out) {
  out[2] = Clamp255(y + 1.402 * (cr - 128));
  out[1] = Clamp255(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128));
  out[0] = Clamp255(y + 1.772 * (cb - 128));
}

bool DicomFrameReader::ConvertColour(const NativeFrame& frame, bool ybr,
                                     ImageBuffer& picture) const {
  const ImageInfo& i = info_;
  const size_t pixels = static_cast<size_t>(i.rows) * static_cast<size_t>(i.columns);
  if (!AllocateDecodedPicture(picture, i.columns, i.rows, px24RGB)) return false;
  // Scales a sample from its stored range to 0 to 255, with rounding: with 12 bits, 4095 gives 255
  // and 2048 gives 128. Masking with `largest` drops the sign extension of signed samples.
  auto level = [&](size_t pixel, size_t channel) -> int {
    // Planar frames keep one whole plane per channel, so channel c of pixel p is at c × pixels +
    // p.
    const size_t index = frame.planar ? channel * pixels + pixel : pixel * 3 + channel;
    const int64_t largest = (int64_t{1} << i.bits_stored) - 1;
    const int64_t v = Sample(frame, index) & largest;
    return static_cast<int>((v * 255 + largest / 2) / largest);
  };
  size_t k = 0;
  for (int32_t y = 0; y < i.rows; ++y) {
    uint8_t* row = PictureRow(picture, y);
    for (int32_t x = 0; x < i.columns; ++x, ++k) {
      const int a = level(k, 0), b = level(k, 1), c = level(k, 2);
      if (ybr) {
        StoreYbr(a, b, c, row + 3 * x);
      } else {
        // The first sample goes into the last byte of the pixel, matching the blue, green, red
        // order that StoreYbr writes.
        row[3 * x] = static_cast<uint8_t>(c);
        row[3 * x + 1] = static_cast<uint8_t>(b);
        row[3 * x + 2] = static_cast<uint8_t>(a);
      }
    }
  }
  return true;
}

bool DicomFrameReader::ConvertYbr422(const NativeFrame& frame, ImageBuffer& picture) const {
  const ImageInfo& i = info_;
  if (!AllocateDecodedPicture(picture, i.columns, i.rows, px24RGB)) return false;
  // Only 8-bit data reaches here (ValidateImage). Each 4-byte pair holds two luma values, then Cb
  // and Cr.
  const size_t row_bytes = static_cast<size_t>((i.columns + 1) / 2) * 4;
  for (int32_t y = 0; y < i.rows; ++y) {
    const uint8_t* in = frame.bytes + static_cast<size_t>(y) * row_bytes;
    uint8_t* row = PictureRow(picture, y);
    for (int32_t x = 0; x < i.columns; ++x) {
      const uint8_t* pair = in + (x / 2) * 4;
      // Pixel x takes the luma at x & 1 in its pair and shares the pair's chroma. With an odd
      // width, the second luma of the last pair is unused.
      StoreYbr(pair[x & 1], pair[2], pair[3], row + 3 * x);
    }
  }
  return true;
}

// Builds all three tables before allocating, so a damaged table fails without touching the
// picture.
bool DicomFrameReader::ConvertPalette(const NativeFrame& frame, ImageBuffer& picture) const {
  const ImageInfo& i = info_;
  // Each table: its entries as 8-bit levels.
  std::array<std::vector<uint8_t>, 3> tables;
  std::array<int, 3> first_mapped{};
  for (int c = 0; c < 3; ++c) {
    const auto& descriptor = i.lut_descriptor[c];
    // The first mapped value is read unsigned; for signed pixels it is reinterpreted, so 0xFC00
    // becomes -1024.
    first_mapped[c] = i.is_signed ? static_cast<int16_t>(descriptor[1]) : descriptor[1];
    const DicomPaletteTable table{descriptor, i.lut_data[c], i.segmented_lut_data[c]};
    std::string reason;
    if (!DicomPaletteLevels(table, syntax_.big_endian, tables[c], reason)) {
      return ReadFailure(reason);
    }
  }
  if (!AllocateDecodedPicture(picture, i.columns, i.rows, px24RGB)) return false;
  size_t k = 0;
  for (int32_t y = 0; y < i.rows; ++y) {
    uint8_t* row = PictureRow(picture, y);
    for (int32_t x = 0; x < i.columns; ++x, ++k) {
      const int64_t v = Sample(frame, k);
      for (int c = 0; c < 3; ++c) {
        const auto& table = tables[c];
        // Values below the first mapped value take entry 0, and values past the end of the table
        // take its last entry.
        const size_t e = static_cast<size_t>(std::clamp<int64_t>(
            v - first_mapped[c], 0, static_cast<int64_t>(table.size()) - 1));
        // Table 0 goes into the last byte of the pixel and table 2 into the first.
        row[3 * x + 2 - c] = table[e];
      }
    }
  }
  return true;
}

}  // namespace

// Returns nullptr when Open fails, with the reason left by ReadFailure. The returned reader keeps
// spans into `data`, which must outlive it.
std::unique_ptr<PageReader> OpenDicomFrames(ByteSpan data) {
  auto reader = std::make_unique<DicomFrameReader>(data);
  if (!reader->Open()) return nullptr;
  return reader;
}

}  // namespace quorrel
