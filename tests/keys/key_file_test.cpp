#include "keys/key_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quorrel {
namespace {

namespace fs = std::filesystem;

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorrel-keys-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(folder_, ignored);
  }

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  std::string Put(const std::string& name, const std::string& bytes) const {
    const std::string path = PathOf(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  static mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
  }

  fs::path folder_;
};

TEST_F(KeyFileTest, KeyAbcIsFiveBytesOwnerOnlyAndLoadsBack) {
  const std::string path = PathOf("MyKey.txt");
  WriteKeyFile(path, "abc");
  EXPECT_EQ(Contents(path), std::string("\x61\x62\x63\x0D\x0A"));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ReadKeyFile(path), "abc");
}

TEST_F(KeyFileTest, KeysOfAnyBytesRoundTripUnchanged) {
  const std::string keys[] = {" spaced key\t", "\xE9t\xE9\xFF", "a-key-that-is-longer-than-sixteen", "\r"};
  for (const std::string& key : keys) {
    const std::string path = PathOf("key.txt");
    WriteKeyFile(path, key);
    EXPECT_EQ(Contents(path), key + "\r\n");
    // A carriage return inside the key ends its line on reading.
    EXPECT_EQ(ReadKeyFile(path), key == "\r" ? "" : key);
  }
}

TEST_F(KeyFileTest, ReadsTheFirstLineByEveryLineEnd) {
  struct Case { std::string bytes; std::string key; };
  const Case cases[] = {
      {"first\r\nsecond\r\n", "first"},
      {"\r\nsecond\r\n", ""},
      {"\nsecond", ""},
      {"lf only\nsecond", "lf only"},
      {"cr only\rsecond", "cr only"},
      {std::string("zero\0byte\r\n", 11), "zero"},
      {"no line end", "no line end"},
      {"  kept as typed  \r\n", "  kept as typed  "},
  };
  for (const Case& c : cases) {
    const std::string path = Put("key.txt", c.bytes);
    EXPECT_EQ(ReadKeyFile(path), c.key) << c.bytes;
    std::istringstream in(c.bytes);
    EXPECT_EQ(ReadKeyLine(in), c.key) << c.bytes;
  }
}

TEST_F(KeyFileTest, FileWithoutAnyLineIsAnError) {
  for (const std::string& bytes : {std::string(), std::string("\0after zero", 11)}) {
    const std::string path = Put("empty.txt", bytes);
    try {
      ReadKeyFile(path);
      ADD_FAILURE() << "no error for " << bytes.size() << " bytes";
    } catch (const KeyFileError& error) {
      EXPECT_EQ(error.path(), path);
      EXPECT_EQ(error.reason(), "the key file is empty");
      EXPECT_EQ(std::string(error.what()), path + ": the key file is empty");
    }
    std::istringstream in(bytes);
    EXPECT_EQ(ReadKeyLine(in), std::nullopt);
  }
}

TEST_F(KeyFileTest, FilesThatCannotBeOpenedNameTheFileAndTheReason) {
  Put("plain.txt", "x");
  fs::create_directory(folder_ / "sub");
  struct Case { std::string path; bool write; int error; };
  std::vector<Case> cases = {
      {PathOf("missing/key.txt"), true, ENOENT},
      {PathOf("plain.txt/key.txt"), true, ENOTDIR},
      {PathOf("sub"), true, EISDIR},  // a folder cannot be replaced by a key
      {PathOf("missing.txt"), false, ENOENT},
      {PathOf("sub"), false, EISDIR},
  };
  if (::geteuid() != 0) {
    fs::create_directory(folder_ / "locked");
    fs::permissions(folder_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({PathOf("locked/key.txt"), true, EACCES});
  }
  for (const Case& c : cases) {
    const std::vector<std::string> before = FolderEntries();
    try {
      if (c.write) {
        WriteKeyFile(c.path, "abc");
      } else {
        ReadKeyFile(c.path);
      }
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const KeyFileError& error) {
      EXPECT_EQ(error.path(), c.path);
      EXPECT_EQ(error.reason(), std::strerror(c.error)) << c.path;
      EXPECT_EQ(std::string(error.what()), c.path + ": " + std::strerror(c.error));
    }
    EXPECT_EQ(FolderEntries(), before) << "left behind by " << c.path;
  }
}

TEST_F(KeyFileTest, ReplacingAKeyFileLeavesOnlyTheNewKeyOwnerOnly) {
  const std::string path = Put("key.txt", "a much longer key that was here before\r\nand a second line\r\n");
  ::chmod(path.c_str(), 0644);
  WriteKeyFile(path, "new");
  EXPECT_EQ(Contents(path), "new\r\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"key.txt"});
}

TEST(KeyLine, OverlongLineIsRefused) {
  std::istringstream in(std::string(kMaxKeyLineLength + 1, 'k'));
  EXPECT_THROW(ReadKeyLine(in), KeyFileError);
  std::istringstream fits(std::string(1000, 'k') + "\r\n");
  EXPECT_EQ(ReadKeyLine(fits)->size(), 1000u);
}

}  // namespace
}  // namespace quorrel
