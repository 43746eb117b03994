/*
 * Tells whether writing a 24-bit picture to a given file name would lose pixel bytes, and whether
 * the format keeps an encryption record. Both functions first resolve the name to a writer through
 * FindWriter, and return nothing or false when no writer serves it. LossOfWriting then scans
 * kLossyFormats for that writer's file type.
 */
#include "imageio/write_loss.h"

#include <array>

#include "imageio/file_type.h"
#include "imageio/image_io.h"

namespace quorrel {
namespace {

// The formats that do not give a 24-bit picture's bytes back. An empty
// extension stands for every extension of the file type.
struct LossyFormat {
  int file_type;
  std::string_view extension;
  std::string_view format;
  std::string_view reason;
};

// Rows of one file type are checked in this order and the first match wins. An ftPnm writer whose
// extension is neither .pbm nor .pgm matches no row and loses nothing.
constexpr auto kLossyFormats = std::to_array<LossyFormat>({
    {ftJpeg, "", "JPEG", "its compression changes pixel values"},
    {ftGif, "", "GIF", "it keeps at most 256 colours"},
    {ftPnm, ".pbm", "PBM", "it keeps black and white only"},
    {ftPnm, ".pgm", "PGM", "it keeps grey levels only"},
    {ftWbmp, "", "WBMP", "it keeps black and white only"},
    {ftPostScript, "", "PostScript", "this program cannot read it back"},
    {ftPdf, "", "PDF", "this program cannot read it back"},
});

}  // namespace

std::optional<WriteLoss> LossOfWriting(std::string_view file_name) {
  const WriterEntry* writer = FindWriter(file_name);
  if (writer == nullptr) return std::nullopt;
  for (const LossyFormat& lossy : kLossyFormats) {
    if (lossy.file_type != writer->file_type) continue;
    // A row with an extension matches only the writer entry of that exact extension.
    if (!lossy.extension.empty() && lossy.extension != writer->extension) continue;
    return WriteLoss{std::string(lossy.format), std::string(lossy.reason)};
  }
  return std::nullopt;
}

bool KeepsEncryptionRecord(std::string_view file_name) {
  const WriterEntry* writer = FindWriter(file_name);
  return writer != nullptr && (writer->file_type == ftPng || writer->file_type == ftTiff);
}

}  // namespace quorrel
