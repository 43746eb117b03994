// PNG pictures through libpng. Greyscale of bit depth 1 stays bilevel
// (px1g, whose 1 is white like PNG's); everything else is expanded by the
// library to 8-bit blue-green-red, the alpha channel or the transparent
// colour going to the alpha plane. The private chunk of a strong-encrypted
// picture becomes the record's encryption record.

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/encryption_record.h"
#include "imageio/formats/raster_rows.h"
#include "imageio/formats/readers.h"
#include "imageio/resolution.h"

namespace quorrel {
namespace {

// The libpng callbacks reach this state through their io and user-chunk pointers. Buffers that
// live across libpng calls are kept here rather than in locals, so a longjmp out of DecodeInto
// leaves no owned memory behind.
struct ReadState {
  ByteSpan data;
  // The offset of the next unread byte of data. It never exceeds data.size().
  size_t position = 0;
  std::vector<uint8_t> row;    // one row with alpha, before it is split
  std::vector<uint8_t> image;  // every row of an interlaced picture
  // Row pointers into image, as png_read_image wants them.
  std::vector<png_bytep> rows;
  // Set by ReadUserChunk and copied into params only after the whole file, including chunks after
  // the image data, has been read.
  std::optional<EncryptionRecord> encryption;
};

// Takes the encryption record's chunk wherever it stands; other unknown
// chunks are left to libpng, which skips ancillary ones. A record that
// cannot be parsed is as good as none: it only advises.
int ReadUserChunk(png_structp png, png_unknown_chunkp chunk) {
  // Returning 0 tells libpng that the chunk was not handled here, and returning 1 that it was.
  if (std::memcmp(chunk->name, kEncryptionRecordPngChunk, 4) != 0) return 0;
  auto* state = static_cast<ReadState*>(png_get_user_chunk_ptr(png));
  // A second chunk with the same name replaces the record taken from the first.
  state->encryption = ParseEncryptionRecord(chunk->data, chunk->size);
  return 1;
}

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  // The remaining length is data.size() minus position, which cannot wrap because position never
  // exceeds the size. A short read calls png_error, which ends in ErrorExit.
  if (length > state->data.size() - state->position) png_error(png, "data ends early");
  std::memcpy(out, state->data.data() + state->position, length);
  state->position += length;
}

[[noreturn]] void ErrorExit(png_structp png, png_const_charp message) {
  // The message is recorded first, then png_longjmp returns control to the setjmp in ReadPng.
  ReadFailure(std::string("PNG: ") + (message != nullptr ? message : "error"));
  png_longjmp(png, 1);
}

// The zlib stream of a PNG inflates to at most about 1032 times its size,
// so IDAT chunks of n bytes cannot deliver more than that: a picture
// whose rows need more is refused before its buffer is made.
constexpr uint64_t kMaxInflateRatio = 1032;

// Walks the chunks after the 8-byte signature. Each chunk takes its 4-byte big-endian length plus
// 12 bytes (length, type, CRC). For example, a 13-byte IHDR at offset 8 puts the next chunk at 33.
// An IDAT's declared length is counted before the bounds check, so a truncated last IDAT still
// counts in full.
uint64_t IdatBytes(ByteSpan data) {
  uint64_t total = 0;
  for (size_t at = 8; data.size() - at >= 12;) {
    const uint32_t length = (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) |
                            (uint32_t{data[at + 2]} << 8) | data[at + 3];
    if (std::memcmp(data.data() + at + 4, "IDAT", 4) == 0) total += length;
    // The walk stops once a chunk's data would run past the end. This keeps at within the data, so
    // data.size() minus at cannot wrap.
    if (length > data.size() - at - 12) break;
    at += size_t{length} + 12;
  }
  return total;
}

// Example: 1000 x 1000 8-bit RGB needs 1000 rows of 1 + 3000 bytes, 3,001,000 in all. 2000 IDAT
// bytes can give at most 2,064,000, so the picture is refused.
bool DataCanDeliver(png_structp png, png_infop info, ByteSpan data) {
  const uint64_t width = png_get_image_width(png, info);
  const uint64_t height = png_get_image_height(png, info);
  // Channels and depth come from the file's own colour type, since no transformation has been
  // applied yet. A palette picture counts as 1 channel.
  const uint64_t bits = uint64_t{png_get_channels(png, info)} * png_get_bit_depth(png, info);
  // One filter byte and the packed samples per row; both sizes stay far
  // below 2^64 (32-bit width and height, at most 64 bits per pixel).
  const uint64_t needed = height * (1 + (width * bits + 7) / 8);
  if (needed <= IdatBytes(data) * kMaxInflateRatio) return true;
  return ReadFailure("PNG: its " + std::to_string(IdatBytes(data)) +
                     " bytes of image data cannot hold " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels");
}

void IgnoreWarning(png_structp, png_const_charp) {}

// A density of 0, or above 100,000,000 per metre, gives 0 instead of a conversion.
int DotsPerInch(png_uint_32 per_metre) {
  if (per_metre == 0 || per_metre > 100000000) return 0;
  return DpiFromPixelsPerMetre(per_metre);
}

// Depths below 8 are scaled to the full range. At depth 2, value 2 gives 2 * 255 / 3 = 170. Values
// above the depth's maximum are clamped first.
uint8_t To8Bits(unsigned value, int bit_depth) {
  switch (bit_depth) {
    case 16:
      return static_cast<uint8_t>(value >> 8);
    case 8:
      return static_cast<uint8_t>(value);
    default: {
      const unsigned top = (1u << bit_depth) - 1;
      return static_cast<uint8_t>(std::min(value, top) * 255 / top);
    }
  }
}

void FillParams(png_structp png, png_infop info, IOParams& params) {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int color_type = 0;
  int interlace = 0;
  png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
  params.file_type = ftPng;
  params.width = static_cast<int>(width);
  params.height = static_cast<int>(height);
  params.bits_per_sample = bit_depth;
  params.samples_per_pixel = png_get_channels(png, info);
  params.png_interlaced = interlace != PNG_INTERLACE_NONE;

  png_uint_32 x_density = 0;
  png_uint_32 y_density = 0;
  int unit = 0;
  // Only densities given per metre are converted. With an unknown unit, dpi_x and dpi_y keep their
  // previous values.
  if (png_get_pHYs(png, info, &x_density, &y_density, &unit) && unit == PNG_RESOLUTION_METER) {
    params.dpi_x = DotsPerInch(x_density);
    params.dpi_y = DotsPerInch(y_density);
  }

  png_color_16p background = nullptr;
  if (png_get_bKGD(png, info, &background) && background) {
    ColorTriple colour{};
    bool known = true;
    // A palette background is a palette index. It is used only when a PLTE exists and the index is
    // below its entry count. Otherwise params are left unchanged.
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
      png_colorp palette = nullptr;
      int count = 0;
      known = png_get_PLTE(png, info, &palette, &count) && background->index < count;
      if (known) {
        const png_color& entry = palette[background->index];
        colour = ColorTriple{entry.blue, entry.green, entry.red};
      }
    } else if (!(color_type & PNG_COLOR_MASK_COLOR)) {
      const uint8_t grey = To8Bits(background->gray, bit_depth);
      colour = ColorTriple{grey, grey, grey};
    } else {
      // The colour goes in blue-green-red order, matching the palette case above.
      colour = ColorTriple{To8Bits(background->blue, bit_depth), To8Bits(background->green, bit_depth),
                           To8Bits(background->red, bit_depth)};
    }
    if (known) {
      params.png_background = colour;
      params.background = colour;
    }
  }

  png_textp texts = nullptr;
  int text_count = 0;
  // The list is cleared first, so a reused params holds only this file's text.
  params.png_text.clear();
  if (png_get_text(png, info, &texts, &text_count) > 0 && texts) {
    for (int i = 0; i < text_count; ++i) {
      // A null key or text becomes an empty string. The text is taken with its stored length.
      params.png_text.emplace_back(texts[i].key ? texts[i].key : "",
                                   texts[i].text ? std::string(texts[i].text, texts[i].text_length) : "");
    }
  }
}

// Hands each decoded row to `put(y, row)`. Interlaced pictures are decoded
// whole first, since every pass refines rows handed out before.
template <typename Put>
void ForEachRow(png_structp png, png_infop info, uint32_t height, ReadState& state, Put put) {
  // Callers must call png_read_update_info first, so that row_bytes describes the transformed
  // rows. Without interlacing, one buffer is reused for every row, so put must use the row before
  // it returns.
  const size_t row_bytes = png_get_rowbytes(png, info);
  if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
    state.row.resize(row_bytes);
    for (uint32_t y = 0; y < height; ++y) {
      png_read_row(png, state.row.data(), nullptr);
      put(y, state.row.data());
    }
    return;
  }
  // With png_set_interlace_handling in effect, png_read_image runs every pass over the whole image
  // buffer.
  state.image.resize(row_bytes * height);
  state.rows.resize(height);
  for (uint32_t y = 0; y < height; ++y) state.rows[y] = state.image.data() + y * row_bytes;
  png_read_image(png, state.rows.data());
  for (uint32_t y = 0; y < height; ++y) put(y, state.rows[y]);
}

bool ReadBilevel(png_structp png, png_infop info, uint32_t width, uint32_t height, ReadState& state,
                 ImageBuffer& picture) {
  png_bytep trans = nullptr;
  int trans_count = 0;
  png_color_16p trans_colour = nullptr;
  // Only a grey transparent value is used here. Palette-style tRNS entries without trans_colour
  // leave the picture opaque.
  const bool transparent =
      png_get_tRNS(png, info, &trans, &trans_count, &trans_colour) && trans_colour != nullptr;
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Rows must hold width bits packed eight to a byte. For example, width 10 needs 2 bytes.
  if (png_get_rowbytes(png, info) < (width + 7) / 8) return false;
  // Pixels whose bit equals the transparent grey's low bit get alpha 0. The value 2 matches no
  // bit, and it stands only when there is no alpha plane.
  const unsigned clear_bit = transparent ? (trans_colour->gray & 1u) : 2u;
  ImageBuffer* alpha = transparent ? picture.AlphaPlane() : nullptr;
  if (transparent && !alpha) return false;
  const int32_t w = static_cast<int32_t>(width);
  ForEachRow(png, info, height, state, [&](uint32_t y, const uint8_t* bits) {
    WriteBilevelRow(bits, w, false, PictureRow(picture, static_cast<int32_t>(y)));
    if (alpha) {
      uint8_t* a = alpha->Scanline(static_cast<int32_t>(y));
      for (int32_t x = 0; x < w; ++x) {
        // Pixel x sits in byte x >> 3, most significant bit first. For example, x = 10 is bit 5 of
        // byte 1.
        a[x] = ((bits[x >> 3] >> (7 - (x & 7))) & 1u) == clear_bit ? 0 : 255;
      }
    }
  });
  return true;
}

bool ReadColour(png_structp png, png_infop info, uint32_t width, uint32_t height, ReadState& state,
                ImageBuffer& picture) {
  const int color_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  // These transformations leave 8-bit blue-green-red rows, with alpha as a fourth byte when there
  // is an alpha channel or a tRNS chunk. png_read_update_info then makes channels and rowbytes
  // describe that output.
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_strip_16(png);
  if (!(color_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const int channels = png_get_channels(png, info);
  // The row must be exactly width * channels bytes, because rows are copied or read straight into
  // the picture.
  if (png_get_bit_depth(png, info) != 8 || (channels != 3 && channels != 4)) return false;
  if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * channels) return false;
  ImageBuffer* alpha = channels == 4 ? picture.AlphaPlane() : nullptr;
  if (channels == 4 && !alpha) return false;

  // The plain case decodes straight into the picture's rows.
  if (channels == 3 && png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
    for (uint32_t y = 0; y < height; ++y) {
      png_read_row(png, PictureRow(picture, static_cast<int32_t>(y)), nullptr);
    }
    return true;
  }
  ForEachRow(png, info, height, state, [&](uint32_t y, const uint8_t* in) {
    uint8_t* out = PictureRow(picture, static_cast<int32_t>(y));
    if (channels == 3) {
      std::memcpy(out, in, static_cast<size_t>(width) * 3);
      return;
    }
    // Four-channel rows are split: the colour bytes go to the picture and the fourth byte goes to
    // the alpha plane.
    uint8_t* a = alpha->Scanline(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      a[x] = in[3];
    }
  });
  return true;
}

// libpng's errors jump out of here: only the state outside holds memory.
bool DecodeInto(png_structp png, png_infop info, ReadState& state, ImageBuffer& picture,
                IOParams& params) {
  // Both callbacks must be set before png_read_info. It reads every chunk up to the image data and
  // reports the unknown ones to ReadUserChunk.
  png_set_read_fn(png, &state, ReadFromMemory);
  png_set_read_user_chunk_fn(png, &state, ReadUserChunk);
  png_read_info(png, info);
  FillParams(png, info, params);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  const bool bilevel =
      png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) == 1;
  // The size check runs before AllocateDecodedPicture, so a tiny file cannot claim a huge buffer.
  if (!DataCanDeliver(png, info, state.data)) return false;
  if (!AllocateDecodedPicture(picture, width, height, bilevel ? px1g : px24RGB)) return false;
  const bool read = bilevel ? ReadBilevel(png, info, width, height, state, picture)
                            : ReadColour(png, info, width, height, state, picture);
  if (!read) return false;
  // png_read_end reads the chunks after the image data, where the encryption record may also
  // stand. That is why the record is copied only afterwards.
  png_read_end(png, nullptr);
  params.encryption = state.encryption;
  return true;
}

}  // namespace

bool ReadPng(ByteSpan data, ImageBuffer& picture, IOParams& params) {
  // The signature is checked before any libpng structure is made.
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) {
    return ReadFailure("PNG: the file does not begin with the PNG signature");
  }
  // The state is owned by this frame. It is freed on the normal path and after a jump back to
  // setjmp alike.
  const auto state = std::make_unique<ReadState>();
  state->data = data;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorExit, IgnoreWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // setjmp returns nonzero when ErrorExit jumps back. Both libpng structures are then destroyed
  // and the read fails.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  bool decoded = false;
  // C++ exceptions from DecodeInto, such as failed allocations, become a "PNG: " failure message
  // rather than escaping.
  try {
    decoded = DecodeInto(png, info, *state, picture, params);
  } catch (const std::exception& error) {
    decoded = ReadFailure(std::string("PNG: ") + error.what());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return decoded;
}

}  // namespace quorrel
