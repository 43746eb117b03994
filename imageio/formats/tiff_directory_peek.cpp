/*
 * Reads the entries of a TIFF file's first directory straight from peeked bytes, without following
 * any value offset. It then judges from a few of those entries whether the directory belongs to a
 * camera's raw file. FindTag gives the first entry with a tag, so a later duplicate is never seen.
 */
#include "imageio/formats/tiff_directory_peek.h"

namespace quorrel {
namespace {

constexpr uint16_t kTypeByte = 1;
constexpr uint16_t kTypeShort = 3;
constexpr uint64_t kEntrySize = 12;

}  // namespace

std::optional<std::vector<TiffEntry>> ReadFirstDirectory(const BytePeek& peek, Endian endian) {
  const auto offset = peek.U32(4, endian);
  if (!offset) return std::nullopt;
  const auto count = peek.U16(*offset, endian);
  // The whole table, 12 bytes an entry after the 2-byte count, must lie inside the data, which
  // keeps the unchecked dereferences below in range. For example, 3 entries at offset 100 need
  // bytes 102 to 137.
  if (!count || !peek.Has(uint64_t{*offset} + 2, uint64_t{*count} * kEntrySize)) {
    return std::nullopt;
  }
  std::vector<TiffEntry> entries;
  entries.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    const uint64_t at = uint64_t{*offset} + 2 + uint64_t{i} * kEntrySize;
    TiffEntry entry{*peek.U16(at, endian), *peek.U16(at + 2, endian), *peek.U32(at + 4, endian),
                    *peek.U32(at + 8, endian)};
    // A SHORT fills the first two bytes of the 4-byte value field, so in a big-endian file the U32
    // read holds it in its high half; it is read again as 16 bits.
    if (entry.type == kTypeShort) entry.value = *peek.U16(at + 8, endian);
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

bool IsCameraRawDirectory(const std::vector<TiffEntry>& entries) {
  const TiffEntry* dng_version = FindTag(entries, tiff_tag::kDngVersion);
  if (dng_version && dng_version->type == kTypeByte && dng_version->count == 4) return true;
  const TiffEntry* photometric = FindTag(entries, tiff_tag::kPhotometric);
  if (photometric && photometric->type == kTypeShort && photometric->count == 1 &&
      (photometric->value == kPhotometricColorFilterArray ||
       photometric->value == kPhotometricLinearRaw)) {
    return true;
  }
  const TiffEntry* width = FindTag(entries, tiff_tag::kImageWidth);
  const TiffEntry* height = FindTag(entries, tiff_tag::kImageLength);
  return FindTag(entries, tiff_tag::kSubImageDirectories) &&
         FindTag(entries, tiff_tag::kTiffEpStandardId) && width && height && width->value < 200 &&
         height->value < 200;
}

}  // namespace quorrel
