#ifndef QUORREL_IMAGEIO_QUANTIZER_H_
#define QUORREL_IMAGEIO_QUANTIZER_H_

// Colour reduction for palette formats: chooses N palette colours for a
// px24RGB picture and maps colours to palette indices, without dithering.
// The cases, tried in this order:
//  - a grey picture (blue = green = red everywhere): the grey ramp, entry k
//    = trunc(256 / N * k), a grey level v mapping to trunc(v * N / 256);
//  - at most N distinct colours: exactly those, in the order a scan of the
//    rows from top to bottom, each from left to right, first meets them;
//  - otherwise NeuQuant for N >= 128, a median cut below.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/image_buffer.h"
#include "core/pixel_format.h"

namespace quorrel {

class NeuQuant;

class Quantizer {
 public:
  enum class Method { kGreyRamp, kExact, kNeuQuant, kMedianCut };

  // `picture` must be px24RGB; `colors` is clamped to 1 .. 256.
  Quantizer(ImageBuffer& picture, int colors);
  ~Quantizer();
  Quantizer(const Quantizer&) = delete;
  Quantizer& operator=(const Quantizer&) = delete;

  Method method() const { return method_; }
  // N entries; those beyond the chosen colours are black.
  const std::vector<ColorTriple>& Palette() const { return palette_; }
  // The entries actually chosen (the distinct colours in the exact case).
  int UsedCount() const { return used_; }

  // The palette index of a colour as a pixel of that colour gets it, or -1
  // when the palette cannot hold it: a colour missing from an exact palette,
  // a colour that is not grey for the grey ramp.
  int IndexOf(ColorTriple color);

  // Indices of `width` pixels of blue, green, red.
  void MapRow(const uint8_t* bgr, int32_t width, uint8_t* indices);

  // NeuQuant's sampling factor: 1 below 2000 pixels, else
  // round((pixels - 2000) * 13 / 148000 + 2), a half to even, within 1 .. 30.
  static int SamplingFactor(int64_t pixels);

 private:
  bool TryGreyRamp(ImageBuffer& picture);
  bool TryExact(ImageBuffer& picture);
  void LearnNeuQuant(ImageBuffer& picture);
  void MedianCut(ImageBuffer& picture);
  int Nearest(uint32_t color);  // memoised nearest palette entry
  int NearestUncached(uint32_t color) const;

  int colors_;
  Method method_ = Method::kGreyRamp;
  std::vector<ColorTriple> palette_;
  int used_ = 0;
  std::unique_ptr<NeuQuant> network_;
  // Index per 24-bit colour (blue in the low byte), valid where the bit of
  // `known_` is set. Allocated on first use; the pages of the table that
  // no colour reaches are never touched.
  std::unique_ptr<uint8_t[]> index_of_color_;
  std::unique_ptr<uint64_t[]> known_;
};

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_QUANTIZER_H_
