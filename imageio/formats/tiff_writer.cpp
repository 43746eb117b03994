#include "imageio/formats/tiff_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <vector>

#include "core/encryption_record.h"
#include "imageio/formats/byte_reader.h"
#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;
constexpr uint16_t kTypeUndefined = 7;
constexpr uint64_t kStripBytes = 524288;
constexpr double kRationalTolerance = 5e-9;
constexpr size_t kChunkBytes = 128 << 10;
constexpr uint64_t kMaxOffset = std::numeric_limits<uint32_t>::max();

struct DirectoryEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // the value itself, left-justified, or its data's offset
};

// Writes the blocks of one page and keeps offsets relative to the start of
// the TIFF file, which need not be the start of the stream.
class PageWriter {
 public:
  PageWriter(ByteStream& stream, uint64_t start) : stream_(stream), start_(start) {}

  uint32_t Offset() const {
    return static_cast<uint32_t>(std::min<uint64_t>(stream_.Position() - start_, kMaxOffset));
  }

  void Write(const void* data, size_t size) {
    // Classic TIFF offsets are 32 bits; a page past 4 GiB cannot be stored.
    if (stream_.Position() - start_ + size > kMaxOffset) {
      CannotStore("a TIFF file cannot pass 4 GiB, and this page would");
    }
    Put(stream_, data, size);
  }
  void Write(LittleEndianBytes& bytes) { Write(bytes.bytes().data(), bytes.bytes().size()); }

  // Tag data and directories start at even offsets.
  void AlignEven() {
    if ((stream_.Position() - start_) % 2 != 0) {
      uint8_t zero = 0;
      Write(&zero, 1);
    }
  }

  // Writes a block of tag data at an even offset and returns that offset.
  uint32_t WriteTagData(LittleEndianBytes& bytes) {
    AlignEven();
    uint32_t offset = Offset();
    Write(bytes);
    return offset;
  }

 private:
  ByteStream& stream_;
  uint64_t start_;
};

bool ReadU16(ByteStream& stream, uint64_t position, uint32_t* value) {
  uint8_t bytes[2];
  if (!stream.Seek(position) || stream.Read(bytes, 2) != 2) return false;
  *value = LoadU16Le(bytes);
  return true;
}

bool ReadU32(ByteStream& stream, uint64_t position, uint32_t* value) {
  uint8_t bytes[4];
  if (!stream.Seek(position) || stream.Read(bytes, 4) != 4) return false;
  *value = LoadU32Le(bytes);
  return true;
}

// Where the new page's directory is linked in: the pointer to replace and
// the value the new directory takes over as its own next pointer.
struct ChainLink {
  uint64_t pointer_offset = 4;
  uint32_t next_directory = 0;
  int page_count = 0;  // pages after the insertion
};

// Follows the directory chain of the file at `start`. False when the file is
// not little-endian TIFF or the chain leaves the file or loops.
bool FindChainLink(ByteStream& stream, uint64_t start, int image_index, ChainLink* link) {
  uint8_t header[4];
  if (!stream.Seek(start) || stream.Read(header, 4) != 4) return false;
  if (header[0] != 'I' || header[1] != 'I') return false;
  uint64_t size = stream.Size() - start;
  uint64_t pointer_offset = 4;
  uint32_t value = 0;
  if (!ReadU32(stream, start + pointer_offset, &value)) return false;
  bool remembered = false;
  int directories = 0;
  std::set<uint32_t> visited;
  for (int i = 0;; ++i) {
    if (i == image_index || (value == 0 && i < image_index)) {
      link->pointer_offset = pointer_offset;
      link->next_directory = value;
      remembered = true;
    }
    if (value == 0) break;
    if (!visited.insert(value).second || value + uint64_t{2} > size) return false;
    ++directories;
    uint32_t count = 0;
    if (!ReadU16(stream, start + value, &count)) return false;
    pointer_offset = uint64_t{value} + 2 + uint64_t{count} * 12;
    if (!ReadU32(stream, start + pointer_offset, &value)) return false;
  }
  if (!remembered) {  // a negative index: append
    link->pointer_offset = pointer_offset;
    link->next_directory = 0;
  }
  link->page_count = directories + 1;
  return true;
}

void AddRational(LittleEndianBytes& bytes, int resolution) {
  TiffRational fraction = ResolutionToRational(resolution);
  bytes.U32(fraction.numerator);
  bytes.U32(fraction.denominator);
}

// Writes the strips of rows, red, green, blue (and alpha), top to bottom;
// fills the strip offsets and byte counts. Rows are converted in chunks
// that stay in the cache and written chunk by chunk; a strip is only a
// range of the file.
void WriteStrips(PageWriter& writer, ImageBuffer& picture, ImageBuffer* alpha,
                 const TiffStripLayout& layout, std::vector<uint32_t>* offsets,
                 std::vector<uint32_t>* counts) {
  const int32_t width = picture.Width();
  const int32_t height = picture.Height();
  const size_t samples = alpha != nullptr ? 4 : 3;
  const size_t row_bytes = static_cast<size_t>(width) * samples;
  const int32_t chunk_rows = static_cast<int32_t>(std::max<size_t>(1, kChunkBytes / row_bytes));
  std::vector<uint8_t> chunk(row_bytes * static_cast<size_t>(chunk_rows));
  for (uint32_t k = 0; k < layout.strip_count; ++k) {
    int32_t first = static_cast<int32_t>(k * layout.rows_per_strip);
    int32_t rows = std::min<int32_t>(static_cast<int32_t>(layout.rows_per_strip), height - first);
    offsets->push_back(writer.Offset());
    counts->push_back(static_cast<uint32_t>(rows * row_bytes));
    for (int32_t done = 0; done < rows;) {
      int32_t n = std::min(chunk_rows, rows - done);
      for (int32_t i = 0; i < n; ++i) {
        int32_t r = first + done + i;
        uint8_t* out = chunk.data() + i * row_bytes;
        const uint8_t* in = picture.Scanline(r);
        if (alpha == nullptr) {
          BgrToRgb(in, out, width);
          continue;
        }
        const uint8_t* a = alpha->Scanline(r);
        for (int32_t x = 0; x < width; ++x) {
          out[4 * x] = in[3 * x + 2];
          out[4 * x + 1] = in[3 * x + 1];
          out[4 * x + 2] = in[3 * x];
          out[4 * x + 3] = a[x];
        }
      }
      writer.Write(chunk.data(), n * row_bytes);
      done += n;
    }
  }
}

}  // namespace

TiffRational ResolutionToRational(double value) {
  if (!(value > 0)) return {};
  if (value >= static_cast<double>(kMaxOffset)) return {static_cast<uint32_t>(kMaxOffset), 1};
  uint64_t h_prev = 0, h = 1, k_prev = 1, k = 0;
  double rest = value;
  for (int step = 0; step < 64; ++step) {
    double whole = std::floor(rest);
    double h_next = whole * static_cast<double>(h) + static_cast<double>(h_prev);
    double k_next = whole * static_cast<double>(k) + static_cast<double>(k_prev);
    if (h_next > static_cast<double>(kMaxOffset) || k_next > static_cast<double>(kMaxOffset)) break;
    h_prev = h;
    k_prev = k;
    h = static_cast<uint64_t>(h_next);
    k = static_cast<uint64_t>(k_next);
    if (std::fabs(value - static_cast<double>(h) / static_cast<double>(k)) < kRationalTolerance)
      break;
    double fraction = rest - whole;
    if (fraction <= 0) break;
    rest = 1 / fraction;
  }
  if (k == 0) return {};
  return {static_cast<uint32_t>(h), static_cast<uint32_t>(k)};
}

TiffStripLayout TiffStripsFor(int32_t height, int32_t row_stride) {
  if (height <= 0) return {};
  uint64_t m = std::max<uint64_t>(
      1, static_cast<uint64_t>(height) * static_cast<uint64_t>(std::max(row_stride, 0)) /
             kStripBytes);
  // At least one row per strip; when the rows do not share out evenly the
  // remainder gets a strip of its own, so that the strip count is the one
  // every reader derives from RowsPerStrip.
  m = std::min<uint64_t>(m, static_cast<uint64_t>(height));
  uint32_t rows_per_strip = static_cast<uint32_t>(height / m);
  uint32_t strips = (static_cast<uint32_t>(height) + rows_per_strip - 1) / rows_per_strip;
  return {rows_per_strip, strips};
}

int WriteTiffImage(ByteStream& stream, bool insert, ImageBuffer& input, const IOParams& params) {
  ImageBuffer work;
  ImageBuffer* picture = Rgb24Picture(input, work);
  ImageBuffer* alpha = picture->ExistingAlphaPlane();
  if (alpha != nullptr && (alpha->Width() != picture->Width() ||
                           alpha->Height() != picture->Height() || alpha->PixelFormat() != px8g))
    alpha = nullptr;
  const uint32_t samples = alpha != nullptr ? 4 : 3;

  const uint64_t start = stream.Position();
  ChainLink link;
  if (insert) {
    if (!FindChainLink(stream, start, params.image_index, &link)) {
      CannotStore("the file to add a page to is no little-endian TIFF file, or its chain of "
                  "directories is damaged");
    }
    // A seek writes out what the stream holds: its failure is a short write.
    if (!stream.Seek(stream.Size())) CannotStore(ShortWriteReason(stream));
  } else {
    link.page_count = 1;
  }
  PageWriter writer(stream, start);
  if (!insert) {
    uint8_t placeholder[8] = {};
    writer.Write(placeholder, sizeof placeholder);
  }

  LittleEndianBytes x_resolution, y_resolution, bits_per_sample;
  AddRational(x_resolution, params.dpi_x);
  AddRational(y_resolution, params.dpi_y);
  for (uint32_t s = 0; s < samples; ++s) bits_per_sample.U16(8);
  uint32_t x_offset = writer.WriteTagData(x_resolution);
  uint32_t y_offset = writer.WriteTagData(y_resolution);
  uint32_t bits_offset = writer.WriteTagData(bits_per_sample);
  // Only a page with an encryption record gets the private tag: every other
  // page keeps its layout byte for byte.
  std::optional<DirectoryEntry> record_entry;
  if (params.encryption) {
    LittleEndianBytes record;
    for (uint8_t byte : SerializeEncryptionRecord(*params.encryption)) record.U8(byte);
    const uint32_t size = static_cast<uint32_t>(record.bytes().size());
    uint32_t value = 0;
    if (size <= 4) {
      uint8_t inline_bytes[4] = {};  // left-justified in the entry itself
      std::memcpy(inline_bytes, record.bytes().data(), size);
      value = LoadU32Le(inline_bytes);
    } else {
      value = writer.WriteTagData(record);
    }
    record_entry = DirectoryEntry{kEncryptionRecordTiffTag, kTypeUndefined, size, value};
  }

  TiffStripLayout layout = TiffStripsFor(picture->Height(), picture->RowStride());
  std::vector<uint32_t> offsets, counts;
  WriteStrips(writer, *picture, alpha, layout, &offsets, &counts);
  uint32_t offsets_value = offsets.empty() ? 0 : offsets[0];
  uint32_t counts_value = counts.empty() ? 0 : counts[0];
  if (layout.strip_count > 1) {
    LittleEndianBytes offset_table, count_table;
    for (uint32_t offset : offsets) offset_table.U32(offset);
    for (uint32_t count : counts) count_table.U32(count);
    offsets_value = writer.WriteTagData(offset_table);
    counts_value = writer.WriteTagData(count_table);
  }

  std::vector<DirectoryEntry> entries = {
      {254, kTypeLong, 1, 0},
      {256, kTypeLong, 1, static_cast<uint32_t>(picture->Width())},
      {257, kTypeLong, 1, static_cast<uint32_t>(picture->Height())},
      {258, kTypeShort, samples, bits_offset},
      {259, kTypeShort, 1, 1},
      {262, kTypeShort, 1, 2},
      {273, kTypeLong, layout.strip_count, offsets_value},
      {277, kTypeShort, 1, samples},
      {278, kTypeLong, 1, layout.rows_per_strip},
      {279, kTypeLong, layout.strip_count, counts_value},
      {282, kTypeRational, 1, x_offset},
      {283, kTypeRational, 1, y_offset},
      {296, kTypeShort, 1, 2},
  };
  if (alpha != nullptr) entries.push_back({338, kTypeShort, 1, 1});
  if (record_entry) entries.push_back(*record_entry);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.tag < b.tag; });
  LittleEndianBytes directory;
  directory.U16(static_cast<uint32_t>(entries.size()));
  for (const DirectoryEntry& entry : entries) {
    directory.U16(entry.tag);
    directory.U16(entry.type);
    directory.U32(entry.count);
    directory.U32(entry.value);
  }
  directory.U32(link.next_directory);
  uint32_t directory_offset = writer.WriteTagData(directory);

  LittleEndianBytes pointer;
  if (!insert) {
    pointer.U8('I');
    pointer.U8('I');
    pointer.U16(42);
  }
  pointer.U32(directory_offset);
  uint64_t pointer_position = insert ? start + link.pointer_offset : start;
  if (!stream.Seek(pointer_position)) CannotStore(ShortWriteReason(stream));
  pointer.WriteTo(stream);
  return link.page_count;
}

void WriteTiff(ByteStream& out, ImageBuffer& picture, const IOParams& params) {
  WriteTiffImage(out, false, picture, params);
}

}  // namespace quorrel
