/*
 * Picks a palette for a 24-bit picture and maps colours to indices in it. The constructor tries,
 * in order, a grey ramp, an exact palette of the picture's distinct colours, then NeuQuant for 128
 * colours or more or a median cut below, and records the winner in method_, which IndexOf and
 * MapRow switch on. TryExact allocates the per-colour index table and its validity bitmap; when it
 * gives up it clears the bitmap, and the two later methods reuse both as a memo of nearest
 * entries.
 */
#include "imageio/quantizer.h"

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstring>

#include "imageio/neuquant.h"

namespace quorrel {
namespace {

// One slot per 24-bit colour in the index table and one bit per colour in its bitmap.
constexpr size_t kColorSpace = size_t{1} << 24;
constexpr int kSmallPicture = 2000;  // pixels learned with sampling factor 1

// Packs the three bytes with blue lowest: blue 1, green 2, red 3 give 0x030201.
uint32_t ColorKey(const uint8_t* bgr) {
  return static_cast<uint32_t>(bgr[0]) | (static_cast<uint32_t>(bgr[1]) << 8) |
         (static_cast<uint32_t>(bgr[2]) << 16);
}

uint32_t ColorKey(ColorTriple color) {
  const uint8_t bgr[3] = {color.blue, color.green, color.red};
  return ColorKey(bgr);
}

// --- Median cut ------------------------------------------------------------
// Colours are counted in 5-bit-per-channel cells that keep the sums of
// their exact colours, so each box's mean is exact.
struct Cell {
  uint32_t key;  // 15-bit cell number: blue, green, red 5 bits each
  uint64_t count;
  uint64_t sum[3];
};

struct Box {
  size_t first;
  size_t last;  // one past
  uint64_t pixels;
};

// Channel 0 is blue, 1 green, 2 red, matching the cell number built when counting pixels.
int CellChannel(uint32_t key, int channel) { return static_cast<int>((key >> (5 * channel)) & 31); }

// The channel of widest extent in a box, and that extent.
std::pair<int, int> WidestChannel(const std::vector<Cell>& cells, const Box& box) {
  int best_channel = 0;
  int best_extent = -1;
  for (int channel = 0; channel < 3; ++channel) {
    int low = 31;
    int high = 0;
    for (size_t i = box.first; i < box.last; ++i) {
      low = std::min(low, CellChannel(cells[i].key, channel));
      high = std::max(high, CellChannel(cells[i].key, channel));
    }
    // The strict comparison gives ties to the lower channel; the start of -1 makes blue win when
    // every extent is zero.
    if (high - low > best_extent) {
      best_extent = high - low;
      best_channel = channel;
    }
  }
  return {best_channel, best_extent};
}

std::vector<ColorTriple> MedianCutPalette(ImageBuffer& picture, int colors) {
  std::vector<Cell> all(32768);
  for (uint32_t key = 0; key < all.size(); ++key) all[key] = Cell{key, 0, {0, 0, 0}};
  const int32_t width = picture.Width();
  for (int32_t r = 0; r < picture.Height(); ++r) {
    const uint8_t* row = picture.Scanline(r);
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* p = row + 3 * x;
      // Keeps each channel's top five bits: blue 200, green 100, red 50 land in cell 25 | 12 << 5
      // | 6 << 10 = 6553.
      Cell& cell = all[(p[0] >> 3) | ((p[1] >> 3) << 5) | ((p[2] >> 3) << 10)];
      ++cell.count;
      for (int c = 0; c < 3; ++c) cell.sum[c] += p[c];
    }
  }
  std::vector<Cell> cells;
  // Only occupied cells are kept, so every box holds cells with pixels.
  for (const Cell& cell : all)
    if (cell.count != 0) cells.push_back(cell);

  std::vector<Box> boxes{Box{0, cells.size(), static_cast<uint64_t>(width) * picture.Height()}};
  while (static_cast<int>(boxes.size()) < colors) {
    // Split the most populous box that still has two cells.
    Box* target = nullptr;
    for (Box& box : boxes)
      if (box.last - box.first > 1 && (target == nullptr || box.pixels > target->pixels))
        target = &box;
    // Every box is down to one cell, so the palette has fewer than `colors` entries and used_
    // records that.
    if (target == nullptr) break;
    const int channel = WidestChannel(cells, *target).first;
    auto begin = cells.begin() + static_cast<ptrdiff_t>(target->first);
    auto end = cells.begin() + static_cast<ptrdiff_t>(target->last);
    std::sort(begin, end, [channel](const Cell& a, const Cell& b) {
      return CellChannel(a.key, channel) < CellChannel(b.key, channel);
    });
    // Cells join the lower box while the running count stays within half; the loop bound leaves at
    // least one cell for the upper box, and the next line forces one into the lower. Counts 10, 1,
    // 1 (half 6) stop at once, so the lower box takes the 10 and the upper the two 1s.
    uint64_t half = target->pixels / 2;
    uint64_t seen = 0;
    size_t split = target->first;
    while (split < target->last - 1 && seen + cells[split].count <= half) seen += cells[split++].count;
    if (split == target->first) seen += cells[split++].count;
    Box upper{split, target->last, target->pixels - seen};
    target->last = split;
    target->pixels = seen;
    boxes.push_back(upper);
  }

  std::vector<ColorTriple> palette;
  for (const Box& box : boxes) {
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = box.first; i < box.last; ++i)
      for (int c = 0; c < 3; ++c) sum[c] += cells[i].sum[c];
    // Each entry is the exact mean of its box's pixels, rounded half up: sums of 301 over 2 pixels
    // give 151. The floor of 1 keeps the division defined.
    const uint64_t count = std::max<uint64_t>(box.pixels, 1);
    palette.push_back(ColorTriple{static_cast<uint8_t>((sum[0] + count / 2) / count),
                                  static_cast<uint8_t>((sum[1] + count / 2) / count),
                                  static_cast<uint8_t>((sum[2] + count / 2) / count)});
  }
  return palette;
}

}  // namespace

Quantizer::Quantizer(ImageBuffer& picture, int colors)
    : colors_(std::clamp(colors, 1, 256)), palette_(static_cast<size_t>(colors_)) {
  // An empty or non-24-bit picture leaves method_ at its default, the palette as sized and used_
  // at zero.
  if (picture.IsEmpty() || picture.PixelFormat() != px24RGB) return;
  if (TryGreyRamp(picture)) return;
  if (TryExact(picture)) return;
  if (colors_ >= 128) {
    LearnNeuQuant(picture);
  } else {
    MedianCut(picture);
  }
}

Quantizer::~Quantizer() = default;

int Quantizer::SamplingFactor(int64_t pixels) {
  // 1999 pixels give 1 but 2000 give 2; 150000 give 148000 * 13 / 148000 + 2 = 15; from about
  // 315,000 pixels the result reaches 30.
  if (pixels < kSmallPicture) return 1;
  // The caller's rounding mode is saved and restored, so forcing ties-to-even here affects nothing
  // else.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);  // a half goes to the even neighbour
  const double factor = std::nearbyint(static_cast<double>(pixels - kSmallPicture) * 13.0 / 148000.0 + 2.0);
  std::fesetround(saved);
  return static_cast<int>(std::clamp(factor, 1.0, 30.0));
}

bool Quantizer::TryGreyRamp(ImageBuffer& picture) {
  const int32_t width = picture.Width();
  for (int32_t r = 0; r < picture.Height(); ++r) {
    const uint8_t* p = picture.Scanline(r);
    for (int32_t x = 0; x < width; ++x, p += 3)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  method_ = Method::kGreyRamp;
  for (int k = 0; k < colors_; ++k) {
    // With N = 16, entry k is 16k, and grey 200 maps to 200 * 16 / 256 = 12, the entry of level
    // 192.
    const auto level = static_cast<uint8_t>(256 * k / colors_);
    palette_[static_cast<size_t>(k)] = ColorTriple{level, level, level};
  }
  used_ = colors_;
  return true;
}

bool Quantizer::TryExact(ImageBuffer& picture) {
  // The index table is left uninitialised; the zeroed bitmap marks which of its slots are valid.
  index_of_color_.reset(new uint8_t[kColorSpace]);
  known_.reset(new uint64_t[kColorSpace / 64]());
  const int32_t width = picture.Width();
  int count = 0;
  for (int32_t r = 0; r < picture.Height(); ++r) {
    const uint8_t* p = picture.Scanline(r);
    for (int32_t x = 0; x < width; ++x, p += 3) {
      const uint32_t key = ColorKey(p);
      uint64_t& word = known_[key >> 6];
      const uint64_t bit = uint64_t{1} << (key & 63);
      if (word & bit) continue;
      // Meeting one distinct colour more than colors_ ends the exact case; clearing the bitmap and
      // palette lets Nearest's memo start empty while the table itself is reused.
      if (count == colors_) {
        std::memset(known_.get(), 0, kColorSpace / 8);
        std::fill(palette_.begin(), palette_.end(), ColorTriple{});
        return false;
      }
      word |= bit;
      // count stays below colors_, at most 256, so the index fits a byte.
      index_of_color_[key] = static_cast<uint8_t>(count);
      palette_[static_cast<size_t>(count++)] = ColorTriple{p[0], p[1], p[2]};
    }
  }
  method_ = Method::kExact;
  used_ = count;
  return true;
}

void Quantizer::LearnNeuQuant(ImageBuffer& picture) {
  method_ = Method::kNeuQuant;
  network_ = std::make_unique<NeuQuant>(colors_);
  const int32_t width = picture.Width();
  const int64_t pixels = static_cast<int64_t>(width) * picture.Height();
  network_->Learn(
      [&picture, width](int64_t index) {
        // Turns a linear pixel number into a row and column: with width 500, pixel 1234 is row 2,
        // bytes 702 onward.
        return picture.Scanline(static_cast<int32_t>(index / width)) + 3 * (index % width);
      },
      pixels, SamplingFactor(pixels));
  palette_ = network_->Palette();
  used_ = colors_;
}

void Quantizer::MedianCut(ImageBuffer& picture) {
  method_ = Method::kMedianCut;
  std::vector<ColorTriple> chosen = MedianCutPalette(picture, colors_);
  used_ = static_cast<int>(chosen.size());
  std::copy(chosen.begin(), chosen.end(), palette_.begin());
}

int Quantizer::NearestUncached(uint32_t color) const {
  const auto blue = static_cast<uint8_t>(color);
  const auto green = static_cast<uint8_t>(color >> 8);
  const auto red = static_cast<uint8_t>(color >> 16);
  // NeuQuant searches its own sorted network; the other methods scan the used_ entries by squared
  // distance, ties going to the lower index.
  if (network_ != nullptr) return network_->NearestIndex(blue, green, red);
  int best = 0;
  int best_distance = INT32_MAX;
  for (int i = 0; i < used_; ++i) {
    const ColorTriple& entry = palette_[static_cast<size_t>(i)];
    const int db = entry.blue - blue;
    const int dg = entry.green - green;
    const int dr = entry.red - red;
    const int distance = db * db + dg * dg + dr * dr;
    if (distance < best_distance) {
      best_distance = distance;
      best = i;
    }
  }
  return best;
}

int Quantizer::Nearest(uint32_t color) {
  // Needs the tables TryExact allocated; a set bit means the slot already holds this colour's
  // nearest entry, otherwise it is computed once and stored.
  uint64_t& word = known_[color >> 6];
  const uint64_t bit = uint64_t{1} << (color & 63);
  if (!(word & bit)) {
    index_of_color_[color] = static_cast<uint8_t>(NearestUncached(color));
    word |= bit;
  }
  return index_of_color_[color];
}

int Quantizer::IndexOf(ColorTriple color) {
  switch (method_) {
    case Method::kGreyRamp:
      if (color.blue != color.green || color.green != color.red) return -1;
      // The same truncation as MapRow, so a colour and a pixel of it get one index.
      return color.green * colors_ / 256;
    case Method::kExact: {
      const uint32_t key = ColorKey(color);
      if (!known_ || !(known_[key >> 6] & (uint64_t{1} << (key & 63)))) return -1;
      return index_of_color_[key];
    }
    case Method::kNeuQuant:
    case Method::kMedianCut:
      return Nearest(ColorKey(color));
  }
  return -1;
}

void Quantizer::MapRow(const uint8_t* bgr, int32_t width, uint8_t* indices) {
  if (method_ == Method::kGreyRamp) {
    for (int32_t x = 0; x < width; ++x) indices[x] = static_cast<uint8_t>(bgr[3 * x + 1] * colors_ / 256);
    return;
  }
  if (method_ == Method::kExact) {
    // Every colour of the picture is in the table.
    for (int32_t x = 0; x < width; ++x) indices[x] = index_of_color_[ColorKey(bgr + 3 * x)];
    return;
  }
  // UINT32_MAX is never a 24-bit key, so the first pixel always looks up; a run of one colour
  // reuses the last result.
  uint32_t previous = UINT32_MAX;
  uint8_t previous_index = 0;
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t key = ColorKey(bgr + 3 * x);
    if (key != previous) {
      previous = key;
      previous_index = static_cast<uint8_t>(Nearest(key));
    }
    indices[x] = previous_index;
  }
}

}  // namespace quorrel
