// Decoding speed of our own small-format readers on a 2000 x 1500 colour
// picture, against a baseline that only copies the same pixel bytes into a
// picture row by row. The ratios to the baseline are what to compare.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

// At 3 bytes per pixel a row is 6000 bytes, a multiple of 4, so the BMP rows need no padding.
constexpr int kWidth = 2000;
constexpr int kHeight = 1500;

void PutU16Le(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32Le(std::vector<uint8_t>& out, uint32_t v) {
  PutU16Le(out, v);
  PutU16Le(out, v >> 16);
}
void PutU32Be(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// A fixed pattern that wraps modulo 256: x = 10, y = 2, channel 1 gives 30 + 14 + 50 = 94.
uint8_t Sample(int x, int y, int channel) { return static_cast<uint8_t>(x * 3 + y * 7 + channel * 50); }

std::vector<uint8_t> Bmp24() {
  std::vector<uint8_t> file = {'B', 'M'};
  // The 54 header bytes, a 14-byte file header and a 40-byte info header, plus 2000 * 3 * 1500
  // pixel bytes; 54 is also the pixel offset written two fields on.
  PutU32Le(file, 54 + kWidth * 3 * kHeight);
  PutU32Le(file, 0);
  PutU32Le(file, 54);
  PutU32Le(file, 40);
  PutU32Le(file, kWidth);
  // A positive height marks bottom-up rows, so the first row written is the bottom of the image.
  PutU32Le(file, kHeight);
  PutU16Le(file, 1);
  PutU16Le(file, 24);
  // Compression 0, uncompressed, and the other five info fields zero.
  for (int i = 0; i < 6; ++i) PutU32Le(file, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) file.push_back(Sample(x, y, c));
    }
  }
  return file;
}

std::vector<uint8_t> Ppm() {
  std::string header = "P6 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 255\n";
  std::vector<uint8_t> file(header.begin(), header.end());
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) file.push_back(Sample(x, y, c));
    }
  }
  return file;
}

// Run-length Targa, 32 bits with alpha, runs of 4 equal pixels.
std::vector<uint8_t> TargaRle32() {
  // Image type 10 is run-length true colour; the colour map and origin fields of the 12-byte
  // header stay zero.
  std::vector<uint8_t> file = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  PutU16Le(file, kWidth);
  PutU16Le(file, kHeight);
  file.push_back(32);
  // 0x28 sets 8 alpha bits and the top-left origin bit.
  file.push_back(0x28);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; x += 4) {
      // 0x83 is a run packet, high bit set with count 3 + 1 = 4, followed by one 4-byte pixel;
      // 2000 is a multiple of 4, so each row is 500 packets.
      file.push_back(0x83);
      for (int c = 0; c < 4; ++c) file.push_back(Sample(x, y, c));
    }
  }
  return file;
}

// PackBits composite of an RGB document: literal packets of 128 bytes.
std::vector<uint8_t> PsdPackBits() {
  std::vector<uint8_t> file = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
  PutU32Be(file, kHeight);
  PutU32Be(file, kWidth);
  // Depth 8 and colour mode 3, RGB, then empty colour-mode, image-resource and layer sections,
  // then compression 1, PackBits.
  file.insert(file.end(), {0, 8, 0, 3});
  for (int i = 0; i < 3; ++i) PutU32Be(file, 0);
  file.insert(file.end(), {0, 1});
  std::vector<std::vector<uint8_t>> rows;
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < kHeight; ++y) {
      std::vector<uint8_t> row;
      for (int x = 0; x < kWidth; x += 128) {
        const int count = std::min(128, kWidth - x);
        // A header byte n - 1 announces n literal bytes: a 2000-byte row is 15 packets of 128 plus
        // one of 80, 2016 bytes in all.
        row.push_back(static_cast<uint8_t>(count - 1));
        for (int i = 0; i < count; ++i) row.push_back(Sample(x + i, y, c));
      }
      rows.push_back(row);
    }
  }
  // The 4500 row byte counts come first, two bytes each and big-endian, followed by the rows,
  // channel by channel.
  for (const auto& row : rows) {
    file.push_back(static_cast<uint8_t>(row.size() >> 8));
    file.push_back(static_cast<uint8_t>(row.size()));
  }
  for (const auto& row : rows) file.insert(file.end(), row.begin(), row.end());
  return file;
}

void BM_CopyRowsBaseline(benchmark::State& state) {
  // The BMP's pixels start at offset 54, so the baseline copies them row by row into a fresh
  // picture with no decoding.
  const std::vector<uint8_t> file = Bmp24();
  for (auto _ : state) {
    ImageBuffer picture(kWidth, kHeight, px24RGB);
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(picture.Scanline(y), file.data() + 54 + static_cast<size_t>(y) * kWidth * 3,
                  kWidth * 3);
    }
    benchmark::DoNotOptimize(picture.Scanline(0));
  }
}

// Each reader comes in as a template argument, so one timed loop serves all four; a fresh picture
// every iteration makes allocation part of the cost.
template <bool (*Read)(ByteSpan, ImageBuffer&, IOParams&)>
void RunReader(benchmark::State& state, const std::vector<uint8_t>& file) {
  for (auto _ : state) {
    ImageBuffer picture;
    IOParams params;
    if (!Read(file, picture, params)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(picture.Scanline(0));
  }
}

// The file is built on entering the function, before the timed loop starts.
void BM_ReadBmp24(benchmark::State& state) { RunReader<ReadBmp>(state, Bmp24()); }
void BM_ReadPpm(benchmark::State& state) { RunReader<ReadPnm>(state, Ppm()); }
void BM_ReadTargaRle32(benchmark::State& state) { RunReader<ReadTarga>(state, TargaRle32()); }
void BM_ReadPsdPackBits(benchmark::State& state) { RunReader<ReadPsd>(state, PsdPackBits()); }

BENCHMARK(BM_CopyRowsBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPpm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTargaRle32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPsdPackBits)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorrel

BENCHMARK_MAIN();
