// Loading a 6000 x 4000 picture: our decoders next to the same library
// decoding the same bytes into a plain buffer. The baseline is the floor;
// what matters is the ratio of each pair measured in the same run.
//
//   BM_LoadJpeg / BM_LoadJpegLibrary
//   BM_LoadPng  / BM_LoadPngLibrary
//   BM_LoadTiff / BM_LoadTiffLibrary   (LZW strips, 8-bit RGB)

#include <benchmark/benchmark.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

namespace quorrel {
namespace {

// The picture is 24 million pixels, 72,000,000 bytes of interleaved RGB, so the setup cost of each
// call is a small part of each decode.
constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;

// A photograph stand-in: smooth gradients with grain, RGB interleaved.
const std::vector<uint8_t>& Pixels() {
  // Built on the first call only and kept for the whole program, so the three encoders share one
  // set of pixels and none of this work falls inside a timed loop.
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    // A fixed seed makes the grain, and so every encoded file, identical from run to run.
    std::minstd_rand random(12345);
    size_t i = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        // random() % 9 lies in 0..8, so grain lies in -4..4.
        const int grain = static_cast<int>(random() % 9) - 4;
        // Red rises across the width: x * 255 / 6000 is 0 at x = 0 and 254 at x = 5999, and the
        // clamp keeps the grain from pushing a value outside 0..255.
        rgb[i++] = static_cast<uint8_t>(std::clamp<int>(static_cast<int>(x * 255 / kWidth) + grain, 0, 255));
        // Green rises down the height in the same way, from 0 on the first row to 254 at y = 3999.
        rgb[i++] = static_cast<uint8_t>(std::clamp<int>(static_cast<int>(y * 255 / kHeight) + grain, 0, 255));
        // Blue repeats every 512 steps along the diagonal: x + y = 700 gives 700 % 512 = 188, and
        // 188 / 2 = 94.
        rgb[i++] = static_cast<uint8_t>(std::clamp<int>(static_cast<int>((x + y) % 512 / 2) + grain, 0, 255));
      }
    }
    return rgb;
  }();
  return pixels;
}

// Encodes the pixels once at quality 90 into a buffer that jpeg_mem_dest allocates and grows, then
// keeps a copy in a vector for the rest of the program.
const std::vector<uint8_t>& JpegFile() {
  static const std::vector<uint8_t> file = [] {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::vector<uint8_t>& rgb = Pixels();
    // next_scanline advances with each jpeg_write_scanlines call, so rows go in top to bottom
    // until all 4000 are written.
    while (info.next_scanline < kHeight) {
      // JSAMPROW is a non-const pointer, hence the const_cast; the compressor only reads input
      // rows.
      JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<size_t>(info.next_scanline) * kWidth * 3);
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied out before the compressor is destroyed, and the buffer from
    // jpeg_mem_dest is then released with free because the caller owns it.
    std::vector<uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return bytes;
  }();
  return file;
}

// The libpng write callback: the I/O pointer is the vector given to png_set_write_fn, and each
// block of output is appended to it.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

const std::vector<uint8_t>& PngFile() {
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Any libpng error longjmps back here, and the program aborts rather than benchmark a broken
    // file.
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(png, &bytes, AppendBytes, nullptr);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::vector<uint8_t>& rgb = Pixels();
    for (uint32_t y = 0; y < kHeight; ++y) {
      png_write_row(png, rgb.data() + static_cast<size_t>(y) * kWidth * 3);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
  }();
  return file;
}

const std::vector<uint8_t>& TiffFile() {
  static const std::vector<uint8_t> file = [] {
    // libtiff writes through a file, so the page goes to a path made unique by the process id, is
    // read back into memory and is then removed.
    const std::string path = "/tmp/quorrel_load_bench_" + std::to_string(::getpid()) + ".tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) std::abort();
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Passing 0 lets libtiff choose the rows per strip from its default strip size.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    const std::vector<uint8_t>& rgb = Pixels();
    // TIFFWriteScanline takes a non-const pointer and the shared pixels are const, so each row is
    // copied into this writable buffer first.
    std::vector<uint8_t> row(static_cast<size_t>(kWidth) * 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
      std::memcpy(row.data(), rgb.data() + static_cast<size_t>(y) * kWidth * 3, row.size());
      TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    TIFFClose(tiff);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::remove(path.c_str());
    return bytes;
  }();
  return file;
}

// --- Ours ---------------------------------------------------------------------------

void BM_LoadJpeg(benchmark::State& state) {
  // Fetched before the loop, so the one-time encoding is never timed.
  const std::vector<uint8_t>& file = JpegFile();
  for (auto _ : state) {
    // A fresh picture and parameters each iteration, so allocating the picture is part of the
    // measured load, just as the library baselines allocate their buffers.
    ImageBuffer picture;
    IOParams params;
    if (!ReadJpeg(file, picture, params)) state.SkipWithError("decoding failed");
    // Passing the last row's address to DoNotOptimize keeps the decode from being discarded as
    // unused.
    benchmark::DoNotOptimize(picture.Scanline(kHeight - 1));
  }
}

void BM_LoadPng(benchmark::State& state) {
  const std::vector<uint8_t>& file = PngFile();
  for (auto _ : state) {
    ImageBuffer picture;
    IOParams params;
    if (!ReadPng(file, picture, params)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(picture.Scanline(kHeight - 1));
  }
}

void BM_LoadTiff(benchmark::State& state) {
  const std::vector<uint8_t>& file = TiffFile();
  for (auto _ : state) {
    // The reader is opened inside the loop, so parsing the header and directory is timed along
    // with the decode of page 0.
    auto reader = OpenTiffPages(file);
    ImageBuffer picture;
    IOParams params;
    if (!reader || !reader->ReadPage(0, picture, params)) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(picture.Scanline(kHeight - 1));
  }
}

// --- The libraries alone, into a plain buffer ---------------------------------------------

void BM_LoadJpegLibrary(benchmark::State& state) {
  const std::vector<uint8_t>& file = JpegFile();
  for (auto _ : state) {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // Bytes per output row, 6000 * 3 = 18000 for this RGB file; the buffer holds every row back to
    // back.
    const size_t stride = static_cast<size_t>(info.output_width) * info.output_components;
    std::vector<uint8_t> pixels(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
      JSAMPROW rows[16];
      // rec_outbuf_height is the number of rows libjpeg prefers per call; it is capped at 16 to
      // fit rows[].
      const int count = std::min<int>(info.rec_outbuf_height, 16);
      for (int i = 0; i < count; ++i) {
        // Pointers past the last row are clamped to it so none points outside the buffer: at
        // output_scanline 3999 with count 2, the second pointer would be row 4000 and becomes row
        // 3999.
        rows[i] = pixels.data() + std::min(info.output_scanline + i, info.output_height - 1) * stride;
      }
      // The call writes at most the rows that remain and advances output_scanline by that many,
      // which ends the loop.
      jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count));
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.data());
  }
}

struct PngSource {
  const std::vector<uint8_t>* file;
  size_t position;
};

void ReadPngSource(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // Comparing against size - position cannot wrap because position never passes size; a short file
  // raises png_error, which longjmps to the caller's setjmp and aborts.
  if (length > source->file->size() - source->position) png_error(png, "short");
  std::memcpy(out, source->file->data() + source->position, length);
  source->position += length;
}

void BM_LoadPngLibrary(benchmark::State& state) {
  const std::vector<uint8_t>& file = PngFile();
  for (auto _ : state) {
    // A new source at position 0 each iteration, since every decode starts from the file's first
    // byte.
    PngSource source{&file, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_read_fn(png, &source, ReadPngSource);
    png_read_info(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    const uint32_t height = png_get_image_height(png, info);
    std::vector<uint8_t> pixels(stride * height);
    // The file is written without interlacing, so a null display row is enough and rows land one
    // by one in the contiguous buffer.
    for (uint32_t y = 0; y < height; ++y) png_read_row(png, pixels.data() + y * stride, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}

// Cursor for libtiff's client callbacks; the position is 64-bit to match toff_t offsets.
struct TiffSource {
  const std::vector<uint8_t>* file;
  uint64_t position;
};

// Copies up to size bytes from the cursor and returns how many it copied; a position at or past
// the end gives 0.
tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* source = static_cast<TiffSource*>(handle);
  const uint64_t available = source->position < source->file->size() ? source->file->size() - source->position : 0;
  const uint64_t count = std::min<uint64_t>(available, static_cast<uint64_t>(size));
  std::memcpy(buffer, source->file->data() + source->position, count);
  source->position += count;
  return static_cast<tmsize_t>(count);
}
// Writes always return -1; the handle is opened only for reading.
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
// Moves the cursor without bounds checks; a position beyond the end makes TiffRead return 0.
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  if (whence == SEEK_SET) source->position = offset;
  if (whence == SEEK_CUR) source->position += offset;
  if (whence == SEEK_END) source->position = source->file->size() + offset;
  return source->position;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->file->size(); }
// Returning 1 reports the file as mapped, so libtiff may take strip data straight from the
// vector's memory instead of through TiffRead.
int TiffMap(thandle_t handle, void** base, toff_t* size) {
  auto* source = static_cast<TiffSource*>(handle);
  *base = const_cast<uint8_t*>(source->file->data());
  *size = source->file->size();
  return 1;
}
// Nothing to release, since the vector owns the memory.
void TiffUnmap(thandle_t, void*, toff_t) {}

void BM_LoadTiffLibrary(benchmark::State& state) {
  const std::vector<uint8_t>& file = TiffFile();
  for (auto _ : state) {
    TiffSource source{&file, 0};
    TIFF* tiff = TIFFClientOpen("memory", "r", &source, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                TiffMap, TiffUnmap);
    if (!tiff) std::abort();
    // TIFFStripSize is the size of a full strip; the last strip may hold fewer rows, and
    // TIFFReadEncodedStrip returns the bytes it actually decoded, which offset adds up.
    const tmsize_t strip_bytes = TIFFStripSize(tiff);
    const uint32_t strips = TIFFNumberOfStrips(tiff);
    std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 3);
    size_t offset = 0;
    for (uint32_t strip = 0; strip < strips; ++strip) {
      const tmsize_t got = TIFFReadEncodedStrip(tiff, strip, pixels.data() + offset,
                                                std::min<tmsize_t>(strip_bytes, pixels.size() - offset));
      if (got < 0) std::abort();
      offset += static_cast<size_t>(got);
    }
    TIFFClose(tiff);
    benchmark::DoNotOptimize(pixels.data());
  }
}

// Every load benchmark reports milliseconds over three repetitions, and only the aggregates of
// those repetitions are printed.
#define QUORREL_LOAD_BENCHMARK(name) \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)

// Each decoder is registered next to its library baseline, so every pair appears together in the
// report.
QUORREL_LOAD_BENCHMARK(BM_LoadJpeg);
QUORREL_LOAD_BENCHMARK(BM_LoadJpegLibrary);
QUORREL_LOAD_BENCHMARK(BM_LoadPng);
QUORREL_LOAD_BENCHMARK(BM_LoadPngLibrary);
QUORREL_LOAD_BENCHMARK(BM_LoadTiff);
QUORREL_LOAD_BENCHMARK(BM_LoadTiffLibrary);

}  // namespace
}  // namespace quorrel

BENCHMARK_MAIN();
