/*
 * Exercises the Session engine through its public commands: opening and pasting pictures into the
 * input list, working on the working view (encryption, hidden text and hidden files), adding to
 * and saving from the output list, and handling keys. The helpers build pictures whose bytes are
 * fixed by size and seed, and flatten buffers to row-packed RGB bytes, so pixel contents can be
 * compared exactly. SessionTest gives every test a fresh temporary folder and deletes it
 * afterwards. Files that a test reads back are first written by a separate Session, so reading and
 * writing are checked against each other. SaveTest extends the fixture with four output items that
 * are told apart by their widths, 10 to 13. Lambdas hooked to the status, progress and event
 * callbacks record what the session reports while a command runs.
 */
#include "app/session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/captions.h"
#include "core/image_processor.h"
#include "imageio/io_error.h"
#include "keys/key_file.h"
#include "keys/random_key.h"

namespace quorrel {
namespace {

namespace fs = std::filesystem;

// A 24-bit picture whose bytes depend on the position and on `seed`, so
// that pictures of the same size still differ.
PlatformBitmap Picture(int width, int height, int seed) {
  PlatformBitmap bitmap(width, height, pf24bit);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.Scanline(y);
    // Each byte mixes the byte column, the row and the seed, and the cast wraps the sum modulo
    // 256. For example, x = 1, y = 2 and seed = 1 give 7 + 26 + 31 = 64.
    for (int x = 0; x < width * 3; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13 + seed * 31);
  }
  return bitmap;
}

// The 24-bit pixel bytes of a buffer, row by row without padding.
std::vector<uint8_t> PixelBytes(ImageBuffer& buffer) {
  std::vector<uint8_t> bytes;
  // Only Width() * 3 bytes of each row are copied, so any row padding is left out and equal pixels
  // compare equal whatever the stride. The caller must pass a 24-bit buffer, or the byte count per
  // row is wrong.
  const int length = buffer.Width() * 3;
  for (int y = 0; y < buffer.Height(); ++y) {
    const uint8_t* row = buffer.Scanline(y);
    bytes.insert(bytes.end(), row, row + length);
  }
  return bytes;
}

// Packs a bitmap the same way as the buffer overload does, so a source picture and a buffer in the
// session can be compared with ==.
std::vector<uint8_t> PixelBytes(const PlatformBitmap& bitmap) {
  std::vector<uint8_t> bytes;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.Scanline(y);
    bytes.insert(bytes.end(), row, row + bitmap.Width() * 3);
  }
  return bytes;
}

// Dereferences Buffer() directly, so it may only be called while the working view holds a picture.
std::vector<uint8_t> WorkingPixels(Session& session) {
  return PixelBytes(*session.WorkingView().Buffer());
}

// Collects the caption texts in item order, so a whole list can be checked with a single vector
// comparison.
std::vector<std::string> TopCaptions(ThumbnailList& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.ItemCount(); ++i) texts.push_back(list.TopCaption(i).text);
  return texts;
}

std::vector<std::string> BottomCaptions(ThumbnailList& list) {
  std::vector<std::string> texts;
  for (int i = 0; i < list.ItemCount(); ++i) texts.push_back(list.BottomCaption(i).text);
  return texts;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place, which is why a writable std::string buffer is
    // passed. If it returns null, ASSERT_NE ends SetUp and the test does not run.
    std::string pattern = (fs::temp_directory_path() / "session-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all also deletes the folders and blocking files that some save tests create inside
  // dir_.
  void TearDown() override { fs::remove_all(dir_); }

  std::string PathOf(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  // Writes one file per picture through the engine itself: paste, Add,
  // Save Images As.
  void WritePictures(const std::vector<PlatformBitmap>& pictures, const std::string& path) {
    // A separate Session does the writing, so the session under test starts with empty input and
    // output lists.
    Session writer;
    for (const PlatformBitmap& picture : pictures) {
      writer.PasteImage(picture);
      writer.AddToOutput();
    }
    // SaveImagesAs writes only the selected output items, so every item is selected first.
    SelectAll(writer.OutputList());
    writer.SaveImagesAs(path);
  }

  static void SelectAll(ThumbnailList& list) {
    list.ClearSelection();
    for (int i = 0; i < list.ItemCount(); ++i) {
      // Click starts a new selection and CtrlClick extends it, so all items end up selected with
      // item 0 as the first.
      if (i == 0) {
        list.Click(i);
      } else {
        list.CtrlClick(i);
      }
    }
  }

  // Pastes pictures of widths 10, 11, 12, ... so that each item is known
  // by its width.
  static void PasteNumbered(Session& session, int count) {
    // Item i has width 10 + i, height 8 and seed i. For example, a count of 3 gives widths 10, 11
    // and 12, each with different bytes.
    for (int i = 0; i < count; ++i) session.PasteImage(Picture(10 + i, 8, i));
  }

  // Set in SetUp and used by PathOf and TearDown. Every file a test writes lives under this
  // folder.
  fs::path dir_;
};

// --- Open Image -------------------------------------------------------------------

TEST_F(SessionTest, OpenMultiPageFileNamesFramesAndShowsTheLastPage) {
  // The third page carries a hidden text, put there before the save.
  Session maker;
  for (int i = 0; i < 3; ++i) {
    maker.PasteImage(Picture(20 + i, 10 + i, i));
    // Only the third page carries text. Open Image shows the last page, so HiddenText must read it
    // from that page alone.
    if (i == 2) {
      maker.SetHiddenText("page three");
      maker.AddHiddenText();
    }
    maker.AddToOutput();
  }
  SelectAll(maker.OutputList());
  const std::string scan = PathOf("scan.tif");
  maker.SaveImagesAs(scan);

  Session session;
  std::vector<std::string> statuses;
  std::vector<ProgressBarState> bars;
  int process_events_calls = 0;
  ProgressBarState bar_while_loading;
  std::vector<int> positions;
  // The status hook records each status change, so the test can check that loading begins with
  // "Loading Images...".
  session.SetOnStatusChanged([&] { statuses.push_back(session.StatusText()); });
  session.SetOnProgressChanged([&] {
    if (session.ProgressBar().visible) positions.push_back(session.ProgressBar().position);
  });
  // The event hook runs during the load. It captures the bar at that moment and checks that the
  // status still reads "Loading Images...".
  session.SetProcessEvents([&] {
    ++process_events_calls;
    bar_while_loading = session.ProgressBar();
    EXPECT_EQ(session.StatusText(), "Loading Images...");
  });
  session.OpenImage(scan);

  ThumbnailList& input = session.InputList();
  ASSERT_EQ(input.ItemCount(), 3);
  EXPECT_EQ(TopCaptions(input),
            (std::vector<std::string>{"scan.tif - frame 1", "scan.tif - frame 2",
                                      "scan.tif - frame 3"}));
  EXPECT_EQ(BottomCaptions(input), (std::vector<std::string>{"20 x 10", "21 x 11", "22 x 12"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(input.TopCaption(i).background, kFrameCaptionGreen);
    EXPECT_EQ(input.BottomCaption(i).background, kCaptionWhite);
  }
  // After the open, the last page is both the current item and the only selected one, and the
  // working view shows its width, 22.
  EXPECT_EQ(input.CurrentItem(), 2);
  EXPECT_EQ(input.Selection(), std::vector<int>{2});
  EXPECT_EQ(session.WorkingView().Buffer()->Width(), 22);
  EXPECT_EQ(session.HiddenText(), "page three");

  EXPECT_EQ(process_events_calls, 1);
  EXPECT_TRUE(bar_while_loading.visible);
  // The bar follows the pages as they are read, then shows the finish.
  EXPECT_EQ(bar_while_loading.maximum, 100);
  EXPECT_EQ(bar_while_loading.position, 100);
  // Three pages move the bar by 100 * k / 3 with integer division, giving 0, 33, 66 and then 100.
  EXPECT_EQ(positions, (std::vector<int>{0, 33, 66, 100}));
  // When the command ends, the bar is hidden, its position goes back to 0 and the status is
  // cleared.
  EXPECT_FALSE(session.ProgressBar().visible);
  EXPECT_EQ(session.ProgressBar().position, 0);
  EXPECT_EQ(session.StatusText(), "");
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "Loading Images...");
}

TEST_F(SessionTest, CaptionsAfterPastesAndOpensFollowTheFrameRule) {
  WritePictures({Picture(30, 20, 1)}, PathOf("frame.bmp"));
  WritePictures({Picture(40, 25, 2)}, PathOf("plain.bmp"));

  Session session;
  PasteNumbered(session, 3);
  // A fourth paste, 800 wide, is captioned "Clipboard" until the next Open Image rewrites every
  // bottom caption to the picture size.
  session.PasteImage(Picture(800, 6, 9));
  ThumbnailList& input = session.InputList();
  EXPECT_EQ(input.TopCaption(3).text, "Input Image 4");
  EXPECT_EQ(input.BottomCaption(3).text, "Clipboard");

  session.OpenImage(PathOf("frame.bmp"));
  session.OpenImage(PathOf("plain.bmp"));
  EXPECT_EQ(TopCaptions(input),
            (std::vector<std::string>{"Input Image 1", "Input Image 2", "Input Image 3",
                                      "Input Image 4", "frame.bmp", "plain.bmp"}));
  // Every Open Image rewrites all bottom captions to the picture size.
  EXPECT_EQ(BottomCaptions(input), (std::vector<std::string>{"10 x 8", "11 x 8", "12 x 8",
                                                             "800 x 6", "30 x 20", "40 x 25"}));
  // A single-picture file whose name holds "frame" is pale green too.
  EXPECT_EQ(input.TopCaption(4).background, kFrameCaptionGreen);
  EXPECT_EQ(input.TopCaption(5).background, kCaptionWhite);
  EXPECT_EQ(input.TopCaption(0).background, kCaptionWhite);
  // The last file opened becomes the current item, and its pixels replace the working view byte
  // for byte.
  EXPECT_EQ(input.CurrentItem(), 5);
  EXPECT_EQ(WorkingPixels(session), PixelBytes(Picture(40, 25, 2)));

  // The same file opened twice gives its items twice.
  session.OpenImage(PathOf("plain.bmp"));
  // The six earlier items plus the second copy of plain.bmp make seven.
  EXPECT_EQ(input.ItemCount(), 7);
  EXPECT_EQ(input.TopCaption(6).text, "plain.bmp");
}

TEST_F(SessionTest, FailedOpenReportsTheFileAndHidesTheProgress) {
  Session session;
  PasteNumbered(session, 1);
  const std::string missing = PathOf("missing.tif");
  try {
    // The .tif path is expected to throw an IoError that names the missing file. The checks after
    // the catch confirm that the bar and the status are reset even on failure.
    session.OpenImage(missing);
    FAIL() << "no error for a missing multi-page file";
  } catch (const IoError& error) {
    EXPECT_EQ(error.path(), missing);
  }
  EXPECT_FALSE(session.ProgressBar().visible);
  EXPECT_EQ(session.StatusText(), "");
  // The pasted item stays, so a failed open adds nothing and removes nothing.
  EXPECT_EQ(session.InputList().ItemCount(), 1);
}

TEST_F(SessionTest, UndecodableSingleImageKeepsAPlaceholderItem) {
  std::ofstream(PathOf("broken.bmp")) << "not a bitmap at all";
  Session session;
  // AppendImageFile on a file it cannot decode still reports one item, and marks the outcome as
  // aborted.
  const LoadOutcome outcome = session.AppendImageFile(PathOf("broken.bmp"));
  EXPECT_EQ(outcome.item_count, 1);
  EXPECT_TRUE(outcome.aborted);
}

TEST_F(SessionTest, OpenReportsPlaceholdersAndNothingForAFileThatIsNoPicture) {
  std::ofstream(PathOf("broken.png")) << "\x89PNG\r\n\x1a\n truncated";
  std::ofstream(PathOf("notes.txt")) << "just some words";
  struct OpenCase {
    const char* name;
    int items;
    int placeholders;
  };
  // Each case runs in its own Session. A broken picture file leaves one placeholder item, while a
  // text file leaves none, and both report aborted.
  for (const OpenCase& c : {OpenCase{"broken.png", 1, 1}, OpenCase{"notes.txt", 0, 0}}) {
    SCOPED_TRACE(c.name);
    Session session;
    const LoadOutcome outcome = session.OpenImage(PathOf(c.name));
    EXPECT_EQ(outcome.item_count, c.items);
    EXPECT_EQ(outcome.placeholders, c.placeholders);
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(session.InputList().ItemCount(), c.items);
  }
}

TEST_F(SessionTest, OpenInStepsReadsApartFromTheInputListUntilItFinishes) {
  WritePictures({Picture(30, 20, 1), Picture(31, 20, 2)}, PathOf("two.tif"));
  Session session;
  PasteNumbered(session, 1);
  // BeginOpenImage sets the loading status and returns the request that the reading step needs.
  const OpenRequest request = session.BeginOpenImage(PathOf("two.tif"));
  EXPECT_EQ(session.StatusText(), "Loading Images...");
  // ReadImageFile fills a list of its own, so the input list stays untouched until
  // FinishOpenImage.
  ReadPictures read = session.ReadImageFile(request);
  // Read, but not yet in the input list.
  EXPECT_EQ(read.list->ItemCount(), 2);
  EXPECT_EQ(session.InputList().ItemCount(), 1);
  // The read result is moved into FinishOpenImage, which appends its items after the one pasted
  // item, giving first_item 1.
  const LoadOutcome outcome = session.FinishOpenImage(std::move(read));
  // EndOpenImage hides the bar and clears the status, as the last two checks confirm.
  session.EndOpenImage();
  EXPECT_EQ(outcome.first_item, 1);
  EXPECT_EQ(outcome.item_count, 2);
  EXPECT_EQ(TopCaptions(session.InputList()),
            (std::vector<std::string>{"Input Image 1", "two.tif - frame 1", "two.tif - frame 2"}));
  EXPECT_EQ(session.InputList().CurrentItem(), 2);
  EXPECT_EQ(session.WorkingView().Buffer()->Width(), 31);
  EXPECT_FALSE(session.ProgressBar().visible);
  EXPECT_EQ(session.StatusText(), "");
}

TEST_F(SessionTest, CancelledOpenStopsAtThePageAndAddsNothing) {
  WritePictures({Picture(30, 20, 1), Picture(31, 20, 2), Picture(32, 20, 3)}, PathOf("three.tif"));
  Session session;
  PasteNumbered(session, 1);
  int pages_seen = 0;
  session.SetOnProgressChanged([&] {
    // The position < 100 check skips the finishing report, so the cancel is requested on the first
    // page's progress report.
    if (session.ProgressBar().visible && session.ProgressBar().position < 100 && ++pages_seen == 1) {
      session.RequestCancel();  // after the first page
    }
  });
  const OpenRequest request = session.BeginOpenImage(PathOf("three.tif"));
  ReadPictures read = session.ReadImageFile(request);
  EXPECT_TRUE(read.outcome.cancelled);
  // Reading stops before all three pages have been read.
  EXPECT_LT(read.list->ItemCount(), 3);
  const LoadOutcome outcome = session.FinishOpenImage(std::move(read));
  session.EndOpenImage();
  EXPECT_TRUE(outcome.cancelled);
  // A cancelled read adds nothing to the input list, even for the pages it did read.
  EXPECT_EQ(outcome.item_count, 0);
  EXPECT_EQ(TopCaptions(session.InputList()), std::vector<std::string>{"Input Image 1"});
  // The next command starts without the old request.
  session.OpenImage(PathOf("three.tif"));
  EXPECT_EQ(session.InputList().ItemCount(), 4);
}

TEST_F(SessionTest, ShowingAnItemTakesItsColourPixelsAs24BitRgbWithoutAlpha) {
  Session session;
  ThumbnailList& input = session.InputList();

  // A 24-bit item with an alpha plane: the plane stays behind.
  const PlatformBitmap colour = Picture(9, 7, 3);
  // The colour bytes are copied row by row into a buffer that has an alpha plane. The plane is
  // filled with 0, so any use of alpha would change the shown pixels and fail the comparison.
  ImageBuffer with_alpha(9, 7, px24RGB);
  for (int y = 0; y < 7; ++y) std::memcpy(with_alpha.Scanline(y), colour.Scanline(y), 9 * 3);
  with_alpha.AlphaPlane()->FillWith(0);
  input.SetItemPicture(input.AppendItem(), with_alpha);

  // A black-and-white item: white pixels come out as 255 in all three bytes.
  ImageBuffer bilevel(16, 2, px1g);
  bilevel.Scanline(0)[0] = 0x80;  // pixel (0, 0) white
  bilevel.Scanline(0)[1] = 0x00;
  bilevel.Scanline(1)[0] = 0x00;
  bilevel.Scanline(1)[1] = 0x00;
  input.SetItemPicture(input.AppendItem(), bilevel);

  input.Click(0);
  session.ShowCurrentInputItem();
  ImageBuffer& view = *session.WorkingView().Buffer();
  EXPECT_EQ(view.PixelFormat(), px24RGB);
  EXPECT_FALSE(view.HasAlphaPlane());
  EXPECT_EQ(PixelBytes(view), PixelBytes(colour));

  input.Click(1);
  session.ShowCurrentInputItem();
  EXPECT_EQ(view.PixelFormat(), px24RGB);
  ASSERT_EQ(view.Width(), 16);
  const std::vector<uint8_t> pixels = PixelBytes(view);
  // The first six bytes are pixel 0, white in all three channels, followed by pixel 1, which is
  // black.
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 6),
            (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));

  // No current item: the view keeps its picture.
  input.ClearSelection();
  session.ShowCurrentInputItem();
  EXPECT_EQ(view.Width(), 16);
}

// --- Paste and Remove --------------------------------------------------------------

TEST_F(SessionTest, PastedPictureIsRedrawnTo24BitsAndNumberedByPosition) {
  Session session;
  PlatformBitmap monochrome(16, 4, pf1bit);
  // A default 1-bit bitmap is pasted, and the input item is stored as 24-bit RGB.
  session.PasteImage(monochrome);
  ThumbnailList& input = session.InputList();
  ASSERT_EQ(input.ItemCount(), 1);
  EXPECT_EQ(input.Item(0).picture.PixelFormat(), px24RGB);
  EXPECT_EQ(input.TopCaption(0).text, "Input Image 1");

  // The number is the item's position, not a count of pastes.
  session.RemoveSelectedInputImages();
  session.PasteImage(Picture(5, 5, 0));
  EXPECT_EQ(input.TopCaption(0).text, "Input Image 1");

  // No bitmap: nothing happens.
  session.PasteImage(PlatformBitmap());
  EXPECT_EQ(input.ItemCount(), 1);
}

TEST_F(SessionTest, RemoveSelectedMovesTheCurrentItemAsTheListRules) {
  struct RemoveCase {
    const char* name;
    int items;
    std::vector<int> clicks;  // the first a click, the rest Ctrl+clicks
    std::vector<int> remaining_widths;
    int current_width;
  };
  // Items are known by their widths 10, 11, 12, ...
  const RemoveCase cases[] = {
      {"B and D of five, D current", 5, {1, 3}, {10, 12, 14}, 14},
      {"the last of three", 3, {2}, {10, 11}, 11},
      {"the first of three", 3, {0}, {11, 12}, 11},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    PasteNumbered(session, c.items);
    ThumbnailList& input = session.InputList();
    input.Click(c.clicks[0]);
    // The first entry of clicks is a plain click and the rest extend the selection, matching the
    // field's comment.
    for (size_t k = 1; k < c.clicks.size(); ++k) input.CtrlClick(c.clicks[k]);
    session.RemoveSelectedInputImages();
    std::vector<int> widths;
    for (int i = 0; i < input.ItemCount(); ++i) widths.push_back(input.ItemPictureWidth(i));
    EXPECT_EQ(widths, c.remaining_widths);
    ASSERT_GE(input.CurrentItem(), 0);
    EXPECT_EQ(input.ItemPictureWidth(input.CurrentItem()), c.current_width);
    // The working view follows the new current item, so its width must match too.
    EXPECT_EQ(session.WorkingView().Buffer()->Width(), c.current_width);
  }
}

TEST_F(SessionTest, RemovingTheOnlyItemClearsTheViewAndKeepsTheText) {
  Session session;
  session.PasteImage(Picture(12, 12, 3));
  session.SetHiddenText("kept");
  session.RemoveSelectedInputImages();
  EXPECT_EQ(session.InputList().ItemCount(), 0);
  // Removing the last item leaves the working view empty, while the text box keeps its text.
  EXPECT_TRUE(session.WorkingView().IsEmpty());
  EXPECT_EQ(session.HiddenText(), "kept");
  // An empty list: nothing to remove, nothing changes.
  session.RemoveSelectedInputImages();
  EXPECT_EQ(session.HiddenText(), "kept");
}

// --- Working picture ---------------------------------------------------------------------

TEST_F(SessionTest, EncryptThenDecryptRestoresEveryByteAndTheHiddenText) {
  // Both cipher modes must restore every pixel and the hidden text.
  for (const CipherMode mode : {CipherMode::kStrong, CipherMode::kClassic}) {
    SCOPED_TRACE(mode == CipherMode::kStrong ? "strong" : "classic");
    Session session;
    session.SetCipherModeSetting(mode);
    session.SetKeyText("s3cret key");
    session.PasteImage(Picture(33, 17, 4));
    session.SetHiddenText("survives");
    session.AddHiddenText();
    const std::vector<uint8_t> plain = WorkingPixels(session);

    session.EncryptImage();
    EXPECT_NE(WorkingPixels(session), plain);
    EXPECT_EQ(session.HiddenText(), "survives");  // the box is not touched
    // The box is cleared before decrypting, so the final check proves that DecryptImage refills it
    // from the picture.
    session.SetHiddenText("");
    session.DecryptImage();
    EXPECT_EQ(WorkingPixels(session), plain);
    EXPECT_EQ(session.HiddenText(), "survives");
  }
}

TEST_F(SessionTest, DecryptUnderAWrongKeyEmptiesTheTextBox) {
  // Classic and forced: nothing stops the wrong key.
  Session session;
  session.SetCipherModeSetting(CipherMode::kClassic);
  session.SetKeyText("right");
  session.PasteImage(Picture(40, 40, 5));
  session.SetHiddenText("secret");
  session.AddHiddenText();
  session.EncryptImage();
  session.SetKeyText("wrong");
  // The wrong key is forced through, and the hidden text it reads back comes out as an empty box.
  session.DecryptImage(/*force=*/true);
  EXPECT_EQ(session.HiddenText(), "");
}

TEST_F(SessionTest, WorkOnTheWorkingPictureNeverReachesTheInputItem) {
  Session session;
  session.PasteImage(Picture(20, 20, 1));
  session.PasteImage(Picture(21, 20, 2));
  const std::vector<uint8_t> second_plain = WorkingPixels(session);

  // An empty box hides nothing.
  session.SetHiddenText("");
  // With an empty box, AddHiddenText leaves the pixels as they were.
  session.AddHiddenText();
  EXPECT_EQ(WorkingPixels(session), second_plain);

  session.SetHiddenText("only in the view");
  session.AddHiddenText();
  EXPECT_NE(WorkingPixels(session), second_plain);
  // Showing item 0 and then item 1 reloads the second picture from the input list. The text hidden
  // in the view is gone, and the box reads the item's empty text.
  session.InputList().Click(0);
  session.ShowCurrentInputItem();
  session.InputList().Click(1);
  session.ShowCurrentInputItem();
  EXPECT_EQ(WorkingPixels(session), second_plain);
  EXPECT_EQ(session.HiddenText(), "");
}

TEST_F(SessionTest, RemoveHiddenTextWipesThePictureAndTheBox) {
  Session session;
  session.PasteImage(Picture(30, 30, 6));
  session.SetHiddenText("to be wiped");
  session.AddHiddenText();
  session.RemoveHiddenText();
  EXPECT_EQ(session.HiddenText(), "");
  // The processor reads no text after the removal, so the text is wiped from the pixels and not
  // just from the box.
  EXPECT_EQ(session.WorkingView().Processor()->ReadHiddenText(), "");
}

// --- Hidden text layouts ---------------------------------------------------------------------

// Records the questions and gives one answer to all of them.
struct QuestionLog {
  bool answer = true;
  std::vector<HiddenTextQuestion> asked;
  // The lambda captures this, so the QuestionLog must outlive every call the session makes to it.
  // Each test keeps both in the same scope.
  std::function<bool(HiddenTextQuestion)> Answerer() {
    return [this](HiddenTextQuestion question) {
      asked.push_back(question);
      return answer;
    };
  }
};

TEST_F(SessionTest, AKeySealsTheTextAndOnlyThatKeyFindsIt) {
  Session writer;
  QuestionLog questions;
  writer.SetAskHiddenText(questions.Answerer());
  writer.SetKeyText("s3cret key");
  writer.PasteImage(Picture(60, 40, 1));
  writer.SetHiddenText("sealed words");
  writer.AddHiddenText();
  // With a key set, hiding text asks no question.
  EXPECT_TRUE(questions.asked.empty());
  // The classic reader sees no text of its own.
  EXPECT_NE(writer.WorkingView().Processor()->ReadHiddenText(), "sealed words");
  writer.AddToOutput();

  struct Reader {
    std::string key;
    HiddenLayout layout;
    std::string text;
  };
  // Only the exact key finds the protected text. A key that differs in its last character, and an
  // empty key, both find no layout.
  for (const Reader& reader : {Reader{"s3cret key", hlProtected, "sealed words"},
                               Reader{"s3cret kez", hlNone, ""}, Reader{"", hlNone, ""}}) {
    SCOPED_TRACE("key \"" + reader.key + "\"");
    Session session;
    session.SetKeyText(reader.key);
    // Pasting a picture reads its hidden text straight away, so FoundLayout and HiddenText can be
    // checked without a further command.
    session.PasteImage(writer.OutputList().ItemPicture(0));
    EXPECT_EQ(session.FoundLayout(), reader.layout);
    EXPECT_EQ(session.HiddenText(), reader.text);
  }
}

TEST_F(SessionTest, WithoutAKeyTheClassicLayoutIsWrittenOnlyWhenTheQuestionIsAnsweredYes) {
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    Session session;
    QuestionLog questions;
    questions.answer = answer;
    session.SetAskHiddenText(questions.Answerer());
    session.PasteImage(Picture(30, 20, 2));
    const std::vector<uint8_t> plain = WorkingPixels(session);
    session.SetHiddenText("in the clear");
    session.AddHiddenText();
    // With no key, hiding text asks hqNoKey exactly once. A no answer leaves the pixels untouched,
    // and a yes writes the classic layout.
    EXPECT_EQ(questions.asked, std::vector<HiddenTextQuestion>{hqNoKey});
    if (answer) {
      EXPECT_EQ(session.WorkingView().Processor()->ReadHiddenText(), "in the clear");
    } else {
      EXPECT_EQ(WorkingPixels(session), plain);
    }
  }
}

TEST_F(SessionTest, AClassicPictureIsReadAlsoWithAKeySet) {
  Session session;
  session.PasteImage(Picture(30, 20, 3));
  session.SetHiddenText("old style");
  session.AddHiddenText();
  session.AddToOutput();
  Session reader;
  reader.SetKeyText("any key");
  // The writer had no key, and its picture is read as classic even though the reader has a key
  // set.
  reader.PasteImage(session.OutputList().ItemPicture(0));
  EXPECT_EQ(reader.FoundLayout(), hlClassic);
  EXPECT_EQ(reader.HiddenText(), "old style");
}

TEST_F(SessionTest, ATextThatDoesNotFitIsRefusedAndChangesNothing) {
  // 31 x 17 pixels: 1581 carriers; the classic layout holds 189 bytes, the
  // protected one 1581 / 16 - 61 = 37.
  struct Case {
    std::string key;
    int64_t room;
  };
  // 31 * 17 pixels * 3 bytes gives 1581 carriers. The room differs by layout: 189 bytes with no
  // key and 37 bytes with a key.
  for (const Case& test : {Case{"", 189}, Case{"s3cret key", 37}}) {
    SCOPED_TRACE("key \"" + test.key + "\"");
    Session session;
    session.SetKeyText(test.key);
    session.PasteImage(Picture(31, 17, 4));
    EXPECT_EQ(session.HiddenTextRoom(), test.room);
    const std::vector<uint8_t> plain = WorkingPixels(session);
    // One byte more than the room is expected to throw HiddenTextTooLong, with the lengths and the
    // message given below.
    session.SetHiddenText(std::string(test.room + 1, 'x'));
    try {
      session.AddHiddenText();
      ADD_FAILURE() << "no refusal";
    } catch (const HiddenTextTooLong& error) {
      EXPECT_EQ(error.Length(), test.room + 1);
      EXPECT_EQ(error.Room(), test.room);
      EXPECT_EQ(std::string(error.what()), "The text has " + std::to_string(test.room + 1) +
                                               " bytes, but this picture can hold only " +
                                               std::to_string(test.room) +
                                               " bytes of hidden text. Nothing was hidden.");
    }
    // After the refusal, the pixels still match the plain picture.
    EXPECT_EQ(WorkingPixels(session), plain);

    // A text of exactly the room's length is accepted.
    const std::string full(test.room, 'y');
    session.SetHiddenText(full);
    session.AddHiddenText();
    // Encryption needs a key; a classic text hidden without one is still
    // read with one set.
    if (test.key.empty()) session.SetKeyText("a later key");
    // The text survives both ciphers' round trips.
    for (const CipherMode mode : {CipherMode::kStrong, CipherMode::kClassic}) {
      session.SetCipherModeSetting(mode);
      session.EncryptImage();
      session.SetHiddenText(std::string());
      // DecryptImage reports kDecrypted and refills the box with the full text in both modes.
      EXPECT_EQ(session.DecryptImage().result, DecryptResult::kDecrypted);
      EXPECT_EQ(session.HiddenText(), full);
    }
  }
}

TEST_F(SessionTest, HidingInAnEncryptedPictureAsksFirst) {
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    Session session;
    QuestionLog questions;
    questions.answer = answer;
    session.SetAskHiddenText(questions.Answerer());
    session.SetKeyText("k");
    session.PasteImage(Picture(40, 30, 5));
    session.EncryptImage();
    const std::vector<uint8_t> encrypted = WorkingPixels(session);
    session.SetHiddenText("too late");
    session.AddHiddenText();
    // Hiding text in a picture that is still encrypted asks hqEncryptedPicture. A yes changes the
    // encrypted pixels, and a no keeps them.
    EXPECT_EQ(questions.asked, std::vector<HiddenTextQuestion>{hqEncryptedPicture});
    EXPECT_EQ(WorkingPixels(session) == encrypted, !answer);
    // After decrypting, the picture is no longer encrypted: no question.
    session.DecryptImage();
    questions.asked.clear();
    session.AddHiddenText();
    EXPECT_TRUE(questions.asked.empty());
  }
}

TEST_F(SessionTest, TheBoxShowsAClassicTextUpToItsFirstZeroByte) {
  Session session;
  session.PasteImage(Picture(31, 17, 6));
  // Written past the picture's end: the header holds 200, the picture 189.
  session.WorkingView().Processor()->WriteHiddenText(std::string(200, 'z'));
  session.SetKeyText("k");
  session.EncryptImage();
  // The encrypt and decrypt round trip makes the session read the picture again and fill
  // FoundLayout and FoundPayload.
  session.DecryptImage();
  EXPECT_EQ(session.FoundLayout(), hlClassic);
  // The payload keeps all 200 bytes that the header claims, while the box shows only the 189 bytes
  // that the picture holds.
  EXPECT_EQ(session.FoundPayload()->bytes.size(), 200u);
  EXPECT_EQ(session.HiddenText(), std::string(189, 'z'));
}

TEST_F(SessionTest, AFileIsHiddenWithItsNameAndNeedsAKey) {
  Session session;
  session.PasteImage(Picture(64, 40, 7));
  // A file cannot be hidden without a key, and the attempt throws std::invalid_argument.
  EXPECT_THROW(session.AddHiddenFile("notes.txt", "abc"), std::invalid_argument);
  session.SetKeyText("file key");
  // The contents hold a zero byte, which the length-3 string keeps. This checks that file bytes
  // are not cut short at the zero.
  session.AddHiddenFile("notes.txt", std::string("a\0b", 3));
  session.EncryptImage();
  session.DecryptImage();
  EXPECT_EQ(session.FoundLayout(), hlProtected);
  ASSERT_TRUE(session.FoundPayload().has_value());
  EXPECT_EQ(*session.FoundPayload(), (HiddenPayload{hkFile, "notes.txt", std::string("a\0b", 3)}));
  // A hidden file fills FoundPayload but leaves the text box empty.
  EXPECT_EQ(session.HiddenText(), "");
  // 64 x 40 holds 419 bytes of text; a file's name and its length byte count too.
  EXPECT_THROW(session.AddHiddenFile("notes.txt", std::string(410, 'f')), HiddenTextTooLong);
  session.AddHiddenFile("notes.txt", std::string(409, 'f'));
}

TEST_F(SessionTest, UndoSnapshotsFollowTheSetting) {
  for (const bool undo : {true, false}) {
    Session session;
    session.SetUndoSnapshots(undo);
    session.SetKeyText("k");
    session.PasteImage(Picture(16, 16, 7));
    session.EncryptImage();
    // The processor keeps undo snapshots after an encrypt only when the setting is on.
    EXPECT_EQ(session.WorkingView().Processor()->HasUndoSnapshots(), undo);
  }
}

// --- Output list -------------------------------------------------------------------------

TEST_F(SessionTest, AddNumbersEveryItemAndDeletionLeavesGaps) {
  Session session;
  // The working view is empty at start, so Add puts nothing in the output list.
  session.AddToOutput();  // the view is cleared at start
  ThumbnailList& output = session.OutputList();
  EXPECT_EQ(output.ItemCount(), 0);

  session.PasteImage(Picture(10, 10, 1));
  session.AddToOutput();
  session.AddToOutput();
  // Each Add copies the view into a new output item with a numbered bottom caption, and selects
  // the new item.
  EXPECT_EQ(BottomCaptions(output), (std::vector<std::string>{"Output Image 1", "Output Image 2"}));
  EXPECT_EQ(output.BottomCaption(0).style, csTransparent);
  EXPECT_EQ(output.Selection(), std::vector<int>{1});

  output.Click(0);
  // Deleting item 0 leaves its number free. The add that follows gives captions 1 and 2 again.
  session.DeleteSelectedOutputImages();
  EXPECT_EQ(BottomCaptions(output), std::vector<std::string>{"Output Image 2"});
  session.AddToOutput();
  EXPECT_EQ(BottomCaptions(output), (std::vector<std::string>{"Output Image 1", "Output Image 2"}));

  output.ClearSelection();
  // With no selection, delete removes nothing.
  session.DeleteSelectedOutputImages();  // nothing selected: nothing goes
  EXPECT_EQ(output.ItemCount(), 2);
}

TEST_F(SessionTest, AddEncryptAddGivesPlainThenEncrypted) {
  Session session;
  session.SetKeyText("k");
  session.PasteImage(Picture(24, 9, 8));
  const std::vector<uint8_t> plain = WorkingPixels(session);
  session.AddToOutput();
  session.EncryptImage();
  const std::vector<uint8_t> encrypted = WorkingPixels(session);
  session.AddToOutput();
  ThumbnailList& output = session.OutputList();
  ASSERT_EQ(output.ItemCount(), 2);
  // Each Add copies the view as it is at that moment, so the first item stays plain after the
  // later encryption.
  EXPECT_EQ(PixelBytes(output.Item(0).picture), plain);
  EXPECT_EQ(PixelBytes(output.Item(1).picture), encrypted);
  EXPECT_NE(plain, encrypted);
}

TEST_F(SessionTest, CopyTakesTheCurrentOutputItemOnly) {
  Session session;
  // A new session has no output item, so there is nothing to copy.
  EXPECT_FALSE(session.CopySelectedImage().has_value());
  session.PasteImage(Picture(10, 10, 1));
  session.AddToOutput();
  session.PasteImage(Picture(14, 12, 2));
  session.AddToOutput();
  ThumbnailList& output = session.OutputList();
  output.Click(1);
  // After the CtrlClick, item 0 is current, so the copy takes that 10-wide item and not item 1.
  output.CtrlClick(0);
  const std::optional<PlatformBitmap> copy = session.CopySelectedImage();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->Width(), 10);
  // Pasted back it gives an item of the same size.
  session.PasteImage(*copy);
  EXPECT_EQ(session.InputList().BottomCaption(2).text, "Clipboard");
  EXPECT_EQ(session.WorkingView().Buffer()->Width(), 10);
  EXPECT_EQ(session.WorkingView().Buffer()->Height(), 10);

  // A CtrlClick on the current item deselects it, which leaves nothing to copy.
  output.CtrlClick(0);  // deselects the current item
  EXPECT_FALSE(session.CopySelectedImage().has_value());
}

// --- Save Images As -----------------------------------------------------------------------

class SaveTest : public SessionTest {
 protected:
  // Output items 0..3 of widths 10..13.
  void SetUp() override {
    // The base SetUp must run first, because it creates the folder that PathOf and the file checks
    // use.
    SessionTest::SetUp();
    for (int i = 0; i < 4; ++i) {
      session_.PasteImage(Picture(10 + i, 6, i));
      session_.AddToOutput();
    }
  }

  // Widths of the pictures in a file, as Open Image reads them.
  static std::vector<int> WidthsIn(const std::string& path) {
    Session reader;
    // Reading the file back through Open Image tests a save with the same engine that loads
    // pictures.
    reader.OpenImage(path);
    std::vector<int> widths;
    for (int i = 0; i < reader.InputList().ItemCount(); ++i)
      widths.push_back(reader.InputList().ItemPictureWidth(i));
    return widths;
  }

  std::vector<std::string> FilesInDir() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    // Directory iteration order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  Session session_;
};

TEST_F(SaveTest, TiffPagesFollowSelectionOrder) {
  ThumbnailList& output = session_.OutputList();
  output.Click(3);
  output.CtrlClick(1);
  output.CtrlClick(2);
  std::vector<int> positions;
  session_.SetOnProgressChanged([&] {
    if (session_.ProgressBar().visible) positions.push_back(session_.ProgressBar().position);
  });
  session_.SaveImagesAs(PathOf("a.tif"));
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"a.tif"});
  // A lowercase .tif path gives a single multi-page file whose pages follow the selection order 3,
  // 1, 2, that is widths 13, 11 and 12.
  EXPECT_EQ(WidthsIn(PathOf("a.tif")), (std::vector<int>{13, 11, 12}));
  // Three pages move the bar to 0, 33, 66 and then 100, and it stays out of sight after the save.
  EXPECT_EQ(positions, (std::vector<int>{0, 33, 66, 100}));
  EXPECT_FALSE(session_.ProgressBar().visible);
  EXPECT_EQ(session_.ProgressBar().maximum, 100);
}

TEST_F(SaveTest, OtherExtensionsWriteOneFilePerItemInListOrder) {
  struct SaveCase {
    const char* name;
    std::vector<std::string> files;
  };
  const SaveCase cases[] = {
      {"a.TIF", {"1_a.TIF", "2_a.TIF", "3_a.TIF"}},
      {"a.tiff", {"1_a.tiff", "2_a.tiff", "3_a.tiff"}},
      {"a.png", {"1_a.png", "2_a.png", "3_a.png"}},
  };
  ThumbnailList& output = session_.OutputList();
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied before each case, so FilesInDir shows only that case's files.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    output.Click(3);
    output.CtrlClick(1);
    output.CtrlClick(2);
    // .TIF, .tiff and .png each give one file per item, prefixed 1_, 2_, 3_ in list order, not in
    // selection order.
    session_.SaveImagesAs(PathOf(c.name));
    EXPECT_EQ(FilesInDir(), c.files);
    // Numbered in list order whatever the order of selection.
    for (size_t k = 0; k < c.files.size(); ++k) {
      // File k holds the item of width 11 + k, for example 1_a.png with width 11.
      EXPECT_EQ(WidthsIn(PathOf(c.files[k])), std::vector<int>{11 + static_cast<int>(k)});
    }
  }
}

TEST_F(SaveTest, OneSelectedItemGoesToThePathAndNoneWritesNothing) {
  ThumbnailList& output = session_.OutputList();
  output.Click(2);
  // A single selected item is written to the path as given, without a number prefix.
  session_.SaveImagesAs(PathOf("one.png"));
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"one.png"});
  EXPECT_EQ(WidthsIn(PathOf("one.png")), std::vector<int>{12});

  output.ClearSelection();
  // With no selection, the save writes nothing.
  session_.SaveImagesAs(PathOf("none.png"));
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"one.png"});
}

TEST_F(SaveTest, FailedSaveHidesTheProgressAndNamesTheFile) {
  session_.OutputList().Click(0);
  const std::string target = PathOf("no-such-folder/out.png");
  // A folder that does not exist makes the save throw IoError, and the bar is hidden afterwards.
  EXPECT_THROW(session_.SaveImagesAs(target), IoError);
  EXPECT_FALSE(session_.ProgressBar().visible);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SaveTest, SeveralFilesAppearTogetherOrNotAtAll) {
  ThumbnailList& output = session_.OutputList();
  SelectAll(output);
  // The third file's name is taken by a folder: nothing of the save stays,
  // and the file already there keeps its bytes.
  std::ofstream(PathOf("1_a.png")) << "old";
  // A folder named 3_a.png makes the third write fail, and the IoError names that path.
  fs::create_directory(PathOf("3_a.png"));
  try {
    session_.SaveImagesAs(PathOf("a.png"));
    ADD_FAILURE() << "no error";
  } catch (const IoError& error) {
    EXPECT_EQ(error.path(), PathOf("3_a.png"));
  }
  // Only the two entries that were there before remain, and 1_a.png keeps its old contents.
  EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"1_a.png", "3_a.png"}));
  std::ifstream old(PathOf("1_a.png"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
  EXPECT_FALSE(session_.ProgressBar().visible);
}

TEST_F(SaveTest, AFormatExtensionStandsForThePathsOwn) {
  ThumbnailList& output = session_.OutputList();
  SelectAll(output);
  // The second argument chooses the format, so extensionless paths are written as a multi-page
  // TIFF or a single PNG.
  session_.SaveImagesAs(PathOf("pages"), ".tif");
  EXPECT_EQ(WidthsIn(PathOf("pages")), (std::vector<int>{10, 11, 12, 13}));
  output.Click(1);
  session_.SaveImagesAs(PathOf("one"), ".png");
  EXPECT_EQ(WidthsIn(PathOf("one")), std::vector<int>{11});
  // An extension with no writer returns false and creates no file.
  EXPECT_FALSE(session_.SaveImagesAs(PathOf("x"), ".nowriter"));
  EXPECT_EQ(FilesInDir(), (std::vector<std::string>{"one", "pages"}));
}

TEST_F(SessionTest, PicturesHandedOnArriveUnchangedAndLeaveTheirOwnersEmpty) {
  Session session;
  PasteNumbered(session, 2);
  const std::vector<uint8_t> pixels = PixelBytes(*session.WorkingView().Buffer());
  session.InputList().Click(0);
  // Taking the current input item moves its picture into the view and leaves the item with width
  // 0.
  session.TakeCurrentInputItem();
  EXPECT_EQ(session.WorkingView().Buffer()->Width(), 10);
  EXPECT_EQ(session.InputList().Item(0).picture.Width(), 0);
  session.InputList().Click(1);
  session.TakeCurrentInputItem();
  // The second item's pixels reach the view unchanged. They were captured while it was the last
  // one pasted.
  EXPECT_EQ(WorkingPixels(session), pixels);
  // Moving the picture empties the view and gives one selected output item with the usual caption.
  session.MoveWorkingPictureToOutput();
  EXPECT_TRUE(session.WorkingView().IsEmpty());
  ASSERT_EQ(session.OutputList().ItemCount(), 1);
  EXPECT_EQ(PixelBytes(session.OutputList().Item(0).picture), pixels);
  EXPECT_EQ(session.OutputList().BottomCaption(0).text, "Output Image 1");
  EXPECT_EQ(session.OutputList().SelectionCount(), 1);
}

TEST_F(SaveTest, TargetsNameEveryFileASaveWouldWrite) {
  ThumbnailList& output = session_.OutputList();
  output.Click(3);
  output.CtrlClick(1);
  struct TargetCase {
    const char* name;
    std::vector<std::string> targets;
  };
  const TargetCase cases[] = {
      {"a.tif", {"a.tif"}},
      {"a.png", {"1_a.png", "2_a.png"}},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> expected;
    for (const std::string& name : c.targets) expected.push_back(PathOf(name));
    // SaveTargets lists the paths a save would write without writing them: one .tif path, or one
    // numbered file per selected item.
    EXPECT_EQ(session_.SaveTargets(PathOf(c.name)), expected);
  }
  output.Click(2);
  // One selected item maps to the path as given, and no selection maps to an empty list for either
  // extension.
  EXPECT_EQ(session_.SaveTargets(PathOf("b.png")), std::vector<std::string>{PathOf("b.png")});
  output.ClearSelection();
  EXPECT_TRUE(session_.SaveTargets(PathOf("b.png")).empty());
  EXPECT_TRUE(session_.SaveTargets(PathOf("b.tif")).empty());
}

TEST_F(SaveTest, AddedItemsStayUnsavedUntilWritten) {
  ThumbnailList& output = session_.OutputList();
  // All four items added in SetUp count as unsaved.
  EXPECT_EQ(session_.UnsavedOutputCount(), 4);
  output.Click(0);
  output.CtrlClick(2);
  session_.SaveImagesAs(PathOf("pair.tif"));
  EXPECT_EQ(session_.UnsavedOutputCount(), 2);
  output.Click(1);
  session_.SaveImagesAs(PathOf("one.png"));
  EXPECT_EQ(session_.UnsavedOutputCount(), 1);
  // A failed write leaves the item unsaved.
  output.Click(3);
  // The write to a folder that does not exist fails, and item 3 stays unsaved.
  EXPECT_THROW(session_.SaveImagesAs(PathOf("no-such-folder/x.png")), IoError);
  EXPECT_EQ(session_.UnsavedOutputCount(), 1);
  // Add selects the new item, so the delete that follows removes exactly it, bringing the count
  // back to 1.
  session_.AddToOutput();
  EXPECT_EQ(session_.UnsavedOutputCount(), 2);
  session_.DeleteSelectedOutputImages();
  EXPECT_EQ(session_.UnsavedOutputCount(), 1);
}

TEST_F(SaveTest, CancelledSaveLeavesNoFile) {
  ThumbnailList& output = session_.OutputList();
  SelectAll(output);
  int calls = 0;
  session_.SetOnProgressChanged([&] {
    // The cancel is requested on the second visible progress report. The .tif save throws IoError
    // and leaves no file, and all four items stay unsaved.
    if (session_.ProgressBar().visible && ++calls == 2) session_.RequestCancel();
  });
  EXPECT_THROW(session_.SaveImagesAs(PathOf("all.tif")), IoError);
  EXPECT_TRUE(session_.CancelRequested());
  EXPECT_FALSE(fs::exists(PathOf("all.tif")));
  EXPECT_EQ(session_.UnsavedOutputCount(), 4);

  // Several files: the bar moves after each file, and a cancel stops the
  // save between files; as several files appear together or not at all,
  // none of them remains.
  std::vector<int> positions;
  session_.SetOnProgressChanged([&] {
    if (!session_.ProgressBar().visible) return;
    positions.push_back(session_.ProgressBar().position);
    // Four files move the bar by 25 each, so the cancel comes after the first file. The save
    // returns false and none of the files remain.
    if (session_.ProgressBar().position == 25) session_.RequestCancel();
  });
  EXPECT_FALSE(session_.SaveImagesAs(PathOf("each.png")));
  EXPECT_TRUE(FilesInDir().empty());
  EXPECT_EQ(session_.UnsavedOutputCount(), 4);
  EXPECT_EQ(positions.back(), 25);
}

TEST_F(SaveTest, EmptyOutputListDoesNotTouchTheProgressBar) {
  Session empty;
  int changes = 0;
  empty.SetOnProgressChanged([&] { ++changes; });
  // An empty output list writes nothing and never changes the progress bar.
  empty.SaveImagesAs(PathOf("x.tif"));
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(fs::exists(PathOf("x.tif")));
}

// --- Key --------------------------------------------------------------------------------------

TEST_F(SessionTest, GeneratedKeysHaveSixteenDistinctKeyCharacters) {
  Session session;
  session.GenerateKey();
  const std::string first = session.KeyText();
  session.GenerateKey();
  for (const std::string& key : {first, session.KeyText()}) {
    ASSERT_EQ(key.size(), 16u);
    for (size_t i = 0; i < key.size(); ++i) {
      // Every character must come from KeyCharacters.
      EXPECT_NE(KeyCharacters.find(key[i]), std::string_view::npos);
      // If find returns i, no earlier position holds the same character, so the 16 characters are
      // all distinct.
      EXPECT_EQ(key.find(key[i]), i) << "repeated character in " << key;
    }
  }
}

TEST_F(SessionTest, KeyFilesRoundTripAndFailuresKeepTheKey) {
  Session session;
  // Saving with an empty key writes no file.
  session.SaveKey(PathOf("empty-key.txt"));  // empty key: nothing written
  EXPECT_FALSE(fs::exists(PathOf("empty-key.txt")));

  session.SetKeyText("abc");
  session.SaveKey(PathOf("key.txt"));
  // The key "abc" is expected to be written as a 5-byte file and read back by OpenKey.
  EXPECT_EQ(fs::file_size(PathOf("key.txt")), 5u);
  session.SetKeyText("other");
  session.OpenKey(PathOf("key.txt"));
  EXPECT_EQ(session.KeyText(), "abc");

  std::ofstream(PathOf("blank.txt")).close();
  // An empty file and a missing file both throw KeyFileError, and the key stays "abc".
  EXPECT_THROW(session.OpenKey(PathOf("blank.txt")), KeyFileError);
  EXPECT_THROW(session.OpenKey(PathOf("missing.txt")), KeyFileError);
  EXPECT_EQ(session.KeyText(), "abc");
  // Saving the key into a folder that does not exist throws KeyFileError.
  EXPECT_THROW(session.SaveKey(PathOf("no-folder/key.txt")), KeyFileError);
}

}  // namespace
}  // namespace quorrel
