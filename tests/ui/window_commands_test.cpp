// The window's questions before loss, its messages, the enabled states of
// its commands, the scrolling of the input list and the commands that run
// on the worker thread, through the real widgets and the scripted stand-ins.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/ui/about_box.h"
#include "app/ui/bitmap_conversion.h"
#include "app/ui/secret_form.h"
#include "app/ui/tall_button.h"
#include "app/ui/thumbnail_list_widget.h"
#include "support/image_fixtures.h"
#include "ui_stand_ins.h"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;
using fixtures::TiffPage;
using fixtures::WriteTiff;

// Turns the fixture's std::string paths into the QString that the chooser and the message texts
// use.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Spoils the checksum of the first IDAT chunk of a PNG file.
void DamageIdatChecksum(const std::string& path) {
  // The four bytes before "IDAT" hold the chunk's big-endian length. The checksum begins after the
  // four-byte type plus that many data bytes. If "IDAT" were found at offset 37 with a length of
  // 20, the byte at 37 + 4 + 20 = 61 would be changed. Any nonzero XOR mask alters that byte.
  fixtures::ByteVector bytes = fixtures::ReadBytes(path);
  const std::string type = "IDAT";
  const auto at = std::search(bytes.begin(), bytes.end(), type.begin(), type.end());
  ASSERT_NE(at, bytes.end());
  const size_t start = static_cast<size_t>(at - bytes.begin());
  ASSERT_GE(start, 4u);
  const size_t length = (size_t{bytes[start - 4]} << 24) | (size_t{bytes[start - 3]} << 16) |
                        (size_t{bytes[start - 2]} << 8) | bytes[start - 1];
  ASSERT_LT(start + 4 + length, bytes.size());
  bytes[start + 4 + length] ^= 0x5A;
  fixtures::WriteBytes(path, bytes);
}

class WindowCommandsTest : public ::testing::Test {
 protected:
  // A new window is built for each test, so no state carries over between tests.
  void SetUp() override {
    window_ = std::make_unique<SecretForm>(stand_ins_.Services());
    window_->show();
    // The tests that follow click and activate the window, which needs the window to be shown on
    // screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  Session& session() { return window_->session(); }
  ThumbnailList& input() { return session().InputList(); }
  ThumbnailList& output() { return session().OutputList(); }
  // The button is looked up by its object name. The result is null when no button has that name.
  QToolButton* Button(const char* name) { return window_->button(QString::fromLatin1(name)); }
  QString Status() { return window_->statusLine()->text(); }
  std::vector<testing_ui::Message>& Messages() { return stand_ins_.reporter.messages; }

  // Clicks without waiting: the command may still run afterwards.
  void Press(const char* name) {
    QToolButton* widget = Button(name);
    ASSERT_NE(widget, nullptr) << name;
    QTest::mouseClick(widget, Qt::LeftButton);
  }
  void Click(const char* name) {
    Press(name);
    WaitForCommand();
  }
  void WaitForCommand() {
    // Polls at most 6000 times, 5 ms apart, which is about 30 seconds. qWait keeps the event loop
    // turning, so the worker's results can reach the window.
    for (int turn = 0; turn < 6000 && window_->CommandRunning(); ++turn) QTest::qWait(5);
    ASSERT_FALSE(window_->CommandRunning()) << "the command did not end";
  }

  std::string Tiff(const std::string& name, int pages, int width = 8, int height = 8) {
    std::vector<TiffPage> list;
    for (int k = 0; k < pages; ++k) list.push_back(TiffPage{width, height, 8, k + 1, 72});
    const std::string path = dir_.File(name);
    WriteTiff(path, list);
    return path;
  }
  void Open(const std::string& path) {
    stand_ins_.chooser.Answer(Q(path));
    Click("bt_OpenImage");
  }
  // Output items of each page of a new TIFF, all unsaved.
  void AddOutputs(int count, int size = 8) {
    Open(Tiff("pages.tif", count, size, size));
    // Each page is made current and then added, so the output list ends up holding count unsaved
    // items.
    for (int k = 0; k < count; ++k) {
      ClickCell(window_->inputList(), k);
      Click("bt_AddToOutput");
    }
  }
  void ClickCell(ThumbnailListWidget* list, int index, Qt::KeyboardModifiers modifiers = {}) {
    // The list is scrolled first so that the centre of the cell lies inside the viewport when it
    // is clicked.
    list->ScrollToItem(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->CellRect(index).center());
  }
  bool CellWhollyVisible(ThumbnailListWidget* list, int index) {
    // The whole cell, not just part of it, must lie within the viewport.
    return list->viewport()->rect().contains(list->CellRect(index));
  }

  TempDir dir_;
  testing_ui::StandIns stand_ins_;
  std::unique_ptr<SecretForm> window_;
};

// --- Ask before loss ---------------------------------------------------------------

TEST_F(WindowCommandsTest, SaveAsAsksBeforeReplacingAndNamesTheFile) {
  AddOutputs(1);
  const std::string target = dir_.File("kept.png");
  fixtures::WriteBytes(target, {'o', 'l', 'd'});

  // Filter index 4 is PNG in the save filter order.
  stand_ins_.chooser.Answer(Q(target), 4);
  Click("bt_SaveAs");  // no answer queued: the question's default is no
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(Messages()[0].question);
  EXPECT_TRUE(Messages()[0].text.contains(Q(target))) << Messages()[0].text.toStdString();
  // The answer was no, so the old three bytes remain.
  EXPECT_EQ(fixtures::ReadBytes(target), (fixtures::ByteVector{'o', 'l', 'd'}));
  EXPECT_EQ(Status(), QStringLiteral("Nothing saved"));
  EXPECT_EQ(session().UnsavedOutputCount(), 1);

  stand_ins_.reporter.answers.push_back(true);
  stand_ins_.chooser.Answer(Q(target), 4);
  Click("bt_SaveAs");
  EXPECT_EQ(Messages().size(), 2u);
  // More than three bytes shows that the file was replaced.
  EXPECT_GT(fs::file_size(target), 3u);
  EXPECT_EQ(Status(), QStringLiteral("Saved kept.png"));
  EXPECT_EQ(session().UnsavedOutputCount(), 0);

  // A new name asks nothing.
  stand_ins_.chooser.Answer(Q(dir_.File("fresh.png")), 4);
  Click("bt_SaveAs");
  // The message count stays at 2, so no question was asked for the new name.
  EXPECT_EQ(Messages().size(), 2u);
  EXPECT_TRUE(fs::exists(dir_.File("fresh.png")));
}

TEST_F(WindowCommandsTest, SaveOfSeveralListsEveryFileItWouldReplace) {
  AddOutputs(3);
  ClickCell(window_->outputList(), 0);
  // A Ctrl-click adds the third item to the selection, giving two selected items.
  ClickCell(window_->outputList(), 2, Qt::ControlModifier);
  fixtures::WriteBytes(dir_.File("1_x.bmp"), {'a'});
  fixtures::WriteBytes(dir_.File("2_x.bmp"), {'b'});
  // Index 5 is the Windows bitmap filter. Saving several pictures numbers the names 1_ and 2_ by
  // their place among the selected items.
  stand_ins_.chooser.Answer(Q(dir_.File("x.bmp")), 5);
  Click("bt_SaveAs");
  ASSERT_EQ(Messages().size(), 1u);
  const QString question = Messages()[0].text;
  EXPECT_TRUE(question.contains(Q(dir_.File("1_x.bmp"))) && question.contains(Q(dir_.File("2_x.bmp"))))
      << question.toStdString();
  EXPECT_TRUE(question.startsWith(QStringLiteral("These 2 files exist already"))) << question.toStdString();
  // With no answer queued, the existing files stay at one byte each.
  EXPECT_EQ(fs::file_size(dir_.File("1_x.bmp")), 1u);
  EXPECT_EQ(fs::file_size(dir_.File("2_x.bmp")), 1u);
}

TEST_F(WindowCommandsTest, EveryWayOfQuittingAsksWhileOutputPicturesAreUnsaved) {
  struct QuitCase {
    const char* name;
    std::function<void()> quit;
  };
  // Each of the three routes must go through the same question.
  const QuitCase cases[] = {
      {"Exit", [this] { Click("bt_Exit"); }},
      {"Ctrl+Q", [this] { QTest::keyClick(window_.get(), Qt::Key_Q, Qt::ControlModifier); }},
      {"window close", [this] { window_->close(); }},
  };
  AddOutputs(2);
  for (const QuitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Messages().clear();
    window_->activateWindow();
    c.quit();  // answered no
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_TRUE(Messages()[0].question);
    EXPECT_TRUE(Messages()[0].text.contains(QStringLiteral("2 pictures"))) << Messages()[0].text.toStdString();
    EXPECT_TRUE(window_->isVisible());
    // The input list was not cleared by the refused quit.
    EXPECT_EQ(input().ItemCount(), 2);
  }
  // Saved, nothing asks.
  ClickCell(window_->outputList(), 0);
  ClickCell(window_->outputList(), 1, Qt::ControlModifier);
  // Filter index 2 is TIFF, so both pictures go into a single file and nothing is left unsaved.
  stand_ins_.chooser.Answer(Q(dir_.File("both.tif")), 2);
  Click("bt_SaveAs");
  Messages().clear();
  Click("bt_Exit");
  EXPECT_TRUE(Messages().empty());
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(WindowCommandsTest, QuitWithYesCloses) {
  AddOutputs(1);
  // The queued yes lets the quit go ahead.
  stand_ins_.reporter.answers.push_back(true);
  Click("bt_Exit");
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(WindowCommandsTest, DeletingUnsavedOutputPicturesAsks) {
  AddOutputs(2);
  Click("bt_DeleteOutputImages");  // answered no
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(Messages()[0].question);
  EXPECT_EQ(output().ItemCount(), 2);
  EXPECT_EQ(Status(), QStringLiteral("Nothing deleted"));
  stand_ins_.reporter.answers.push_back(true);
  Click("bt_DeleteOutputImages");
  // Only one of the two items goes, so Delete acts on fewer than all the output pictures.
  EXPECT_EQ(output().ItemCount(), 1);
  EXPECT_EQ(Status(), QStringLiteral("Deleted 1 picture from the output list"));
}

// --- Say what happened -------------------------------------------------------------------

TEST_F(WindowCommandsTest, OpenSaysWhatAFileGave) {
  fixtures::WriteBytes(dir_.File("notes.txt"), {'h', 'e', 'l', 'l', 'o'});
  // A PNG file made of only its opening bytes, without picture data.
  const fixtures::ByteVector png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  fixtures::WriteBytes(dir_.File("cut.png"), png);
  const std::string damaged = Tiff("damaged.tif", 3);
  // Page index 2, which is the third page, is spoiled, so only the first two pages can be read.
  fixtures::DamageTiffPage(damaged, 2);
  struct OpenCase {
    std::string path;
    int added;
    QString status;
    QString warning_start;
  };
  const OpenCase cases[] = {
      {dir_.File("notes.txt"), 0, "Opened notes.txt: 0 pictures", "\"notes.txt\" holds no picture"},
      {dir_.File("cut.png"), 1, "Opened cut.png: 1 picture", "\"cut.png\" is damaged: 1 picture could not be decoded and is kept as grey placeholder"},
      {damaged, 2, "Opened damaged.tif: 2 pictures", "\"damaged.tif\" is damaged: only its first 2 pictures"},
      {Tiff("fine.tif", 2), 2, "Opened fine.tif: 2 pictures", ""},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.path);
    Messages().clear();
    const int before = input().ItemCount();
    Open(c.path);
    // The item count is measured as a difference because the cases add to the same list.
    EXPECT_EQ(input().ItemCount() - before, c.added);
    EXPECT_EQ(Status(), c.status);
    if (c.warning_start.isEmpty()) {
      EXPECT_TRUE(Messages().empty());
    } else {
      ASSERT_EQ(Messages().size(), 1u);
      EXPECT_FALSE(Messages()[0].error);
      EXPECT_TRUE(Messages()[0].text.startsWith(c.warning_start)) << Messages()[0].text.toStdString();
    }
  }
}

// The warning of a failed or partly failed Open ends with what the decoder
// found wrong, the picture's number first in a file of several.
TEST_F(WindowCommandsTest, OpenWarningGivesTheDecodersReason) {
  const std::string crc = dir_.File("crc.png");
  fixtures::WritePng(crc, 8, 8, fixtures::PngKind::kRgb);
  DamageIdatChecksum(crc);
  const std::string damaged = Tiff("third.tif", 3);
  fixtures::DamageTiffPage(damaged, 2);
  const std::string cut_gif = dir_.File("cut.gif");
  fixtures::WriteGif(cut_gif, 4, 4, {{0, 0, 0}, {255, 255, 255}}, 0,
                     {fixtures::GifFrame{0, 0, 4, 4, 0, -1, std::vector<uint8_t>(16, 1)},
                      fixtures::GifFrame{0, 0, 4, 4, 0, -1, std::vector<uint8_t>(16, 0)}});
  fixtures::ByteVector gif = fixtures::ReadBytes(cut_gif);
  // Dropping the last six bytes cuts off the second frame's data.
  gif.resize(gif.size() - 6);  // the second frame's data ends early
  fixtures::WriteBytes(cut_gif, gif);
  struct ReasonCase {
    std::string path;
    QString warning_start;
    QString reason_start;
  };
  const ReasonCase cases[] = {
      {crc, "\"crc.png\" is damaged: 1 picture could not be decoded and is kept as grey placeholder.",
       "PNG: IDAT: CRC error"},
      {damaged, "\"third.tif\" is damaged: only its first 2 pictures could be read; the rest was left out.",
       "picture 3 of 3: TIFF: "},
      {cut_gif, "\"cut.gif\" is damaged: only its first 1 picture could be read; the rest was left out.",
       "picture 2 of 2: GIF: frame 2"},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.path);
    Messages().clear();
    Open(c.path);
    ASSERT_EQ(Messages().size(), 1u);
    const QString text = Messages()[0].text;
    const QStringList lines = text.split(u'\n');
    // The warning is exactly two lines: the summary first, then the decoder's reason.
    ASSERT_EQ(lines.size(), 2) << text.toStdString();
    EXPECT_EQ(lines[0], c.warning_start);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Reason: ") + c.reason_start)) << text.toStdString();
  }
}

TEST_F(WindowCommandsTest, CommandsThatFindNothingToDoSaySo) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("words"));
  Click("bt_PasteToInputPalette");
  EXPECT_EQ(Status(), QStringLiteral("Nothing to paste: the clipboard holds text, not a picture"));
  clipboard->clear();
  Click("bt_PasteToInputPalette");
  EXPECT_EQ(Status(), QStringLiteral("Nothing to paste: the clipboard is empty"));
  EXPECT_EQ(input().ItemCount(), 0);

  // Disabled on an empty window; a handler reached anyway says why.
  struct EmptyCase {
    // A pointer to a member handler lets one loop call each handler directly on the window.
    void (SecretForm::*handler)();
    const char* status;
  };
  const EmptyCase empty[] = {
      {&SecretForm::bt_CryptClick, "Nothing to work on: open or paste a picture first"},
      {&SecretForm::bt_DecryptImageClick, "Nothing to work on: open or paste a picture first"},
      {&SecretForm::bt_AddHiddenClick, "Nothing to work on: open or paste a picture first"},
      {&SecretForm::bt_AddToOutputClick, "Nothing to work on: open or paste a picture first"},
      {&SecretForm::bt_SaveAsClick, "Nothing to do: the output list is empty (use Add first)"},
      {&SecretForm::bt_CopyFromOutputPaletteClick, "Nothing to do: the output list is empty (use Add first)"},
      {&SecretForm::bt_DeleteInputImagesClick, "Nothing to remove: the input list is empty"},
  };
  for (const EmptyCase& c : empty) {
    SCOPED_TRACE(c.status);
    // Clearing the status first ensures that each case sees only the text its own handler sets.
    window_->ShowStatus(QString());
    (window_.get()->*c.handler)();
    WaitForCommand();
    EXPECT_EQ(Status(), QString::fromLatin1(c.status));
  }
  // None of these handlers opened a file dialog.
  EXPECT_TRUE(stand_ins_.chooser.requests.empty());

  // Nothing selected in the output list: Save and Copy say so, no dialog.
  AddOutputs(1);
  ClickCell(window_->outputList(), 0, Qt::ControlModifier);  // deselects the only item
  ASSERT_EQ(output().SelectionCount(), 0);
  const size_t requests = stand_ins_.chooser.requests.size();
  // Delete needs a selection as well, so it gives the same message.
  for (const char* button : {"bt_SaveAs", "bt_CopyFromOutputPalette", "bt_DeleteOutputImages"}) {
    SCOPED_TRACE(button);
    window_->ShowStatus(QString());
    Click(button);
    EXPECT_EQ(Status(), QStringLiteral("Nothing selected: click an output picture first"));
  }
  // No new file dialog was asked for, and the one item remains.
  EXPECT_EQ(stand_ins_.chooser.requests.size(), requests);
  EXPECT_EQ(output().ItemCount(), 1);
}

TEST_F(WindowCommandsTest, CommandsThatWorkedConfirmInTheStatusBar) {
  // The 64 × 48 size returns later in the paste status, because Copy puts the working picture on
  // the clipboard.
  Open(Tiff("scan.tif", 3, 64, 48));
  session().SetKeyText("Red Sky");
  QTest::keyClicks(window_->edit1(), QStringLiteral("note"));
  struct Step {
    const char* button;
    const char* status;
  };
  // The order matters: hidden text is added before encryption, decryption undoes it, and Paste
  // reads what Copy just placed on the clipboard.
  for (const Step& step : {Step{"bt_AddHidden", "Hidden text added"}, Step{"bt_Crypt", "Picture encrypted"},
                           Step{"bt_DecryptImage", "Picture decrypted"}, Step{"bt_RemoveHiddenText", "Hidden text removed"},
                           Step{"bt_AddToOutput", "Added Output Image 1"},
                           Step{"bt_CopyFromOutputPalette", "Picture copied to the clipboard"},
                           Step{"bt_PasteToInputPalette", "Pasted a picture of 64 x 48 pixels"}}) {
    SCOPED_TRACE(step.button);
    Click(step.button);
    EXPECT_EQ(Status(), QString::fromLatin1(step.status));
  }
  // Together with the earlier Add, the output list now holds three items. A shift-click selects
  // all three.
  for (int k = 0; k < 2; ++k) Click("bt_AddToOutput");
  ClickCell(window_->outputList(), 0);
  ClickCell(window_->outputList(), 2, Qt::ShiftModifier);
  stand_ins_.chooser.Answer(Q(dir_.File("out.png")), 4);
  Click("bt_SaveAs");
  // PNG holds one picture per file, so three selected items give three files.
  EXPECT_EQ(Status(), QStringLiteral("Saved 3 files"));
  stand_ins_.chooser.Answer(Q(dir_.File("all.tif")), 2);
  Click("bt_SaveAs");
  // TIFF holds several pages, so the same three items give a single file.
  EXPECT_EQ(Status(), QStringLiteral("Saved all.tif"));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(WindowCommandsTest, StatusLineAndListCaptionsAreDarkOnTheLightWindow) {
  const QColor text = window_->statusLine()->palette().color(QPalette::WindowText);
  // A lightness below 100 keeps the text readable against the light window.
  EXPECT_LT(text.lightness(), 100);
  // The tall Add button draws its picture and word together in its middle.
  auto* add = dynamic_cast<TallButton*>(Button("bt_AddToOutput"));
  ASSERT_NE(add, nullptr);
  const QRect content = add->ContentRect();
  EXPECT_LT(content.height(), 60);
  // The content must be centred vertically within 2 pixels of the button's middle.
  EXPECT_NEAR(content.center().y(), add->height() / 2, 2);
}

// --- Enabled states ------------------------------------------------------------------------

TEST_F(WindowCommandsTest, ButtonsAndShortcutsAreEnabledOnlyWhenTheyCanAct) {
  auto enabled = [this](const char* name) { return Button(name)->isEnabled(); };
  for (const char* name : {"bt_OpenImage", "bt_PasteToInputPalette", "bt_Key", "bt_Help", "bt_About", "bt_Exit"}) {
    EXPECT_TRUE(enabled(name)) << name;
  }
  const char* needs_picture[] = {"bt_Crypt", "bt_DecryptImage", "bt_RemoveHiddenText", "bt_AddToOutput"};
  const char* needs_output[] = {"bt_SaveAs", "bt_CopyFromOutputPalette", "bt_DeleteOutputImages"};
  for (const char* name : needs_picture) EXPECT_FALSE(enabled(name)) << name;
  for (const char* name : needs_output) EXPECT_FALSE(enabled(name)) << name;
  EXPECT_FALSE(enabled("bt_DeleteInputImages"));
  EXPECT_FALSE(enabled("bt_AddHidden"));
  // The shortcut of a disabled button does nothing.
  window_->activateWindow();
  // Ctrl+Shift+S is sent while Save is disabled. No dialog request proves that the shortcut was
  // ignored.
  QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(stand_ins_.chooser.requests.empty());

  Open(Tiff("scan.tif", 1));
  for (const char* name : needs_picture) EXPECT_TRUE(enabled(name)) << name;
  EXPECT_TRUE(enabled("bt_DeleteInputImages"));
  EXPECT_FALSE(enabled("bt_AddHidden"));  // no text to hide yet
  QTest::keyClicks(window_->edit1(), QStringLiteral("x"));
  // A single typed character is enough to enable Add Hidden, and clearing the field disables it
  // again.
  EXPECT_TRUE(enabled("bt_AddHidden"));
  window_->edit1()->clear();
  EXPECT_FALSE(enabled("bt_AddHidden"));

  Click("bt_AddToOutput");
  for (const char* name : needs_output) EXPECT_TRUE(enabled(name)) << name;
  // The queued cancel closes the save dialog at once, so the shortcut's effect is seen only in the
  // request count.
  stand_ins_.chooser.Cancel();
  window_->activateWindow();
  QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(stand_ins_.chooser.requests.size(), 2u);  // the open and this save

  ClickCell(window_->inputList(), 0);
  // Deleting the only input item disables every command that needs a picture. The output commands
  // stay enabled because the output list still has an item.
  Click("bt_DeleteInputImages");
  EXPECT_FALSE(enabled("bt_DeleteInputImages"));
  for (const char* name : needs_picture) EXPECT_FALSE(enabled(name)) << name;
  for (const char* name : needs_output) EXPECT_TRUE(enabled(name)) << name;
}

// --- Scrolling -----------------------------------------------------------------------------

TEST_F(WindowCommandsTest, OpenPasteAndDropScrollTheInputListToTheNewCurrentItem) {
  ThumbnailListWidget* list = window_->inputList();
  Open(Tiff("many.tif", 8));
  // The eight pages become items 0 to 7, and the last one opened is current.
  ASSERT_EQ(input().CurrentItem(), 7);
  EXPECT_GT(list->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(CellWhollyVisible(list, 7));

  // Each step starts scrolled to the top, so it must scroll down by itself.
  list->verticalScrollBar()->setValue(0);
  QImage picture(20, 10, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QGuiApplication::clipboard()->setImage(picture);
  Click("bt_PasteToInputPalette");
  ASSERT_EQ(input().CurrentItem(), 8);
  EXPECT_TRUE(CellWhollyVisible(list, 8));

  list->verticalScrollBar()->setValue(0);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(Q(Tiff("one.tif", 1))), QUrl::fromLocalFile(Q(Tiff("dropped.tif", 2)))});
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // The enter event goes first, so the viewport accepts the drag before the drop arrives.
  QApplication::sendEvent(list->viewport(), &enter);
  QApplication::sendEvent(list->viewport(), &drop);
  WaitForCommand();
  // There are 8 + 1 + 1 + 2 = 12 items, so the last one, index 11, is current.
  ASSERT_EQ(input().CurrentItem(), 11);
  EXPECT_TRUE(CellWhollyVisible(list, 11));
  // One busy spell for the files opened one after another, and it is over.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// --- Off the window's thread ----------------------------------------------------------------

TEST_F(WindowCommandsTest, LoadRunsWhileTheEventLoopTurnsWithPerPageProgress) {
  const std::string path = Tiff("long.tif", 12, 256, 256);
  int ticks = 0;
  QTimer timer;
  timer.setInterval(0);
  // An interval of 0 fires on each turn of the event loop, so any tick shows that the loop ran
  // while the file was loading.
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start();
  // The spy records every value the progress bar takes during the load.
  QSignalSpy values(window_->progressBar(), &QProgressBar::valueChanged);
  stand_ins_.chooser.Answer(Q(path));
  Press("bt_OpenImage");
  // The click has returned while the file is still being read: the window
  // is busy but its event loop goes on.
  EXPECT_TRUE(window_->CommandRunning());
  // With no override cursor, Arrow is used for the comparison, so the check fails instead of
  // dereferencing null.
  EXPECT_EQ(QApplication::overrideCursor() != nullptr ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor,
            Qt::BusyCursor);
  EXPECT_FALSE(Button("bt_OpenImage")->isEnabled());
  EXPECT_FALSE(Button("bt_Exit")->isEnabled());
  EXPECT_TRUE(window_->cancelButton()->isVisible());
  EXPECT_EQ(Status(), QStringLiteral("Loading Images..."));
  // No page read yet: the bar shows that it works rather than a standing 0.
  EXPECT_TRUE(window_->progressBar()->isVisible());
  // A range whose minimum equals its maximum makes the bar show a busy indicator instead of a
  // value.
  EXPECT_EQ(window_->progressBar()->maximum(), window_->progressBar()->minimum());
  WaitForCommand();
  timer.stop();
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(input().ItemCount(), 12);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(window_->cancelButton()->isVisible());
  EXPECT_TRUE(Button("bt_OpenImage")->isEnabled());
  // The bar went through the pages, not straight to the end.
  std::vector<int> seen;
  for (const QList<QVariant>& value : values) seen.push_back(value.at(0).toInt());
  // At least one value strictly between 0 and 100 shows that progress was reported page by page.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int v) { return v > 0 && v < 100; }));
}

TEST_F(WindowCommandsTest, CancelledLoadAddsNothing) {
  Open(Tiff("first.tif", 1));
  // Forty pages of 256 × 256 keep the load running long enough for the cancel click to land.
  const std::string path = Tiff("long.tif", 40, 256, 256);
  stand_ins_.chooser.Answer(Q(path));
  Press("bt_OpenImage");
  ASSERT_TRUE(window_->cancelButton()->isVisible());
  QTest::mouseClick(window_->cancelButton(), Qt::LeftButton);
  WaitForCommand();
  // Only the single page of the first file remains.
  EXPECT_EQ(input().ItemCount(), 1);
  EXPECT_EQ(Status(), QStringLiteral("Open Image cancelled: nothing was added from long.tif"));
  EXPECT_FALSE(window_->progressBar()->isVisible());
  EXPECT_TRUE(Messages().empty());
  // The window goes on as before.
  Open(Tiff("next.tif", 2));
  EXPECT_EQ(input().ItemCount(), 3);
}

TEST_F(WindowCommandsTest, CancelledTiffSaveLeavesNoFile) {
  // Six outputs of 800 × 800 keep the TIFF save busy long enough for it to be cancelled.
  AddOutputs(6, 800);
  ClickCell(window_->outputList(), 0);
  ClickCell(window_->outputList(), 5, Qt::ShiftModifier);
  const std::string target = dir_.File("pages-out.tif");
  stand_ins_.chooser.Answer(Q(target), 2);
  Press("bt_SaveAs");
  ASSERT_TRUE(window_->cancelButton()->isVisible());
  QTest::mouseClick(window_->cancelButton(), Qt::LeftButton);
  WaitForCommand();
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(Status(), QStringLiteral("Save cancelled: nothing was written"));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(session().UnsavedOutputCount(), 6);
  // No file in the folder has a name containing "pages-out", so no partly written or side file
  // remains either.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().string().find("pages-out"), std::string::npos) << entry.path();
  }
}

TEST_F(WindowCommandsTest, EncryptionOfALargePictureRunsOffTheWindowThread) {
  Open(Tiff("big.tif", 1, 1200, 900));
  session().SetKeyText("Red Sky");
  const QImage plain = BufferToQImage(*session().WorkingView().Buffer());
  Press("bt_Crypt");
  EXPECT_TRUE(window_->CommandRunning());
  EXPECT_FALSE(Button("bt_DecryptImage")->isEnabled());
  // Encryption offers no cancel button, yet it still runs off the window's thread.
  EXPECT_FALSE(window_->cancelButton()->isVisible());
  WaitForCommand();
  EXPECT_NE(BufferToQImage(*session().WorkingView().Buffer()), plain);
  EXPECT_EQ(Status(), QStringLiteral("Picture encrypted"));
  Click("bt_DecryptImage");
  // Decrypting with the same key must restore the picture exactly.
  EXPECT_EQ(BufferToQImage(*session().WorkingView().Buffer()), plain);
}

TEST_F(WindowCommandsTest, AboutLinkShowsTheAddressWhenNothingCanOpenIt) {
  stand_ins_.open_succeeds = false;
  QString shown;
  // A zero-delay timer fires inside the modal box's own event loop. It reads the box's text and
  // accepts it, so Label4Click can return.
  QTimer::singleShot(0, [&shown] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shown = box->text();
      box->accept();
    }
  });
  // The opener is set to fail, so the window must fall back to showing the link's address in a
  // message box.
  window_->aboutBox()->Label4Click();
  ASSERT_EQ(stand_ins_.opened.size(), 1u);
  EXPECT_TRUE(shown.contains(window_->aboutBox()->LinkAddressText())) << shown.toStdString();
  EXPECT_FALSE(window_->aboutBox()->LinkAddressText().isEmpty());
}

}  // namespace
}  // namespace quorrel
