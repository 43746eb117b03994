// HD Photo (JPEG XR) through jxrlib, lossless (quantization index 1), 24-bit
// BGR, or 32-bit BGRA when the picture has an alpha plane that is not all
// opaque. jxrlib's headers declare global U8, U16 and friends and min and
// max macros, so they come last and no other toolkit's header is included.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

#include "imageio/formats/jxr_glue.h"

namespace quorrel {
namespace {

constexpr Float kUnsetResolution = 96;  // what readers assume without one

// A jxrlib stream over our byte stream, positions counted from where the
// file starts. jxrlib closes it through Close when the encoder is released.
struct ByteStreamState {
  ByteStream* out;
  uint64_t start;
  bool failed = false;  // jxrlib does not pass every write error on
};

ByteStreamState* StateOf(WMPStream* stream) { return static_cast<ByteStreamState*>(stream->state.pvObj); }

ERR CloseStream(WMPStream** stream) {
  if (stream != nullptr && *stream != nullptr) {
    std::free(*stream);
    *stream = nullptr;
  }
  return WMP_errSuccess;
}

Bool EndOfStream(WMPStream* stream) {
  ByteStreamState* state = StateOf(stream);
  return state->out->Position() >= state->out->Size();
}

ERR ReadStream(WMPStream* stream, void* data, size_t size) {
  return StateOf(stream)->out->Read(data, size) == size ? WMP_errSuccess : WMP_errFileIO;
}

ERR WriteStream(WMPStream* stream, const void* data, size_t size) {
  ByteStreamState* state = StateOf(stream);
  if (state->failed || !state->out->Write(data, size)) {
    state->failed = true;
    return WMP_errFileIO;
  }
  return WMP_errSuccess;
}

ERR SetPosition(WMPStream* stream, size_t position) {
  ByteStreamState* state = StateOf(stream);
  return state->out->Seek(state->start + position) ? WMP_errSuccess : WMP_errFileIO;
}

ERR GetPosition(WMPStream* stream, size_t* position) {
  ByteStreamState* state = StateOf(stream);
  *position = static_cast<size_t>(state->out->Position() - state->start);
  return WMP_errSuccess;
}

WMPStream* NewStream(ByteStreamState* state) {
  auto* stream = static_cast<WMPStream*>(std::calloc(1, sizeof(WMPStream)));
  if (stream == nullptr) return nullptr;
  stream->state.pvObj = state;
  stream->fMem = FALSE;
  stream->Close = CloseStream;
  stream->EOS = EndOfStream;
  stream->Read = ReadStream;
  stream->Write = WriteStream;
  stream->SetPos = SetPosition;
  stream->GetPos = GetPosition;
  return stream;
}

// Releases the encoder (which closes its stream) and the factory.
struct JxrEncodeSession {
  PKCodecFactory* factory = nullptr;
  PKImageEncode* encoder = nullptr;
  WMPStream* stream = nullptr;  // until the encoder owns it

  ~JxrEncodeSession() {
    if (encoder != nullptr) encoder->Release(&encoder);
    if (stream != nullptr) CloseStream(&stream);
    if (factory != nullptr) factory->Release(&factory);
  }
};

Float Resolution(int dpi) { return dpi > 0 ? static_cast<Float>(dpi) : kUnsetResolution; }

}  // namespace

void WriteHdPhoto(ByteStream& out, ImageBuffer& input, const IOParams& params) {
  ImageBuffer work;
  ImageBuffer* picture = Rgb24Picture(input, work);
  const int32_t width = picture->Width();
  const int32_t height = picture->Height();
  ImageBuffer* alpha = HasTranslucentAlpha(*picture) ? picture->ExistingAlphaPlane() : nullptr;
  if (alpha != nullptr && (alpha->Width() != width || alpha->Height() != height)) alpha = nullptr;

  const size_t pixel_bytes = alpha != nullptr ? 4 : 3;
  const size_t stride = (static_cast<size_t>(width) * pixel_bytes + 3) & ~size_t{3};
  if (stride > UINT32_MAX) CannotStore("HD Photo: a row of the picture passes 4 GiB");
  std::vector<U8> pixels(stride * static_cast<size_t>(height));
  for (int32_t r = 0; r < height; ++r) {
    const uint8_t* row = picture->Scanline(r);
    U8* target = pixels.data() + stride * static_cast<size_t>(r);
    if (alpha == nullptr) {
      std::memcpy(target, row, static_cast<size_t>(width) * 3);
      continue;
    }
    const uint8_t* a = alpha->Scanline(r);
    for (int32_t x = 0; x < width; ++x) {
      std::memcpy(target + 4 * x, row + 3 * x, 3);
      target[4 * x + 3] = a[x];
    }
  }

  ByteStreamState state{&out, out.Position(), false};
  JxrEncodeSession session;
  if (PKCreateCodecFactory(&session.factory, WMP_SDK_VERSION) < 0 ||
      PKCodecFactory_CreateCodec(&IID_PKImageWmpEncode, reinterpret_cast<void**>(&session.encoder)) < 0) {
    CannotStore("HD Photo: the encoder cannot be set up");
  }
  session.stream = NewStream(&state);
  if (session.stream == nullptr) CannotStore("HD Photo: the output stream cannot be set up");

  CWMIStrCodecParam settings{};
  settings.cfColorFormat = YUV_444;
  settings.bdBitDepth = BD_LONG;
  settings.bfBitstreamFormat = FREQUENCY;
  settings.olOverlap = OL_ONE;
  settings.sbSubband = SB_ALL;
  settings.uiDefaultQPIndex = 1;  // lossless
  settings.uiDefaultQPIndexAlpha = 1;
  settings.uAlphaMode = alpha != nullptr ? 2 : 0;
  WMPStream* stream = session.stream;
  session.stream = nullptr;  // the encoder closes it from here on
  if (session.encoder->Initialize(session.encoder, stream, &settings, sizeof(settings)) < 0) {
    CannotStore("HD Photo: the encoder refuses its settings");
  }
  if (session.encoder->SetPixelFormat(session.encoder, alpha != nullptr ? GUID_PKPixelFormat32bppBGRA
                                                                        : GUID_PKPixelFormat24bppBGR) < 0 ||
      session.encoder->SetSize(session.encoder, width, height) < 0 ||
      session.encoder->SetResolution(session.encoder, Resolution(params.dpi_x), Resolution(params.dpi_y)) < 0)
    CannotStore("HD Photo: the encoder refuses the picture's format, size or resolution");
  const bool encoded = session.encoder->WritePixels(session.encoder, static_cast<U32>(height),
                                                    pixels.data(), static_cast<U32>(stride)) >= 0;
  // Releasing the encoder writes what it still holds.
  session.encoder->Release(&session.encoder);
  session.encoder = nullptr;
  if (state.failed) CannotStore(ShortWriteReason(out));
  if (!encoded) CannotStore("HD Photo: the encoder failed");
}

}  // namespace quorrel
