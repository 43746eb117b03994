/*
 * Tests WriteKeyFile, which writes a key and a carriage return and line feed with owner-only
 * permissions, and ReadKeyFile and ReadKeyLine, which return the first line. Each test gets a
 * fresh folder from mkdtemp. Many tests compare the folder's entries before and after a call, so
 * failed writes and interrupted temporary files must leave nothing behind. Later tests aim writes
 * at FIFOs, devices, descriptors, links and sockets, checking what is written through, what is
 * replaced and what is refused. The last two tests check that wiping blanks a key's storage and
 * that an overlong line is refused.
 */
#include "keys/key_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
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
#include <thread>
#include <vector>

#include "files/output_file.h"
#include "keys/key_text.h"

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
    // The "locked" folder has no write permission, so owner rights are added back before removal;
    // errors are ignored so cleanup never fails a test.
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
    // Masking with 07777 drops the file-type bits and keeps the permission and special bits, so a
    // regular file written as owner-only compares equal to 0600.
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
  // The keys cover leading and trailing white space, a tab, bytes above 127, a key longer than
  // sixteen bytes and a lone carriage return.
  const std::string keys[] = {" spaced key\t", "\xE9t\xE9\xFF", "a-key-that-is-longer-than-sixteen", "\r"};
  for (const std::string& key : keys) {
    const std::string path = PathOf("key.txt");
    WriteKeyFile(path, key);
    // The key is written as given and followed by carriage return and line feed, with no escaping.
    EXPECT_EQ(Contents(path), key + "\r\n");
    // A carriage return inside the key ends its line on reading.
    EXPECT_EQ(ReadKeyFile(path), key == "\r" ? "" : key);
  }
}

TEST_F(KeyFileTest, ReadsTheFirstLineByEveryLineEnd) {
  struct Case { std::string bytes; std::string key; };
  // A carriage return, a line feed or a zero byte each ends the first line, and white space inside
  // it is kept. "\r\nsecond" gives an empty key rather than an error.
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
    // A stream gives the same first line as the file.
    EXPECT_EQ(ReadKeyLine(in), c.key) << c.bytes;
  }
}

TEST_F(KeyFileTest, FileWithoutAnyLineIsAnError) {
  // A file that starts with a zero byte counts as having no line, unlike one starting with a line
  // end, which gives an empty key.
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
    // On a stream, no line gives an empty optional instead of an exception.
    EXPECT_EQ(ReadKeyLine(in), std::nullopt);
  }
}

TEST_F(KeyFileTest, FilesThatCannotBeOpenedNameTheFileAndTheReason) {
  Put("plain.txt", "x");
  fs::create_directory(folder_ / "sub");
  struct Case { std::string path; bool write; int error; };
  // Writing into a missing folder, writing through a plain file, writing over a folder, reading a
  // missing file and reading a folder each give their own errno.
  std::vector<Case> cases = {
      {PathOf("missing/key.txt"), true, ENOENT},
      {PathOf("plain.txt/key.txt"), true, ENOTDIR},
      {PathOf("sub"), true, EISDIR},  // a folder cannot be replaced by a key
      {PathOf("missing.txt"), false, ENOENT},
      {PathOf("sub"), false, EISDIR},
  };
  // Root is not held back by permission bits, so the EACCES case is added only for other users.
  if (::geteuid() != 0) {
    fs::create_directory(folder_ / "locked");
    fs::permissions(folder_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({PathOf("locked/key.txt"), true, EACCES});
  }
  for (const Case& c : cases) {
    // The entries taken before each call show whether a failed call left a file behind.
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
      // The reason is the system's text for the errno, and what() joins the path and the reason.
      EXPECT_EQ(error.reason(), std::strerror(c.error)) << c.path;
      EXPECT_EQ(std::string(error.what()), c.path + ": " + std::strerror(c.error));
    }
    EXPECT_EQ(FolderEntries(), before) << "left behind by " << c.path;
  }
}

TEST_F(KeyFileTest, ReplacingAKeyFileLeavesOnlyTheNewKeyOwnerOnly) {
  // The old contents are longer than the new key and have a second line, and the mode is 0644.
  // Afterwards the old contents are gone, the mode is 0600 and no other name remains.
  const std::string path = Put("key.txt", "a much longer key that was here before\r\nand a second line\r\n");
  ::chmod(path.c_str(), 0644);
  WriteKeyFile(path, "new");
  EXPECT_EQ(Contents(path), "new\r\n");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"key.txt"});
}

// --- Where key files go ------------------------------------------------------------------

// What a path is, without following a link at its end.
mode_t TypeOf(const std::string& path) {
  struct stat status {};
  // lstat looks at a link itself rather than its target; 0 means the path could not be examined.
  return ::lstat(path.c_str(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

TEST_F(KeyFileTest, AFifoReceivesTheKeyFileAndStaysAFifo) {
  const std::string fifo = PathOf("key.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for writing waits for a reader, so the reader runs in its own thread and
  // collects bytes until the writer closes.
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    char chunk[64];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) received.append(chunk, static_cast<size_t>(n));
    ::close(fd);
  });
  WriteKeyFile(fifo, "abc");
  reader.join();
  EXPECT_EQ(received, "abc\r\n");
  // The FIFO is written into, not replaced by a regular file.
  EXPECT_EQ(TypeOf(fifo), static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"key.fifo"});
}

TEST_F(KeyFileTest, DevicesAreWrittenNeverReplaced) {
  // Directly and through a link of the user's own; a full device fails.
  ASSERT_EQ(::symlink("/dev/null", PathOf("null.txt").c_str()), 0);
  for (const std::string& path : {std::string("/dev/null"), PathOf("null.txt")}) {
    WriteKeyFile(path, "abc");
    EXPECT_EQ(TypeOf("/dev/null"), static_cast<mode_t>(S_IFCHR)) << path;
  }
  EXPECT_EQ(TypeOf(PathOf("null.txt")), static_cast<mode_t>(S_IFLNK));
  try {
    // On Linux, writes to /dev/full fail with ENOSPC, so a full disk can be tried without filling
    // one.
    WriteKeyFile("/dev/full", "abc");
    ADD_FAILURE() << "no error for a full device";
  } catch (const KeyFileError& error) {
    EXPECT_EQ(error.path(), "/dev/full");
    EXPECT_EQ(error.reason(), std::strerror(ENOSPC));
  }
  EXPECT_EQ(TypeOf("/dev/full"), static_cast<mode_t>(S_IFCHR));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"null.txt"});
}

TEST_F(KeyFileTest, OwnDescriptorGetsTheKeyFileAtItsPosition) {
  const std::string path = Put("out.txt", "");
  // With O_APPEND, the bytes written through the descriptor land after "head:".
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "head:", 5), 5);
  // On Linux, /proc/self/fd names the open descriptor, so the key is written to it in place, not
  // to a replacement file.
  WriteKeyFile("/proc/self/fd/" + std::to_string(fd), "abc");
  ::close(fd);
  EXPECT_EQ(Contents(path), "head:abc\r\n");
  EXPECT_EQ(TypeOf(path), static_cast<mode_t>(S_IFREG));
}

TEST_F(KeyFileTest, ALinkToAFileReplacesTheFileAndKeepsTheLink) {
  const std::string target = Put("real.txt", "old key\r\n");
  ::chmod(target.c_str(), 0644);
  const std::string link = PathOf("link.txt");
  // A relative link, resolved against the folder it sits in.
  ASSERT_EQ(::symlink("real.txt", link.c_str()), 0);
  WriteKeyFile(link, "new");
  EXPECT_EQ(TypeOf(link), static_cast<mode_t>(S_IFLNK));
  EXPECT_EQ(Contents(target), "new\r\n");
  // The target gets owner-only permissions even though it was 0644 before.
  EXPECT_EQ(ModeOf(target), 0600u);
  EXPECT_EQ(ReadKeyFile(link), "new");
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST_F(KeyFileTest, SocketsAndOtherUsersLinksAreRefusedAndLeftAlone) {
  const std::string socket_path = PathOf("key.sock");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Checks that the path fits sun_path before strcpy copies it.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string path;
    std::string reason_part;
  };
  std::vector<Case> cases = {{socket_path, "is a socket"}};
  Put("victim.txt", "theirs\r\n");
  // Changing a link's owner needs root, so the planted-link case exists only when the test runs as
  // root.
  if (::geteuid() == 0) {
    // A link planted by another user: only root can give it away.
    ASSERT_EQ(::symlink("victim.txt", PathOf("planted.txt").c_str()), 0);
    // lchown changes the link itself, not victim.txt, to a user id other than the test's own.
    ASSERT_EQ(::lchown(PathOf("planted.txt").c_str(), 54321, 54321), 0);
    cases.push_back({PathOf("planted.txt"), "owned by another user"});
  }
  const std::vector<std::string> before = FolderEntries();
  for (const Case& c : cases) {
    try {
      WriteKeyFile(c.path, "abc");
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const KeyFileError& error) {
      EXPECT_EQ(error.path(), c.path);
      // Only part of the reason is checked for each case.
      EXPECT_NE(error.reason().find(c.reason_part), std::string::npos) << error.reason();
    }
  }
  ::close(sock);
  EXPECT_EQ(TypeOf(socket_path), static_cast<mode_t>(S_IFSOCK));
  EXPECT_EQ(Contents(PathOf("victim.txt")), "theirs\r\n");
  EXPECT_EQ(FolderEntries(), before);
}

TEST_F(KeyFileTest, NamedTemporaryFileIsOwnerOnlyAndGoesOnInterrupt) {
  // Where the file system has no unnamed files, the key waits under a
  // temporary name; an interrupt then must not leave it behind.
  const std::string path = PathOf("key.txt");
  // The interrupt is raised in a child, so SIGTERM ends only the child and the parent can inspect
  // the folder afterwards.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SetUnnamedTemporaryFilesForTesting(false);
    ::umask(0);
    OutputFile file(path, OutputFileOptions{.mode = 0600});
    struct stat status {};
    const bool owner_only = ::fstat(file.descriptor(), &status) == 0 && (status.st_mode & 0777) == 0600;
    const bool named = !file.temporary_path().empty();
    // Exit code 3 marks a failed setup, which the parent sees as a normal exit instead of a
    // signal.
    if (::write(file.descriptor(), "half", 4) != 4 || !owner_only || !named) ::_exit(3);
    ::raise(SIGTERM);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Exit 4 is reached only if SIGTERM did not end the child.
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // The temporary file is gone and the key file was never created.
  EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(KeyFileTest, NamedTemporaryFilesGiveTheSameKeyFile) {
  // Switched off for the whole test and back on below; a failed EXPECT does not return early, so
  // the setting is always restored.
  SetUnnamedTemporaryFilesForTesting(false);
  const std::string fresh = PathOf("fresh.txt");
  const std::string replaced = Put("replaced.txt", "old\r\n");
  for (const std::string& path : {fresh, replaced}) {
    WriteKeyFile(path, "abc");
    EXPECT_EQ(Contents(path), "abc\r\n");
    EXPECT_EQ(ModeOf(path), 0600u);
  }
  SetUnnamedTemporaryFilesForTesting(true);
  // No temporary name is left beside the two key files.
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"fresh.txt", "replaced.txt"}));
}

TEST_F(KeyFileTest, KeyLineFromADescriptorFollowsTheSameRule) {
  struct Case { std::string bytes; std::optional<std::string> key; };
  const Case cases[] = {
      {"first\r\nsecond", "first"},
      {"cr\rsecond", "cr"},
      {std::string("zero\0rest", 9), "zero"},
      {"", std::nullopt},
      {std::string(5000, 'k') + "\n", std::string(5000, 'k')},  // longer than one read
  };
  for (const Case& c : cases) {
    const std::string path = Put("stdin.txt", c.bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ReadKeyLine(fd), c.key) << c.bytes.substr(0, 20);
    ::close(fd);
  }
  // A read error names the source.
  const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
  try {
    // The second argument is the name the error reports in place of a path.
    ReadKeyLine(folder, "the folder");
    ADD_FAILURE() << "no error for a folder";
  } catch (const KeyFileError& error) {
    EXPECT_EQ(error.path(), "the folder");
    EXPECT_EQ(error.reason(), std::strerror(EISDIR));
  }
  ::close(folder);
}

TEST(KeyText, WipingLeavesNoByteOfTheKeyInItsStorage) {
  for (const size_t length : {size_t{5}, size_t{16}, size_t{300}}) {
    std::string key;
    // Bytes cycle through 'A' to 'Z', so 300 bytes wrap round several times.
    for (size_t i = 0; i < length; ++i) AppendKeyByte(key, static_cast<char>('A' + i % 26));
    EXPECT_EQ(key.size(), length);
    EXPECT_EQ(key.substr(0, 3), "ABC");
    const char* storage = key.data();
    const size_t capacity = key.capacity();
    WipeKeyText(key);
    EXPECT_TRUE(key.empty());
    EXPECT_EQ(key.data(), storage);  // the same storage, now blank
    // Every byte of the whole capacity is zero, not just the bytes that held the key.
    EXPECT_EQ(std::count(storage, storage + capacity, '\0'), static_cast<ptrdiff_t>(capacity));
  }
}

TEST(KeyLine, OverlongLineIsRefused) {
  // kMaxKeyLineLength + 1 bytes with no line end must throw, while a 1000-byte line within the
  // limit is read in full.
  std::istringstream in(std::string(kMaxKeyLineLength + 1, 'k'));
  EXPECT_THROW(ReadKeyLine(in), KeyFileError);
  std::istringstream fits(std::string(1000, 'k') + "\r\n");
  EXPECT_EQ(ReadKeyLine(fits)->size(), 1000u);
}

}  // namespace
}  // namespace quorrel
