// End-to-end tests of quorrel-cli: each runs the built program on small
// files made here and checks its exit status, its output and the files it
// leaves behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/session.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Result of one run: `status` is the exit code, or -1 when the program did not end through a
// normal exit (for example, it was killed by a signal); `out` and `err` hold everything written to
// standard output and standard error.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, because
// the iterators of a failed stream meet at once.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates or creates the file and writes the bytes unchanged; binary mode keeps "\r\n" and zero
// bytes as given.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A 24-bit bottom-up BMP with a 40-byte information header; byte(x, y) gives
// the byte at offset x of row y.
template <typename ByteAt>
std::string BmpWith(int width, int height, ByteAt byte) {
  // Each row is padded to a multiple of 4 bytes: width 31 gives 93 bytes of pixels, and (93 + 3) /
  // 4 * 4 = 96, so height 17 gives an image size of 1632.
  const int stride = (width * 3 + 3) / 4 * 4;
  const uint32_t image_size = static_cast<uint32_t>(stride * height);
  std::string bytes;
  auto put16 = [&](uint32_t v) { bytes.push_back(char(v & 0xFF)); bytes.push_back(char(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
  // The "BM" signature and three 32-bit fields make a 14-byte file header; with the 40-byte
  // information header the pixels start at offset 54.
  bytes += "BM";
  // Total file size, e.g. 54 + 1632 = 1686 for 31 x 17.
  put32(54 + image_size);
  put32(0);
  put32(54);
  put32(40);
  put32(static_cast<uint32_t>(width));
  put32(static_cast<uint32_t>(height));
  put16(1);
  put16(24);
  put32(0);
  put32(image_size);
  put32(2835);
  put32(2835);
  put32(0);
  put32(0);
  // Rows are stored bottom-up, so the last row y = height - 1 is written first, while byte() still
  // sees top-down row numbers.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < stride; ++x) {
      // Offsets past width * 3 are the row padding and are always zero.
      bytes.push_back(x < width * 3 ? char(byte(x, y)) : '\0');
    }
  }
  return bytes;
}

// Little-endian byte writers for the hand-made files below.
void Put16(std::string& bytes, uint32_t v) {
  bytes.push_back(char(v & 0xFF));
  bytes.push_back(char((v >> 8) & 0xFF));
}
void Put32(std::string& bytes, uint32_t v) {
  Put16(bytes, v & 0xFFFF);
  Put16(bytes, v >> 16);
}

// A TIFF file of 1 x 1 grey pages in turn, one sample each of the given
// bits and sample format (1 integer, 3 floating point); each page is its
// directory followed by its two-byte strip.
std::string TiffBytes(const std::vector<std::pair<uint32_t, uint32_t>>& pages) {
  // One 12-byte directory entry: tag, type, a count that is always 1, and the value field.
  struct Entry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG
    uint32_t value;
  };
  // 2 bytes of entry count, 10 entries of 12 bytes and a 4-byte next-directory offset give 126
  // bytes; each page adds its 2-byte strip, giving 128.
  constexpr uint32_t kDirectoryBytes = 2 + 10 * 12 + 4;
  constexpr uint32_t kPageBytes = kDirectoryBytes + 2;
  // Little-endian TIFF header whose first directory sits at offset 8, right after it.
  std::string bytes = "II*";
  bytes.push_back('\0');
  Put32(bytes, 8);
  for (size_t i = 0; i < pages.size(); ++i) {
    // Page i starts at 8 + i * 128. For two pages, page 0's directory is at 8 with its strip at
    // 134, and page 1's directory is at 136 with its strip at 262.
    const uint32_t at = 8 + static_cast<uint32_t>(i) * kPageBytes;
    // The second page pair element goes into the bits-per-sample entry and the third into the
    // sample-format entry. The strip offset points just past this page's directory.
    const Entry entries[] = {{256, 3, 1}, {257, 3, 1}, {258, 3, pages[i].first}, {259, 3, 1},
                             {262, 3, 1}, {273, 4, at + kDirectoryBytes},     {277, 3, 1},
                             {278, 3, 1}, {279, 4, 2}, {339, 3, pages[i].second}};
    // The entry count, always 10 here.
    Put16(bytes, std::size(entries));
    for (const Entry& e : entries) {
      Put16(bytes, e.tag);
      Put16(bytes, e.type);
      // Every entry holds a single value.
      Put32(bytes, 1);
      // A SHORT value is left-aligned in the 4-byte value field: its two bytes first, then two
      // zero bytes.
      if (e.type == 3) {
        Put16(bytes, e.value);
        Put16(bytes, 0);
      } else {
        Put32(bytes, e.value);
      }
    }
    // Links each directory to the next page's; 0 after the last page ends the chain.
    Put32(bytes, i + 1 < pages.size() ? at + kPageBytes : 0);
    // The page's two strip bytes, the same for every page; the length is given because the literal
    // is not a C string.
    bytes += std::string("\x12\x34", 2);
  }
  return bytes;
}

// A DICOM file in explicit VR little endian; `transfer_syntax` is padded
// as the standard wants. The image is `frames` frames of 2 x 2 grey of 8
// bits whose pixel data holds `pixel_bytes` bytes.
std::string DicomBytes(std::string transfer_syntax, int frames, uint32_t pixel_bytes) {
  // A 128-byte zero preamble followed by the "DICM" marker opens the file, with data elements
  // following straight after.
  std::string bytes(128, '\0');
  bytes += "DICM";
  // Writes one explicit-VR element: group, element number, the two VR letters, a length and the
  // value.
  auto element = [&](uint16_t group, uint16_t number, const char* vr, const std::string& value) {
    Put16(bytes, group);
    Put16(bytes, number);
    bytes += vr;
    // An OB element has two reserved zero bytes and a 32-bit length; every other VR used here has
    // a 16-bit length.
    if (std::string(vr) == "OB") {
      Put16(bytes, 0);
      Put32(bytes, static_cast<uint32_t>(value.size()));
    } else {
      Put16(bytes, static_cast<uint32_t>(value.size()));
    }
    bytes += value;
  };
  auto us = [](uint32_t v) {
    std::string value;
    Put16(value, v);
    return value;
  };
  // Values must have even length. The 19-character syntax string gets a trailing zero byte and
  // becomes 20 bytes.
  if (transfer_syntax.size() % 2 != 0) transfer_syntax.push_back('\0');
  element(0x0002, 0x0010, "UI", transfer_syntax);
  element(0x0028, 0x0002, "US", us(1));
  element(0x0028, 0x0004, "CS", "MONOCHROME2 ");
  // Odd-length number strings get a trailing space: 1 becomes "1 ", and 2 becomes "2 ".
  std::string frame_count = std::to_string(frames);
  if (frame_count.size() % 2 != 0) frame_count.push_back(' ');
  element(0x0028, 0x0008, "IS", frame_count);
  element(0x0028, 0x0010, "US", us(2));
  element(0x0028, 0x0011, "US", us(2));
  element(0x0028, 0x0100, "US", us(8));
  element(0x0028, 0x0101, "US", us(8));
  element(0x0028, 0x0102, "US", us(7));
  element(0x0028, 0x0103, "US", us(0));
  // Each frame is 2 x 2 pixels of one byte, so a full image needs 4 * frames bytes. For example, 1
  // frame with 2 bytes or 2 frames with 6 bytes leaves the last frame short, while 2 frames with 8
  // bytes is exact.
  element(0x7FE0, 0x0010, "OB", std::string(pixel_bytes, '\x40'));
  return bytes;
}

// A deterministic byte ramp. Different seeds shift every byte, so pictures of the same size still
// differ: at x = 0, y = 0, seed 1 gives 29 and seed 2 gives 58.
std::string BmpBytes(int width, int height, int seed) {
  return BmpWith(width, height,
                 [seed](int x, int y) { return (x * 5 + y * 11 + seed * 29) & 0xFF; });
}

// Smooth waves with no period of whole 8-byte blocks, like a photograph (a
// regular pattern still looks like a picture under a wrong classic key).
std::string PhotoBmpBytes(int width, int height) {
  return BmpWith(width, height, [](int x, int y) {
    // `x` is a byte offset in the row, so x / 3 is the pixel and x % 3 its channel.
    const int pixel = x / 3;
    const int channel = x % 3;
    // sin + cos lies in [-2, 2], so each byte falls in 128 ± 120, that is [8, 248], and never
    // wraps.
    return static_cast<int>(128 + 60 * (std::sin(pixel * 0.031 * (channel + 1) + y * 0.017) +
                                        std::cos(pixel * 0.011 - y * 0.029 * (channel + 2))));
  });
}

std::string PpmBytes(int width, int height, int seed) {
  // Binary PPM header with 8-bit samples, e.g. "P6\n20 12\n255\n".
  std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  // Writes width * height * 3 sample bytes (720 for 20 x 12), each (i * 3 + seed * 17) & 0xFF.
  for (int i = 0; i < width * height * 3; ++i) bytes.push_back(char((i * 3 + seed * 17) & 0xFF));
  return bytes;
}

// Each test gets a fresh temporary folder holding a.bmp (31 x 17), b.ppm (20 x 12) and key.txt,
// and runs the program as a child process.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place and returns null on failure; ASSERT then ends SetUp and
    // the test is not run.
    std::string pattern = (fs::temp_directory_path() / "cli-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    WriteFile(Path("a.bmp"), BmpBytes(31, 17, 1));
    WriteFile(Path("b.ppm"), PpmBytes(20, 12, 2));
    // The key file ends in "\r\n". The tests that type "s3cret key\n" expect the same results as
    // this file, so the line ending is not part of the key.
    WriteFile(Path("key.txt"), "s3cret key\r\n");
  }
  // Removes the folder together with every output the test made.
  void TearDown() override { fs::remove_all(dir_); }

  // Every file name a test uses lives inside the fixture's folder.
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs quorrel-cli with `args`; standard input comes from `input`, so
  // it is never a terminal, nor are standard output and error.
  RunResult Run(const std::vector<std::string>& args, const std::string& input = "") const {
    // The dot-names hold the child's standard streams. They are deleted after the run, so
    // FilesInDir never lists them.
    const fs::path in_path = dir_ / ".stdin";
    const fs::path out_path = dir_ / ".stdout";
    const fs::path err_path = dir_ / ".stderr";
    // Standard input is always a regular file, even when empty, so the program sees end of file
    // rather than a terminal.
    WriteFile(in_path, input);
    // The child replaces itself with the program; the parent blocks until it ends.
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open(in_path.c_str(), O_RDONLY);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Points descriptors 0, 1 and 2 at the three files before exec, so the program inherits
      // them.
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(QUORREL_CLI_PATH));
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      // argv[0] is the program path and the list ends with a null. If execv returns it has failed,
      // and _exit(127) ends the child without running the test process's exit handlers, so the
      // parent sees status 127.
      execv(QUORREL_CLI_PATH, argv.data());
      _exit(127);
    }
    int wait_status = 0;
    // The output files are read only after the child is gone, so they are complete.
    waitpid(pid, &wait_status, 0);
    RunResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = ReadFile(out_path);
    result.err = ReadFile(err_path);
    // Removing the stream files keeps the folder holding only what the program and the test wrote.
    fs::remove(in_path);
    fs::remove(out_path);
    fs::remove(err_path);
    return result;
  }

  // A run that must succeed silently on standard error.
  std::string Succeed(const std::vector<std::string>& args, const std::string& input = "") const {
    // EXPECT rather than ASSERT lets the caller carry on and use the output; on failure the
    // program's error text is printed with the message.
    const RunResult result = Run(args, input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    return result.out;
  }

  // Runs quorrel-cli with standard error on a terminal; returns what the
  // terminal received and sets *status. With `typed`, standard input is the
  // terminal too, and `typed` is entered once the program prompts.
  std::string RunOnTerminal(const std::vector<std::string>& args, int* status,
                            const std::string& typed = "") const {
    // An empty `typed` means no answers, so standard input becomes /dev/null; otherwise the one
    // answer waits for the "Key: " prompt.
    if (typed.empty()) return RunOnTerminal(args, status, std::vector<Answer>{});
    return RunOnTerminal(args, status, std::vector<Answer>{{"Key: ", typed}});
  }

  // A line to type once the terminal shows `prompt`.
  struct Answer {
    std::string prompt;
    std::string typed;
  };

  // As above, answering each prompt in turn.
  std::string RunOnTerminal(const std::vector<std::string>& args, int* status,
                            const std::vector<Answer>& answers) const {
    // master is the parent's end; the program gets the slave as its terminal.
    int master = -1;
    int slave = -1;
    // On failure the returned text is what the test compares, and *status is left as the caller
    // set it.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
    const pid_t pid = fork();
    if (pid == 0) {
      // The child never uses the parent's end.
      close(master);
      const int null_in = open("/dev/null", O_RDONLY);
      const int null_out = open("/dev/null", O_WRONLY);
      // Standard input is the terminal only when something is to be typed.
      dup2(answers.empty() ? null_in : slave, 0);
      // Standard output goes to /dev/null, so only standard error and terminal echo reach
      // `received`.
      dup2(null_out, 1);
      dup2(slave, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(QUORREL_CLI_PATH));
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(QUORREL_CLI_PATH, argv.data());
      _exit(127);
    }
    // The parent must drop its own slave descriptor; while it stayed open, read on master would
    // not fail after the child exits and the loop would never end.
    close(slave);
    // Read while the program runs, so that it never waits on a full
    // terminal buffer; the read fails once the program has closed it.
    std::string received;
    size_t answered = 0;
    size_t searched_from = 0;
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) break;
      received.append(chunk, static_cast<size_t>(n));
      // At most one answer is given per chunk read. The prompt is searched for in everything
      // received so far, so a prompt split across two reads is still found.
      if (answered < answers.size()) {
        const size_t prompt = received.find(answers[answered].prompt, searched_from);
        if (prompt != std::string::npos) {
          const std::string& typed = answers[answered].typed;
          // Text written to master arrives as typed input on the slave. Whatever the terminal
          // echoes comes back through read, which is how the tests find out whether input was
          // echoed.
          if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size()))
            break;
          // The next prompt is searched for only after this one, so an earlier occurrence of the
          // same text cannot trigger it again.
          searched_from = prompt + answers[answered].prompt.size();
          ++answered;
        }
      }
    }
    close(master);
    int wait_status = 0;
    // The child is reaped only after its terminal has closed, so nothing it wrote is lost.
    waitpid(pid, &wait_status, 0);
    *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return received;
  }

  // Returns the sorted top-level names in the test folder, giving tests an exact list to compare.
  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// --- Help, version and usage errors --------------------------------------------------

TEST_F(CliTest, VersionAndHelpForEveryCommand) {
  // The version line is checked byte for byte, including its newline.
  EXPECT_EQ(Succeed({"--version"}), "quorrel-cli 1.1\n");
  EXPECT_NE(Succeed({"--help"}).find("encrypt"), std::string::npos);
  // Every subcommand must accept --help, exit 0 with an empty standard error, and name itself in
  // the text.
  for (const char* command : {"info", "detect", "keygen", "encrypt", "decrypt", "hide", "wipe",
                              "reveal", "capacity", "convert"}) {
    SCOPED_TRACE(command);
    const std::string help = Succeed({command, "--help"});
    EXPECT_NE(help.find(command), std::string::npos);
  }
  for (const char* command : {"encrypt", "decrypt"}) {
    EXPECT_NE(Succeed({command, "--help"}).find("--classic"), std::string::npos) << command;
  }
  for (const char* command : {"encrypt", "decrypt", "hide", "wipe", "convert"}) {
    EXPECT_NE(Succeed({command, "--help"}).find("--allow-lossy"), std::string::npos) << command;
  }
  EXPECT_NE(Succeed({"decrypt", "--help"}).find("--force"), std::string::npos);
}

TEST_F(CliTest, UsageErrorsExitWithStatusTwoAndTheUsage) {
  // Every case is a usage error. Standard input comes from Run, so it is never a terminal, and
  // encrypt with no key option cannot prompt.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"scramble", "a.bmp"},
      {"encrypt", "-K", "key.txt", "a.bmp"},              // no -o
      {"encrypt", "-K", "key.txt", "-o", "x.bmp"},        // no FILE
      {"encrypt", "-K", "key.txt", "--key-stdin", "a.bmp", "-o", "x.bmp"},
      {"encrypt", "a.bmp", "-o", "x.bmp"},                // no key, stdin no terminal
      {"hide", "a.bmp", "-o", "x.bmp"},                   // no text
      {"hide", "-t", "", "a.bmp", "-o", "x.bmp"},         // empty text
      {"hide", "-t", "x", "--text-file", "key.txt", "a.bmp", "-o", "x.bmp"},
      {"info", "--frobnicate", "a.bmp"},
  };
  // `args` is a copy, so the rewrite leaves `cases` as it was. Only words containing a dot are
  // file names; "-o", "" and "x" stay as they are.
  for (std::vector<std::string> args : cases) {
    std::string joined;
    for (std::string& arg : args) {
      if (arg.find('.') != std::string::npos) arg = Path(arg);
      joined += arg + " ";
    }
    SCOPED_TRACE(joined);
    const RunResult result = Run(args);
    EXPECT_EQ(result.status, 2);
    // rfind(prefix, 0) == 0 is a starts-with test: every message begins with the program name.
    EXPECT_EQ(result.err.rfind("quorrel-cli: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("Usage"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    // Even the cases that name x.bmp as output must not create it.
    EXPECT_FALSE(fs::exists(Path("x.bmp")));
  }
}

// --- Keys, encryption and decryption -----------------------------------------------------

TEST_F(CliTest, KeygenPrintsOrWritesASixteenCharacterKey) {
  // A printed key is 16 characters and a newline.
  const std::string printed = Succeed({"keygen"});
  ASSERT_EQ(printed.size(), 17u);
  EXPECT_EQ(printed.back(), '\n');
  EXPECT_EQ(Succeed({"keygen", "-o", Path("new.txt")}), "");
  const std::string file = ReadFile(Path("new.txt"));
  // Written to a file, the key ends in "\r\n" instead: 16 + 2 = 18 bytes.
  ASSERT_EQ(file.size(), 18u);
  EXPECT_EQ(file.substr(16), "\r\n");
}

// A key file sent to standard output, a pipe or a device is written to,
// never put in the place of the link or node; a socket is refused.
TEST_F(CliTest, KeygenToStandardOutputPrintsTheKeyFileAndASocketIsRefused) {
  // Under Run, /dev/stdout resolves to the .stdout capture file, so the key file's bytes, with
  // their "\r\n", are what Succeed returns.
  const std::string printed = Succeed({"keygen", "-o", "/dev/stdout"});
  ASSERT_EQ(printed.size(), 18u);
  EXPECT_EQ(printed.substr(16), "\r\n");
  EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
  // The same through a link of the user's own to the process's descriptor.
  fs::create_symlink("/proc/self/fd/1", Path("out-link"));
  // The link resolves to the same capture file; afterwards it must still be a link.
  EXPECT_EQ(Succeed({"keygen", "-o", Path("out-link")}).size(), 18u);
  EXPECT_TRUE(fs::is_symlink(Path("out-link")));

  // Writes to /dev/full fail with ENOSPC, and the message ends with the system's text for that
  // error.
  const RunResult full = Run({"keygen", "-o", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "quorrel-cli: /dev/full: No space left on device\n");

  // The socket is made inside the test folder, so its path is short enough for sun_path.
  const std::string socket_path = Path("s");
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, so the terminating zero that strcpy writes fits.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  // Binding creates the socket node at that path, which is what the program is then asked to write
  // to.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const RunResult refused = Run({"keygen", "-o", socket_path});
  // The socket is closed only after the run, so the node is still a live socket while keygen looks
  // at it.
  close(sock);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find(socket_path + ": is a socket"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out, "");
  // The refused node is left untouched.
  EXPECT_TRUE(fs::is_socket(socket_path));
}

TEST_F(CliTest, EncryptThenDecryptGivesTheConvertedFileBackByteForByte) {
  // Decryption re-encodes the picture, so the reference is a plain conversion of a.bmp, not a.bmp
  // itself.
  Succeed({"convert", Path("a.bmp"), "-o", Path("plain.bmp")});
  Succeed({"encrypt", "-K", Path("key.txt"), Path("a.bmp"), "-o", Path("enc.bmp")});
  const std::string encrypted = ReadFile(Path("enc.bmp"));
  // Encryption keeps the file size but changes the bytes.
  EXPECT_EQ(encrypted.size(), ReadFile(Path("plain.bmp")).size());
  EXPECT_NE(encrypted, ReadFile(Path("plain.bmp")));

  // The key from standard input (its first line) is the same key.
  Succeed({"decrypt", "--key-stdin", Path("enc.bmp"), "-o", Path("dec.bmp")}, "s3cret key\nrest");
  // Only the first line of standard input is the key, so "rest" is ignored.
  EXPECT_EQ(ReadFile(Path("dec.bmp")), ReadFile(Path("plain.bmp")));

  // Another key does not give it back.
  Succeed({"decrypt", "--key-stdin", Path("enc.bmp"), "-o", Path("wrong.bmp")}, "s3cret kez\n");
  // A key differing in one character still exits 0 and writes a file here; only its bytes differ.
  EXPECT_NE(ReadFile(Path("wrong.bmp")), ReadFile(Path("plain.bmp")));
}

TEST_F(CliTest, HiddenTextSurvivesEncryptionThroughAMultiPageTiff) {
  // Two inputs and a .tif output give one two-page TIFF, with the text hidden in each page.
  Succeed(
      {"hide", "--quiet", "-t", "meet at noon", Path("a.bmp"), Path("b.ppm"), "-o", Path("h.tif")});
  Succeed({"encrypt", "-K", Path("key.txt"), Path("h.tif"), "-o", Path("e.tif")});
  // The encrypted pixels no longer give the text up.
  EXPECT_EQ(Succeed({"reveal", Path("e.tif")}).find("meet at noon"), std::string::npos);
  Succeed({"decrypt", "-K", Path("key.txt"), Path("e.tif"), "-o", Path("d.tif")});
  const std::string path = Path("d.tif");
  // Each page's text is printed on its own line, tagged with the file and the page index.
  EXPECT_EQ(Succeed({"reveal", path}),
            path + "[0]: meet at noon\n" + path + "[1]: meet at noon\n");
  // A picture with nothing hidden prints an empty line.
  EXPECT_EQ(Succeed({"reveal", Path("a.bmp")}), "\n");
}

TEST_F(CliTest, ProgressBarOnlyOnATerminalAndNotWithQuiet) {
  int status = -1;
  // Standard error is the terminal here, which is what turns the progress display on.
  const std::string shown =
      RunOnTerminal({"encrypt", "-K", Path("key.txt"), Path("a.bmp"), "-o", Path("e.bmp")}, &status);
  EXPECT_EQ(status, 0);
  // The label uses the input's file name without its folder.
  EXPECT_NE(shown.find("100%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("encrypt a.bmp"), std::string::npos) << shown;
  // The line is cleared at the end.
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");

  const std::string quiet = RunOnTerminal(
      {"encrypt", "--quiet", "-K", Path("key.txt"), Path("a.bmp"), "-o", Path("q.bmp")}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(quiet, "");
  // With the same key and input, the quiet run writes the same bytes, so the progress display has
  // no effect on the output.
  EXPECT_EQ(ReadFile(Path("q.bmp")), ReadFile(Path("e.bmp")));
}

TEST_F(CliTest, KeyTypedAtATerminalPromptIsNotEchoed) {
  int status = -1;
  // The typed line is sent once "Key: " appears, with standard input on the terminal.
  const std::string screen = RunOnTerminal(
      {"encrypt", "--quiet", Path("a.bmp"), "-o", Path("typed.bmp")}, &status, "s3cret key\n");
  EXPECT_EQ(status, 0);
  EXPECT_NE(screen.find("Key: "), std::string::npos) << screen;
  // The terminal echoes typed input unless the program turns echo off, so the absence of the key
  // shows echo was off while it was read.
  EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
  Succeed({"encrypt", "-K", Path("key.txt"), Path("a.bmp"), "-o", Path("filed.bmp")});
  // The typed key and the key file's first line give identical output.
  EXPECT_EQ(ReadFile(Path("typed.bmp")), ReadFile(Path("filed.bmp")));
}

// --- Hidden text ---------------------------------------------------------------------------

TEST_F(CliTest, RevealJsonDecodesUtf8WithWindows1252FallbackAndGivesHex) {
  // "café" once in Windows-1252 (0xE9) and then "€" in UTF-8.
  WriteFile(Path("text.bin"), std::string("caf\xE9 \xE2\x82\xAC", 8));
  // Eight raw bytes are hidden: 0xE9 is not valid UTF-8, while E2 82 AC is.
  Succeed({"hide", "--quiet", "--text-file", Path("text.bin"), Path("a.bmp"), "-o", Path("h.png")});
  const Json reveal = Json::parse(Succeed({"reveal", "--json", Path("h.png")}));
  ASSERT_TRUE(reveal.is_array());
  ASSERT_EQ(reveal.size(), 1u);
  EXPECT_EQ(reveal[0]["file"], Path("h.png"));
  EXPECT_EQ(reveal[0]["index"], 0);
  // length counts the hidden bytes, not characters.
  EXPECT_EQ(reveal[0]["length"], 8);
  // The valid UTF-8 sequence is kept, and the stray 0xE9 is read as Windows-1252 and re-encoded as
  // C3 A9.
  EXPECT_EQ(reveal[0]["text"], "caf\xC3\xA9 \xE2\x82\xAC");
  // hex gives the raw hidden bytes in lowercase, two digits per byte.
  EXPECT_EQ(reveal[0]["hex"], "636166e920e282ac");

  // A wiped picture still reports a hidden text, with length 0 and empty fields.
  Succeed({"wipe", Path("h.png"), "-o", Path("w.png")});
  const Json wiped = Json::parse(Succeed({"reveal", "--json", Path("w.png")}));
  EXPECT_EQ(wiped[0]["length"], 0);
  EXPECT_EQ(wiped[0]["text"], "");
  EXPECT_EQ(wiped[0]["hex"], "");
}

TEST_F(CliTest, TextLongerThanThePictureHoldsIsRefused) {
  // 31 x 17 pixels hold 31 * 17 * 3 / 8 - 8 = 189 bytes.
  EXPECT_EQ(Succeed({"capacity", Path("a.bmp")}), "189\n");
  // Exactly capacity fits.
  Succeed({"hide", "-q", "-t", std::string(189, 'x'), Path("a.bmp"), "-o", Path("full.bmp")});
  const RunResult result =
      Run({"hide", "-t", std::string(190, 'x'), Path("a.bmp"), "-o", Path("over.bmp")});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find(Path("a.bmp")), std::string::npos) << result.err;
  EXPECT_FALSE(fs::exists(Path("over.bmp")));
}

TEST_F(CliTest, TextHiddenWithAKeyIsFoundOnlyWithThatKey) {
  WriteFile(Path("text.txt"), "sealed words");
  // With -K the text is hidden in the protected layout.
  Succeed({"hide", "-K", Path("key.txt"), "--text-file", Path("text.txt"), Path("a.bmp"), "-o",
           Path("h.bmp")});
  // Without the key nothing is found, not even a length.
  EXPECT_EQ(Succeed({"reveal", Path("h.bmp")}), "\n");
  // info sees no hidden text, and in JSON the hidden length is null rather than 0.
  EXPECT_NE(Succeed({"info", Path("h.bmp")}).find("no hidden text"), std::string::npos);
  EXPECT_TRUE(
      Json::parse(Succeed({"info", "--json", Path("h.bmp")}))[0]["pictures"][0]["hidden_length"]
          .is_null());
  // A wrong key from standard input finds nothing either and still exits 0.
  EXPECT_EQ(Succeed({"reveal", "--key-stdin", Path("h.bmp")}, "s3cret kez\n"), "\n");

  EXPECT_EQ(Succeed({"reveal", "-K", Path("key.txt"), Path("h.bmp")}), "sealed words\n");
  const Json json =
      Json::parse(Succeed({"reveal", "--json", "--key-stdin", Path("h.bmp")}, "s3cret key\n"));
  // JSON tells the layout and the kind of hidden item, here "protected" and "text".
  EXPECT_EQ(json[0]["layout"], "protected");
  EXPECT_EQ(json[0]["kind"], "text");
  EXPECT_EQ(json[0]["text"], "sealed words");

  // It survives encryption and decryption; a classic text is read with a key too.
  Succeed({"encrypt", "-K", Path("key.txt"), Path("h.bmp"), "-o", Path("e.bmp")});
  Succeed({"decrypt", "-K", Path("key.txt"), Path("e.bmp"), "-o", Path("d.bmp")});
  EXPECT_EQ(Succeed({"reveal", "-K", Path("key.txt"), Path("d.bmp")}), "sealed words\n");
  // Hidden without a key, this text is found even when a key is given; its layout reports
  // "classic".
  Succeed({"hide", "-q", "-t", "open words", Path("a.bmp"), "-o", Path("c.bmp")});
  const Json classic =
      Json::parse(Succeed({"reveal", "--json", "-K", Path("key.txt"), Path("c.bmp")}));
  EXPECT_EQ(classic[0]["layout"], "classic");
  EXPECT_EQ(classic[0]["text"], "open words");
}

TEST_F(CliTest, HidingWithoutAKeyWarnsOnceUnlessQuiet) {
  // Two pictures still give a single warning line.
  const RunResult warned =
      Run({"hide", "-t", "open", Path("a.bmp"), Path("b.ppm"), "-o", Path("h.tif")});
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err,
            "quorrel-cli: warning: no key given, so the hidden text is not encrypted and anyone "
            "can read it\n");
  // With --quiet both streams stay empty.
  EXPECT_EQ(Succeed({"hide", "--quiet", "-t", "open", Path("a.bmp"), "-o", Path("q.bmp")}), "");
}

TEST_F(CliTest, TextFromStandardInputIsTakenWhole) {
  const std::string text = "line one\nline two\n";
  // --text-stdin takes all of standard input, newlines included; the key comes from the file.
  Succeed({"hide", "-K", Path("key.txt"), "--text-stdin", Path("a.bmp"), "-o", Path("h.bmp")},
          text);
  // reveal adds its own newline after the text's own.
  EXPECT_EQ(Succeed({"reveal", "-K", Path("key.txt"), Path("h.bmp")}), text + "\n");
  // Standard input cannot give both the key and the text, so this is a usage error and nothing is
  // written.
  const RunResult both =
      Run({"hide", "--key-stdin", "--text-stdin", Path("a.bmp"), "-o", Path("x.bmp")}, text);
  EXPECT_EQ(both.status, 2);
  EXPECT_FALSE(fs::exists(Path("x.bmp")));
}

TEST_F(CliTest, KeyAndTextTypedAtTerminalPromptsAreNotEchoed) {
  int status = -1;
  // The key prompt starts with "Key (empty", and the text prompt follows it; each answer is sent
  // only after its prompt shows.
  const std::string screen = RunOnTerminal(
      {"hide", "--quiet", Path("a.bmp"), "-o", Path("typed.bmp")}, &status,
      std::vector<Answer>{{"Key (empty", "s3cret key\n"}, {"Text to hide: ", "typed secret\n"}});
  EXPECT_EQ(status, 0) << screen;
  // Neither typed line is echoed.
  EXPECT_EQ(screen.find("s3cret"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("typed secret"), std::string::npos) << screen;
  EXPECT_EQ(Succeed({"reveal", "-K", Path("key.txt"), Path("typed.bmp")}), "typed secret\n");
  // The typed key protected the text, so nothing is found without it.
  EXPECT_EQ(Succeed({"reveal", Path("typed.bmp")}), "\n");
}

TEST_F(CliTest, ProtectedTextLongerThanThePictureHoldsIsRefused) {
  // 31 x 17 pixels: 1581 / 16 - 61 = 37 bytes sealed.
  const Json capacity = Json::parse(Succeed({"capacity", "--json", Path("a.bmp")}));
  // The classic capacity of the same picture is far larger, 189 against 37.
  EXPECT_EQ(capacity[0]["capacity"], 189);
  EXPECT_EQ(capacity[0]["protected_capacity"], 37);
  WriteFile(Path("full.txt"), std::string(37, 'x'));
  WriteFile(Path("over.txt"), std::string(38, 'x'));
  // 37 bytes fill the protected space exactly and come back whole.
  Succeed({"hide", "-K", Path("key.txt"), "--text-file", Path("full.txt"), Path("a.bmp"), "-o",
           Path("full.bmp")});
  EXPECT_EQ(Succeed({"reveal", "-K", Path("key.txt"), Path("full.bmp")}),
            std::string(37, 'x') + "\n");
  const RunResult over = Run({"hide", "-K", Path("key.txt"), "--text-file", Path("over.txt"),
                              Path("a.bmp"), "-o", Path("over.bmp")});
  EXPECT_EQ(over.status, 1);
  // The message names the input, the zero-based picture index, the capacity and the text's length.
  EXPECT_EQ(over.err, "quorrel-cli: " + Path("a.bmp") +
                          ": picture 0 can hold 37 bytes of hidden text; the text has 38\n");
  EXPECT_FALSE(fs::exists(Path("over.bmp")));
}

TEST_F(CliTest, AHiddenFileIsExtractedIntoTheFolderButNeverOverAFile) {
  // A larger 64 x 48 picture carries the hidden file.
  WriteFile(Path("big.bmp"), BmpBytes(64, 48, 3));
  // The explicit length keeps the zero byte and the final 0xFF as part of the 15-byte content.
  const std::string content("binary\0content\xff", 15);
  WriteFile(Path("notes.bin"), content);
  Succeed({"hide", "-K", Path("key.txt"), "--file", Path("notes.bin"), Path("big.bmp"), "-o",
           Path("h.bmp")});
  fs::create_directory(Path("out"));
  // With --extract the file is written into the folder under its hidden name, and the line gives
  // the path.
  EXPECT_EQ(Succeed({"reveal", "-K", Path("key.txt"), "--extract", Path("out"), Path("h.bmp")}),
            "file notes.bin, 15 bytes, written to " + Path("out") + "/notes.bin\n");
  EXPECT_EQ(ReadFile(Path("out/notes.bin")), content);

  // A file already at the target path makes extraction fail with exit 1 and leaves its content as
  // it was.
  WriteFile(Path("out/notes.bin"), "mine");
  const RunResult refused =
      Run({"reveal", "-K", Path("key.txt"), "--extract", Path("out"), Path("h.bmp")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("exists already"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(Path("out/notes.bin")), "mine");
  // --force lets extraction overwrite it.
  Succeed({"reveal", "-K", Path("key.txt"), "--extract", Path("out"), "--force", Path("h.bmp")});
  EXPECT_EQ(ReadFile(Path("out/notes.bin")), content);

  // Without --extract the file is named, not printed.
  EXPECT_EQ(Succeed({"reveal", "-K", Path("key.txt"), Path("h.bmp")}),
            "file notes.bin, 15 bytes (reveal --extract DIR writes it)\n");
  // A file needs a key.
  EXPECT_EQ(Run({"hide", "--file", Path("notes.bin"), Path("big.bmp"), "-o", Path("x.bmp")}).status,
            2);
}

TEST_F(CliTest, ExtractRefusesNamesThatLeaveTheFolder) {
  // Names that climb out, name the folder's parent, hold a subfolder or are absolute.
  for (const std::string name : {"../evil", "..", "sub/evil", "/tmp/evil"}) {
    SCOPED_TRACE(name);
    // The engine hides any name; only the command line's --file takes a bare one.
    WriteFile(Path("plain.bmp"), BmpBytes(64, 48, 4));
    // Built through Session directly, in this order: key, image, hidden file, add to output,
    // select output 0, save.
    quorrel::Session maker;
    maker.SetKeyText("s3cret key");
    maker.OpenImage(Path("plain.bmp"));
    maker.AddHiddenFile(name, "payload");
    maker.AddToOutput();
    maker.OutputList().Click(0);
    maker.SaveImagesAs(Path("named.bmp"));
    fs::create_directories(Path("box/inner"));
    const RunResult result =
        Run({"reveal", "-K", Path("key.txt"), "--extract", Path("box/inner"), Path("named.bmp")});
    EXPECT_EQ(result.status, 1);
    // The run fails as a whole: nothing on standard output and an empty folder.
    EXPECT_NE(result.err.find("nothing was extracted"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(fs::is_empty(Path("box/inner")));
    EXPECT_FALSE(fs::exists(Path("box/evil")));
  }
}

TEST_F(CliTest, HiddenFileNamesArePrintedWithTheirControlCharactersEscaped) {
  struct Name {
    std::string hidden;
    std::string shown;
  };
  // Each pair gives a hidden name and the text reveal must print for it.
  const Name names[] = {
      {"evil\x1b]0;owned\x07.txt", "evil\\x1b]0;owned\\x07.txt"},  // sets the window title
      {"two\nlines", "two\\x0alines"},
      {"rub\x7fout", "rub\\x7fout"},
      {"csi\xc2\x9b" "2J", "csi\\u009b2J"},         // U+009B in UTF-8
      {"\x81raw", "\\u0081raw"},                      // a byte that is no UTF-8
      {"rtl\xe2\x80\xaetxt.exe", "rtl\\u202etxt.exe"},  // turns the text around
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},  // kept as it is
  };
  // One picture serves every name; named.bmp is overwritten each round.
  WriteFile(Path("plain.bmp"), BmpBytes(64, 48, 5));
  for (const Name& name : names) {
    SCOPED_TRACE(name.shown);
    quorrel::Session maker;
    maker.SetKeyText("s3cret key");
    maker.OpenImage(Path("plain.bmp"));
    maker.AddHiddenFile(name.hidden, "payload");
    maker.AddToOutput();
    maker.OutputList().Click(0);
    maker.SaveImagesAs(Path("named.bmp"));

    // Without --extract the escaped name and the payload size (7 bytes) are printed.
    EXPECT_EQ(Succeed({"reveal", "-K", Path("key.txt"), Path("named.bmp")}),
              "file " + name.shown + ", 7 bytes (reveal --extract DIR writes it)\n");
    fs::remove_all(Path("out"));
    fs::create_directory(Path("out"));
    // Written under its own name; shown escaped.
    EXPECT_EQ(Succeed({"reveal", "-K", Path("key.txt"), "--extract", Path("out"),
                       Path("named.bmp")}),
              "file " + name.shown + ", 7 bytes, written to " + Path("out") + "/" + name.shown +
                  "\n");
    // The file on disk has the raw, unescaped name.
    EXPECT_EQ(ReadFile(Path("out") + "/" + name.hidden), "payload");
    const RunResult refused =
        Run({"reveal", "-K", Path("key.txt"), "--extract", Path("out"), Path("named.bmp")});
    EXPECT_EQ(refused.status, 1);
    // Extracting again fails because the file now exists, and the error names the path with its
    // escaped form.
    EXPECT_EQ(refused.err.rfind("quorrel-cli: " + Path("out") + "/" + name.shown + ": ", 0), 0u)
        << refused.err;
  }

  // A hidden text is what reveal is asked for: printed as it is.
  quorrel::Session maker;
  // No key is set, so this text is hidden in the classic layout and reveal needs none.
  maker.OpenImage(Path("plain.bmp"));
  maker.SetHiddenText("text \x1b[1mbold");
  maker.AddHiddenText();
  maker.AddToOutput();
  maker.OutputList().Click(0);
  maker.SaveImagesAs(Path("text.bmp"));
  // Escape sequences in a hidden text are printed unchanged.
  EXPECT_EQ(Succeed({"reveal", Path("text.bmp")}), "text \x1b[1mbold\n");
}

// --- Reports -------------------------------------------------------------------------------

TEST_F(CliTest, InfoCapacityAndDetectReportEveryPicture) {
  // "abc" is hidden classically, so its 3 bytes are visible to info without a key.
  Succeed({"hide", "-q", "-t", "abc", Path("a.bmp"), "-o", Path("h.bmp")});
  // Converting two inputs to .tif gives one two-page file; the hidden text in the first page
  // survives.
  Succeed({"convert", Path("h.bmp"), Path("b.ppm"), "-o", Path("two.tif")});

  const Json info = Json::parse(Succeed({"info", "--json", Path("two.tif"), Path("b.ppm")}));
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0]["file"], Path("two.tif"));
  // file_type is 1 for this TIFF and 12 for the PPM; detect prints the same numbers.
  EXPECT_EQ(info[0]["file_type"], 1);
  EXPECT_TRUE(info[0]["format"].is_string());
  ASSERT_EQ(info[0]["pictures"].size(), 2u);
  const Json& page0 = info[0]["pictures"][0];
  EXPECT_EQ(page0["index"], 0);
  EXPECT_EQ(page0["width"], 31);
  EXPECT_EQ(page0["height"], 17);
  EXPECT_EQ(page0["pixel_format"], "px24RGB");
  EXPECT_EQ(page0["alpha"], false);
  // The hidden length carries across the conversion to TIFF.
  EXPECT_EQ(page0["hidden_length"], 3);
  EXPECT_EQ(info[0]["pictures"][1]["width"], 20);
  EXPECT_EQ(info[1]["file_type"], 12);
  EXPECT_EQ(info[1]["pictures"].size(), 1u);
  // The PPM has no hidden text, so its length is null.
  EXPECT_TRUE(info[1]["pictures"][0]["hidden_length"].is_null());

  EXPECT_NE(Succeed({"info", Path("two.tif")}).find("31 x 17"), std::string::npos);

  const Json capacity = Json::parse(Succeed({"capacity", "--json", Path("two.tif")}));
  ASSERT_EQ(capacity.size(), 2u);
  EXPECT_EQ(capacity[1]["file"], Path("two.tif"));
  EXPECT_EQ(capacity[1]["index"], 1);
  // 20 x 12 x 3 = 720 bits gives 90 bytes, minus 8 leaves 82.
  EXPECT_EQ(capacity[1]["capacity"], 20 * 12 * 3 / 8 - 8);

  // detect prints a type number, a tab and the path, with 0 for a file that is no picture.
  EXPECT_EQ(Succeed({"detect", Path("two.tif"), Path("a.bmp"), Path("key.txt")}),
            "1\t" + Path("two.tif") + "\n5\t" + Path("a.bmp") + "\n0\t" + Path("key.txt") + "\n");
}

TEST_F(CliTest, SeveralPicturesToAnotherExtensionGoToNumberedFiles) {
  fs::create_directory(Path("out"));
  // Two pictures to one .png name give one file each, prefixed 1_ and 2_ in input order.
  Succeed({"convert", Path("a.bmp"), Path("b.ppm"), "-o", Path("out/pic.png")});
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Path("out"))) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1_pic.png", "2_pic.png"}));
  const Json info = Json::parse(Succeed({"info", "--json", Path("out/2_pic.png")}));
  // The second file holds b.ppm, the 20-pixel-wide input.
  EXPECT_EQ(info[0]["pictures"][0]["width"], 20);
}

TEST_F(CliTest, SeveralOutputsAppearTogetherOrNotAtAll) {
  // A folder takes the second output's name, so the second write must fail.
  fs::create_directories(Path("out/2_pic.png"));  // the second name is taken by a folder
  const RunResult result = Run({"convert", Path("a.bmp"), Path("b.ppm"), "-o", Path("out/pic.png")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("quorrel-cli: " + Path("out/2_pic.png") + ": ", 0), 0u) << result.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Path("out"))) names.push_back(entry.path().filename());
  // The first output is not left behind either: only the blocking folder remains.
  EXPECT_EQ(names, std::vector<std::string>{"2_pic.png"});
}

// --- Devices and standard output -------------------------------------------------------------

TEST_F(CliTest, StandardOutputTakesTheFormatGivenWithFormat) {
  // Reference bytes for the same picture written to a .png file.
  Succeed({"convert", Path("a.bmp"), "-o", Path("file.png")});
  // /dev/stdout has no extension, so --format picks the encoder; "PNG" and "png" are both
  // accepted.
  EXPECT_EQ(Succeed({"convert", Path("a.bmp"), "-o", "/dev/stdout", "--format", "PNG"}),
            ReadFile(Path("file.png")));
  const std::string pages =
      Succeed({"convert", Path("a.bmp"), Path("b.ppm"), "-o", "/dev/stdout", "--format", "tif"});
  EXPECT_EQ(pages.substr(0, 4), std::string("II*\0", 4));

  struct Failure {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Prefix checks, so the message may go on after the text given.
  const std::vector<Failure> failures = {
      {{"convert", Path("a.bmp"), "-o", "/dev/stdout"}, 1,
       "quorrel-cli: /dev/stdout: no image format is written for the extension \"\" (give one "
       "with --format)\n"},
      {{"convert", Path("a.bmp"), Path("b.ppm"), "-o", "/dev/stdout", "--format", "png"}, 1,
       "quorrel-cli: /dev/stdout: is a device or pipe and takes one file, not 2 pictures"},
      {{"convert", Path("a.bmp"), "-o", "/dev/full", "--format", "bmp"}, 1,
       "quorrel-cli: /dev/full: No space left on device\n"},
      {{"convert", Path("a.bmp"), "-o", "/dev/stdout", "--format", "xyz"}, 2,
       "quorrel-cli: --format: no image format is written for \"xyz\""},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.message);
    const RunResult result = Run(failure.args);
    EXPECT_EQ(result.status, failure.status);
    EXPECT_EQ(result.out, "");
    // Every failure leaves standard output empty.
    EXPECT_EQ(result.err.rfind(failure.message, 0), 0u) << result.err;
  }
}

TEST_F(CliTest, APictureIsNotWrittenToATerminal) {
  int status = -1;
  const std::string shown =
      RunOnTerminal({"convert", "-q", Path("a.bmp"), "-o", "/dev/stderr", "--format", "bmp"}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(shown.find("quorrel-cli: /dev/stderr: is a terminal"), std::string::npos) << shown;
  // None of the BMP bytes reach the terminal.
  EXPECT_EQ(shown.find("BM"), std::string::npos);
}

TEST_F(CliTest, ALinkToADeviceIsWrittenThroughAndNeverReplaced) {
  // A link to /dev/null is written through: the conversion succeeds and the link stays a link.
  fs::create_symlink("/dev/null", Path("null.png"));
  Succeed({"convert", Path("a.bmp"), "-o", Path("null.png")});
  EXPECT_TRUE(fs::is_symlink(Path("null.png")));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // The FIFO is named .bmp, so the program picks the BMP writer for it.
  ASSERT_EQ(mkfifo(Path("fifo.bmp").c_str(), 0600), 0);
  // A reader takes the file from the FIFO while the program writes it.
  const pid_t reader = fork();
  // Opening a FIFO for reading blocks until a writer opens it, so the reader must already be
  // running before the program writes.
  if (reader == 0) {
    const int in = open(Path("fifo.bmp").c_str(), O_RDONLY);
    const int out = open(Path("from-fifo.bmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    char chunk[4096];
    ssize_t n;
    // Copies until end of file, which comes when the program closes the FIFO.
    while ((n = read(in, chunk, sizeof chunk)) > 0) {
      if (write(out, chunk, static_cast<size_t>(n)) != n) _exit(1);
    }
    _exit(0);
  }
  // The FIFO is waited on only after the program ends, so from-fifo.bmp is complete.
  Succeed({"convert", Path("a.bmp"), "-o", Path("fifo.bmp")});
  int status = 0;
  waitpid(reader, &status, 0);
  Succeed({"convert", Path("a.bmp"), "-o", Path("file.bmp")});
  EXPECT_EQ(ReadFile(Path("from-fifo.bmp")), ReadFile(Path("file.bmp")));
  // The FIFO is still a FIFO after being written to.
  EXPECT_EQ(fs::status(Path("fifo.bmp")).type(), fs::file_type::fifo);
}

// --- Bad input -------------------------------------------------------------------------------

TEST_F(CliTest, UnreadableInputIsAnErrorAndNothingIsWritten) {
  // The first 30 bytes of a valid BMP make a damaged file.
  WriteFile(Path("damaged.bmp"), BmpBytes(31, 17, 1).substr(0, 30));
  // 100 bytes of one value, which no decoder accepts.
  WriteFile(Path("noise.bin"), std::string(100, '\x11'));
  WriteFile(Path("old.bmp"), "old content");
  // A pipe without a writer once kept the program waiting for ever.
  ASSERT_EQ(mkfifo(Path("pipe.bmp").c_str(), 0600), 0);
  // Each unreadable input is tried both in convert, as a second input, and in info. "out" is a
  // folder and pipe.bmp is a FIFO with no writer.
  for (const char* file : {"missing.bmp", "missing.tif", "damaged.bmp", "noise.bin", "out", "pipe.bmp"}) {
    SCOPED_TRACE(file);
    // The folder is made only once its turn comes.
    if (std::string(file) == "out") fs::create_directory(Path("out"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"convert", Path("a.bmp"), Path(file), "-o", Path("old.bmp")},
          std::vector<std::string>{"info", Path(file)}}) {
      const RunResult result = Run(args);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err.rfind("quorrel-cli: " + Path(file) + ": ", 0), 0u) << result.err;
      // Exactly one line of error per failure.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    }
    // A failing convert leaves the existing output file untouched.
    EXPECT_EQ(ReadFile(Path("old.bmp")), "old content");
  }
}

// The limit is per file, in millions of pixels; the message names the file,
// the picture and the limit.
TEST_F(CliTest, FileBeyondThePixelLimitIsRefusedWithTheLimitNamed) {
  EXPECT_NE(Succeed({"info", "--help"}).find("--max-megapixels"), std::string::npos);
  // 0.0005 million pixels is a limit of 500, and 31 x 17 = 527 goes beyond it.
  const RunResult refused = Run({"info", "--max-megapixels", "0.0005", Path("a.bmp")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "quorrel-cli: " + Path("a.bmp") +
                             ": a picture in it could not be decoded: a picture of 31 x 17 pixels "
                             "goes beyond the limit of 500 pixels per file\n");
  // 31 x 17 = 527 pixels fit a limit of exactly that.
  EXPECT_NE(Succeed({"info", "--max-megapixels", "0.000527", Path("a.bmp")}).find("31 x 17"),
            std::string::npos);
  // A zero limit is a usage error (status 2) and writes nothing.
  EXPECT_EQ(Run({"convert", "--max-megapixels", "0", Path("a.bmp"), "-o", Path("c.bmp")}).status, 2);
  EXPECT_FALSE(fs::exists(Path("c.bmp")));
}

// What our TIFF and DICOM decoders find wrong reaches the message whole,
// after what the file could not give and which of its pictures failed.
TEST_F(CliTest, DecodersReasonEndsTheMessage) {
  // Grey pages of 8-bit integers and of 12-bit floating point.
  WriteFile(Path("float12.tif"), TiffBytes({{12, 3}}));
  // The second page is the bad one; the first is a valid 8-bit integer page.
  WriteFile(Path("second-float12.tif"), TiffBytes({{8, 1}, {12, 3}}));
  // A single frame needs 4 bytes but gets 2.
  WriteFile(Path("short.dcm"), DicomBytes("1.2.840.10008.1.2.1", 1, 2));
  // Two frames need 8 bytes; 6 cover frame 1 but not frame 2.
  WriteFile(Path("second-short.dcm"), DicomBytes("1.2.840.10008.1.2.1", 2, 6));
  // The same image as above, but under a different transfer syntax.
  WriteFile(Path("jpeg-ls.dcm"), DicomBytes("1.2.840.10008.1.2.4.80", 1, 4));
  const struct {
    const char* file;
    const char* message;
  } cases[] = {
      {"second-float12.tif",
       "a picture in it could not be decoded: picture 2 of 2: TIFF: 12-bit floating-point samples "
       "are not supported"},
      {"float12.tif",
       "no picture could be read from it: TIFF: 12-bit floating-point samples are not supported"},
      {"second-short.dcm",
       "a picture in it could not be decoded: picture 2 of 2: DICOM: frame 2 lies beyond the pixel "
       "data"},
      {"short.dcm", "no picture could be read from it: DICOM: frame 1 lies beyond the pixel data"},
      {"jpeg-ls.dcm",
       "no picture could be read from it: DICOM: transfer syntax 1.2.840.10008.1.2.4.80 (JPEG-LS) "
       "is not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each file fails the same way under info and under convert.
    for (const bool convert : {false, true}) {
      const RunResult result =
          Run(convert ? std::vector<std::string>{"convert", Path(c.file), "-o", Path("out.bmp")}
                      : std::vector<std::string>{"info", Path(c.file)});
      EXPECT_EQ(result.status, 1);
      // When the first picture fails the message says no picture could be read; when a later one
      // fails it gives "picture N of M", counted from 1.
      EXPECT_EQ(result.err, "quorrel-cli: " + Path(c.file) + ": " + c.message + "\n");
      EXPECT_FALSE(fs::exists(Path("out.bmp")));
    }
  }
  // The same files with every picture whole read: the refusals above are
  // the bad pages' and the short pixel data's alone.
  WriteFile(Path("whole.tif"), TiffBytes({{8, 1}, {16, 1}}));
  // 8 bytes hold both 4-byte frames exactly.
  WriteFile(Path("whole.dcm"), DicomBytes("1.2.840.10008.1.2.1", 2, 8));
  EXPECT_NE(Succeed({"info", Path("whole.tif")}).find("2 pictures"), std::string::npos);
  EXPECT_NE(Succeed({"info", Path("whole.dcm")}).find("2 pictures"), std::string::npos);
}

TEST_F(CliTest, UnwritableOutputLeavesNoPartialFile) {
  // An output in a missing folder fails and names the path.
  const RunResult missing_folder = Run({"convert", Path("a.bmp"), "-o", Path("none/x.bmp")});
  EXPECT_EQ(missing_folder.status, 1);
  EXPECT_NE(missing_folder.err.find(Path("none/x.bmp")), std::string::npos) << missing_folder.err;

  // A folder in the way of the output stays as it was.
  fs::create_directories(Path("taken.bmp/inside"));
  // An output name taken by a non-empty folder fails, and the folder keeps its content.
  const RunResult taken = Run({"convert", Path("a.bmp"), "-o", Path("taken.bmp")});
  EXPECT_EQ(taken.status, 1);
  EXPECT_TRUE(fs::is_directory(Path("taken.bmp/inside")));

  // An extension with no writer fails and names the file.
  const RunResult no_writer = Run({"convert", Path("a.bmp"), "-o", Path("x.unknownext")});
  EXPECT_EQ(no_writer.status, 1);
  EXPECT_NE(no_writer.err.find("x.unknownext"), std::string::npos);

  // Nothing but the inputs, the folder in the way and no temporary files.
  EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"a.bmp", "b.ppm", "key.txt", "taken.bmp"}));
}

TEST_F(CliTest, KeyProblemsAreReportedWithTheFile) {
  // An empty key file.
  WriteFile(Path("empty.txt"), "");
  struct KeyCase {
    std::vector<std::string> key_args;
    std::string input;
    std::string named;
  };
  // Each case gives the key arguments, the standard input, and the source the message must name.
  const KeyCase cases[] = {
      {{"-K", Path("empty.txt")}, "", Path("empty.txt")},
      {{"-K", Path("missing.txt")}, "", Path("missing.txt")},
      {{"--key-stdin"}, "", "standard input"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.named);
    std::vector<std::string> args = {"encrypt"};
    args.insert(args.end(), c.key_args.begin(), c.key_args.end());
    args.insert(args.end(), {Path("a.bmp"), "-o", Path("enc.bmp")});
    const RunResult result = Run(args, c.input);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("quorrel-cli: " + c.named + ": ", 0), 0u) << result.err;
    EXPECT_FALSE(fs::exists(Path("enc.bmp")));
  }
  // A first line that is empty is the empty key: encrypt refuses it, and
  // so a key with a zero byte, but decrypt still takes it for old files.
  for (const std::string& input : {std::string("\n"), std::string("\r\nsecond\n")}) {
    // Both inputs have an empty first line; "\r\n" counts as a line end like "\n".
    const RunResult empty =
        Run({"encrypt", "--key-stdin", Path("a.bmp"), "-o", Path("enc.bmp")}, input);
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err.rfind("quorrel-cli: standard input: Enter or generate a key first", 0), 0u)
        << empty.err;
    EXPECT_FALSE(fs::exists(Path("enc.bmp")));
  }
  // decrypt accepts the empty key and exits 0.
  Succeed({"decrypt", "--key-stdin", Path("a.bmp"), "-o", Path("dec.bmp")}, "\n");
}

// --- Strong and classic encryption ----------------------------------------------------------

TEST_F(CliTest, StrongIsTheDefaultClassicIsAskedForAndInfoTellsThem) {
  // Reference for the decrypted outputs.
  Succeed({"convert", Path("a.bmp"), "-o", Path("plain.png")});
  Succeed({"encrypt", "-K", Path("key.txt"), Path("a.bmp"), "-o", Path("strong.png")});
  Succeed({"encrypt", "--classic", "-K", Path("key.txt"), Path("a.bmp"), "-o",
           Path("classic.png")});
  // The two modes give different bytes from the same key and picture.
  EXPECT_NE(ReadFile(Path("strong.png")), ReadFile(Path("classic.png")));

  const Json info = Json::parse(Succeed({"info", "--json", Path("strong.png"), Path("classic.png"),
                                         Path("a.bmp")}));
  ASSERT_EQ(info.size(), 3u);
  // Only the strong file reports an encryption; the classic one reports null, like the plain
  // input.
  EXPECT_EQ(info[0]["pictures"][0]["encryption"], "strong");
  EXPECT_TRUE(info[1]["pictures"][0]["encryption"].is_null());
  EXPECT_TRUE(info[2]["pictures"][0]["encryption"].is_null());
  EXPECT_NE(Succeed({"info", Path("strong.png")}).find("encrypted (strong)"), std::string::npos);

  Succeed({"decrypt", "-K", Path("key.txt"), Path("strong.png"), "-o", Path("back1.png")});
  // The classic file is decrypted with --classic.
  Succeed({"decrypt", "--classic", "-K", Path("key.txt"), Path("classic.png"), "-o",
           Path("back2.png")});
  EXPECT_EQ(ReadFile(Path("back1.png")), ReadFile(Path("plain.png")));
  EXPECT_EQ(ReadFile(Path("back2.png")), ReadFile(Path("plain.png")));
}

TEST_F(CliTest, WrongKeyExitsWithOneAndWritesNothing) {
  WriteFile(Path("other.txt"), "another key\n");
  // Large enough for the guess to judge a picture without a record.
  WriteFile(Path("big.bmp"), PhotoBmpBytes(200, 150));
  // From a.bmp, encrypted to PNG and to TIFF.
  Succeed({"encrypt", "-K", Path("key.txt"), Path("a.bmp"), "-o", Path("e.png")});
  Succeed({"encrypt", "-K", Path("key.txt"), Path("a.bmp"), "-o", Path("e.tif")});
  // big.bmp encrypted to BMP, strong and classic. Per the messages expected below, these two are
  // judged by the guess, while the PNG and TIFF are judged by their record.
  Succeed({"encrypt", "-K", Path("key.txt"), Path("big.bmp"), "-o", Path("e.bmp")});
  Succeed({"encrypt", "--classic", "-K", Path("key.txt"), Path("big.bmp"), "-o", Path("c.bmp")});
  struct WrongKeyCase {
    std::string file;
    std::vector<std::string> flags;
    std::string said;
  };
  // Each case gives the file, the extra flags and the phrase the error must hold.
  const WrongKeyCase cases[] = {
      {"e.png", {}, "wrong key"},
      {"e.png", {"--force"}, "wrong key"},  // the record is not overruled
      {"e.tif", {}, "wrong key"},
      {"e.bmp", {}, "the key seems wrong"},
      {"c.bmp", {}, "the key seems wrong"},
      {"c.bmp", {"--classic"}, "the key seems wrong"},
  };
  for (const WrongKeyCase& c : cases) {
    // The trace shows the file and its first flag, if any.
    SCOPED_TRACE(c.file + (c.flags.empty() ? "" : " " + c.flags[0]));
    std::vector<std::string> args = {"decrypt", "-K", Path("other.txt"), Path(c.file), "-o",
                                     Path("out.png")};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const RunResult result = Run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("quorrel-cli: " + Path(c.file) + ": ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(Path("out.png")));
  }
  // Forced, a picture without a record decrypts into noise.
  Succeed({"decrypt", "--force", "-K", Path("other.txt"), Path("e.bmp"), "-o", Path("noise.bmp")});
  // With --force the guess is overruled and the output exists.
  EXPECT_TRUE(fs::exists(Path("noise.bmp")));
  // The right key needs no help, for either mode.
  Succeed({"convert", Path("big.bmp"), "-o", Path("plain.bmp")});
  Succeed({"decrypt", "-K", Path("key.txt"), Path("e.bmp"), "-o", Path("d1.bmp")});
  // c.bmp decrypts with the right key even without --classic.
  Succeed({"decrypt", "-K", Path("key.txt"), Path("c.bmp"), "-o", Path("d2.bmp")});
  EXPECT_EQ(ReadFile(Path("d1.bmp")), ReadFile(Path("plain.bmp")));
  EXPECT_EQ(ReadFile(Path("d2.bmp")), ReadFile(Path("plain.bmp")));
}

TEST_F(CliTest, PictureChangedAfterEncryptionDecryptsWithAWarning) {
  Succeed({"encrypt", "-K", Path("key.txt"), Path("a.bmp"), "-o", Path("e.png")});
  // Hiding a text changes the encrypted pixels; the record goes along.
  const RunResult hidden =
      Run({"hide", "-K", Path("key.txt"), "-t", "later", Path("e.png"), "-o", Path("changed.png")});
  EXPECT_EQ(hidden.status, 0) << hidden.err;
  EXPECT_EQ(hidden.err, "quorrel-cli: " + Path("e.png") +
                            ": warning: the picture is encrypted, so decrypting it will destroy "
                            "the hidden text (hide before encrypting)\n");
  const RunResult result =
      Run({"decrypt", "-K", Path("key.txt"), Path("changed.png"), "-o", Path("d.png")});
  EXPECT_EQ(result.status, 0) << result.err;
  // The decrypt also exits 0, with a warning naming the changed picture, and writes its output.
  EXPECT_EQ(result.err.rfind("quorrel-cli: " + Path("changed.png") + ": warning: ", 0), 0u)
      << result.err;
  EXPECT_NE(result.err.find("the picture was changed after encryption"), std::string::npos);
  EXPECT_TRUE(fs::exists(Path("d.png")));
}

TEST_F(CliTest, LossyOutputsOfProtectedPicturesAreRefusedUnlessAllowed) {
  // A strong-encrypted picture, which may not go to a lossy format without --allow-lossy.
  Succeed({"encrypt", "-K", Path("key.txt"), Path("a.bmp"), "-o", Path("e.png")});
  // Classic hidden text (anyone can find it, so convert knows it is there)
  // and sealed hidden text (found with the key, after decrypting).
  Succeed({"hide", "-q", "-t", "note", Path("a.bmp"), "-o", Path("h.png")});
  Succeed({"encrypt", "-K", Path("key.txt"), Path("h.png"), "-o", Path("eh.png")});
  Succeed({"hide", "-K", Path("key.txt"), "-t", "note", Path("a.bmp"), "-o", Path("s.png")});
  Succeed({"encrypt", "-K", Path("key.txt"), Path("s.png"), "-o", Path("es.png")});
  struct LossyCase {
    std::vector<std::string> args;
    std::string output;
    std::string format;
  };
  // Each case gives a command without -o, a lossy output name, and the format name the refusal
  // must give.
  const LossyCase cases[] = {
      {{"encrypt", "-K", Path("key.txt"), Path("a.bmp")}, "x.jpg", "JPEG"},
      {{"hide", "-q", "-t", "note", Path("a.bmp")}, "x.gif", "GIF"},
      {{"hide", "-K", Path("key.txt"), "-t", "note", Path("a.bmp")}, "s.gif", "GIF"},
      {{"convert", Path("e.png")}, "x.jpeg", "JPEG"},
      {{"convert", Path("h.png")}, "x.pgm", "PGM"},
      {{"decrypt", "-K", Path("key.txt"), Path("eh.png")}, "y.gif", "GIF"},  // its text
      {{"decrypt", "-K", Path("key.txt"), Path("es.png")}, "z.gif", "GIF"},  // its sealed text
  };
  for (const LossyCase& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = c.args;
    // The output goes inside the test folder.
    args.insert(args.end(), {"-o", Path(c.output)});
    const RunResult refused = Run(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("quorrel-cli: " + Path(c.output) + ": ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(c.format), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--allow-lossy"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(Path(c.output)));
    // The same command with --allow-lossy must succeed and write the file.
    args.push_back("--allow-lossy");
    Succeed(args);
    EXPECT_TRUE(fs::exists(Path(c.output)));
  }
  // A plain picture may go anywhere.
  Succeed({"convert", Path("a.bmp"), "-o", Path("plain.jpg")});
}

TEST_F(CliTest, WritingOverAnInputThatHasMoreBitsIsRefusedUnlessAllowed) {
  // A 16-bit portable pixmap: every output is 8 bits a sample.
  std::string wide = "P6\n4 3\n65535\n";
  // Two bytes per sample, high byte first: 4 x 3 x 3 = 36 samples, 72 bytes. char(i * 20) keeps
  // the low 8 bits, so i = 13 gives 260 → 4.
  for (int i = 0; i < 4 * 3 * 3; ++i) {
    wide.push_back(char(i * 20));
    wide.push_back(char(i));
  }
  WriteFile(Path("wide.ppm"), wide);
  // Writing to the input's own path would replace 16-bit samples with 8-bit ones, so it is refused
  // and the file stays as it was.
  const RunResult refused = Run({"convert", Path("wide.ppm"), "-o", Path("wide.ppm")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("16-bit"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadFile(Path("wide.ppm")), wide);
  // Another file is no loss: the input stays.
  Succeed({"convert", Path("wide.ppm"), "-o", Path("narrow.ppm")});
  // With --allow-lossy the input is overwritten, and its bytes match the conversion to narrow.ppm.
  Succeed({"convert", "--allow-lossy", Path("wide.ppm"), "-o", Path("wide.ppm")});
  EXPECT_EQ(ReadFile(Path("wide.ppm")), ReadFile(Path("narrow.ppm")));
}

}  // namespace
