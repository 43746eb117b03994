// Writers on a 6000 x 4000 picture, each beside a baseline measured in the
// same run: a plain write of the same file bytes for TIFF and BMP, and the
// codec library called directly with the same settings for PNG and JPEG.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/byte_stream.h"
#include "imageio/formats/writers.h"
#include "imageio/io_params.h"

namespace quorrel {
namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;

// A photograph-like picture: smooth gradients with a little noise, so the
// compressors meet neither flat nor random data.
ImageBuffer& Picture() {
  // Built on the first call and kept for the whole run, so every benchmark here encodes the same
  // pixels and the cost of making them falls outside all timings.
  static ImageBuffer* picture = [] {
    auto* p = new ImageBuffer(kWidth, kHeight, px24RGB);
    uint32_t state = 1;
    for (int32_t r = 0; r < kHeight; ++r) {
      uint8_t* row = p->Scanline(r);
      for (int32_t x = 0; x < kWidth; ++x) {
        state = state * 1103515245u + 12345u;
        // The noise is bits 16 to 18 of the running state, 0 to 7. At x = 48, r = 32 and noise 3,
        // each of the three bytes is 2 + 3 = 5. The mask wraps the top end: at x = 5999, 249 + 7 =
        // 256 becomes 0.
        int noise = static_cast<int>((state >> 16) & 7);
        row[3 * x] = static_cast<uint8_t>((x / 24 + noise) & 0xFF);
        row[3 * x + 1] = static_cast<uint8_t>((r / 16 + noise) & 0xFF);
        row[3 * x + 2] = static_cast<uint8_t>(((x + r) / 40 + noise) & 0xFF);
      }
    }
    return p;
  }();
  return *picture;
}

// Every file-writing benchmark writes to this one path; main unlinks it once all have run.
const std::string kPath = "/tmp/quorrel-write-bench.out";

// O_TRUNC makes each iteration start from an empty file, so none writes over bytes left by the one
// before.
int OpenTruncated() { return open(kPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644); }

// The file bytes a writer makes, for the plain-write baselines.
std::vector<uint8_t> FileBytes(WriterFunction write) {
  // The writer runs once into memory, so the plain-write baseline puts exactly the bytes the
  // writer would have written.
  MemoryStream out;
  write(out, Picture(), IOParams{});
  return out.bytes();
}

// Times encoding and file writing together. A writer exception or a failed Flush skips the
// benchmark with its message instead of ending the run.
void WriteToFile(benchmark::State& state, WriterFunction write) {
  ImageBuffer& picture = Picture();
  uint64_t bytes = 0;
  for (auto _ : state) {
    int fd = OpenTruncated();
    {
      // The inner scope destroys the stream before close(fd), so the stream is finished with the
      // descriptor before it is closed.
      FileStream out(fd);
      try {
        write(out, picture, IOParams{});
        if (!out.Flush()) state.SkipWithError("write failed");
      } catch (const std::exception& error) {
        state.SkipWithError(error.what());
      }
      // Only the last iteration's size is kept, so throughput is that size times the iteration
      // count: 3 iterations of a 10 MB file report 30 MB.
      bytes = out.Size();
    }
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The same descriptor handling as WriteToFile, with no encoder, so the difference between the pair
// is the writer's own work.
void PlainWrite(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  for (auto _ : state) {
    int fd = OpenTruncated();
    size_t done = 0;
    // write may take fewer bytes than asked, so it is called again from where it stopped; an error
    // or a zero return stops the file early.
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// A floor for all writers: every row's bytes copied with no encoding and no I/O, RowStride bytes
// per row.
void BM_MemcpyPixels(benchmark::State& state) {
  ImageBuffer& picture = Picture();
  std::vector<uint8_t> copy(static_cast<size_t>(picture.RowStride()) * kHeight);
  for (auto _ : state) {
    for (int32_t r = 0; r < kHeight; ++r)
      std::memcpy(copy.data() + static_cast<size_t>(r) * picture.RowStride(), picture.Scanline(r),
                  picture.RowStride());
    // Keeps the compiler from removing copies whose result is never read.
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * copy.size()));
}

void BM_WriteTiff(benchmark::State& state) { WriteToFile(state, WriteTiff); }
void BM_PlainWriteOfTiffBytes(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = FileBytes(WriteTiff);
  PlainWrite(state, bytes);
}
void BM_WriteBmp(benchmark::State& state) { WriteToFile(state, WriteBmp); }
void BM_PlainWriteOfBmpBytes(benchmark::State& state) {
  static const std::vector<uint8_t> bytes = FileBytes(WriteBmp);
  PlainWrite(state, bytes);
}

// Writes to memory, like BM_LibpngDirect, so the pair compares encoding alone without disk time.
void BM_WritePng(benchmark::State& state) {
  for (auto _ : state) {
    MemoryStream out;
    WritePng(out, Picture(), IOParams{});
    benchmark::DoNotOptimize(out.bytes().data());
  }
}

// libpng's write callback: each block it emits is appended to the vector given to
// png_set_write_fn.
void AppendPng(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void FlushPng(png_structp) {}

// libpng alone with the writer's settings: RGB, filter None, level 5,
// pHYs and bKGD, rows handed over as blue, green, red.
void BM_LibpngDirect(benchmark::State& state) {
  ImageBuffer& picture = Picture();
  for (auto _ : state) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on an error; the structures are freed and the loop left, since the
    // jump buffer is no longer valid.
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng failed");
      png_destroy_write_struct(&png, &info);
      break;
    }
    png_set_write_fn(png, &out, AppendPng, FlushPng);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(png, info, 0, 0, PNG_RESOLUTION_METER);
    png_color_16 background{};
    png_set_bKGD(png, info, &background);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 5);
    png_write_info(png, info);
    // Scanlines are handed to libpng straight from the picture without a copy, and this makes
    // libpng reorder each pixel's bytes itself.
    png_set_bgr(png);
    for (int32_t r = 0; r < kHeight; ++r) png_write_row(png, picture.Scanline(r));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_WriteJpeg(benchmark::State& state) {
  for (auto _ : state) {
    MemoryStream out;
    WriteJpeg(out, Picture(), IOParams{});
    benchmark::DoNotOptimize(out.bytes().data());
  }
}

// libjpeg alone with the writer's settings, into memory.
void BM_LibjpegDirect(benchmark::State& state) {
  ImageBuffer& picture = Picture();
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    // Set before jpeg_set_defaults, which chooses its defaults from in_color_space. This lets the
    // scanlines go in without reordering.
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    jpeg_set_quality(&cinfo, 80, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    // The first component gets 2 x 2 sampling while the others keep the default of 1, so colour is
    // stored at half resolution both ways.
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    // Unit 1 makes the densities that follow dots per inch.
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = 300;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      // next_scanline advances by one with each call, since each call passes one row.
      JSAMPROW row = picture.Scanline(static_cast<int32_t>(cinfo.next_scanline));
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    benchmark::DoNotOptimize(buffer);
    // jpeg_mem_dest allocated this buffer, and freeing it inside the loop keeps that cost in the
    // timing.
    free(buffer);
  }
}

// Each benchmark is repeated three times, and only the aggregates across the repetitions are
// printed.
#define QUORREL_WRITE_BENCH(name)                                                  \
  BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)

QUORREL_WRITE_BENCH(BM_MemcpyPixels);
QUORREL_WRITE_BENCH(BM_PlainWriteOfTiffBytes);
QUORREL_WRITE_BENCH(BM_WriteTiff);
QUORREL_WRITE_BENCH(BM_PlainWriteOfBmpBytes);
QUORREL_WRITE_BENCH(BM_WriteBmp);
// The codec pairs run a fixed number of iterations, so each benchmark and its direct-library
// baseline do the same number of encodes.
QUORREL_WRITE_BENCH(BM_LibpngDirect)->Iterations(2);
QUORREL_WRITE_BENCH(BM_WritePng)->Iterations(2);
QUORREL_WRITE_BENCH(BM_LibjpegDirect)->Iterations(3);
QUORREL_WRITE_BENCH(BM_WriteJpeg)->Iterations(3);

}  // namespace
}  // namespace quorrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(quorrel::kPath.c_str());
  return 0;
}
