/*
 * Drives a SecretForm window through real mouse and key events and checks the Session behind it:
 * opening and pasting pictures, selecting thumbnails, encrypting and decrypting, saving, the
 * clipboard, dialogs, help, layout and drag and drop. The WindowTest fixture builds and shows a
 * fresh window for each test, wired to the services in stand_ins_. Those services answer file
 * dialogs and questions from queued answers, and they record every dialog request, message and
 * opened URL for the checks. Button clicks go through Click, which waits for the command on the
 * worker thread to end, so the checks that follow see the finished result. Pictures come from
 * small TIFF files written into a temporary folder for each test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <filesystem>
#include <memory>

#include "app/captions.h"
#include "app/ui/about_box.h"
#include "app/ui/bitmap_conversion.h"
#include "app/ui/help_view.h"
#include "app/ui/key_form.h"
#include "app/ui/painting.h"
#include "app/ui/secret_form.h"
#include "app/ui/thumbnail_list_widget.h"
#include "app/ui/working_view_widget.h"
#include "support/image_fixtures.h"
#include "ui_stand_ins.h"

namespace quorrel {
namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;
using fixtures::TiffPage;
using fixtures::WriteTiff;

// Turns a std::string path or text into a QString, so that paths can be handed to the chooser and
// compared with Qt text.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// Members are destroyed in reverse order of declaration. window_ therefore goes first, before the
// services it was built with and before the temporary folder.
class WindowTest : public ::testing::Test {
 protected:
  // Showing the window and waiting until it is exposed means that grab(), focus and clicks at cell
  // centres act on laid-out widgets. ASSERT_TRUE stops the test if the window never appears.
  void SetUp() override {
    window_ = std::make_unique<SecretForm>(stand_ins_.Services());
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Lets the tests read state straight from the window's session rather than from its widgets.
  Session& session() { return window_->session(); }
  ThumbnailList& input() { return session().InputList(); }
  ThumbnailList& output() { return session().OutputList(); }

  // Clicks the button and waits until the command it started on the
  // worker thread has ended.
  void Click(const char* button) {
    QToolButton* widget = window_->button(QString::fromLatin1(button));
    // ASSERT_NE returns only from Click. A missing button fails the test, but the caller keeps
    // running.
    ASSERT_NE(widget, nullptr) << button;
    QTest::mouseClick(widget, Qt::LeftButton);
    WaitForCommand();
  }

  void WaitForCommand() {
    // Polls every 5 ms for up to 3000 turns, which is at least 15 seconds. qWait processes events
    // in between, so the end of the worker's command can reach the window.
    for (int turn = 0; turn < 3000 && window_->CommandRunning(); ++turn) QTest::qWait(5);
    ASSERT_FALSE(window_->CommandRunning()) << "the command did not end";
  }

  // A TIFF file of `pages` 8 x 8 pages, each with its own colours.
  std::string Tiff(const std::string& name, int pages, int width = 8, int height = 8) {
    std::vector<TiffPage> list;
    // Only the fourth field changes with k (1, 2, 3 for three pages). It is what tells the pages
    // of one file apart.
    for (int k = 0; k < pages; ++k) list.push_back(TiffPage{width, height, 8, k + 1, 72});
    // dir_.File places the file in this test's own temporary folder.
    const std::string path = dir_.File(name);
    WriteTiff(path, list);
    return path;
  }

  void Open(const std::string& path) {
    // The answer is queued before the click because the open command asks the chooser during the
    // click.
    stand_ins_.chooser.Answer(Q(path));
    Click("bt_OpenImage");
  }

  void ClickCell(ThumbnailListWidget* list, int index, Qt::KeyboardModifiers modifiers = {}) {
    // Scrolling first brings the cell into view, so the click at its centre lands inside the
    // viewport.
    list->ScrollToItem(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->CellRect(index).center());
  }

  // Both helpers convert session buffers to QImage, so pictures can be compared pixel for pixel
  // with QImage equality.
  QImage WorkingPicture() { return BufferToQImage(*session().WorkingView().Buffer()); }
  QImage ItemPicture(ThumbnailList& list, int index) { return BufferToQImage(list.Item(index).picture); }

  TempDir dir_;
  testing_ui::StandIns stand_ins_;
  std::unique_ptr<SecretForm> window_;
};

TEST_F(WindowTest, OpenMultiPageTiffCaptionsEveryPageAndShowsTheLast) {
  Open(Tiff("scan.tif", 3));
  ASSERT_EQ(input().ItemCount(), 3);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(input().TopCaption(k).text, "scan.tif - frame " + std::to_string(k + 1));
    EXPECT_EQ(input().TopCaption(k).background, kFrameCaptionGreen);
    EXPECT_EQ(input().BottomCaption(k).text, "8 x 8");
    EXPECT_FALSE(window_->inputList()->Thumbnail(k).isNull());
  }
  // Index 2 is the last of three items, so the last page opened ends up current and shown.
  EXPECT_EQ(input().CurrentItem(), 2);
  EXPECT_EQ(WorkingPicture(), ItemPicture(input(), 2));
  EXPECT_FALSE(window_->progressBar()->isVisible());
  EXPECT_EQ(window_->statusLine()->text(), QStringLiteral("Opened scan.tif: 3 pictures"));
  EXPECT_TRUE(stand_ins_.reporter.messages.empty());

  // The first recorded request is the open dialog. Its first filter groups the common picture
  // types, and its second accepts all files.
  const FileDialogRequest& request = stand_ins_.chooser.requests.at(0);
  EXPECT_EQ(request.mode, fdOpen);
  EXPECT_EQ(request.selected_filter, 0);
  EXPECT_EQ(request.filters.size(), 25);
  EXPECT_TRUE(request.filters.front().startsWith(QStringLiteral("Common Graphic Files (*.tif *.gif *.jpg")));
  EXPECT_EQ(request.filters.at(1), QStringLiteral("All Files (*)"));
}

TEST_F(WindowTest, CaptionsAreDrawnOnTheirBackgroundsWithTheBlueSelectionFrame) {
  Open(Tiff("scan.tif", 2));
  ThumbnailListWidget* list = window_->inputList();
  list->setFocus();
  // grab() renders the viewport into a pixmap, so the colours read below are the ones actually
  // painted.
  const QImage drawn = list->viewport()->grab().toImage();
  const QRect current = list->CellRect(1);
  const QRect other = list->CellRect(0);
  // Pale green behind the top caption, white behind the bottom one.
  EXPECT_EQ(QColor(drawn.pixel(current.left() + 2, current.top() + 2)), QColor(192, 220, 192));
  EXPECT_EQ(QColor(drawn.pixel(current.left() + 2, current.bottom() - 1)), QColor(Qt::white));
  // The current item is framed in blue, the other is not.
  EXPECT_EQ(QColor(drawn.pixel(current.left() - 2, current.center().y())), QColor(0, 0, 255));
  EXPECT_NE(QColor(drawn.pixel(other.left() - 2, other.center().y())), QColor(0, 0, 255));
}

TEST_F(WindowTest, CancelledOpenChangesNothing) {
  // With the chooser set to cancel, the open command must leave the list empty and report nothing.
  stand_ins_.chooser.Cancel();
  Click("bt_OpenImage");
  EXPECT_EQ(input().ItemCount(), 0);
  EXPECT_TRUE(stand_ins_.reporter.messages.empty());
}

TEST_F(WindowTest, PasteTakesOnlyPicturesAndOpenRenamesTheClipboardCaption) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // Text alone is not a picture, so this paste adds nothing.
  clipboard->setText(QStringLiteral("only text"));
  Click("bt_PasteToInputPalette");
  EXPECT_EQ(input().ItemCount(), 0);

  QImage picture(20, 10, QImage::Format_RGB32);
  picture.fill(QColor(10, 200, 30));
  clipboard->setImage(picture);
  Click("bt_PasteToInputPalette");
  ASSERT_EQ(input().ItemCount(), 1);
  // A pasted item is named by its 1-based position and carries Clipboard as its bottom caption.
  EXPECT_EQ(input().TopCaption(0).text, "Input Image 1");
  EXPECT_EQ(input().BottomCaption(0).text, "Clipboard");
  EXPECT_EQ(input().TopCaption(0).background, kCaptionWhite);
  EXPECT_EQ(WorkingPicture().size(), QSize(20, 10));
  EXPECT_EQ(QColor(WorkingPicture().pixel(3, 3)), QColor(10, 200, 30));

  // Opening a file afterwards replaces the pasted item's Clipboard caption with its size, 20 x 10.
  // Its top caption stays.
  Open(Tiff("one.tif", 1));
  ASSERT_EQ(input().ItemCount(), 2);
  EXPECT_EQ(input().TopCaption(0).text, "Input Image 1");
  EXPECT_EQ(input().BottomCaption(0).text, "20 x 10");
  EXPECT_EQ(input().TopCaption(1).text, "one.tif");
  EXPECT_EQ(input().TopCaption(1).background, kCaptionWhite);
}

TEST_F(WindowTest, ClickCtrlClickShiftClickAndKeysSelectAndShowItems) {
  Open(Tiff("scan.tif", 3));
  ThumbnailListWidget* list = window_->inputList();

  ClickCell(list, 0);
  EXPECT_EQ(input().Selection(), std::vector<int>({0}));
  EXPECT_EQ(WorkingPicture(), ItemPicture(input(), 0));

  ClickCell(list, 2, Qt::ControlModifier);
  EXPECT_EQ(input().Selection(), std::vector<int>({0, 2}));
  EXPECT_EQ(WorkingPicture(), ItemPicture(input(), 2));

  // Shift-click from current item 2 to item 1 gives the selection {2, 1}: the old current item
  // first, then the clicked one.
  ClickCell(list, 1, Qt::ShiftModifier);
  EXPECT_EQ(input().Selection(), std::vector<int>({2, 1}));
  EXPECT_EQ(input().CurrentItem(), 1);
  EXPECT_EQ(WorkingPicture(), ItemPicture(input(), 1));

  struct KeyCase {
    Qt::Key key;
    int current;
  };
  // Each key moves the current item and collapses the selection to that one item. With three
  // items, Home gives 0, Down 1, End 2, Up 1 and PageUp 0.
  for (const KeyCase& step : {KeyCase{Qt::Key_Home, 0}, KeyCase{Qt::Key_Down, 1}, KeyCase{Qt::Key_End, 2},
                              KeyCase{Qt::Key_Up, 1}, KeyCase{Qt::Key_PageUp, 0}}) {
    SCOPED_TRACE(step.key);
    QTest::keyClick(list, step.key);
    EXPECT_EQ(input().CurrentItem(), step.current);
    EXPECT_EQ(input().Selection(), std::vector<int>({step.current}));
    EXPECT_EQ(WorkingPicture(), ItemPicture(input(), step.current));
  }
}

TEST_F(WindowTest, InputSelectsOnReleaseAndOutputOnPress) {
  Open(Tiff("scan.tif", 2));
  ThumbnailListWidget* in = window_->inputList();
  // On the input list a press alone leaves item 1 current; only the release on cell 0 changes it.
  QTest::mousePress(in->viewport(), Qt::LeftButton, {}, in->CellRect(0).center());
  EXPECT_EQ(input().CurrentItem(), 1);
  QTest::mouseRelease(in->viewport(), Qt::LeftButton, {}, in->CellRect(0).center());
  EXPECT_EQ(input().CurrentItem(), 0);

  // Adding twice gives two output items, with the last one added current. Here the press alone
  // already moves the current item.
  Click("bt_AddToOutput");
  Click("bt_AddToOutput");
  ThumbnailListWidget* out = window_->outputList();
  EXPECT_EQ(output().CurrentItem(), 1);
  QTest::mousePress(out->viewport(), Qt::LeftButton, {}, out->CellRect(0).center());
  EXPECT_EQ(output().CurrentItem(), 0);
  QTest::mouseRelease(out->viewport(), Qt::LeftButton, {}, out->CellRect(0).center());

  // The frame's tint shows the selection: silver for the selected item.
  const QImage drawn = out->viewport()->grab().toImage();
  // The same offset inside both cells compares the painted frame of the selected item with that of
  // the unselected one; the lighter frame must be the selected one.
  const QPoint frame_spot(4, 75);
  const QColor selected(drawn.pixel(out->CellRect(0).topLeft() + frame_spot));
  const QColor unselected(drawn.pixel(out->CellRect(1).topLeft() + frame_spot));
  EXPECT_GT(selected.lightness(), unselected.lightness());
}

TEST_F(WindowTest, HiddenTextEncryptAndDecryptThroughTheButtons) {
  Open(Tiff("scan.tif", 1, 64, 48));
  // Sets the session key directly, without the key dialog.
  session().SetKeyText("Red Sky");
  // Typing into edit1 updates the session's hidden text.
  QTest::keyClicks(window_->edit1(), QStringLiteral("secret note"));
  EXPECT_EQ(session().HiddenText(), "secret note");

  Click("bt_AddHidden");
  // The picture after bt_AddHidden is the reference: encrypting must change it and decrypting must
  // restore it exactly.
  const QImage with_text = WorkingPicture();
  Click("bt_Crypt");
  EXPECT_NE(WorkingPicture(), with_text);
  EXPECT_EQ(window_->edit1()->text(), QStringLiteral("secret note"));

  // Clearing the session text also empties edit1. The text that reappears after decrypting must
  // therefore come from the picture, not from the box.
  session().SetHiddenText("");
  EXPECT_TRUE(window_->edit1()->text().isEmpty());
  Click("bt_DecryptImage");
  EXPECT_EQ(WorkingPicture(), with_text);
  EXPECT_EQ(window_->edit1()->text(), QStringLiteral("secret note"));

  Click("bt_RemoveHiddenText");
  EXPECT_TRUE(window_->edit1()->text().isEmpty());
}

TEST_F(WindowTest, EncryptAndDecryptWithoutAPictureSayNothing) {
  // A key is set but no picture is open. Both commands must return without a message and leave the
  // blank view as it was.
  session().SetKeyText("Red Sky");
  const QImage blank = WorkingPicture();
  Click("bt_Crypt");
  Click("bt_DecryptImage");
  EXPECT_TRUE(stand_ins_.reporter.messages.empty());
  EXPECT_EQ(WorkingPicture(), blank);
}

TEST_F(WindowTest, EncryptWithoutAKeyAsksForOneAndChangesNothing) {
  // No key is set here, so encrypting stops with one message and leaves the picture unchanged.
  Open(Tiff("scan.tif", 1, 32, 32));
  const QImage plain = WorkingPicture();
  Click("bt_Crypt");
  ASSERT_EQ(stand_ins_.reporter.messages.size(), 1u);
  EXPECT_EQ(stand_ins_.reporter.messages[0].text, QStringLiteral("Enter or generate a key first"));
  EXPECT_EQ(WorkingPicture(), plain);
}

TEST_F(WindowTest, DecryptAsksBeforeDecryptingUnderAKeyThatSeemsWrong) {
  Open(Tiff("scan.tif", 1, 160, 120));
  session().SetKeyText("Red Sky");
  Click("bt_Crypt");
  Click("bt_AddToOutput");
  const std::string bmp = dir_.File("secret.bmp");  // BMP keeps no record
  stand_ins_.chooser.Answer(Q(bmp), 5);
  Click("bt_SaveAs");
  ASSERT_TRUE(fs::exists(bmp));
  // Reopening from BMP gives an encrypted picture without its record. Under another key,
  // decrypting can only ask whether to go ahead instead of refusing.
  Open(bmp);
  const QImage encrypted = WorkingPicture();
  session().SetKeyText("Blue Sea");
  std::vector<testing_ui::Message>& messages = stand_ins_.reporter.messages;
  messages.clear();

  // No confirm answer is queued, so the question is cancelled and the picture stays encrypted.
  Click("bt_DecryptImage");  // the question is cancelled
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].proceed_text, QStringLiteral("Decrypt anyway"));
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("the key seems wrong")))
      << messages[0].text.toStdString();
  EXPECT_EQ(WorkingPicture(), encrypted);

  // With true queued, the second question goes ahead: the message count reaches two and the
  // picture changes.
  stand_ins_.reporter.confirm_answers.push_back(true);
  Click("bt_DecryptImage");
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_NE(WorkingPicture(), encrypted);
}

TEST_F(WindowTest, DecryptUnderTheWrongKeyOfARecordSaysSo) {
  // The encrypted picture never leaves the session here, so the wrong key is reported as an error
  // rather than asked about.
  Open(Tiff("scan.tif", 1, 40, 30));
  session().SetKeyText("Red Sky");
  Click("bt_Crypt");
  const QImage encrypted = WorkingPicture();
  session().SetKeyText("Blue Sea");
  Click("bt_DecryptImage");
  ASSERT_EQ(stand_ins_.reporter.messages.size(), 1u);
  EXPECT_TRUE(stand_ins_.reporter.messages[0].error);
  EXPECT_TRUE(stand_ins_.reporter.messages[0].text.contains(QStringLiteral("wrong key")));
  EXPECT_EQ(WorkingPicture(), encrypted);
}

TEST_F(WindowTest, SavingAnEncryptedPictureAsJpegAsksFirstNamingTheFormat) {
  Open(Tiff("scan.tif", 1, 32, 32));
  session().SetKeyText("Red Sky");
  Click("bt_Crypt");
  Click("bt_AddToOutput");
  const std::string jpg = dir_.File("secret.jpg");
  stand_ins_.chooser.Answer(Q(jpg), 0);
  // No answer is queued, so the JPEG question is cancelled and no file is written.
  Click("bt_SaveAs");  // the question is cancelled
  std::vector<testing_ui::Message>& messages = stand_ins_.reporter.messages;
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("JPEG"))) << messages[0].text.toStdString();
  EXPECT_EQ(messages[0].proceed_text, QStringLiteral("Save as JPEG"));
  EXPECT_FALSE(fs::exists(jpg));

  // After a yes, the same save goes ahead and writes the file.
  stand_ins_.reporter.confirm_answers.push_back(true);
  stand_ins_.chooser.Answer(Q(jpg), 0);
  Click("bt_SaveAs");
  EXPECT_TRUE(fs::exists(jpg));
  // PNG keeps every byte: no question.
  stand_ins_.chooser.Answer(Q(dir_.File("secret.png")), 4);
  Click("bt_SaveAs");
  // The count is still two: both JPEG questions, and none for PNG.
  EXPECT_EQ(messages.size(), 2u);
  EXPECT_TRUE(fs::exists(dir_.File("secret.png")));
}

TEST_F(WindowTest, AddRemoveAndTheClearedView) {
  Click("bt_AddToOutput");  // the view is blank at start
  EXPECT_EQ(output().ItemCount(), 0);

  Open(Tiff("scan.tif", 2));
  Click("bt_AddToOutput");
  Click("bt_AddToOutput");
  ASSERT_EQ(output().ItemCount(), 2);
  EXPECT_EQ(output().BottomCaption(1).text, "Output Image 2");
  EXPECT_EQ(output().BottomCaption(1).style, csTransparent);
  EXPECT_FALSE(window_->outputList()->Thumbnail(1).isNull());
  // The delete question takes its reply from answers, not confirm_answers.
  stand_ins_.reporter.answers.push_back(true);  // delete the unsaved item
  Click("bt_DeleteOutputImages");
  EXPECT_EQ(output().ItemCount(), 1);

  // The text in edit1 must survive deleting every input item and clearing the view.
  window_->edit1()->setText(QStringLiteral("kept"));
  // Item 1 is current after opening; Ctrl-clicking item 0 adds it to the selection.
  ClickCell(window_->inputList(), 0, Qt::ControlModifier);  // both selected
  Click("bt_DeleteInputImages");
  EXPECT_EQ(input().ItemCount(), 0);
  EXPECT_TRUE(session().WorkingView().IsEmpty());
  EXPECT_TRUE(window_->workingView()->PictureRect().isEmpty());
  EXPECT_EQ(window_->edit1()->text(), QStringLiteral("kept"));
}

TEST_F(WindowTest, SaveAsTifAndPngThroughTheChooserRemembersTypeAndName) {
  Open(Tiff("scan.tif", 3));
  for (int k = 0; k < 3; ++k) {
    ClickCell(window_->inputList(), k);
    Click("bt_AddToOutput");
  }
  ThumbnailListWidget* out = window_->outputList();
  // Clicking 2 and then Ctrl-clicking 0 gives the selection {2, 0}, which sets the page order in
  // the saved TIFF.
  ClickCell(out, 2);
  ClickCell(out, 0, Qt::ControlModifier);
  ASSERT_EQ(output().Selection(), std::vector<int>({2, 0}));

  const std::string tif = dir_.File("pages.tif");
  stand_ins_.chooser.Answer(Q(tif), 2);
  Click("bt_SaveAs");
  ASSERT_TRUE(fs::exists(tif));
  EXPECT_FALSE(window_->progressBar()->isVisible());
  {
    // A separate Session, independent of the window, reopens the file to check what was written.
    Session check;
    check.OpenImage(tif);
    ASSERT_EQ(check.InputList().ItemCount(), 2);
    // Pages in the order of the selection: item 2 first.
    EXPECT_EQ(BufferToQImage(check.InputList().Item(0).picture), ItemPicture(output(), 2));
    EXPECT_EQ(BufferToQImage(check.InputList().Item(1).picture), ItemPicture(output(), 0));
  }

  // A name without an extension takes the chosen type's; two selected items
  // are numbered in list order.
  stand_ins_.chooser.Answer(Q(dir_.File("pic")), 4);
  Click("bt_SaveAs");
  // The number comes before the name: 1_pic.png and 2_pic.png are written, and no plain pic.png.
  EXPECT_TRUE(fs::exists(dir_.File("1_pic.png")));
  EXPECT_TRUE(fs::exists(dir_.File("2_pic.png")));
  EXPECT_FALSE(fs::exists(dir_.File("pic.png")));

  stand_ins_.chooser.Cancel();
  Click("bt_SaveAs");
  // The four requests are the open, the TIFF save, the PNG save and the cancelled save.
  ASSERT_EQ(stand_ins_.chooser.requests.size(), 4u);  // the open and three saves
  const FileDialogRequest& first = stand_ins_.chooser.requests.at(1);
  EXPECT_EQ(first.mode, fdSave);
  // PNG until the user picks another type: it keeps encrypted pixels.
  EXPECT_EQ(first.selected_filter, 4);
  EXPECT_EQ(first.type_extensions.at(4), QStringLiteral(".png"));
  EXPECT_TRUE(first.proposed_path.isEmpty());
  EXPECT_EQ(first.filters.at(0), QStringLiteral("JPEG Bitmap (JPG) (*.jpg)"));
  EXPECT_EQ(first.type_extensions.at(6), QStringLiteral(".bmp"));
  // Each later dialog proposes the type and full path of the previous save, extension included:
  // pic became pic.png.
  EXPECT_EQ(stand_ins_.chooser.requests.at(2).selected_filter, 2);
  EXPECT_EQ(stand_ins_.chooser.requests.at(2).proposed_path, Q(tif));
  EXPECT_EQ(stand_ins_.chooser.requests.at(3).selected_filter, 4);
  EXPECT_EQ(stand_ins_.chooser.requests.at(3).proposed_path, Q(dir_.File("pic.png")));
  EXPECT_TRUE(stand_ins_.reporter.messages.empty());
}

TEST_F(WindowTest, SaveAsWithAnEmptyOutputListShowsNoDialog) {
  // With an empty output list, SaveAs ends before any dialog and the progress bar stays hidden.
  Click("bt_SaveAs");
  EXPECT_TRUE(stand_ins_.chooser.requests.empty());
  EXPECT_FALSE(window_->progressBar()->isVisible());
}

TEST_F(WindowTest, FailingSaveIsReportedAndTheWindowCarriesOn) {
  Open(Tiff("scan.tif", 1));
  Click("bt_AddToOutput");
  // The folders under dir_ do not exist, so the write fails, and the error must name the path.
  const std::string unwritable = dir_.File("no/such/folder/out.png");
  stand_ins_.chooser.Answer(Q(unwritable), 4);
  Click("bt_SaveAs");
  ASSERT_EQ(stand_ins_.reporter.messages.size(), 1u);
  EXPECT_TRUE(stand_ins_.reporter.messages[0].error);
  EXPECT_TRUE(stand_ins_.reporter.messages[0].text.contains(Q(unwritable)))
      << stand_ins_.reporter.messages[0].text.toStdString();
  EXPECT_FALSE(window_->progressBar()->isVisible());

  // A save into an existing folder then works and adds no message, so the count stays at one.
  stand_ins_.chooser.Answer(Q(dir_.File("out.png")), 4);
  Click("bt_SaveAs");
  EXPECT_TRUE(fs::exists(dir_.File("out.png")));
  EXPECT_EQ(stand_ins_.reporter.messages.size(), 1u);
}

TEST_F(WindowTest, CopyAndPasteRoundTripThroughTheClipboard) {
  Click("bt_CopyFromOutputPalette");  // empty output list: nothing
  Open(Tiff("scan.tif", 1, 30, 20));
  Click("bt_AddToOutput");
  // Clearing the clipboard first means a non-null image can only have come from the copy.
  QGuiApplication::clipboard()->clear();
  Click("bt_CopyFromOutputPalette");
  const QImage copied = QGuiApplication::clipboard()->image();
  ASSERT_FALSE(copied.isNull());
  // The clipboard image is converted to Format_BGR888 so that it can compare equal with the item's
  // picture.
  EXPECT_EQ(copied.convertToFormat(QImage::Format_BGR888), ItemPicture(output(), 0));

  Click("bt_PasteToInputPalette");
  ASSERT_EQ(input().ItemCount(), 2);
  // The pasted copy becomes the second input item, named by its position.
  EXPECT_EQ(input().TopCaption(1).text, "Input Image 2");
  EXPECT_EQ(ItemPicture(input(), 1), ItemPicture(input(), 0));
}

TEST_F(WindowTest, AboutBoxAndKeyDialogAreCreatedOnceAndShownModally) {
  for (const char* name : {"bt_About", "bt_Key", "bt_About", "bt_Key"}) {
    QWidget* modal = nullptr;
    // This zero-delay timer runs while the dialog is shown modally. It records the modal widget
    // and closes it, so Click can return.
    QTimer::singleShot(0, [&modal] {
      modal = QApplication::activeModalWidget();
      if (modal != nullptr) modal->close();
    });
    Click(name);
    const bool about = QString::fromLatin1(name) == QStringLiteral("bt_About");
    EXPECT_EQ(modal, about ? static_cast<QWidget*>(window_->aboutBox())
                           : static_cast<QWidget*>(window_->keyForm()))
        << name;
  }
  // Each dialog was shown twice, yet there is one child of each type, so both are created once and
  // reused.
  EXPECT_EQ(window_->findChildren<AboutBox*>().size(), 1);
  EXPECT_EQ(window_->findChildren<KeyForm*>().size(), 1);
  EXPECT_EQ(window_->aboutBox()->size(), QSize(317, 224));
  // Taller than the classic dialog by the row of the cipher choice.
  EXPECT_EQ(window_->keyForm()->size(), QSize(274, 217));
}

TEST_F(WindowTest, AboutLinkOpensTheHelpDocumentUntilThereIsAPublicPage) {
  // Calls the label's click handler directly. The URL recorded in opened must be a local file
  // ending in quorrel_help.pdf.
  window_->aboutBox()->Label4Click();
  ASSERT_EQ(stand_ins_.opened.size(), 1u);
  EXPECT_TRUE(stand_ins_.opened[0].isLocalFile());
  EXPECT_TRUE(stand_ins_.opened[0].toLocalFile().endsWith(QStringLiteral("/quorrel_help.pdf")));
}

TEST_F(WindowTest, HelpOpensTheDocumentAndWarnsOnlyWhenNoProgramCanOpenIt) {
  const std::string document = dir_.File("quorrel_help.pdf");
  // The path points into dir_, where no such file exists yet.
  window_->SetHelpDocumentPath(Q(document));
  Click("bt_Help");  // missing document: said in the status line
  EXPECT_TRUE(stand_ins_.opened.empty());
  EXPECT_TRUE(stand_ins_.reporter.messages.empty());
  EXPECT_EQ(window_->statusLine()->text(), QStringLiteral("The help file %1 is missing").arg(Q(document)));

  // Writing the bytes creates the document. open_succeeds decides whether opening the URL reports
  // success.
  fixtures::WriteBytes(document, {'%', 'P', 'D', 'F'});
  stand_ins_.open_succeeds = true;
  Click("bt_Help");
  ASSERT_EQ(stand_ins_.opened.size(), 1u);
  EXPECT_EQ(stand_ins_.opened[0], QUrl::fromLocalFile(Q(document)));
  EXPECT_TRUE(stand_ins_.reporter.messages.empty());

  // When opening fails, a warning (not an error) names the document's path.
  stand_ins_.open_succeeds = false;
  Click("bt_Help");
  ASSERT_EQ(stand_ins_.reporter.messages.size(), 1u);
  EXPECT_FALSE(stand_ins_.reporter.messages[0].error);
  EXPECT_EQ(stand_ins_.reporter.messages[0].caption, QStringLiteral("Warning"));
  EXPECT_EQ(stand_ins_.reporter.messages[0].text,
            QStringLiteral("No program to open PDF files was found; the help file is at ") + Q(document));
}

TEST_F(WindowTest, ExitWithoutUnsavedOutputClosesAtOnceAndEmptiesTheInputList) {
  // There is no output item, so exit asks nothing, hides the window and empties the input list.
  Open(Tiff("scan.tif", 2));
  Click("bt_Exit");
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(input().ItemCount(), 0);
  EXPECT_TRUE(stand_ins_.reporter.messages.empty());
}

TEST_F(WindowTest, LayoutSizesAndTheStretchingHiddenTextBox) {
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Quorrel"));
  EXPECT_EQ(window_->minimumSize(), QSize(842, 500));
  EXPECT_EQ(window_->size(), QSize(842, 553));
  EXPECT_EQ(window_->progressBar()->width(), 687);
  EXPECT_EQ(window_->button(QStringLiteral("bt_Crypt"))->size(), QSize(54, 50));
  EXPECT_EQ(window_->button(QStringLiteral("bt_Crypt"))->toolTip(), QStringLiteral("Encrypt Image"));
  EXPECT_EQ(window_->button(QStringLiteral("bt_AddToOutput"))->width(), 40);
  EXPECT_EQ(window_->helpView()->parentWidget()->height(), 51);
  EXPECT_EQ(window_->inputList()->parentWidget()->parentWidget()->width(), 194);
  EXPECT_EQ(window_->outputList()->parentWidget()->parentWidget()->width(), 194);

  const int edit_width = window_->edit1()->width();
  // Widening the window by 200 pixels adds all of them to edit1. processEvents lets the layout
  // apply the resize first.
  window_->resize(1042, 600);
  QApplication::processEvents();
  EXPECT_EQ(window_->edit1()->width(), edit_width + 200);
  // A size below the minimum is raised to 842 x 500.
  window_->resize(600, 300);
  QApplication::processEvents();
  EXPECT_EQ(window_->size(), QSize(842, 500));
}

TEST_F(WindowTest, DroppedFilesOpenOneAfterAnother) {
  const std::string single = Tiff("a.tif", 1);
  const std::string double_page = Tiff("b.tif", 2);
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(Q(single)), QUrl::fromLocalFile(Q(double_page))});
  QWidget* target = window_->inputList()->viewport();
  // The enter event must be accepted; that is what lets a real drag go on to a drop.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  // The drop starts a command, and the files are added in URL order: a.tif's single page has no
  // frame suffix, and b.tif's two pages follow.
  WaitForCommand();
  ASSERT_EQ(input().ItemCount(), 3);
  EXPECT_EQ(input().TopCaption(0).text, "a.tif");
  EXPECT_EQ(input().TopCaption(1).text, "b.tif - frame 1");
  EXPECT_EQ(input().TopCaption(2).text, "b.tif - frame 2");
}

TEST_F(WindowTest, ShortcutsRunTheirCommands) {
  Open(Tiff("scan.tif", 1));
  Click("bt_AddToOutput");
  // Activating the window and focusing a child lets the window's shortcuts receive the key
  // presses.
  window_->activateWindow();
  window_->inputList()->setFocus();
  QGuiApplication::clipboard()->clear();
  // Ctrl+C copies the output item to the cleared clipboard, and Ctrl+V then pastes it as a second
  // input item.
  QTest::keyClick(window_.get(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_FALSE(QGuiApplication::clipboard()->image().isNull());
  QTest::keyClick(window_.get(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(input().ItemCount(), 2);
  stand_ins_.chooser.Cancel();
  // Ctrl+Shift+S opens the save dialog, which is cancelled; it is the second request after the
  // open.
  QTest::keyClick(window_.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(stand_ins_.chooser.requests.size(), 2u);
  // An output item is unsaved, so Ctrl+Q asks first, and the queued true lets it quit.
  stand_ins_.reporter.answers.push_back(true);  // quit with the output item unsaved
  QTest::keyClick(window_.get(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(window_->isVisible());
}

}  // namespace
}  // namespace quorrel
