// GIF writing of a 6000 x 4000 photograph-like picture, with NeuQuant colour
// reduction, against the PNG writer on the same picture in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/image_buffer.h"
#include "imageio/byte_stream.h"
#include "imageio/formats/writers.h"
#include "imageio/io_params.h"

namespace quorrel {
namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// Smooth colour fields with a little sensor-like noise: many distinct
// colours, neighbouring pixels alike, as in a photograph.
ImageBuffer& Photograph() {
  static ImageBuffer* picture = [] {
    auto* p = new ImageBuffer(kWidth, kHeight, px24RGB);
    uint32_t state = 12345;
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = p->Scanline(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        state = state * 1103515245u + 12345u;
        const int noise = static_cast<int>((state >> 16) & 7) - 3;
        const double u = x / static_cast<double>(kWidth);
        const double v = y / static_cast<double>(kHeight);
        const int blue = static_cast<int>(128 + 100 * std::sin(6.0 * u + 2.0 * v)) + noise;
        const int green = static_cast<int>(128 + 90 * std::cos(4.0 * v - 3.0 * u)) + noise;
        const int red = static_cast<int>(128 + 110 * std::sin(5.0 * u * v + 1.0)) + noise;
        row[3 * x] = static_cast<uint8_t>(std::clamp(blue, 0, 255));
        row[3 * x + 1] = static_cast<uint8_t>(std::clamp(green, 0, 255));
        row[3 * x + 2] = static_cast<uint8_t>(std::clamp(red, 0, 255));
      }
    }
    return p;
  }();
  return *picture;
}

void RunWriter(benchmark::State& state, WriterFunction writer) {
  ImageBuffer& picture = Photograph();
  const IOParams params;
  for (auto _ : state) {
    MemoryStream out;
    writer(out, picture, params);
    benchmark::DoNotOptimize(out.bytes().data());
    state.counters["bytes"] = static_cast<double>(out.Size());
  }
}

// The baseline.
void BM_WritePngSame(benchmark::State& state) { RunWriter(state, WritePng); }
void BM_WriteGif(benchmark::State& state) { RunWriter(state, WriteGif); }

BENCHMARK(BM_WritePngSame)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_WriteGif)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace quorrel

BENCHMARK_MAIN();
