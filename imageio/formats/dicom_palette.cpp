#include "imageio/formats/dicom_palette.h"

#include <algorithm>
#include <cmath>

#include "imageio/formats/byte_reader.h"

namespace quorrel {
namespace {

constexpr int kMaxIndirection = 4;

// Appends the segments of `words` from `start` to `values`, at most
// `segment_limit` of them (unlimited when negative).
bool ExpandSegments(std::span<const uint16_t> words, size_t start, int64_t segment_limit,
                    size_t entries, int depth, std::vector<uint16_t>& values) {
  if (depth > kMaxIndirection) return false;
  size_t at = start;
  for (int64_t segment = 0; segment_limit < 0 || segment < segment_limit; ++segment) {
    // A trailing pad word ends the data as well as its end does.
    if (at + 1 >= words.size()) return segment_limit < 0;
    const uint16_t type = words[at];
    const size_t length = words[at + 1];
    at += 2;
    switch (type) {
      case 0:  // discrete: the values themselves
        if (length > words.size() - at) return false;
        values.insert(values.end(), words.begin() + static_cast<ptrdiff_t>(at),
                      words.begin() + static_cast<ptrdiff_t>(at + length));
        at += length;
        break;
      case 1: {  // linear: a ramp from the last value to the given one
        if (values.empty() || at >= words.size()) return false;
        const double from = values.back();
        const double to = words[at++];
        for (size_t k = 1; k <= length; ++k) {
          values.push_back(static_cast<uint16_t>(std::lround(from + (to - from) * k / length)));
        }
        break;
      }
      case 2: {  // indirect: segments copied from a word offset
        if (values.empty() || at + 1 >= words.size()) return false;
        const size_t offset = words[at] | (static_cast<size_t>(words[at + 1]) << 16);
        at += 2;
        if (offset >= words.size() ||
            !ExpandSegments(words, offset, static_cast<int64_t>(length), entries, depth + 1,
                            values)) {
          return false;
        }
        break;
      }
      default:
        return false;
    }
    if (values.size() >= entries) {
      values.resize(entries);
      return true;
    }
  }
  return true;
}

}  // namespace

bool ExpandSegmentedTable(std::span<const uint16_t> words, size_t entries,
                          std::vector<uint16_t>& values) {
  values.clear();
  return ExpandSegments(words, 0, -1, entries, 0, values) && !values.empty();
}

bool DicomPaletteLevels(const DicomPaletteTable& table, bool big_endian,
                        std::vector<uint8_t>& levels, std::string& reason) {
  const size_t entries = table.descriptor[0] == 0 ? 65536 : static_cast<size_t>(table.descriptor[0]);
  const int bits = table.descriptor[2];
  std::vector<uint16_t> words;
  const auto load_words = [&](std::span<const uint8_t> bytes) {
    std::vector<uint16_t> loaded(bytes.size() / 2);
    for (size_t k = 0; k < loaded.size(); ++k) {
      loaded[k] = big_endian ? LoadU16Be(bytes.data() + 2 * k) : LoadU16Le(bytes.data() + 2 * k);
    }
    return loaded;
  };
  if (!table.data.empty()) {
    if (table.data.size() >= entries * 2) {
      words = load_words(table.data.first(entries * 2));
    } else if (bits == 8 && table.data.size() >= entries) {
      // 8-bit entries packed two to a word, in the order of the bytes.
      levels.assign(table.data.begin(), table.data.begin() + static_cast<ptrdiff_t>(entries));
      return true;
    } else {
      reason = "DICOM: a palette colour table is shorter than its descriptor";
      return false;
    }
  } else if (!table.segmented.empty()) {
    if (!ExpandSegmentedTable(load_words(table.segmented), entries, words)) {
      reason = "DICOM: a segmented palette colour table is damaged";
      return false;
    }
  } else {
    reason = "DICOM: the palette colour image has no colour table";
    return false;
  }
  // Some writers state 16 bits and store 8-bit values, some the reverse;
  // the values tell which.
  const uint16_t largest = *std::max_element(words.begin(), words.end());
  const bool wide = largest > 255;
  levels.resize(words.size());
  for (size_t k = 0; k < words.size(); ++k) {
    levels[k] = static_cast<uint8_t>(wide ? words[k] >> 8 : words[k]);
  }
  return true;
}

}  // namespace quorrel
