// The Westfeld-Pfitzmann pair-of-values test against both hidden-text
// layouts, on a photograph-like picture: smooth light and shade with sensor
// noise, shot dark and brightened in an editor. The classic layout at its
// full capacity is flagged; the protected layout at half of its capacity is
// not.
//
// The classic layout's rule moves a carrier whose low bit is wrong one step
// up; with random message bits every count becomes the mean of itself and
// the count below. That evens out a pair (2i, 2i + 1) where the picture's
// counts alternate, as they do after brightening, which is what the test
// sees. On a picture whose counts do not alternate (a decoded JPEG file,
// for instance) the rule smooths the counts instead, and this test misses
// it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/session.h"
#include "core/hidden_data.h"
#include "core/image_processor.h"
#include "core/protected_hidden_data.h"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

// Light falling across the scene, a few soft objects, a colour cast that
// changes over the picture and noise, taken at half the brightness and
// brightened by levels x 2, so that the counts of odd values are low.
PlatformBitmap PhotographLike(int width, int height) {
  PlatformBitmap bitmap(width, height, pf24bit);
  std::mt19937 random(20261213);
  std::normal_distribution<double> noise(0.0, 2.5);
  struct Blob {
    double x, y, radius, strength;
  };
  const Blob blobs[] = {
      {0.3, 0.4, 0.15, 70}, {0.7, 0.6, 0.25, -50}, {0.55, 0.2, 0.08, 40}, {0.15, 0.8, 0.2, 30}};
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    for (int x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / width;
      const double v = static_cast<double>(y) / height;
      double light = 60 + 120 * u + 40 * std::sin(3.1 * v + 1.3 * u);
      for (const Blob& blob : blobs) {
        const double d2 = ((u - blob.x) * (u - blob.x) + (v - blob.y) * (v - blob.y)) /
                          (blob.radius * blob.radius);
        light += blob.strength * std::exp(-d2);
      }
      const double cast[3] = {0.8 + 0.3 * v, 1.0, 1.1 - 0.3 * u};  // blue, green, red
      for (int c = 0; c < 3; ++c) {
        const double dark = (light * cast[c] + noise(random)) / 2;
        const long shot = std::clamp(std::lround(dark), 0L, 127L);
        row[x * 3 + c] = static_cast<uint8_t>(2 * shot);
      }
    }
  }
  return bitmap;
}

// The probability of embedding that the pair-of-values test gives: near 1
// when the values 2i and 2i + 1 occur about equally often, as they do once
// every low bit carries a random message bit.
double ProbabilityOfEmbedding(ImageBuffer& picture) {
  std::vector<double> histogram(256, 0.0);
  for (int y = 0; y < picture.Height(); ++y) {
    const uint8_t* row = picture.Scanline(y);
    for (int i = 0; i < picture.Width() * 3; ++i) histogram[row[i]] += 1;
  }
  double chi_square = 0;
  int categories = 0;
  for (int i = 0; i < 128; ++i) {
    const double expected = (histogram[2 * i] + histogram[2 * i + 1]) / 2;
    if (expected <= 4) continue;
    const double difference = histogram[2 * i] - expected;
    chi_square += difference * difference / expected;
    ++categories;
  }
  // The chi-square distribution's upper tail with categories - 1 degrees
  // of freedom, by the Wilson-Hilferty approximation (fine for the 50 and
  // more categories of a photograph).
  const double k = categories - 1;
  const double z = (std::cbrt(chi_square / k) - (1 - 2 / (9 * k))) / std::sqrt(2 / (9 * k));
  return 0.5 * std::erfc(z / std::sqrt(2.0));
}

// A message that looks random, as any encrypted or compressed one does.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
  return bytes;
}

class HiddenDataDetection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "detection-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // The photograph goes through a PNG file, as a photograph would reach
    // the program.
    Session editor;
    editor.PasteImage(PhotographLike(640, 480));
    editor.AddToOutput();
    editor.OutputList().Click(0);
    const std::string path = (dir_ / "photo.png").string();
    editor.SaveImagesAs(path);
    session_.OpenImage(path);
    ASSERT_EQ(session_.WorkingView().Buffer()->Width(), 640);
  }
  void TearDown() override { fs::remove_all(dir_); }

  ImageBuffer& Picture() { return *session_.WorkingView().Buffer(); }

  fs::path dir_;
  Session session_;
};

TEST_F(HiddenDataDetection, ClassicAtFullCapacityIsFlaggedProtectedAtHalfIsNot) {
  const double clean = ProbabilityOfEmbedding(Picture());
  EXPECT_LT(clean, 0.05);

  ImageBuffer classic;
  classic.AssignFrom(Picture());
  ImageProcessor classic_processor(classic);
  const int32_t capacity = classic_processor.HiddenDataCapacity();
  classic_processor.WriteHiddenText(RandomBytes(static_cast<size_t>(capacity), 1));
  const double classic_probability = ProbabilityOfEmbedding(classic);
  EXPECT_GT(classic_probability, 0.95);

  ImageBuffer sealed;
  sealed.AssignFrom(Picture());
  const int64_t room = ProtectedTextCapacityFor(sealed.Width(), sealed.Height());
  ASSERT_TRUE(WriteProtectedPayload(sealed, *DeriveMasterKey("detection key"),
                                    HiddenPayload{hkText, {}, RandomBytes(room / 2, 2)}));
  const double protected_probability = ProbabilityOfEmbedding(sealed);
  EXPECT_LT(protected_probability, 0.05);

  RecordProperty("clean", std::to_string(clean));
  RecordProperty("classic", std::to_string(classic_probability));
  RecordProperty("protected", std::to_string(protected_probability));
}

}  // namespace
}  // namespace quorrel
