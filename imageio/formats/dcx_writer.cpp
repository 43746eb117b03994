// DCX: the multi-page PCX container with one page, the PCX writer's file
// behind the magic number and a table of 1024 page offsets.
#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

constexpr uint32_t kDcxMagic = 0x3ADE68B1;  // 987654321
constexpr int kTableEntries = 1024;         // the first page, then zeros
constexpr uint32_t kFirstPage = 4 + 4 * kTableEntries;

}  // namespace

void WriteDcx(ByteStream& out, ImageBuffer& picture, const IOParams& params) {
  MemoryStream page;
  WritePcx(page, picture, params);
  LittleEndianBytes header;
  header.U32(kDcxMagic);
  header.U32(kFirstPage);
  header.Zeros(4 * (kTableEntries - 1));
  header.WriteTo(out);
  Put(out, page.bytes().data(), page.bytes().size());
}

}  // namespace quorrel
