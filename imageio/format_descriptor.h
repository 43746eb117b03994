#ifndef QUORREL_IMAGEIO_FORMAT_DESCRIPTOR_H_
#define QUORREL_IMAGEIO_FORMAT_DESCRIPTOR_H_

// Everything the rest of the program knows about one file format, in one
// place: its record in the format table, how detection recognises its
// content, which decoder reads it, how the list loader takes its pages and
// which encoder writes each of its extensions. The format table, detection,
// the reader and writer choice and the multi-page routing are all built
// from the registered descriptors (format_registry.cpp); a format's
// descriptor lives in imageio/formats/<format>_format.cpp beside its reader
// and writer.

#include <memory>
#include <string_view>
#include <vector>

#include "imageio/format_table.h"
#include "imageio/formats/byte_reader.h"
#include "imageio/formats/readers.h"
#include "imageio/formats/writers.h"

namespace quorrel {

// A test of a file's first bytes. Tests run in the order of their rank, the
// lowest first, over every registered format; the first that accepts names
// the file's type.
using ContentTest = bool (*)(const BytePeek& peek);
struct ContentSignature {
  int rank;
  ContentTest test;
};

using SingleReader = bool (*)(ByteSpan data, ImageBuffer& picture, IOParams& params);
using PageOpener = std::unique_ptr<PageReader> (*)(ByteSpan data);

// How the list loader takes the pictures of a file of the format.
enum class PageLoading {
  kSingle,            // one picture, through the single-image reader
  kPages,             // every page of the page reader
  kPagesFirstAlways,  // the same; the first page is read whatever the count
  kFramesOnScreen,    // every frame, drawn on the logical screen (GIF)
  kVideoFrames,       // every frame of a video file (AVI)
};

// An extension the save path writes with this format's encoder.
struct ExtensionWriter {
  std::string_view extension;  // lower case, with the dot
  WriterFunction write;
};

struct FormatDescriptor {
  int file_type = 0;

  // --- The format table's record ----------------------------------------
  bool in_format_table = true;  // AVI is detected and routed, not listed
  std::string_view full_name{};
  std::string_view extensions{};  // upper case, ';'-separated, without dots
  int dialog_page = dpNone;
  bool can_read = false;
  bool can_write = false;

  // --- Reading ---------------------------------------------------------------
  std::vector<ContentSignature> signatures{};
  SingleReader read = nullptr;        // formats of one picture per file
  PageOpener open_pages = nullptr;    // formats of several
  PageLoading loading = PageLoading::kSingle;
  // Every page has the first one's size, so the whole file's pixels are
  // known (and checked against the budget) once the first page is read.
  bool pages_share_one_size = false;
  // Extensions that route a file of unrecognised content to this format's
  // page loading (lower case, with the dot).
  std::vector<std::string_view> routed_extensions{};

  // --- Writing ---------------------------------------------------------------
  std::vector<ExtensionWriter> writers{};
};

// Every registered format, in the order of the format table (the formats
// outside it last).
const std::vector<const FormatDescriptor*>& RegisteredFormats();

// The descriptor of the file type; nullptr when none is registered.
const FormatDescriptor* FindDescriptor(int file_type);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_FORMAT_DESCRIPTOR_H_
