// Loading a TIFF file of many one-pixel pages into a list: the time must grow
// with the page count, not with its square. Google Benchmark fits the
// complexity over 4,000 to 64,000 pages (BigO and RMS in the report), and
// BM_CopyPageBytes, a plain copy of the same files' bytes, is the baseline
// measured in the same run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/multi_image_io.h"
#include "imageio/thumbnail_list.h"

namespace {

void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}

// `pages` pages of one grey pixel each, uncompressed, little-endian.
std::vector<uint8_t> PagesFile(int pages) {
  constexpr uint32_t kEntries = 8;
  constexpr uint32_t kDirectoryBytes = 2 + kEntries * 12 + 4;
  std::vector<uint8_t> bytes = {'I', 'I', 42, 0};
  PutU32(bytes, 8);
  for (int k = 0; k < pages; ++k) {
    const uint32_t pixel = static_cast<uint32_t>(bytes.size()) + kDirectoryBytes;
    PutU16(bytes, kEntries);
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
      PutU16(bytes, tag);
      PutU16(bytes, type);
      PutU32(bytes, 1);
      PutU32(bytes, value);
    };
    entry(256, 4, 1);
    entry(257, 4, 1);
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, pixel);
    entry(278, 4, 1);
    entry(279, 4, 1);
    PutU32(bytes, k + 1 == pages ? 0 : pixel + 2);
    bytes.push_back(static_cast<uint8_t>(k));
    bytes.push_back(0);
  }
  return bytes;
}

std::string WritePagesFile(int pages) {
  const std::string path = "/tmp/quorrel-pages-bench-" + std::to_string(getpid()) + "-" +
                           std::to_string(pages) + ".tif";
  const std::vector<uint8_t> bytes = PagesFile(pages);
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::abort();
  }
  std::fclose(file);
  return path;
}

void BM_LoadTiffPages(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  const std::string path = WritePagesFile(pages);
  for (auto _ : state) {
    quorrel::ThumbnailList list;
    list.MultiImage().AddFramesFromFile(path);
    if (list.ItemCount() != pages) state.SkipWithError("pages lost");
  }
  unlink(path.c_str());
  state.SetComplexityN(pages);
  state.SetItemsProcessed(state.iterations() * pages);
}
BENCHMARK(BM_LoadTiffPages)
    ->RangeMultiplier(4)
    ->Range(4000, 64000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_CopyPageBytes(benchmark::State& state) {
  const std::vector<uint8_t> bytes = PagesFile(static_cast<int>(state.range(0)));
  std::vector<uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_CopyPageBytes)->RangeMultiplier(4)->Range(4000, 64000);

}  // namespace

BENCHMARK_MAIN();
