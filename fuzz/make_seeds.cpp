// Writes the seed corpus of the fuzzers: tiny valid files of every format
// the loader reads, made by the test fixture writers (format libraries) and
// by our own writers. Usage: make_seeds <corpus folder> <fuzzer name>...

#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/byte_stream.h"
#include "imageio/formats/writers.h"
#include "imageio/io_params.h"
#include "tests/support/image_fixtures.h"

namespace {

using quorrel::fixtures::ByteVector;
namespace fixtures = quorrel::fixtures;

// One corpus file: name is its file name inside each fuzzer's folder, and bytes are its contents.
struct Seed {
  std::string name;
  ByteVector bytes;
};

// Sets every byte of each row's data to y*37 + i*11, truncated to 8 bits, so rows and neighbouring
// bytes differ; for example, row 1 byte 2 gets 37 + 22 = 59.
void PaintPattern(quorrel::ImageBuffer& picture) {
  for (int y = 0; y < picture.Height(); ++y) {
    uint8_t* row = picture.Scanline(y);
    for (int i = 0; i < picture.RowDataLength(); ++i) row[i] = static_cast<uint8_t>(y * 37 + i * 11);
  }
}

// Seeds from our own writers; a writer that fails gives no seed.
void AddWriterSeeds(std::vector<Seed>& seeds) {
  // Both pictures have odd widths (5 and 9), so row lengths and padding are not round numbers.
  quorrel::ImageBuffer colour(5, 3, quorrel::px24RGB);
  PaintPattern(colour);
  quorrel::ImageBuffer bilevel(9, 4, quorrel::px1g);
  PaintPattern(bilevel);
  using Writer = void (*)(quorrel::ByteStream&, quorrel::ImageBuffer&, const quorrel::IOParams&);
  // Each writer runs on both pictures, and its name becomes the seed's extension, giving names
  // such as own-rgb.pcx and own-bw.pcx.
  const std::vector<std::pair<const char*, Writer>> writers = {
      {"pcx", quorrel::WritePcx},       {"tga", quorrel::WriteTarga},
      {"wbmp", quorrel::WriteWbmp},     {"jp2", quorrel::WriteJpeg2000File},
      {"j2k", quorrel::WriteJpeg2000CodeStream}, {"psd", quorrel::WritePsd},
      {"dcx", quorrel::WriteDcx},       {"ico", quorrel::WriteIcon},
      {"gif", quorrel::WriteGif},       {"tif", quorrel::WriteTiff},
      {"bmp", quorrel::WriteBmp},       {"png", quorrel::WritePng},
  };
  for (const auto& [name, write] : writers) {
    for (quorrel::ImageBuffer* picture : {&colour, &bilevel}) {
      quorrel::MemoryStream out;
      quorrel::IOParams params;
      write(out, *picture, params);
      // The writers return nothing, so the only failure checked here is an empty stream; any
      // non-empty output is kept as a seed.
      if (!out.bytes().empty()) {
        seeds.push_back({std::string("own-") + (picture == &colour ? "rgb." : "bw.") + name,
                         out.bytes()});
      }
    }
  }
  // PNM seeds are made from the colour picture only and named by the integer value of each kind.
  for (auto kind : {quorrel::PnmKind::kBitmap, quorrel::PnmKind::kGraymap, quorrel::PnmKind::kPixmap}) {
    quorrel::MemoryStream out;
    quorrel::WritePnm(out, colour, quorrel::IOParams(), kind);
    if (!out.bytes().empty()) {
      seeds.push_back({"own-" + std::to_string(static_cast<int>(kind)) + ".pnm", out.bytes()});
    }
  }
}

// A 5 x 3 TIFF page of the given samples, every byte of its data a
// pattern, so that the sample decoder's layouts (odd widths, planes, tiles,
// floating point, L*a*b*) are in the corpus.
struct SamplePageSeed {
  const char* name;
  uint16_t bits;
  uint16_t samples;
  uint16_t photometric;
  uint16_t planar;
  uint16_t sample_format;
  bool tiled;
};

// Writes one 5 x 3 page through libtiff; the only failure that throws is a file that cannot be
// opened.
void WriteSamplePage(const std::string& path, const SamplePageSeed& seed) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (tiff == nullptr) throw std::runtime_error("TIFFOpen failed");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 5);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, seed.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, seed.samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, seed.photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, seed.planar);
  TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, seed.sample_format);
  // Two or four samples mean one sample beyond grey or RGB, and it is tagged as unassociated
  // alpha.
  if (seed.samples == 2 || seed.samples == 4) {
    const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &alpha);
  }
  // Separate planes write each sample as its own plane; for example, rgb10-planes.tif gets three
  // planes.
  const int planes = seed.planar == PLANARCONFIG_SEPARATE ? seed.samples : 1;
  if (seed.tiled) {
    // One 16 x 16 tile covers the whole 5 x 3 page, so each plane needs only the tile at (0, 0,
    // 0).
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
    // TIFFTileSize is derived from the fields already set (bits, samples, planar config, tile
    // size), so those must be set first.
    ByteVector tile(static_cast<size_t>(TIFFTileSize(tiff)));
    for (int plane = 0; plane < planes; ++plane) {
      for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<uint8_t>(i * 29 + plane * 7);
      TIFFWriteTile(tiff, tile.data(), 0, 0, 0, static_cast<uint16_t>(plane));
    }
  } else {
    // Two rows per strip split the three rows into strips of two rows and one row, so the seed has
    // a short final strip.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    // Gives the byte length of one row; for example, grey12 is 5 samples × 12 bits = 60 bits,
    // which rounds up to 8 bytes.
    ByteVector row(static_cast<size_t>(TIFFScanlineSize(tiff)));
    for (int plane = 0; plane < planes; ++plane) {
      // Rows are written plane by plane, rows 0 to 2 in each.
      for (uint32_t y = 0; y < 3; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 29 + y * 13 + plane * 7);
        TIFFWriteScanline(tiff, row.data(), y, static_cast<uint16_t>(plane));
      }
    }
  }
  // TIFFClose writes the directory and releases the handle; the file is not a complete TIFF until
  // then.
  TIFFClose(tiff);
}

// Seeds from the format libraries, through the test fixture writers.
void AddLibrarySeeds(std::vector<Seed>& seeds, const std::filesystem::path& scratch) {
  // These fixture writers take a path, so each seed is written into the scratch folder under its
  // own name and read back as bytes.
  auto through_file = [&](const std::string& name, auto write) {
    const std::string path = (scratch / name).string();
    write(path);
    seeds.push_back({name, fixtures::ReadBytes(path)});
  };
  through_file("pages.tif", [](const std::string& p) {
    fixtures::WriteTiff(p, {{4, 3, 8, 0}, {9, 2, 1, 1}, {3, 3, 8, 2, 0}});
  });
  // Fields in order: name, bits, samples, photometric, planar config, sample format, tiled.
  const SamplePageSeed sample_pages[] = {
      {"grey12.tif", 12, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, false},
      {"rgb10-planes.tif", 10, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT, false},
      {"rgba5-tiles.tif", 5, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, true},
      {"grey16-alpha.tif", 16, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, SAMPLEFORMAT_INT, false},
      {"half-rgb.tif", 16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, false},
      {"float-tiles.tif", 32, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_IEEEFP, true},
      {"lab8.tif", 8, 3, PHOTOMETRIC_CIELAB, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, false},
      {"lab16-tiles.tif", 16, 3, PHOTOMETRIC_CIELAB, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, true},
  };
  for (const SamplePageSeed& page : sample_pages) {
    through_file(page.name, [&](const std::string& p) { WriteSamplePage(p, page); });
  }
  through_file("anim.gif", [](const std::string& p) {
    fixtures::WriteGif(p, 4, 4, {{200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {0, 0, 0}}, 0,
                       {{0, 0, 4, 2, 1, -1, ByteVector(8, 1)},
                        {1, 1, 2, 2, 2, -1, ByteVector(4, 2)},
                        {2, 3, 2, 1, 0, 1, {3, 1}}});
  });
  through_file("palette.png", [](const std::string& p) {
    fixtures::WritePng(p, 5, 3, fixtures::PngKind::kPalette);
  });
  through_file("bw.png", [](const std::string& p) {
    fixtures::WritePng(p, 9, 2, fixtures::PngKind::kGray1);
  });
  through_file("photo.jpg", [](const std::string& p) { fixtures::WriteJpeg(p, 8, 8); });
  // The BMP and icon fixtures return bytes directly and need no scratch file.
  seeds.push_back({"bw.bmp", fixtures::BmpBytes(9, 3, 1)});
  seeds.push_back({"rgb.bmp", fixtures::BmpBytes(5, 3, 24)});
  seeds.push_back({"sizes.ico", fixtures::IconBytes({16, 8, 4})});
  seeds.push_back({"pointer.cur", fixtures::IconBytes({8}, 2)});
  // A plain-text PGM: a P2 header, a comment line, size 3 x 2, maximum 255, then six samples.
  const std::string pgm = "P2\n# grey\n3 2\n255\n0 128 255\n255 128 0\n";
  seeds.push_back({"grey.pgm", ByteVector(pgm.begin(), pgm.end())});
}

}  // namespace

// Every seed goes into its own folder for each fuzzer named on the command line, so all named
// fuzzers start from the same corpus.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <corpus folder> <fuzzer>...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  std::filesystem::create_directories(corpus);
  // The library fixtures write into this scratch folder before their bytes are read back.
  const fixtures::TempDir scratch;
  std::vector<Seed> seeds;
  AddWriterSeeds(seeds);
  AddLibrarySeeds(seeds, scratch.path());
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path folder = corpus / argv[i];
    std::filesystem::create_directories(folder);
    for (const Seed& seed : seeds) fixtures::WriteBytes((folder / seed.name).string(), seed.bytes);
  }
  // Reports the seed count and the number of fuzzers; argc - 2 leaves out the program name and the
  // corpus folder.
  std::printf("%zu seeds for %d fuzzers in %s\n", seeds.size(), argc - 2, corpus.string().c_str());
  return 0;
}
