// WebP, HEIC/AVIF and JPEG XL: lossless writers that give back every byte
// (encrypted pictures are noise and must survive exactly), readers of every
// frame or top-level image, detection by content, and damaged files.
// Fixtures are made with the codec libraries' own encoders.

#include <gtest/gtest.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#include <libheif/heif.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/detect.h"
#include "imageio/file_type.h"
#include "imageio/format_table.h"
#include "imageio/formats/interleaved_pixels.h"
#include "imageio/formats/readers.h"
#include "imageio/formats/writers.h"
#include "imageio/image_io.h"
#include "imageio/multi_image_io.h"
#include "imageio/thumbnail_list.h"
#include "writer_fixtures.h"

namespace quorrel {
namespace {

using testing::MakePicture;
using testing::PixelOf;
using testing::SamePixels;

using PageOpener = std::unique_ptr<PageReader> (*)(ByteSpan);

// Noise with an alpha plane that is transparent in places and keeps
// colours under the transparent pixels.
void MakeNoiseWithAlpha(ImageBuffer& picture, int width, int height) {
  // Seed 7 gives the colour planes; the loop below then writes the alpha plane that AlphaPlane()
  // hands back.
  MakePicture(picture, width, height, 7);
  ImageBuffer* alpha = picture.AlphaPlane();
  for (int y = 0; y < height; ++y) {
    // (x * 37 + y) % 3 * 127 takes only the values 0, 127 and 254. At (0,0) it is 0; at (1,0) 37 %
    // 3 = 1 gives 127; at (2,0) 74 % 3 = 2 gives 254. The zeros are fully transparent pixels whose
    // colour must still come back unchanged.
    for (int x = 0; x < width; ++x) alpha->Scanline(y)[x] = static_cast<uint8_t>((x * 37 + y) % 3 * 127);
  }
}

// Returns false unless both pictures have an alpha plane. It then compares a.Width() bytes of each
// of a's rows, so b must be at least as large as a.
bool SameAlpha(ImageBuffer& a, ImageBuffer& b) {
  if (!a.HasAlphaPlane() || !b.HasAlphaPlane()) return false;
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.ExistingAlphaPlane()->Scanline(y), b.ExistingAlphaPlane()->Scanline(y),
                    static_cast<size_t>(a.Width())) != 0) {
      return false;
    }
  }
  return true;
}

// Writes the picture to memory with default IOParams and returns whatever bytes reached the
// stream. A throw is only recorded as a test failure, so the caller still goes on with a possibly
// empty vector.
std::vector<uint8_t> Written(WriterFunction write, ImageBuffer& picture) {
  MemoryStream out;
  EXPECT_NO_THROW(write(out, picture, IOParams{}));
  return out.bytes();
}

// Pairs a writer with the opener for its frames and with the type code that both content detection
// and the reader must report.
struct LosslessCase {
  const char* name;
  WriterFunction write;
  PageOpener open;
  int file_type;
};

const LosslessCase kLosslessCases[] = {
    {"WebP", WriteWebp, OpenWebpFrames, ftWebp},
    {"JPEG XL", WriteJxl, OpenJxlFrames, ftJpegXl},
};

TEST(ModernFormats, LosslessWritersGiveBackEveryByteAndAlphaValue) {
  for (const LosslessCase& format : kLosslessCases) {
    SCOPED_TRACE(format.name);
    for (const bool with_alpha : {false, true}) {
      ImageBuffer picture;
      if (with_alpha) {
        MakeNoiseWithAlpha(picture, 37, 23);
      } else {
        MakePicture(picture, 37, 23, 3);
      }
      const std::vector<uint8_t> file = Written(format.write, picture);
      // Detection works from the bytes alone; no file name is involved.
      EXPECT_EQ(format.file_type, DetectStreamType(file));
      std::unique_ptr<PageReader> reader = format.open(file);
      ASSERT_NE(nullptr, reader);
      // A still picture written by these writers must come back as exactly one page.
      ASSERT_EQ(1, reader->PageCount());
      ImageBuffer back;
      IOParams params;
      ASSERT_TRUE(reader->ReadPage(0, back, params));
      // ReadPage fills params.file_type, so the reader as well as the detector must name the
      // format.
      EXPECT_EQ(format.file_type, params.file_type);
      EXPECT_TRUE(SamePixels(picture, back));
      // Without alpha the reader must not invent an opaque alpha plane, and with alpha the plane
      // must survive.
      EXPECT_EQ(with_alpha, back.HasAlphaPlane());
      if (with_alpha) {
        EXPECT_TRUE(SameAlpha(picture, back));
      }
    }
  }
}

TEST(ModernFormats, AvifIsWrittenOnlyWhereTheEncoderIsLossless) {
  // Some installed AV1 encoders cannot keep every sample (or fail outright);
  // AVIF is then a format that is read but offered for no writing.
  const bool can = CanWriteLosslessAvif();
  // The writer lookup by extension and the format table's can_write flag must both follow the same
  // lossless check, while reading stays available.
  EXPECT_EQ(can, FindWriter("picture.avif") != nullptr);
  EXPECT_EQ(can, FindFormatByType(ftAvif)->can_write);
  EXPECT_TRUE(FindFormatByType(ftAvif)->can_read);
  // Without a lossless encoder there is nothing to round-trip, and the test passes here.
  if (!can) return;
  ImageBuffer picture;
  MakePicture(picture, 19, 11, 5);
  const std::vector<uint8_t> file = Written(WriteAvif, picture);
  EXPECT_EQ(ftAvif, DetectStreamType(file));
  // AVIF is read through the same HEIF opener that HEIC uses.
  std::unique_ptr<PageReader> reader = OpenHeifImages(file);
  ASSERT_NE(nullptr, reader);
  ImageBuffer back;
  IOParams params;
  ASSERT_TRUE(reader->ReadPage(0, back, params));
  EXPECT_TRUE(SamePixels(picture, back));
}

// --- WebP animation --------------------------------------------------------------

struct AnimEncoderDeleter {
  // Lets unique_ptr free the encoder on every return path, including after failed EXPECTs.
  void operator()(WebPAnimEncoder* encoder) const { WebPAnimEncoderDelete(encoder); }
};

// Two frames of 8 x 6: all red, then the same with a blue 3 x 2 block at
// (4, 3); libwebp stores the second as a small sub-frame.
std::vector<uint8_t> AnimatedWebp() {
  constexpr int kWidth = 8;
  constexpr int kHeight = 6;
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter> encoder(
      WebPAnimEncoderNew(kWidth, kHeight, &options));
  WebPConfig config;
  WebPConfigInit(&config);
  // Lossless frames keep the colours exact, which the exact pixel comparisons in the test rely on.
  config.lossless = 1;
  // The pixels are libwebp's ARGB words, so 0xFFFF0000 is opaque red and 0xFF0000FF below is
  // opaque blue.
  std::vector<uint32_t> argb(kWidth * kHeight, 0xFFFF0000u);
  int timestamp = 0;
  for (int frame = 0; frame < 2; ++frame) {
    if (frame == 1) {
      // Rows 3 to 4 and columns 4 to 6 form the 3 x 2 block, so pixel (5,4) lies inside it and
      // (0,0) outside.
      for (int y = 3; y < 5; ++y) {
        for (int x = 4; x < 7; ++x) argb[y * kWidth + x] = 0xFF0000FFu;
      }
    }
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = kWidth;
    picture.height = kHeight;
    WebPPictureAlloc(&picture);
    // The whole buffer is copied in one call, relying on the allocated ARGB rows lying kWidth
    // pixels apart.
    std::memcpy(picture.argb, argb.data(), argb.size() * 4);
    // The frames get timestamps 0 and 100 ms.
    EXPECT_TRUE(WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config));
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // A final call with a null frame gives the end timestamp, which sets how long the last frame
  // lasts.
  WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(encoder.get(), &data));
  // The bytes are copied out before WebPDataClear frees the library's buffer.
  std::vector<uint8_t> bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return bytes;
}

TEST(ModernFormats, AnimatedWebpGivesEveryFrameDrawnOnTheCanvas) {
  const std::vector<uint8_t> file = AnimatedWebp();
  ASSERT_EQ(ftWebp, DetectStreamType(file));
  std::unique_ptr<PageReader> reader = OpenWebpFrames(file);
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(2, reader->PageCount());
  // PixelOf gives blue, green, red, so red is {0, 0, 255}.
  const std::vector<uint8_t> red = {0, 0, 255};
  const std::vector<uint8_t> blue = {255, 0, 0};
  // Out of order on purpose: going back starts the drawing again.
  for (const int page : {1, 0, 1}) {
    ImageBuffer frame;
    IOParams params;
    ASSERT_TRUE(reader->ReadPage(page, frame, params));
    EXPECT_EQ(8, frame.Width());
    EXPECT_EQ(6, frame.Height());
    EXPECT_EQ(page, params.image_index);
    EXPECT_EQ(red, PixelOf(frame, 0, 0));
    // Only frame 1 has the blue block at (5,4); (0,0) stays red on both frames.
    EXPECT_EQ(page == 1 ? blue : red, PixelOf(frame, 5, 4));
    EXPECT_FALSE(frame.HasAlphaPlane()) << "an opaque canvas keeps no alpha plane";
  }
}

// --- JPEG XL animation -----------------------------------------------------------

std::vector<uint8_t> AnimatedJxl(ImageBuffer& first, ImageBuffer& second) {
  JxlEncoderPtr encoder = JxlEncoderMake(nullptr);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(first.Width());
  info.ysize = static_cast<uint32_t>(first.Height());
  info.bits_per_sample = 8;
  // libjxl accepts lossless frames only when the original colour profile is kept.
  info.uses_original_profile = JXL_TRUE;
  info.have_animation = JXL_TRUE;
  // At 10 ticks per second, each frame's duration of 1 below lasts 0.1 s.
  info.animation.tps_numerator = 10;
  info.animation.tps_denominator = 1;
  EXPECT_EQ(JXL_ENC_SUCCESS, JxlEncoderSetBasicInfo(encoder.get(), &info));
  JxlColorEncoding colour;
  // The second argument selects colour sRGB rather than grey.
  JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
  EXPECT_EQ(JXL_ENC_SUCCESS, JxlEncoderSetColorEncoding(encoder.get(), &colour));
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
  EXPECT_EQ(JXL_ENC_SUCCESS, JxlEncoderSetFrameLossless(settings, JXL_TRUE));
  // This describes three packed 8-bit channels in native order with no row alignment. It must
  // match the buffer that InterleavedPixelsOf returns.
  const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  for (ImageBuffer* frame : {&first, &second}) {
    JxlFrameHeader header;
    JxlEncoderInitFrameHeader(&header);
    // A nonzero duration keeps each frame as its own displayed frame.
    header.duration = 1;
    EXPECT_EQ(JXL_ENC_SUCCESS, JxlEncoderSetFrameHeader(settings, &header));
    const std::vector<uint8_t> pixels = InterleavedPixelsOf(*frame, ChannelOrder::kRgb, false);
    EXPECT_EQ(JXL_ENC_SUCCESS,
              JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()));
  }
  // Input must be closed before output is processed, so the encoder knows no further frames are
  // coming.
  JxlEncoderCloseInput(encoder.get());
  // A fixed 64 KiB buffer is ample for two 9 x 7 frames. If it were too small, ProcessOutput would
  // not return success and the EXPECT would fail.
  std::vector<uint8_t> file(1 << 16);
  uint8_t* next = file.data();
  size_t available = file.size();
  EXPECT_EQ(JXL_ENC_SUCCESS, JxlEncoderProcessOutput(encoder.get(), &next, &available));
  // `available` now counts the unused tail, so the vector shrinks to the bytes actually written.
  file.resize(file.size() - available);
  return file;
}

TEST(ModernFormats, JxlAnimationGivesEveryFrameExactly) {
  ImageBuffer first;
  ImageBuffer second;
  MakePicture(first, 9, 7, 11);
  MakePicture(second, 9, 7, 12);
  const std::vector<uint8_t> file = AnimatedJxl(first, second);
  ASSERT_EQ(ftJpegXl, DetectStreamType(file));
  std::unique_ptr<PageReader> reader = OpenJxlFrames(file);
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(2, reader->PageCount());
  ImageBuffer* expected[] = {&first, &second};
  for (int page : {1, 0}) {
    ImageBuffer frame;
    IOParams params;
    ASSERT_TRUE(reader->ReadPage(page, frame, params));
    // Every page reports the total number of frames, not only its own index.
    EXPECT_EQ(2, params.image_count);
    EXPECT_TRUE(SamePixels(*expected[page], frame)) << "frame " << page;
  }
}

// --- HEIC ------------------------------------------------------------------------

heif_error AppendTo(heif_context*, const void* data, size_t size, void* userdata) {
  // heif_context_write hands each chunk to this callback, which appends it to the vector passed as
  // userdata. The message is a string literal, so it outlives the call.
  auto* bytes = static_cast<std::vector<uint8_t>*>(userdata);
  bytes->insert(bytes->end(), static_cast<const uint8_t*>(data),
                static_cast<const uint8_t*>(data) + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Two top-level images in one HEIC file: 64 x 48 grey-green, and 32 x 32
// orange with its left half transparent.
std::vector<uint8_t> TwoImageHeic() {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  EXPECT_EQ(heif_error_Ok,
            heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code);
  // The images are lossy at quality 90, so colours come back only approximately; Near below allows
  // for that.
  heif_encoder_set_lossy_quality(encoder, 90);
  struct FlatImage {
    int width, height;
    uint8_t r, g, b;
    bool alpha;
  };
  for (const FlatImage flat : {FlatImage{64, 48, 90, 160, 90, false}, FlatImage{32, 32, 240, 140, 20, true}}) {
    heif_image* image = nullptr;
    heif_image_create(flat.width, flat.height, heif_colorspace_RGB,
                      flat.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                      &image);
    // This adds one interleaved plane of 8 bits per channel, with RGBA or RGB chosen above.
    heif_image_add_plane(image, heif_channel_interleaved, flat.width, flat.height, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int channels = flat.alpha ? 4 : 3;
    for (int y = 0; y < flat.height; ++y) {
      for (int x = 0; x < flat.width; ++x) {
        // The library's stride may exceed width * channels, so rows are addressed by stride.
        uint8_t* pixel = plane + y * stride + x * channels;
        pixel[0] = flat.r;
        pixel[1] = flat.g;
        pixel[2] = flat.b;
        // On the 32-wide image, columns 0 to 15 get alpha 0 and columns 16 to 31 get alpha 255.
        if (flat.alpha) pixel[3] = x < flat.width / 2 ? 0 : 255;
      }
    }
    EXPECT_EQ(heif_error_Ok,
              heif_context_encode_image(context, image, encoder, nullptr, nullptr).code);
    heif_image_release(image);
  }
  heif_encoder_release(encoder);
  std::vector<uint8_t> bytes;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = AppendTo;
  // The result is not checked; an empty output would surface as the failed detection ASSERT in the
  // caller.
  heif_context_write(context, &writer, &bytes);
  heif_context_free(context);
  return bytes;
}

// Each channel may differ by at most 6. For example, 96 against 90 passes and 97 fails. The loop
// runs over expected.size(), so actual must be at least that long.
bool Near(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
  for (size_t i = 0; i < expected.size(); ++i) {
    if (std::abs(int{actual[i]} - int{expected[i]}) > 6) return false;
  }
  return true;
}

TEST(ModernFormats, HeicGivesEveryTopLevelImageWithItsAlpha) {
  // Without an HEVC encoder no fixture can be made, so the test is skipped rather than failed.
  if (!heif_have_encoder_for_format(heif_compression_HEVC)) GTEST_SKIP() << "no HEVC encoder";
  const std::vector<uint8_t> file = TwoImageHeic();
  ASSERT_EQ(ftHeic, DetectStreamType(file));
  std::unique_ptr<PageReader> reader = OpenHeifImages(file);
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(2, reader->PageCount());

  ImageBuffer first;
  IOParams first_params;
  ASSERT_TRUE(reader->ReadPage(0, first, first_params));
  EXPECT_EQ(ftHeic, first_params.file_type);
  EXPECT_EQ(64, first.Width());
  EXPECT_EQ(48, first.Height());
  EXPECT_FALSE(first.HasAlphaPlane());
  // Red and blue are both 90 here, so this check holds in either channel order; only the orange
  // check below tells the order apart.
  EXPECT_TRUE(Near(PixelOf(first, 10, 10), {90, 160, 90})) << "blue, green, red order";

  ImageBuffer second;
  IOParams second_params;
  ASSERT_TRUE(reader->ReadPage(1, second, second_params));
  EXPECT_EQ(32, second.Width());
  ASSERT_TRUE(second.HasAlphaPlane());
  // Row 5, column 3 lies in the transparent left half; column 28 lies in the opaque right half.
  EXPECT_EQ(0, second.ExistingAlphaPlane()->Scanline(5)[3]);
  EXPECT_EQ(255, second.ExistingAlphaPlane()->Scanline(5)[28]);
  // Orange was written as r 240, g 140, b 20 and is read back blue first.
  EXPECT_TRUE(Near(PixelOf(second, 28, 5), {20, 140, 240}));
}

TEST(ModernFormats, IsoBrandsNameHeicOrAvifAndNothingElse) {
  auto ftyp = [](const char* major, const char* compatible) {
    // The box length is 24 in big-endian, followed by "ftyp", the major brand, a zero minor
    // version and two compatible brands: 6 fields of 4 bytes.
    std::vector<uint8_t> box = {0, 0, 0, 24, 'f', 't', 'y', 'p'};
    box.insert(box.end(), major, major + 4);
    box.insert(box.end(), {0, 0, 0, 0});
    box.insert(box.end(), compatible, compatible + 4);
    box.insert(box.end(), {'m', 'i', 'a', 'f'});
    // Zero padding up to 64 bytes gives detection more than the bare box to read.
    box.resize(64, 0);
    return box;
  };
  // The brand counts whether it is the major brand or a compatible one.
  EXPECT_EQ(ftAvif, DetectStreamType(ftyp("avif", "mif1")));
  EXPECT_EQ(ftAvif, DetectStreamType(ftyp("mif1", "avif")));
  EXPECT_EQ(ftHeic, DetectStreamType(ftyp("heic", "mif1")));
  EXPECT_EQ(ftHeic, DetectStreamType(ftyp("mif1", "heic")));
  // An MP4 video is not a picture file of these formats.
  EXPECT_NE(ftHeic, DetectStreamType(ftyp("isom", "mp41")));
  EXPECT_NE(ftAvif, DetectStreamType(ftyp("isom", "mp41")));
}

TEST(ModernFormats, DamagedFilesFailWithoutHarm) {
  ImageBuffer picture;
  MakePicture(picture, 23, 17, 9);
  struct Damaged {
    const char* name;
    std::vector<uint8_t> file;
    PageOpener open;
  };
  std::vector<Damaged> cases = {
      {"WebP", Written(WriteWebp, picture), OpenWebpFrames},
      {"animated WebP", AnimatedWebp(), OpenWebpFrames},
      {"JPEG XL", Written(WriteJxl, picture), OpenJxlFrames},
  };
  if (heif_have_encoder_for_format(heif_compression_HEVC)) {
    cases.push_back({"HEIC", TwoImageHeic(), OpenHeifImages});
  }
  for (Damaged& damaged : cases) {
    SCOPED_TRACE(damaged.name);
    const size_t full = damaged.file.size();
    // The step of 1 + full / 40 gives about 40 cut lengths whatever the size. For example, with
    // full = 1000 the step is 26, giving lengths 0, 26, …, 988. The cut of length 0 is an empty
    // input.
    for (size_t length = 0; length < full; length += 1 + full / 40) {
      std::vector<uint8_t> cut(damaged.file.begin(), damaged.file.begin() + length);
      std::unique_ptr<PageReader> reader = damaged.open(cut);
      // Refusing to open a cut file is an accepted outcome.
      if (reader == nullptr) continue;
      for (int page = 0; page < reader->PageCount(); ++page) {
        ImageBuffer back;
        IOParams params;
        // A page may fail to read, but a page that reads must not be empty.
        if (reader->ReadPage(page, back, params)) {
          EXPECT_FALSE(back.IsEmpty());
        }
      }
    }
    // Flipped bytes in the middle.
    std::vector<uint8_t> flipped = damaged.file;
    // Starting a third of the way in leaves the start of the file as written. Openers that look
    // only at the start can then still accept it, and the damage reaches page decoding.
    for (size_t i = full / 3; i < full; i += 7) flipped[i] ^= 0x5A;
    if (std::unique_ptr<PageReader> reader = damaged.open(flipped)) {
      ImageBuffer back;
      IOParams params;
      // The result is ignored; the test asks only that reading returns.
      reader->ReadPage(0, back, params);
    }
  }
}

TEST(ModernFormats, AnimatedWebpFileOpensAsOneItemPerFrame) {
  const std::string path = ::testing::TempDir() + "animated.webp";
  // The file is written to the test's temporary directory and loaded through the thumbnail list's
  // multi-image loader.
  testing::WriteFileBytes(path, AnimatedWebp());
  ThumbnailList list;
  list.MultiImage().AddFramesFromFile(path);
  EXPECT_FALSE(list.MultiImage().Aborted());
  ASSERT_EQ(2, list.ItemCount());
  EXPECT_EQ(ftWebp, list.Item(1).params.file_type);
  // The second item comes from frame 1 of the file.
  EXPECT_EQ(1, list.Item(1).params.image_index);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quorrel
