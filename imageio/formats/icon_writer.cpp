// Icon: one image, stored as PNG (the PNG writer's file), which icon readers
// accept at any size; the directory says 0 for a side of 256 or more.
#include <algorithm>

#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

constexpr uint32_t kDirectorySize = 6 + 16;

uint32_t DirectorySide(int32_t side) { return side >= 256 ? 0 : static_cast<uint32_t>(side); }

}  // namespace

void WriteIcon(ByteStream& out, ImageBuffer& picture, const IOParams& params) {
  if (picture.IsEmpty()) CannotStore("the picture is empty");
  MemoryStream image;
  WritePng(image, picture, params);
  if (image.Size() > UINT32_MAX - kDirectorySize) CannotStore("the icon's image would pass 4 GiB");

  LittleEndianBytes directory;
  directory.U16(0);  // reserved
  directory.U16(1);  // icon
  directory.U16(1);  // one image
  directory.U8(static_cast<uint8_t>(DirectorySide(picture.Width())));
  directory.U8(static_cast<uint8_t>(DirectorySide(picture.Height())));
  directory.U8(0);   // no palette
  directory.U8(0);
  directory.U16(1);  // planes
  directory.U16(32);
  directory.U32(static_cast<uint32_t>(image.Size()));
  directory.U32(kDirectorySize);
  directory.WriteTo(out);
  Put(out, image.bytes().data(), image.bytes().size());
}

}  // namespace quorrel
