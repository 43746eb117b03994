/*
 * Checks two judgements made from a file name alone. LossOfWriting must give no value for formats
 * that keep every pixel byte; for the rest it must name the format and give a non-empty reason.
 * Upper-case extensions count like lower-case ones, and unknown or missing extensions count as
 * keeping every byte. KeepsEncryptionRecord must hold for the PNG and TIFF names tested and fail
 * for the others.
 */
#include "imageio/write_loss.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorrel {
namespace {

struct LossCase {
  const char* file_name;
  const char* lossy_format;  // nullptr: every pixel byte comes back
};

TEST(WriteLossTest, OnlyFormatsThatDropPixelBytesAreNamed) {
  const LossCase cases[] = {
      {"a.jpg", "JPEG"},       {"a.JPEG", "JPEG"},        {"a.gif", "GIF"},
      {"a.pbm", "PBM"},        {"a.pgm", "PGM"},          {"a.wbmp", "WBMP"},
      {"a.eps", "PostScript"}, {"a.pdf", "PDF"},          {"a.png", nullptr},
      {"a.bmp", nullptr},      {"a.tif", nullptr},        {"a.tiff", nullptr},
      {"a.ppm", nullptr},      {"a.pxm", nullptr},        {"a.pcx", nullptr},
      {"a.tga", nullptr},      {"a.jp2", nullptr},        {"a.ico", nullptr},
      {"a.psd", nullptr},      {"a.unknownext", nullptr}, {"noextension", nullptr},
  };
  for (const LossCase& c : cases) {
    // Tags any failure in this pass with the file name being judged.
    SCOPED_TRACE(c.file_name);
    const std::optional<WriteLoss> loss = LossOfWriting(c.file_name);
    if (c.lossy_format == nullptr) {
      EXPECT_FALSE(loss.has_value());
      continue;
    }
    // ASSERT stops this pass before loss-> is read from an empty optional.
    ASSERT_TRUE(loss.has_value());
    EXPECT_EQ(loss->format, c.lossy_format);
    EXPECT_FALSE(loss->reason.empty());
  }
}

TEST(WriteLossTest, OnlyPngAndTiffKeepTheEncryptionRecord) {
  for (const char* name : {"a.png", "a.PNG", "a.tif", "a.tiff"})
    EXPECT_TRUE(KeepsEncryptionRecord(name)) << name;
  for (const char* name : {"a.bmp", "a.jpg", "a.pcx", "a.ppm", "a.unknownext", "noextension"}) {
    EXPECT_FALSE(KeepsEncryptionRecord(name)) << name;
  }
}

}  // namespace
}  // namespace quorrel
