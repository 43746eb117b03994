/*
 * Defines how one parameter record takes the write options of another, and builds the default
 * record for a single-image component.
 */
#include "imageio/io_params.h"

#include "imageio/resolution.h"

namespace quorrel {

void IOParams::CopyWriteOptionsFrom(const IOParams& neighbour) {
  // Fields are copied one by one, so a field added to IOParams is not carried over unless it is
  // also added here.
  bits_per_sample = neighbour.bits_per_sample;
  samples_per_pixel = neighbour.samples_per_pixel;
  tiff_compression = neighbour.tiff_compression;
  tiff_photometric = neighbour.tiff_photometric;
  tiff_fill_order = neighbour.tiff_fill_order;
  jpeg_quality = neighbour.jpeg_quality;
  jpeg_color_space = neighbour.jpeg_color_space;
  jpeg_dct_method = neighbour.jpeg_dct_method;
  jpeg_chroma_h = neighbour.jpeg_chroma_h;
  jpeg_chroma_v = neighbour.jpeg_chroma_v;
  jpeg_optimal_huffman = neighbour.jpeg_optimal_huffman;
  jpeg_smoothing = neighbour.jpeg_smoothing;
  jpeg_progressive = neighbour.jpeg_progressive;
  gif_interlaced = neighbour.gif_interlaced;
  pcx_version = neighbour.pcx_version;
  pcx_compressed = neighbour.pcx_compressed;
  png_interlaced = neighbour.png_interlaced;
  png_filter = neighbour.png_filter;
  png_compression = neighbour.png_compression;
  bmp_version = neighbour.bmp_version;
  bmp_compression = neighbour.bmp_compression;
  bmp_alpha = neighbour.bmp_alpha;
}

IOParams SingleImageDefaults() {
  // Starts from the list-item defaults and changes only the two resolutions.
  IOParams params;
  params.dpi_x = kDefaultDpi;
  params.dpi_y = kDefaultDpi;
  return params;
}

}  // namespace quorrel
