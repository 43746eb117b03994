// Pages our own TIFF sample decoder reads, next to libtiff's RGBA conversion
// of the same file into a plain buffer (the path those pages took before).
// What matters is the ratio of each pair, measured in the same run.
//
//   BM_ReadRgb16 / BM_ReadRgb16Library   (3000 x 2000, 16-bit RGB strips)
//   BM_ReadLab16 / BM_ReadLab16Library   (3000 x 2000, 16-bit CIE L*a*b*)

#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

namespace quorrel {
namespace {

// 6 million pixels of three 16-bit samples, 36,000,000 bytes of sample data per page.
constexpr uint32_t kWidth = 3000;
constexpr uint32_t kHeight = 2000;

// The path is for libtiff's reader, which opens files by name; the bytes are for ours, which reads
// from memory.
struct BenchFile {
  std::string path;
  std::vector<uint8_t> bytes;
};

// A 16-bit page of smooth gradients, written once to a temporary file.
BenchFile WritePage(uint16_t photometric) {
  BenchFile file;
  // The photometric value and the process id put the two pages, and concurrent runs, on separate
  // paths.
  file.path = "/tmp/quorrel_tiff_samples_bench_" + std::to_string(photometric) + "_" +
              std::to_string(::getpid()) + ".tif";
  TIFF* tiff = TIFFOpen(file.path.c_str(), "w");
  if (!tiff) std::abort();
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // 32 rows per strip makes 63 strips, the last holding 2000 - 62 * 32 = 16 rows.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 32);
  std::vector<uint16_t> row(kWidth * 3);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      // No value wraps: x * 21 reaches 62979, y * 32 reaches 63968 and (x + y) * 13 reaches 64974,
      // all below 65536.
      row[3 * x] = static_cast<uint16_t>(x * 21);
      row[3 * x + 1] = static_cast<uint16_t>(y * 32);
      row[3 * x + 2] = static_cast<uint16_t>((x + y) * 13);
    }
    // No compression tag is set, so libtiff stores the strips uncompressed.
    TIFFWriteScanline(tiff, row.data(), y, 0);
  }
  TIFFClose(tiff);
  std::ifstream in(file.path, std::ios::binary);
  // The file stays on disk because the library benchmark opens it by path; main removes it at the
  // end.
  file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return file;
}

// Written on first use and kept for the program, so each page is made once and never timed.
const BenchFile& Rgb16() {
  static const BenchFile file = WritePage(PHOTOMETRIC_RGB);
  return file;
}

const BenchFile& Lab16() {
  static const BenchFile file = WritePage(PHOTOMETRIC_CIELAB);
  return file;
}

void ReadOurs(benchmark::State& state, const BenchFile& file) {
  for (auto _ : state) {
    // The reader is opened from the in-memory bytes inside the loop, so header parsing is timed as
    // well.
    auto reader = OpenTiffPages(file.bytes);
    ImageBuffer picture;
    IOParams params;
    if (!reader->ReadPage(0, picture, params)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(picture.Scanline(0));
  }
  // Throughput is counted in file bytes, the same figure for both sides of a pair.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}

void ReadLibrary(benchmark::State& state, const BenchFile& file) {
  // One 32-bit RGBA value per pixel, allocated once outside the timed loop.
  std::vector<uint32_t> raster(static_cast<size_t>(kWidth) * kHeight);
  for (auto _ : state) {
    // Opening by path on each iteration puts the file reading into the library's time.
    TIFF* tiff = TIFFOpen(file.path.c_str(), "r");
    // The conversion produces 8-bit RGBA with the top row first; the final 0 tells it to carry on
    // past errors instead of stopping.
    if (!tiff || !TIFFReadRGBAImageOriented(tiff, kWidth, kHeight, raster.data(),
                                            ORIENTATION_TOPLEFT, 0)) {
      state.SkipWithError("libtiff read failed");
    }
    if (tiff) TIFFClose(tiff);
    benchmark::DoNotOptimize(raster.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes.size()));
}

void BM_ReadRgb16(benchmark::State& state) { ReadOurs(state, Rgb16()); }
void BM_ReadRgb16Library(benchmark::State& state) { ReadLibrary(state, Rgb16()); }
void BM_ReadLab16(benchmark::State& state) { ReadOurs(state, Lab16()); }
void BM_ReadLab16Library(benchmark::State& state) { ReadLibrary(state, Lab16()); }

BENCHMARK(BM_ReadRgb16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRgb16Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLab16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLab16Library)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorrel

// A custom main, so both temporary files are removed after every benchmark has run; if none used
// them, calling Rgb16 and Lab16 here writes them first.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::remove(quorrel::Rgb16().path.c_str());
  std::remove(quorrel::Lab16().path.c_str());
  return 0;
}
