#ifndef QUORREL_TESTS_SUPPORT_JPEG2000_FIXTURE_H_
#define QUORREL_TESTS_SUPPORT_JPEG2000_FIXTURE_H_

// Encodes an OpenJPEG image losslessly with OpenJPEG itself, so that reader
// tests have JPEG 2000 data whose pixels they know exactly.

#include <gtest/gtest.h>
#include <openjpeg.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quorrel::testing_support {

inline void SilentOpenJpegMessage(const char*, void*) {}

// Takes ownership of `image`. `format` is OPJ_CODEC_J2K for a code stream or
// OPJ_CODEC_JP2 for a file with boxes.
inline std::vector<uint8_t> EncodeLosslessJpeg2000(opj_image_t* image, OPJ_CODEC_FORMAT format,
                                                   int resolutions) {
  opj_cparameters_t settings;
  opj_set_default_encoder_parameters(&settings);
  settings.tcp_numlayers = 1;
  settings.tcp_rates[0] = 0;  // lossless
  settings.cp_disto_alloc = 1;
  settings.numresolution = resolutions;
  opj_codec_t* codec = opj_create_compress(format);
  opj_set_error_handler(codec, SilentOpenJpegMessage, nullptr);
  opj_set_warning_handler(codec, SilentOpenJpegMessage, nullptr);
  opj_set_info_handler(codec, SilentOpenJpegMessage, nullptr);
  EXPECT_TRUE(opj_setup_encoder(codec, &settings, image));
  // OpenJPEG's encoder writes to a file stream; the bytes are read back.
  static int serial = 0;
  const std::string path = ::testing::TempDir() + "/fixture_" + std::to_string(::getpid()) + "_" +
                           std::to_string(serial++) + ".j2k";
  opj_stream_t* stream = opj_stream_create_default_file_stream(path.c_str(), OPJ_FALSE);
  EXPECT_TRUE(opj_start_compress(codec, image, stream));
  EXPECT_TRUE(opj_encode(codec, stream));
  EXPECT_TRUE(opj_end_compress(codec, stream));
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(path.c_str());
  return bytes;
}

}  // namespace quorrel::testing_support

#endif  // QUORREL_TESTS_SUPPORT_JPEG2000_FIXTURE_H_
