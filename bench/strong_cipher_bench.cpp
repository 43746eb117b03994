// Speed of the strong pixel cipher (AES-256-XTS) on a 24-megapixel picture,
// against copying the same bytes with memcpy in the same run; the Argon2id
// derivation of the master key on its own; the cipher mode guess; and the
// enciphered temporary files against plain file writes of the same bytes.
//
// Each cipher benchmark reports "of_memcpy": its bytes per second as a share
// of BM_Memcpy's, which runs first.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/cipher_mode_guess.h"
#include "bench/noise_picture.h"
#include "core/image_buffer.h"
#include "core/key_derivation.h"
#include "core/strong_cipher.h"
#include "core/temporary_file.h"

namespace quorrel {
namespace {

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr char kKeyText[] = "Bench key text 0123456789";

ImageBuffer& Picture() { return NoisePicture(kWidth, kHeight); }

int64_t PictureBytes() { return int64_t{kWidth} * 3 * kHeight; }

double memcpy_seconds_per_iteration = 0;

void SetShareOfMemcpy(benchmark::State& state, double seconds_per_iteration) {
  if (memcpy_seconds_per_iteration > 0 && seconds_per_iteration > 0) {
    state.counters["of_memcpy"] = memcpy_seconds_per_iteration / seconds_per_iteration;
  }
}

// Wall time of the iterations, measured here because the counters are
// set before the library has its own figures.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(PictureBytes());
  std::vector<uint8_t> source(bytes, 1);
  std::vector<uint8_t> target(bytes, 0);
  std::memcpy(target.data(), source.data(), bytes);  // fault the pages in
  const Stopwatch watch;
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  memcpy_seconds_per_iteration = watch.Seconds() / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * PictureBytes());
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

CipherOptions Options(CipherPath path) {
  CipherOptions options;
  options.path = path;
  return options;
}

void BM_StrongEncryptRows(benchmark::State& state, CipherPath path) {
  ImageBuffer& picture = Picture();
  const auto master = DeriveMasterKey(kKeyText);
  const Stopwatch watch;
  for (auto _ : state) StrongEncryptRows(picture, *master, nullptr, {}, Options(path));
  SetShareOfMemcpy(state, watch.Seconds() / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(state.iterations() * PictureBytes());
}

void BM_StrongDecryptRows(benchmark::State& state, CipherPath path) {
  ImageBuffer& picture = Picture();
  const auto master = DeriveMasterKey(kKeyText);
  const Stopwatch watch;
  for (auto _ : state) StrongDecryptRows(picture, *master, nullptr, {}, Options(path));
  SetShareOfMemcpy(state, watch.Seconds() / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(state.iterations() * PictureBytes());
}

BENCHMARK_CAPTURE(BM_StrongEncryptRows, one_thread, CipherPath::kPlain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_StrongEncryptRows, all_cores, CipherPath::kAuto)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_StrongDecryptRows, one_thread, CipherPath::kPlain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Argon2id at 64 MiB and 3 passes, the cache emptied before each run.
void BM_DeriveMasterKey(benchmark::State& state) {
  for (auto _ : state) {
    ForgetMasterKeys();
    benchmark::DoNotOptimize(DeriveMasterKey(kKeyText).get());
  }
}
BENCHMARK(BM_DeriveMasterKey)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mode guess on a picture without a record, key already derived.
void BM_GuessCipherMode(benchmark::State& state) {
  ImageBuffer& picture = Picture();
  DeriveMasterKey(kKeyText);
  for (auto _ : state) benchmark::DoNotOptimize(GuessCipherMode(picture, kKeyText));
}
BENCHMARK(BM_GuessCipherMode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writing the picture's bytes row by row into an enciphered temporary file
// and reading them back, against the same through a plain unlinked file in
// the same directory (pwrite and pread, no cipher).
constexpr size_t kRowBytes = size_t{kWidth} * 3;

void BM_TemporaryFileRoundTrip(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(PictureBytes());
  std::vector<uint8_t> data(bytes, 7);
  std::vector<uint8_t> back(bytes, 0);
  auto file = TemporaryFile::Create(bytes);
  if (!file) {
    state.SkipWithError("no temporary file");
    return;
  }
  for (auto _ : state) {
    for (size_t offset = 0; offset < bytes; offset += kRowBytes) {
      file->WriteAt(offset, data.data() + offset, kRowBytes);
    }
    for (size_t offset = 0; offset < bytes; offset += kRowBytes) {
      file->ReadAt(offset, back.data() + offset, kRowBytes);
    }
  }
  state.SetBytesProcessed(state.iterations() * PictureBytes() * 2);
}
BENCHMARK(BM_TemporaryFileRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainFileRoundTrip(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(PictureBytes());
  std::vector<uint8_t> data(bytes, 7);
  std::vector<uint8_t> back(bytes, 0);
  std::string path = TemporaryDirectory() + "/strong-bench-XXXXXX";
  const int descriptor = mkstemp(path.data());
  if (descriptor < 0) {
    state.SkipWithError("no plain file");
    return;
  }
  unlink(path.c_str());
  for (auto _ : state) {
    for (size_t offset = 0; offset < bytes; offset += kRowBytes) {
      benchmark::DoNotOptimize(
          pwrite(descriptor, data.data() + offset, kRowBytes, static_cast<off_t>(offset)));
    }
    for (size_t offset = 0; offset < bytes; offset += kRowBytes) {
      benchmark::DoNotOptimize(
          pread(descriptor, back.data() + offset, kRowBytes, static_cast<off_t>(offset)));
    }
  }
  close(descriptor);
  state.SetBytesProcessed(state.iterations() * PictureBytes() * 2);
}
BENCHMARK(BM_PlainFileRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorrel

BENCHMARK_MAIN();
