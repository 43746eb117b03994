#include "imageio/mapped_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "writer_fixtures.h"

namespace quorrel {
namespace {

using testing::TempFolder;
using testing::WriteFileBytes;

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 4096);
  return bytes;
}

TEST(ReleaseConsumedBytes, ReleasedPagesOfAFileReadBackUnchanged) {
  TempFolder folder;
  const std::vector<uint8_t> content = Pattern(5 << 20);
  WriteFileBytes(folder.File("big.bin"), content);
  const MappedFile file(folder.File("big.bin"));
  const std::span<const uint8_t> bytes = file.bytes();
  ASSERT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), content);
  // Odd edges: only the whole pages inside go; the bytes around them stay.
  ReleaseConsumedBytes(bytes.subspan(1000, (3 << 20) + 7));
  ReleaseConsumedBytes(bytes);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), content);
}

TEST(ReleaseConsumedBytes, MemoryThatIsNoMappedFileIsLeftAlone) {
  // Dropping heap pages would zero them: bytes a reader got from memory
  // (a test's stream, a clipboard picture) must never be touched.
  const std::vector<uint8_t> expected = Pattern(1 << 20);
  std::vector<uint8_t> heap = expected;
  ReleaseConsumedBytes(heap);
  EXPECT_EQ(heap, expected);
}

}  // namespace
}  // namespace quorrel
