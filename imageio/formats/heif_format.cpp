// HEIC and AVIF, both ISO base media files read through libheif. AVIF is
// written only where the installed AV1 encoder is lossless.
#include <string_view>

#include "imageio/file_type.h"
#include "imageio/format_descriptor.h"

namespace quorrel {
namespace {

// The "ftyp" box: its size, then the major brand, a minor version and the
// compatible brands. MP4 video has the same box with other brands.
constexpr uint64_t kMajorBrandAt = 8;
constexpr uint64_t kCompatibleBrandsAt = 16;
constexpr uint32_t kLargestTypeBox = 4096;

constexpr std::string_view kAvifBrands[] = {"avif", "avis"};
constexpr std::string_view kHeicBrands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                            "heis", "hevm", "hevs", "mif1", "msf1"};

template <size_t N>
bool BrandIn(const BytePeek& peek, uint64_t offset, const std::string_view (&brands)[N]) {
  for (std::string_view brand : brands) {
    if (peek.BytesAre(offset, brand)) return true;
  }
  return false;
}

// The size of the leading "ftyp" box; 0 when the file has none.
uint32_t TypeBoxSize(const BytePeek& peek) {
  if (!peek.BytesAre(4, "ftyp")) return 0;
  const auto size = peek.U32(0, Endian::kBig);
  return size && *size >= kCompatibleBrandsAt && *size <= kLargestTypeBox ? *size : 0;
}

bool NamesAvif(const BytePeek& peek) {
  const uint32_t size = TypeBoxSize(peek);
  if (size == 0) return false;
  if (BrandIn(peek, kMajorBrandAt, kAvifBrands)) return true;
  for (uint64_t at = kCompatibleBrandsAt; at + 4 <= size; at += 4) {
    if (BrandIn(peek, at, kAvifBrands)) return true;
  }
  return false;
}

// Tested after AVIF: a generic major brand ("mif1") names the codec among
// the compatible brands.
bool NamesHeic(const BytePeek& peek) {
  const uint32_t size = TypeBoxSize(peek);
  if (size == 0) return false;
  if (BrandIn(peek, kMajorBrandAt, kHeicBrands)) return true;
  for (uint64_t at = kCompatibleBrandsAt; at + 4 <= size; at += 4) {
    if (BrandIn(peek, at, kHeicBrands)) return true;
  }
  return false;
}

}  // namespace

const FormatDescriptor& HeicFormat() {
  static const FormatDescriptor format{
      .file_type = ftHeic,
      .full_name = "High Efficiency Image File",
      .extensions = "HEIC;HEIF;HIF",
      .can_read = true,
      .can_write = false,
      .signatures = {{245, NamesHeic}},
      .open_pages = OpenHeifImages,
      .loading = PageLoading::kPages,
  };
  return format;
}

const FormatDescriptor& AvifFormat() {
  static const FormatDescriptor format{
      .file_type = ftAvif,
      .full_name = "AV1 Image File",
      .extensions = "AVIF",
      .can_read = true,
      .can_write = CanWriteLosslessAvif(),
      .signatures = {{240, NamesAvif}},
      .open_pages = OpenHeifImages,
      .loading = PageLoading::kPages,
      .writers = {{".avif", WriteAvif}},
  };
  return format;
}

}  // namespace quorrel
