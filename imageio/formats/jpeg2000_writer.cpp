// JPEG 2000 through OpenJPEG, lossless: the reversible 5/3 wavelet and the
// reversible colour transform, one quality layer without rate limit, so the
// samples decode to exactly the picture's. A JP2 file or a bare code stream.
#include <openjpeg.h>

#include <algorithm>
#include <memory>
#include <string>

#include "imageio/formats/openjpeg_handles.h"
#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

// Caps the levels that Resolutions returns, whatever the picture's size.
constexpr int kMaxResolutions = 6;

// The byte stream seen by OpenJPEG, with positions from where the file
// starts.
struct OutputCursor {
  ByteStream* out;
  // OpenJPEG's seek offsets are added to this, so the code stream may start after bytes already in
  // `out`.
  uint64_t start;
  // WriteStream sets this so that a failed write is reported as such, rather than as an encoder
  // error.
  bool failed = false;
};

OPJ_SIZE_T WriteStream(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* cursor = static_cast<OutputCursor*>(user);
  if (!cursor->out->Write(buffer, size)) {
    cursor->failed = true;
    // Returning the all-ones value tells the library that the write failed.
    return static_cast<OPJ_SIZE_T>(-1);
  }
  return size;
}

// OpenJPEG's first error, without the line break it ends with.
void KeepFirstError(const char* message, void* user) {
  auto* reason = static_cast<std::string*>(user);
  // Only the first message is kept; later ones, and null messages, are ignored.
  if (!reason->empty() || message == nullptr) return;
  *reason = message;
  while (!reason->empty() && (reason->back() == '\n' || reason->back() == ' ')) reason->pop_back();
}

OPJ_BOOL SeekStream(OPJ_OFF_T offset, void* user) {
  auto* cursor = static_cast<OutputCursor*>(user);
  if (offset < 0) return OPJ_FALSE;
  return cursor->out->Seek(cursor->start + static_cast<uint64_t>(offset)) ? OPJ_TRUE : OPJ_FALSE;
}

OPJ_OFF_T SkipStream(OPJ_OFF_T count, void* user) {
  auto* cursor = static_cast<OutputCursor*>(user);
  const uint64_t position = cursor->out->Position();
  // A backward skip that would pass the start of the JPEG 2000 data is refused.
  if (count < 0 && static_cast<uint64_t>(-count) > position - cursor->start) return -1;
  if (!cursor->out->Seek(position + static_cast<uint64_t>(count))) return -1;
  return count;
}

// Resolution levels the picture's smaller side allows: each level halves it.
int Resolutions(int32_t width, int32_t height) {
  // For a smaller side of 20, the shifts give 10, 5, 2, 1 and then 0, so 5 levels. A side of 1
  // gives 1 level; large sides stop at the cap.
  int levels = 1;
  const int32_t side = std::min(width, height);
  while (levels < kMaxResolutions && (side >> levels) > 0) ++levels;
  return levels;
}

void WriteJpeg2000(ByteStream& out, ImageBuffer& input, OPJ_CODEC_FORMAT format) {
  ImageBuffer work;
  // `picture` points either at the input or at `work`, whichever holds the px24RGB form, so `work`
  // must outlive its use below.
  ImageBuffer* picture = Rgb24Picture(input, work);
  const int32_t width = picture->Width();
  const int32_t height = picture->Height();

  // Three unsigned 8-bit components at full resolution, with no sub-sampling.
  opj_image_cmptparm_t components[3] = {};
  for (opj_image_cmptparm_t& c : components) {
    c.dx = 1;
    c.dy = 1;
    c.w = static_cast<OPJ_UINT32>(width);
    c.h = static_cast<OPJ_UINT32>(height);
    c.prec = 8;
    c.sgnd = 0;
  }
  OpjImage image(opj_image_create(3, components, OPJ_CLRSPC_SRGB));
  if (image == nullptr) CannotStore("JPEG 2000: no memory for the picture's components");
  image->x0 = 0;
  image->y0 = 0;
  image->x1 = static_cast<OPJ_UINT32>(width);
  image->y1 = static_cast<OPJ_UINT32>(height);
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = picture->Scanline(r);
    const size_t at = static_cast<size_t>(r) * static_cast<size_t>(width);
    for (int32_t x = 0; x < width; ++x) {
      // Picture rows hold blue, green, red bytes, so byte 2 goes to component 0 (red) and byte 0
      // goes to component 2 (blue).
      image->comps[0].data[at + x] = row[3 * x + 2];
      image->comps[1].data[at + x] = row[3 * x + 1];
      image->comps[2].data[at + x] = row[3 * x];
    }
  }

  opj_cparameters_t settings;
  opj_set_default_encoder_parameters(&settings);
  settings.irreversible = 0;  // 5/3 wavelet
  settings.tcp_mct = 1;       // reversible colour transform
  settings.tcp_numlayers = 1;
  settings.tcp_rates[0] = 0;  // no rate limit: lossless
  settings.cp_disto_alloc = 1;
  settings.numresolution = Resolutions(width, height);

  OpjCodec codec(opj_create_compress(format));
  if (codec == nullptr) CannotStore("JPEG 2000: the encoder cannot be set up");
  SilenceOpenJpeg(codec.get());
  std::string library_reason;
  opj_set_error_handler(codec.get(), KeepFirstError, &library_reason);
  // The library's own message is used when it gave one; otherwise a general reason is used.
  const auto fail = [&library_reason]() {
    CannotStore("JPEG 2000: " +
                (library_reason.empty() ? std::string("the encoder failed") : library_reason));
  };
  if (!opj_setup_encoder(codec.get(), &settings, image.get())) fail();

  // The current position of `out` becomes the origin for every seek the library asks for.
  OutputCursor cursor{&out, out.Position()};
  // OPJ_FALSE marks an output stream.
  OpjStream stream(opj_stream_create(1 << 16, OPJ_FALSE));
  if (stream == nullptr) CannotStore("JPEG 2000: the output stream cannot be set up");
  opj_stream_set_user_data(stream.get(), &cursor, nullptr);
  opj_stream_set_write_function(stream.get(), WriteStream);
  opj_stream_set_seek_function(stream.get(), SeekStream);
  opj_stream_set_skip_function(stream.get(), SkipStream);

  // Each step runs only if the one before it succeeded.
  const bool encoded = opj_start_compress(codec.get(), image.get(), stream.get()) &&
                       opj_encode(codec.get(), stream.get()) &&
                       opj_end_compress(codec.get(), stream.get());
  // A write failure is reported before the library's reason, because the encoder only fails as a
  // result of it.
  if (cursor.failed) CannotStore(ShortWriteReason(out));
  if (!encoded) fail();
}

}  // namespace

// The parameters are not used; the codec format alone decides between the JP2 container and a bare
// stream.
void WriteJpeg2000File(ByteStream& out, ImageBuffer& picture, const IOParams&) {
  WriteJpeg2000(out, picture, OPJ_CODEC_JP2);
}

void WriteJpeg2000CodeStream(ByteStream& out, ImageBuffer& picture, const IOParams&) {
  WriteJpeg2000(out, picture, OPJ_CODEC_J2K);
}

}  // namespace quorrel
