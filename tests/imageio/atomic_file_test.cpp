// How outputs are made: which paths are written and how, temporary files,
// interrupted writes, stale leftovers and groups of files.

#include "imageio/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "files/output_target.h"
#include "files/temporary_names.h"
#include "imageio/formats/writers.h"
#include "imageio/image_io.h"
#include "imageio/io_error.h"
#include "imageio/io_params.h"
#include "imageio/list_writer.h"
#include "imageio/thumbnail_list.h"
#include "writer_fixtures.h"

namespace quorrel {
namespace {

using testing::MakePicture;
using testing::ReadFileBytes;
using testing::TempFolder;
using testing::WriteFileBytes;

// A user id that owns nothing on the machine.
constexpr uid_t kOtherUser = 54321;

// Takes its argument by value and returns it sorted, so directory listings can be compared without
// depending on the order readdir gives.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The bytes ImageIO writes (with its single-image defaults).
std::vector<uint8_t> BmpBytesOf(ImageBuffer& picture) {
  // The reference bytes for comparisons: the same writer and defaults that ImageIO uses for a
  // single image, written into memory. EXPECT_NO_THROW only records a failure, so whatever was
  // written is still returned.
  MemoryStream out;
  EXPECT_NO_THROW(WriteBmp(out, picture, SingleImageDefaults()));
  return out.bytes();
}

// Writes `picture` to `path` as BMP through ImageIO, whatever the name.
void WriteBmpTo(const std::string& path, ImageBuffer& picture) {
  // The ".bmp" argument picks the format, so the file name's own extension plays no part, which
  // lets the tests write to fifos, devices and descriptor paths.
  ImageIO io;
  io.AttachPicture(&picture);
  io.WriteImageFile(path, ".bmp", nullptr);
}

// Runs `action` and returns the reason of the IoError it throws. When nothing is thrown it returns
// "(no error)", which contains none of the expected reasons, so a later `find` check fails.
// Exceptions of other types are not caught and propagate.
std::string ReasonOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const IoError& error) {
    return error.reason();
  }
  return "(no error)";
}

// Uses lstat, so a symbolic link reports S_IFLNK rather than its target's type. A path that does
// not exist gives 0.
mode_t TypeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// --- Which paths are written, and how ------------------------------------------------

TEST(OutputTarget, OnlyFilesCharacterDevicesAndFifosAreWritten) {
  struct Case {
    mode_t type;
    bool written;
  };
  // An empty refusal means the type is written to. Regular files, character devices and fifos are
  // accepted; block devices, sockets and directories are refused.
  const Case cases[] = {{S_IFREG, true},  {S_IFCHR, true},   {S_IFIFO, true},
                        {S_IFBLK, false}, {S_IFSOCK, false}, {S_IFDIR, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(RefusalForFileType(c.type).empty(), c.written);
  }
}

TEST(OutputTarget, LinksAreFollowedOnlyWhenTheyBelongToTheUserOrRoot) {
  struct Case {
    uid_t link_owner;
    uid_t user;
    bool followed;
  };
  // A link is followed when its owner is the user or root. The last case shows that running as
  // root does not widen this: root still refuses a link owned by uid 1000.
  const Case cases[] = {
      {1000, 1000, true}, {0, 1000, true}, {1001, 1000, false}, {0, 0, true}, {1000, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.link_owner) + " for " + std::to_string(c.user));
    EXPECT_EQ(MayFollowLink(c.link_owner, c.user), c.followed);
  }
}

TEST(OutputTarget, EachKindOfNodeIsResolvedOrRefused) {
  TempFolder folder;
  WriteFileBytes(folder.File("file.bmp"), {1, 2, 3});
  // Mode 0640 is checked at the end of the loop: a resolved regular file carries its existing mode
  // in `target.mode`.
  chmod(folder.File("file.bmp").c_str(), 0640);
  ASSERT_EQ(mkfifo(folder.File("fifo").c_str(), 0600), 0);
  mkdir(folder.File("sub").c_str(), 0700);
  symlink("/dev/null", folder.File("null.png").c_str());
  symlink(folder.File("file.bmp").c_str(), folder.File("link.bmp").c_str());
  // The dangling link's relative target is resolved against the link's folder, and the result is a
  // new file at that target path.
  symlink("missing.bmp", folder.File("dangling.bmp").c_str());
  symlink("loop2", folder.File("loop1").c_str());
  symlink("loop1", folder.File("loop2").c_str());
  // Binding a Unix socket to a path creates a socket node there, which the resolver must refuse.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, folder.File("socket").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::string path;
    OutputKind kind;
    std::string resolved;  // empty: refused with `reason`
    std::string reason;
  };
  // "/dev/stdout" is resolved to "/proc/self/fd/1" as one of the process's own descriptors, while
  // "/dev/fd/2" keeps its path and also counts as an own descriptor.
  const std::vector<Case> cases = {
      {folder.File("new.bmp"), OutputKind::kNewFile, folder.File("new.bmp"), ""},
      {folder.File("file.bmp"), OutputKind::kRegularFile, folder.File("file.bmp"), ""},
      {folder.File("link.bmp"), OutputKind::kRegularFile, folder.File("file.bmp"), ""},
      {folder.File("dangling.bmp"), OutputKind::kNewFile, folder.File("missing.bmp"), ""},
      {folder.File("fifo"), OutputKind::kDevice, folder.File("fifo"), ""},
      {"/dev/null", OutputKind::kDevice, "/dev/null", ""},
      {folder.File("null.png"), OutputKind::kDevice, "/dev/null", ""},
      {"/dev/stdout", OutputKind::kOwnDescriptor, "/proc/self/fd/1", ""},
      {"/dev/fd/2", OutputKind::kOwnDescriptor, "/dev/fd/2", ""},
      {folder.File("sub"), OutputKind::kNewFile, "", "Is a directory"},
      {folder.File("socket"), OutputKind::kNewFile, "", "is a socket"},
      {folder.File("loop1"), OutputKind::kNewFile, "", "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Refused paths throw an IoError instead of returning a target; only a substring of the reason
    // is checked.
    if (c.resolved.empty()) {
      const std::string reason = ReasonOf([&] { ResolveOutputTarget(c.path); });
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      continue;
    }
    const OutputTarget target = ResolveOutputTarget(c.path);
    EXPECT_EQ(target.kind, c.kind);
    EXPECT_EQ(target.path, c.resolved);
    if (c.kind == OutputKind::kRegularFile) {
      EXPECT_EQ(target.mode, 0640u);
    }
    if (c.kind == OutputKind::kOwnDescriptor) {
      // Descriptor 0 would be standard input, so an own-descriptor output must be at least 1.
      EXPECT_GE(target.descriptor, 1);
    }
  }
  // Closing the socket does not remove its node. The subdirectory is removed here by hand.
  close(sock);
  rmdir(folder.File("sub").c_str());
}

TEST(OutputTarget, BlockDevicesAndOtherUsersLinksAreRefused) {
  TempFolder folder;
  // Making a device node and giving a link away need root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root for mknod and lchown";
  // mknod can fail even as root, so the block-device part of the test runs only when the node was
  // made.
  const bool have_block = mknod(folder.File("disk").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0;
  WriteFileBytes(folder.File("victim.bmp"), {'o', 'l', 'd'});
  symlink(folder.File("victim.bmp").c_str(), folder.File("planted.bmp").c_str());
  // Giving the link to kOtherUser makes it a link the running user may not follow.
  ASSERT_EQ(lchown(folder.File("planted.bmp").c_str(), kOtherUser, kOtherUser), 0);
  // A link of one's own that leads through someone else's.
  symlink(folder.File("planted.bmp").c_str(), folder.File("mine.bmp").c_str());

  ImageBuffer picture;
  MakePicture(picture, 4, 4);
  // Both the planted link and the user's own link that leads through it must be refused, with the
  // owner's uid in the reason.
  for (const std::string name : {"planted.bmp", "mine.bmp"}) {
    SCOPED_TRACE(name);
    const std::string reason = ReasonOf([&] { WriteBmpTo(folder.File(name), picture); });
    EXPECT_NE(reason.find("owned by another user (uid 54321)"), std::string::npos) << reason;
  }
  // The link's target keeps its old bytes, so nothing was written through the refused link.
  EXPECT_EQ(ReadFileBytes(folder.File("victim.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  if (have_block) {
    const std::string reason = ReasonOf([&] { WriteBmpTo(folder.File("disk"), picture); });
    EXPECT_NE(reason.find("is a block device"), std::string::npos) << reason;
    EXPECT_EQ(TypeOf(folder.File("disk")), static_cast<mode_t>(S_IFBLK));
  }
  // No output file and no temporary file may be left beside the nodes the test made.
  EXPECT_EQ(
      Sorted(folder.Names()),
      Sorted(have_block ? std::vector<std::string>{"disk", "mine.bmp", "planted.bmp", "victim.bmp"}
                        : std::vector<std::string>{"mine.bmp", "planted.bmp", "victim.bmp"}));
}

// --- Streams ---------------------------------------------------------------------------

TEST(StreamOutput, AFifoGetsTheWholeFileAndStaysAFifo) {
  TempFolder folder;
  const std::string fifo = folder.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ImageBuffer picture;
  // A larger write makes the writer block until the reader drains the pipe.
  MakePicture(picture, 300, 200);  // larger than a pipe's buffer
  std::vector<uint8_t> received;
  // The reader thread is needed because opening a fifo for writing blocks until a reader opens it,
  // and writes block once the pipe buffer is full.
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    uint8_t chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
      received.insert(received.end(), chunk, chunk + n);
    close(fd);
  });
  WriteBmpTo(fifo, picture);
  reader.join();
  EXPECT_EQ(received, BmpBytesOf(picture));
  // The fifo must be written in place, not replaced by a renamed temporary file.
  EXPECT_EQ(TypeOf(fifo), static_cast<mode_t>(S_IFIFO));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"fifo"});
}

TEST(StreamOutput, DevicesAreWrittenNotReplacedAndAFullOneFails) {
  TempFolder folder;
  symlink("/dev/null", folder.File("null.tif").c_str());
  ImageBuffer picture;
  MakePicture(picture, 20, 10);
  // Through a link named after the format, and directly with a format.
  ImageIO through_link;
  through_link.AttachPicture(&picture);
  // No format is given here, so it comes from the link's ".tif" name even though the link leads to
  // a device.
  through_link.WriteImageFile(folder.File("null.tif"));
  EXPECT_FALSE(through_link.Aborting());
  WriteBmpTo("/dev/null", picture);
  EXPECT_EQ(TypeOf("/dev/null"), static_cast<mode_t>(S_IFCHR));
  // The link is still a link afterwards; only the device behind it was written.
  EXPECT_EQ(TypeOf(folder.File("null.tif")), static_cast<mode_t>(S_IFLNK));

  ImageIO full;
  full.AttachPicture(&picture);
  // Writing to /dev/full fails with ENOSPC, and the reason is the system's error text.
  const std::string reason = ReasonOf([&] { full.WriteImageFile("/dev/full", ".png", nullptr); });
  EXPECT_EQ(reason, "No space left on device");
  // After a failed write the ImageIO is left in its aborting state.
  EXPECT_TRUE(full.Aborting());
  EXPECT_EQ(TypeOf("/dev/full"), static_cast<mode_t>(S_IFCHR));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"null.tif"});
}

TEST(StreamOutput, OwnDescriptorIsWrittenAtItsPosition) {
  TempFolder folder;
  const std::string path = folder.File("out.bin");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // After writing "head" the descriptor's offset is 4. The picture must follow at that position,
  // not overwrite from 0 or truncate the file.
  ASSERT_EQ(write(fd, "head", 4), 4);
  ImageBuffer picture;
  MakePicture(picture, 7, 5);
  WriteBmpTo("/proc/self/fd/" + std::to_string(fd), picture);
  close(fd);
  std::vector<uint8_t> expected = {'h', 'e', 'a', 'd'};
  const std::vector<uint8_t> bmp = BmpBytesOf(picture);
  expected.insert(expected.end(), bmp.begin(), bmp.end());
  EXPECT_EQ(ReadFileBytes(path), expected);
}

// --- Temporary files -------------------------------------------------------------------

TEST(TemporaryFiles, AreOwnerOnlyWhileWrittenThenTakeTheUsualMode) {
  // The same checks run for both kinds of temporary file. The process-wide setting is restored to
  // unnamed at the end of the test.
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "named");
    SetUnnamedTemporaryFilesForTesting(unnamed);
    TempFolder folder;
    // With umask 0 the final mode shows the full default of 0666. The temporary file must still be
    // 0600 while it is written, whatever the mask.
    const mode_t old_mask = umask(0);
    {
      AtomicFile file(folder.File("a.bin"));
      ASSERT_TRUE(file.stream().Write("abc", 3));
      if (unnamed) {
        // Nothing in the folder bears a name until the file is complete.
        EXPECT_TRUE(folder.Names().empty());
      } else {
        struct stat info;
        ASSERT_EQ(stat(file.temporary_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // The temporary file sits in the target's folder, and its name without the folder matches
        // the temporary-name pattern.
        EXPECT_TRUE(IsTemporaryName(file.temporary_path().substr(folder.path().size() + 1)));
      }
      // Only Commit gives the data its final name; the file's mode is checked after the scope
      // ends.
      file.Commit();
    }
    // The umask is process-wide, so it is restored before any other file is made.
    umask(old_mask);
    struct stat info;
    ASSERT_EQ(stat(folder.File("a.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bin"});
  }
  // Later tests rely on unnamed temporary files being the default.
  SetUnnamedTemporaryFilesForTesting(true);
}

TEST(TemporaryFiles, NamePatternIsRecognised) {
  struct Case {
    std::string name;
    bool matches;
  };
  // A name matches only with a leading dot, a non-empty target name, ".quorrel-", exactly eight
  // lowercase hex digits and ".tmp" at the very end.
  const Case cases[] = {
      {".a.png.quorrel-0123abcd.tmp", true},  {".x.quorrel-ffffffff.tmp", true},
      {".a.png.quorrel-0123ABCD.tmp", false}, {".a.png.quorrel-0123abc.tmp", false},
      {"a.png.quorrel-0123abcd.tmp", false},  {"..quorrel-0123abcd.tmp", false},
      {".a.png.0123abcd.tmp", false},         {".a.png.quorrel-0123abcd.tmpx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsTemporaryName(c.name), c.matches);
  }
  const std::string made = TemporaryNameFor("/x", "photo.png");
  EXPECT_EQ(made.rfind("/x/.photo.png.quorrel-", 0), 0u);
  // substr(3) drops the "/x/" folder prefix, leaving just the file name to check.
  EXPECT_TRUE(IsTemporaryName(made.substr(3)));
}

// Starts writing `path` in a child process, which then waits; the child
// is ended by `signal_number` while the file is half written.
void InterruptHalfWrittenFile(const std::string& path, int signal_number, bool unnamed) {
  // The pipe tells the parent when the child has written and flushed, so the signal lands while
  // the file is half written.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    SetUnnamedTemporaryFilesForTesting(unnamed);
    close(ready[0]);
    AtomicFile file(path);
    // 3 << 20 is 3 MiB of 0x5a bytes.
    std::vector<uint8_t> half(3 << 20, 0x5a);
    file.stream().Write(half.data(), half.size());
    // Flushing puts the bytes on disk, so a named temporary file really exists with content before
    // the signal.
    static_cast<FileStream&>(file.stream()).Flush();
    const char byte = 1;
    // If the ready byte cannot be sent, the child exits with status 3. The parent's WIFSIGNALED
    // check then fails.
    if (write(ready[1], &byte, 1) != 1) _exit(3);
    // The child waits forever, so only the signal can end it.
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, signal_number);
  int status = 0;
  waitpid(child, &status, 0);
  // The child must have died from the signal itself, not exited.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), signal_number);
}

TEST(TemporaryFiles, AnInterruptedWriteLeavesNothing) {
  struct Case {
    int signal_number;
    bool unnamed;
  };
  // Unnamed files vanish with the process whatever ends it; named ones are
  // removed by the interrupt handler.
  const Case cases[] = {{SIGKILL, true}, {SIGTERM, true}, {SIGINT, false}, {SIGTERM, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.unnamed ? ", unnamed" : ", named"));
    TempFolder folder;
    WriteFileBytes(folder.File("old.bmp"), {'o', 'l', 'd'});
    // Both replacing an existing file and creating a new one are interrupted. The old file must
    // keep its bytes, and no new name may appear.
    InterruptHalfWrittenFile(folder.File("old.bmp"), c.signal_number, c.unnamed);
    InterruptHalfWrittenFile(folder.File("new.bmp"), c.signal_number, c.unnamed);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"old.bmp"});
    EXPECT_EQ(ReadFileBytes(folder.File("old.bmp")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

void SetAge(const std::string& path, time_t seconds) {
  // Sets both access and modification time `seconds` into the past. AT_SYMLINK_NOFOLLOW changes a
  // link itself rather than its target.
  const timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

TEST(TemporaryFiles, StaleLeftoversOfAKilledWriteAreSweptByTheNextWrite) {
  TempFolder folder;
  // A write killed outright leaves its named temporary file.
  InterruptHalfWrittenFile(folder.File("a.bmp"), SIGKILL, /*unnamed=*/false);
  std::vector<std::string> left = folder.Names();
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(IsTemporaryName(left[0]));
  // Sixty seconds beyond the stale age makes the leftover clearly stale.
  SetAge(folder.File(left[0]), kStaleTemporaryAgeSeconds + 60);

  const std::string young = ".b.bmp.quorrel-00000001.tmp";
  const std::string foreign = ".c.bmp.quorrel-00000002.tmp";
  // This name lacks the "quorrel-" part, so it is kept although it is old.
  const std::string unrelated = ".d.bmp.12345678.tmp";
  for (const std::string& name : {young, foreign, unrelated}) {
    WriteFileBytes(folder.File(name), {1});
    if (name != young) SetAge(folder.File(name), kStaleTemporaryAgeSeconds + 60);
  }
  const bool root = geteuid() == 0;
  // Only root can give a file away. The foreign leftover then belongs to another user and must be
  // kept. Without root it is the test's own stale file and is swept.
  if (root) {
    ASSERT_EQ(chown(folder.File(foreign).c_str(), kOtherUser, kOtherUser), 0);
  }

  ImageBuffer picture;
  MakePicture(picture, 4, 4);
  // Writing any file into the folder triggers the sweep.
  WriteBmpTo(folder.File("next.bmp"), picture);
  std::vector<std::string> expected = {young, unrelated, "next.bmp"};
  if (root) expected.push_back(foreign);
  EXPECT_EQ(Sorted(folder.Names()), Sorted(expected));
}

// --- Groups of files -------------------------------------------------------------------

void AddItems(ThumbnailList& list, const std::vector<int32_t>& widths) {
  for (size_t k = 0; k < widths.size(); ++k) {
    ImageBuffer picture;
    // Each item gets a different last argument, 1, 2, 3 and so on, so the pictures differ.
    MakePicture(picture, widths[k], 10, static_cast<uint32_t>(k + 1));
    list.AppendItemCopy(picture);
  }
}

TEST(SaveItemsAs, AllFilesAppearOnlyWhenAllAreWritten) {
  TempFolder folder;
  ThumbnailList list;
  AddItems(list, {8, 9, 10});
  const std::vector<ItemFile> files = {
      {0, folder.File("1_a.bmp")}, {1, folder.File("2_a.bmp")}, {2, folder.File("3_a.bmp")}};
  ASSERT_TRUE(SaveItemsAs(list, files));
  for (const ItemFile& file : files) {
    MemoryStream expected;
    ThumbnailItem& item = list.Item(file.index);
    // Each file must hold exactly what the BMP writer makes from that item's picture with that
    // item's own parameters.
    ASSERT_NO_THROW(WriteBmp(expected, item.picture, item.params));
    EXPECT_EQ(ReadFileBytes(file.path), expected.bytes());
  }
  // Only the three outputs remain; no temporary file is left.
  EXPECT_EQ(folder.Names().size(), 3u);
}

TEST(SaveItemsAs, AFailureLeavesNoNewFileAndTheOldFilesUntouched) {
  const std::vector<uint8_t> old_file = {'o', 'l', 'd'};
  struct Case {
    std::string what;
    std::vector<int32_t> widths;
    std::string second_name;  // relative to the folder, or an absolute path
    std::string reason;
  };
  // A PCX line length is 16 bits, so a 70000-pixel row cannot be written.
  const Case cases[] = {
      {"second folder missing", {8, 9, 10}, "missing/2_a.pcx", "No such file or directory"},
      {"second writer fails", {8, 70000, 10}, "2_a.pcx", "cannot be stored"},
      {"a device fails as the files are put in place",
       {8, 9, 10},
       "/dev/full",
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    WriteFileBytes(folder.File("1_a.pcx"), old_file);
    ThumbnailList list;
    AddItems(list, c.widths);
    // Names starting with "/" are used as they stand, which lets a case aim at /dev/full.
    const std::string second = c.second_name[0] == '/' ? c.second_name : folder.File(c.second_name);
    const std::vector<ItemFile> files = {
        {0, folder.File("1_a.pcx")}, {1, second}, {2, folder.File("3_a.pcx")}};
    try {
      SaveItemsAs(list, files, ".pcx");
      // Reached only when SaveItemsAs returns without throwing.
      ADD_FAILURE() << "no error";
    } catch (const IoError& error) {
      // The error names the path that failed, here always the second file.
      EXPECT_EQ(error.path(), second);
      EXPECT_NE(error.reason().find(c.reason), std::string::npos) << error.reason();
    }
    // The first file keeps its old bytes even though it was written before the failure, including
    // when the device fails while the files are put in place.
    EXPECT_EQ(ReadFileBytes(folder.File("1_a.pcx")), old_file);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"1_a.pcx"});
  }
}

TEST(SaveItemsAs, NamedTemporaryFilesAreRemovedWhenTheGroupFails) {
  SetUnnamedTemporaryFilesForTesting(false);
  TempFolder folder;
  ThumbnailList list;
  AddItems(list, {8, 9});
  // The first item's named temporary file exists when the write to /dev/full fails, and it must be
  // removed.
  EXPECT_THROW(SaveItemsAs(list, {{0, folder.File("1_a.bmp")}, {1, "/dev/full"}}, ".bmp"), IoError);
  // The default is restored before the last check, because EXPECT_THROW does not stop the test.
  SetUnnamedTemporaryFilesForTesting(true);
  EXPECT_TRUE(folder.Names().empty());
}

}  // namespace
}  // namespace quorrel
