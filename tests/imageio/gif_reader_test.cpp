// Bare GIF frames read through giflib. Fixtures are encoded with giflib.

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "imageio/formats/readers.h"
#include "imageio/io_params.h"

namespace quorrel {
namespace {

// giflib's output callback. UserData is the vector given to EGifOpen, and returning the full
// length tells giflib that every byte was taken.
int WriteToVector(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), bytes, bytes + length);
  return length;
}

// One frame to encode. When control is false no graphic control extension is written, so disposal,
// delay and transparent go unused.
struct FrameSpec {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
  std::vector<GifColorType> local;  // empty: the global table
  bool control = false;
  int disposal = 0;
  int delay = 0;
  int transparent = NO_TRANSPARENT_COLOR;
  std::vector<uint8_t> indexes;  // width * height, top row first
};

// Encodes a GIF89 file into memory: the screen descriptor with the global table, one comment, then
// each frame as an optional control extension, an image descriptor and its lines. EXPECT is used
// instead of ASSERT because ASSERT cannot appear in a function that returns a value.
std::vector<uint8_t> EncodeGif(int screen_width, int screen_height, const std::vector<GifColorType>& global,
                               int background, const std::vector<FrameSpec>& frames) {
  std::vector<uint8_t> bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, WriteToVector, &error);
  EXPECT_NE(gif, nullptr);
  EGifSetGifVersion(gif, true);
  ColorMapObject* global_map = GifMakeMapObject(static_cast<int>(global.size()), global.data());
  EXPECT_EQ(EGifPutScreenDesc(gif, screen_width, screen_height, 8, background, global_map), GIF_OK);
  GifFreeMapObject(global_map);
  const char kComment[] = "made by the test";
  EXPECT_EQ(EGifPutComment(gif, kComment), GIF_OK);
  for (const FrameSpec& frame : frames) {
    if (frame.control) {
      GraphicsControlBlock block{};
      block.DisposalMode = frame.disposal;
      block.DelayTime = frame.delay;
      block.TransparentColor = frame.transparent;
      // Room for the extension's data; the length actually written comes from EGifGCBToExtension's
      // return.
      GifByteType extension[4];
      const size_t length = EGifGCBToExtension(&block, extension);
      EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension),
                GIF_OK);
    }
    ColorMapObject* local = frame.local.empty()
                                ? nullptr
                                : GifMakeMapObject(static_cast<int>(frame.local.size()), frame.local.data());
    EXPECT_EQ(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced,
                               local),
              GIF_OK);
    if (local) GifFreeMapObject(local);
    // giflib writes lines in the order given: interlaced frames go by passes.
    std::vector<int> order;
    // For an 11-line frame the passes give rows 0, 8; then 4; then 2, 6, 10; then 1, 3, 5, 7, 9,
    // which covers each row once.
    if (frame.interlaced) {
      for (int pass = 0; pass < 4; ++pass) {
        static const int kStart[] = {0, 4, 2, 1};
        static const int kStep[] = {8, 8, 4, 2};
        for (int y = kStart[pass]; y < frame.height; y += kStep[pass]) order.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      std::vector<GifPixelType> line(frame.indexes.begin() + y * frame.width,
                                     frame.indexes.begin() + (y + 1) * frame.width);
      EXPECT_EQ(EGifPutLine(gif, line.data(), frame.width), GIF_OK);
    }
  }
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  return bytes;
}

// GifColorType fields are red, green, blue, so {10, 20, 30} has red 10.
const std::vector<GifColorType> kGlobal = {
    {10, 20, 30}, {200, 100, 50}, {7, 8, 9}, {255, 0, 255}};

// A fixed, varied pattern of indexes below colours; for example Index(2, 1, 4) = (6 + 5 + 2) % 4 =
// 1.
uint8_t Index(int x, int y, int colours) { return static_cast<uint8_t>((x * 3 + y * 5 + x * y) % colours); }

struct Animation {
  std::vector<FrameSpec> frames;
  std::vector<uint8_t> file;
};

// Screen 10 x 12 with background index 2. Frame 0: 6 x 5 at (2, 1), global
// table, transparent index 3, disposal 2, delay 10. Frame 1: black/white
// local table, interlaced, 7 x 11. Frame 2: white/black local table (not
// bilevel), 4 x 3 at (5, 6), disposal 1.
Animation MakeAnimation() {
  Animation a;
  FrameSpec first;
  first.left = 2;
  first.top = 1;
  first.width = 6;
  first.height = 5;
  first.control = true;
  first.disposal = 2;
  first.delay = 10;
  first.transparent = 3;
  FrameSpec second;
  second.width = 7;
  second.height = 11;
  second.interlaced = true;
  second.local = {{0, 0, 0}, {255, 255, 255}};
  FrameSpec third;
  third.left = 5;
  third.top = 6;
  third.width = 4;
  third.height = 3;
  third.local = {{255, 255, 255}, {0, 0, 0}};
  third.control = true;
  third.disposal = 1;
  for (FrameSpec* frame : {&first, &second, &third}) {
    // Frames with no local table index the four global colours and the others their two local
    // ones, so every index stays inside its table.
    const int colours = frame->local.empty() ? 4 : 2;
    for (int y = 0; y < frame->height; ++y) {
      for (int x = 0; x < frame->width; ++x) frame->indexes.push_back(Index(x, y, colours));
    }
  }
  a.frames = {first, second, third};
  a.file = EncodeGif(10, 12, kGlobal, 2, a.frames);
  return a;
}

// ColorTriple is built blue first, matching the byte order the tests read from 24-bit scanlines.
ColorTriple Triple(const GifColorType& c) { return ColorTriple{c.Blue, c.Green, c.Red}; }

// A bare frame keeps its own 6 x 5 size rather than the 10 x 12 screen, and its position is
// reported through params. Index 3, the transparent one, comes back as alpha 0 and every other
// pixel as opaque.
TEST(GifReaderTest, FramesArriveBareWithTheirScreenData) {
  const Animation a = MakeAnimation();
  auto reader = OpenGifFrames(a.file);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->PageCount(), 3);

  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(reader->ReadPage(0, picture, params));
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  ASSERT_EQ(picture.Width(), 6);
  ASSERT_EQ(picture.Height(), 5);
  ASSERT_TRUE(picture.HasAlphaPlane());
  for (int y = 0; y < 5; ++y) {
    const uint8_t* row = picture.Scanline(y);
    const uint8_t* alpha = picture.ExistingAlphaPlane()->Scanline(y);
    for (int x = 0; x < 6; ++x) {
      const uint8_t index = Index(x, y, 4);
      const ColorTriple expected = Triple(kGlobal[index]);
      EXPECT_EQ(row[3 * x], expected.blue);
      EXPECT_EQ(row[3 * x + 1], expected.green);
      EXPECT_EQ(row[3 * x + 2], expected.red);
      EXPECT_EQ(alpha[x], index == 3 ? 0 : 255) << x << "," << y;
    }
  }
  EXPECT_EQ(params.gif_screen_width, 10);
  EXPECT_EQ(params.gif_screen_height, 12);
  EXPECT_EQ(params.gif_x_offset, 2);
  EXPECT_EQ(params.gif_y_offset, 1);
  EXPECT_EQ(params.gif_disposal_method, 2);
  EXPECT_EQ(params.gif_delay, 10);
  EXPECT_TRUE(params.gif_has_transparency);
  EXPECT_EQ(params.gif_transparent_color, Triple(kGlobal[3]));
  EXPECT_EQ(params.gif_background, Triple(kGlobal[2]));
  // Background index 2 fills both the GIF-specific background field and the general one.
  EXPECT_EQ(params.background, Triple(kGlobal[2]));
  EXPECT_EQ(params.image_count, 3);
  EXPECT_EQ(params.gif_version, "GIF89a");
  EXPECT_EQ(params.gif_comments, std::vector<std::string>{"made by the test"});
}

TEST(GifReaderTest, BlackThenWhiteTableGivesBilevelDeinterlacedFrame) {
  const Animation a = MakeAnimation();
  auto reader = OpenGifFrames(a.file);
  ASSERT_EQ(reader->PageCount(), 3);
  ImageBuffer picture;
  IOParams params;
  ASSERT_TRUE(reader->ReadPage(1, picture, params));
  // The black-then-white local table makes the frame 1 bit per pixel. At width 7 each row fits in
  // its first byte, with the leftmost pixel in the top bit.
  ASSERT_EQ(picture.PixelFormat(), px1g);
  ASSERT_EQ(picture.Width(), 7);
  ASSERT_EQ(picture.Height(), 11);
  EXPECT_FALSE(picture.HasAlphaPlane());
  for (int y = 0; y < 11; ++y) {
    const uint8_t* row = picture.Scanline(y);
    for (int x = 0; x < 7; ++x) {
      EXPECT_EQ((row[0] >> (7 - x)) & 1, Index(x, y, 2)) << x << "," << y;
    }
  }
  // Frame 1 has no control extension, so it reports no transparency and disposal 0.
  EXPECT_TRUE(params.gif_interlaced);
  EXPECT_FALSE(params.gif_has_transparency);
  EXPECT_EQ(params.gif_disposal_method, 0);

  // White then black is not bilevel: colours as they are.
  ASSERT_TRUE(reader->ReadPage(2, picture, params));
  ASSERT_EQ(picture.PixelFormat(), px24RGB);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      // In the white-then-black table index 0 is white, so the first byte is 255 for it and 0
      // otherwise.
      EXPECT_EQ(picture.Scanline(y)[3 * x], Index(x, y, 2) == 0 ? 255 : 0);
    }
  }
  EXPECT_EQ(params.gif_x_offset, 5);
  EXPECT_EQ(params.gif_disposal_method, 1);
}

TEST(GifReaderTest, FramesReadInAnyOrderGiveTheSamePictures) {
  const Animation a = MakeAnimation();
  auto reader = OpenGifFrames(a.file);
  ImageBuffer forward[3];
  IOParams params;
  // Reads every page in order first, then again out of order and repeated. Each re-read must match
  // byte for byte, so no page may depend on which one was read before.
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(reader->ReadPage(k, forward[k], params));
  for (int k : {2, 0, 1, 1, 2}) {
    ImageBuffer again;
    ASSERT_TRUE(reader->ReadPage(k, again, params)) << k;
    ASSERT_EQ(again.Height(), forward[k].Height());
    for (int y = 0; y < again.Height(); ++y) {
      EXPECT_EQ(0, std::memcmp(again.Scanline(y), forward[k].Scanline(y),
                               static_cast<size_t>(again.RowDataLength())));
    }
  }
  // Index 3 is one past the last page and must fail.
  EXPECT_FALSE(reader->ReadPage(3, forward[0], params));
}

TEST(GifReaderTest, TruncatedAndForeignDataFailWithoutCrashing) {
  const Animation a = MakeAnimation();
  // Cuts fall in the header, the screen data, the middle and near the end. The reader must still
  // be returned, list at most the three frames, and survive reading each listed one whatever the
  // result.
  for (size_t length : {size_t{0}, size_t{6}, size_t{13}, size_t{30}, a.file.size() / 2,
                        a.file.size() - 10, a.file.size() - 1}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> cut(a.file.begin(), a.file.begin() + static_cast<std::ptrdiff_t>(length));
    auto reader = OpenGifFrames(cut);
    ASSERT_NE(reader, nullptr);
    ASSERT_LE(reader->PageCount(), 3);
    for (int k = 0; k < reader->PageCount(); ++k) {
      ImageBuffer picture;
      IOParams params;
      reader->ReadPage(k, picture, params);
    }
  }
  // Cut inside the last frame's data: the frame is listed but cannot be read.
  const std::vector<uint8_t> cut(a.file.begin(), a.file.end() - 6);
  auto reader = OpenGifFrames(cut);
  ASSERT_EQ(reader->PageCount(), 3);
  ImageBuffer picture;
  IOParams params;
  EXPECT_TRUE(reader->ReadPage(0, picture, params));
  EXPECT_FALSE(reader->ReadPage(2, picture, params));

  // An unknown signature gives a reader with no pages, not a null reader.
  const std::vector<uint8_t> text = {'G', 'I', 'F', '8', '9', 'b', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(OpenGifFrames(text)->PageCount(), 0);
}

// --- Files written block by block, in orders giflib's writer never uses ----

using Blocks = std::vector<uint8_t>;

Blocks Join(std::initializer_list<Blocks> parts) {
  Blocks all;
  for (const Blocks& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Header, 4 x 4 logical screen and a four-colour global table (red, green,
// blue, white).
Blocks ScreenBlocks(const char* signature = "GIF89a") {
  // Copies exactly six bytes of the signature, so any argument needs at least six characters.
  Blocks b(signature, signature + 6);
  b.insert(b.end(), {4, 0, 4, 0, 0x81, 3, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  return b;
}

// An extension with the given label and data sub-blocks.
Blocks ExtensionBlock(uint8_t label, std::initializer_list<std::string> sub_blocks) {
  // Each string becomes one sub-block made of a length byte and its data, so each string must be
  // at most 255 bytes. The zero byte pushed after them ends the block.
  Blocks b = {'!', label};
  for (const std::string& data : sub_blocks) {
    b.push_back(static_cast<uint8_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
  }
  b.push_back(0);
  return b;
}

// A 4 x 4 image of `indexes` at (0, 0), LZW-coded with a clear code before
// every code would grow past 3 bits, so that the codes need no dictionary.
Blocks ImageBlock(const std::vector<uint8_t>& indexes, size_t pixels_coded = 16) {
  // Codes 4 and 5 are the clear and end codes for the minimum code size of 2 written in the
  // descriptor. A clear after every second pixel keeps the decoder's table small enough that each
  // code stays 3 bits wide.
  std::vector<int> codes = {4};
  for (size_t i = 0; i < pixels_coded; ++i) {
    codes.push_back(indexes[i]);
    if (i % 2 == 1) codes.push_back(4);
  }
  codes.push_back(5);
  Blocks data;
  uint32_t bits = 0;
  int count = 0;
  // Codes are packed low bits first, 3 bits each. The codes 4, 0, 1, 4 make the first byte 4 + (1
  // << 6) = 0x44 and leave 4 bits, value 8, for the next byte. All 16 pixels take 26 codes, which
  // is 78 bits or 10 bytes.
  for (int code : codes) {
    bits |= static_cast<uint32_t>(code) << count;
    count += 3;
    for (; count >= 8; count -= 8, bits >>= 8) data.push_back(static_cast<uint8_t>(bits));
  }
  if (count > 0) data.push_back(static_cast<uint8_t>(bits));
  // The data must fit one sub-block, since its size is written as a single byte.
  Blocks b = {',', 0, 0, 0, 0, 4, 0, 4, 0, 0, 2, static_cast<uint8_t>(data.size())};
  for (uint8_t byte : data) b.push_back(byte);
  b.push_back(0);
  return b;
}

// Row-major indexes into the four global colours, each used four times.
const std::vector<uint8_t> kIndexes = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 1, 1, 2, 2, 3, 3};
const Blocks kTrailer = {';'};

void ExpectFrameOfIndexes(ImageBuffer& picture) {
  // The global table's red, green, blue and white, in the buffer's blue, green, red byte order.
  static const ColorTriple kColours[4] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
  ASSERT_EQ(picture.Width(), 4);
  ASSERT_EQ(picture.Height(), 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const ColorTriple& c = kColours[kIndexes[static_cast<size_t>(4 * y + x)]];
      const uint8_t* p = picture.Scanline(y) + 3 * x;
      EXPECT_EQ(ColorTriple(p[0], p[1], p[2]), c) << x << "," << y;
    }
  }
}

// Valid files whose blocks come in orders other programs write: all read as
// the plain file does.
TEST(GifReaderTest, UnusualBlockOrdersReadLikeThePlainFile) {
  // Comment, application, plain text, an unknown label and graphic control. The reader must step
  // over each one by its sub-blocks without changing the frame.
  const Blocks comment = ExtensionBlock(0xFE, {"made by hand"});
  const Blocks application = ExtensionBlock(0xFF, {"NETSCAPE2.0", std::string("\x01\x00\x00", 3)});
  const Blocks plain_text = ExtensionBlock(0x01, {std::string(12, '\x08'), "text"});
  const Blocks unknown = ExtensionBlock(0x99, {"xyz"});
  const Blocks control = ExtensionBlock(0xF9, {std::string("\x04\x00\x00\x00", 4)});
  const Blocks image = ImageBlock(kIndexes);
  struct Case {
    const char* name;
    Blocks file;
  } cases[] = {
      {"plain", Join({ScreenBlocks(), image, kTrailer})},
      {"every kind of extension first",
       Join({ScreenBlocks(), comment, application, plain_text, unknown, control, image, kTrailer})},
      {"extensions after the image", Join({ScreenBlocks(), image, comment, control, application, kTrailer})},
      {"no trailer", Join({ScreenBlocks(), image})},
      {"zero padding between blocks", Join({ScreenBlocks(), {0, 0}, comment, {0}, image, {0, 0}, kTrailer})},
      {"stray byte before the image", Join({ScreenBlocks(), {0xFF}, image, kTrailer})},
      {"empty graphic control", Join({ScreenBlocks(), {'!', 0xF9, 0}, image, kTrailer})},
      {"extensions in a GIF87a file", Join({ScreenBlocks("GIF87a"), comment, image, kTrailer})},
      {"bytes after the trailer", Join({ScreenBlocks(), image, kTrailer, {0, 0, 'x', 'y'}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = OpenGifFrames(c.file);
    ASSERT_EQ(reader->PageCount(), 1);
    ImageBuffer picture;
    IOParams params;
    // On failure the stored reason is printed beside the case name.
    ASSERT_TRUE(reader->ReadPage(0, picture, params)) << ReadFailureReason();
    ExpectFrameOfIndexes(picture);
  }
}

// What cannot be read is never dropped quietly: a second GIF header (files
// joined end to end) or damage between frames ends the list with an entry
// whose reading fails with the reason; the frames before it read.
TEST(GifReaderTest, SecondHeaderOrDamageAfterAFrameEndsTheListWithAReason) {
  const Blocks image = ImageBlock(kIndexes);
  const Blocks second_file = Join({ScreenBlocks(), image, kTrailer});
  struct Case {
    const char* name;
    Blocks file;
    const char* reason;
  } cases[] = {
      {"second header after the trailer", Join({ScreenBlocks(), image, kTrailer, second_file}),
       "GIF: a second GIF header (files joined end to end) comes after frame 1; the frames after it are not read"},
      {"second header instead of the trailer", Join({ScreenBlocks(), image, second_file}),
       "GIF: a second GIF header (files joined end to end) comes after frame 1; the frames after it are not read"},
      {"extension cut short", Join({ScreenBlocks(), image, {'!', 0xFE, 40, 'a', 'b'}}),
       "GIF: the extension block after frame 1 is cut short; the frames after it are not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = OpenGifFrames(c.file);
    // One frame that reads, plus one entry standing for what could not be read.
    ASSERT_EQ(reader->PageCount(), 2);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(reader->ReadPage(0, picture, params));
    ExpectFrameOfIndexes(picture);
    EXPECT_FALSE(reader->ReadPage(1, picture, params));
    EXPECT_EQ(ReadFailureReason(), c.reason);
    // The failed read leaves the picture empty even though it held frame 1 just before.
    EXPECT_TRUE(picture.IsEmpty());
  }
}

// A file of more frames than one file may give keeps the frames up to the
// limit and ends its list with an entry that says what was left out; a
// file of exactly the limit reads whole.
TEST(GifReaderTest, FramesPastTheLimitAreSaid) {
  const Blocks image = ImageBlock(kIndexes);
  constexpr int kLimit = 65536;
  for (const int frames : {kLimit, kLimit + 1, kLimit + 2}) {
    SCOPED_TRACE(frames);
    Blocks file = ScreenBlocks();
    // Each image block is 23 bytes (12 descriptor bytes, 10 data bytes, a closing 0), so the
    // largest file is about 1.5 MB; reserving space avoids repeated growth.
    file.reserve(file.size() + image.size() * static_cast<size_t>(frames) + 1);
    for (int k = 0; k < frames; ++k) file.insert(file.end(), image.begin(), image.end());
    file.insert(file.end(), kTrailer.begin(), kTrailer.end());
    auto reader = OpenGifFrames(file);
    const bool over = frames > kLimit;
    // Both 65537 and 65538 frames give exactly one extra entry, however many frames lie past the
    // limit.
    ASSERT_EQ(reader->PageCount(), over ? kLimit + 1 : kLimit);
    ImageBuffer picture;
    IOParams params;
    ASSERT_TRUE(reader->ReadPage(kLimit - 1, picture, params)) << ReadFailureReason();
    ExpectFrameOfIndexes(picture);
    if (over) {
      EXPECT_FALSE(reader->ReadPage(kLimit, picture, params));
      EXPECT_EQ(ReadFailureReason(), "GIF: more than 65536 frames; the frames after frame 65536 are not read");
      // Clears the reason so that the next case starts with none.
      ClearReadFailure();
    }
  }
}

TEST(GifReaderTest, UnreadableFramesNameTheirReason) {
  Blocks cut_image = ImageBlock(kIndexes);
  // Drops the last 4 bytes, which are the closing 0 and the last three data bytes, while the
  // sub-block size still says 10.
  cut_image.resize(cut_image.size() - 4);
  struct Case {
    const char* name;
    Blocks file;
    const char* reason;
  } cases[] = {
      {"image data ends before the last pixel",
       Join({ScreenBlocks(), ImageBlock(kIndexes, 10), kTrailer}),
       "GIF: frame 1: the image data ends before its last pixel"},
      {"image data cut short", Join({ScreenBlocks(), cut_image}), "GIF: frame 1: the image data is cut short"},
      {"no image", Join({ScreenBlocks(), kTrailer}), "GIF: the file holds no image"},
      {"not a GIF", Blocks{'G', 'I', 'F', '8', '9', 'a', 1},
       "GIF: the header, screen descriptor or global colour table is damaged"},
  };
  // The cases are: 10 of 16 pixels coded before the end code; the cut image; no image block at
  // all; and 7 bytes that stop after the screen descriptor's first byte.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = OpenGifFrames(c.file);
    ImageBuffer picture;
    IOParams params;
    // Page 0 is asked for in every case, including those where the file lists no frame, and the
    // read must fail with the stated reason.
    EXPECT_FALSE(reader->ReadPage(0, picture, params));
    EXPECT_EQ(ReadFailureReason(), c.reason);
  }
}

TEST(GifReaderTest, FramesAboveThePixelLimitAreRefused) {
  const Animation a = MakeAnimation();
  // The limit is global, so it is saved and restored. Only EXPECT checks come before the restore,
  // so the restore runs even when they fail.
  const int64_t saved = MaxReadablePixels();
  // 29 lies between frame 0's 30 pixels and frame 2's 12.
  SetMaxReadablePixels(29);
  auto reader = OpenGifFrames(a.file);
  ImageBuffer picture;
  IOParams params;
  EXPECT_FALSE(reader->ReadPage(0, picture, params));  // 6 x 5
  EXPECT_TRUE(reader->ReadPage(2, picture, params));   // 4 x 3
  SetMaxReadablePixels(saved);
}

}  // namespace
}  // namespace quorrel
