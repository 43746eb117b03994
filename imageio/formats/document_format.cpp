// PostScript and PDF: pictures written as documents; never read.
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {

// PostScript is write-only, and both .ps and .eps go to WritePostScript. The function-local static
// is built on the first call, and every later call returns the same object.
const FormatDescriptor& PostScriptFormat() {
  static const FormatDescriptor format{
      .file_type = ftPostScript,
      .full_name = "PostScript Level 2",
      .extensions = "PS;EPS",
      .can_read = false,
      .can_write = true,
      .writers = {{".ps", WritePostScript}, {".eps", WritePostScript}},
  };
  return format;
}

// PDF is write-only, with a single .pdf writer.
const FormatDescriptor& PdfFormat() {
  static const FormatDescriptor format{
      .file_type = ftPdf,
      .full_name = "Adobe PDF",
      .extensions = "PDF",
      .can_read = false,
      .can_write = true,
      .writers = {{".pdf", WritePdf}},
  };
  return format;
}

}  // namespace quorrel
