// Video frames through FFmpeg. The clips are made at test time with the
// ffmpeg program from its built-in test pattern, and ffmpeg's own decoding
// of each clip to raw frames is the reference.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

namespace quorrel {
namespace {

// SetUp skips every test when no executable ffmpeg is found at this fixed path.
constexpr char kFfmpeg[] = "/usr/bin/ffmpeg";
constexpr int kWidth = 32;
constexpr int kHeight = 24;
// The clips run at 5 frames per second for one second, so each holds kFrames frames.
constexpr int kFrames = 5;

class VideoReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::access(kFfmpeg, X_OK) != 0) GTEST_SKIP() << "ffmpeg is not installed";
    // The process id keeps the folders of test runs going at the same time apart.
    directory_ = testing::TempDir() + "/libread_video_" + std::to_string(::getpid());
    std::system(("mkdir -p '" + directory_ + "'").c_str());
  }
  void TearDown() override {
    // A skipped SetUp returns before directory_ is set, so an empty name means there is nothing to
    // remove.
    if (!directory_.empty()) std::system(("rm -rf '" + directory_ + "'").c_str());
  }

  // Runs ffmpeg quietly with `arguments`; the output names are in directory_.
  bool Ffmpeg(const std::string& arguments) {
    // -nostdin keeps ffmpeg off the test's own input and -y lets it overwrite. All of its output
    // is discarded, so success is judged only by a zero exit status.
    const std::string command =
        std::string(kFfmpeg) + " -nostdin -v error -y " + arguments + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  std::string Path(const std::string& name) const { return directory_ + "/" + name; }

  // A one-second clip of the test pattern at 5 frames per second.
  std::string MakeClip(const std::string& name, const std::string& codec_options) {
    const std::string path = Path(name);
    // The codec options come after the input, so they apply to the output clip. A failed run is
    // recorded, but the path is still returned.
    EXPECT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=32x24:rate=5 -t 1 " + codec_options + " '" + path + "'"));
    return path;
  }

  // ffmpeg's decoding of the clip, every frame one after another.
  std::vector<uint8_t> Reference(const std::string& clip, const std::string& pixel_format) {
    const std::string raw = clip + ".raw";
    EXPECT_TRUE(Ffmpeg("-i '" + clip + "' -f rawvideo -pix_fmt " + pixel_format + " '" + raw + "'"));
    std::ifstream in(raw, std::ios::binary);
    // Reads the whole raw file. Frames lie back to back, each width × height × bytes-per-pixel
    // long.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string directory_;
};

// Takes the largest absolute byte difference over the whole frame and checks it against tolerance.
void ExpectFrameMatches(ImageBuffer& picture, const std::vector<uint8_t>& reference, int frame,
                        int tolerance) {
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  ASSERT_EQ(picture.Width(), kWidth);
  ASSERT_EQ(picture.Height(), kHeight);
  // At 32 × 24 pixels and three bytes each, a frame is 2304 bytes. Frame 2 therefore starts at
  // byte 4608 of the reference, and each row adds 96.
  const size_t frame_bytes = static_cast<size_t>(kWidth) * kHeight * 3;
  // Guards the pointer arithmetic below. These ASSERTs end only this helper, not the calling test.
  ASSERT_GE(reference.size(), frame_bytes * (frame + 1));
  int worst = 0;
  for (int y = 0; y < kHeight; ++y) {
    const uint8_t* row = picture.Scanline(y);
    const uint8_t* expected = reference.data() + frame * frame_bytes + static_cast<size_t>(y) * kWidth * 3;
    for (int i = 0; i < kWidth * 3; ++i) worst = std::max(worst, std::abs(row[i] - expected[i]));
  }
  EXPECT_LE(worst, tolerance) << "frame " << frame;
}

TEST_F(VideoReaderTest, AviFramesMatchFfmpegAndCarryTheirRecord) {
  // Uncompressed bgr24 frames leave no room for rounding, so they are compared with tolerance 0
  // against a bgr24 reference. This means the px24RGB picture holds its bytes in that same order.
  const std::string clip = MakeClip("raw.avi", "-c:v rawvideo -pix_fmt bgr24");
  const std::vector<uint8_t> reference = Reference(clip, "bgr24");
  auto source = OpenAviFrames(clip);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->FrameCount(), kFrames);
  for (int k = 0; k < kFrames; ++k) {
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(source->ReadFrame(k, picture, params)) << k;
    ExpectFrameMatches(picture, reference, k, 0);
    // The record is checked on every frame, not only the first.
    EXPECT_EQ(params.file_type, ftAvi);
    EXPECT_EQ(params.dpi_x, 300);
    EXPECT_EQ(params.dpi_y, 300);
    EXPECT_EQ(params.width, kWidth);
    EXPECT_EQ(params.bits_per_sample, 8);
    EXPECT_EQ(params.samples_per_pixel, 3);
  }
  ImageBuffer picture;
  IOParams params;
  // kFrames is one past the last index, so this read must fail.
  EXPECT_FALSE(source->ReadFrame(kFrames, picture, params));
}

TEST_F(VideoReaderTest, SeekingToAnyFrameGivesWhatDecodingInOrderGives) {
  // Key frames every 3 frames with B-frames: frames 1, 2 and 4 need seeking
  // back and decoding forward.
  const std::string clip = MakeClip("clip.mp4", "-c:v mpeg4 -g 3 -bf 1 -q:v 2");
  const std::vector<uint8_t> reference = Reference(clip, "bgr24");
  auto in_order = OpenVideo(clip);
  ASSERT_NE(in_order, nullptr);
  ASSERT_EQ(in_order->FrameCount(), kFrames);
  // The frames read in order become the baseline for the reader that jumps.
  ImageBuffer sequential[kFrames];
  for (int k = 0; k < kFrames; ++k) {
    IOParams params;
    ASSERT_TRUE(in_order->ReadFrame(k, sequential[k], params)) << k;
    // OpenVideo records no file type, unlike OpenAviFrames, which records ftAvi for the same kind
    // of read.
    EXPECT_EQ(params.file_type, ftUnknown);
    // swscale's conversion here and in the ffmpeg program may round chroma
    // differently.
    ExpectFrameMatches(sequential[k], reference, k, 24);
  }
  // A second source starts with its own decoder state, so nothing read in order can help the
  // jumps.
  auto jumping = OpenVideo(clip);
  ASSERT_NE(jumping, nullptr);
  // The order goes backwards, repeats frame 3 and then steps back to 2, so each read has to find
  // its frame on its own.
  for (int k : {4, 1, 2, 0, 3, 3, 2}) {
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(jumping->ReadFrame(k, picture, params)) << k;
    for (int y = 0; y < kHeight; ++y) {
      // The comparison is byte for byte against the sequential read rather than the reference, so
      // rounding differences from the ffmpeg program do not count here.
      ASSERT_EQ(0, std::memcmp(picture.Scanline(y), sequential[k].Scanline(y), kWidth * 3)) << k;
    }
  }
}

TEST_F(VideoReaderTest, PlanarFramesOfAnyWidthConvertWithinTheirPicture) {
  // YUV frames go through swscale, whose vector code stores whole blocks;
  // widths that are no multiple of its block once wrote past the last row.
  for (const int width : {40, 17, 1}) {
    // These clips are made here rather than through MakeClip, which fixes the size at 32 x 24; the
    // height is 6 for every width.
    const std::string clip = Path("w" + std::to_string(width) + ".avi");
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=" + std::to_string(width) +
                       "x6:rate=5 -t 1 -c:v mpeg4 -pix_fmt yuv420p '" + clip + "'"));
    const std::vector<uint8_t> reference = Reference(clip, "bgr24");
    auto source = OpenAviFrames(clip);
    ASSERT_NE(source, nullptr) << width;
    ASSERT_EQ(source->FrameCount(), kFrames) << width;
    // For width 17 a frame is 17 × 6 × 3 = 306 bytes, so frame 3 starts at byte 918.
    const size_t frame_bytes = static_cast<size_t>(width) * 6 * 3;
    // Checks that the reference holds all five frames before any pointer into it is formed.
    ASSERT_GE(reference.size(), frame_bytes * kFrames);
    for (int k = 0; k < kFrames; ++k) {
      ImageBuffer picture;
      IOParams params;
      ASSERT_TRUE(source->ReadFrame(k, picture, params)) << width << ", frame " << k;
      ASSERT_EQ(picture.Width(), width);
      ASSERT_EQ(picture.Height(), 6);
      int worst = 0;
      for (int y = 0; y < 6; ++y) {
        const uint8_t* expected = reference.data() + k * frame_bytes + static_cast<size_t>(y) * width * 3;
        for (int i = 0; i < width * 3; ++i) {
          worst = std::max(worst, std::abs(picture.Scanline(y)[i] - expected[i]));
        }
      }
      // Lossy mpeg4 frames converted from YUV get a looser bound than the 24 allowed for the mp4
      // clip.
      EXPECT_LE(worst, 48) << width << ", frame " << k;
    }
  }
}

TEST_F(VideoReaderTest, OneBitFramesAreBilevel) {
  // PNG frames in monob store one bit per pixel.
  const std::string clip = MakeClip("mono.avi", "-c:v png -pix_fmt monob");
  const std::vector<uint8_t> reference = Reference(clip, "monob");
  auto source = OpenAviFrames(clip);
  ASSERT_NE(source, nullptr);
  ASSERT_EQ(source->FrameCount(), kFrames);
  // 32 pixels pack into 4 bytes with no spare bits, because kWidth is a multiple of 8.
  const size_t row_bytes = kWidth / 8;
  for (int k = 0; k < kFrames; ++k) {
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(source->ReadFrame(k, picture, params));
    // A one-bit frame stays px1g rather than being expanded to px24RGB.
    ASSERT_EQ(picture.PixelFormat(), px1g);
    for (int y = 0; y < kHeight; ++y) {
      // Row y of frame k starts (k × 24 + y) × 4 bytes in. For example, frame 1, row 2 starts at
      // byte 104.
      const uint8_t* expected = reference.data() + (static_cast<size_t>(k) * kHeight + y) * row_bytes;
      ASSERT_EQ(0, std::memcmp(picture.Scanline(y), expected, row_bytes)) << k << "," << y;
    }
    EXPECT_EQ(params.bits_per_sample, 1);
    EXPECT_EQ(params.samples_per_pixel, 1);
  }
}

TEST_F(VideoReaderTest, FilesWithoutPlayableVideoGiveNoSource) {
  // A sine tone gives an AVI with an audio stream and no video, and both openers must refuse it.
  ASSERT_TRUE(Ffmpeg("-f lavfi -i sine=d=0.3 '" + Path("sound.avi") + "'"));
  EXPECT_EQ(OpenAviFrames(Path("sound.avi")), nullptr);
  EXPECT_EQ(OpenVideo(Path("sound.avi")), nullptr);
  {
    // The temporary stream is closed at the end of its statement, so the file is complete before
    // OpenVideo reads it.
    std::ofstream(Path("text.mpg")) << "this is not a video at all\n";
  }
  EXPECT_EQ(OpenVideo(Path("text.mpg")), nullptr);
  EXPECT_EQ(OpenVideo(Path("missing.mpg")), nullptr);
  // An empty path also gives no source.
  EXPECT_EQ(OpenAviFrames(""), nullptr);

  // A clip cut short: whatever frames remain are read, the rest fail.
  const std::string clip = MakeClip("cut.avi", "-c:v rawvideo -pix_fmt bgr24");
  std::ifstream in(clip, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Keeps only the first half of the file, which cuts away the end of its frame data.
  bytes.resize(bytes.size() / 2);
  std::ofstream(Path("half.avi"), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Opening the cut file may succeed or fail. If it opens, every counted index is read and no
  // ReadFrame result is checked, so the test needs only that each read returns.
  if (auto source = OpenAviFrames(Path("half.avi"))) {
    for (int k = 0; k < source->FrameCount(); ++k) {
      ImageBuffer picture;
      IOParams params;
      source->ReadFrame(k, picture, params);
    }
  }
}

}  // namespace
}  // namespace quorrel
