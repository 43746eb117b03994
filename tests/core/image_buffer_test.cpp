/*
 * Tests ImageBuffer, which keeps a picture's rows in memory blocks, in a private unlinked
 * temporary file, or in a platform device bitmap. It allocates, fills, moves, copies, converts and
 * wraps them while keeping the pixels, the palette and a separate alpha plane. Helpers create
 * buffers in a chosen location, read back row bytes without padding, point TMPDIR at a fresh
 * directory, look through /proc/self/fd for open deleted image files, and cap the size of one
 * memory block for the length of a scope. The tests follow the buffer from creation and row
 * geometry through allocation and its failures, temporary files, moves between locations, wrapped
 * device bitmaps, format conversions, and the alpha plane and copies.
 */
#include "core/image_buffer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/physical_memory.h"
#include "core/platform_bitmap.h"

namespace quorrel {
namespace {

// Names a location for failure messages.
const char* LocationName(StorageLocation location) {
  switch (location) {
    case locInMemory: return "memory";
    case locTempFile: return "temp file";
    case locDeviceBitmap: return "device bitmap";
  }
  return "?";
}

// The three locations that most tests loop over.
constexpr StorageLocation kLocations[] = {locInMemory, locTempFile, locDeviceBitmap};

// An empty buffer whose next allocation lands in `location`.
std::unique_ptr<ImageBuffer> BufferIn(StorageLocation location) {
  // A threshold of 0 sends the next allocation to a file, and moving an empty buffer makes the
  // device bitmap its target. The memory case relies on the default threshold, which keeps small
  // pictures in memory.
  auto buffer = std::make_unique<ImageBuffer>();
  if (location == locTempFile) buffer->SetFileThreshold(0);
  if (location == locDeviceBitmap) buffer->MoveToLocation(locDeviceBitmap);
  return buffer;
}

std::unique_ptr<ImageBuffer> AllocatedIn(StorageLocation location, int32_t width, int32_t height,
                                         PixelFormatValue format) {
  auto buffer = BufferIn(location);
  // EXPECT rather than ASSERT, because a helper returning a value cannot use ASSERT; a failure is
  // reported and the test goes on with the buffer.
  EXPECT_TRUE(buffer->AllocateImage(width, height, format));
  EXPECT_EQ(buffer->Location(), location);
  return buffer;
}

// The bytes of every row that hold pixels, top row first.
std::vector<uint8_t> PixelBytes(ImageBuffer& buffer) {
  std::vector<uint8_t> bytes;
  // RowDataLength counts only bytes that hold pixels, so padding never enters comparisons.
  const int32_t length = buffer.RowDataLength();
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    const uint8_t* row = buffer.Scanline(r);
    bytes.insert(bytes.end(), row, row + length);
  }
  return bytes;
}

// Fills the pixel bytes with a pattern that differs by row and column.
void FillPattern(ImageBuffer& buffer, int seed = 0) {
  const int32_t length = buffer.RowDataLength();
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    uint8_t* row = buffer.Scanline(r);
    // The cast takes r * 31 + i * 7 + seed modulo 256, so rows, columns and seeds all give
    // different bytes.
    for (int32_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(r * 31 + i * 7 + seed);
  }
}

void SetPixel24(ImageBuffer& buffer, int32_t x, int32_t y, uint8_t red, uint8_t green,
                uint8_t blue) {
  // 24-bit pixels are stored as blue, green, red.
  uint8_t* p = buffer.Scanline(y) + 3 * x;
  p[0] = blue;
  p[1] = green;
  p[2] = red;
}

// Points TMPDIR at a fresh directory for the length of a test.
class ScopedTempDir {
 public:
  // Saves any old TMPDIR and creates a unique directory with mkdtemp, which replaces the XXXXXX.
  // If that fails, it falls back to /tmp and points TMPDIR at the directory, overwriting the old
  // value.
  ScopedTempDir() {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_ = old;
    had_old_ = old != nullptr;
    char pattern[] = "/tmp/corebuf-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
    setenv("TMPDIR", path_.c_str(), 1);
  }
  // Restores or removes TMPDIR. rmdir removes the directory only if it is empty, so a leftover
  // file keeps it in place.
  ~ScopedTempDir() {
    if (had_old_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

  // The directory's entries without "." and "..", used to show that no temporary file stays linked
  // there.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    DIR* dir = opendir(path_.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
  }

 private:
  std::string path_;
  std::string old_;
  bool had_old_ = false;
};

// Whether `target` is "<directory>/IMG-" + eight upper-case hex digits +
// ".tmp (deleted)", the link text of an unlinked temporary file.
bool IsDeletedImageFile(const std::string& target, const std::string& directory) {
  // An unlinked file that is still open shows its old path followed by " (deleted)" as the
  // descriptor's link text. The length check comes first, so the later compares stay within the
  // string.
  const std::string prefix = directory + "/IMG-";
  const std::string suffix = ".tmp (deleted)";
  if (target.size() != prefix.size() + 8 + suffix.size()) return false;
  if (target.compare(0, prefix.size(), prefix) != 0) return false;
  if (target.compare(prefix.size() + 8, suffix.size(), suffix) != 0) return false;
  for (size_t i = prefix.size(); i < prefix.size() + 8; ++i) {
    const char c = target[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Open descriptors of this process that are deleted image files in `directory`.
std::vector<std::pair<int, std::string>> OpenImageFiles(const std::string& directory) {
  std::vector<std::pair<int, std::string>> found;
  // Each entry of /proc/self/fd is a link to what the descriptor holds. readlink writes no
  // terminating NUL, so one byte is kept free and the NUL is added by hand.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return found;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    char target[4096];
    const std::string link = "/proc/self/fd/" + name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    if (IsDeletedImageFile(target, directory)) found.emplace_back(std::stoi(name), target);
  }
  closedir(dir);
  return found;
}

// Caps the size of one memory block for the length of a scope, and lifts the cap again on
// destruction, so later tests are not affected.
class MemoryBlockLimit {
 public:
  explicit MemoryBlockLimit(uint64_t bytes) { ImageBuffer::SetMemoryBlockLimitForTesting(bytes); }
  ~MemoryBlockLimit() { ImageBuffer::SetMemoryBlockLimitForTesting(UINT64_MAX); }
};

// --- Creation and geometry ----------------------------------------------------

TEST(ImageBuffer, NewBufferIsEmptyInTempFileWithThresholdFromMemory) {
  ImageBuffer buffer;
  EXPECT_TRUE(buffer.IsEmpty());
  EXPECT_EQ(buffer.Width(), 0);
  EXPECT_EQ(buffer.Height(), 0);
  EXPECT_EQ(buffer.PixelFormat(), pxNone);
  EXPECT_EQ(buffer.Location(), locTempFile);
  EXPECT_EQ(buffer.RowAlignment(), 32);
  EXPECT_EQ(buffer.PaletteCount(), 0);
  EXPECT_FALSE(buffer.HasAlphaPlane());
  // The default threshold is physical memory divided by 1.3, or 33,554,432 bytes when the memory
  // size is unknown (0). For example, 13,000,000,000 bytes give 10,000,000,000.
  const uint64_t memory = TotalPhysicalMemory();
  const uint64_t expected =
      memory == 0 ? 33554432 : static_cast<uint64_t>(static_cast<long double>(memory) / 1.3L);
  EXPECT_EQ(buffer.FileThreshold(), expected);
}

TEST(ImageBuffer, RowStrideAndDataLengthInEveryLocation) {
  struct Case { int32_t width; PixelFormatValue format; int32_t stride; int32_t data; };
  // Rows are padded to 4-byte multiples. 5 px24RGB pixels are 15 bytes, padded to 16; 10 one-bit
  // pixels fill 2 bytes, padded to 4; 3 px16g pixels are 6 bytes, padded to 8.
  const Case cases[] = {{5, px24RGB, 16, 15}, {1, px24RGB, 4, 3}, {10, px1g, 4, 2},
                        {4, px8g, 4, 4},      {3, px32RGB, 12, 12}, {3, px16g, 8, 6}};
  for (StorageLocation location : kLocations) {
    for (const Case& c : cases) {
      auto buffer = BufferIn(location);
      ASSERT_TRUE(buffer->AllocateImage(c.width, 3, c.format));
      // px16g is kept as px8g in a device bitmap.
      if (location == locDeviceBitmap && c.format == px16g) {
        EXPECT_EQ(buffer->PixelFormat(), px8g);
        continue;
      }
      EXPECT_EQ(buffer->RowStride(), c.stride) << LocationName(location) << " " << c.width;
      EXPECT_EQ(buffer->RowDataLength(), c.data) << LocationName(location) << " " << c.width;
      EXPECT_EQ(buffer->BitsPerPixel(), BitsPerPixelOf(c.format));
      EXPECT_EQ(buffer->ChannelCount(), ChannelCountOf(c.format));
    }
  }
}

TEST(ImageBuffer, InMemoryRowsLieBottomUpFromA64ByteBoundary) {
  auto buffer = AllocatedIn(locInMemory, 5, 4, px24RGB);
  EXPECT_EQ(buffer->MemoryBlockCount(), 1);
  uint8_t* bottom = buffer->Scanline(3);
  // In one memory block the bottom row lies first, on a 64-byte boundary, and row r sits 16 * (3 -
  // r) bytes above it.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bottom) % 64, 0u);
  for (int32_t r = 0; r < 4; ++r) EXPECT_EQ(buffer->Scanline(r), bottom + 16 * (3 - r)) << r;

  // Blacks out the picture and sets only the red byte (index 2) of the top-left pixel. The device
  // bitmap must show that byte in its own row 0, so the bottom-up layout in memory is invisible to
  // the bitmap.
  buffer->FillWith(MakeColorValue(0, 0, 0));
  uint8_t* top = buffer->Scanline(0);
  top[0] = 0;
  top[1] = 0;
  top[2] = 255;
  PlatformBitmap* bitmap = buffer->DeviceBitmap();
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Scanline(0)[2], 255);  // top-left pixel is red
  EXPECT_EQ(bitmap->Scanline(3)[2], 0);
}

TEST(ImageBuffer, FillWithRedWritesBlueGreenRedBytesInEveryLocation) {
  for (StorageLocation location : kLocations) {
    auto buffer = AllocatedIn(location, 5, 3, px24RGB);
    buffer->FillWith(255);  // red in byte 0 of the colour value
    const std::vector<uint8_t> bytes = PixelBytes(*buffer);
    for (size_t i = 0; i < bytes.size(); i += 3) {
      ASSERT_EQ(bytes[i], 0) << LocationName(location);
      ASSERT_EQ(bytes[i + 1], 0) << LocationName(location);
      ASSERT_EQ(bytes[i + 2], 255) << LocationName(location);
    }
    EXPECT_FALSE(buffer->AlphaFull());
    buffer->FillWith(0xFFFFFF);
    EXPECT_TRUE(buffer->AlphaFull());
  }
}

TEST(ImageBuffer, FillWithOtherFormats) {
  struct Case { PixelFormatValue format; ColorValue value; std::vector<uint8_t> row; };
  // px8g takes the low byte of the colour value, so 0x123456 fills with 0x56. Three white one-bit
  // pixels set the top 3 bits, 0xE0. px32RGB stores blue, green, red and then 255.
  const Case cases[] = {
      {px8g, 0x123456, {0x56, 0x56, 0x56}},
      {px1g, 0xFFFFFF, {0xE0}},
      {px1g, 0x000000, {0x00}},
      {px32RGB, MakeColorValue(1, 2, 3), {3, 2, 1, 255, 3, 2, 1, 255, 3, 2, 1, 255}},
  };
  for (const Case& c : cases) {
    auto buffer = AllocatedIn(locInMemory, 3, 2, c.format);
    buffer->FillWith(c.value);
    const uint8_t* row = buffer->Scanline(1);
    EXPECT_EQ(std::vector<uint8_t>(row, row + c.row.size()), c.row) << PixelFormatName(c.format);
  }
}

// --- Allocation ---------------------------------------------------------------

TEST(ImageBuffer, SecondAllocationOfSameSizeKeepsContent) {
  for (StorageLocation location : kLocations) {
    // Allocating the same size and format again keeps the existing bytes, in every location.
    auto buffer = AllocatedIn(location, 7, 5, px24RGB);
    FillPattern(*buffer);
    const std::vector<uint8_t> before = PixelBytes(*buffer);
    ASSERT_TRUE(buffer->AllocateImage(7, 5, px24RGB));
    EXPECT_EQ(PixelBytes(*buffer), before) << LocationName(location);
  }
}

TEST(ImageBuffer, AllocationOfAnotherSizeDropsAlphaPlane) {
  for (StorageLocation location : kLocations) {
    auto buffer = AllocatedIn(location, 7, 5, px24RGB);
    // Calling AlphaPlane creates the plane, which a reallocation of the same size keeps and one of
    // another size drops.
    buffer->AlphaPlane();
    ASSERT_TRUE(buffer->AllocateImage(7, 5, px24RGB));
    EXPECT_TRUE(buffer->HasAlphaPlane()) << LocationName(location);
    ASSERT_TRUE(buffer->AllocateImage(8, 5, px24RGB));
    EXPECT_FALSE(buffer->HasAlphaPlane()) << LocationName(location);
  }
}

TEST(ImageBuffer, ImpossibleSizesFailCleanlyInEveryLocation) {
  struct Case { int32_t width; int32_t height; PixelFormatValue format; };
  const Case cases[] = {
      {0, 10, px24RGB},
      {10, 0, px24RGB},
      {-3, 10, px8g},
      {10, 10, pxNone},
      {2147483647, 2147483647, px24RGB},  // the row stride alone overflows
      {2147483647, 1, px32RGB},
      {100000, 2147483647, px24RGB},      // 644 TB: no memory, file or bitmap holds it
  };
  for (StorageLocation location : kLocations) {
    for (const Case& c : cases) {
      auto buffer = BufferIn(location);
      // Each case starts from a 4 x 4 picture, so a failed allocation must also empty the old one.
      // A second allocation then shows that the buffer is still usable.
      ASSERT_TRUE(buffer->AllocateImage(4, 4, px24RGB));
      EXPECT_FALSE(buffer->AllocateImage(c.width, c.height, c.format))
          << LocationName(location) << " " << c.width << "x" << c.height;
      EXPECT_EQ(buffer->Width(), 0);
      EXPECT_EQ(buffer->Height(), 0);
      EXPECT_TRUE(buffer->IsEmpty());
      // A failed buffer can be allocated again.
      EXPECT_TRUE(buffer->AllocateImage(2, 2, px8g)) << LocationName(location);
    }
  }
}

TEST(ImageBuffer, FileThresholdChoosesMemoryOrTemporaryFile) {
  struct Case { uint64_t threshold; StorageLocation start; StorageLocation expected; };
  // 10 x 10 px24RGB is 10 rows of 32 bytes.
  const Case cases[] = {
      {321, locTempFile, locInMemory}, {319, locTempFile, locTempFile},
      {320, locTempFile, locTempFile}, {320, locInMemory, locInMemory},
      {319, locInMemory, locTempFile}, {0, locInMemory, locTempFile},
  };
  for (const Case& c : cases) {
    ImageBuffer buffer;
    if (c.start == locInMemory) {
      // A 1 x 1 allocation under the default threshold puts the buffer in memory before the case's
      // threshold is set.
      ASSERT_TRUE(buffer.AllocateImage(1, 1, px8g));
      ASSERT_EQ(buffer.Location(), locInMemory);
    }
    buffer.SetFileThreshold(c.threshold);
    ASSERT_TRUE(buffer.AllocateImage(10, 10, px24RGB));
    EXPECT_EQ(buffer.Location(), c.expected) << c.threshold << " from " << LocationName(c.start);
  }
}

TEST(ImageBuffer, RowsAreSplitOverBlocksWhenOneBlockCannotBeHad) {
  std::vector<uint8_t> expected;
  {
    // 10 rows of 16 bytes: one block of 160 is refused, 4 blocks of 3 rows fit.
    MemoryBlockLimit limit(48);
    ImageBuffer buffer;
    ASSERT_TRUE(buffer.AllocateImage(5, 10, px24RGB));
    EXPECT_EQ(buffer.Location(), locInMemory);
    // 48 bytes hold 3 rows of 16, so the 10 rows need 4 blocks: 3 + 3 + 3 + 1.
    EXPECT_EQ(buffer.MemoryBlockCount(), 4);
    FillPattern(buffer);
    std::vector<uint8_t*> rows;
    for (int32_t r = 0; r < 10; ++r) rows.push_back(buffer.Scanline(r));
    // Rows r with r % 3 == 0 open a new block, so only rows inside a block must be adjacent, 16
    // bytes apart with the top row first.
    for (int32_t r = 0; r < 10; ++r) {
      // Top row first within a block.
      if (r % 3 != 0) {
        EXPECT_EQ(rows[r], rows[r - 1] + 16) << r;
      }
    }
    ImageBuffer copy;
    copy.AssignFrom(buffer);
    // The cap is still in force during the copy, so the copy is split into the same 4 blocks.
    EXPECT_EQ(copy.MemoryBlockCount(), 4);
    expected = PixelBytes(buffer);
    EXPECT_EQ(PixelBytes(copy), expected);
  }
  {
    // 8 rows of 10 MiB: 4 blocks of 2 rows are refused, 8 blocks of one row are big
    // enough to be worth trying.
    MemoryBlockLimit limit(15 << 20);
    ImageBuffer buffer;
    ASSERT_TRUE(buffer.AllocateImage(10485760, 8, px8g));
    EXPECT_EQ(buffer.Location(), locInMemory);
    EXPECT_EQ(buffer.MemoryBlockCount(), 8);
    // A distinct byte in a distinct column of each row shows that the 8 one-row blocks do not
    // overlap.
    for (int32_t r = 0; r < 8; ++r) buffer.Scanline(r)[r] = static_cast<uint8_t>(r + 1);
    for (int32_t r = 0; r < 8; ++r) EXPECT_EQ(buffer.Scanline(r)[r], r + 1);
  }
}

TEST(ImageBuffer, SmallBlocksAreNotSplitFurtherAndTheFileTakesOver) {
  // An 8-byte cap is below one 16-byte row, so no block layout works and the picture goes to the
  // temporary file.
  MemoryBlockLimit limit(8);
  {
    ImageBuffer buffer;
    ASSERT_TRUE(buffer.AllocateImage(5, 64, px24RGB));
    EXPECT_EQ(buffer.Location(), locTempFile);
    FillPattern(buffer, 3);
    ImageBuffer copy;
    copy.AssignFrom(buffer);
    EXPECT_EQ(PixelBytes(copy), PixelBytes(buffer));
  }
  {
    ScopedTempDir directory;
    // TMPDIR points at a directory that does not exist, so the file cannot be created either, and
    // the allocation fails with an empty buffer. The ScopedTempDir destructor restores TMPDIR
    // afterwards.
    setenv("TMPDIR", (directory.path() + "/missing").c_str(), 1);
    ImageBuffer buffer;
    EXPECT_FALSE(buffer.AllocateImage(5, 64, px24RGB));
    EXPECT_EQ(buffer.Width(), 0);
    EXPECT_EQ(buffer.Height(), 0);
  }
}

// --- Temporary files ----------------------------------------------------------

TEST(ImageBuffer, TemporaryFileIsPrivateUnlinkedAndGoneAfterRelease) {
  ScopedTempDir directory;
  {
    auto buffer = AllocatedIn(locTempFile, 16, 16, px24RGB);
    FillPattern(*buffer);
    const auto open = OpenImageFiles(directory.path());
    // Exactly one open deleted image file: readable and writable by its owner only, with no links
    // left, and at least 16 rows of 48 bytes long.
    ASSERT_EQ(open.size(), 1u);
    struct stat info;
    ASSERT_EQ(fstat(open[0].first, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_nlink, 0u);
    EXPECT_GE(static_cast<uint64_t>(info.st_size), 16u * 48u);
    // The directory lists nothing while the file is open, since the file was unlinked right after
    // it was created.
    EXPECT_TRUE(directory.Entries().empty());
    buffer->ReleaseImage(true);
    EXPECT_TRUE(OpenImageFiles(directory.path()).empty());
  }
  {
    // Destroying the buffer at the end of this scope closes its file, which the check below shows.
    auto buffer = AllocatedIn(locTempFile, 4, 4, px8g);
  }
  EXPECT_TRUE(OpenImageFiles(directory.path()).empty());
  EXPECT_TRUE(directory.Entries().empty());
}

TEST(ImageBuffer, TemporaryFileRowsReachTheFileWhenTheNextRowIsAsked) {
  // In a file only the row in hand is held in memory. It reaches the file when another row is
  // requested, so row 0's 7s survive the switch to row 1.
  auto buffer = AllocatedIn(locTempFile, 4, 3, px8g);
  uint8_t* row0 = buffer->Scanline(0);
  std::memset(row0, 7, 4);
  uint8_t* row1 = buffer->Scanline(1);  // writes row 0 back
  std::memset(row1, 9, 4);
  EXPECT_EQ(buffer->Scanline(0)[0], 7);
  EXPECT_EQ(buffer->Scanline(1)[0], 9);

  // A reading buffer does not write its row back.
  buffer->SetAccess(amRead);
  std::memset(buffer->Scanline(2), 5, 4);
  buffer->Scanline(0);
  buffer->SetAccess(amReadWrite);
  EXPECT_EQ(buffer->Scanline(2)[0], 0);
}

TEST(ImageBuffer, AssignFromBetweenTemporaryFilesCopiesEveryRow) {
  // More than one 1 MiB piece.
  auto source = AllocatedIn(locTempFile, 700, 600, px24RGB);
  FillPattern(*source, 11);
  auto target = AllocatedIn(locTempFile, 3, 3, px8g);
  target->Scanline(1);  // a row in hand that must not overwrite the copy
  target->AssignFrom(*source);
  EXPECT_EQ(target->Location(), locTempFile);
  EXPECT_EQ(target->Width(), 700);
  EXPECT_EQ(PixelBytes(*target), PixelBytes(*source));
}

TEST(ImageBuffer, TakeContentFromMovesRowsWithoutACopyAndEmptiesTheSource) {
  for (const StorageLocation location : {locInMemory, locTempFile}) {
    SCOPED_TRACE(LocationName(location));
    auto source = AllocatedIn(location, 37, 21, px24RGB);
    FillPattern(*source, 5);
    source->AlphaPlane()->Scanline(3)[4] = 17;
    const std::vector<uint8_t> pixels = PixelBytes(*source);
    // The first row's address is kept only for memory, where the rows must move to the target
    // without a copy.
    const uint8_t* first_row = location == locInMemory ? source->Scanline(0) : nullptr;
    // A target that was a device bitmap's wrapper, as the working view is.
    auto target = AllocatedIn(locDeviceBitmap, 3, 3, px24RGB);
    target->TakeContentFrom(*source);
    EXPECT_EQ(target->Location(), location);
    EXPECT_EQ(target->Width(), 37);
    EXPECT_EQ(PixelBytes(*target), pixels);
    ASSERT_TRUE(target->HasAlphaPlane());
    EXPECT_EQ(target->AlphaPlane()->Scanline(3)[4], 17);
    if (first_row != nullptr) {
      EXPECT_EQ(target->Scanline(0), first_row);
    }
    // The source is emptied but stays in its location and can be allocated again.
    EXPECT_EQ(source->Width(), 0);
    EXPECT_FALSE(source->HasAlphaPlane());
    EXPECT_EQ(source->Location(), location);
    ASSERT_TRUE(source->AllocateImage(4, 4, px8g));  // still usable
  }
}

TEST(ImageBuffer, TakeContentFromADeviceBitmapCopiesIt) {
  // A device bitmap's rows are copied rather than taken, so the source keeps its width of 9.
  auto source = AllocatedIn(locDeviceBitmap, 9, 7, px24RGB);
  FillPattern(*source, 2);
  ImageBuffer target;
  target.TakeContentFrom(*source);
  EXPECT_EQ(PixelBytes(target), PixelBytes(*source));
  EXPECT_EQ(source->Width(), 9);
}

// --- Locations ------------------------------------------------------------------

TEST(ImageBuffer, EveryLocationKeepsThePixelsThroughRoundTrips) {
  // The path makes every move between the three locations at least once, starting and ending in
  // memory.
  const StorageLocation path[] = {locTempFile, locDeviceBitmap, locInMemory, locDeviceBitmap,
                                  locTempFile, locInMemory};
  for (PixelFormatValue format : {px24RGB, px1g, px8p, px32RGB}) {
    auto buffer = AllocatedIn(locInMemory, 13, 7, format);
    // Seeding with the format value gives each format its own pattern.
    FillPattern(*buffer, format);
    if (format == px8p) {
      for (int32_t i = 0; i < 256; ++i)
        buffer->SetPaletteEntry(i, ColorTriple{static_cast<uint8_t>(i), 7, 200});
    }
    // Marks one byte of the alpha plane, so each move can be checked for carrying the plane along.
    buffer->AlphaPlane()->Scanline(3)[4] = 99;
    const std::vector<uint8_t> expected = PixelBytes(*buffer);
    for (StorageLocation location : path) {
      // A threshold of 0 sends the image to a file; an unlimited one keeps it in memory.
      buffer->SetFileThreshold(location == locTempFile ? 0 : UINT64_MAX);
      ASSERT_TRUE(buffer->MoveToLocation(location)) << LocationName(location);
      EXPECT_EQ(buffer->Location(), location);
      EXPECT_EQ(buffer->PixelFormat(), format) << LocationName(location);
      ASSERT_EQ(PixelBytes(*buffer), expected) << PixelFormatName(format) << " in "
                                               << LocationName(location);
      ASSERT_TRUE(buffer->HasAlphaPlane());
      EXPECT_EQ(buffer->AlphaPlane()->Scanline(3)[4], 99);
      // The alpha plane is never kept in a device bitmap, even when its picture is.
      EXPECT_NE(buffer->AlphaPlane()->Location(), locDeviceBitmap);
      if (format == px8p) {
        ColorTriple entry;
        buffer->PaletteEntry(77, &entry);
        EXPECT_EQ(entry, (ColorTriple{77, 7, 200}));
      }
    }
  }
}

TEST(ImageBuffer, MoveBacksOutWhenTheImageStaysWhereItWas) {
  // Below the threshold an image stays in memory, so the move does not happen.
  auto buffer = AllocatedIn(locInMemory, 9, 9, px24RGB);
  FillPattern(*buffer);
  uint8_t* row = buffer->Scanline(0);
  const std::vector<uint8_t> before = PixelBytes(*buffer);
  // Under the default threshold a 9 x 9 picture belongs in memory, so the move is refused. The row
  // address and bytes stay as they were.
  EXPECT_FALSE(buffer->MoveToLocation(locTempFile));
  EXPECT_EQ(buffer->Location(), locInMemory);
  EXPECT_EQ(buffer->Scanline(0), row);
  EXPECT_EQ(PixelBytes(*buffer), before);
}

TEST(ImageBuffer, DeviceBitmapLocationRefusesFormatsItCannotHold) {
  // Formats a device bitmap cannot hold: allocating them there fails and leaves the buffer empty,
  // and moving a memory buffer holding one fails and leaves it untouched.
  for (PixelFormatValue format : {px32f, pxCMYK, pxRGB48, pxCIELab}) {
    auto buffer = BufferIn(locDeviceBitmap);
    EXPECT_FALSE(buffer->AllocateImage(4, 4, format)) << PixelFormatName(format);
    EXPECT_EQ(buffer->Width(), 0);
    EXPECT_EQ(buffer->Height(), 0);

    auto in_memory = AllocatedIn(locInMemory, 4, 4, format);
    FillPattern(*in_memory);
    const std::vector<uint8_t> before = PixelBytes(*in_memory);
    EXPECT_FALSE(in_memory->MoveToLocation(locDeviceBitmap)) << PixelFormatName(format);
    EXPECT_EQ(in_memory->Location(), locInMemory);
    EXPECT_EQ(PixelBytes(*in_memory), before);
  }
  auto grey16 = BufferIn(locDeviceBitmap);
  // px16g becomes px8g with 4-byte rows and a grey colour table.
  ASSERT_TRUE(grey16->AllocateImage(4, 4, px16g));
  EXPECT_EQ(grey16->PixelFormat(), px8g);
  EXPECT_EQ(grey16->RowStride(), 4);
  EXPECT_TRUE(grey16->DeviceBitmap()->HasGreyColorTable());
}

TEST(ImageBuffer, SixteenBitGreyEntersADeviceBitmapAsItsHighBytes) {
  auto source = AllocatedIn(locInMemory, 3, 2, px16g);
  // 16-bit grey samples are stored low byte first, so the high bytes 0x10, 0x20 and 0x30 are the
  // ones kept.
  const uint8_t row[6] = {0x01, 0x10, 0x02, 0x20, 0x03, 0x30};
  std::memcpy(source->Scanline(1), row, sizeof row);
  auto copy = BufferIn(locDeviceBitmap);
  copy->AssignFrom(*source);
  ASSERT_EQ(copy->PixelFormat(), px8g);
  EXPECT_EQ(copy->Scanline(1)[0], 0x10);
  EXPECT_EQ(copy->Scanline(1)[2], 0x30);
  // The narrowing copy writes the samples only; the row's padding is zero.
  ASSERT_EQ(copy->RowStride(), 4);
  EXPECT_EQ(copy->Scanline(0)[3], 0);
  EXPECT_EQ(copy->Scanline(1)[3], 0);

  ASSERT_TRUE(source->MoveToLocation(locDeviceBitmap));
  ASSERT_EQ(source->PixelFormat(), px8g);
  EXPECT_EQ(source->Scanline(1)[1], 0x20);
}

TEST(ImageBuffer, DeviceBitmapLargerThanMemoryFails) {
  const uint64_t memory = TotalPhysicalMemory();
  if (memory == 0) GTEST_SKIP() << "no memory size reported";
  auto buffer = BufferIn(locDeviceBitmap);
  // Enough 400,000-byte rows to exceed physical memory, capped at INT32_MAX rows.
  const auto height = static_cast<int32_t>(std::min<uint64_t>(memory / 400000 + 1, INT32_MAX));
  EXPECT_FALSE(buffer->AllocateImage(100000, height, px32RGB));  // 400000-byte rows
  EXPECT_TRUE(buffer->IsEmpty());
}

// --- Device bitmaps ---------------------------------------------------------------

TEST(ImageBuffer, WrappedBitmapIsReadAfreshAndOutlivesTheBuffer) {
  // The test owns the bitmap, and the buffer only wraps it. Width, height, format and rows are
  // read from the bitmap on each call, so changes made to it directly show up at once.
  PlatformBitmap bitmap(6, 4, pf24bit);
  {
    ImageBuffer buffer;
    buffer.WrapDeviceBitmap(&bitmap, true);
    EXPECT_EQ(buffer.Location(), locDeviceBitmap);
    EXPECT_TRUE(buffer.DeviceBitmapShared());
    EXPECT_EQ(buffer.Width(), 6);
    EXPECT_EQ(buffer.PixelFormat(), px24RGB);
    EXPECT_EQ(buffer.Scanline(2), bitmap.Scanline(2));

    bitmap.Reset(3, 5, pf32bit);  // changed behind the buffer's back
    EXPECT_EQ(buffer.Width(), 3);
    EXPECT_EQ(buffer.Height(), 5);
    EXPECT_EQ(buffer.PixelFormat(), px32RGB);
    // 3 pixels of 4 bytes need exactly 12 bytes, so the row has no padding.
    EXPECT_EQ(buffer.RowStride(), 12);
    EXPECT_EQ(buffer.Scanline(4), bitmap.Scanline(4));

    bitmap.Reset(3, 5, pf8bit);
    // An 8-bit bitmap reads as px8g while its colour table is a grey ramp, and as px8p once one
    // entry differs. Palette writes go into the bitmap's own table.
    EXPECT_EQ(buffer.PixelFormat(), px8g);  // grey ramp colour table
    bitmap.ColorTable()[9] = RgbQuad{1, 2, 3, 0};
    EXPECT_EQ(buffer.PixelFormat(), px8p);
    ColorTriple entry;
    buffer.PaletteEntry(9, &entry);
    EXPECT_EQ(entry, (ColorTriple{1, 2, 3}));
    buffer.SetPaletteEntry(10, ColorTriple{4, 5, 6});
    EXPECT_EQ(bitmap.ColorTable()[10], (RgbQuad{4, 5, 6, 0}));

    bitmap.Reset(2, 2, pf24bit);
    // Allocating into a shared bitmap resizes and reformats the bitmap object itself.
    ASSERT_TRUE(buffer.AllocateImage(8, 3, px1g));  // allocates into the shared bitmap
    EXPECT_EQ(bitmap.Format(), pf1bit);
    EXPECT_EQ(bitmap.Width(), 8);
  }
  EXPECT_EQ(bitmap.Width(), 8);  // a shared bitmap stays

  // Rows of a 16-bit bitmap could not be read as the px24RGB reported for
  // them, so the bitmap is converted when wrapped.
  PlatformBitmap sixteen(2, 2, pf16bit);
  // 0x1F sets the lowest 5 bits of the 16-bit pixel. After conversion to 24 bits they become 31 <<
  // 3 = 248 in byte 0, and 2 * 3 = 6-byte rows are padded to 8.
  sixteen.Scanline(0)[0] = 0x1F;
  ImageBuffer buffer;
  buffer.WrapDeviceBitmap(&sixteen, true);
  EXPECT_EQ(buffer.PixelFormat(), px24RGB);
  EXPECT_EQ(sixteen.Format(), pf24bit);
  EXPECT_EQ(buffer.RowStride(), 8);
  EXPECT_EQ(buffer.Scanline(0)[0], 248);
}

TEST(ImageBuffer, WrapReleaseFirstDecidesAboutTheAlphaPlane) {
  PlatformBitmap first(4, 4, pf24bit);
  PlatformBitmap second(4, 4, pf24bit);
  ImageBuffer buffer;
  buffer.WrapDeviceBitmap(&first, true);
  buffer.AlphaPlane();
  // With false the alpha plane is kept, even when another bitmap is wrapped. With true the buffer
  // is released first, which drops the plane.
  buffer.WrapDeviceBitmap(&first, false);
  EXPECT_TRUE(buffer.HasAlphaPlane());
  buffer.WrapDeviceBitmap(&second, false);
  EXPECT_TRUE(buffer.HasAlphaPlane());
  EXPECT_EQ(buffer.Scanline(0), second.Scanline(0));
  buffer.WrapDeviceBitmap(&first, true);
  EXPECT_FALSE(buffer.HasAlphaPlane());
  EXPECT_EQ(buffer.Scanline(0), first.Scanline(0));

  // Wrapping its own bitmap again keeps it alive.
  ImageBuffer own;
  ASSERT_TRUE(own.MoveToLocation(locDeviceBitmap));
  ASSERT_TRUE(own.AllocateImage(3, 3, px24RGB));
  PlatformBitmap* bitmap = own.DeviceBitmap();
  // Wrapping the bitmap it already owns keeps the buffer as its owner, so the bitmap is not freed
  // and its rows stay valid.
  own.WrapDeviceBitmap(bitmap, true);
  EXPECT_EQ(own.Width(), 3);
  EXPECT_FALSE(own.DeviceBitmapShared());
  // 0x00FF00 is green, so byte 1 of each pixel becomes 255.
  own.FillWith(0x00FF00);
  EXPECT_EQ(bitmap->Scanline(2)[1], 255);
}

// One copy into a device location: the source bitmap's format, the buffer's format afterwards, and
// the source's format afterwards.
struct DeviceCopyCase {
  DevicePixelFormat source;
  PixelFormatValue buffer_format;
  DevicePixelFormat source_after;
};

TEST(ImageBuffer, CopyFromDeviceBitmapIntoDeviceLocation) {
  // 1-, 24- and 32-bit sources keep their format. All others are converted in place to pf24bit, so
  // the source itself changes and the buffer reads px24RGB.
  const DeviceCopyCase cases[] = {
      {pf1bit, px1g, pf1bit},      {pf24bit, px24RGB, pf24bit}, {pf32bit, px32RGB, pf32bit},
      {pfDevice, px24RGB, pf24bit}, {pf4bit, px24RGB, pf24bit},  {pf8bit, px24RGB, pf24bit},
      {pf15bit, px24RGB, pf24bit}, {pf16bit, px24RGB, pf24bit}, {pfCustom, px24RGB, pf24bit},
  };
  for (const DeviceCopyCase& c : cases) {
    PlatformBitmap source(5, 3, c.source);
    for (int r = 0; r < 3; ++r) {
      for (int i = 0; i < source.RowStride(); ++i) source.Scanline(r)[i] = static_cast<uint8_t>(r * 40 + i);
    }
    // The buffer wraps a 1 x 1 view, and the copy resizes that same bitmap rather than replacing
    // it.
    PlatformBitmap view(1, 1, pf24bit);
    ImageBuffer buffer;
    buffer.WrapDeviceBitmap(&view, true);
    buffer.AlphaPlane();
    buffer.CopyFromDeviceBitmap(source);
    SCOPED_TRACE(BitsPerPixelOf(c.source));
    EXPECT_EQ(buffer.PixelFormat(), c.buffer_format);
    EXPECT_EQ(buffer.Width(), 5);
    EXPECT_EQ(buffer.Height(), 3);
    EXPECT_EQ(source.Format(), c.source_after);
    EXPECT_EQ(buffer.Scanline(0), view.Scanline(0));  // still the view's bitmap
    EXPECT_TRUE(buffer.HasAlphaPlane());               // not touched on this path
    for (int r = 0; r < 3; ++r) {
      // Whole rows, padding included, match the converted source.
      EXPECT_EQ(std::memcmp(buffer.Scanline(r), source.Scanline(r), source.RowStride()), 0) << r;
    }
  }
  // An empty source leaves a 1 x 1 picture.
  PlatformBitmap empty(0, 0, pf24bit);
  ImageBuffer buffer;
  ASSERT_TRUE(buffer.MoveToLocation(locDeviceBitmap));
  buffer.CopyFromDeviceBitmap(empty);
  EXPECT_EQ(buffer.Width(), 1);
  EXPECT_EQ(buffer.Height(), 1);
  EXPECT_EQ(buffer.PixelFormat(), px24RGB);
}

TEST(ImageBuffer, CopyFromDeviceBitmapIntoMemoryAndTemporaryFile) {
  struct Case {
    const char* name;
    DevicePixelFormat format;
    std::vector<RgbQuad> table;  // empty: the default one
    std::vector<uint8_t> source_row0;
    PixelFormatValue expected_format;
    std::vector<uint8_t> expected_row0;
    std::vector<ColorTriple> expected_palette;  // first entries
  };
  const RgbQuad red{0, 0, 255, 0};
  const RgbQuad blue{255, 0, 0, 0};
  std::vector<RgbQuad> sixteen(16);
  for (int i = 0; i < 16; ++i) sixteen[i] = RgbQuad{static_cast<uint8_t>(i), 1, 2, 0};
  std::vector<RgbQuad> many(256);
  for (int i = 0; i < 256; ++i) many[i] = RgbQuad{3, static_cast<uint8_t>(i), 4, 0};
  // pf1bit with the default table stays one-bit grey. Any colour table gives px8p with one index
  // per pixel, so 0xA0 becomes 1, 0, 1, 0. pf4bit bytes hold two pixels, high nibble first, so
  // 0x12 0x3F become 1, 2, 3, 15. 5-bit values scale by << 3 (31 to 248, 16 to 128), and 6-bit
  // green 63 becomes 252.
  const Case cases[] = {
      {"pf1bit monochrome", pf1bit, {}, {0xA0}, px1g, {0xA0}, {}},
      {"pf1bit two colours", pf1bit, {red, blue}, {0xA0}, px8p, {1, 0, 1, 0}, {{0, 0, 255}, {255, 0, 0}}},
      {"pf4bit", pf4bit, sixteen, {0x12, 0x3F}, px8p, {1, 2, 3, 15}, {{0, 1, 2}, {1, 1, 2}}},
      {"pf8bit", pf8bit, many, {9, 8, 7, 250}, px8p, {9, 8, 7, 250}, {{3, 0, 4}, {3, 1, 4}}},
      // p = 0x7FFF: all 31; p = 0x4210: red 16, green 16, blue 16 (5 bits each).
      {"pf15bit", pf15bit, {}, {0xFF, 0x7F, 0x10, 0x42}, px24RGB, {248, 248, 248, 128, 128, 128}, {}},
      // p = 0xF81F: red 31, green 0, blue 31; p = 0x07E0: green 63.
      {"pf16bit", pf16bit, {}, {0x1F, 0xF8, 0xE0, 0x07}, px24RGB, {248, 0, 248, 0, 252, 0}, {}},
      {"pf24bit", pf24bit, {}, {1, 2, 3, 4, 5, 6}, px24RGB, {1, 2, 3, 4, 5, 6}, {}},
      {"pf32bit", pf32bit, {}, {1, 2, 3, 4, 5, 6, 7, 8}, px32RGB, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
  };
  for (StorageLocation location : {locInMemory, locTempFile}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " into " + LocationName(location));
      const int width = 4;
      PlatformBitmap source(width, 2, c.format);
      // The default table is replaced only when the case supplies one.
      if (!c.table.empty()) source.ColorTable() = c.table;
      std::memcpy(source.Scanline(0), c.source_row0.data(), c.source_row0.size());
      auto buffer = BufferIn(location);
      buffer->CopyFromDeviceBitmap(source);
      EXPECT_EQ(buffer->Location(), location);
      ASSERT_EQ(buffer->PixelFormat(), c.expected_format);
      EXPECT_EQ(buffer->Width(), width);
      EXPECT_EQ(buffer->Height(), 2);
      EXPECT_FALSE(buffer->AlphaFull());
      const uint8_t* row = buffer->Scanline(0);
      EXPECT_EQ(std::vector<uint8_t>(row, row + c.expected_row0.size()), c.expected_row0);
      if (c.expected_format == px8p) {
        EXPECT_EQ(buffer->PaletteCount(), 256);
      }
      for (size_t i = 0; i < c.expected_palette.size(); ++i) {
        ColorTriple entry;
        buffer->PaletteEntry(static_cast<int32_t>(i), &entry);
        EXPECT_EQ(entry, c.expected_palette[i]) << i;
      }
    }
    // pfDevice and pfCustom leave the buffer as it was.
    for (DevicePixelFormat format : {pfDevice, pfCustom}) {
      auto buffer = AllocatedIn(location, 2, 2, px8g);
      buffer->FillWith(0x11);
      PlatformBitmap source(5, 5, format);
      buffer->CopyFromDeviceBitmap(source);
      EXPECT_EQ(buffer->Width(), 2);
      EXPECT_EQ(buffer->PixelFormat(), px8g);
      EXPECT_EQ(buffer->Scanline(1)[1], 0x11);
    }
  }
}

// --- Conversions ----------------------------------------------------------------

TEST(ImageBuffer, ConversionsInMemoryAndTemporaryFiles) {
  struct Case {
    PixelFormatValue from;
    std::vector<uint8_t> row0;  // pixel bytes of a 4 x 1 source
    PixelFormatValue to;
    std::vector<uint8_t> expected;
  };
  // The mean grey of the four pixels is (0 + 255 + 10 + 200) / 4 = 116. Pixels 2 and 4 are
  // lighter, giving bits 0101, 0x50.
  const Case cases[] = {
      // Mean colour grey 116: darker pixels black, lighter ones white.
      {px24RGB, {0, 0, 0, 255, 255, 255, 10, 10, 10, 200, 200, 200}, px1g, {0x50}},
      {px1g, {0xA0}, px24RGB, {255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0}},
      {px1g, {0xA0}, px8g, {255, 0, 255, 0}},
      // Grey (21 R + 71 G + 8 B) / 100 of blue, green, red bytes.
      {px24RGB, {0, 0, 255, 0, 255, 0, 255, 0, 0, 9, 9, 9}, px8g, {53, 181, 20, 9}},
      {px8g, {0, 100, 200, 255}, px24RGB, {0, 0, 0, 100, 100, 100, 200, 200, 200, 255, 255, 255}},
      {px32RGB, {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99}, px24RGB,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {px24RGB, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, px32RGB,
       {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
      {px16g, {0x34, 0x12, 0xFF, 0xAB, 0, 0, 0xFF, 0xFF}, px8g, {0x12, 0xAB, 0, 0xFF}},
      {px8g, {0, 0x12, 0x80, 0xFF}, px16g, {0, 0, 0x12, 0x12, 0x80, 0x80, 0xFF, 0xFF}},
  };
  for (StorageLocation location : {locInMemory, locTempFile}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(PixelFormatName(c.from)) + " -> " + PixelFormatName(c.to) + " in " +
                   LocationName(location));
      auto buffer = AllocatedIn(location, 4, 1, c.from);
      std::memcpy(buffer->Scanline(0), c.row0.data(), c.row0.size());
      ASSERT_TRUE(buffer->ConvertTo(c.to));
      EXPECT_EQ(buffer->PixelFormat(), c.to);
      EXPECT_EQ(buffer->Location(), location);
      // Row padding is recomputed for the new bits per pixel.
      EXPECT_EQ(buffer->RowStride(), RowStrideFor(4, BitsPerPixelOf(c.to)));
      EXPECT_EQ(PixelBytes(*buffer), c.expected);
    }
  }
}

TEST(ImageBuffer, UniformPicturesKeepTheirLookInOneBit) {
  for (ColorValue colour : {ColorValue{0}, ColorValue{0xFFFFFF}}) {
    auto buffer = AllocatedIn(locInMemory, 9, 2, px24RGB);
    buffer->FillWith(colour);
    ASSERT_TRUE(buffer->ConvertTo(px1g));
    // 9 pixels take 2 bytes. The second byte holds only pixel 8, in its top bit, so the other bits
    // are padding and are not compared.
    const uint8_t expected = colour == 0 ? 0x00 : 0xFF;
    EXPECT_EQ(buffer->Scanline(1)[0], expected);
    EXPECT_EQ(buffer->Scanline(1)[1] & 0x80, expected & 0x80);
  }
}

TEST(ImageBuffer, PaletteConversionsKeepColours) {
  // Few colours: an exact palette, and back to the same bytes.
  auto buffer = AllocatedIn(locInMemory, 6, 5, px24RGB);
  for (int32_t y = 0; y < 5; ++y) {
    // 6 red levels times 5 blue levels make 30 colours, few enough for an exact palette and a
    // lossless round trip.
    for (int32_t x = 0; x < 6; ++x) SetPixel24(*buffer, x, y, static_cast<uint8_t>(x * 40), 9, static_cast<uint8_t>(y));
  }
  const std::vector<uint8_t> original = PixelBytes(*buffer);
  ASSERT_TRUE(buffer->ConvertTo(px8p));
  EXPECT_EQ(buffer->PaletteCount(), 256);
  ASSERT_TRUE(buffer->ConvertTo(px24RGB));
  EXPECT_EQ(PixelBytes(*buffer), original);

  // Many colours: a fixed palette whose colours lie near the originals.
  auto rich = AllocatedIn(locInMemory, 64, 64, px24RGB);
  for (int32_t y = 0; y < 64; ++y) {
    // 64 * 64 = 4,096 colours cannot fit 256 entries. The fixed palette keeps each byte within 85
    // of the original.
    for (int32_t x = 0; x < 64; ++x) SetPixel24(*rich, x, y, static_cast<uint8_t>(x * 4), static_cast<uint8_t>(y * 4), 77);
  }
  const std::vector<uint8_t> before = PixelBytes(*rich);
  ASSERT_TRUE(rich->ConvertTo(px8p));
  ASSERT_TRUE(rich->ConvertTo(px24RGB));
  const std::vector<uint8_t> after = PixelBytes(*rich);
  for (size_t i = 0; i < before.size(); ++i) ASSERT_LE(std::abs(before[i] - after[i]), 85) << i;

  // Palette to grey, as a processor asking for px8g does.
  auto indexed = AllocatedIn(locInMemory, 2, 1, px8p);
  indexed->SetPaletteEntry(0, ColorTriple{0, 0, 255});
  indexed->SetPaletteEntry(1, ColorTriple{255, 255, 255});
  indexed->Scanline(0)[0] = 0;
  indexed->Scanline(0)[1] = 1;
  // Entry 0 converts to 53, the grey of pure red, so the third byte of ColorTriple is red, as in
  // RgbQuad.
  ASSERT_TRUE(indexed->ConvertTo(px8g));
  EXPECT_EQ(PixelBytes(*indexed), (std::vector<uint8_t>{53, 255}));
}

TEST(ImageBuffer, OneBitToTwentyFourBitInDeviceBitmapKeepsTheBitmapObject) {
  PlatformBitmap bitmap(10, 2, pf1bit);
  bitmap.ColorTable()[0] = RgbQuad{0, 0, 255, 0};  // colours of the table do not matter
  // The first ten bits of 0x81 0x40 are 1, 0, 0, 0, 0, 0, 0, 1, 0, 1. Set bits become white and
  // clear bits black, whatever the table holds.
  bitmap.Scanline(0)[0] = 0x81;
  bitmap.Scanline(0)[1] = 0x40;
  ImageBuffer buffer;
  buffer.WrapDeviceBitmap(&bitmap, true);
  buffer.AlphaPlane()->Scanline(1)[2] = 5;
  ASSERT_EQ(buffer.PixelFormat(), px1g);
  ASSERT_TRUE(buffer.ConvertTo(px24RGB));
  EXPECT_EQ(buffer.PixelFormat(), px24RGB);
  EXPECT_EQ(bitmap.Format(), pf24bit);
  EXPECT_EQ(bitmap.Width(), 10);
  EXPECT_TRUE(buffer.DeviceBitmapShared());
  EXPECT_EQ(buffer.Scanline(0), bitmap.Scanline(0));
  // 10 * 3 = 30 bytes are padded to 32.
  EXPECT_EQ(buffer.RowStride(), 32);
  const uint8_t* row = bitmap.Scanline(0);
  const uint8_t expected_bits[10] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 1};
  for (int x = 0; x < 10; ++x) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(row[3 * x + i], expected_bits[x] ? 255 : 0) << x;
  }
  EXPECT_EQ(buffer.AlphaPlane()->Scanline(1)[2], 5);

  // A zero-width bitmap also converts without failing.
  PlatformBitmap empty(0, 3, pf1bit);
  buffer.WrapDeviceBitmap(&empty, true);
  ASSERT_TRUE(buffer.ConvertTo(px24RGB));
  EXPECT_EQ(empty.Format(), pf24bit);
}

TEST(ImageBuffer, DeviceBitmapConvertsToGreyForAFormatCheck) {
  PlatformBitmap bitmap(3, 1, pf24bit);
  ImageBuffer buffer;
  buffer.WrapDeviceBitmap(&bitmap, true);
  SetPixel24(buffer, 0, 0, 255, 0, 0);
  SetPixel24(buffer, 1, 0, 0, 255, 0);
  ASSERT_TRUE(buffer.ConvertTo(px8g));
  EXPECT_EQ(buffer.PixelFormat(), px8g);
  EXPECT_EQ(bitmap.Format(), pf8bit);
  EXPECT_EQ(PixelBytes(buffer), (std::vector<uint8_t>{53, 181, 0}));
  // Conversion to px32f is refused and leaves the format as it was.
  EXPECT_FALSE(buffer.ConvertTo(px32f));
  EXPECT_EQ(buffer.PixelFormat(), px8g);
}

// --- Alpha plane and copies -------------------------------------------------------

TEST(ImageBuffer, AlphaPlaneIsCreatedOnlyOnRequest) {
  for (StorageLocation location : kLocations) {
    auto buffer = AllocatedIn(location, 6, 3, px24RGB);
    EXPECT_FALSE(buffer->HasAlphaPlane());
    EXPECT_FALSE(buffer->HasAlphaPlane());
    ImageBuffer* plane = buffer->AlphaPlane();
    ASSERT_NE(plane, nullptr);
    EXPECT_TRUE(buffer->HasAlphaPlane());
    EXPECT_EQ(buffer->AlphaPlane(), plane);
    EXPECT_TRUE(plane->IsAlphaPlane());
    EXPECT_EQ(plane->AlphaPlane(), nullptr);
    EXPECT_EQ(plane->PixelFormat(), px8g);
    EXPECT_EQ(plane->Width(), 6);
    EXPECT_EQ(plane->Height(), 3);
    // The plane is created fully opaque, in px8g at the picture's size, and held in memory when
    // the picture is in a device bitmap.
    EXPECT_EQ(plane->Location(), location == locDeviceBitmap ? locInMemory : location);
    for (uint8_t value : PixelBytes(*plane)) ASSERT_EQ(value, 255);
  }
}

TEST(ImageBuffer, AssignFromCopiesOrRemovesTheAlphaPlane) {
  for (StorageLocation location : kLocations) {
    SCOPED_TRACE(LocationName(location));
    auto with_alpha = AllocatedIn(locInMemory, 5, 4, px24RGB);
    FillPattern(*with_alpha);
    FillPattern(*with_alpha->AlphaPlane(), 50);
    auto without_alpha = AllocatedIn(locInMemory, 3, 3, px8g);

    auto target = AllocatedIn(location, 2, 2, px24RGB);
    target->AssignFrom(*with_alpha);
    EXPECT_EQ(target->Width(), 5);
    EXPECT_EQ(PixelBytes(*target), PixelBytes(*with_alpha));
    ASSERT_TRUE(target->HasAlphaPlane());
    EXPECT_EQ(PixelBytes(*target->AlphaPlane()), PixelBytes(*with_alpha->AlphaPlane()));

    // Copying from a source without an alpha plane removes the target's plane along with taking
    // the new size and format.
    target->AssignFrom(*without_alpha);
    EXPECT_FALSE(target->HasAlphaPlane());
    EXPECT_EQ(target->PixelFormat(), px8g);
    EXPECT_EQ(target->Width(), 3);
  }
}

TEST(ImageBuffer, AssignFromCopiesPaletteAndEmptySourceKeepsDeviceImage) {
  auto source = AllocatedIn(locTempFile, 4, 2, px8p);
  source->SetPaletteEntry(3, ColorTriple{1, 2, 3});
  auto target = BufferIn(locDeviceBitmap);
  target->AssignFrom(*source);
  EXPECT_EQ(target->PixelFormat(), px8p);
  ColorTriple entry;
  target->PaletteEntry(3, &entry);
  EXPECT_EQ(entry, (ColorTriple{1, 2, 3}));
  // The copied palette also reaches the device bitmap's colour table.
  EXPECT_EQ(target->DeviceBitmap()->ColorTable()[3], (RgbQuad{1, 2, 3, 0}));

  ImageBuffer empty;
  // An empty source leaves the target's picture as it was.
  target->AssignFrom(empty);
  EXPECT_EQ(target->Width(), 4);
}

TEST(ImageBuffer, DropAlphaPlaneBlendsOverTheBackground) {
  struct Case { uint8_t value; uint8_t alpha; ColorValue background; uint8_t expected; };
  // The results fit (value * alpha + background * (255 - alpha)) / 255, truncated, with 255
  // meaning opaque. For example, 200 at alpha 128 over black gives 25,600 / 255 = 100, and 0 at
  // alpha 128 over white gives 127.
  const Case cases[] = {
      {0, 128, 0xFFFFFF, 127}, {0, 255, 0xFFFFFF, 0},   {255, 0, 0xFFFFFF, 255},
      {255, 77, 0xFFFFFF, 255}, {255, 255, 0xFFFFFF, 255}, {200, 128, 0, 100},
      {0, 0, 0xFFFFFF, 255},
  };
  for (StorageLocation location : kLocations) {
    for (const Case& c : cases) {
      auto buffer = AllocatedIn(location, 2, 1, px24RGB);
      std::memset(buffer->Scanline(0), c.value, 6);
      std::memset(buffer->AlphaPlane()->Scanline(0), c.alpha, 2);
      buffer->DropAlphaPlane(true, c.background);
      EXPECT_FALSE(buffer->HasAlphaPlane());
      // Byte 4 is the green byte of the second pixel.
      EXPECT_EQ(buffer->Scanline(0)[4], c.expected)
          << LocationName(location) << " " << int{c.value} << "/" << int{c.alpha};
    }
  }
  auto unblended = AllocatedIn(locInMemory, 2, 1, px24RGB);
  std::memset(unblended->Scanline(0), 0, 6);
  std::memset(unblended->AlphaPlane()->Scanline(0), 0, 2);
  // Without blending the plane is dropped and the colour bytes keep their values.
  unblended->DropAlphaPlane(false, 0xFFFFFF);
  EXPECT_EQ(unblended->Scanline(0)[0], 0);
  EXPECT_FALSE(unblended->HasAlphaPlane());
}

TEST(ImageBuffer, ReleaseImageEmptiesAndOptionallyKeepsTheAlphaPlane) {
  auto buffer = AllocatedIn(locInMemory, 4, 4, px8p);
  buffer->AlphaPlane();
  // false empties the pixels and palette but keeps the alpha plane, and a later true drops the
  // plane as well.
  buffer->ReleaseImage(false);
  EXPECT_TRUE(buffer->IsEmpty());
  EXPECT_EQ(buffer->PaletteCount(), 0);
  EXPECT_TRUE(buffer->HasAlphaPlane());
  buffer->ReleaseImage(true);
  EXPECT_FALSE(buffer->HasAlphaPlane());
}

}  // namespace
}  // namespace quorrel
