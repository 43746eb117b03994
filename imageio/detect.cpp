/*
 * Finds a type from content. Every registered format's content tests are sorted once by rank and
 * tried in that order, and the first test that accepts decides the type. The format table's
 * non-internal formats are tried as one step once the ranks pass 950, or at the end if no test
 * ranks higher. An exception from any test ends detection with ftUnknown. DetectFileType then
 * reconciles the content result with the path's extension.
 */
#include "imageio/detect.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"
#include "imageio/format_table.h"
#include "imageio/mapped_file.h"
#include "imageio/path_extension.h"

namespace quorrel {
namespace {

using Bytes = std::span<const uint8_t>;

// Formats added from outside the program have their tests run after every
// built-in test but the camera-raw library's, which accepts much.
constexpr int kOutsideFormatsRank = 950;

struct RankedTest {
  int rank;
  ContentTest test;
  int file_type;
};

// Every registered format's content tests, by rank; equal ranks keep the
// registry's order.
std::vector<RankedTest> BuildDetectionOrder() {
  std::vector<RankedTest> order;
  for (const FormatDescriptor* format : RegisteredFormats()) {
    for (const ContentSignature& signature : format->signatures) {
      order.push_back({signature.rank, signature.test, format->file_type});
    }
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const RankedTest& a, const RankedTest& b) { return a.rank < b.rank; });
  return order;
}

const std::vector<RankedTest>& DetectionOrder() {
  // The order is built once, on first use; formats registered after that are not included.
  static const std::vector<RankedTest> order = BuildDetectionOrder();
  return order;
}

bool OutsideFormatAccepts(const BytePeek& peek, int* type) {
  for (const FileFormatInfo& format : FormatTable()) {
    if (!format.internal && format.test != nullptr && format.test(peek.data())) {
      *type = format.file_type;
      return true;
    }
  }
  return false;
}

int DetectAll(const BytePeek& peek) {
  bool outside_tested = false;
  int type = ftUnknown;
  for (const RankedTest& entry : DetectionOrder()) {
    // For example, with ranks 100, 500 and 960, the outside formats are tried after the test of
    // rank 500 and before the test of rank 960.
    if (!outside_tested && entry.rank > kOutsideFormatsRank) {
      outside_tested = true;
      if (OutsideFormatAccepts(peek, &type)) return type;
    }
    if (entry.test(peek)) return entry.file_type;
  }
  // This covers the case where no test ranks above 950.
  if (!outside_tested && OutsideFormatAccepts(peek, &type)) return type;
  return ftUnknown;
}

int DetectGuarded(Bytes data, uint64_t stream_size) {
  try {
    return DetectAll(BytePeek(data, stream_size));
  } catch (...) {
    // A failing test ends the detection with nothing found.
    return ftUnknown;
  }
}

}  // namespace

int DetectStreamType(std::span<const uint8_t> data) { return DetectGuarded(data, data.size()); }

int DetectStreamType(ByteStream& stream) {
  const uint64_t start = stream.Position();
  int type = ftUnknown;
  try {
    const uint64_t size = stream.Size();
    // Only the bytes from the current position are examined, while BytePeek is told the size of
    // the whole stream.
    const uint64_t rest = size > start ? size - start : 0;
    std::vector<uint8_t> bytes(static_cast<size_t>(rest));
    bytes.resize(stream.Read(bytes.data(), bytes.size()));
    type = DetectGuarded(bytes, size);
  } catch (...) {
    type = ftUnknown;
  }
  // The stream is always put back where it was, even after a failure.
  stream.Seek(start);
  return type;
}

int DetectFileType(const std::string& path, bool verify) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0) return ftUnknown;
  int result = ftUnknown;
  try {
    const MappedFile file(path);
    result = DetectStreamType(file.bytes());
  } catch (...) {
    result = ftUnknown;
  }
  const FileFormatInfo* record = FindFormatByExtension(ExtensionOf(path));
  // A file with TIFF content and a camera-raw extension is reported as camera raw.
  if (record != nullptr && record->file_type == ftCameraRaw && result == ftTiff) {
    result = ftCameraRaw;
  }
  // An extension that belongs to an outside format wins over the content, whatever the content
  // test found.
  if (record != nullptr && !record->internal) {
    result = record->file_type;
  } else if (verify && result != ftUnknown) {
    if (record == nullptr) {
      result = ftUnknown;
    } else if (result == ftIcon || result == ftCursor) {
      result = record->file_type;
    } else if (record->file_type != result) {
      result = ftUnknown;
    }
  }
  return result;
}

}  // namespace quorrel
