#ifndef QUORREL_IMAGEIO_FORMATS_DICOM_PALETTE_H_
#define QUORREL_IMAGEIO_FORMATS_DICOM_PALETTE_H_

// The colour tables of DICOM palette colour images: one table each for red,
// green and blue, given whole or as segments (ultrasound machines write
// long 16-bit tables that way), reduced to 8-bit levels.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorrel {

struct DicomPaletteTable {
  // Number of entries (0 meaning 65536), first mapped pixel value, bits
  // per entry, as the descriptor gives them.
  std::array<int, 3> descriptor{};
  std::span<const uint8_t> data;       // the whole table, when given so
  std::span<const uint8_t> segmented;  // or its segments
};

// The table's entries as 8-bit levels. 16-bit entries keep their high
// byte; tables whose descriptor says 16 bits while no entry exceeds 255
// were written with 8-bit values and keep them. False, with `reason` set,
// when the table is missing or shorter than its descriptor.
bool DicomPaletteLevels(const DicomPaletteTable& table, bool big_endian,
                        std::vector<uint8_t>& levels, std::string& reason);

// Expands segmented table data (16-bit words: discrete, linear and indirect
// segments) into at most `entries` values; false when the segments are
// damaged.
bool ExpandSegmentedTable(std::span<const uint16_t> words, size_t entries,
                          std::vector<uint16_t>& values);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_DICOM_PALETTE_H_
