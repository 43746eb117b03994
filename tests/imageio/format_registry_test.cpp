// The tables built from the format descriptors agree with one another: a
// format forgotten in one place fails here instead of in a user's hands.

#include "imageio/format_descriptor.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "imageio/file_type.h"
#include "imageio/format_table.h"
#include "imageio/image_io.h"

namespace quorrel {
namespace {

// The table has always listed the raw bitmap and the image-view pack's own
// containers as readable and writable, though no codec for them exists
// here; their rows stay as they are.
bool IsPackContainer(int file_type) {
  return file_type == ftRawBitmap || file_type == ftVectorObjects || file_type == ftLayers ||
         file_type == ftLayersAndObjects;
}

std::vector<std::string> ExtensionsOf(const FileFormatInfo& record) {
  std::vector<std::string> extensions;
  std::string rest = record.extensions;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    extensions.push_back("." + rest.substr(0, end));
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
  }
  return extensions;
}

TEST(FormatRegistry, EveryWritableRecordHasAWriterForEachOfItsExtensions) {
  for (const FileFormatInfo& record : FormatTable()) {
    if (!record.can_write || IsPackContainer(record.file_type)) continue;
    SCOPED_TRACE(record.full_name);
    const std::vector<std::string> extensions = ExtensionsOf(record);
    ASSERT_FALSE(extensions.empty());
    for (const std::string& extension : extensions) {
      const WriterEntry* writer = FindWriter("picture" + extension);
      ASSERT_NE(nullptr, writer) << extension;
      EXPECT_EQ(record.file_type, writer->file_type) << extension;
    }
  }
}

TEST(FormatRegistry, EveryReadableTypeHasAReader) {
  for (const FormatDescriptor* format : RegisteredFormats()) {
    if (!format->can_read || IsPackContainer(format->file_type)) continue;
    SCOPED_TRACE(format->full_name);
    const bool single = format->read != nullptr;
    const bool pages = format->open_pages != nullptr;
#ifndef QUORREL_HAVE_HDPHOTO
    if (format->file_type == ftHdPhoto) continue;
#endif
    EXPECT_TRUE(single || pages);
    // Page loading needs the page reader.
    if (format->loading != PageLoading::kSingle && format->loading != PageLoading::kVideoFrames) {
      EXPECT_TRUE(pages);
    }
  }
}

TEST(FormatRegistry, EveryRoutedExtensionHasARecordOfItsFormat) {
  for (const FormatDescriptor* format : RegisteredFormats()) {
    for (std::string_view extension : format->routed_extensions) {
      SCOPED_TRACE(std::string(extension));
      EXPECT_NE(PageLoading::kSingle, format->loading);
      // AVI is routed and detected but has never been a row of the table.
      if (format->file_type == ftAvi) continue;
      const FileFormatInfo* record = FindFormatByExtension(extension);
      ASSERT_NE(nullptr, record);
      EXPECT_EQ(format->file_type, record->file_type);
    }
  }
}

TEST(FormatRegistry, TypesAndWriterExtensionsAreRegisteredOnce) {
  std::set<int> types;
  std::set<std::string_view> extensions;
  for (const FormatDescriptor* format : RegisteredFormats()) {
    EXPECT_TRUE(types.insert(format->file_type).second) << format->full_name;
    EXPECT_EQ(format, FindDescriptor(format->file_type));
    for (const ExtensionWriter& writer : format->writers) {
      EXPECT_TRUE(extensions.insert(writer.extension).second) << writer.extension;
      EXPECT_EQ(LowerCaseExtension(writer.extension), writer.extension);
      EXPECT_NE(nullptr, writer.write);
    }
    for (const ContentSignature& signature : format->signatures) {
      EXPECT_NE(nullptr, signature.test) << format->full_name;
    }
  }
}

}  // namespace
}  // namespace quorrel
