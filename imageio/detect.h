#ifndef QUORREL_IMAGEIO_DETECT_H_
#define QUORREL_IMAGEIO_DETECT_H_

#include <cstdint>
#include <span>
#include <string>

#include "imageio/byte_stream.h"

namespace quorrel {

// File type number (imageio/file_type.h) of the bytes `data`, tested in a
// fixed order from its first byte; 0 when nothing matches. `data` is the
// whole stream from the position to test; offsets are counted from there.
// Never throws: a test that would read outside the data does not match.
int DetectStreamType(std::span<const uint8_t> data);

// The same on a stream from its current position. The position after the
// call equals the position before it, whatever the result.
int DetectStreamType(ByteStream& stream);

// File type number of the file at `path`: 0 when the name is empty, names no
// file or cannot be read. A camera-raw extension turns a TIFF result into
// camera raw. With `verify` a result that the extension contradicts gives 0.
int DetectFileType(const std::string& path, bool verify);

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_DETECT_H_
