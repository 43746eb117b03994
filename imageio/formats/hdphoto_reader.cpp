// HD Photo (JPEG XR) pictures through jxrlib, read from the bytes in memory
// and converted by jxrlib's format converter to 24-bit BGR, or 32-bit BGRA
// when the picture has alpha. jxrlib's headers declare global U8, U16 and
// friends and min and max macros, so this file includes no other toolkit's
// headers and includes them last.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <vector>

#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"

// Last, since they define min and max as macros.
#include "imageio/formats/jxr_glue.h"

namespace quorrel {
namespace {

// Releases whatever was created, in reverse order, on every path.
struct JxrSession {
  PKCodecFactory* factory = nullptr;
  PKImageDecode* decoder = nullptr;
  PKFormatConverter* converter = nullptr;
  WMPStream* stream = nullptr;

  ~JxrSession() {
    if (converter) converter->Release(&converter);
    if (decoder) decoder->Release(&decoder);
    if (stream) CloseWS_Memory(&stream);
    if (factory) factory->Release(&factory);
  }
};

int DotsPerInch(Float resolution) {
  if (!(resolution > 0) || !std::isfinite(resolution) || resolution > 1e7) return 0;
  return static_cast<int>(std::lround(resolution));
}

bool Decode(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  JxrSession session;
  if (PKCreateCodecFactory(&session.factory, WMP_SDK_VERSION) < 0) return false;
  if (PKCodecFactory_CreateCodec(&IID_PKImageWmpDecode, reinterpret_cast<void**>(&session.decoder)) < 0) {
    return false;
  }
  // jxrlib only reads through the memory stream.
  if (CreateWS_Memory(&session.stream, const_cast<uint8_t*>(data.data()), data.size()) < 0) return false;
  if (session.decoder->Initialize(session.decoder, session.stream) < 0) return false;

  I32 width = 0;
  I32 height = 0;
  Float x_resolution = 0;
  Float y_resolution = 0;
  PKPixelFormatGUID source_format;
  if (session.decoder->GetSize(session.decoder, &width, &height) < 0 ||
      session.decoder->GetPixelFormat(session.decoder, &source_format) < 0) {
    return false;
  }
  session.decoder->GetResolution(session.decoder, &x_resolution, &y_resolution);
  PKPixelInfo info{};
  info.pGUIDPixFmt = &source_format;
  if (PixelFormatLookup(&info, LOOKUP_FORWARD) < 0) return false;
  const bool has_alpha = (info.grBit & PK_pixfmtHasAlpha) != 0;
  // The decoder leaves planar alpha out unless asked for image and alpha.
  session.decoder->WMP.wmiSCP.uAlphaMode = has_alpha ? 2 : 0;

  params.file_type = ftHdPhoto;
  params.width = width;
  params.height = height;
  params.samples_per_pixel = static_cast<int>(info.cChannel);
  params.bits_per_sample = info.cChannel > 0 ? static_cast<int>(info.cbitUnit / info.cChannel) : 8;
  params.dpi_x = DotsPerInch(x_resolution);
  params.dpi_y = DotsPerInch(y_resolution);
  if (!AllocateDecodedPicture(picture, width, height, px24RGB)) return false;

  if (session.factory->CreateFormatConverter(&session.converter) < 0) return false;
  const PKPixelFormatGUID target = has_alpha ? GUID_PKPixelFormat32bppBGRA : GUID_PKPixelFormat24bppBGR;
  if (session.converter->Initialize(session.converter, session.decoder, nullptr, target) < 0) return false;

  ImageBuffer* alpha = has_alpha ? picture.AlphaPlane() : nullptr;
  if (has_alpha && !alpha) return false;
  const size_t pixel_bytes = has_alpha ? 4 : 3;
  const U32 stride = static_cast<U32>((static_cast<size_t>(width) * pixel_bytes + 3) & ~size_t{3});
  // jxrlib decodes in macroblock rows of 16: bands of that height bound the
  // buffer.
  constexpr I32 kBand = 16;
  std::vector<U8> band(static_cast<size_t>(stride) * kBand);
  for (I32 top = 0; top < height; top += kBand) {
    const I32 rows = std::min(kBand, height - top);
    const PKRect rect{0, top, width, rows};
    if (session.converter->Copy(session.converter, &rect, band.data(), stride) < 0) return false;
    for (I32 r = 0; r < rows; ++r) {
      const U8* in = band.data() + static_cast<size_t>(r) * stride;
      uint8_t* out = PictureRow(picture, top + r);
      if (!has_alpha) {
        std::memcpy(out, in, static_cast<size_t>(width) * 3);
        continue;
      }
      uint8_t* a = alpha->Scanline(top + r);
      for (I32 x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        a[x] = in[3];
      }
    }
  }
  return true;
}

}  // namespace

bool ReadHdPhoto(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  if (data.size() < 16) return false;
  try {
    return Decode(data, picture, params);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quorrel
