/*
 * Builds the file-type lists of the image and key dialogs as static tables made on first call, and
 * converts them into the toolkit's filter strings. The first open entry's patterns are widened
 * with every readable extension of the format table. The name helpers treat the part after the
 * last "/" as the file name and its first dot as the start of the extension.
 */
#include "app/ui/file_filters.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

#include "imageio/format_table.h"

namespace quorrel {

namespace {

constexpr char kCommonPatterns[] =
    "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.dcm;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;"
    "*.jp2;*.j2k;*.dcx;*.crw;*.psd;*.qvo;*.lyr;*.all;*.avi;*.mpg;*.wmv";

// The common patterns, then every other extension that a readable format
// of the format table lists (".jpeg", ".jpe", ".tiff", ...), so that the
// first filter hides no file the program reads.
std::string CommonPatternsWithFormatTable() {
  std::string patterns = kCommonPatterns;
  std::set<std::string> present;
  // Splits the common patterns at ";" into a set so the format table adds no duplicates. find
  // gives npos after the last piece, which min clamps to the size; "*.tif;*.gif" yields "*.tif" (0
  // to 5), then "*.gif" from 6.
  for (size_t start = 0; start < patterns.size();) {
    const size_t end = std::min(patterns.find(';', start), patterns.size());
    present.insert(patterns.substr(start, end - start));
    start = end + 1;
  }
  for (const FileFormatInfo& format : FormatTable()) {
    if (!format.can_read) continue;
    for (size_t start = 0; start < format.extensions.size();) {
      const size_t end = std::min(format.extensions.find(';', start), format.extensions.size());
      // Table extensions come without "*." and are ";"-separated: "jpeg;jpe" gives "*.jpeg" and
      // "*.jpe". Lower-casing lets "JPG" match the common "*.jpg".
      std::string pattern = "*." + format.extensions.substr(start, end - start);
      start = end + 1;
      std::transform(pattern.begin(), pattern.end(), pattern.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // A pattern of 2 characters or fewer is a bare "*." from an empty piece and is skipped.
      // insert().second is false for a pattern already present.
      if (pattern.size() > 2 && present.insert(pattern).second) patterns += ";" + pattern;
    }
  }
  return patterns;
}

}  // namespace

const std::vector<FileFilterEntry>& OpenImageFilters() {
  // The display text names only the common patterns, while the filter matches the longer list.
  static const std::string common_patterns = CommonPatternsWithFormatTable();
  static const std::vector<FileFilterEntry> entries = {
      {"Common Graphic Files (*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.dcm;*.wmf;*.emf;"
       "*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.psd;*.qvo;*.lyr;*.all;*.avi;*.mpg;*.wmv)",
       common_patterns, ""},
      {"All Files (*.*)", "*.*", ""},
      {"TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)", "*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif", ""},
      {"CompuServe Bitmap (*.gif)", "*.gif", ""},
      {"JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)", "*.jpg;*.jpeg;*.jpe;*.jif", ""},
      {"PaintBrush (*.pcx)", "*.pcx", ""},
      {"Windows Bitmap (*.bmp;*.dib;*.rle)", "*.bmp;*.dib;*.rle", ""},
      {"Windows Icon (*.ico)", "*.ico", ""},
      {"Windows Cursor (*.cur)", "*.cur", ""},
      {"Portable Network Graphics (*.png)", "*.png", ""},
      {"DICOM Bitmap (*.dcm;*.dic;*.dicom;*.v2)", "*.dcm;*.dic;*.dicom;*.v2", ""},
      {"Windows Metafile (*.wmf)", "*.wmf", ""},
      {"Enhanced Windows Metafile (*.emf)", "*.emf", ""},
      {"Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)", "*.tga;*.targa;*.vda;*.icb;*.vst;*.pix", ""},
      {"Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)", "*.pxm;*.ppm;*.pgm;*.pbm", ""},
      {"Wireless Bitmap (*.wbmp)", "*.wbmp", ""},
      {"JPEG2000 (*.jp2)", "*.jp2", ""},
      {"JPEG2000 Code Stream (*.j2k;*.jpc;*.j2c)", "*.j2k;*.jpc;*.j2c", ""},
      {"Multipage PCX (*.dcx)", "*.dcx", ""},
      {"Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2)",
       "*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2", ""},
      {"Photoshop PSD (*.psd)", "*.psd", ""},
      {"WebP (*.webp)", "*.webp", ""},
      {"High Efficiency Image File (*.heic;*.heif;*.hif)", "*.heic;*.heif;*.hif", ""},
      {"AV1 Image File (*.avif)", "*.avif", ""},
      {"JPEG XL (*.jxl)", "*.jxl", ""},
  };
  return entries;
}

// The order fixes the indices the dialog answers with; kDefaultSaveType, 4, points at PNG. The
// Windows and OS/2 entries both put ".bmp".
const std::vector<FileFilterEntry>& SaveImageFilters() {
  static const std::vector<FileFilterEntry> entries = {
      {"JPEG Bitmap (JPG)", "*.jpg", ".jpg"},
      {"CompuServe Bitmap (GIF)", "*.gif", ".gif"},
      {"TIFF Bitmap (TIF)", "*.tif", ".tif"},
      {"PaintBrush (PCX)", "*.pcx", ".pcx"},
      {"Portable Network Graphics (PNG)", "*.png", ".png"},
      {"Windows Bitmap (BMP)", "*.bmp", ".bmp"},
      {"OS/2 Bitmap (BMP)", "*.bmp", ".bmp"},
      {"WebP, lossless (WEBP)", "*.webp", ".webp"},
      {"JPEG XL, lossless (JXL)", "*.jxl", ".jxl"},
  };
  return entries;
}

const std::vector<FileFilterEntry>& KeyFileFilters() {
  static const std::vector<FileFilterEntry> entries = {
      {"Text File (*.txt)", "*.txt", ".txt"},
  };
  return entries;
}

namespace {

QString ToQString(std::string_view text) {
  // The explicit length is passed because a string_view need not end in a null.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The display text without the pattern list at its end, which the toolkit
// adds again in its own form with the entry's patterns (which may be more
// than the display text names).
QString DisplayWithoutPatterns(std::string_view display) {
  QString text = ToQString(display);
  // Only a final " (*." group is cut: "JPEG Bitmap (*.jpg;*.jpeg)" becomes "JPEG Bitmap", while
  // "JPEG Bitmap (JPG)" has no " (*." and is kept whole.
  const qsizetype open = text.lastIndexOf(QStringLiteral(" (*."));
  if (open >= 0 && text.endsWith(u')')) text.truncate(open);
  return text;
}

// lastIndexOf gives -1 when there is no "/", so a bare name starts at 0. Only "/" counts as a
// separator.
int FileNameStart(const QString& path) { return static_cast<int>(path.lastIndexOf(u'/')) + 1; }

}  // namespace

QStringList ToolkitFilters(const std::vector<FileFilterEntry>& entries) {
  QStringList filters;
  for (const FileFilterEntry& entry : entries) {
    QStringList patterns = ToQString(entry.patterns).split(u';', Qt::SkipEmptyParts);
    for (QString& pattern : patterns) {
      if (pattern == QStringLiteral("*.*")) pattern = QStringLiteral("*");
    }
    filters << DisplayWithoutPatterns(entry.display) + QStringLiteral(" (") +
                   patterns.join(u' ') + QStringLiteral(")");
  }
  return filters;
}

QString ReplaceExtensionFromFirstDot(const QString& path, const QString& extension) {
  const int name_start = FileNameStart(path);
  // A path ending in "/" has no name and comes back unchanged.
  if (name_start >= path.size()) return path;
  const qsizetype dot = path.indexOf(u'.', name_start);
  // "/tmp/photo.old.jpg" with ".png" gives "/tmp/photo.png". "/tmp/a.b/photo" gives
  // "/tmp/a.b/photo.png", because the search starts after the last "/".
  return (dot < 0 ? path : path.left(dot)) + extension;
}

QString AddMissingExtension(const QString& path, const QString& extension) {
  const int name_start = FileNameStart(path);
  if (name_start >= path.size()) return path;
  // Any dot in the name counts, even a leading one, so "notes.v2" is kept as it is.
  if (path.indexOf(u'.', name_start) >= 0) return path;
  return path + extension;
}

}  // namespace quorrel
