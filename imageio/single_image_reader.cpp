#include "imageio/single_image_reader.h"

#include "imageio/detect.h"
#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"
#include "imageio/format_table.h"
#include "imageio/formats/readers.h"
#include "imageio/io_error.h"
#include "imageio/mapped_file.h"
#include "imageio/path_extension.h"

namespace quorrel {
namespace {

// The reading format: the content's, or the extension record's when the
// content is not recognised. 0 when there is none.
int ReadingFormat(const std::string& path) {
  const int detected = DetectFileType(path, false);
  if (detected != ftUnknown) return detected;
  const FileFormatInfo* record = FindFormatByExtension(ExtensionOf(path));
  if (record == nullptr || !record->can_read) return ftUnknown;
  return record->file_type;
}

bool ReadVideoFrame(const std::string& path, ImageBuffer& picture, IOParams& params) {
  std::unique_ptr<VideoFrameSource> source = OpenAviFrames(path);
  if (!source) return false;
  return source->FrameCount() > 0 && source->ReadFrame(0, picture, params);
}

bool Decode(int file_type, const std::string& path, ImageBuffer& picture, IOParams& params) {
  if (file_type == ftAvi) return ReadVideoFrame(path, picture, params);
  const FormatDescriptor* format = FindDescriptor(file_type);
  // PostScript, PDF, raw bitmaps and the component pack's containers have
  // no decoder.
  if (format == nullptr || (format->read == nullptr && format->open_pages == nullptr)) {
    return ReadFailure("files of this type are not read");
  }
  const MappedFile file(path);
  if (format->read != nullptr) return format->read(file.bytes(), picture, params);
  // Formats with several pictures per file: the picture the record's image
  // index names. A cursor is read by the icon reader.
  std::unique_ptr<PageReader> reader = format->open_pages(file.bytes());
  return reader != nullptr && reader->ReadPage(params.image_index, picture, params);
}

}  // namespace

void MakePlaceholderPicture(ImageBuffer& picture) {
  picture.ReleaseImage(true);
  if (picture.AllocateImage(kPlaceholderSize, kPlaceholderSize, px24RGB)) {
    picture.FillWith(MakeColorValue(192, 192, 192));
  }
}

bool ReadImageFile(const std::string& path, ImageBuffer& picture, IOParams& params) {
  params.file_name = path;
  params.native_pixel_format = false;
  ClearReadFailure();
  bool read = false;
  try {
    const int file_type = ReadingFormat(path);
    if (file_type != ftUnknown) {
      params.file_type = file_type;
      read = Decode(file_type, path, picture, params) && !picture.IsEmpty();
    } else {
      ReadFailure("neither its content nor its extension names a readable image format");
    }
  } catch (const IoError& error) {
    // Missing or locked files and decoder failures alike leave a placeholder.
    read = ReadFailure(error.reason());
  } catch (const std::exception& error) {
    read = ReadFailure(error.what());
  } catch (...) {
    read = false;
  }
  if (!read) MakePlaceholderPicture(picture);
  return read;
}

}  // namespace quorrel
