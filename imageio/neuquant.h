#ifndef QUORREL_IMAGEIO_NEUQUANT_H_
#define QUORREL_IMAGEIO_NEUQUANT_H_

// The NeuQuant colour quantizer (A. Dekker, "Kohonen neural networks for
// optimal colour quantization", 1994): a one-dimensional self-organising map
// of N colours trained on a sample of the picture's pixels, then sorted by
// green so that the nearest entry of a colour is found by a short search.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/pixel_format.h"

namespace quorrel {

class NeuQuant {
 public:
  // Blue, green, red of pixel `index` (0 .. pixel count - 1).
  using PixelSource = std::function<const uint8_t*(int64_t index)>;

  // `colors` network entries, 2 to 256.
  explicit NeuQuant(int colors);

  // Trains the network on every `sampling_factor`-th pixel (1 to 30),
  // visited in steps of one of the primes 499, 491, 487 or 503 pixels, then
  // unbiases and sorts it. A picture of fewer than 3 x 503 pixels is
  // learned with factor 1.
  void Learn(const PixelSource& pixel, int64_t pixel_count, int sampling_factor);

  // The entries in network order (the palette); valid after Learn.
  std::vector<ColorTriple> Palette() const;

  // The entry nearest to the colour by the sum of the channel differences.
  int NearestIndex(uint8_t blue, uint8_t green, uint8_t red) const;

 private:
  struct Neuron {
    int32_t blue;
    int32_t green;
    int32_t red;
    int32_t index;  // position before sorting, the palette index
  };

  int Contest(int32_t blue, int32_t green, int32_t red);
  void AlterSingle(int32_t alpha, int i, int32_t blue, int32_t green, int32_t red);
  void AlterNeighbours(int radius, int i, int32_t blue, int32_t green, int32_t red);
  void SetRadiusPower(int radius, int32_t alpha);
  void Unbias();
  void BuildIndex();

  int size_;
  std::vector<Neuron> network_;
  std::vector<int32_t> bias_;
  std::vector<int32_t> frequency_;
  std::vector<int32_t> radius_power_;
  std::array<int, 256> green_index_{};  // first entry to search per green value
};

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_NEUQUANT_H_
