// JPEG with a JFIF header through libjpeg: the library's defaults, then the
// record's colour space, quality (limited to baseline tables), DCT method,
// Huffman tables, smoothing, scan mode and luminance sampling; the density
// in dots per inch, 300 where the record has none.
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <string>
#include <vector>

#include "imageio/formats/writer_support.h"
#include "imageio/formats/writers.h"

namespace quorrel {
namespace {

// Size of the one output buffer. WriteJpeg allocates it, and InitDestination, EmptyOutputBuffer
// and TermDestination all count against it, so these must agree.
constexpr size_t kOutputBufferSize = 1 << 16;
// Density written by DensityFor when the record's dpi is zero or negative.
constexpr int kDefaultDensity = 300;

// The library's err pointer is cast back to this type in OnError, so base must stay the first
// member.
struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];  // the library's reason, kept for the error
};

// Replaces the library's exit on error. It formats the reason into message and jumps back to the
// setjmp in Encode, which then returns false. It never returns to the library.
[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  longjmp(errors->jump, 1);
}
// Replaces the standard handler, so warnings and trace messages are dropped instead of printed.
void OnOutputMessage(j_common_ptr) {}

// cinfo->dest is cast back to this type, so base must stay first. WriteJpeg sets out and buffer
// before Encode runs. buffer holds kOutputBufferSize bytes.
struct Destination {
  jpeg_destination_mgr base;
  ByteStream* out;
  uint8_t* buffer;
};

// Called by the library when compression starts, and again by EmptyOutputBuffer to start each new
// buffer-full.
void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->base.next_output_byte = dest->buffer;
  dest->base.free_in_buffer = kOutputBufferSize;
}

// Marks the failure as a write error and exits through error_exit (OnError), so it does not
// return. WriteJpeg checks this msg_code to report the stream's own reason instead of the
// library's text.
void FailWrite(j_compress_ptr cinfo) {
  cinfo->err->msg_code = JERR_FILE_WRITE;
  cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
}

// Called by the library when the buffer is full. The whole buffer is written whatever
// free_in_buffer says. Returning TRUE tells the library to go on rather than suspend.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  if (!dest->out->Write(dest->buffer, kOutputBufferSize)) FailWrite(cinfo);
  InitDestination(cinfo);
  return TRUE;
}

// Called from jpeg_finish_compress. Only the filled part is written: with 1000 bytes still free,
// 65536 - 1000 = 64536 bytes go out.
void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  size_t used = kOutputBufferSize - dest->base.free_in_buffer;
  if (!dest->out->Write(dest->buffer, used)) FailWrite(cinfo);
}

// The library's state; destroyed here, so that an error that leaves the
// encoder by longjmp still frees it.
struct Compressor {
  // Zeroed so the library sees no stale pointers before jpeg_create_compress.
  jpeg_compress_struct cinfo{};
  ErrorManager error{};
  Destination destination{};
  // Set only once jpeg_create_compress has been reached, so the destructor never destroys a struct
  // that was never created.
  bool created = false;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

// Any value outside the four listed cases, kYCbCr included, falls through to JCS_YCbCr.
J_COLOR_SPACE ColorSpaceFor(JpegColorSpace space) {
  switch (space) {
    case JpegColorSpace::kGrayscale: return JCS_GRAYSCALE;
    case JpegColorSpace::kRgb: return JCS_RGB;
    case JpegColorSpace::kCmyk: return JCS_CMYK;
    case JpegColorSpace::kYcck: return JCS_YCCK;
    case JpegColorSpace::kYCbCr: break;
  }
  return JCS_YCbCr;
}

// kIsLow and any unlisted value fall through to JDCT_ISLOW.
J_DCT_METHOD DctMethodFor(JpegDctMethod method) {
  switch (method) {
    case JpegDctMethod::kIsFast: return JDCT_IFAST;
    case JpegDctMethod::kFloat: return JDCT_FLOAT;
    case JpegDctMethod::kIsLow: break;
  }
  return JDCT_ISLOW;
}

// Zero or negative gives 300, 96 stays 96, and 100000 is cut to 65535 so it fits the 16-bit field.
UINT16 DensityFor(int dpi) {
  return static_cast<UINT16>(dpi <= 0 ? kDefaultDensity : std::min(dpi, 65535));
}

// Holds no object with a destructor, since an error leaves it by longjmp.
bool Encode(Compressor& state, ImageBuffer& picture, const IOParams& params) {
  // ``
  jpeg_compress_struct& cinfo = state.cinfo;
  // jpeg_std_error fills in the standard handlers first, and two of them are then overridden.
  cinfo.err = jpeg_std_error(&state.error.base);
  state.error.base.error_exit = OnError;
  state.error.base.output_message = OnOutputMessage;
  // The setjmp comes before any library call that can fail, so each later error lands here and
  // Encode returns false.
  if (setjmp(state.error.jump)) return false;
  jpeg_create_compress(&cinfo);
  state.created = true;
  cinfo.dest = &state.destination.base;
  state.destination.base.init_destination = InitDestination;
  state.destination.base.empty_output_buffer = EmptyOutputBuffer;
  state.destination.base.term_destination = TermDestination;

  // CheckSides in WriteJpeg has already held both sides to JPEG_MAX_DIMENSION, so these casts keep
  // their values.
  cinfo.image_width = static_cast<JDIMENSION>(picture.Width());
  cinfo.image_height = static_cast<JDIMENSION>(picture.Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_EXT_BGR;  // the buffer's rows as they lie
  // Must follow in_color_space, which jpeg_set_defaults reads to choose its defaults. The calls
  // after it then override those defaults.
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, ColorSpaceFor(params.jpeg_color_space));
  // Quality is held to 1..100. TRUE keeps the quantisation tables within baseline limits.
  jpeg_set_quality(&cinfo, std::clamp(params.jpeg_quality, 1, 100), TRUE);
  cinfo.dct_method = DctMethodFor(params.jpeg_dct_method);
  cinfo.optimize_coding = params.jpeg_optimal_huffman ? TRUE : FALSE;
  // Smoothing is held to 0..100.
  cinfo.smoothing_factor = std::clamp(params.jpeg_smoothing, 0, 100);
  // Runs after jpeg_set_colorspace because the scan script depends on the output components.
  if (params.jpeg_progressive) jpeg_simple_progression(&cinfo);
  // Only three-component output gets custom sampling; grayscale and four-component output keep the
  // defaults. With chroma 2 and 2, the first component is sampled 2x2 against 1x1 for the other
  // two.
  if (cinfo.num_components == 3) {
    cinfo.comp_info[0].h_samp_factor = std::clamp(params.jpeg_chroma_h, 1, 4);
    cinfo.comp_info[0].v_samp_factor = std::clamp(params.jpeg_chroma_v, 1, 4);
    for (int c = 1; c < 3; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  cinfo.write_JFIF_header = TRUE;
  cinfo.density_unit = 1;  // dots per inch
  cinfo.X_density = DensityFor(params.dpi_x);
  cinfo.Y_density = DensityFor(params.dpi_y);

  // TRUE writes a complete set of tables.
  jpeg_start_compress(&cinfo, TRUE);
  // One row per call. Scanline hands the buffer's own row to the library without copying.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = picture.Scanline(static_cast<int32_t>(cinfo.next_scanline));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the last bytes through TermDestination.
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

void WriteJpeg(ByteStream& out, ImageBuffer& input, const IOParams& params) {
  ImageBuffer work;
  // work stays in scope for the whole write, since the converted picture may be held there.
  ImageBuffer* picture = Rgb24Picture(input, work);
  CheckSides(*picture, JPEG_MAX_DIMENSION, JPEG_MAX_DIMENSION, "JPEG");
  std::vector<uint8_t> buffer(kOutputBufferSize);
  // Declared here rather than in Encode so its destructor runs after a longjmp too.
  Compressor state;
  state.destination.out = &out;
  state.destination.buffer = buffer.data();
  // ``
  if (Encode(state, *picture, params)) return;
  // A write failure is reported through the stream's reason. Any other library error falls through
  // to the formatted message below.
  if (state.error.base.msg_code == JERR_FILE_WRITE) CannotStore(ShortWriteReason(out));
  CannotStore(std::string("JPEG: ") + state.error.message);
}

}  // namespace quorrel
