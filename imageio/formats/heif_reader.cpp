// HEIC and AVIF through libheif: every top-level image of the file is a
// page, with its alpha channel where it has one. Thumbnails and auxiliary
// images (depth maps, alpha) are not pages of their own.
#include <libheif/heif.h>

#include <memory>
#include <string>
#include <vector>

#include "imageio/file_type.h"
#include "imageio/formats/heif_handles.h"
#include "imageio/formats/interleaved_pixels.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

using HeifContext = heif::Context;
using HeifHandle = heif::Handle;
using HeifImage = heif::Image;

// AVIF files name an AV1 brand; everything else libheif reads is HEIC here.
int FileTypeOf(ByteSpan data) {
  // heif_main_brand reads only the major brand from the first bytes, so a file whose AV1 brand
  // appears only among its compatible brands is typed as HEIC here.
  const heif_brand brand = heif_main_brand(data.data(), static_cast<int>(data.size()));
  return brand == heif_avif || brand == heif_avis ? ftAvif : ftHeic;
}

// The library's own words for what went wrong.
bool Failed(const heif_error& error) {
  // It hands back whatever ReadFailure returns, so a caller can report and return in one
  // statement; a null message from libheif becomes the word "error".
  return ReadFailure(std::string("HEIF: ") + (error.message != nullptr ? error.message : "error"));
}

// Each page is one top-level image ID, decoded only when ReadPage asks for it; the context is kept
// for the reader's whole life because every handle and image comes from it.
class HeifImages : public PageReader {
 public:
  HeifImages(HeifContext context, std::vector<heif_item_id> ids, int file_type)
      : context_(std::move(context)), ids_(std::move(ids)), file_type_(file_type) {}
  int PageCount() const override { return static_cast<int>(ids_.size()); }

  bool ReadPage(int index, ImageBuffer& picture, IOParams& params) override {
    if (index < 0 || index >= PageCount()) return false;
    heif_image_handle* raw_handle = nullptr;
    const heif_error found = heif_context_get_image_handle(
        context_.get(), ids_[static_cast<size_t>(index)], &raw_handle);
    // A handle that cannot be found ends the page with libheif's message; no buffer has been
    // touched yet.
    if (found.code != heif_error_Ok) return Failed(found);
    HeifHandle handle(raw_handle);
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    // Checked before the decoder makes its planes.
    if (!PixelCountAllowed(width, height)) return false;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    heif_image* raw_image = nullptr;
    const heif_error decoded =
        heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          nullptr);
    if (decoded.code != heif_error_Ok) return Failed(decoded);
    HeifImage image(raw_image);
    // The stride is the byte length of one row in the interleaved plane, which can exceed width
    // times channels, so it is passed on to skip any padding.
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (plane == nullptr || stride <= 0) return ReadFailure("HEIF: the decoder gave no pixels");
    // The size reported and stored is that of the decoded plane, not the handle's, so params and
    // picture always agree with the pixels actually copied.
    const int decoded_width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int decoded_height = heif_image_get_height(image.get(), heif_channel_interleaved);
    params.file_type = file_type_;
    params.width = decoded_width;
    params.height = decoded_height;
    params.bits_per_sample = 8;
    params.samples_per_pixel = alpha ? 4 : 3;
    params.image_index = index;
    params.image_count = PageCount();
    return StoreInterleavedPixels(plane, static_cast<size_t>(stride), decoded_width,
                                  decoded_height, alpha ? 4 : 3, ChannelOrder::kRgb, picture);
  }

 private:
  HeifContext context_;
  std::vector<heif_item_id> ids_;
  int file_type_;
};

}  // namespace

std::unique_ptr<PageReader> OpenHeifImages(ByteSpan data) {
  HeifContext context(heif_context_alloc());
  if (!context) return nullptr;
  // The context reads the bytes in place without copying them, so the data must outlive the
  // returned reader.
  const heif_error read =
      heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr);
  if (read.code != heif_error_Ok) {
    Failed(read);
    return nullptr;
  }
  const int count = heif_context_get_number_of_top_level_images(context.get());
  if (count <= 0) {
    ReadFailure("HEIF: the file holds no picture");
    return nullptr;
  }
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  // The list call returns how many IDs it wrote; the vector is cut to that count, and an empty
  // result gives nullptr without a failure message.
  ids.resize(static_cast<size_t>(
      heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(), count)));
  if (ids.empty()) return nullptr;
  return std::make_unique<HeifImages>(std::move(context), std::move(ids), FileTypeOf(data));
}

}  // namespace quorrel
