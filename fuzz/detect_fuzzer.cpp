// Detection on hostile bytes: every step must stay inside the data, never
// throw, and leave the stream where it found it.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "imageio/byte_stream.h"
#include "imageio/detect.h"
#include "imageio/format_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  quorrel::DetectStreamType(bytes);

  // The same bytes behind a few leading bytes of a stream.
  quorrel::MemoryStream stream;
  const size_t skip = size > 0 ? data[0] % 8 : 0;
  stream.Write(data, size);
  stream.Seek(skip);
  quorrel::DetectStreamType(stream);
  if (stream.Position() != skip) std::abort();

  quorrel::FindFormatByExtension(
      std::string_view(reinterpret_cast<const char*>(data), size < 16 ? size : 16));
  return 0;
}
