// Cost of reaching rows through ImageBuffer::Scanline in each storage
// location, against walking the same bottom-up block with a plain pointer.
// Compare each Scanline figure with the Baseline figure of the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/image_buffer.h"

namespace quorrel {
namespace {

// Tall and narrow, so that the per-row cost shows rather than the bytes.
constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 200000;
constexpr int32_t kStride = kWidth * 3 + (4 - kWidth * 3 % 4) % 4;

std::unique_ptr<ImageBuffer> PictureIn(StorageLocation location) {
  auto picture = std::make_unique<ImageBuffer>();
  picture->SetFileThreshold(location == locTempFile ? 0 : UINT64_MAX);
  if (location == locDeviceBitmap) picture->MoveToLocation(locDeviceBitmap);
  picture->AllocateImage(kWidth, kHeight, px24RGB);
  picture->FillWith(0x123456);
  return picture;
}

// One byte of each row read and written, top row first.
void Baseline(benchmark::State& state) {
  std::vector<uint8_t> block(static_cast<size_t>(kStride) * kHeight, 1);
  uint8_t* const bottom = block.data();
  for (auto _ : state) {
    uint8_t* top = bottom + static_cast<ptrdiff_t>(kHeight - 1) * kStride;
    for (int32_t r = 0; r < kHeight; ++r) {
      uint8_t* row = top - static_cast<ptrdiff_t>(r) * kStride;
      row[0] = static_cast<uint8_t>(row[0] + 1);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kHeight);
}

void Scanline(benchmark::State& state) {
  const auto location = static_cast<StorageLocation>(state.range(0));
  std::unique_ptr<ImageBuffer> picture = PictureIn(location);
  ImageBuffer& buffer = *picture;
  for (auto _ : state) {
    for (int32_t r = 0; r < kHeight; ++r) {
      uint8_t* row = buffer.Scanline(r);
      row[0] = static_cast<uint8_t>(row[0] + 1);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kHeight);
  state.SetLabel(location == locInMemory ? "memory" : location == locTempFile ? "temp file"
                                                                               : "device bitmap");
}

BENCHMARK(Baseline);
BENCHMARK(Scanline)->Arg(locInMemory)->Arg(locDeviceBitmap)->Arg(locTempFile);

}  // namespace
}  // namespace quorrel

BENCHMARK_MAIN();
