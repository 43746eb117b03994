/*
 * Checks how Quantizer picks a method and builds its palette from a px24RGB picture, and how it
 * maps pixels to palette indices. It also checks NeuQuant's nearest-entry search directly.
 * MakePicture fills test pictures from a colour function. Distance, the sum of absolute channel
 * differences, is the measure the tests use to find the nearest entry. A grey picture gives an
 * even grey ramp. At most the requested number of colours are kept exactly in first-seen order.
 * Many colours go through NeuQuant when 256 entries are asked for, and through median cut when 16
 * or 3 are.
 */
#include "imageio/quantizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "imageio/neuquant.h"

namespace quorrel {
namespace {

// A picture whose pixel (x, y) is the colour colour(x, y).
template <typename ColorOf>
void MakePicture(ImageBuffer& picture, int32_t width, int32_t height, ColorOf colour) {
  // Each pixel is stored as blue, green and red bytes. The tests rebuild colours from scanlines in
  // that order.
  picture.AllocateImage(width, height, px24RGB);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = picture.Scanline(y);
    for (int32_t x = 0; x < width; ++x) {
      ColorTriple c = colour(x, y);
      row[3 * x] = c.blue;
      row[3 * x + 1] = c.green;
      row[3 * x + 2] = c.red;
    }
  }
}

// 100 x 100 smooth colours, all distinct.
ColorTriple Smooth(int32_t x, int32_t y) {
  // For x and y below 100, the values 2 * x and 2 * y are at most 198 and fix both coordinates, so
  // all 10000 pixels differ.
  return ColorTriple{static_cast<uint8_t>((x + y) & 0xFF), static_cast<uint8_t>(2 * y),
                     static_cast<uint8_t>(2 * x)};
}

int Distance(ColorTriple a, ColorTriple b) {
  return std::abs(a.blue - b.blue) + std::abs(a.green - b.green) + std::abs(a.red - b.red);
}

TEST(Quantizer, SamplingFactorGrowsWithThePictureAndRoundsHalfToEven) {
  struct Case {
    int64_t pixels;
    int factor;
  } cases[] = {
      {1, 1},       {1999, 1},   {2000, 2},   {76000, 8},  // 8.5 goes down to 8
      {100000, 11}, {150000, 15}, {224000, 22},            // 21.5 goes up to 22
      {1000000, 30}, {24000000, 30},
  };
  // The table fixes exact factors at its edges. 1999 pixels give 1 and 2000 give 2. The two halves
  // round to the even neighbour, and both 1,000,000 and 24,000,000 give 30.
  for (const Case& c : cases) EXPECT_EQ(Quantizer::SamplingFactor(c.pixels), c.factor) << c.pixels;
}

TEST(Quantizer, GreyPictureTakesTheGreyRamp) {
  ImageBuffer picture;
  MakePicture(picture, 256, 2, [](int32_t x, int32_t) {
    auto v = static_cast<uint8_t>(x);
    return ColorTriple{v, v, v};
  });
  // Entry k is 256 * k / colors, and grey v maps to v * colors / 256, both truncated. With 16
  // colours, entry 3 is 48 and grey 50 maps to 3. With 255 colours, both grey 254 and grey 255 map
  // to entry 254. In this method a colour that is not grey gets -1.
  for (int colors : {256, 16, 255}) {
    Quantizer quantizer(picture, colors);
    ASSERT_EQ(quantizer.method(), Quantizer::Method::kGreyRamp);
    ASSERT_EQ(quantizer.Palette().size(), static_cast<size_t>(colors));
    for (int k = 0; k < colors; ++k)
      EXPECT_EQ(quantizer.Palette()[k].green, 256 * k / colors) << colors << " " << k;
    std::vector<uint8_t> indices(256);
    quantizer.MapRow(picture.Scanline(0), 256, indices.data());
    for (int v = 0; v < 256; ++v) EXPECT_EQ(indices[v], v * colors / 256) << colors << " " << v;
    EXPECT_EQ(quantizer.IndexOf(ColorTriple{1, 2, 3}), -1);
  }
}

TEST(Quantizer, FewColoursKeepTheirFirstSeenOrder) {
  // Row 0: C B C; row 1: A B D. First seen: C, B, A, D.
  const ColorTriple a{1, 2, 3}, b{40, 50, 60}, c{200, 0, 9}, d{7, 7, 8};
  const ColorTriple grid[2][3] = {{c, b, c}, {a, b, d}};
  ImageBuffer picture;
  MakePicture(picture, 3, 2, [&](int32_t x, int32_t y) { return grid[y][x]; });
  Quantizer quantizer(picture, 256);
  ASSERT_EQ(quantizer.method(), Quantizer::Method::kExact);
  // Only 4 entries are used. Entry 4 stays value-initialised, and the row A B D maps to the
  // first-seen positions 2, 1, 3.
  EXPECT_EQ(quantizer.UsedCount(), 4);
  const std::vector<ColorTriple> first = {c, b, a, d};
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(quantizer.Palette()[i], first[i]) << i;
  EXPECT_EQ(quantizer.Palette()[4], ColorTriple{});
  std::vector<uint8_t> indices(3);
  quantizer.MapRow(picture.Scanline(1), 3, indices.data());
  EXPECT_EQ(indices, (std::vector<uint8_t>{2, 1, 3}));
  EXPECT_EQ(quantizer.IndexOf(b), 1);
  EXPECT_EQ(quantizer.IndexOf(ColorTriple{0, 0, 0}), -1);

  // Exactly N colours stay exact; N + 1 do not.
  Quantizer four(picture, 4);
  EXPECT_EQ(four.method(), Quantizer::Method::kExact);
  // Four colours with room for only three leave the exact method, and median cut takes over
  // because fewer than 128 entries were asked for.
  Quantizer three(picture, 3);
  EXPECT_EQ(three.method(), Quantizer::Method::kMedianCut);
}

// Every pixel takes an entry at the least distance the palette offers.
void ExpectNearestMapping(ImageBuffer& picture, Quantizer& quantizer, int max_mean_error) {
  const std::vector<ColorTriple>& palette = quantizer.Palette();
  std::vector<uint8_t> indices(static_cast<size_t>(picture.Width()));
  int64_t error = 0;
  for (int32_t y = 0; y < picture.Height(); ++y) {
    const uint8_t* row = picture.Scanline(y);
    quantizer.MapRow(row, picture.Width(), indices.data());
    for (int32_t x = 0; x < picture.Width(); ++x) {
      const ColorTriple pixel{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
      int best = 1 << 30;
      // The best distance is searched only among used entries. Only NeuQuant must hit it exactly.
      // For the other methods, just the index range and the mean error, truncated by integer
      // division, are checked.
      for (int i = 0; i < quantizer.UsedCount(); ++i) best = std::min(best, Distance(pixel, palette[i]));
      ASSERT_LT(indices[x], quantizer.UsedCount());
      const int got = Distance(pixel, palette[indices[x]]);
      if (quantizer.method() == Quantizer::Method::kNeuQuant) {
        ASSERT_EQ(got, best) << x << "," << y;
      }
      error += got;
    }
  }
  const int64_t pixels = int64_t{picture.Width()} * picture.Height();
  EXPECT_LE(error / pixels, max_mean_error);
}

TEST(Quantizer, ManyColoursGoThroughNeuQuantToTheNearestEntry) {
  ImageBuffer picture;
  MakePicture(picture, 100, 100, Smooth);
  Quantizer quantizer(picture, 256);
  ASSERT_EQ(quantizer.method(), Quantizer::Method::kNeuQuant);
  // Each entry is packed into a 24-bit key, so the set counts entries that differ in any channel.
  std::set<uint32_t> distinct;
  for (const ColorTriple& c : quantizer.Palette())
    distinct.insert(c.blue | (c.green << 8) | (c.red << 16));
  EXPECT_GT(distinct.size(), 200u);  // the network spreads over the picture's colours
  ExpectNearestMapping(picture, quantizer, 20);
  // A colour outside the picture still finds its nearest entry.
  EXPECT_GE(quantizer.IndexOf(ColorTriple{255, 0, 255}), 0);
}

TEST(Quantizer, FewerThan128ColoursUseMedianCut) {
  ImageBuffer picture;
  MakePicture(picture, 100, 100, Smooth);
  Quantizer quantizer(picture, 16);
  ASSERT_EQ(quantizer.method(), Quantizer::Method::kMedianCut);
  EXPECT_EQ(quantizer.UsedCount(), 16);
  ExpectNearestMapping(picture, quantizer, 60);
}

TEST(NeuQuant, NearestIndexIsTheExactNearestEntry) {
  ImageBuffer picture;
  MakePicture(picture, 100, 100, Smooth);
  NeuQuant network(256);
  // The callback returns the address of pixel i's three bytes, with 100 pixels per row, for all
  // 10000 pixels.
  network.Learn([&picture](int64_t i) { return picture.Scanline(static_cast<int32_t>(i / 100)) + 3 * (i % 100); },
                10000, 1);
  const std::vector<ColorTriple> palette = network.Palette();
  ASSERT_EQ(palette.size(), 256u);
  // A spread of colours over the whole cube.
  for (uint32_t key = 0; key < (1u << 24); key += 7919) {
    // The step 7919 visits about 2100 colours spread over the cube. The check compares distances
    // rather than indices, so an entry tied with another at the same distance passes.
    const ColorTriple colour{static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                             static_cast<uint8_t>(key >> 16)};
    int best = 1 << 30;
    for (const ColorTriple& entry : palette) best = std::min(best, Distance(colour, entry));
    const int index = network.NearestIndex(colour.blue, colour.green, colour.red);
    ASSERT_EQ(Distance(colour, palette[index]), best) << key;
  }
}

TEST(NeuQuant, TinyPicturesLearnWithoutFault) {
  // These counts include pictures with a single pixel or two. The bytes are i * 37 wrapped, and
  // only the range of the returned index is checked.
  for (int64_t pixels : {1, 2, 499, 1508}) {
    std::vector<uint8_t> bgr(static_cast<size_t>(pixels) * 3);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 37);
    NeuQuant network(256);
    network.Learn([&bgr](int64_t i) { return bgr.data() + 3 * i; }, pixels, 30);
    const int index = network.NearestIndex(bgr[0], bgr[1], bgr[2]);
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 256);
  }
}

}  // namespace
}  // namespace quorrel
