/*
 * Checks the format table and its two lookups against fixed expectations. The table's leading rows
 * must match a fixed list of types, with optional and newer rows appended after them.
 * FindFormatByType must report the names, dialog pages and read/write flags of chosen formats.
 * FindFormatByExtension must match whole extensions whatever their case and with one leading dot
 * allowed, and where several rows name an extension it must return the first.
 */
#include "imageio/format_table.h"

#include <gtest/gtest.h>

#include <set>

#include "imageio/file_type.h"

namespace quorrel {
namespace {

// Twenty-five types listed first in this exact order, so index i of the table must hold
// expected[i].
TEST(FormatTableTest, RecordsComeInTableOrder) {
  const std::vector<int> expected = {ftTiff, ftGif, ftJpeg, ftPcx, ftBmp, ftRawBitmap, ftIcon,
                                     ftCursor, ftPng, ftDicom, ftWmf, ftEmf, ftTarga, ftPnm,
                                     ftWbmp, ftJp2, ftJ2k, ftPostScript, ftPdf, ftDcx,
                                     ftCameraRaw, ftPsd, ftVectorObjects, ftLayers,
                                     ftLayersAndObjects};
  const std::vector<FileFormatInfo>& table = FormatTable();
  // Asserted first so that the loop below never indexes past a short table.
  ASSERT_GE(table.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(table[i].file_type, expected[i]) << i;
  // Rows added later follow the original table, so its order and numbers
  // stay: HD Photo where its codec is built in, then the newer formats.
  std::vector<int> appended = {ftWebp, ftHeic, ftAvif, ftJpegXl};
#ifdef QUORREL_HAVE_HDPHOTO
  // With HD Photo built in, its row comes straight after the fixed rows, at index 25, ahead of the
  // newer formats.
  appended.insert(appended.begin(), ftHdPhoto);
  EXPECT_EQ(table[expected.size()].extensions, "WDP;HDP");
#endif
  // An exact size, so a row added without updating appended fails here.
  ASSERT_EQ(table.size(), expected.size() + appended.size());
  for (size_t i = 0; i < appended.size(); ++i) {
    EXPECT_EQ(table[expected.size() + i].file_type, appended[i]) << i;
  }
  // Each row, fixed or appended, must be marked internal and carry no test function.
  for (const FileFormatInfo& format : table) {
    EXPECT_TRUE(format.internal);
    EXPECT_EQ(format.test, nullptr);
  }
}

TEST(FormatTableTest, CapabilitiesAndDialogPagesOfKeyFormats) {
  struct Case {
    int type;
    const char* name;
    int page;
    bool read;
    bool write;
  };
  const Case cases[] = {
      {ftTiff, "TIFF Bitmap", dpTiff, true, true},
      {ftGif, "CompuServe Bitmap", dpGif, true, true},
      {ftJpeg, "JPEG Bitmap", dpJpeg, true, true},
      {ftCursor, "Windows Cursor", dpNone, true, false},
      {ftPng, "Portable Network Graphics", dpPng, true, true},
      {ftTarga, "Targa Bitmap", dpTarga, true, true},
      {ftJ2k, "JPEG2000 Code Stream", dpJpeg2000, true, true},
      {ftPostScript, "PostScript Level 2", dpNone, false, true},
      {ftPdf, "Adobe PDF", dpNone, false, true},
      {ftCameraRaw, "Camera RAW", dpNone, true, false},
  };
  for (const Case& c : cases) {
    const FileFormatInfo* format = FindFormatByType(c.type);
    ASSERT_NE(format, nullptr) << c.name;
    EXPECT_EQ(format->full_name, c.name);
    EXPECT_EQ(format->dialog_page, c.page) << c.name;
    EXPECT_EQ(format->can_read, c.read) << c.name;
    EXPECT_EQ(format->can_write, c.write) << c.name;
  }
  // A type number with no row, and ftUnknown itself, both give null rather than some other row.
  EXPECT_EQ(FindFormatByType(22), nullptr);
  EXPECT_EQ(FindFormatByType(ftUnknown), nullptr);
}

TEST(FormatTableTest, ExtensionLookupIgnoresCaseAndOneLeadingDot) {
  struct Case {
    const char* text;
    int type;  // ftUnknown for none
  };
  // The failing cases set the rules. Only one leading dot is dropped ("..jpg"). The match is on
  // the whole extension ("jp", "jpgx"). A ';'-joined list is not split on lookup ("TIF;GIF").
  const Case cases[] = {
      {"JPG", ftJpeg},   {".jpg", ftJpeg},  {".Jpg", ftJpeg},  {"jpe", ftJpeg},
      {"tiff", ftTiff},  {".G3N", ftTiff},  {"dib", ftBmp},    {"pxm", ftPnm},
      {".v2", ftDicom},  {"nef", ftCameraRaw}, {"SR2", ftCameraRaw}, {"eps", ftPostScript},
      {"cur", ftCursor}, {"j2c", ftJ2k},    {"qvo", ftVectorObjects},
      {"", ftUnknown},   {".", ftUnknown},  {"..jpg", ftUnknown}, {"jp", ftUnknown},
      {"jpgx", ftUnknown}, {";", ftUnknown}, {"TIF;GIF", ftUnknown}, {"mpg", ftUnknown},
  };
  for (const Case& c : cases) {
    const FileFormatInfo* format = FindFormatByExtension(c.text);
    if (c.type == ftUnknown) {
      EXPECT_EQ(format, nullptr) << '"' << c.text << '"';
    } else {
      ASSERT_NE(format, nullptr) << c.text;
      EXPECT_EQ(format->file_type, c.type) << c.text;
    }
  }
}

TEST(FormatTableTest, EveryExtensionFindsTheFirstRecordThatNamesIt) {
  // Only an extension's first appearance is checked, since lookup must return the earlier row.
  // Splitting "WDP;HDP" gives "WDP" (start 0, end 3) and then "HDP" (start 4, end npos, where
  // substr stops at the string's end).
  std::set<std::string> seen;
  for (const FileFormatInfo& format : FormatTable()) {
    std::string rest = format.extensions;
    size_t start = 0;
    while (start < rest.size()) {
      const size_t end = rest.find(';', start);
      const std::string extension = rest.substr(start, end - start);
      if (seen.insert(extension).second) {
        const FileFormatInfo* found = FindFormatByExtension("." + extension);
        ASSERT_NE(found, nullptr) << extension;
        EXPECT_EQ(found, &format) << extension;
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
}

}  // namespace
}  // namespace quorrel
