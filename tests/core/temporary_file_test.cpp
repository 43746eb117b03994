#include "core/temporary_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/image_processor.h"

namespace quorrel {
namespace {

// Points TMPDIR at a fresh directory for the length of a test, so that the
// test finds its own temporary files only.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    const char* old = std::getenv("TMPDIR");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    char pattern[] = "/tmp/tempfile-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~ScopedTempDir() {
    if (had_old_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    rmdir(path_.c_str());
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string old_;
  bool had_old_ = false;
};

// The bytes on disk of every deleted temporary file this process holds open
// in `directory`, read through its descriptor.
std::vector<std::vector<uint8_t>> StoredBytesOfOpenFiles(const std::string& directory) {
  std::vector<std::vector<uint8_t>> files;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return files;
  const std::string prefix = directory + "/IMG-";
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    char target[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    const std::string link(target, static_cast<size_t>(length));
    if (link.rfind(prefix, 0) != 0 || link.find("(deleted)") == std::string::npos) continue;
    const int descriptor = std::stoi(name);
    std::vector<uint8_t> bytes;
    uint8_t piece[65536];
    for (off_t offset = 0;;) {
      const ssize_t got = pread(descriptor, piece, sizeof piece, offset);
      if (got <= 0) break;
      bytes.insert(bytes.end(), piece, piece + got);
      offset += got;
    }
    files.push_back(std::move(bytes));
  }
  closedir(dir);
  return files;
}

double ShareOf(const std::vector<uint8_t>& bytes, uint8_t value) {
  if (bytes.empty()) return 0;
  return static_cast<double>(std::count(bytes.begin(), bytes.end(), value)) /
         static_cast<double>(bytes.size());
}

// Writes at odd offsets and lengths, across key-stream blocks, then reads
// ranges that mix written bytes, never-written bytes (0) and bytes past the
// end (0).
TEST(TemporaryFile, ReadsBackWhatWasWrittenAtAnyOffset) {
  ScopedTempDir directory;
  constexpr uint64_t kSize = 5000;
  auto file = TemporaryFile::Create(kSize);
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> model(kSize + 2000, 0);
  std::mt19937 random(3);
  struct Write {
    uint64_t offset;
    size_t length;
  };
  const Write writes[] = {{0, 1},      {1, 63},      {70, 200},  {63, 2},    {1000, 1},
                          {1001, 300}, {4000, 1000}, {2500, 64}, {3000, 129}};
  for (const Write& w : writes) {
    std::vector<uint8_t> data(w.length);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random() | 1);
    ASSERT_TRUE(file->WriteAt(w.offset, data.data(), data.size()));
    std::copy(data.begin(), data.end(), model.begin() + static_cast<ptrdiff_t>(w.offset));
  }
  for (uint64_t offset : {0u, 1u, 62u, 64u, 65u, 999u, 2400u, 3100u, 4990u}) {
    for (size_t length : {1u, 7u, 64u, 65u, 300u, 1500u}) {
      std::vector<uint8_t> read(length, 0xEE);
      ASSERT_TRUE(file->ReadAt(offset, read.data(), read.size()));
      const std::vector<uint8_t> expected(model.begin() + static_cast<ptrdiff_t>(offset),
                                          model.begin() + static_cast<ptrdiff_t>(offset + length));
      EXPECT_EQ(read, expected) << "offset " << offset << " length " << length;
    }
  }
}

// The disk holds only noise: a flat run of bytes and the same bytes in a
// second file look nothing like the data nor like each other.
TEST(TemporaryFile, DiskHoldsCipherTextUnderAFreshNoncePerFile) {
  ScopedTempDir directory;
  const std::vector<uint8_t> data(64 * 1024, 0xAA);
  auto first = TemporaryFile::Create(data.size());
  auto second = TemporaryFile::Create(data.size());
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->WriteAt(0, data.data(), data.size()));
  ASSERT_TRUE(second->WriteAt(0, data.data(), data.size()));
  const auto stored = StoredBytesOfOpenFiles(directory.path());
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& bytes : stored) {
    ASSERT_EQ(bytes.size(), data.size());
    EXPECT_LT(ShareOf(bytes, 0xAA), 0.01);
  }
  EXPECT_NE(stored[0], stored[1]);

  auto copy = TemporaryFile::Create(data.size());
  ASSERT_TRUE(copy->CopyFrom(*first, data.size()));
  std::vector<uint8_t> read(data.size());
  ASSERT_TRUE(copy->ReadAt(0, read.data(), read.size()));
  EXPECT_EQ(read, data);
}

// A picture kept in a temporary file, and the undo snapshot an operation
// takes of a picture in memory, leave no plain pixel bytes on disk.
TEST(TemporaryFile, PictureRowsAndUndoSnapshotsAreNotStoredInTheClear) {
  ScopedTempDir directory;
  ImageBuffer in_file;
  in_file.SetFileThreshold(0);
  in_file.AllocateImage(600, 400, px24RGB);
  ASSERT_EQ(in_file.Location(), locTempFile);
  in_file.FillWith(MakeColorValue(255, 255, 255));
  in_file.Scanline(0);  // writes the last row in hand back
  auto stored = StoredBytesOfOpenFiles(directory.path());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_GE(stored[0].size(), 600u * 3u * 400u);
  EXPECT_LT(ShareOf(stored[0], 0xFF), 0.01);
  in_file.Scanline(7);
  EXPECT_EQ(in_file.Scanline(5)[100], 0xFF) << "the picture still reads back";
  in_file.ReleaseImage(true);

  ImageBuffer picture(600, 400, px24RGB);
  picture.SetFileThreshold(UINT64_MAX);
  picture.MoveToLocation(locInMemory);
  picture.FillWith(MakeColorValue(255, 255, 255));
  ImageProcessor processor(picture);
  processor.SetAutoUndo(true);
  processor.Encrypt("snapshot key");
  ASSERT_EQ(processor.UndoSnapshotCount(), 1);
  stored = StoredBytesOfOpenFiles(directory.path());
  ASSERT_EQ(stored.size(), 1u) << "the snapshot lies in a temporary file";
  EXPECT_LT(ShareOf(stored[0], 0xFF), 0.01);
}

}  // namespace
}  // namespace quorrel
