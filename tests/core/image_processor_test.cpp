/*
 * Tests ImageProcessor from several sides: which format a conversion aims at, when
 * CheckPixelFormat converts, the order of progress and finish events, and Encrypt/Decrypt over
 * pixels and the alpha plane. Further tests cover undo and redo snapshots with their limits and
 * captions, and show that a failed format check changes nothing and raises no event. The last
 * group checks how ImageView creates its processor once, passes handlers to it, signals repaints
 * and falls back when the view goes away. The local RowBytes compares data bytes only, and
 * FillPattern gives reproducible row contents from a seed.
 */
#include "core/image_processor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/image_buffer.h"
#include "core/image_view.h"

namespace quorrel {
namespace {

// Every data byte of the buffer, row 0 first, so two images compare byte
// for byte.
std::vector<uint8_t> RowBytes(ImageBuffer& buffer) {
  std::vector<uint8_t> bytes;
  // RowDataLength leaves out padding, so images compare on pixel data alone.
  const int32_t length = buffer.RowDataLength();
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    const uint8_t* row = buffer.Scanline(r);
    bytes.insert(bytes.end(), row, row + length);
  }
  return bytes;
}

void FillPattern(ImageBuffer& buffer, int seed) {
  const int32_t length = buffer.RowDataLength();
  for (int32_t r = 0; r < buffer.Height(); ++r) {
    uint8_t* row = buffer.Scanline(r);
    // Example: seed 3, row 1, byte 2 gives 3 + 31 + 14 = 48, taken modulo 256 by the cast.
    for (int32_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(seed + 31 * r + 7 * i);
  }
}

// --- Format check -------------------------------------------------------------

TEST(ConversionTarget, FollowsThePreferenceRowThenTheDescendingSearch) {
  // accepted is a bit set built with FormatSetOf; nullopt means the function is expected to find
  // no target.
  struct Case {
    PixelFormatValue current;
    PixelFormatSet accepted;
    std::optional<PixelFormatValue> target;
  };
  const Case cases[] = {
      // px1g reaches px24RGB in the fourth place of its row.
      {px1g, FormatSetOf(px24RGB), px24RGB},
      // px24RGB reaches px8g in the sixth place, px16g (fifth) before it.
      {px24RGB, FormatSetOf(px8g), px8g},
      {px24RGB, static_cast<PixelFormatSet>(FormatSetOf(px8g) | FormatSetOf(px16g)), px16g},
      // px8p's row lacks px8g: the descending search 10..0 finds it.
      {px8p, FormatSetOf(px8g), px8g},
      // The row wins over the descending search.
      {px8p, static_cast<PixelFormatSet>(FormatSetOf(px24RGB) | FormatSetOf(px32RGB)), px24RGB},
      // The descending search takes the highest accepted value.
      {px8p, static_cast<PixelFormatSet>(FormatSetOf(px1g) | FormatSetOf(px16g)), px16g},
      {px32RGB, FormatSetOf(px24RGB), px24RGB},
      // The unused places hold pxNone and are tested like the others.
      {px1g, FormatSetOf(pxNone), pxNone},
      // Only values 0..15 can be accepted; nothing else matches.
      {px24RGB, static_cast<PixelFormatSet>(1u << 15), std::nullopt},
  };
  // The accepted set is printed in hex so the failing bits can be read off directly.
  for (const Case& c : cases) {
    EXPECT_EQ(ConversionTargetFor(c.current, c.accepted), c.target)
        << PixelFormatName(c.current) << " accepted 0x" << std::hex << c.accepted;
  }
}

TEST(CheckPixelFormat, ConvertsOneBitToTwentyFourBitOnlyWithAutoConvert) {
  for (bool auto_convert : {true, false}) {
    ImageBuffer buffer(10, 3, px1g);
    // Setting the top bit of byte 0 makes only the first pixel of the packed row white, as the
    // checks after conversion show.
    buffer.Scanline(0)[0] = 0x80;  // top-left pixel white
    ImageProcessor processor(buffer);
    processor.SetAutoConvertFormat(auto_convert);
    EXPECT_EQ(processor.CheckPixelFormat(FormatSetOf(px24RGB)), auto_convert);
    if (auto_convert) {
      ASSERT_EQ(buffer.PixelFormat(), px24RGB);
      // The first pixel becomes 255 and the second pixel's first byte, at offset 3, stays 0, so
      // the bit order survived conversion.
      EXPECT_EQ(buffer.Scanline(0)[0], 255);
      EXPECT_EQ(buffer.Scanline(0)[3], 0);
    } else {
      EXPECT_EQ(buffer.PixelFormat(), px1g);
    }
  }
}

TEST(CheckPixelFormat, ConvertsToTheTargetTheTableChooses) {
  for (PixelFormatValue format : {px24RGB, px8p}) {
    ImageBuffer buffer(4, 2, format);
    ImageProcessor processor(buffer);
    EXPECT_TRUE(processor.CheckPixelFormat(FormatSetOf(px8g))) << PixelFormatName(format);
    EXPECT_EQ(buffer.PixelFormat(), px8g) << PixelFormatName(format);
  }
}

TEST(CheckPixelFormat, EmptySetAcceptsEveryFormatUnconverted) {
  for (PixelFormatValue format : {px1g, px8p, px8g, px24RGB, px32RGB}) {
    ImageBuffer buffer(4, 4, format);
    ImageProcessor processor(buffer);
    // An accepted set of 0 stands for no constraint: the call succeeds and no format changes.
    EXPECT_TRUE(processor.CheckPixelFormat(0)) << PixelFormatName(format);
    EXPECT_EQ(buffer.PixelFormat(), format);
  }
}

TEST(CheckPixelFormat, FailsWithoutBufferAndForUnreachableFormats) {
  ImageProcessor processor;
  // Attaching null leaves the processor with no buffer, so the calls below must fail or do
  // nothing.
  processor.AttachBuffer(nullptr);
  EXPECT_EQ(processor.Buffer(), nullptr);
  EXPECT_FALSE(processor.CheckPixelFormat(0));
  processor.Encrypt("key");  // no buffer: nothing happens

  ImageBuffer buffer(4, 4, px24RGB);
  processor.AttachBuffer(&buffer);
  // Bit 15 names no format that can be reached, so the check fails and the buffer keeps its
  // format.
  EXPECT_FALSE(processor.CheckPixelFormat(static_cast<PixelFormatSet>(1u << 15)));
  EXPECT_EQ(buffer.PixelFormat(), px24RGB);
}

// --- Events -------------------------------------------------------------------

TEST(FinishWork, CallsOnlyTheAssignedEventsProgressFirst) {
  struct Case {
    bool progress;
    bool finish;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {false, false, {}},
      {true, false, {"progress 100"}},
      {false, true, {"finish"}},
      {true, true, {"progress 100", "finish"}},
  };
  for (const Case& c : cases) {
    ImageProcessor processor;
    std::vector<std::string> calls;
    if (c.progress) {
      processor.SetOnProgress([&](ImageProcessor* sender, int percent) {
        EXPECT_EQ(sender, &processor);
        calls.push_back("progress " + std::to_string(percent));
      });
    }
    if (c.finish) {
      processor.SetOnFinishWork([&](ImageProcessor* sender) {
        EXPECT_EQ(sender, &processor);
        calls.push_back("finish");
      });
    }
    // FinishWork reports progress 100 before calling the finish handler, and skips any handler
    // that is not set.
    processor.FinishWork();
    EXPECT_EQ(calls, c.calls);
  }
}

// The processor lives only for this call; its progress handler gathers every percent that Encrypt
// reports.
std::vector<int> ProgressOfEncrypt(ImageBuffer& buffer) {
  ImageProcessor processor(buffer);
  std::vector<int> percents;
  processor.SetOnProgress([&](ImageProcessor*, int percent) { percents.push_back(percent); });
  processor.Encrypt("key");
  return percents;
}

TEST(CipherFrame, ReportsProgressPerRowThenHundred) {
  ImageBuffer four_rows(5, 4, px24RGB);
  // Row percents come from the cipher, and the final 100 comes from finishing the work.
  EXPECT_EQ(ProgressOfEncrypt(four_rows), (std::vector<int>{0, 25, 50, 75, 100}));
  ImageBuffer three_rows(5, 3, px24RGB);
  EXPECT_EQ(ProgressOfEncrypt(three_rows), (std::vector<int>{0, 33, 66, 100}));
  ImageBuffer with_alpha(5, 4, px24RGB);
  with_alpha.AlphaPlane();
  // Calling AlphaPlane() gives the buffer an alpha plane, which is enciphered as a second pass
  // with its own 0..75 sequence and one final 100.
  EXPECT_EQ(ProgressOfEncrypt(with_alpha), (std::vector<int>{0, 25, 50, 75, 0, 25, 50, 75, 100}));
}

TEST(CipherFrame, DecryptRestoresPixelsAndAlphaPlane) {
  ImageBuffer buffer(7, 5, px24RGB);
  FillPattern(buffer, 3);
  FillPattern(*buffer.AlphaPlane(), 90);
  const std::vector<uint8_t> pixels = RowBytes(buffer);
  const std::vector<uint8_t> alpha = RowBytes(*buffer.AlphaPlane());
  ImageProcessor processor(buffer);
  // The same key text must encipher both planes, since Decrypt restores both below.
  processor.Encrypt("s3cret");
  EXPECT_NE(RowBytes(buffer), pixels);
  EXPECT_NE(RowBytes(*buffer.AlphaPlane()), alpha);
  processor.Decrypt("s3cret");
  EXPECT_EQ(RowBytes(buffer), pixels);
  EXPECT_EQ(RowBytes(*buffer.AlphaPlane()), alpha);
}

// --- Undo -----------------------------------------------------------------------

TEST(Undo, TwoEncryptionsKeepOneSnapshotOfTheImageBeforeTheSecond) {
  ImageBuffer buffer(6, 4, px24RGB);
  FillPattern(buffer, 1);
  ImageProcessor processor(buffer);
  // Two save events come but only one snapshot stays, because the limit is 1, so the older one is
  // replaced.
  processor.SetAutoUndo(true);
  std::vector<UndoSource> saved;
  processor.SetOnSaveUndo([&](ImageProcessor*, UndoSource source) { saved.push_back(source); });

  processor.Encrypt("one");
  const std::vector<uint8_t> after_first = RowBytes(buffer);
  processor.Encrypt("two");
  EXPECT_EQ(saved, (std::vector<UndoSource>{usImage, usImage}));
  ASSERT_EQ(processor.UndoSnapshotCount(), 1);
  EXPECT_EQ(processor.UndoSnapshotCaption(0), "Encrypt");
  // An index beyond the stored snapshots gives an empty caption rather than failing.
  EXPECT_EQ(processor.UndoSnapshotCaption(1), "");

  // Passing false restores without saving the current image for redo.
  processor.RestoreNewestUndo(false);
  EXPECT_EQ(RowBytes(buffer), after_first);
  EXPECT_EQ(processor.UndoSnapshotCount(), 1);  // restoring keeps the entry
}

TEST(Undo, NarrowOrLowImagesTakeNoSnapshot) {
  // A width or height of 1 skips snapshots, while the operation itself still runs.
  for (auto [width, height] : {std::pair{1, 100}, std::pair{100, 1}}) {
    ImageBuffer buffer(width, height, px24RGB);
    FillPattern(buffer, 5);
    const std::vector<uint8_t> before = RowBytes(buffer);
    ImageProcessor processor(buffer);
    processor.SetAutoUndo(true);
    int saves = 0;
    processor.SetOnSaveUndo([&](ImageProcessor*, UndoSource) { ++saves; });
    processor.Encrypt("key");
    EXPECT_NE(RowBytes(buffer), before) << width << "x" << height;  // the work still runs
    EXPECT_FALSE(processor.HasUndoSnapshots());
    EXPECT_EQ(saves, 0);
    // A plain push takes no snapshot either but still reports it.
    processor.PushUndoSnapshot(usImage);
    // The push still raises the save event, unlike the zero-limit case below, where no event fires
    // at all.
    EXPECT_FALSE(processor.HasUndoSnapshots());
    EXPECT_EQ(saves, 1);
  }
}

TEST(Undo, LimitKeepsTheNewestAndZeroKeepsNone) {
  ImageBuffer buffer(4, 4, px24RGB);
  ImageProcessor processor(buffer);
  // With a limit of 2 the third push drops the oldest, and index 0 is always the newest.
  processor.SetUndoLimit(2);
  processor.PushCaptionedUndoSnapshot("first", usImage);
  processor.PushCaptionedUndoSnapshot("second", usImage);
  processor.PushCaptionedUndoSnapshot("third", usImage);
  ASSERT_EQ(processor.UndoSnapshotCount(), 2);
  EXPECT_EQ(processor.UndoSnapshotCaption(0), "third");
  EXPECT_EQ(processor.UndoSnapshotCaption(1), "second");
  // A negative index gives an empty caption as well.
  EXPECT_EQ(processor.UndoSnapshotCaption(-1), "");
  processor.DropNewestUndoSnapshot();
  EXPECT_EQ(processor.UndoSnapshotCaption(0), "second");
  processor.DropAllUndoSnapshots();
  EXPECT_FALSE(processor.HasUndoSnapshots());

  // A limit of 0 turns off both snapshots and save events, for automatic and manual pushes alike.
  processor.SetUndoLimit(0);
  int saves = 0;
  processor.SetOnSaveUndo([&](ImageProcessor*, UndoSource) { ++saves; });
  processor.SetAutoUndo(true);
  processor.Encrypt("key");
  processor.PushUndoSnapshot(usImage);
  EXPECT_FALSE(processor.HasUndoSnapshots());
  EXPECT_EQ(saves, 0);
}

TEST(Undo, SnapshotIsAnIndependentCopyWithPaletteAndAlpha) {
  ImageBuffer buffer(4, 3, px8p);
  FillPattern(buffer, 2);
  buffer.SetPaletteEntry(1, ColorTriple{10, 20, 30});
  FillPattern(*buffer.AlphaPlane(), 40);
  const std::vector<uint8_t> pixels = RowBytes(buffer);
  const std::vector<uint8_t> alpha = RowBytes(*buffer.AlphaPlane());
  ImageProcessor processor(buffer);
  // The snapshot must copy pixels, palette and alpha, since all three are changed or dropped
  // before the restore.
  processor.PushCaptionedUndoSnapshot("before", usImage);

  FillPattern(buffer, 77);
  buffer.SetPaletteEntry(1, ColorTriple{1, 1, 1});
  buffer.DropAlphaPlane(false, 0);
  // The restore must bring back the dropped alpha plane and the old palette entry, not only the
  // pixel bytes.
  processor.RestoreUndoAt(0, false);

  EXPECT_EQ(buffer.PixelFormat(), px8p);
  EXPECT_EQ(RowBytes(buffer), pixels);
  ColorTriple entry;
  buffer.PaletteEntry(1, &entry);
  EXPECT_EQ(entry, (ColorTriple{10, 20, 30}));
  ASSERT_TRUE(buffer.HasAlphaPlane());
  EXPECT_EQ(RowBytes(*buffer.AlphaPlane()), alpha);
}

TEST(Undo, RestoringWithRedoSavesTheCurrentImage) {
  ImageBuffer buffer(4, 4, px24RGB);
  FillPattern(buffer, 9);
  const std::vector<uint8_t> original = RowBytes(buffer);
  ImageProcessor processor(buffer);
  processor.SetAutoUndo(true);
  processor.Decrypt("key");
  const std::vector<uint8_t> deciphered = RowBytes(buffer);
  EXPECT_EQ(processor.UndoSnapshotCaption(0), "Decrypt");

  // Passing true saves the current, deciphered image as a redo snapshot before restoring.
  processor.RestoreNewestUndo(true);
  EXPECT_EQ(RowBytes(buffer), original);
  ASSERT_EQ(processor.RedoSnapshotCount(), 1);
  processor.RestoreNewestRedo();
  EXPECT_EQ(RowBytes(buffer), deciphered);
  processor.DropAllRedoSnapshots();
  EXPECT_FALSE(processor.HasRedoSnapshots());
}

TEST(Undo, SnapshotHoldsTheConvertedImage) {
  ImageBuffer buffer(8, 2, px1g);
  for (int32_t r = 0; r < 2; ++r) buffer.Scanline(r)[0] = 0;  // all black
  ImageProcessor processor(buffer);
  processor.SetAutoUndo(true);
  // Writing hidden text converts px1g to px24RGB first, and the snapshot is taken after that
  // conversion.
  processor.WriteHiddenText("x");
  ASSERT_EQ(buffer.PixelFormat(), px24RGB);
  ASSERT_EQ(processor.UndoSnapshotCaption(0), "WriteHiddenData");
  processor.RestoreNewestUndo(false);
  EXPECT_EQ(buffer.PixelFormat(), px24RGB);
  // 8 pixels x 3 bytes x 2 rows give 48 bytes, all zero, because the black pixels convert to zero
  // bytes.
  EXPECT_EQ(RowBytes(buffer), std::vector<uint8_t>(2 * 24, 0));
}

TEST(Frame, FailedFormatCheckHasNoEffectAtAll) {
  ImageBuffer buffer(8, 8, px1g);
  FillPattern(buffer, 4);
  const std::vector<uint8_t> before = RowBytes(buffer);
  ImageProcessor processor(buffer);
  processor.SetAutoUndo(true);
  // Without auto-conversion px1g cannot meet the hidden-data format check, so each call below
  // stops before any work.
  processor.SetAutoConvertFormat(false);
  int events = 0;
  processor.SetOnProgress([&](ImageProcessor*, int) { ++events; });
  processor.SetOnFinishWork([&](ImageProcessor*) { ++events; });
  processor.SetOnSaveUndo([&](ImageProcessor*, UndoSource) { ++events; });
  // The reads and the capacity query fail the same way as the write, returning 0 or an empty
  // string.
  EXPECT_EQ(processor.WriteHiddenText("hello"), 0);
  EXPECT_EQ(processor.ReadHiddenData(nullptr, 0), 0);
  EXPECT_EQ(processor.HiddenDataCapacity(), 0);
  EXPECT_EQ(processor.ReadHiddenText(), "");
  EXPECT_EQ(events, 0);
  EXPECT_FALSE(processor.HasUndoSnapshots());
  EXPECT_EQ(buffer.PixelFormat(), px1g);
  EXPECT_EQ(RowBytes(buffer), before);
}

// --- Working view -----------------------------------------------------------------

TEST(ImageView, ProcessorIsCreatedOnceWithUndoOnAndAttached) {
  ImageView view;
  // Repeated calls must return the same processor, owned by and attached to the view.
  ImageProcessor* processor = view.Processor();
  EXPECT_EQ(view.Processor(), processor);
  EXPECT_EQ(processor->Owner(), &view);
  EXPECT_EQ(processor->AttachedView(), &view);
  EXPECT_EQ(processor->Buffer(), view.Buffer());
  // A view's processor has automatic undo on, while a plain ImageProcessor has it off.
  EXPECT_TRUE(processor->AutoUndo());
  EXPECT_EQ(processor->UndoLimit(), 1);
  EXPECT_TRUE(processor->AutoConvertFormat());

  ImageProcessor plain;
  EXPECT_FALSE(plain.AutoUndo());
  EXPECT_EQ(plain.UndoLimit(), 1);
  EXPECT_TRUE(plain.AutoConvertFormat());
}

TEST(ImageView, HandlersReachTheProcessorBeforeAndAfterItsCreation) {
  ImageView view;
  std::vector<std::string> calls;
  view.SetOnProgress([&](ImageProcessor*, int percent) {
    calls.push_back("progress " + std::to_string(percent));
  });
  // The progress handler was set before the processor existed and the finish handler after; both
  // must reach it.
  ImageProcessor* processor = view.Processor();
  view.SetOnFinishWork([&](ImageProcessor*) { calls.push_back("finish"); });
  processor->FinishWork();
  EXPECT_EQ(calls, (std::vector<std::string>{"progress 100", "finish"}));
}

TEST(ImageView, OperationsRepaintAndSignalTheView) {
  ImageView view;
  ASSERT_TRUE(view.Buffer()->AllocateImage(6, 4, px24RGB));
  std::vector<std::string> calls;
  view.SetOnUpdate([&](ImageView* sender) {
    EXPECT_EQ(sender, &view);
    calls.push_back("update");
  });
  view.SetOnImageChange([&](ImageView*) { calls.push_back("change"); });
  view.SetOnFinishWork([&](ImageProcessor*) { calls.push_back("finish"); });

  // A changing operation signals repaint, then image change, then finish, and stores a snapshot
  // captioned "Encrypt".
  view.Processor()->Encrypt("key");
  EXPECT_EQ(calls, (std::vector<std::string>{"update", "change", "finish"}));
  EXPECT_EQ(view.Processor()->UndoSnapshotCaption(0), "Encrypt");
  calls.clear();
  // Reading hidden text changes no pixels, so only the finish event fires.
  view.Processor()->ReadHiddenText();  // reading neither repaints nor signals
  EXPECT_EQ(calls, (std::vector<std::string>{"finish"}));
}

TEST(ImageView, StartsEmptyAndClearsToOnePixel) {
  ImageView view;
  EXPECT_TRUE(view.IsEmpty());
  EXPECT_EQ(view.Buffer()->Width(), 1);
  EXPECT_EQ(view.Buffer()->Height(), 1);
  // The buffer's rows are those of the view's own 24-bit bitmap.
  EXPECT_EQ(view.Buffer()->Location(), locDeviceBitmap);
  // The buffer shares the view's own device bitmap, so edits through the buffer appear in
  // Bitmap().
  EXPECT_TRUE(view.Buffer()->DeviceBitmapShared());

  ASSERT_TRUE(view.Buffer()->AllocateImage(1, 5, px24RGB));
  EXPECT_FALSE(view.IsEmpty());
  // Clear returns the view to empty, filled with the given colour.
  view.Clear(MakeColorValue(255, 0, 0));
  EXPECT_TRUE(view.IsEmpty());
  ASSERT_EQ(view.Buffer()->PixelFormat(), px24RGB);
  const uint8_t* pixel = view.Buffer()->Scanline(0);
  // The colour's first component lands in byte 2 of the pixel, as the checks here and on the
  // bitmap show.
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(pixel[2], 255);
  ASSERT_EQ(view.Bitmap().Format(), pf24bit);
  EXPECT_EQ(view.Bitmap().Scanline(0)[2], 255);
}

TEST(ImageView, ProcessorOutlivingItsViewFallsBackToAnOwnBuffer) {
  ImageProcessor processor;
  {
    ImageView view;
    processor.SetAttachedView(&view);
    EXPECT_EQ(processor.Buffer(), view.Buffer());
  }
  // Destroying the view detaches it from the processor, so it no longer points at the dead view.
  EXPECT_EQ(processor.AttachedView(), nullptr);
  ASSERT_NE(processor.Buffer(), nullptr);
  // Encrypt then runs on the processor's own empty buffer, and reading hidden text finds nothing.
  processor.Encrypt("key");  // works on the own empty buffer, not the dead view's
  EXPECT_EQ(processor.ReadHiddenText(), "");
}

TEST(ImageView, AttachingABufferForgetsTheView) {
  ImageView view;
  ImageProcessor processor;
  processor.SetAttachedView(&view);
  ImageBuffer buffer(3, 3, px24RGB);
  // Attaching a buffer directly replaces the view's buffer and clears the attached view.
  processor.AttachBuffer(&buffer);
  EXPECT_EQ(processor.AttachedView(), nullptr);
  EXPECT_EQ(processor.Buffer(), &buffer);
}

}  // namespace
}  // namespace quorrel
