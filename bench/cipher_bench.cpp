// Speed of the pixel cipher and the hidden text on a 24-megapixel picture,
// against copying the same bytes with memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/noise_picture.h"
#include "core/image_buffer.h"
#include "core/image_cipher.h"
#include "core/image_processor.h"

namespace quorrel {
namespace {

// 24 megapixels at 3 bytes per pixel make 72,000,000 bytes per pass, the figure PictureBytes
// returns.
constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

ImageBuffer& Picture() { return NoisePicture(kWidth, kHeight); }

// The first factor is 64-bit, so the product and the later iteration totals cannot overflow int.
int64_t PictureBytes() { return int64_t{kWidth} * 3 * kHeight; }

void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(PictureBytes());
  // Filling both vectors writes every page before timing, so first-touch page faults fall outside
  // the loop.
  std::vector<uint8_t> source(bytes, 1);
  std::vector<uint8_t> target(bytes, 0);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    // Without these, the compiler could drop a copy whose result is never read.
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  // Throughput is counted in picture bytes per pass, the same measure as the cipher runs, so their
  // rates compare directly.
  state.SetBytesProcessed(state.iterations() * PictureBytes());
}
// Wall time rather than processor time, so runs whose work spreads over threads are measured on
// the same footing.
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

CipherOptions Options(CipherPath path) {
  CipherOptions options;
  options.path = path;
  return options;
}

void BM_EncryptRows(benchmark::State& state, CipherPath path) {
  ImageBuffer& picture = Picture();
  // The key is derived once, outside the loop, so its cost is not timed.
  const CipherKey key = DeriveCipherKey("Bench key text 0123456789");
  // Each pass encrypts the picture as the previous pass left it.
  for (auto _ : state) EncryptRows(picture, key, nullptr, {}, Options(path));
  state.SetBytesProcessed(state.iterations() * PictureBytes());
}

void BM_DecryptRows(benchmark::State& state, CipherPath path) {
  ImageBuffer& picture = Picture();
  const CipherKey key = DeriveCipherKey("Bench key text 0123456789");
  for (auto _ : state) DecryptRows(picture, key, nullptr, {}, Options(path));
  state.SetBytesProcessed(state.iterations() * PictureBytes());
}

// Each direction is timed on three paths: plain, vector on one thread, and kAuto labelled as all
// cores.
BENCHMARK_CAPTURE(BM_EncryptRows, plain, CipherPath::kPlain)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EncryptRows, vector_one_thread, CipherPath::kVector)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EncryptRows, vector_all_cores, CipherPath::kAuto)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecryptRows, plain, CipherPath::kPlain)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecryptRows, vector_one_thread, CipherPath::kVector)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_DecryptRows, vector_all_cores, CipherPath::kAuto)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

std::string HiddenText() {
  std::string text(1024, ' ');
  // The letters cycle a to z; for example, index 27 holds 'b'.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

void BM_WriteHiddenText(benchmark::State& state) {
  ImageProcessor processor(Picture());
  processor.SetAutoUndo(false);
  const std::string text = HiddenText();
  for (auto _ : state) benchmark::DoNotOptimize(processor.WriteHiddenText(text));
  // The rate here counts text bytes, not picture bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WriteHiddenText)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReadHiddenText(benchmark::State& state) {
  ImageProcessor processor(Picture());
  processor.SetAutoUndo(false);
  const std::string text = HiddenText();
  processor.WriteHiddenText(text);
  // The round trip is checked once before timing, so a text that does not read back ends the
  // benchmark with an error instead of timing a failed read.
  if (processor.ReadHiddenText() != text) {
    state.SkipWithError("hidden text did not read back");
    return;
  }
  for (auto _ : state) {
    const std::string read = processor.ReadHiddenText();
    benchmark::DoNotOptimize(read.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ReadHiddenText)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace quorrel

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
