#include "imageio/format_table.h"

#include <cctype>

#include "imageio/file_type.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

std::vector<FileFormatInfo> BuildFormatTable() {
  // Order matters: lookups return the first match.
  std::vector<FileFormatInfo> table = {
      {ftTiff, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, dpTiff, true, true},
      {ftGif, "CompuServe Bitmap", "GIF", true, dpGif, true, true},
      {ftJpeg, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, dpJpeg, true, true},
      {ftPcx, "PaintBrush", "PCX", true, dpPcx, true, true},
      {ftBmp, "Windows Bitmap", "BMP;DIB;RLE", true, dpBmp, true, true},
      {ftRawBitmap, "Raw Bitmap", "", true, dpNone, true, true},
      {ftIcon, "Windows Icon", "ICO", true, dpNone, true, true},
      {ftCursor, "Windows Cursor", "CUR", true, dpNone, true, false},
      {ftPng, "Portable Network Graphics", "PNG", true, dpPng, true, true},
      {ftDicom, "DICOM Bitmap", "DCM;DIC;DICOM;V2", true, dpNone, true, false},
      {ftWmf, "Windows Metafile", "WMF", true, dpNone, true, false},
      {ftEmf, "Enhanced Windows Metafile", "EMF", true, dpNone, true, false},
      {ftTarga, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, dpTarga, true, true},
      {ftPnm, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, dpNone, true, true},
      {ftWbmp, "Wireless Bitmap", "WBMP", true, dpNone, true, true},
      {ftJp2, "JPEG2000", "JP2", true, dpJpeg2000, true, true},
      {ftJ2k, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, dpJpeg2000, true, true},
      {ftPostScript, "PostScript Level 2", "PS;EPS", true, dpNone, false, true},
      {ftPdf, "Adobe PDF", "PDF", true, dpNone, false, true},
      {ftDcx, "Multipage PCX", "DCX", true, dpNone, true, true},
      {ftCameraRaw, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", true,
       dpNone, true, false},
      {ftPsd, "Photoshop PSD", "PSD", true, dpNone, true, true},
      {ftVectorObjects, "Vectorial objects", "QVO", true, dpNone, true, true},
      {ftLayers, "Layers", "LYR", true, dpNone, true, true},
      {ftLayersAndObjects, "Layers and objects", "ALL", true, dpNone, true, true},
  };
#ifdef QUORREL_HAVE_HDPHOTO
  // Only where the HD Photo codec is built in.
  table.push_back({ftHdPhoto, "Microsoft HD Photo", "WDP;HDP", true, dpNone, true, true});
#endif
  // The formats of today's phones and web pages, after the original table.
  table.push_back({ftWebp, "WebP", "WEBP", true, dpNone, true, true});
  table.push_back({ftHeic, "High Efficiency Image File", "HEIC;HEIF;HIF", true, dpNone, true, false});
  table.push_back({ftAvif, "AV1 Image File", "AVIF", true, dpNone, true, CanWriteLosslessAvif()});
  table.push_back({ftJpegXl, "JPEG XL", "JXL", true, dpNone, true, true});
  return table;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool HasExtension(const FileFormatInfo& format, std::string_view extension) {
  std::string_view rest = format.extensions;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view item = rest.substr(0, end);
    if (!item.empty() && EqualsIgnoringCase(item, extension)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

const std::vector<FileFormatInfo>& FormatTable() {
  static const std::vector<FileFormatInfo> table = BuildFormatTable();
  return table;
}

const FileFormatInfo* FindFormatByType(int file_type) {
  for (const FileFormatInfo& format : FormatTable()) {
    if (format.file_type == file_type) return &format;
  }
  return nullptr;
}

const FileFormatInfo* FindFormatByExtension(std::string_view text) {
  if (!text.empty() && text.front() == '.') text.remove_prefix(1);
  if (text.empty()) return nullptr;
  for (const FileFormatInfo& format : FormatTable()) {
    if (HasExtension(format, text)) return &format;
  }
  return nullptr;
}

}  // namespace quorrel
