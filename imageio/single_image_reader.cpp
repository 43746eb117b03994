#include "imageio/single_image_reader.h"

#include "imageio/detect.h"
#include "imageio/file_type.h"
#include "imageio/format_table.h"
#include "imageio/formats/readers.h"
#include "imageio/io_error.h"
#include "imageio/mapped_file.h"

namespace quorrel {
namespace {

using SingleReader = bool (*)(ByteSpan, ImageBuffer&, IOParams&);
using PageOpener = std::unique_ptr<PageReader> (*)(ByteSpan);

// Decoders of one picture per file, by file type number.
struct SingleEntry {
  int file_type;
  SingleReader read;
};

constexpr SingleEntry kSingleReaders[] = {
    {ftJpeg, ReadJpeg},       {ftPcx, ReadPcx},         {ftBmp, ReadBmp},
    {ftPng, ReadPng},         {ftTarga, ReadTarga},     {ftPnm, ReadPnm},
    {ftJp2, ReadJpeg2000},    {ftJ2k, ReadJpeg2000},    {ftWbmp, ReadWbmp},
    {ftCameraRaw, ReadCameraRaw}, {ftPsd, ReadPsd},     {ftEmf, ReadEmf},
    {ftWmf, ReadWmf},
#ifdef QUORREL_HAVE_HDPHOTO
    {ftHdPhoto, ReadHdPhoto},
#endif
};

// Formats with several pictures per file: the single-image path reads the
// picture the record's image index names. A cursor is read by the icon
// reader.
struct PageEntry {
  int file_type;
  PageOpener open;
};

constexpr PageEntry kPageReaders[] = {
    {ftTiff, OpenTiffPages}, {ftGif, OpenGifFrames},  {ftIcon, OpenIconImages},
    {ftCursor, OpenIconImages}, {ftDcx, OpenDcxPages}, {ftDicom, OpenDicomFrames},
};

std::string ExtensionOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot);
}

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
  const MappedFile file(path);
  for (const SingleEntry& entry : kSingleReaders) {
    if (entry.file_type == file_type) return entry.read(file.bytes(), picture, params);
  }
  for (const PageEntry& entry : kPageReaders) {
    if (entry.file_type != file_type) continue;
    std::unique_ptr<PageReader> reader = entry.open(file.bytes());
    return reader != nullptr && reader->ReadPage(params.image_index, picture, params);
  }
  // PostScript, PDF, raw bitmaps and the component pack's containers.
  return ReadFailure("files of this type are not read");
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
