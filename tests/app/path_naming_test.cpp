#include "app/path_naming.h"

#include <gtest/gtest.h>

namespace quorrel {
namespace {

struct NamingCase {
  const char* path;
  const char* file_name;
  const char* extension;
  const char* folder;
  const char* second_file;  // NumberedPath(path, 2)
  bool multi_page_tiff;
};

TEST(PathNamingTest, TakesPathsApartAsSaveAndOpenDo) {
  const NamingCase cases[] = {
      {"/pics/out.png", "out.png", ".png", "/pics", "/pics/2_out.png", false},
      // The root keeps its separator: several files go to /1_out.png, ...
      {"/out.png", "out.png", ".png", "/", "/2_out.png", false},
      // A bare name stays in the current folder rather than the root.
      {"out.png", "out.png", ".png", "", "2_out.png", false},
      {"a//b.bmp", "b.bmp", ".bmp", "a//", "a//2_b.bmp", false},
      {"/x/scan.tif", "scan.tif", ".tif", "/x", "/x/2_scan.tif", true},
      {"/x/scan.TIF", "scan.TIF", ".TIF", "/x", "/x/2_scan.TIF", false},
      {"/x/scan.tiff", "scan.tiff", ".tiff", "/x", "/x/2_scan.tiff", false},
      {"/x/archive.tar.tif", "archive.tar.tif", ".tif", "/x", "/x/2_archive.tar.tif", true},
      // A dot in a folder name is not an extension.
      {"/my.folder/noext", "noext", "", "/my.folder", "/my.folder/2_noext", false},
      {"/x/.tif", ".tif", ".tif", "/x", "/x/2_.tif", true},
  };
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileNameOf(c.path), c.file_name);
    EXPECT_EQ(ExtensionOf(c.path), c.extension);
    EXPECT_EQ(FolderOf(c.path), c.folder);
    EXPECT_EQ(NumberedPath(c.path, 2), c.second_file);
    EXPECT_EQ(IsMultiPageTiffPath(c.path), c.multi_page_tiff);
  }
}

TEST(PathNamingTest, NumbersAreDecimalWithoutPadding) {
  EXPECT_EQ(NumberedPath("/d/holiday.png", 1), "/d/1_holiday.png");
  EXPECT_EQ(NumberedPath("/d/holiday.png", 12), "/d/12_holiday.png");
}

}  // namespace
}  // namespace quorrel
