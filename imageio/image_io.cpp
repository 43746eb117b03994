#include "imageio/image_io.h"

#include <algorithm>
#include <vector>

#include "imageio/atomic_file.h"
#include "imageio/format_descriptor.h"
#include "imageio/format_table.h"
#include "imageio/io_error.h"

namespace quorrel {
namespace {

constexpr char kCannotEncode[] = "the picture cannot be stored in this format";

// Every registered format's extensions with their encoders, in registry
// order: the first row of a file type is its writer for the extensions
// that only the format table lists.
std::vector<WriterEntry> BuildWriterTable() {
  std::vector<WriterEntry> table;
  for (const FormatDescriptor* format : RegisteredFormats()) {
    for (const ExtensionWriter& writer : format->writers) {
      table.push_back({writer.extension, writer.write, static_cast<FileType>(format->file_type)});
    }
  }
  return table;
}

const std::vector<WriterEntry>& WriterTable() {
  static const std::vector<WriterEntry> table = BuildWriterTable();
  return table;
}

}  // namespace

const WriterEntry* FindWriter(std::string_view file_name) {
  std::string extension = LowerCaseExtension(file_name);
  if (extension.empty()) return nullptr;
  for (const WriterEntry& entry : WriterTable()) {
    if (entry.extension != extension) continue;
    // A format that this installation can only read has no writer.
    const FileFormatInfo* record = FindFormatByType(entry.file_type);
    return record != nullptr && !record->can_write ? nullptr : &entry;
  }
  // Any other extension: the format record that lists it, when that format
  // can be written, is written by its file type's writer.
  const FileFormatInfo* format = FindFormatByExtension(extension);
  if (format == nullptr || !format->can_write) return nullptr;
  for (const WriterEntry& entry : WriterTable())
    if (entry.file_type == format->file_type) return &entry;
  return nullptr;
}

ImageIO::ImageIO() : params_(SingleImageDefaults()) {}

void ImageIO::WriteImageFile(const std::string& name) { WriteImageFile(name, {}, nullptr); }

void ImageIO::WriteImageFile(const std::string& name, const std::string& format_name,
                             AtomicFileGroup* group) {
  if (name.empty()) return;
  const WriterEntry* writer = FindWriter(format_name.empty() ? name : format_name);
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
        kCannotEncode, group);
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
