#ifndef QUORREL_TESTS_IMAGEIO_WRITER_FIXTURES_H_
#define QUORREL_TESTS_IMAGEIO_WRITER_FIXTURES_H_

// Pictures, folders, files and outside tools for the writer tests.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/byte_stream.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

namespace quorrel::testing {

// A px24RGB picture whose bytes follow a simple generator, so every byte
// position differs from its neighbours and pixel swaps show.
inline void FillPattern(ImageBuffer& picture, uint32_t seed) {
  uint32_t state = seed * 2654435761u + 12345u;
  for (int32_t r = 0; r < picture.Height(); ++r) {
    uint8_t* row = picture.Scanline(r);
    for (int32_t i = 0; i < picture.RowDataLength(); ++i) {
      state = state * 1103515245u + 12345u;
      row[i] = static_cast<uint8_t>(state >> 16);
    }
  }
}

inline void MakePicture(ImageBuffer& picture, int32_t width, int32_t height, uint32_t seed = 1) {
  picture.AllocateImage(width, height, px24RGB);
  FillPattern(picture, seed);
}

// A bilevel picture: a checkerboard of 3-pixel squares.
inline void MakeBilevel(ImageBuffer& picture, int32_t width, int32_t height) {
  picture.AllocateImage(width, height, px1g);
  for (int32_t r = 0; r < height; ++r) {
    uint8_t* row = picture.Scanline(r);
    for (int32_t x = 0; x < width; ++x) {
      bool white = ((x / 3) + (r / 3)) % 2 == 0;
      if (white) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
  }
}

// Blue, green, red of pixel (x, r) of a px24RGB picture.
inline std::vector<uint8_t> PixelOf(ImageBuffer& picture, int32_t x, int32_t r) {
  const uint8_t* row = picture.Scanline(r);
  return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
}

// Whether two px24RGB pictures have the same size and pixel bytes.
inline bool SamePixels(ImageBuffer& a, ImageBuffer& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != px24RGB ||
      b.PixelFormat() != px24RGB)
    return false;
  for (int32_t r = 0; r < a.Height(); ++r)
    if (std::memcmp(a.Scanline(r), b.Scanline(r), static_cast<size_t>(a.Width()) * 3) != 0)
      return false;
  return true;
}

using PictureWriter = void (*)(ByteStream&, ImageBuffer&, const IOParams&);
using PictureReader = bool (*)(ByteSpan, ImageBuffer&, IOParams&);

// Writes `picture` with default parameters, reads the bytes back and checks
// that they give the picture's own pixels (as px24RGB). Call it under
// ASSERT_NO_FATAL_FAILURE so that a failed step ends the test.
inline void ExpectReadBackIdentical(ImageBuffer& picture, PictureWriter write,
                                    PictureReader read) {
  MemoryStream out;
  ASSERT_NO_THROW(write(out, picture, IOParams{}));
  ImageBuffer expected;
  expected.AssignFrom(picture);
  ASSERT_TRUE(expected.ConvertTo(px24RGB));
  ImageBuffer back;
  IOParams params;
  ASSERT_TRUE(read(out.bytes(), back, params));
  EXPECT_TRUE(SamePixels(back, expected));
}

inline uint32_t U16At(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes.at(at) | (bytes.at(at + 1) << 8);
}
inline uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
  return U16At(bytes, at) | (U16At(bytes, at + 2) << 16);
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// A fresh folder under /tmp, removed with its files at the end.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/quorrel-writer-XXXXXX";
    char* made = mkdtemp(pattern);
    if (made != nullptr) path_ = made;
  }
  ~TempFolder() {
    for (const std::string& name : Names()) unlink((path_ + "/" + name).c_str());
    chmod(path_.c_str(), 0700);
    rmdir(path_.c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // The names in the folder, hidden ones included.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    return names;
  }

 private:
  std::string path_;
};

// Whether an outside program is installed.
inline bool ToolInstalled(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

// Runs a shell command and returns its standard output; `status` gets its
// exit code.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  int result = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

// A stream that takes only the first `limit` bytes, as a full disk does.
class ShortStream : public MemoryStream {
 public:
  explicit ShortStream(uint64_t limit) : limit_(limit) {}
  bool Write(const void* data, size_t size) override {
    if (Position() + size > limit_) return false;
    return MemoryStream::Write(data, size);
  }

 private:
  uint64_t limit_;
};

}  // namespace quorrel::testing

#endif  // QUORREL_TESTS_IMAGEIO_WRITER_FIXTURES_H_
