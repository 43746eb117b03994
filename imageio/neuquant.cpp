#include "imageio/neuquant.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace quorrel {
namespace {

// Steps through the pixels; one that does not divide the pixel count makes
// the walk visit the picture evenly.
constexpr int64_t kPrimes[] = {499, 491, 487, 503};
constexpr int64_t kMinimumPixels = 3 * 503;

constexpr int kCycles = 100;  // learning cycles over the sample

// Network values carry 4 fractional bits while learning.
constexpr int kNetBiasShift = 4;

// Frequency and bias of each entry, in 16-bit fixed point.
constexpr int kIntBiasShift = 16;
constexpr int32_t kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;
constexpr int32_t kBeta = kIntBias >> kBetaShift;
constexpr int32_t kBetaGamma = kIntBias << (kGammaShift - kBetaShift);

// Neighbourhood radius, with 6 fractional bits, shrinking by 1/30 a cycle.
constexpr int kRadiusBiasShift = 6;
constexpr int32_t kRadiusBias = 1 << kRadiusBiasShift;
constexpr int32_t kRadiusDecrease = 30;

// Learning rate alpha with 10 fractional bits.
constexpr int kAlphaBiasShift = 10;
constexpr int32_t kInitialAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int32_t kRadBias = 1 << kRadBiasShift;
constexpr int32_t kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);

}  // namespace

NeuQuant::NeuQuant(int colors)
    : size_(std::clamp(colors, 2, 256)),
      network_(static_cast<size_t>(size_)),
      bias_(static_cast<size_t>(size_), 0),
      frequency_(static_cast<size_t>(size_), kIntBias / size_),
      radius_power_(static_cast<size_t>(std::max(size_ >> 3, 1)), 0) {
  // Start on the grey diagonal, evenly spread.
  for (int i = 0; i < size_; ++i) {
    int32_t value = (i << (kNetBiasShift + 8)) / size_;
    network_[static_cast<size_t>(i)] = Neuron{value, value, value, i};
  }
}

void NeuQuant::SetRadiusPower(int radius, int32_t alpha) {
  const int32_t square = radius * radius;
  for (int i = 0; i < radius; ++i)
    radius_power_[static_cast<size_t>(i)] = alpha * (((square - i * i) * kRadBias) / square);
}

// The entry that wins the sample: the nearest one after its bias, which
// favours entries that have won little. Every entry's frequency decays and
// its bias grows; the truly nearest entry gains frequency and loses bias.
int NeuQuant::Contest(int32_t blue, int32_t green, int32_t red) {
  int32_t best_distance = INT32_MAX;
  int32_t best_biased_distance = INT32_MAX;
  int best = 0;
  int best_biased = 0;
  for (int i = 0; i < size_; ++i) {
    const Neuron& n = network_[static_cast<size_t>(i)];
    int32_t distance = std::abs(n.blue - blue) + std::abs(n.green - green) + std::abs(n.red - red);
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
    int32_t biased = distance - (bias_[static_cast<size_t>(i)] >> (kIntBiasShift - kNetBiasShift));
    if (biased < best_biased_distance) {
      best_biased_distance = biased;
      best_biased = i;
    }
    int32_t beta_frequency = frequency_[static_cast<size_t>(i)] >> kBetaShift;
    frequency_[static_cast<size_t>(i)] -= beta_frequency;
    bias_[static_cast<size_t>(i)] += beta_frequency << kGammaShift;
  }
  frequency_[static_cast<size_t>(best)] += kBeta;
  bias_[static_cast<size_t>(best)] -= kBetaGamma;
  return best_biased;
}

void NeuQuant::AlterSingle(int32_t alpha, int i, int32_t blue, int32_t green, int32_t red) {
  Neuron& n = network_[static_cast<size_t>(i)];
  n.blue -= (alpha * (n.blue - blue)) / kInitialAlpha;
  n.green -= (alpha * (n.green - green)) / kInitialAlpha;
  n.red -= (alpha * (n.red - red)) / kInitialAlpha;
}

// Pulls the entries within the radius towards the sample, the less the
// farther they are from the winner.
void NeuQuant::AlterNeighbours(int radius, int i, int32_t blue, int32_t green, int32_t red) {
  const int low = std::max(i - radius, -1);
  const int high = std::min(i + radius, size_);
  int above = i + 1;
  int below = i - 1;
  size_t power = 1;
  while (above < high || below > low) {
    const int64_t a = radius_power_[power++];
    auto pull = [&](Neuron& n) {
      n.blue -= static_cast<int32_t>((a * (n.blue - blue)) / kAlphaRadBias);
      n.green -= static_cast<int32_t>((a * (n.green - green)) / kAlphaRadBias);
      n.red -= static_cast<int32_t>((a * (n.red - red)) / kAlphaRadBias);
    };
    if (above < high) pull(network_[static_cast<size_t>(above++)]);
    if (below > low) pull(network_[static_cast<size_t>(below--)]);
  }
}

void NeuQuant::Learn(const PixelSource& pixel, int64_t pixel_count, int sampling_factor) {
  if (pixel_count <= 0) {
    BuildIndex();
    return;
  }
  if (pixel_count < kMinimumPixels) sampling_factor = 1;
  sampling_factor = std::clamp(sampling_factor, 1, 30);
  const int32_t alpha_decrease = 30 + (sampling_factor - 1) / 3;
  const int64_t samples = pixel_count / sampling_factor;
  const int64_t delta = std::max<int64_t>(samples / kCycles, 1);
  int32_t alpha = kInitialAlpha;
  int32_t radius = (size_ >> 3) * kRadiusBias;
  int rad = radius >> kRadiusBiasShift;
  if (rad <= 1) rad = 0;
  SetRadiusPower(rad, alpha);

  int64_t step = kPrimes[3];
  for (int64_t prime : {kPrimes[0], kPrimes[1], kPrimes[2]}) {
    if (pixel_count % prime != 0) {
      step = prime;
      break;
    }
  }
  step %= pixel_count;  // only below kMinimumPixels can the prime exceed the count

  int64_t position = 0;
  for (int64_t i = 1; i <= samples; ++i) {
    const uint8_t* bgr = pixel(position);
    const int32_t blue = bgr[0] << kNetBiasShift;
    const int32_t green = bgr[1] << kNetBiasShift;
    const int32_t red = bgr[2] << kNetBiasShift;
    const int winner = Contest(blue, green, red);
    AlterSingle(alpha, winner, blue, green, red);
    if (rad != 0) AlterNeighbours(rad, winner, blue, green, red);
    position += step;
    if (position >= pixel_count) position -= pixel_count;
    if (i % delta == 0) {
      alpha -= alpha / alpha_decrease;
      radius -= radius / kRadiusDecrease;
      rad = radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
      SetRadiusPower(rad, alpha);
    }
  }
  Unbias();
  BuildIndex();
}

void NeuQuant::Unbias() {
  auto unbias = [](int32_t value) {
    return std::clamp((value + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 0, 255);
  };
  for (Neuron& n : network_) {
    n.blue = unbias(n.blue);
    n.green = unbias(n.green);
    n.red = unbias(n.red);
  }
}

// Sorts the entries by green and notes, for every green value, where the
// search for a colour of that green starts.
void NeuQuant::BuildIndex() {
  std::stable_sort(network_.begin(), network_.end(),
                   [](const Neuron& a, const Neuron& b) { return a.green < b.green; });
  const int last = size_ - 1;
  int previous = 0;
  int start = 0;
  for (int i = 0; i < size_; ++i) {
    const int green = std::clamp(network_[static_cast<size_t>(i)].green, 0, 255);
    if (green != previous) {
      green_index_[static_cast<size_t>(previous)] = (start + i) >> 1;
      for (int g = previous + 1; g < green; ++g) green_index_[static_cast<size_t>(g)] = i;
      previous = green;
      start = i;
    }
  }
  green_index_[static_cast<size_t>(previous)] = (start + last) >> 1;
  for (int g = previous + 1; g < 256; ++g) green_index_[static_cast<size_t>(g)] = last;
}

std::vector<ColorTriple> NeuQuant::Palette() const {
  std::vector<ColorTriple> palette(static_cast<size_t>(size_));
  for (const Neuron& n : network_)
    palette[static_cast<size_t>(n.index)] = ColorTriple{static_cast<uint8_t>(n.blue),
                                                        static_cast<uint8_t>(n.green),
                                                        static_cast<uint8_t>(n.red)};
  return palette;
}

// Searches outwards from the colour's green in both directions; a side
// stops when its green difference alone reaches the best distance found.
int NeuQuant::NearestIndex(uint8_t blue, uint8_t green, uint8_t red) const {
  int32_t best_distance = INT32_MAX;
  int best = 0;
  int up = green_index_[green];
  int down = up - 1;
  auto consider = [&](const Neuron& n, int32_t green_distance) {
    int32_t distance = green_distance + std::abs(n.blue - blue);
    if (distance >= best_distance) return;
    distance += std::abs(n.red - red);
    if (distance < best_distance) {
      best_distance = distance;
      best = n.index;
    }
  };
  while (up < size_ || down >= 0) {
    if (up < size_) {
      const Neuron& n = network_[static_cast<size_t>(up)];
      const int32_t green_distance = n.green - green;
      if (green_distance >= best_distance) {
        up = size_;
      } else {
        ++up;
        consider(n, std::abs(green_distance));
      }
    }
    if (down >= 0) {
      const Neuron& n = network_[static_cast<size_t>(down)];
      const int32_t green_distance = green - n.green;
      if (green_distance >= best_distance) {
        down = -1;
      } else {
        --down;
        consider(n, std::abs(green_distance));
      }
    }
  }
  return best;
}

}  // namespace quorrel
