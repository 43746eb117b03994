// JPEG 2000 files (JP2 boxes) and bare code streams through OpenJPEG, read
// from the bytes in memory. Components of any precision are scaled to 8
// bits; grey is replicated, YCC and CMYK are converted, sub-sampled
// components are widened by nearest sample, and an alpha component becomes
// the alpha plane.

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "imageio/formats/openjpeg_handles.h"
#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"

namespace quorrel {
namespace {

// The start of the data is compared with these bytes to choose the JP2 codec.
constexpr uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                       0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
// SOC and SIZ as bytes in file order. A match selects the bare code stream codec.
constexpr uint8_t kCodeStreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};
// Caps the number of components before they are counted against the pixel budget, and before they
// are converted.
constexpr OPJ_UINT32 kMaxComponents = 16;

// --- Stream over memory ----------------------------------------------------------

struct MemoryStream {
  ByteSpan data;
  // ReadStream moves this forward and SkipStream clamps it. SeekStream keeps it at most
  // data.size().
  uint64_t position = 0;
};

// When the position is at or past the end, the all-ones value is returned as the end-of-data
// signal. Otherwise it copies what is left, up to count. For example, with 100 bytes, position 90
// and count 64, it copies 10.
OPJ_SIZE_T ReadStream(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  if (stream->position >= stream->data.size()) return static_cast<OPJ_SIZE_T>(-1);
  const uint64_t available = stream->data.size() - stream->position;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(available, count));
  std::memcpy(buffer, stream->data.data() + stream->position, n);
  stream->position += n;
  return n;
}

// A backward skip stops at position 0 and a forward skip stops at the end. The return value is the
// distance actually moved, negative when moving backwards.
OPJ_OFF_T SkipStream(OPJ_OFF_T count, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  if (count < 0) {
    const uint64_t back = std::min<uint64_t>(stream->position, static_cast<uint64_t>(-count));
    stream->position -= back;
    return -static_cast<OPJ_OFF_T>(back);
  }
  // Taking the minimum first keeps the subtraction from wrapping when the position is already past
  // the end.
  const uint64_t available = stream->data.size() - std::min<uint64_t>(stream->position, stream->data.size());
  const uint64_t step = std::min<uint64_t>(available, static_cast<uint64_t>(count));
  stream->position += step;
  return static_cast<OPJ_OFF_T>(step);
}

OPJ_BOOL SeekStream(OPJ_OFF_T offset, void* user) {
  auto* stream = static_cast<MemoryStream*>(user);
  // Offsets from 0 up to the data size are accepted. A read after seeking to the end then reports
  // end of data.
  if (offset < 0 || static_cast<uint64_t>(offset) > stream->data.size()) return OPJ_FALSE;
  stream->position = static_cast<uint64_t>(offset);
  return OPJ_TRUE;
}

// --- Samples ----------------------------------------------------------------------

// One component, read at picture coordinates with nearest-sample widening.
class ComponentView {
 public:
  ComponentView(const opj_image_t& image, const opj_image_comp_t& component)
      : component_(component), image_x0_(image.x0), image_y0_(image.y0) {
    // Signed samples are shifted into the unsigned range. With 8-bit signed samples, -128..127
    // becomes 0..255.
    if (component.sgnd && component.prec > 0) offset_ = int64_t{1} << (component.prec - 1);
  }

  bool Valid() const {
    // Positive dx and dy keep Column and Row from dividing by zero, and positive w and h keep
    // Clamp's size - 1 from wrapping. A precision of at most 31 keeps the shifts within 64 bits.
    return component_.data && component_.w > 0 && component_.h > 0 && component_.dx > 0 &&
           component_.dy > 0 && component_.prec > 0 && component_.prec <= 31;
  }

  // Column of picture column x in this component, for a row's loop.
  uint32_t Column(uint32_t x) const {
    // The picture column is moved onto the reference grid by image x0, then divided by the
    // sub-sampling. With x0 0 and dx 2, picture column 5 reads component column 2.
    const uint64_t column = (static_cast<uint64_t>(image_x0_) + x) / component_.dx;
    return Clamp(column, component_.x0, component_.w);
  }
  const OPJ_INT32* Row(uint32_t y) const {
    const uint64_t row = (static_cast<uint64_t>(image_y0_) + y) / component_.dy;
    // The component's samples are stored w per row, so the row pointer is the row index times w.
    return component_.data + static_cast<size_t>(Clamp(row, component_.y0, component_.h)) * component_.w;
  }
  uint8_t Scale(OPJ_INT32 sample) const {
    int64_t value = static_cast<int64_t>(sample) + offset_;
    const uint32_t prec = component_.prec;
    // With more than 8 bits, the low bits are dropped: a 12-bit 4095 becomes 255. With fewer, the
    // value is stretched: a 4-bit 8 becomes 8 x 255 / 15 = 136.
    if (prec > 8) value >>= (prec - 8);
    else if (prec < 8) value = value * 255 / ((int64_t{1} << prec) - 1);
    // Values outside the nominal range, for example from a bad offset, are pinned to 0 or 255.
    return static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
  }

 private:
  static uint32_t Clamp(uint64_t index, uint32_t origin, uint32_t size) {
    // Indices before the component's origin map to its first sample, and indices past its size map
    // to the last sample. That is the nearest edge sample.
    const uint64_t local = index > origin ? index - origin : 0;
    return static_cast<uint32_t>(std::min<uint64_t>(local, size - 1));
  }

  // The component is held by reference, so a view must not outlive the opj image it came from.
  const opj_image_comp_t& component_;
  uint32_t image_x0_;
  uint32_t image_y0_;
  int64_t offset_ = 0;
};

uint8_t ClampByte(double value) {
  // Adding 0.5 before truncation rounds to nearest: 254.6 gives 255.
  return static_cast<uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
}

enum class ColourModel { kGrey, kRgb, kYcc, kCmyk };

ColourModel ModelOf(const opj_image_t& image) {
  // With fewer than three components, the image is grey whatever colour space it states. A CMYK
  // space with only three components is read as RGB.
  if (image.numcomps < 3) return ColourModel::kGrey;
  switch (image.color_space) {
    case OPJ_CLRSPC_GRAY:
      return ColourModel::kGrey;
    case OPJ_CLRSPC_SYCC:
    case OPJ_CLRSPC_EYCC:
      return ColourModel::kYcc;
    case OPJ_CLRSPC_CMYK:
      return image.numcomps >= 4 ? ColourModel::kCmyk : ColourModel::kRgb;
    case OPJ_CLRSPC_SRGB:
      return ColourModel::kRgb;
    default:
      // Without a stated colour space, chroma sampled more coarsely than
      // the first component means YCC.
      if (image.comps[0].dx == 1 && image.comps[0].dy == 1 &&
          (image.comps[1].dx > 1 || image.comps[1].dy > 1)) {
        return ColourModel::kYcc;
      }
      return ColourModel::kRgb;
  }
}

// The alpha component: the one marked as alpha, else the one after the
// colour components of a grey + alpha or RGB + alpha image.
int AlphaComponent(const opj_image_t& image, ColourModel model) {
  for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
    // An explicit alpha flag wins over the positional rule below.
    if (image.comps[i].alpha) return static_cast<int>(i);
  }
  if (model == ColourModel::kGrey && image.numcomps == 2) return 1;
  if (model == ColourModel::kRgb && image.numcomps == 4) return 3;
  return -1;
}

bool ConvertImage(const opj_image_t& image, uint32_t width, uint32_t height, ImageBuffer& picture) {
  // Checked again here so that the conversion is sound even if it is called on its own.
  if (image.numcomps == 0 || image.numcomps > kMaxComponents || !image.comps) return false;
  for (OPJ_UINT32 i = 0; i < image.numcomps; ++i) {
    // Every component is validated up front, so the per-pixel code below needs no checks.
    if (!ComponentView(image, image.comps[i]).Valid()) return false;
  }
  const ColourModel model = ModelOf(image);
  const int alpha_index = AlphaComponent(image, model);
  const int colour_count = model == ColourModel::kGrey ? 1 : model == ColourModel::kCmyk ? 4 : 3;
  // An alpha flag on one of the colour components, such as component 2 of a CMYK image, makes the
  // image inconsistent and it is refused.
  if (alpha_index >= 0 && alpha_index < colour_count) return false;

  ImageBuffer* alpha = alpha_index >= 0 ? picture.AlphaPlane() : nullptr;
  if (alpha_index >= 0 && !alpha) return false;

  ComponentView c0(image, image.comps[0]);
  // Capping at numcomps - 1 keeps the index in range. For a one-component grey image, c1 to c3
  // fall back to component 0 and are never read.
  ComponentView c1(image, image.comps[std::min<OPJ_UINT32>(1, image.numcomps - 1)]);
  ComponentView c2(image, image.comps[std::min<OPJ_UINT32>(2, image.numcomps - 1)]);
  ComponentView c3(image, image.comps[std::min<OPJ_UINT32>(3, image.numcomps - 1)]);
  // With no alpha, this view falls back to component 0, but it is only read when the alpha plane
  // exists.
  ComponentView ca(image, image.comps[alpha_index >= 0 ? alpha_index : 0]);
  constexpr double kChromaCentre = 128;  // after scaling to 8 bits

  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* out = PictureRow(picture, static_cast<int32_t>(y));
    // Row pointers are fetched once per picture row; columns are computed per pixel, because
    // components may be sub-sampled differently.
    const OPJ_INT32* r0 = c0.Row(y);
    const OPJ_INT32* r1 = c1.Row(y);
    const OPJ_INT32* r2 = c2.Row(y);
    const OPJ_INT32* r3 = c3.Row(y);
    for (uint32_t x = 0; x < width; ++x, out += 3) {
      const uint8_t v0 = c0.Scale(r0[c0.Column(x)]);
      switch (model) {
        case ColourModel::kGrey:
          out[0] = out[1] = out[2] = v0;
          break;
        case ColourModel::kRgb:
          // The picture stores blue first, so component 2 (blue) goes to byte 0 and component 0
          // (red) goes to byte 2.
          out[0] = c2.Scale(r2[c2.Column(x)]);
          out[1] = c1.Scale(r1[c1.Column(x)]);
          out[2] = v0;
          break;
        case ColourModel::kYcc: {
          const double luma = v0;
          const double cb = static_cast<double>(c1.Scale(r1[c1.Column(x)])) - kChromaCentre;
          const double cr = static_cast<double>(c2.Scale(r2[c2.Column(x)])) - kChromaCentre;
          // Luma 100, cb 0 and cr +50 give red 100 + 70.1 = 170, green 100 - 35.7 = 64 and blue
          // 100, after rounding.
          out[0] = ClampByte(luma + 1.772 * cb);
          out[1] = ClampByte(luma - 0.344136 * cb - 0.714136 * cr);
          out[2] = ClampByte(luma + 1.402 * cr);
          break;
        }
        case ColourModel::kCmyk: {
          // Each ink is inverted and scaled by the white that K leaves, with the result truncated.
          // C 0, M 255, Y 0, K 0 gives red 255, green 0, blue 255.
          const unsigned white = 255u - c3.Scale(r3[c3.Column(x)]);
          out[0] = static_cast<uint8_t>((255u - c2.Scale(r2[c2.Column(x)])) * white / 255u);
          out[1] = static_cast<uint8_t>((255u - c1.Scale(r1[c1.Column(x)])) * white / 255u);
          out[2] = static_cast<uint8_t>((255u - v0) * white / 255u);
          break;
        }
      }
    }
    if (alpha) {
      // Alpha is scaled like a colour component, and it may be sub-sampled on its own grid.
      const OPJ_INT32* ra = ca.Row(y);
      uint8_t* a = alpha->Scanline(static_cast<int32_t>(y));
      for (uint32_t x = 0; x < width; ++x) a[x] = ca.Scale(ra[ca.Column(x)]);
    }
  }
  return true;
}

}  // namespace

bool ReadJpeg2000(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  OPJ_CODEC_FORMAT format;
  // The codec is chosen from the leading bytes alone, and the JP2 box is tested first.
  if (data.size() >= sizeof(kJp2Signature) && std::memcmp(data.data(), kJp2Signature, sizeof(kJp2Signature)) == 0) {
    format = OPJ_CODEC_JP2;
  } else if (data.size() >= sizeof(kCodeStreamStart) &&
             std::memcmp(data.data(), kCodeStreamStart, sizeof(kCodeStreamStart)) == 0) {
    format = OPJ_CODEC_J2K;
  } else {
    return ReadFailure("JPEG 2000: neither a JP2 signature box nor a code stream start");
  }

  // The stream's callbacks point at this local object, so it has to live until decoding ends. No
  // free function is given to the stream for that reason.
  MemoryStream memory{data, 0};
  // 65536 bytes of buffering; OPJ_TRUE marks an input stream.
  OpjStream stream(opj_stream_create(1 << 16, OPJ_TRUE));
  if (!stream) return false;
  opj_stream_set_user_data(stream.get(), &memory, nullptr);
  // The total length lets the library know where the data ends without reading past it.
  opj_stream_set_user_data_length(stream.get(), data.size());
  opj_stream_set_read_function(stream.get(), ReadStream);
  opj_stream_set_skip_function(stream.get(), SkipStream);
  opj_stream_set_seek_function(stream.get(), SeekStream);

  OpjCodec codec(opj_create_decompress(format));
  if (!codec) return false;
  SilenceOpenJpeg(codec.get());
  // The library's first error becomes the reason; its lines end in "\n".
  opj_set_error_handler(
      codec.get(),
      [](const char* message, void*) {
        std::string text = message != nullptr ? message : "error";
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        ReadFailure("JPEG 2000: " + text);
      },
      nullptr);
  opj_dparameters_t settings;
  opj_set_default_decoder_parameters(&settings);
  if (!opj_setup_decoder(codec.get(), &settings)) return false;

  opj_image_t* header = nullptr;
  // A header that fails to read may still have been allocated, so it is released here, before
  // OpjImage takes ownership.
  if (!opj_read_header(stream.get(), codec.get(), &header)) {
    opj_image_destroy(header);
    return false;
  }
  OpjImage image(header);
  // An empty or inverted image area is refused. This also keeps the width and height below from
  // wrapping.
  if (!image || image->x1 <= image->x0 || image->y1 <= image->y0 || image->numcomps == 0) return false;
  const uint32_t width = image->x1 - image->x0;
  const uint32_t height = image->y1 - image->y0;

  // These fields are filled before decoding, so the caller has the header facts even when decoding
  // later fails.
  params.file_type = format == OPJ_CODEC_JP2 ? ftJp2 : ftJ2k;
  params.width = static_cast<int>(std::min<uint32_t>(width, INT32_MAX));
  params.height = static_cast<int>(std::min<uint32_t>(height, INT32_MAX));
  params.samples_per_pixel = static_cast<int>(image->numcomps);
  // Only component 0's precision is reported, even when components differ.
  params.bits_per_sample = image->comps ? static_cast<int>(image->comps[0].prec) : 0;

  // OpenJPEG holds every component as 32-bit samples: bound them all.
  if (image->numcomps > kMaxComponents ||
      !PixelCountAllowed(static_cast<int64_t>(width) * image->numcomps, height)) {
    return false;
  }
  // The picture is allocated before the costly decode, so an oversized image fails early.
  if (!AllocateDecodedPicture(picture, width, height, px24RGB)) return false;
  // Both the decode and the end of decompression must succeed, or nothing is converted.
  if (!opj_decode(codec.get(), stream.get(), image.get()) ||
      !opj_end_decompress(codec.get(), stream.get())) {
    return false;
  }
  // The conversion can still refuse the image, for example for an inconsistent alpha component.
  return ConvertImage(*image, width, height, picture);
}

}  // namespace quorrel
