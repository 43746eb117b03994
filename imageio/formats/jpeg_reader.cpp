// JPEG pictures through libjpeg-turbo. Grey, YCbCr and RGB data are
// converted by the library straight into blue-green-red rows; CMYK and YCCK
// arrive as CMYK and are mixed down here, inverted the Adobe way when the
// file carries an Adobe marker.

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"
#include "imageio/resolution.h"

namespace quorrel {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool data_ended = false;
};

[[noreturn]] void ErrorExit(j_common_ptr info) {
  char message[JMSG_LENGTH_MAX] = {};
  (*info->err->format_message)(info, message);
  if (info->err->msg_code == JERR_NO_BACKING_STORE || info->err->msg_code == JERR_OUT_OF_MEMORY) {
    ReadFailure("JPEG: decoding it needs more working memory than the pixel limit per file allows");
  }
  ReadFailure(std::string("JPEG: ") + message);
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void OutputMessage(j_common_ptr) {}

// Warnings are silent; the one that says the data ran out is remembered,
// since libjpeg then fills the missing rows with grey.
void EmitMessage(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
    reinterpret_cast<ErrorManager*>(info->err)->data_ended = true;
  }
}

// Every 8 x 8 block of every component costs at least one bit of entropy
// data for its DC value, and the component with the fewest blocks covers
// at most 4 x 4 of them per 8 x 8 of the picture. A file of n bytes thus
// holds at most 8 * 1024 * n pixels; libjpeg fills what is missing with
// grey, so a larger claim is refused before any buffer is made. Arithmetic
// coding spends less than a bit on a block: only the budget bounds it.
constexpr uint64_t kMaxPixelsPerByte = 8 * 1024;

bool DataCanDeliver(const jpeg_decompress_struct& info, ByteSpan data) {
  if (info.arith_code) return true;
  const uint64_t pixels = uint64_t{info.image_width} * info.image_height;
  if (pixels <= kMaxPixelsPerByte * data.size()) return true;
  return ReadFailure("JPEG: a file of " + std::to_string(data.size()) + " bytes cannot hold " +
                     std::to_string(info.image_width) + " x " +
                     std::to_string(info.image_height) + " pixels");
}

int DotsPerInch(int density, int unit) {
  if (density <= 0) return 0;
  if (unit == 1) return density;
  if (unit == 2) return static_cast<int>(std::lround(DpiFromPixelsPerCentimetre(density)));
  return 0;  // aspect ratio only
}

JpegColorSpace ColorSpaceOf(J_COLOR_SPACE space) {
  switch (space) {
    case JCS_GRAYSCALE:
      return JpegColorSpace::kGrayscale;
    case JCS_RGB:
      return JpegColorSpace::kRgb;
    case JCS_CMYK:
      return JpegColorSpace::kCmyk;
    case JCS_YCCK:
      return JpegColorSpace::kYcck;
    default:
      return JpegColorSpace::kYCbCr;
  }
}

void FillParams(const jpeg_decompress_struct& info, IOParams& params) {
  params.file_type = ftJpeg;
  params.width = static_cast<int>(info.image_width);
  params.height = static_cast<int>(info.image_height);
  params.bits_per_sample = info.data_precision;
  params.samples_per_pixel = info.num_components;
  params.jpeg_color_space = ColorSpaceOf(info.jpeg_color_space);
  params.jpeg_progressive = info.progressive_mode != 0;
  if (info.comp_info && info.num_components > 0) {
    params.jpeg_chroma_h = info.comp_info[0].h_samp_factor;
    params.jpeg_chroma_v = info.comp_info[0].v_samp_factor;
  }
  if (info.saw_JFIF_marker) {
    params.dpi_x = DotsPerInch(info.X_density, info.density_unit);
    params.dpi_y = DotsPerInch(info.Y_density, info.density_unit);
  }
}

uint8_t Mix(unsigned ink, unsigned black) {
  return static_cast<uint8_t>((ink * black + 127) / 255);
}

void CmykToBgr(const JSAMPLE* cmyk, uint32_t width, bool inverted, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x, cmyk += 4, out += 3) {
    unsigned c = cmyk[0];
    unsigned m = cmyk[1];
    unsigned y = cmyk[2];
    unsigned k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    out[0] = Mix(y, k);
    out[1] = Mix(m, k);
    out[2] = Mix(c, k);
  }
}

// A three-component stream without a JFIF or Adobe marker says nothing of
// its colours, and libjpeg then takes components numbered 1, 2, 3 as YCbCr;
// a container that knows better says so.
void ApplyStreamColours(jpeg_decompress_struct& info, JpegStreamColours colours) {
  if (colours == JpegStreamColours::kAsMarked || info.num_components != 3 ||
      info.saw_JFIF_marker || info.saw_Adobe_marker) {
    return;
  }
  // Components named R, G and B say it as well.
  const jpeg_component_info* components = info.comp_info;
  if (components[0].component_id == 'R' && components[1].component_id == 'G' &&
      components[2].component_id == 'B') {
    return;
  }
  info.jpeg_color_space = colours == JpegStreamColours::kRgb ? JCS_RGB : JCS_YCbCr;
}

// Holds no object with a destructor: libjpeg's errors jump out of it.
bool DecodeInto(jpeg_decompress_struct& info, ErrorManager& errors, ByteSpan data,
                JpegStreamColours colours, ImageBuffer& picture, IOParams& params) {
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return ReadFailure("JPEG: no image in it");
  ApplyStreamColours(info, colours);
  FillParams(info, params);
  if (!DataCanDeliver(info, data)) return false;
  if (!AllocateDecodedPicture(picture, info.image_width, info.image_height, px24RGB)) return false;
  // The library's own buffers (a progressive file keeps every coefficient
  // of the picture) share the budget: four bytes for every pixel left.
  info.mem->max_memory_to_use =
      static_cast<long>(std::min<int64_t>(RemainingPixels(), int64_t{1} << 40) * 4);

  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  if (info.output_width != info.image_width || info.output_height != info.image_height) return false;

  const uint32_t width = info.output_width;
  const uint32_t height = info.output_height;
  if (cmyk) {
    JSAMPARRAY line = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                                width * 4, 1);
    const bool inverted = info.saw_Adobe_marker != 0;
    while (info.output_scanline < height) {
      const uint32_t y = info.output_scanline;
      if (jpeg_read_scanlines(&info, line, 1) != 1) return false;
      CmykToBgr(line[0], width, inverted, PictureRow(picture, static_cast<int32_t>(y)));
    }
  } else if (picture.Location() == locInMemory) {
    // Rows in memory stay where they are, so the library may fill as many
    // at once as its upsampling produces.
    constexpr uint32_t kBatch = 16;
    JSAMPROW rows[kBatch];
    const uint32_t batch = std::clamp<uint32_t>(static_cast<uint32_t>(info.rec_outbuf_height), 1, kBatch);
    while (info.output_scanline < height) {
      const uint32_t y = info.output_scanline;
      const uint32_t count = std::min(batch, height - y);
      for (uint32_t i = 0; i < count; ++i) rows[i] = PictureRow(picture, static_cast<int32_t>(y + i));
      if (jpeg_read_scanlines(&info, rows, count) == 0) return false;
    }
  } else {
    while (info.output_scanline < height) {
      JSAMPROW row = PictureRow(picture, static_cast<int32_t>(info.output_scanline));
      if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
    }
  }
  // Data that ran out before the last row leaves grey rows: a damaged file.
  if (errors.data_ended) return ReadFailure("JPEG: the data ends before the last row");
  jpeg_finish_decompress(&info);
  return true;
}

bool Decode(ByteSpan data, JpegStreamColours colours, ImageBuffer& picture, IOParams& params) {
  jpeg_decompress_struct info{};
  ErrorManager errors;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ErrorExit;
  errors.base.output_message = OutputMessage;
  errors.base.emit_message = EmitMessage;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  bool decoded = false;
  try {
    decoded = DecodeInto(info, errors, data, colours, picture, params);
  } catch (const std::exception& error) {
    decoded = ReadFailure(std::string("JPEG: ") + error.what());
  }
  jpeg_destroy_decompress(&info);
  return decoded;
}

}  // namespace

bool ReadJpeg(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  return ReadJpegStream(data, JpegStreamColours::kAsMarked, picture, params);
}

bool ReadJpegStream(ByteSpan data, JpegStreamColours colours, ImageBuffer& picture,
                    IOParams& params) {
  if (data.empty()) return false;
  return Decode(data, colours, picture, params);
}

}  // namespace quorrel
