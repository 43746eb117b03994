#ifndef QUORREL_IMAGEIO_SINGLE_IMAGE_READER_H_
#define QUORREL_IMAGEIO_SINGLE_IMAGE_READER_H_

#include <string>

#include "core/image_buffer.h"
#include "imageio/io_params.h"

namespace quorrel {

// Side of the neutral picture that a failed single-image read leaves behind
// (the lists' thumbnail cell).
inline constexpr int kPlaceholderSize = 148;

// Reads the image `params.image_index` of the file at `path` into `picture`:
// the format comes from the content, or from the extension's record when the
// content is not recognised. Fills `params` with what the reader learned,
// the file type and the source file name. Never throws: on any failure
// (missing file, unknown or unreadable format, damaged data) `picture`
// becomes a neutral grey placeholder of kPlaceholderSize square pixels and
// the result is false; ReadFailureReason() (formats/readers.h) then tells
// why where the decoder or the file system said.
bool ReadImageFile(const std::string& path, ImageBuffer& picture, IOParams& params);

// Makes `picture` the neutral placeholder.
void MakePlaceholderPicture(ImageBuffer& picture);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_SINGLE_IMAGE_READER_H_
