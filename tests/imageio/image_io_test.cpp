/*
 * Tests the writing side of image I/O: FindWriter's choice of writer and file type by extension,
 * ImageIO::WriteImageFile with an attached picture, and SaveItemAs and WriteTiffPages for the
 * items of a ThumbnailList. Each test writes into a TempFolder and checks the bytes written, the
 * record, progress and finish events, file permissions and the folder's listing. Failures are
 * checked through IoError and the abort flag. A full disk is simulated in a forked child whose
 * file size limit is lowered; the parent then checks that the old file survived and that no
 * temporary file stayed behind.
 */
#include "imageio/image_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "imageio/formats/tiff_writer.h"
#include "imageio/formats/writers.h"
#include "imageio/io_error.h"
#include "imageio/list_writer.h"
#include "imageio/multi_image_io.h"
#include "imageio/thumbnail_list.h"
#include "writer_fixtures.h"

namespace quorrel {
namespace {

using testing::FileExists;
using testing::MakePicture;
using testing::ReadFileBytes;
using testing::TempFolder;
using testing::U16At;
using testing::U32At;
using testing::WriteFileBytes;

TEST(ExtensionTable, EveryExtensionSelectsItsWriterAndFileType) {
  struct Case {
    const char* name;
    // For the portable maps only the file type is compared, because each kind of portable map has
    // its own writer function.
    WriterFunction writer;  // nullptr: one of the portable maps
    FileType type;
  } cases[] = {
      {"a.jpg", WriteJpeg, ftJpeg},   {"a.jpeg", WriteJpeg, ftJpeg},
      {"a.jpe", WriteJpeg, ftJpeg},   {"a.jif", WriteJpeg, ftJpeg},
      {"a.gif", WriteGif, ftGif},     {"a.tif", WriteTiff, ftTiff},
      {"a.tiff", WriteTiff, ftTiff},  {"a.fax", WriteTiff, ftTiff},
      {"a.g3f", WriteTiff, ftTiff},   {"a.g3n", WriteTiff, ftTiff},
      {"a.xif", WriteTiff, ftTiff},   {"a.pcx", WritePcx, ftPcx},
      {"a.png", WritePng, ftPng},     {"a.bmp", WriteBmp, ftBmp},
      {"a.dib", WriteBmp, ftBmp},     {"a.rle", WriteBmp, ftBmp},
      {"a.jp2", WriteJpeg2000File, ftJp2},
      {"a.j2k", WriteJpeg2000CodeStream, ftJ2k},
      {"a.jpc", WriteJpeg2000CodeStream, ftJ2k},
      {"a.j2c", WriteJpeg2000CodeStream, ftJ2k},
      {"a.dcx", WriteDcx, ftDcx},     {"a.tga", WriteTarga, ftTarga},
      {"a.targa", WriteTarga, ftTarga}, {"a.vda", WriteTarga, ftTarga},
      {"a.icb", WriteTarga, ftTarga}, {"a.vst", WriteTarga, ftTarga},
      {"a.win", WriteTarga, ftTarga}, {"a.pxm", nullptr, ftPnm},
      {"a.pbm", nullptr, ftPnm},      {"a.pgm", nullptr, ftPnm},
      {"a.ppm", nullptr, ftPnm},      {"a.ico", WriteIcon, ftIcon},
      {"a.wbmp", WriteWbmp, ftWbmp},  {"a.ps", WritePostScript, ftPostScript},
      {"a.eps", WritePostScript, ftPostScript},
      {"a.pdf", WritePdf, ftPdf},     {"a.psd", WritePsd, ftPsd},
      {"a.hdp", WriteHdPhoto, ftHdPhoto}, {"a.wdp", WriteHdPhoto, ftHdPhoto},
      // Compared in lower case; the last dot of the file name counts.
      {"/x/PICTURE.JPG", WriteJpeg, ftJpeg}, {"b.TiFf", WriteTiff, ftTiff},
      {"/x.y/z.tar.bmp", WriteBmp, ftBmp},
      // Not in the table, but listed by the format table under Targa.
      {"a.pix", WriteTarga, ftTarga},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null entry would stop this case before its fields are read.
    const WriterEntry* entry = FindWriter(c.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->file_type, c.type);
    if (c.writer != nullptr) {
      EXPECT_EQ(entry->write, c.writer);
    }
  }
  // The three portable-map kinds share one row function per kind.
  EXPECT_EQ(FindWriter("a.ppm")->write, FindWriter("a.pxm")->write);
  EXPECT_NE(FindWriter("a.ppm")->write, FindWriter("a.pgm")->write);
  EXPECT_NE(FindWriter("a.pbm")->write, FindWriter("a.pgm")->write);

  // Unknown, missing, or listed only by formats that cannot be written here.
  for (const char* name : {"a.xyz", "a", "", "/x.png/a", "a.png.", "a.jpg2", "a.cur", "a.qvo",
                           "a.dcm"})
    EXPECT_EQ(FindWriter(name), nullptr) << name;
}

struct FormatCase {
  const char* extension;
  // Leading bytes expected at the start of every file written with this extension.
  std::vector<uint8_t> magic;
  FileType type;
};

TEST(WriteImageFile, WritesEachFormatOfTheSaveDialogAndNamesItInTheRecord) {
  const FormatCase cases[] = {
      {".jpg", {0xFF, 0xD8, 0xFF, 0xE0}, ftJpeg},
      {".tif", {'I', 'I', 42, 0}, ftTiff},
      {".xif", {'I', 'I', 42, 0}, ftTiff},
      {".pcx", {0x0A, 5, 1, 8}, ftPcx},
      {".png", {0x89, 'P', 'N', 'G'}, ftPng},
      {".bmp", {'B', 'M'}, ftBmp},
      {".DIB", {'B', 'M'}, ftBmp},
  };
  TempFolder folder;
  ImageBuffer picture;
  MakePicture(picture, 31, 7);
  // Each format gets a fresh ImageIO, so the progress list and the finish count belong to one
  // write only. The upper-case ".DIB" also checks that extensions are matched without case.
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.extension);
    std::string path = folder.File(std::string("picture") + c.extension);
    ImageIO io;
    io.AttachPicture(&picture);
    std::vector<int> progress;
    int finished = 0;
    io.on_progress = [&](ImageIO&, int percentage) { progress.push_back(percentage); };
    io.on_finish_work = [&](ImageIO&) { ++finished; };
    io.WriteImageFile(path);
    EXPECT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().file_name, path);
    EXPECT_EQ(io.Params().file_type, c.type);
    // A single write reports progress once, at 100.
    EXPECT_EQ(progress, std::vector<int>{100});
    EXPECT_EQ(finished, 1);
    std::vector<uint8_t> file = ReadFileBytes(path);
    ASSERT_GE(file.size(), c.magic.size());
    EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), file.begin()));
  }
  // Only the written files, no temporary file left behind.
  EXPECT_EQ(folder.Names().size(), std::size(cases));
}

TEST(WriteImageFile, SingleImageRecordWritesThreeHundredDpi) {
  TempFolder folder;
  ImageBuffer picture;
  MakePicture(picture, 4, 4);
  ImageIO io;
  io.AttachPicture(&picture);
  io.WriteImageFile(folder.File("a.bmp"));
  std::vector<uint8_t> file = ReadFileBytes(folder.File("a.bmp"));
  // Offset 38 of a BMP holds the horizontal resolution in pixels per metre: 300 dpi / 0.0254 m
  // rounds to 11811.
  EXPECT_EQ(U32At(file, 38), 11811u);
}

TEST(WriteImageFile, CasesThatWriteNothing) {
  TempFolder folder;
  ImageBuffer picture;
  MakePicture(picture, 4, 4);

  ImageIO io;
  io.AttachPicture(&picture);
  // An empty name is ignored entirely, while each of the next two cases sets the abort flag.
  io.WriteImageFile("");  // nothing happens, the flag included
  EXPECT_FALSE(io.Aborting());

  io.WriteImageFile(folder.File("a.xyz"));  // no writer for the extension
  EXPECT_TRUE(io.Aborting());
  // A refused write leaves the record's file name unset.
  EXPECT_TRUE(io.Params().file_name.empty());

  ImageIO without_picture;
  without_picture.WriteImageFile(folder.File("b.png"));
  EXPECT_TRUE(without_picture.Aborting());
  // None of these cases may create any file in the folder.
  EXPECT_TRUE(folder.Names().empty());
}

TEST(WriteImageFile, ReplacesAnExistingFileKeepingItsPermissions) {
  TempFolder folder;
  std::string path = folder.File("a.png");
  WriteFileBytes(path, {1, 2, 3});
  // The mode 0640 differs from what a new file would get, so the check below shows the old mode
  // was kept.
  chmod(path.c_str(), 0640);
  ImageBuffer picture;
  MakePicture(picture, 4, 4);
  ImageIO io;
  io.AttachPicture(&picture);
  io.WriteImageFile(path);
  std::vector<uint8_t> file = ReadFileBytes(path);
  ASSERT_GT(file.size(), 8u);
  // Byte 1 of a PNG file is 'P', so the old three bytes were replaced.
  EXPECT_EQ(file[1], 'P');
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.png"});
}

TEST(WriteImageFile, NewFileTakesTheUsualPermissions) {
  TempFolder folder;
  // With umask 022 a new file gets 0666 & ~022 = 0644. The old mask is restored right after the
  // write so later tests see their usual mask.
  mode_t old_mask = umask(022);
  ImageBuffer picture;
  MakePicture(picture, 4, 4);
  ImageIO io;
  io.AttachPicture(&picture);
  io.WriteImageFile(folder.File("a.bmp"));
  umask(old_mask);
  struct stat info;
  ASSERT_EQ(stat(folder.File("a.bmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// Expects `write` to throw IoError naming `path` with `reason` in it.
void ExpectIoError(const std::function<void()>& write, const std::string& path,
                   const std::string& reason) {
  // Exceptions other than IoError are not caught here and reach the test framework.
  try {
    write();
    ADD_FAILURE() << "no error for " << path;
  } catch (const IoError& error) {
    EXPECT_EQ(error.path(), path);
    EXPECT_NE(error.reason().find(reason), std::string::npos) << error.reason();
    // The message from what() must contain the path as well.
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos);
  }
}

TEST(WriteImageFile, AWriterFailureLeavesTheOldFileUntouched) {
  TempFolder folder;
  std::string path = folder.File("a.pcx");
  const std::vector<uint8_t> old_file = {'o', 'l', 'd'};
  WriteFileBytes(path, old_file);
  // The PCX line length is 16 bits, so a width of 70000 cannot be stored.
  ImageBuffer too_wide;  // PCX line lengths are 16 bits
  MakePicture(too_wide, 70000, 1);
  ImageIO io;
  io.AttachPicture(&too_wide);
  ExpectIoError([&] { io.WriteImageFile(path); }, path, "cannot be stored");
  EXPECT_TRUE(io.Aborting());
  // The write fails after the writer starts, yet the old three bytes remain and no other file
  // appears.
  EXPECT_EQ(ReadFileBytes(path), old_file);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.pcx"});
}

TEST(WriteImageFile, FileThatCannotBeCreatedThrowsBeforeWriting) {
  TempFolder folder;
  ImageBuffer picture;
  MakePicture(picture, 4, 4);
  struct Case {
    std::string path;
    std::string reason;
  };
  std::string folder_as_name = folder.File("sub.png");
  mkdir(folder_as_name.c_str(), 0700);
  std::vector<Case> cases = {
      {folder.File("missing/a.png"), "No such file or directory"},
      {folder_as_name, "Is a directory"},
  };
  // When running as root, /proc is used because it refuses new files. The empty reason matches any
  // text, since find of an empty string returns 0.
  if (geteuid() == 0) {
    // Root passes every permission check; a file system that takes no new
    // files still shows the error path.
    cases.push_back({"/proc/quorrel-writer-test.png", ""});
  } else {
    std::string locked = folder.File("locked");
    // Mode 0500 lets the folder be read but not written, so creating a file in it fails.
    mkdir(locked.c_str(), 0500);
    cases.push_back({locked + "/a.png", "Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ImageIO io;
    io.AttachPicture(&picture);
    ExpectIoError([&] { io.WriteImageFile(c.path); }, c.path, c.reason);
    EXPECT_TRUE(io.Aborting());
  }
  // These folders are removed so the check below sees only files left by the writes. For root the
  // "locked" folder was never made, and rmdir just returns an error.
  rmdir(folder_as_name.c_str());
  rmdir(folder.File("locked").c_str());
  EXPECT_TRUE(folder.Names().empty());
}

// Runs `body` in a child process whose files may grow to `limit` bytes (as
// a full disk, but without filling one); returns its exit code.
int RunWithFileSizeLimit(rlim_t limit, const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    // Ignoring SIGXFSZ keeps the child alive, so the write past the limit returns EFBIG instead.
    signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG
    // Both the soft and the hard limit are set to limit.
    rlimit size{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size);
    // 99 stays only if body never returns, and 98 marks any exception that escaped body.
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = 98;
    }
    // _exit ends the child without running exit handlers or static destructors inherited from the
    // parent process.
    _exit(code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // -1 when the child ended by a signal rather than an exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when `write` threw IoError naming `path` as too large, else a code
// telling what went wrong.
int ExpectTooLarge(const std::function<void()>& write, const std::string& path) {
  try {
    write();
    return 1;  // no error
  } catch (const IoError& error) {
    if (error.path() != path) return 2;
    // "File too large" is the system's text for EFBIG, the error a write past the file size limit
    // gives.
    if (error.reason() != "File too large") return 3;
  }
  return 0;
}

TEST(WriteImageFile, FullDiskKeepsTheOldFileAndLeavesNoTemporaryFile) {
  for (const char* name : {"big.bmp", "big.tif", "big.png", "big.jpg", "big.pcx"}) {
    SCOPED_TRACE(name);
    TempFolder folder;
    std::string path = folder.File(name);
    // A pattern of i * 7 makes any partial overwrite show when the bytes are compared.
    std::vector<uint8_t> old_file(1000);
    for (size_t i = 0; i < old_file.size(); ++i) old_file[i] = static_cast<uint8_t>(i * 7);
    WriteFileBytes(path, old_file);
    // The 64 KiB limit applies only inside the child. The parent checks the old file and the
    // folder afterwards.
    int code = RunWithFileSizeLimit(64 * 1024, [&] {
      ImageBuffer picture;
      MakePicture(picture, 1000, 1000);
      ImageIO io;
      io.AttachPicture(&picture);
      int result = ExpectTooLarge([&] { io.WriteImageFile(path); }, path);
      // Code 4 reports a throw that left the abort flag clear.
      if (result == 0 && !io.Aborting()) return 4;
      return result;
    });
    // The codes come from ExpectTooLarge and the lambda above; 98 and 99 come from
    // RunWithFileSizeLimit.
    EXPECT_EQ(code, 0) << "1 no error, 2 wrong file, 3 wrong reason, 4 abort flag clear";
    EXPECT_EQ(ReadFileBytes(path), old_file);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{name});
  }
}

// A list of output items, as Add makes them.
void AddItems(ThumbnailList& list, const std::vector<int32_t>& widths) {
  for (size_t k = 0; k < widths.size(); ++k) {
    ImageBuffer picture;
    MakePicture(picture, widths[k], 10, static_cast<uint32_t>(k + 1));
    list.AppendItemCopy(picture);
  }
}

TEST(SaveItemAs, WritesTheItemWithACopyOfItsRecord) {
  TempFolder folder;
  ThumbnailList list;
  AddItems(list, {8, 9});
  std::string path = folder.File("item.bmp");
  // Item 1 is the second of the two items. Index 2 below is past the end, so that call must fail.
  EXPECT_TRUE(SaveItemAs(list, 1, path));
  MemoryStream expected;
  ASSERT_NO_THROW(WriteBmp(expected, list.Item(1).picture, list.Item(1).params));
  EXPECT_EQ(ReadFileBytes(path), expected.bytes());
  // The item's own record has resolution 0, unlike the 300 dpi that WriteImageFile's record
  // writes.
  EXPECT_EQ(U32At(expected.bytes(), 38), 0u);  // the item's resolution, not 300 dpi
  // The item's record stays as it was, so the write worked on a copy.
  EXPECT_TRUE(list.Item(1).params.file_name.empty());
  EXPECT_EQ(list.Item(1).params.file_type, ftUnknown);

  EXPECT_FALSE(SaveItemAs(list, 0, folder.File("item.xyz")));
  EXPECT_FALSE(SaveItemAs(list, 2, folder.File("other.bmp")));
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"item.bmp"});
}

TEST(WriteTiffPages, TenByTenItemsGiveTheFilesOfTheWorkedExample) {
  TempFolder folder;
  ThumbnailList list;
  AddItems(list, {10, 10});
  // With only item 0 selected, one page is written.
  list.Click(0);
  std::string path = folder.File("pages.tif");
  WriteTiffPages(list, path, true);
  EXPECT_EQ(ReadFileBytes(path).size(), 492u);

  list.CtrlClick(1);
  WriteTiffPages(list, path, true);
  EXPECT_FALSE(list.MultiImage().Aborted());

  MemoryStream expected;
  IOParams params;
  ASSERT_EQ(WriteTiffImage(expected, false, list.Item(0).picture, params), 1);
  // The second page is written with image index 1 and appended to the same stream. The two-page
  // file must match these bytes exactly.
  params.image_index = 1;
  ASSERT_TRUE(expected.Seek(0));
  ASSERT_EQ(WriteTiffImage(expected, true, list.Item(1).picture, params), 2);
  std::vector<uint8_t> file = ReadFileBytes(path);
  ASSERT_EQ(file.size(), 976u);
  EXPECT_EQ(U32At(file, 488), 814u);
  EXPECT_EQ(file, expected.bytes());
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"pages.tif"});
}

// The widths of a file's pages, following its directory chain.
std::vector<uint32_t> PageWidths(const std::vector<uint8_t>& file) {
  std::vector<uint32_t> widths;
  // The first directory offset is read at byte 4 of the header. The cap of 100 ends the loop on a
  // chain that points back into itself.
  for (uint32_t directory = U32At(file, 4); directory != 0 && widths.size() < 100;) {
    // A directory holds a 2-byte entry count, 12-byte entries, then the next directory's offset.
    // With 10 entries that offset is at directory + 122.
    uint32_t count = U16At(file, directory);
    // Tag 256 is the image width, whose value is read from offset 8 of its entry.
    for (uint32_t e = 0; e < count; ++e)
      if (U16At(file, directory + 2 + e * 12) == 256)
        widths.push_back(U32At(file, directory + 2 + e * 12 + 8));
    directory = U32At(file, directory + 2 + count * 12);
  }
  return widths;
}

TEST(WriteTiffPages, PagesFollowSelectionOrderWithProgress) {
  TempFolder folder;
  ThumbnailList list;
  AddItems(list, {10, 20, 30, 40});
  // Items are selected in the order 3, 1, 2, and pages follow that order rather than the list
  // order.
  list.Click(3);
  list.CtrlClick(1);
  list.CtrlClick(2);
  std::vector<int> progress;
  int finished = 0;
  list.MultiImage().on_progress = [&](int percentage) { progress.push_back(percentage); };
  list.MultiImage().on_finish_work = [&] { ++finished; };
  std::string path = folder.File("pages.tif");
  WriteTiffPages(list, path, true);

  EXPECT_EQ(PageWidths(ReadFileBytes(path)), (std::vector<uint32_t>{40, 20, 30}));
  // Three pages give progress 100 * k / 3 in whole numbers: 0, 33, 66, 100.
  EXPECT_EQ(progress, (std::vector<int>{0, 33, 66, 100}));
  EXPECT_EQ(finished, 1);
  // Each item's record gets the page index it was written at.
  EXPECT_EQ(list.Item(3).params.image_index, 0);
  EXPECT_EQ(list.Item(1).params.image_index, 1);
  EXPECT_EQ(list.Item(2).params.image_index, 2);

  // Passing false writes every item in list order, whatever the selection.
  WriteTiffPages(list, path, false);  // every item, in list order
  EXPECT_EQ(PageWidths(ReadFileBytes(path)), (std::vector<uint32_t>{10, 20, 30, 40}));
}

TEST(WriteTiffPages, NoSelectedItemLeavesAnExistingFileAlone) {
  TempFolder folder;
  ThumbnailList list;
  AddItems(list, {10});
  list.ClearSelection();
  std::string path = folder.File("pages.tif");
  WriteFileBytes(path, {'o', 'l', 'd'});
  std::vector<int> progress;
  list.MultiImage().on_progress = [&](int percentage) { progress.push_back(percentage); };
  WriteTiffPages(list, path, true);
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // Even with nothing to write, progress still ends at 100.
  EXPECT_EQ(progress, std::vector<int>{100});
  WriteTiffPages(list, folder.File("new.tif"), true);
  // A missing file is not created when no item is selected.
  EXPECT_FALSE(FileExists(folder.File("new.tif")));
}

TEST(WriteTiffPages, FullDiskKeepsTheOldFile) {
  TempFolder folder;
  std::string path = folder.File("pages.tif");
  const std::vector<uint8_t> old_file = {'I', 'I', 42, 0, 0, 0, 0, 0};
  WriteFileBytes(path, old_file);
  int code = RunWithFileSizeLimit(16 * 1024, [&] {
    ThumbnailList list;
    // The 16 KiB limit is meant to be passed partway through the pages.
    AddItems(list, {300, 300, 300});  // 9000 bytes a page: the second does not fit
    list.Click(0);
    list.CtrlClick(1);
    list.CtrlClick(2);
    int finished = 0;
    list.MultiImage().on_finish_work = [&] { ++finished; };
    int result = ExpectTooLarge([&] { WriteTiffPages(list, path, true); }, path);
    // Codes 4 and 5 report a missing abort flag and a finish event that did not come exactly once.
    if (result == 0 && !list.MultiImage().Aborted()) return 4;
    if (result == 0 && finished != 1) return 5;
    return result;
  });
  EXPECT_EQ(code, 0) << "1 no error, 2 wrong file, 3 wrong reason, 4 abort flag clear, "
                        "5 no finish event";
  EXPECT_EQ(ReadFileBytes(path), old_file);
  EXPECT_EQ(folder.Names(), std::vector<std::string>{"pages.tif"});
}

TEST(WriteTiffPages, FolderThatTakesNoFileThrowsAndSetsTheAbortFlag) {
  ThumbnailList list;
  AddItems(list, {10});
  std::string path = "/nonexistent-quorrel-folder/pages.tif";
  // The folder does not exist, so opening the file fails before any page is written.
  ExpectIoError([&] { WriteTiffPages(list, path, true); }, path, "No such file or directory");
  EXPECT_TRUE(list.MultiImage().Aborted());
}

}  // namespace
}  // namespace quorrel
