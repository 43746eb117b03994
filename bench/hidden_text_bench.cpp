// Speed of hiding 50 KB of text in a 24-megapixel picture: the protected
// layout against the classic one, in the same run.
//
// BM_HideProcess runs quorrel-cli as a user would (read the BMP file, hide,
// write the BMP file); the protected run includes the Argon2id derivation
// of the key. BM_Write and BM_Read time the layouts alone on a picture in
// memory, the master key derived beforehand.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/noise_picture.h"
#include "core/image_buffer.h"
#include "core/image_processor.h"
#include "core/key_derivation.h"
#include "core/protected_hidden_data.h"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kWidth = 6000;
constexpr int32_t kHeight = 4000;
constexpr size_t kTextBytes = 50 * 1024;
constexpr char kKeyText[] = "bench key text";

std::string Text() {
  std::string text(kTextBytes, '\0');
  std::mt19937 random(2);
  for (char& c : text) c = static_cast<char>('a' + random() % 26);
  return text;
}

// A temporary folder with the picture as a BMP file, the text and a key file.
struct Files {
  Files() {
    std::string pattern = (fs::temp_directory_path() / "hidden-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    const uint32_t stride = (kWidth * 3 + 3) / 4 * 4;
    const uint32_t image_size = stride * kHeight;
    std::string header = "BM";
    auto put = [&header](uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>(value >> (8 * i)));
    };
    put(54 + image_size, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put(kWidth, 4);
    put(kHeight, 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(image_size, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    std::ofstream bmp(dir / "picture.bmp", std::ios::binary);
    bmp << header;
    std::vector<char> row(stride);
    std::mt19937 random(1);
    for (int y = 0; y < kHeight; ++y) {
      for (char& byte : row) byte = static_cast<char>(random());
      bmp.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    std::ofstream(dir / "text.txt", std::ios::binary) << Text();
    std::ofstream(dir / "key.txt", std::ios::binary) << kKeyText << "\n";
  }
  ~Files() { fs::remove_all(dir); }
  fs::path dir;
};

Files& SharedFiles() {
  static Files files;
  return files;
}

// quorrel-cli beside this program's folder in the build tree.
std::string CliPath() {
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "cli" / "quorrel-cli")
      .string();
}

void RunCli(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::vector<char*> argv;
    const std::string cli = CliPath();
    argv.push_back(const_cast<char*>(cli.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(cli.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void BM_HideProcess(benchmark::State& state) {
  const bool protect = state.range(0) != 0;
  Files& files = SharedFiles();
  std::vector<std::string> args = {"hide", "--quiet", "--text-file",
                                   (files.dir / "text.txt").string()};
  if (protect) {
    args.push_back("-K");
    args.push_back((files.dir / "key.txt").string());
  }
  args.push_back((files.dir / "picture.bmp").string());
  args.push_back("-o");
  args.push_back((files.dir / "hidden.bmp").string());
  // The program's own processor time besides the wall time: on a busy
  // machine the wall time mostly says how long it waited for a core.
  struct rusage before {};
  getrusage(RUSAGE_CHILDREN, &before);
  for (auto _ : state) RunCli(args);
  struct rusage after {};
  getrusage(RUSAGE_CHILDREN, &after);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                     seconds(before.ru_stime);
  state.counters["child_cpu_ms"] = 1000 * cpu / static_cast<double>(state.iterations());
  state.SetLabel(protect ? "protected" : "classic");
}
BENCHMARK(BM_HideProcess)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

ImageBuffer& Picture() { return NoisePicture(kWidth, kHeight); }

void BM_Write(benchmark::State& state) {
  const bool protect = state.range(0) != 0;
  const std::string text = Text();
  const auto key = DeriveMasterKey(kKeyText);
  ImageBuffer& picture = Picture();
  ImageProcessor processor(picture);
  for (auto _ : state) {
    if (protect) {
      WriteProtectedPayload(picture, *key, HiddenPayload{hkText, {}, text});
    } else {
      processor.WriteHiddenText(text);
    }
  }
  state.SetLabel(protect ? "protected" : "classic");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Read(benchmark::State& state) {
  const bool protect = state.range(0) != 0;
  const std::string text = Text();
  const auto key = DeriveMasterKey(kKeyText);
  ImageBuffer& picture = Picture();
  ImageProcessor processor(picture);
  if (protect) {
    WriteProtectedPayload(picture, *key, HiddenPayload{hkText, {}, text});
  } else {
    processor.WriteHiddenText(text);
  }
  for (auto _ : state) {
    if (protect) {
      benchmark::DoNotOptimize(ReadProtectedPayload(picture, *key));
    } else {
      benchmark::DoNotOptimize(processor.ReadHiddenText());
    }
  }
  state.SetLabel(protect ? "protected" : "classic");
}
BENCHMARK(BM_Read)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorrel

BENCHMARK_MAIN();
