#include "imageio/detect.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "imageio/file_type.h"
#include "imageio/format_table.h"
#include "imageio/formats/readers.h"
#include "imageio/mapped_file.h"

namespace quorrel {
namespace {

using Bytes = std::span<const uint8_t>;

// Bounds-checked reads at offsets from the start of the tested data. A read
// outside the data yields nothing, and the test that wanted it fails.
class Peek {
 public:
  Peek(Bytes data, uint64_t stream_size) : data_(data), size_(stream_size) {}

  uint64_t size() const { return size_; }
  bool Has(uint64_t offset, uint64_t count) const {
    return offset <= data_.size() && count <= data_.size() - offset;
  }
  std::optional<uint8_t> U8(uint64_t offset) const {
    if (!Has(offset, 1)) return std::nullopt;
    return data_[offset];
  }
  std::optional<uint16_t> U16(uint64_t offset, bool big_endian) const {
    if (!Has(offset, 2)) return std::nullopt;
    const uint8_t* p = data_.data() + offset;
    return big_endian ? static_cast<uint16_t>(p[0] << 8 | p[1])
                      : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  std::optional<uint32_t> U32(uint64_t offset, bool big_endian) const {
    if (!Has(offset, 4)) return std::nullopt;
    const uint8_t* p = data_.data() + offset;
    return big_endian ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                      : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  }
  // The bytes at `offset` equal `text` (no terminating zero compared).
  bool BytesAre(uint64_t offset, std::string_view text) const {
    return Has(offset, text.size()) && std::memcmp(data_.data() + offset, text.data(), text.size()) == 0;
  }
  // The first `count` bytes read as text, that is up to the first zero byte,
  // equal `text`.
  bool TextIs(size_t count, std::string_view text) const {
    if (!Has(0, count)) return false;
    const auto* begin = reinterpret_cast<const char*>(data_.data());
    const size_t length = strnlen(begin, count);
    return std::string_view(begin, length) == text;
  }
  Bytes data() const { return data_; }

 private:
  Bytes data_;
  uint64_t size_;
};

// --- TIFF directories -------------------------------------------------------

struct TiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // SHORT values already taken from the field's first half
};

constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeShort = 3;

// The first image directory, or nothing when it cannot be read whole.
std::optional<std::vector<TiffEntry>> ReadFirstDirectory(const Peek& peek, bool big_endian) {
  const auto offset = peek.U32(4, big_endian);
  if (!offset) return std::nullopt;
  const auto count = peek.U16(*offset, big_endian);
  if (!count || !peek.Has(uint64_t{*offset} + 2, uint64_t{*count} * 12)) return std::nullopt;
  std::vector<TiffEntry> entries;
  entries.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    const uint64_t at = uint64_t{*offset} + 2 + uint64_t{i} * 12;
    TiffEntry entry{*peek.U16(at, big_endian), *peek.U16(at + 2, big_endian),
                    *peek.U32(at + 4, big_endian), *peek.U32(at + 8, big_endian)};
    if (entry.type == kTypeShort) entry.value = *peek.U16(at + 8, big_endian);
    entries.push_back(entry);
  }
  return entries;
}

const TiffEntry* FindTag(const std::vector<TiffEntry>& entries, uint16_t tag) {
  for (const TiffEntry& entry : entries) {
    if (entry.tag == tag) return &entry;
  }
  return nullptr;
}

// TIFF-structured camera-raw files: a DNG version, a raw photometric
// interpretation, or an TIFF/EP file whose first directory is a small
// preview with the sensor data in sub-directories.
bool IsCameraRawTiff(const std::vector<TiffEntry>& entries) {
  const TiffEntry* dng_version = FindTag(entries, 50706);
  if (dng_version && dng_version->type == kTypeByte && dng_version->count == 4) return true;
  const TiffEntry* photometric = FindTag(entries, 262);
  if (photometric && photometric->type == kTypeShort && photometric->count == 1 &&
      (photometric->value == 32803 || photometric->value == 34892)) {
    return true;
  }
  const TiffEntry* width = FindTag(entries, 256);
  const TiffEntry* height = FindTag(entries, 257);
  return FindTag(entries, 330) && FindTag(entries, 37398) && width && height &&
         width->value < 200 && height->value < 200;
}

bool IsHdPhoto(const Peek& peek) {
  if (peek.size() <= 8 || !peek.BytesAre(0, "II")) return false;
  const auto entries = ReadFirstDirectory(peek, false);
  if (!entries) return false;
  for (uint16_t tag : {48256, 48257, 48129, 48320, 48321}) {
    if (!FindTag(*entries, tag)) return false;
  }
  return true;
}

bool IsTiff(const Peek& peek) {
  if (peek.size() <= 8) return false;
  bool big_endian;
  if (peek.BytesAre(0, "II")) {
    big_endian = false;
  } else if (peek.BytesAre(0, "MM")) {
    big_endian = true;
    if (peek.U8(8) == uint8_t{0xBA}) return false;
  } else {
    return false;
  }
  const auto offset = peek.U32(4, big_endian);
  if (!offset || *offset >= peek.size()) return false;
  const auto entries = ReadFirstDirectory(peek, big_endian);
  if (!entries || !FindTag(*entries, 256) || !FindTag(*entries, 257)) return false;
  return !IsCameraRawTiff(*entries);
}

// --- Icons and cursors ------------------------------------------------------

bool IsIconDirectory(const Peek& peek, uint16_t type) {
  if (peek.size() < 23) return false;
  if (peek.U16(0, false) != uint16_t{0} || peek.U16(2, false) != type) return false;
  const auto count = peek.U16(4, false);
  if (!count || *count < 1) return false;
  for (uint32_t i = 0; i < *count; ++i) {
    const uint64_t entry = 6 + uint64_t{i} * 16;
    const auto reserved = peek.U8(entry + 3);
    const auto data_size = peek.U32(entry + 8, false);
    const auto data_offset = peek.U32(entry + 12, false);
    if (!reserved || !data_size || !data_offset) return false;
    if (*reserved != 0 || *data_size == 0 || *data_offset < entry + 16) return false;
  }
  return true;
}

// --- Targa ------------------------------------------------------------------

bool IsTarga(const Peek& peek) {
  const auto image_type = peek.U8(2);
  const auto depth = peek.U8(16);
  const auto map_type = peek.U8(1);
  const auto width = peek.U16(12, false);
  const auto height = peek.U16(14, false);
  if (!image_type || !depth || !map_type || !width || !height) return false;
  constexpr std::array<uint8_t, 6> kTypes = {1, 2, 3, 9, 10, 11};
  constexpr std::array<uint8_t, 6> kDepths = {1, 4, 8, 16, 24, 32};
  auto in = [](const auto& list, uint8_t value) {
    for (uint8_t item : list) {
      if (item == value) return true;
    }
    return false;
  };
  return in(kTypes, *image_type) && in(kDepths, *depth) && *map_type <= 1 && *width != 0 &&
         *height != 0;
}

// --- Portable bitmaps -------------------------------------------------------

bool IsPnmSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool IsPositiveNumber(std::string_view token) {
  if (token.empty()) return false;
  bool nonzero = false;
  for (char c : token) {
    if (c < '0' || c > '9') return false;
    if (c != '0') nonzero = true;
  }
  return nonzero;
}

// A comment runs from "#" to the end of its line, as the format defines.
bool IsPnm(const Peek& peek) {
  constexpr int kTokenLimit = 500;
  const Bytes data = peek.data();
  size_t at = 0;
  std::vector<std::string_view> tokens;
  for (int scanned = 0; scanned < kTokenLimit && tokens.size() < 3; ++scanned) {
    while (at < data.size() && IsPnmSpace(data[at])) ++at;
    if (at >= data.size()) break;
    if (data[at] == '#') {
      while (at < data.size() && data[at] != '\n' && data[at] != '\r') ++at;
      continue;
    }
    const size_t start = at;
    while (at < data.size() && !IsPnmSpace(data[at]) && data[at] != '#') {
      ++at;
      // None of the three tokens wanted is long; a long run is no header.
      if (at - start > 20) return false;
    }
    tokens.emplace_back(reinterpret_cast<const char*>(data.data()) + start, at - start);
    if (tokens.size() == 1) {
      const std::string_view magic = tokens[0];
      if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return false;
    } else if (!IsPositiveNumber(tokens.back())) {
      return false;
    }
  }
  return tokens.size() == 3;
}

// --- DCX, metafiles, PSD, JPEG ------------------------------------------------

bool IsDcx(const Peek& peek) {
  if (peek.U32(0, false) != uint32_t{0x3ADE68B1}) return false;
  constexpr int kMaxPages = 1024;
  for (int i = 0; i < kMaxPages; ++i) {
    const auto offset = peek.U32(4 + uint64_t(i) * 4, false);
    if (!offset) return false;
    if (*offset == 0) return true;
    if (*offset >= peek.size()) return false;
  }
  return true;
}

bool IsWmf(const Peek& peek) {
  // A placeable header of 22 bytes may precede the metafile header.
  const uint64_t start = peek.U32(0, false) == uint32_t{0x9AC6CDD7} ? 22 : 0;
  return peek.U16(start, false) == uint16_t{1} && peek.U16(start + 2, false) == uint16_t{9} &&
         peek.U16(start + 16, false) == uint16_t{0};
}

bool IsEmf(const Peek& peek) {
  return peek.U32(0, false) == uint32_t{1} && peek.U32(40, false) == uint32_t{0x464D4520};
}

bool IsPsd(const Peek& peek) {
  if (!peek.BytesAre(0, "8BPS")) return false;
  const auto version = peek.U16(4, true);
  const auto channels = peek.U16(12, true);
  const auto depth = peek.U16(22, true);
  const auto mode = peek.U16(24, true);
  return version == uint16_t{1} && channels && *channels >= 1 && *channels <= 24 && depth &&
         *depth >= 1 && *depth <= 16 && mode && *mode < 10;
}

bool HasJpegMarkerNearStart(const Peek& peek) {
  for (uint64_t offset = 0; offset <= 149; ++offset) {
    if (!peek.Has(offset, 3)) return false;
    if (peek.BytesAre(offset, "\xFF\xD8\xFF")) return true;
  }
  return false;
}

// ISO base media files (HEIC, AVIF, but also MP4 video) start with an
// "ftyp" box naming a major brand and compatible brands.
int IsoMediaImageType(const Peek& peek) {
  if (!peek.BytesAre(4, "ftyp")) return ftUnknown;
  const auto box_size = peek.U32(0, true);
  if (!box_size || *box_size < 16 || *box_size > 4096) return ftUnknown;
  static constexpr const char* kAvifBrands[] = {"avif", "avis"};
  static constexpr const char* kHeicBrands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                                "heis", "hevm", "hevs", "mif1", "msf1"};
  auto brand_in = [&](uint64_t offset, const auto& brands) {
    for (const char* brand : brands) {
      if (peek.BytesAre(offset, brand)) return true;
    }
    return false;
  };
  if (brand_in(8, kAvifBrands)) return ftAvif;
  // A generic major brand ("mif1") names the codec among the compatible ones.
  bool heic = brand_in(8, kHeicBrands);
  for (uint64_t offset = 16; offset + 4 <= *box_size; offset += 4) {
    if (brand_in(offset, kAvifBrands)) return ftAvif;
    heic = heic || brand_in(offset, kHeicBrands);
  }
  return heic ? ftHeic : ftUnknown;
}

bool IsJpegXl(const Peek& peek) {
  return peek.BytesAre(0, "\xFF\x0A") ||
         peek.BytesAre(0, std::string_view("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12));
}

bool FormatTestAccepts(const Peek& peek, int* type) {
  for (const FileFormatInfo& format : FormatTable()) {
    if (!format.internal && format.test != nullptr && format.test(peek.data())) {
      *type = format.file_type;
      return true;
    }
  }
  return false;
}

int DetectAll(const Peek& peek) {
  const uint64_t size = peek.size();
  if (size > 12 && peek.TextIs(5, "JFIF")) return ftJpeg;
  if (size > 13 && peek.BytesAre(0, "GIF")) return ftGif;
  if (size > 12 && peek.TextIs(5, "PCX2")) return ftPcx;
  if (size > 4 && peek.TextIs(4, "PCX")) return ftPcx;
  if (size > 14 && peek.BytesAre(0, "BM")) return ftBmp;
  if (size > 128 && peek.U8(0) == uint8_t{0x0A} && peek.U8(1).value_or(0xFF) <= 5) return ftPcx;
  if (size > 12 && peek.TextIs(5, "TIFF")) return ftTiff;
  if (IsHdPhoto(peek)) return ftHdPhoto;
  if (IsTiff(peek)) return ftTiff;
  if (size > 8 && peek.BytesAre(0, "\x89PNG")) return ftPng;
  if (peek.BytesAre(128, "DICM")) return ftDicom;
  if (IsIconDirectory(peek, 1)) return ftIcon;
  if (IsIconDirectory(peek, 2)) return ftCursor;
  if (IsTarga(peek)) return ftTarga;
  if (IsPnm(peek)) return ftPnm;
  if (peek.U32(0, true) == uint32_t{12} && peek.U32(4, true) == uint32_t{0x6A502020} &&
      peek.U32(8, true) == uint32_t{0x0D0A870A}) {
    return ftJp2;
  }
  if (peek.U16(0, true) == uint16_t{0xFF4F} && peek.U16(2, true) == uint16_t{0xFF51}) return ftJ2k;
  if (peek.BytesAre(0, "RIFF") && peek.BytesAre(8, "AVI ")) return ftAvi;
  if (IsDcx(peek)) return ftDcx;
  if (IsWmf(peek)) return ftWmf;
  if (IsEmf(peek)) return ftEmf;
  if (IsPsd(peek)) return ftPsd;
  if (peek.BytesAre(0, "RIFF") && peek.BytesAre(8, "WEBP")) return ftWebp;
  if (const int iso_type = IsoMediaImageType(peek); iso_type != ftUnknown) return iso_type;
  if (IsJpegXl(peek)) return ftJpegXl;
  // The component pack's own containers are not readable here, so their
  // signatures are not tested.
  if (HasJpegMarkerNearStart(peek)) return ftJpeg;
  int type = ftUnknown;
  if (FormatTestAccepts(peek, &type)) return type;
  if (IsCameraRaw(peek.data())) return ftCameraRaw;
  return ftUnknown;
}

int DetectGuarded(Bytes data, uint64_t stream_size) {
  try {
    return DetectAll(Peek(data, stream_size));
  } catch (...) {
    // A failing test ends the detection with nothing found.
    return ftUnknown;
  }
}

std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot);
}

}  // namespace

int DetectStreamType(std::span<const uint8_t> data) { return DetectGuarded(data, data.size()); }

int DetectStreamType(ByteStream& stream) {
  const uint64_t start = stream.Position();
  int type = ftUnknown;
  try {
    const uint64_t size = stream.Size();
    const uint64_t rest = size > start ? size - start : 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(rest));
    bytes.resize(stream.Read(bytes.data(), bytes.size()));
    type = DetectGuarded(bytes, size);
  } catch (...) {
    type = ftUnknown;
  }
  stream.Seek(start);
  return type;
}

int DetectFileType(const std::string& path, bool verify) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return ftUnknown;
  int result = ftUnknown;
  try {
    const MappedFile file(path);
    result = DetectStreamType(file.bytes());
  } catch (...) {
    result = ftUnknown;
  }
  const FileFormatInfo* record = FindFormatByExtension(ExtensionOf(path));
  if (record != nullptr && record->file_type == ftCameraRaw && result == ftTiff) {
    result = ftCameraRaw;
  }
  if (record != nullptr && !record->internal) {
    result = record->file_type;
  } else if (verify && result != ftUnknown) {
    if (record == nullptr) {
      result = ftUnknown;
    } else if (result == ftIcon || result == ftCursor) {
      result = record->file_type;
    } else if (record->file_type != result) {
      result = ftUnknown;
    }
  }
  return result;
}

}  // namespace quorrel
