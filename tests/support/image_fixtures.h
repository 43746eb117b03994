/*
 * Builds small image files whose pixels the tests know, for checking image readers. TempDir gives
 * a test a fresh folder whose paths the writers take. WriteTiff, WriteGif, WritePng and WriteJpeg
 * go through the format libraries. TiffStructure, DibBytes, BmpBytes and IconBytes assemble the
 * bytes themselves with the little- and big-endian Put helpers. PatternColor is the shared colour
 * formula, so a test can recompute any pixel of a generated colour TIFF, PNG, JPEG or BMP.
 * DamageTiffPage edits a file that WriteTiff has already written to make one page undecodable.
 */
#ifndef QUORREL_TESTS_SUPPORT_IMAGE_FIXTURES_H_
#define QUORREL_TESTS_SUPPORT_IMAGE_FIXTURES_H_

// Writers of small image files for the tests, built with the format
// libraries themselves (libtiff, giflib, libpng, libjpeg) or byte by byte
// for the simple layouts (BMP, ICO). Header-only so that every test area can
// use them.

#include <gif_lib.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace quorrel::fixtures {

using ByteVector = std::vector<uint8_t>;

// A fresh folder under the temporary directory, removed with its content.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed and
    // afterwards holds the name of the created folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so that two objects can never remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::string& path, const ByteVector& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream state is checked after the write, so a failed open and a failed write are both
  // reported. trunc replaces any earlier content.
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline ByteVector ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector rather than an error.
  return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only the low 16 bits of v are written, low byte first: 0x1234 gives 34 12.
inline void PutU16Le(ByteVector& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half comes first, so 0x11223344 is written as 44 33 22 11.
inline void PutU32Le(ByteVector& out, uint32_t v) {
  PutU16Le(out, v & 0xFFFF);
  PutU16Le(out, v >> 16);
}
inline void PutU16Be(ByteVector& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
// The high half comes first, so 0x11223344 is written as 11 22 33 44.
inline void PutU32Be(ByteVector& out, uint32_t v) {
  PutU16Be(out, v >> 16);
  PutU16Be(out, v & 0xFFFF);
}
inline void PutText(ByteVector& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Colour of pixel (x, y) of a generated picture, so that readers can check
// what they decoded: red, green, blue.
struct Rgb8 {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Rgb8&) const = default;
};

// Each channel wraps modulo 256 through the uint8_t cast. For example, PatternColor(2, 3, 1) is
// (32+40, 48+20, 60+7) = (72, 68, 67), and x = 16 with seed 0 gives red 256, which wraps to 0.
inline Rgb8 PatternColor(int x, int y, int seed) {
  return Rgb8{static_cast<uint8_t>(x * 16 + seed * 40), static_cast<uint8_t>(y * 16 + seed * 20),
              static_cast<uint8_t>(seed * 60 + 7)};
}

// --- TIFF ---------------------------------------------------------------

struct TiffPage {
  int width = 8;
  int height = 8;
  int bits = 8;     // 1 gives a bilevel page, 8 a 24-bit RGB page
  int seed = 0;     // picks the colours of the page's pattern
  float dpi = 72;   // 0 leaves the resolution tags out
};

// A TIFF file with the pages in order, one strip each, uncompressed.
inline void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error("TIFFOpen failed");
  for (const TiffPage& page : pages) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, page.height);
    // Writes the resolution tags only when dpi is positive.
    if (page.dpi > 0) {
      TIFFSetField(tiff, TIFFTAG_XRESOLUTION, page.dpi);
      TIFFSetField(tiff, TIFFTAG_YRESOLUTION, page.dpi);
      TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    std::vector<uint8_t> row;
    if (page.bits == 1) {
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
      // A bilevel row packs 8 pixels per byte, rounded up, so a width of 10 needs 2 bytes.
      row.resize((page.width + 7) / 8);
    } else {
      TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      row.resize(page.width * 3);
    }
    // Marks each directory as one page of a multi-page file.
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    for (int y = 0; y < page.height; ++y) {
      // The row is cleared every line because bilevel bits are only ORed in.
      std::fill(row.begin(), row.end(), 0);
      for (int x = 0; x < page.width; ++x) {
        if (page.bits == 1) {
          // The most significant bit is the leftmost pixel, and with MINISBLACK a set bit is
          // white. The checkerboard shifts with the seed's parity. For example, x = 9 sets mask
          // 0x40 in byte 1.
          if ((x + y + page.seed) % 2) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else {
          const Rgb8 c = PatternColor(x, y, page.seed);
          row[3 * x] = c.red;
          row[3 * x + 1] = c.green;
          row[3 * x + 2] = c.blue;
        }
      }
      // ROWSPERSTRIP equals the height, so the scanlines of a page form a single strip.
      TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    // Ends the current page's directory so that the next page's tags go into a new one.
    TIFFWriteDirectory(tiff);
  }
  TIFFClose(tiff);
}

// One entry of a TIFF directory built by TiffStructure.
struct TiffTag {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  // Holds the value itself in the entry's 4-byte field; no separate data area is written.
  uint32_t value;
};

// A minimal TIFF structure whose first directory holds just `tags` (sorted
// by the caller) and no pixel data: enough for content tests.
inline ByteVector TiffStructure(const std::vector<TiffTag>& tags, bool big_endian = false) {
  ByteVector out;
  // The byte order is chosen once here, so the layout code below serves both orders.
  auto u16 = [&](uint32_t v) { big_endian ? PutU16Be(out, v) : PutU16Le(out, v); };
  auto u32 = [&](uint32_t v) { big_endian ? PutU32Be(out, v) : PutU32Le(out, v); };
  // The header is the byte-order mark, 42, and the offset 8 of the first directory, which directly
  // follows the 8-byte header.
  PutText(out, big_endian ? "MM" : "II");
  u16(42);
  u32(8);
  u16(static_cast<uint32_t>(tags.size()));
  for (const TiffTag& tag : tags) {
    u16(tag.tag);
    u16(tag.type);
    u32(tag.count);
    // A single SHORT value sits left-justified in the 4-byte field. Writing it as 16 bits plus two
    // zero bytes keeps big-endian files right: value 5 gives 00 05 00 00, where a 32-bit write
    // would give 00 00 00 05.
    if (tag.type == 3 && tag.count == 1) {
      u16(tag.value);
      u16(0);
    } else {
      u32(tag.value);
    }
  }
  // A next-directory offset of 0 ends the directory chain.
  u32(0);
  return out;
}

// Points the strip of page `page` of a TIFF file written by WriteTiff far
// beyond the end of the file, so that the page cannot be decoded.
inline void DamageTiffPage(const std::string& path, int page) {
  ByteVector bytes = ReadBytes(path);
  // These readers are little-endian only, which is why the byte-order mark is checked next.
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (bytes.size() < 8 || bytes[0] != 'I') throw std::runtime_error("not a little-endian TIFF");
  size_t directory = u32(4);
  // A directory is a 2-byte count, 12 bytes per entry, then the 4-byte offset of the next
  // directory. For a directory at 8 with 10 entries, the link is read at 8+2+120 = 130.
  for (int i = 0; i < page; ++i) directory = u32(directory + 2 + 12 * u16(directory));
  const uint32_t count = u16(directory);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = directory + 2 + 12 * i;
    // Tag 273 is StripOffsets. WriteTiff makes one strip per page, so the offset itself sits in
    // the value field at entry+8.
    if (u16(entry) == 273) {
      const uint32_t far = 0x7FFFFF00;
      std::memcpy(&bytes[entry + 8], &far, 4);  // little-endian host
    }
  }
  WriteBytes(path, bytes);
}

// --- GIF ------------------------------------------------------------------

struct GifFrame {
  int left = 0;
  int top = 0;
  int width = 1;
  int height = 1;
  int disposal = 0;           // 0 none, 1 keep, 2 restore to background
  int transparent_index = -1; // colour index drawn as transparent
  std::vector<uint8_t> indices;  // width x height colour indices
};

// An animated GIF89a with one global colour table; the background colour is
// entry `background_index`.
inline void WriteGif(const std::string& path, int screen_width, int screen_height,
                     const std::vector<Rgb8>& colors, int background_index,
                     const std::vector<GifFrame>& frames) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) throw std::runtime_error("EGifOpenFileName failed");
  // GIF colour tables have a power-of-two size of at least 2, so 5 colours give a table of 8, and
  // the unused entries stay black.
  int table_size = 2;
  while (table_size < static_cast<int>(colors.size())) table_size *= 2;
  std::vector<GifColorType> entries(table_size, GifColorType{0, 0, 0});
  for (size_t i = 0; i < colors.size(); ++i) {
    entries[i] = GifColorType{colors[i].red, colors[i].green, colors[i].blue};
  }
  ColorMapObject* map = GifMakeMapObject(table_size, entries.data());
  // Selects GIF89, which the graphics control extension written for each frame requires.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, screen_width, screen_height, 8, background_index, map);
  for (const GifFrame& frame : frames) {
    // Each frame is preceded by a graphics control extension carrying its disposal, a delay of 10
    // (hundredths of a second) and its transparent index.
    GraphicsControlBlock control{};
    control.DisposalMode = frame.disposal;
    control.UserInputFlag = false;
    control.DelayTime = 10;
    control.TransparentColor = frame.transparent_index < 0 ? NO_TRANSPARENT_COLOR
                                                           : frame.transparent_index;
    // EGifGCBToExtension fills four bytes, which is the size of this buffer.
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    // false means not interlaced, and nullptr means no local colour map, so the global table
    // applies.
    EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, nullptr);
    std::vector<GifPixelType> row(frame.width);
    for (int y = 0; y < frame.height; ++y) {
      // at() throws if indices holds fewer than width x height entries.
      for (int x = 0; x < frame.width; ++x) row[x] = frame.indices.at(y * frame.width + x);
      EGifPutLine(gif, row.data(), frame.width);
    }
  }
  GifFreeMapObject(map);
  EGifCloseFile(gif, &error);
}

// --- PNG ------------------------------------------------------------------

enum class PngKind { kRgb, kPalette, kGray1 };

// An 8-bit RGB, 8-bit palette (four colours) or 1-bit grey PNG file.
inline void WritePng(const std::string& path, int width, int height, PngKind kind) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on an error; both structures and the file are released before throwing.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    throw std::runtime_error("libpng failed");
  }
  png_init_io(png, file);
  const int color_type = kind == PngKind::kRgb ? PNG_COLOR_TYPE_RGB
                         : kind == PngKind::kPalette ? PNG_COLOR_TYPE_PALETTE
                                                     : PNG_COLOR_TYPE_GRAY;
  png_set_IHDR(png, info, width, height, kind == PngKind::kGray1 ? 1 : 8, color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette is red, green, blue and white. A palette pixel gets index (x+y)%4, so (1, 2) is
  // white.
  png_color palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  if (kind == PngKind::kPalette) png_set_PLTE(png, info, palette, 4);
  png_write_info(png, info);
  // Sized to fit every layout: 3 bytes per RGB pixel, 1 per palette pixel, or width/8 rounded up
  // for 1 bit. The zero fill matters for 1 bit, where bits are only ORed in.
  std::vector<uint8_t> row(width * 3 + 8);
  for (int y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (int x = 0; x < width; ++x) {
      if (kind == PngKind::kRgb) {
        const Rgb8 c = PatternColor(x, y, 1);
        row[3 * x] = c.red;
        row[3 * x + 1] = c.green;
        row[3 * x + 2] = c.blue;
      } else if (kind == PngKind::kPalette) {
        row[x] = static_cast<uint8_t>((x + y) % 4);
      } else if ((x + y) % 2) {
        row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  fclose(file);
}

// --- JPEG -----------------------------------------------------------------

inline void WriteJpeg(const std::string& path, int width, int height) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr error{};
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so it must come after the input fields are set.
  jpeg_set_defaults(&cinfo);
  // JPEG is lossy, so decoded pixels can differ slightly from PatternColor(x, y, 2).
  jpeg_set_quality(&cinfo, 90, TRUE);
  // TRUE writes a complete set of tables.
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(width * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Rgb8 c = PatternColor(x, y, 2);
      row[3 * x] = c.red;
      row[3 * x + 1] = c.green;
      row[3 * x + 2] = c.blue;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  fclose(file);
}

// --- BMP and ICO ------------------------------------------------------------

// A bottom-up BITMAPINFOHEADER DIB of 1 or 24 bits per pixel with the
// pattern; `icon_image` makes it an icon image (height twice, followed by an
// all-opaque AND mask).
inline ByteVector DibBytes(int width, int height, int bits, bool icon_image) {
  ByteVector out;
  // A header size of 40 identifies BITMAPINFOHEADER.
  PutU32Le(out, 40);
  PutU32Le(out, static_cast<uint32_t>(width));
  // An icon image records double the height to cover both the colour rows and the AND mask.
  PutU32Le(out, static_cast<uint32_t>(icon_image ? 2 * height : height));
  PutU16Le(out, 1);
  PutU16Le(out, static_cast<uint32_t>(bits));
  // Compression 0 means uncompressed.
  PutU32Le(out, 0);
  // Rows are padded to a multiple of 4 bytes. Width 5 at 24 bits gives (120+31)/32*4 = 16 bytes,
  // and at 1 bit gives 4 bytes.
  const uint32_t stride = ((width * bits + 31) / 32) * 4;
  // The image size counts only the colour rows, not the mask.
  PutU32Le(out, stride * height);
  // 2835 pixels per metre is about 72 dpi.
  PutU32Le(out, 2835);
  PutU32Le(out, 2835);
  // Two colours are used for the 1-bit table; 0 otherwise.
  PutU32Le(out, bits == 1 ? 2 : 0);
  PutU32Le(out, 0);
  if (bits == 1) {
    PutU32Le(out, 0x00000000);  // black
    PutU32Le(out, 0x00FFFFFF);  // white
  }
  // Bottom-up: the last picture row is stored first.
  for (int y = height - 1; y >= 0; --y) {
    ByteVector row(stride, 0);
    for (int x = 0; x < width; ++x) {
      if (bits == 1) {
        if ((x + y) % 2) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      } else {
        const Rgb8 c = PatternColor(x, y, 3);
        // DIB pixels are stored blue, green, red.
        row[3 * x] = c.blue;
        row[3 * x + 1] = c.green;
        row[3 * x + 2] = c.red;
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  if (icon_image) {
    // The AND mask is 1 bit per pixel with 4-byte row padding. Zero bytes mark every pixel opaque.
    const uint32_t mask_stride = ((width + 31) / 32) * 4;
    out.resize(out.size() + mask_stride * height, 0);
  }
  return out;
}

inline ByteVector BmpBytes(int width, int height, int bits) {
  const ByteVector dib = DibBytes(width, height, bits, false);
  ByteVector out;
  PutText(out, "BM");
  // The file size is the 14-byte file header plus the DIB.
  PutU32Le(out, static_cast<uint32_t>(14 + dib.size()));
  PutU32Le(out, 0);
  // The pixel data starts after both headers, plus 8 bytes of the two-entry colour table for 1
  // bit.
  PutU32Le(out, 14 + 40 + (bits == 1 ? 8 : 0));
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

// An icon (type 1) or cursor (type 2) file with one 24-bit image per size.
inline ByteVector IconBytes(const std::vector<int>& sizes, int type = 1) {
  ByteVector out;
  // The directory header is reserved 0, the type, and the image count.
  PutU16Le(out, 0);
  PutU16Le(out, static_cast<uint32_t>(type));
  PutU16Le(out, static_cast<uint32_t>(sizes.size()));
  std::vector<ByteVector> images;
  for (int size : sizes) images.push_back(DibBytes(size, size, 24, true));
  // The first image follows the 6-byte header and a 16-byte entry per image, so two sizes start at
  // 38.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    // A width or height byte of 0 stands for 256; larger sizes are written as 0 as well.
    out.push_back(static_cast<uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
    out.push_back(static_cast<uint8_t>(sizes[i] >= 256 ? 0 : sizes[i]));
    out.push_back(0);  // colour count
    out.push_back(0);  // reserved
    PutU16Le(out, type == 1 ? 1 : 0);   // planes, or hot spot x
    PutU16Le(out, type == 1 ? 24 : 0);  // bit count, or hot spot y
    PutU32Le(out, static_cast<uint32_t>(images[i].size()));
    PutU32Le(out, offset);
    // Offsets accumulate, so the images lie back to back in the order of sizes.
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const ByteVector& image : images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

}  // namespace quorrel::fixtures

#endif  // QUORREL_TESTS_SUPPORT_IMAGE_FIXTURES_H_
