/*
 * Decodes one DICOM RLE frame. DecodeDicomRleFrame first checks that the header's segment count
 * equals samples × bytes_per_sample. It then reads the segment offsets and requires them not to
 * decrease. Each segment goes to UnpackSegment, which expands PackBits runs straight into the
 * output with a stride, so one segment fills one byte position of every pixel in one sample plane.
 * Each segment ends at the next offset, or at the frame's end for the last one.
 */
#include "imageio/formats/dicom_rle.h"

#include "imageio/formats/byte_reader.h"

namespace quorrel {
namespace {

// The header is a 32-bit segment count plus room for 15 32-bit offsets: 4 + 15 × 4 = 64 bytes.
constexpr size_t kHeaderSize = 64;
constexpr int kMaxSegments = 15;

// PackBits into exactly `count` bytes spaced `stride` apart from `out`;
// false when the input ends first or a run would overrun the segment.
bool UnpackSegment(std::span<const uint8_t> in, size_t count, uint8_t* out, size_t stride) {
  size_t produced = 0;
  size_t i = 0;
  while (produced < count) {
    if (i >= in.size()) return false;
    // Read as a signed byte, the control means: 0..127 copies control + 1 literal bytes, -1..-127
    // repeats the next byte 1 - control times, and -128 is passed over as a no-op.
    const int control = static_cast<int8_t>(in[i++]);
    if (control >= 0) {
      const size_t run = static_cast<size_t>(control) + 1;
      // Compared by subtraction so that neither i + run nor produced + run is formed; e.g. control
      // 3 needs 4 bytes left in both the input and the output.
      if (run > in.size() - i || run > count - produced) return false;
      for (size_t k = 0; k < run; ++k) out[(produced++) * stride] = in[i++];
    } else if (control != -128) {
      // For control -3, run = 1 - (-3) = 4 copies of a single byte.
      const size_t run = static_cast<size_t>(1 - control);
      if (i >= in.size() || run > count - produced) return false;
      const uint8_t value = in[i++];
      for (size_t k = 0; k < run; ++k) out[(produced++) * stride] = value;
    }
  }
  // Input left after count bytes have been produced, such as segment padding, is ignored.
  return true;
}

}  // namespace

bool DecodeDicomRleFrame(std::span<const uint8_t> frame, size_t pixels, int samples,
                         int bytes_per_sample, std::vector<uint8_t>& native) {
  // The size cap keeps every offset and the frame end representable as uint32_t, which the end
  // slot written after the loop relies on.
  if (samples < 1 || bytes_per_sample < 1 || frame.size() < kHeaderSize ||
      frame.size() > UINT32_MAX) {
    return false;
  }
  const int segments = samples * bytes_per_sample;
  // The segment cap also bounds the fixed offsets array, and the header's count must match
  // exactly.
  if (segments > kMaxSegments || LoadU32Le(frame.data()) != static_cast<uint32_t>(segments)) {
    return false;
  }
  // One extra slot holds the frame end, which serves as the last segment's limit.
  uint32_t offsets[kMaxSegments + 1];
  for (int s = 0; s < segments; ++s) {
    offsets[s] = LoadU32Le(frame.data() + 4 + 4 * s);
    if (offsets[s] < kHeaderSize || offsets[s] > frame.size()) return false;
    // Non-decreasing offsets keep each segment length offsets[s + 1] - offsets[s] from wrapping.
    if (s > 0 && offsets[s] < offsets[s - 1]) return false;
  }
  offsets[segments] = static_cast<uint32_t>(frame.size());

  const size_t plane = pixels * static_cast<size_t>(bytes_per_sample);
  native.assign(plane * static_cast<size_t>(samples), 0);
  for (int s = 0; s < segments; ++s) {
    const int sample = s / bytes_per_sample;
    // Segment 0 of a sample holds its most significant bytes.
    const int byte = bytes_per_sample - 1 - s % bytes_per_sample;
    // Example: with 3 samples of 1 byte and 100 pixels, segment 2 starts at native offset 200 with
    // stride 1.
    uint8_t* out = native.data() + static_cast<size_t>(sample) * plane + byte;
    const auto segment = frame.subspan(offsets[s], offsets[s + 1] - offsets[s]);
    if (!UnpackSegment(segment, pixels, out, static_cast<size_t>(bytes_per_sample))) return false;
  }
  return true;
}

}  // namespace quorrel
