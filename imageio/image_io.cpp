/*
 * Chooses a writer from a file name's extension and writes the attached picture through it into an
 * atomically replaced file. FindWriter looks up the lower-cased extension in a fixed table.
 * Failing that, it uses the format table's record for the extension and takes the first table row
 * of that file type. WriteImageFile runs the writer inside WriteFileAtomically, keeps the abort
 * flag in step with the outcome, and records the file name and type only after the write returns
 * normally.
 */
#include "imageio/image_io.h"

#include <algorithm>
#include <array>

#include "imageio/atomic_file.h"
#include "imageio/format_table.h"
#include "imageio/io_error.h"

namespace quorrel {
namespace {

// These adapters give WritePnm's three kinds the common WriterFunction signature, so they fit the
// table.
void WritePbm(ByteStream& out, ImageBuffer& picture, const IOParams& params) {
  WritePnm(out, picture, params, PnmKind::kBitmap);
}
void WritePgm(ByteStream& out, ImageBuffer& picture, const IOParams& params) {
  WritePnm(out, picture, params, PnmKind::kGraymap);
}
void WritePpm(ByteStream& out, ImageBuffer& picture, const IOParams& params) {
  WritePnm(out, picture, params, PnmKind::kPixmap);
}

constexpr char kCannotEncode[] = "the picture cannot be stored in this format";

constexpr auto kWriters = std::to_array<WriterEntry>({
    {".jpg", WriteJpeg, ftJpeg},
    {".jpeg", WriteJpeg, ftJpeg},
    {".jpe", WriteJpeg, ftJpeg},
    {".jif", WriteJpeg, ftJpeg},
    {".gif", WriteGif, ftGif},
    {".tif", WriteTiff, ftTiff},
    {".tiff", WriteTiff, ftTiff},
    {".fax", WriteTiff, ftTiff},
    {".g3f", WriteTiff, ftTiff},
    {".g3n", WriteTiff, ftTiff},
    // Listed under TIFF by the format table without a writer of its own.
    {".xif", WriteTiff, ftTiff},
    {".pcx", WritePcx, ftPcx},
    {".png", WritePng, ftPng},
    {".bmp", WriteBmp, ftBmp},
    {".dib", WriteBmp, ftBmp},
    {".rle", WriteBmp, ftBmp},
    {".jp2", WriteJpeg2000File, ftJp2},
    {".j2k", WriteJpeg2000CodeStream, ftJ2k},
    {".jpc", WriteJpeg2000CodeStream, ftJ2k},
    {".j2c", WriteJpeg2000CodeStream, ftJ2k},
    {".dcx", WriteDcx, ftDcx},
    {".tga", WriteTarga, ftTarga},
    {".targa", WriteTarga, ftTarga},
    {".vda", WriteTarga, ftTarga},
    {".icb", WriteTarga, ftTarga},
    {".vst", WriteTarga, ftTarga},
    {".win", WriteTarga, ftTarga},
    {".pxm", WritePpm, ftPnm},
    {".pbm", WritePbm, ftPnm},
    {".pgm", WritePgm, ftPnm},
    {".ppm", WritePpm, ftPnm},
    {".ico", WriteIcon, ftIcon},
    {".wbmp", WriteWbmp, ftWbmp},
    {".ps", WritePostScript, ftPostScript},
    {".eps", WritePostScript, ftPostScript},
    {".pdf", WritePdf, ftPdf},
    {".psd", WritePsd, ftPsd},
    {".hdp", WriteHdPhoto, ftHdPhoto},
    {".wdp", WriteHdPhoto, ftHdPhoto},
});

}  // namespace

std::string LowerCaseExtension(std::string_view file_name) {
  size_t slash = file_name.rfind('/');
  size_t dot = file_name.rfind('.');
  // Only a dot after the last slash starts an extension: "photos.v2/scan" has none, and "a/B.TIF"
  // gives ".tif".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string extension(file_name.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    // Only ASCII A to Z are lowered; other bytes pass through unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return extension;
}

const WriterEntry* FindWriter(std::string_view file_name) {
  std::string extension = LowerCaseExtension(file_name);
  if (extension.empty()) return nullptr;
  for (const WriterEntry& entry : kWriters)
    if (entry.extension == extension) return &entry;
  // Any other extension: the format record that lists it, when that format
  // can be written, is written by its file type's writer.
  const FileFormatInfo* format = FindFormatByExtension(extension);
  if (format == nullptr || !format->can_write) return nullptr;
  // The first row of the file type wins, so a writable PNM format reached this way is written by
  // the ".pxm" row, as a pixmap.
  for (const WriterEntry& entry : kWriters)
    if (entry.file_type == format->file_type) return &entry;
  return nullptr;
}

ImageIO::ImageIO() : params_(SingleImageDefaults()) {}

void ImageIO::WriteImageFile(const std::string& name) {
  if (name.empty()) return;
  const WriterEntry* writer = FindWriter(name);
  // The flag is set first and cleared only when the atomic write calls the writer, so every path
  // that writes nothing ends with the flag set.
  aborting_ = true;
  if (writer == nullptr || picture_ == nullptr) return;
  ImageBuffer& picture = *picture_;
  const IOParams& params = params_;
  try {
    WriteFileAtomically(
        name,
        [&](ByteStream& out) {
          aborting_ = false;
          writer->write(out, picture, params);  // throws WriteError with the reason
          return true;
        },
        kCannotEncode);
  } catch (...) {
    aborting_ = true;
    throw;
  }
  params_.file_name = name;
  params_.file_type = writer->file_type;
  if (on_progress) on_progress(*this, 100);
  if (on_finish_work) on_finish_work(*this);
}

}  // namespace quorrel
