#ifndef QUORREL_IMAGEIO_FORMATS_DICOM_RLE_H_
#define QUORREL_IMAGEIO_FORMATS_DICOM_RLE_H_

// The run-length compression of DICOM frames: a 64-byte header with the
// number of segments and their offsets, then one PackBits segment per byte
// of each sample (most significant byte first, one sample plane after the
// other).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorrel {

// Decodes one RLE frame of `pixels` pixels with `samples` samples of
// `bytes_per_sample` bytes each into the native layout: sample planes one
// after the other, multi-byte samples least significant byte first. False
// when the header or a segment does not fit the frame.
bool DecodeDicomRleFrame(std::span<const uint8_t> frame, size_t pixels, int samples,
                         int bytes_per_sample, std::vector<uint8_t>& native);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMATS_DICOM_RLE_H_
