#ifndef QUORREL_IMAGEIO_FORMATS_TIFF_DIRECTORY_PEEK_H_
#define QUORREL_IMAGEIO_FORMATS_TIFF_DIRECTORY_PEEK_H_

// The first image directory of a TIFF-structured file, as detection reads
// it to tell TIFF pictures, HD Photo files and camera-raw files apart.

#include <cstdint>
#include <optional>
#include <vector>

#include "imageio/formats/byte_reader.h"

namespace quorrel {

namespace tiff_tag {
inline constexpr uint16_t kImageWidth = 256;
inline constexpr uint16_t kImageLength = 257;
inline constexpr uint16_t kPhotometric = 262;
inline constexpr uint16_t kSubImageDirectories = 330;
inline constexpr uint16_t kTiffEpStandardId = 37398;
inline constexpr uint16_t kDngVersion = 50706;
// HD Photo's own: picture size, pixel format, image data place and length.
inline constexpr uint16_t kHdPhotoImageWidth = 48256;
inline constexpr uint16_t kHdPhotoImageHeight = 48257;
inline constexpr uint16_t kHdPhotoPixelFormat = 48129;
inline constexpr uint16_t kHdPhotoImageOffset = 48320;
inline constexpr uint16_t kHdPhotoImageByteCount = 48321;
}  // namespace tiff_tag

// Photometric interpretations that only sensor data uses.
inline constexpr uint32_t kPhotometricColorFilterArray = 32803;
inline constexpr uint32_t kPhotometricLinearRaw = 34892;

struct TiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;  // SHORT values already taken from the field's first half
};

// The entries of the first directory; nothing when it lies outside the data.
std::optional<std::vector<TiffEntry>> ReadFirstDirectory(const BytePeek& peek, Endian endian);
const TiffEntry* FindTag(const std::vector<TiffEntry>& entries, uint16_t tag);
// A directory of a camera's raw file: a DNG version, sensor photometric
// values, or the small preview picture that raw formats put first.
bool IsCameraRawDirectory(const std::vector<TiffEntry>& entries);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_TIFF_DIRECTORY_PEEK_H_
