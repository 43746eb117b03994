/*
 * Tests GuessCipherMode, which judges whether a 24-bit picture was encrypted with the classic row
 * cipher or the strong row cipher under a given key text, with neither, or whether there are too
 * few bytes to tell, and tests the PictureLikeness score it relies on. Each generated picture is
 * painted pixel by pixel into a buffer and copied twice. One copy is encrypted with each cipher,
 * and both are then guessed under the right key and a near-miss key, with and without restricting
 * the guess to one mode. The tests also check that guessing leaves the buffer's bytes as they
 * were, and that it handles rows wider than its sample, buffers held in temporary files, and the
 * plain picture itself.
 */
#include "core/cipher_mode_guess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/image_cipher.h"
#include "core/strong_cipher.h"

namespace quorrel {
namespace {

using Painter = std::function<void(int32_t x, int32_t y, uint8_t* pixel)>;

// A test picture: a name for failure messages, its size in pixels, and the painter called once for
// each pixel to fill its three bytes.
struct GeneratedPicture {
  const char* name;
  int32_t width;
  int32_t height;
  Painter paint;
};

// Writes one value into all three channel bytes of a pixel, giving a grey.
void Grey(uint8_t* pixel, uint8_t value) { pixel[0] = pixel[1] = pixel[2] = value; }

// Pictures that each defeat a simpler measure: a smooth colour ramp (plain
// compression), checkerboards (neighbour differences; and, for the classic
// cipher, equal blocks that any key keeps equal), a drawing of two shapes on
// white, a row pattern with noise, and pictures of short rows.
const GeneratedPicture kPictures[] = {
    {"smooth ramp", 300, 200,
     [](int32_t x, int32_t y, uint8_t* p) {
       // Each channel ramps from 0 at the left or top edge towards 255, so neighbouring pixels
       // differ by at most one step; for example x = 150 gives 150 * 255 / 300 = 127.
       p[0] = static_cast<uint8_t>(x * 255 / 300);
       p[1] = static_cast<uint8_t>(y * 255 / 200);
       p[2] = static_cast<uint8_t>((x + y) * 255 / 500);
     }},
    {"checkerboard of 8 pixels", 300, 200,
     [](int32_t x, int32_t y, uint8_t* p) { Grey(p, (x / 8 + y / 8) % 2 ? 255 : 0); }},
    {"checkerboard of 1 pixel", 300, 200,
     [](int32_t x, int32_t y, uint8_t* p) { Grey(p, (x + y) % 2 ? 255 : 0); }},
    {"circle and rectangle", 600, 400,
     [](int32_t x, int32_t y, uint8_t* p) {
       // Pixels strictly inside the circle of radius 80 around (150, 200), or strictly inside the
       // rectangle, are black, and all others are white.
       const bool circle = (x - 150) * (x - 150) + (y - 200) * (y - 200) < 80 * 80;
       const bool rectangle = x > 350 && x < 500 && y > 100 && y < 300;
       Grey(p, circle || rectangle ? 0 : 255);
     }},
    {"waves with noise", 300, 200,
     [](int32_t x, int32_t y, uint8_t* p) {
       // The engine is static and seeded once, so its sequence runs on across every call of this
       // painter instead of restarting for each pixel.
       static std::mt19937 random(7);
       for (int c = 0; c < 3; ++c) {
         // The wave stays between 128 - 90 = 38 and 128 + 90 = 218, and the channel index shifts
         // its phase. Noise from -15 to 15 is added, and the clamp keeps the sum within 0..255.
         const double wave = 128 + 60 * std::sin(x / 30.0 + c) + 30 * std::cos(y / 20.0);
         p[c] = static_cast<uint8_t>(
             std::clamp(wave + static_cast<int>(random() % 31) - 15, 0.0, 255.0));
       }
     }},
    {"narrow ramp (rows of 12 bytes)", 4, 3000,
     [](int32_t x, int32_t y, uint8_t* p) { Grey(p, static_cast<uint8_t>((x * 3 + y) / 12)); }},
    {"one pixel wide stripes", 1, 6000,
     [](int32_t, int32_t y, uint8_t* p) { Grey(p, (y / 50) % 2 ? 200 : 30); }},
};

// Calls the painter for every pixel, handing it the pixel's three bytes at row + 3 * x. This
// assumes three bytes per pixel, as in px24RGB.
void Paint(ImageBuffer& picture, const Painter& paint) {
  for (int32_t y = 0; y < picture.Height(); ++y) {
    uint8_t* row = picture.Scanline(y);
    for (int32_t x = 0; x < picture.Width(); ++x) paint(x, y, row + 3 * x);
  }
}

// Concatenates whole rows, padding included (RowStride bytes each), so a before/after comparison
// also covers bytes outside the pixels.
std::vector<uint8_t> RowBytes(ImageBuffer& buffer) {
  std::vector<uint8_t> bytes;
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    const uint8_t* row = buffer.Scanline(r);
    bytes.insert(bytes.end(), row, row + buffer.RowStride());
  }
  return bytes;
}

// Turns a guess into a readable word for failure messages.
const char* GuessName(ModeGuess guess) {
  switch (guess) {
    case ModeGuess::kStrong:
      return "strong";
    case ModeGuess::kClassic:
      return "classic";
    case ModeGuess::kNeither:
      return "neither";
    case ModeGuess::kTooSmallToJudge:
      return "too small";
  }
  return "?";
}

// The two keys differ only in their last character, so the wrong key is a near miss rather than
// unrelated text.
constexpr char kKey[] = "guess key";
constexpr char kWrongKey[] = "guess kez";

TEST(GuessCipherMode, FindsTheModeUnderTheRightKeyAndNothingUnderAWrongOne) {
  // One guess: which encrypted copy is judged, the key text passed in, an optional restriction to
  // one mode, and the expected answer.
  struct Case {
    CipherMode encrypted_in;
    const char* key;
    std::optional<CipherMode> only_mode;
    ModeGuess expected;
  };
  // The first four cases guess freely under each key. The last four restrict the guess to one
  // mode, so a picture encrypted in the other mode gives kNeither even under the right key.
  const Case cases[] = {
      {CipherMode::kClassic, kKey, std::nullopt, ModeGuess::kClassic},
      {CipherMode::kStrong, kKey, std::nullopt, ModeGuess::kStrong},
      {CipherMode::kClassic, kWrongKey, std::nullopt, ModeGuess::kNeither},
      {CipherMode::kStrong, kWrongKey, std::nullopt, ModeGuess::kNeither},
      {CipherMode::kClassic, kKey, CipherMode::kClassic, ModeGuess::kClassic},
      {CipherMode::kStrong, kKey, CipherMode::kStrong, ModeGuess::kStrong},
      {CipherMode::kClassic, kKey, CipherMode::kStrong, ModeGuess::kNeither},
      {CipherMode::kStrong, kKey, CipherMode::kClassic, ModeGuess::kNeither},
  };
  for (const GeneratedPicture& generated : kPictures) {
    ImageBuffer plain(generated.width, generated.height, px24RGB);
    Paint(plain, generated.paint);
    ImageBuffer classic;
    classic.AssignFrom(plain);
    EncryptRows(classic, DeriveCipherKey(kKey), nullptr, {});
    ImageBuffer strong;
    strong.AssignFrom(plain);
    StrongEncryptRows(strong, *DeriveMasterKey(kKey), nullptr, {});
    for (const Case& c : cases) {
      // Picks the encrypted copy that the case names, by reference, so the unchanged-bytes check
      // looks at the same buffer that was guessed.
      ImageBuffer& encrypted = c.encrypted_in == CipherMode::kClassic ? classic : strong;
      const std::vector<uint8_t> before = RowBytes(encrypted);
      const ModeGuess guess = GuessCipherMode(encrypted, c.key, c.only_mode);
      ModeGuess expected = c.expected;
      // Rows under 8 bytes hold no classic block: they are only XORed with
      // the first key bytes, so under any key they still look like the
      // picture. Only the strong mode can tell such keys apart.
      if (generated.width * 3 < 8 && c.only_mode != CipherMode::kStrong &&
          c.encrypted_in == CipherMode::kClassic && expected == ModeGuess::kNeither) {
        expected = ModeGuess::kClassic;
      }
      EXPECT_EQ(guess, expected) << generated.name << ": "
                                 << (c.encrypted_in == CipherMode::kClassic ? "classic" : "strong")
                                 << " under " << c.key << " guessed " << GuessName(guess);
      EXPECT_EQ(RowBytes(encrypted), before) << "the guess works on copies";
    }
    // A picture that was never encrypted does not decrypt to a picture.
    EXPECT_EQ(GuessCipherMode(plain, kKey, CipherMode::kStrong), ModeGuess::kNeither)
        << generated.name;
    // The unrestricted guess on the plain picture is checked only for rows of at least 8 bytes.
    // With 3-byte rows, a picture that was only XORed looks like a picture under any key, so a
    // classic answer could not be ruled out.
    if (generated.width * 3 >= 8) {
      EXPECT_EQ(GuessCipherMode(plain, kKey), ModeGuess::kNeither) << generated.name;
    }
  }
}

// The sizes mark where judging starts. 2,700 and 3,900 bytes of pixel data are too small; 4,800 is
// enough. The 1 x 1300 picture has 4-byte rows, 5,200 bytes with padding, and is still too small,
// so the padding does not count towards the limit.
TEST(GuessCipherMode, SamplesOfAFewKilobytesAreTooSmallToJudge) {
  struct Case {
    int32_t width;
    int32_t height;
    ModeGuess expected;
  };
  const Case cases[] = {
      {1, 1, ModeGuess::kTooSmallToJudge},
      {30, 30, ModeGuess::kTooSmallToJudge},   // 2,700 bytes
      {1, 1300, ModeGuess::kTooSmallToJudge},  // 3,900 bytes
      {40, 40, ModeGuess::kStrong},            // 4,800 bytes
  };
  for (const Case& c : cases) {
    ImageBuffer picture(c.width, c.height, px24RGB);
    Paint(picture, kPictures[0].paint);
    // A picture is encrypted only if it has at least 16 pixel bytes, so the 1 x 1 picture (3
    // bytes) stays plain. Its expected answer depends only on its size.
    if (c.width * c.height * 3 >= 16)
      StrongEncryptRows(picture, *DeriveMasterKey(kKey), nullptr, {});
    EXPECT_EQ(GuessCipherMode(picture, kKey), c.expected) << c.width << "x" << c.height;
  }
  // A default-constructed buffer holds no pixels, so it too is too small to judge.
  ImageBuffer empty;
  EXPECT_EQ(GuessCipherMode(empty, kKey), ModeGuess::kTooSmallToJudge);
}

// Very wide rows are sampled from the start of a row: one data unit of
// 1 MiB is decrypted, not the whole row.
TEST(GuessCipherMode, RowsWiderThanTheSampleAndPicturesInTemporaryFiles) {
  // The same check runs on a buffer in memory and on one in a temporary file. A threshold of 0
  // forces the file, and UINT64_MAX keeps the buffer in memory.
  for (const bool in_file : {false, true}) {
    ImageBuffer picture;
    picture.SetFileThreshold(in_file ? 0 : UINT64_MAX);
    // 400,000 pixels give rows of 1,200,000 bytes, wider than the 1,048,576-byte data unit the
    // guess decrypts.
    picture.AllocateImage(400000, 2, px24RGB);
    ASSERT_EQ(picture.Location(), in_file ? locTempFile : locInMemory);
    Paint(picture,
          [](int32_t x, int32_t y, uint8_t* p) { Grey(p, static_cast<uint8_t>(x / 100 + y)); });
    StrongEncryptRows(picture, *DeriveMasterKey(kKey), nullptr, {});
    EXPECT_EQ(GuessCipherMode(picture, kKey), ModeGuess::kStrong) << in_file;
    EXPECT_EQ(GuessCipherMode(picture, kWrongKey), ModeGuess::kNeither) << in_file;
  }
}

// Only the scores of two extremes are pinned: random bytes near 1 and a ramp below 0.2, with the
// guess's threshold lying in between.
TEST(PictureLikeness, NoiseStaysNearOneAndPicturesFallBelowTheThreshold) {
  std::vector<uint8_t> noise(64 * 1024);
  std::mt19937 random(1);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  EXPECT_GT(PictureLikeness(noise, 3000, 3), 0.99);
  // A ramp: plain compression gets little, the difference filter a lot.
  std::vector<uint8_t> ramp(64 * 1024);
  for (size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<uint8_t>((i % 3000) / 3 * 7 + i / 3000);
  EXPECT_LT(PictureLikeness(ramp, 3000, 3), 0.2);
}

}  // namespace
}  // namespace quorrel
