#ifndef QUORREL_IMAGEIO_IO_PARAMS_H_
#define QUORREL_IMAGEIO_IO_PARAMS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/encryption_record.h"
#include "core/pixel_format.h"
#include "imageio/file_type.h"

namespace quorrel {

enum class TiffCompression : int { kNone = 1, kCcittRle = 2, kG3 = 3, kG4 = 4, kLzw = 5,
                                   kOldJpeg = 6, kJpeg = 7, kDeflate = 8, kPackBits = 32773 };
enum class TiffPhotometric : int { kWhiteIsZero = 0, kBlackIsZero = 1, kRgb = 2, kPalette = 3,
                                   kMask = 4, kSeparated = 5, kYCbCr = 6, kCieLab = 8 };
enum class JpegColorSpace : int { kGrayscale = 1, kRgb = 2, kYCbCr = 3, kCmyk = 4, kYcck = 5 };
enum class JpegDctMethod : int { kIsLow = 0, kIsFast = 1, kFloat = 2 };
enum class BmpVersion : int { kWindows3 = 0, kOs2 = 1 };

// What a reader learned about an image and what a writer is to do with it.
// A record for a list item starts with these defaults.
struct IOParams {
  // --- Source --------------------------------------------------------------
  std::string file_name;  // source (or written) file
  int file_type = ftUnknown;
  int image_index = 0;    // page, frame or image within its file
  int image_count = 0;    // pages, frames or images the reader reported
  bool native_pixel_format = false;

  // --- Image ----------------------------------------------------------------
  int bits_per_sample = 8;
  int samples_per_pixel = 3;
  int width = 0;
  int height = 0;
  int dpi_x = 0;  // dots per inch; 0 is unset
  int dpi_y = 0;

  // --- TIFF -----------------------------------------------------------------
  TiffCompression tiff_compression = TiffCompression::kNone;
  TiffPhotometric tiff_photometric = TiffPhotometric::kRgb;
  int tiff_fill_order = 1;
  std::string tiff_image_description;
  std::string tiff_document_name;
  std::string tiff_page_name;
  int tiff_page_number = -1;
  int tiff_page_count = -1;
  int tiff_x_position = 0;
  int tiff_y_position = 0;

  // --- JPEG -----------------------------------------------------------------
  int jpeg_quality = 80;
  JpegColorSpace jpeg_color_space = JpegColorSpace::kYCbCr;
  JpegDctMethod jpeg_dct_method = JpegDctMethod::kIsLow;
  int jpeg_chroma_h = 2;  // luma sampling factors
  int jpeg_chroma_v = 2;
  bool jpeg_optimal_huffman = false;
  int jpeg_smoothing = 0;
  bool jpeg_progressive = false;

  // --- GIF ------------------------------------------------------------------
  std::string gif_version = "GIF89a";
  int gif_disposal_method = 2;
  int gif_delay = 0;
  int gif_x_offset = 0;
  int gif_y_offset = 0;
  bool gif_interlaced = false;
  ColorTriple gif_background{};           // black
  ColorTriple gif_transparent_color{};    // black
  bool gif_has_transparency = false;      // not in use
  std::vector<std::string> gif_comments;
  int gif_screen_width = 0;               // logical screen, filled by the reader
  int gif_screen_height = 0;

  // --- PCX ------------------------------------------------------------------
  int pcx_version = 5;
  bool pcx_compressed = true;

  // --- PNG ------------------------------------------------------------------
  bool png_interlaced = false;
  int png_filter = 0;  // None
  int png_compression = 5;
  ColorTriple png_background{};  // black
  std::vector<std::pair<std::string, std::string>> png_text;

  // --- BMP ------------------------------------------------------------------
  BmpVersion bmp_version = BmpVersion::kWindows3;
  int bmp_compression = 0;
  bool bmp_alpha = false;

  // Background colour a reader reports (GIF, PNG); items take it.
  ColorTriple background{255, 255, 255};

  // --- Encryption -------------------------------------------------------------
  // The record of a strong-encrypted picture: read from a PNG chunk or a
  // TIFF page's tag, written back by those writers. It belongs to this one
  // picture, so a new record never takes it from its neighbour.
  std::optional<EncryptionRecord> encryption;

  // Copies the write options of `neighbour` (Part of what a new list record
  // takes from the record next to it): sample layout, TIFF fields but texts,
  // page data and positions, JPEG fields, GIF interlaced, PCX, PNG (but
  // background and texts) and BMP fields; never the encryption record.
  void CopyWriteOptionsFrom(const IOParams& neighbour);
};

// The record of a single-image I/O component: the list defaults with 300 dpi.
IOParams SingleImageDefaults();

}  // namespace quorrel

#endif  // QUORREL_IMAGEIO_IO_PARAMS_H_
