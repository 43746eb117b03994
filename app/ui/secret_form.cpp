#include "app/ui/secret_form.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/about_box.h"
#include "app/ui/bitmap_conversion.h"
#include "app/ui/error_reporter.h"
#include "app/ui/file_chooser.h"
#include "app/ui/help_texts.h"
#include "app/ui/help_view.h"
#include "app/ui/icons.h"
#include "app/ui/key_form.h"
#include "app/ui/painting.h"
#include "app/ui/thumbnail_list_widget.h"
#include "app/ui/working_view_widget.h"

namespace quorrel {

namespace {

constexpr int kColumnWidth = 194;
constexpr int kToolbarHeight = 50;
constexpr char kAddHiddenTextCaption[] = "Add Hidden Text";
constexpr char kHideAnywayButton[] = "Hide anyway";
constexpr char kNoPdfViewerText[] =
    "Sorry, but there is no Adobe Acrobat or Adobe Acrobat Reader is installed on your system.";

std::string PathOf(const QString& path) { return QFile::encodeName(path).toStdString(); }

QFrame* SunkenPanel(QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setLineWidth(1);
  return panel;
}

QFrame* Separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameStyle(QFrame::VLine | QFrame::Sunken);
  line->setFixedSize(3, kToolbarHeight - 10);
  return line;
}

QHBoxLayout* ToolbarLayout(QWidget* toolbar) {
  toolbar->setFixedHeight(kToolbarHeight);
  auto* layout = new QHBoxLayout(toolbar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

}  // namespace

template <typename Command>
void SecretForm::Run(Command&& command) {
  RunCommand(*reporter_, this, std::forward<Command>(command));
}

SecretForm::SecretForm(SecretFormServices services, QWidget* parent)
    : QWidget(parent),
      session_(std::make_unique<Session>()),
      reporter_(services.reporter),
      opener_(std::move(services.opener)),
      dialogs_(services.chooser),
      help_document_path_(HelpDocumentPath()) {
  if (services.chooser == nullptr) {
    own_chooser_ = std::make_unique<ToolkitFileChooser>();
    dialogs_.SetChooser(own_chooser_.get());
  }
  if (reporter_ == nullptr) {
    own_reporter_ = std::make_unique<MessageBoxReporter>();
    reporter_ = own_reporter_.get();
  }
  if (!opener_) opener_ = SystemDesktopOpener();

  setObjectName(QStringLiteral("SecretForm"));
  setWindowTitle(QStringLiteral("Quorrel"));
  setWindowIcon(QIcon(ProgramPicture(64)));
  setMinimumSize(842, 500);
  resize(842, 553);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* columns = new QHBoxLayout;
  columns->setSpacing(0);
  columns->addWidget(BuildInputColumn());
  columns->addWidget(BuildCentre(), 1);
  columns->addWidget(BuildOutputColumn());
  root->addLayout(columns, 1);
  root->addWidget(BuildStatusBar());
  root->addWidget(BuildHelpBar());

  for (QWidget* control : help_controls_) control->installEventFilter(this);
  help_view_->ShowHelp(DefaultHelpText());

  ConnectSession();
  AddShortcuts();
  ShowHiddenTextCounter();

  // The About box and the key dialog live as long as the window.
  about_box_ = new AboutBox(&opener_, this);
  key_form_ = new KeyForm(*session_, dialogs_, *reporter_, this);
}

SecretForm::~SecretForm() {
  session_->SetOnStatusChanged(nullptr);
  session_->SetOnProgressChanged(nullptr);
  session_->SetOnHiddenTextChanged(nullptr);
  session_->SetOnWorkingPictureChanged(nullptr);
  session_->SetProcessEvents(nullptr);
  session_->SetAskHiddenText(nullptr);
  // The widgets that draw the session's lists and view go before it.
  delete input_list_;
  delete output_list_;
  delete working_view_;
}

QToolButton* SecretForm::ToolButton(const QString& name, const QString& hint, int icon,
                                    void (SecretForm::*handler)()) {
  auto* button = new QToolButton(this);
  button->setObjectName(name);
  button->setToolTip(hint);
  button->setAutoRaise(true);
  button->setIcon(MakeIcon(static_cast<IconKind>(icon)));
  button->setIconSize(QSize(32, 32));
  button->setFixedSize(54, 50);
  button->setFocusPolicy(Qt::NoFocus);
  connect(button, &QToolButton::clicked, this, [this, handler] { (this->*handler)(); });
  help_controls_ << button;
  return button;
}

QToolButton* SecretForm::button(const QString& name) const {
  return findChild<QToolButton*>(name);
}

QWidget* SecretForm::BuildInputColumn() {
  auto* column = new QWidget(this);
  column->setFixedWidth(kColumnWidth);
  auto* layout = new QHBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new RotatedCaption(QStringLiteral("      Input Images List"), true, column));

  QFrame* panel = SunkenPanel(column);
  auto* panel_layout = new QVBoxLayout(panel);
  panel_layout->setContentsMargins(1, 1, 1, 1);
  panel_layout->setSpacing(0);
  auto* toolbar = new QWidget(panel);
  QHBoxLayout* tools = ToolbarLayout(toolbar);
  tools->addWidget(ToolButton(QStringLiteral("bt_OpenImage"), QStringLiteral("Open Image..."), ikOpenImage,
                              &SecretForm::bt_OpenImageClick));
  tools->addWidget(ToolButton(QStringLiteral("bt_PasteToInputPalette"),
                              QStringLiteral("Paste Image from Clipboard"), ikPaste,
                              &SecretForm::bt_PasteToInputPaletteClick));
  tools->addWidget(Separator(toolbar));
  tools->addWidget(ToolButton(QStringLiteral("bt_DeleteInputImages"), QStringLiteral("Remove Selected Image(s)"),
                              ikRemove, &SecretForm::bt_DeleteInputImagesClick));
  tools->addStretch(1);
  panel_layout->addWidget(toolbar);

  input_list_ = new ThumbnailListWidget(session_->InputList(), InputListStyle(), panel);
  input_list_->setObjectName(QStringLiteral("ThumbnailList1"));
  input_list_->SetOnImageSelect([this](int) { ThumbnailList1ImageSelect(); });
  input_list_->SetOnFilesDropped([this](const QStringList& files) { OpenFiles(files); });
  panel_layout->addWidget(input_list_, 1);
  help_controls_ << input_list_;
  layout->addWidget(panel, 1);
  return column;
}

QWidget* SecretForm::BuildCentre() {
  QFrame* centre = SunkenPanel(this);
  auto* layout = new QVBoxLayout(centre);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);

  auto* toolbar = new QWidget(centre);
  QHBoxLayout* tools = ToolbarLayout(toolbar);
  tools->addWidget(ToolButton(QStringLiteral("bt_Key"), QStringLiteral("New Key"), ikKey, &SecretForm::bt_KeyClick));
  tools->addWidget(Separator(toolbar));
  tools->addWidget(ToolButton(QStringLiteral("bt_AddHidden"), QStringLiteral("Add Hidden Text"), ikAddHidden,
                              &SecretForm::bt_AddHiddenClick));
  tools->addWidget(ToolButton(QStringLiteral("bt_RemoveHiddenText"), QStringLiteral("Remove Hidden Text"),
                              ikRemoveHidden, &SecretForm::bt_RemoveHiddenTextClick));
  tools->addWidget(Separator(toolbar));
  tools->addWidget(ToolButton(QStringLiteral("bt_Crypt"), QStringLiteral("Encrypt Image"), ikEncrypt,
                              &SecretForm::bt_CryptClick));
  tools->addWidget(ToolButton(QStringLiteral("bt_DecryptImage"), QStringLiteral("Decrypt Image"), ikDecrypt,
                              &SecretForm::bt_DecryptImageClick));
  tools->addWidget(Separator(toolbar));
  tools->addWidget(ToolButton(QStringLiteral("bt_Help"), QStringLiteral("Help"), ikHelp, &SecretForm::bt_HelpClick));
  tools->addWidget(ToolButton(QStringLiteral("bt_About"), QStringLiteral("About"), ikAbout,
                              &SecretForm::bt_AboutClick));
  tools->addWidget(Separator(toolbar));
  tools->addWidget(ToolButton(QStringLiteral("bt_Exit"), QStringLiteral("Exit"), ikExit, &SecretForm::bt_ExitClick));
  tools->addStretch(1);
  layout->addWidget(toolbar);

  auto* middle = new QHBoxLayout;
  middle->setSpacing(0);
  QFrame* view_panel = SunkenPanel(centre);
  auto* view_layout = new QVBoxLayout(view_panel);
  view_layout->setContentsMargins(1, 1, 1, 1);
  working_view_ = new WorkingViewWidget(session_->WorkingView(), view_panel);
  view_layout->addWidget(working_view_);
  help_controls_ << working_view_;
  middle->addWidget(view_panel, 1);

  auto* add_panel = new QWidget(centre);
  add_panel->setFixedWidth(40);
  auto* add_layout = new QVBoxLayout(add_panel);
  add_layout->setContentsMargins(0, 0, 0, 0);
  QToolButton* add = ToolButton(QStringLiteral("bt_AddToOutput"), QStringLiteral("Add Image to Output Image List"),
                                ikAddToOutput, &SecretForm::bt_AddToOutputClick);
  add->setText(QStringLiteral("Add"));
  add->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  add->setIconSize(QSize(32, 32));
  add->setMinimumSize(40, 60);
  add->setMaximumSize(40, QWIDGETSIZE_MAX);
  add->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  QFont bold = add->font();
  bold.setBold(true);
  add->setFont(bold);
  add_layout->addWidget(add);
  middle->addWidget(add_panel);
  layout->addLayout(middle, 1);

  auto* strip = new QWidget(centre);
  strip->setFixedHeight(62);
  auto* strip_layout = new QVBoxLayout(strip);
  strip_layout->setContentsMargins(0, 4, 0, 4);
  strip_layout->setSpacing(0);
  auto* label = new QLabel(QStringLiteral("     Write or Read Hidden Text"), strip);
  label->setObjectName(QStringLiteral("Label2"));
  label->setFixedHeight(16);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setAutoFillBackground(true);
  QPalette label_colours = label->palette();
  label_colours.setColor(QPalette::Window, Qt::white);
  label->setPalette(label_colours);
  strip_layout->addWidget(label);
  edit1_ = new QLineEdit(strip);
  edit1_->setObjectName(QStringLiteral("Edit1"));
  edit1_->setToolTip(QStringLiteral("Write or Read Hidden Text"));
  connect(edit1_, &QLineEdit::textEdited, this,
          [this](const QString& text) { session_->SetHiddenText(text.toUtf8().toStdString()); });
  strip_layout->addWidget(edit1_);
  hidden_text_counter_ = new QLabel(strip);
  hidden_text_counter_->setObjectName(QStringLiteral("Label3"));
  hidden_text_counter_->setFixedHeight(16);
  hidden_text_counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // It can show a hidden file's name, which the picture chose: never
  // taken for markup.
  hidden_text_counter_->setTextFormat(Qt::PlainText);
  strip_layout->addWidget(hidden_text_counter_);
  layout->addWidget(strip);
  return centre;
}

QWidget* SecretForm::BuildOutputColumn() {
  auto* column = new QWidget(this);
  column->setFixedWidth(kColumnWidth);
  auto* layout = new QHBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  QFrame* panel = SunkenPanel(column);
  auto* panel_layout = new QVBoxLayout(panel);
  panel_layout->setContentsMargins(1, 1, 1, 1);
  panel_layout->setSpacing(0);
  auto* toolbar = new QWidget(panel);
  QHBoxLayout* tools = ToolbarLayout(toolbar);
  tools->addStretch(1);
  tools->addWidget(ToolButton(QStringLiteral("bt_SaveAs"), QStringLiteral("Save Images As..."), ikSaveAs,
                              &SecretForm::bt_SaveAsClick));
  tools->addWidget(ToolButton(QStringLiteral("bt_CopyFromOutputPalette"), QStringLiteral("Copy Selected Image"),
                              ikCopy, &SecretForm::bt_CopyFromOutputPaletteClick));
  tools->addWidget(Separator(toolbar));
  tools->addWidget(ToolButton(QStringLiteral("bt_DeleteOutputImages"),
                              QStringLiteral("Delete Selected Image(s)"), ikRemove,
                              &SecretForm::bt_DeleteOutputImagesClick));
  panel_layout->addWidget(toolbar);

  output_list_ = new ThumbnailListWidget(session_->OutputList(), OutputListStyle(), panel);
  output_list_->setObjectName(QStringLiteral("ThumbnailList2"));
  panel_layout->addWidget(output_list_, 1);
  help_controls_ << output_list_;
  layout->addWidget(panel, 1);
  layout->addWidget(new RotatedCaption(QStringLiteral("Output Images List     "), false, column));
  return column;
}

QWidget* SecretForm::BuildStatusBar() {
  auto* bar = new QWidget(this);
  bar->setFixedHeight(21);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(4, 1, 2, 1);
  layout->setSpacing(4);
  status_line_ = new QLabel(bar);
  status_line_->setObjectName(QStringLiteral("Panel5"));
  status_line_->setFont(ArialLike(8, true));
  QPalette colours = status_line_->palette();
  colours.setColor(QPalette::WindowText, kSilver);
  status_line_->setPalette(colours);
  layout->addWidget(status_line_, 1);
  progress_bar_ = new QProgressBar(bar);
  progress_bar_->setObjectName(QStringLiteral("ProgressBar2"));
  progress_bar_->setFixedWidth(687);
  progress_bar_->setTextVisible(false);
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  progress_bar_->setVisible(false);
  layout->addWidget(progress_bar_);
  return bar;
}

QWidget* SecretForm::BuildHelpBar() {
  auto* bar = new QWidget(this);
  bar->setFixedHeight(51);
  bar->setAutoFillBackground(true);
  QPalette black = bar->palette();
  black.setColor(QPalette::Window, Qt::black);
  bar->setPalette(black);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* magic = new QLabel(QStringLiteral("Magic Help"), bar);
  magic->setObjectName(QStringLiteral("MagicHelp"));
  magic->setFixedWidth(80);
  magic->setAlignment(Qt::AlignCenter);
  QFont bold = magic->font();
  bold.setBold(true);
  magic->setFont(bold);
  QPalette grey = magic->palette();
  grey.setColor(QPalette::Window, Qt::black);
  grey.setColor(QPalette::WindowText, Qt::gray);
  magic->setPalette(grey);
  magic->setAutoFillBackground(true);
  layout->addWidget(magic);
  help_view_ = new HelpView(bar);
  layout->addWidget(help_view_, 1);
  return bar;
}

void SecretForm::ConnectSession() {
  session_->SetOnStatusChanged([this] {
    status_line_->setText(QString::fromStdString(session_->StatusText()));
    status_line_->repaint();
  });
  session_->SetOnProgressChanged([this] { ShowProgress(); });
  session_->SetOnHiddenTextChanged([this] { ShowHiddenText(); });
  session_->SetOnWorkingPictureChanged([this] {
    working_view_->PictureChanged();
    ShowHiddenTextCounter();
  });
  session_->SetAskHiddenText([this](HiddenTextQuestion question) {
    return reporter_->Confirm(this, QString::fromLatin1(kAddHiddenTextCaption),
                              QString::fromStdString(HiddenTextQuestionText(question)),
                              QString::fromLatin1(kHideAnywayButton));
  });
  // Open Image lets the window repaint once while it loads; input waits, so
  // that no second command starts in the middle of the first.
  session_->SetProcessEvents([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
}

void SecretForm::ShowProgress() {
  const ProgressBarState& state = session_->ProgressBar();
  progress_bar_->setRange(state.minimum, state.maximum);
  progress_bar_->setValue(std::clamp(state.position, state.minimum, state.maximum));
  progress_bar_->setVisible(state.visible);
}

void SecretForm::ShowHiddenText() {
  const std::string& text = session_->HiddenText();
  const QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  if (edit1_->text() != shown) edit1_->setText(shown);
  ShowHiddenTextCounter();
}

void SecretForm::ShowHiddenTextCounter() {
  // The room of the layout that Add Hidden Text would use: sealed with a
  // key, classic without.
  const int64_t length = static_cast<int64_t>(session_->HiddenText().size());
  const int64_t room = session_->HiddenTextRoom();
  QString text = QStringLiteral("%1 of %2 bytes").arg(length).arg(room);
  const std::optional<HiddenPayload>& found = session_->FoundPayload();
  if (found && found->kind == hkFile) {
    text =
        QStringLiteral("The picture holds the file %1 (%2 bytes). ")
            .arg(QString::fromUtf8(found->name.data(), static_cast<qsizetype>(found->name.size())))
            .arg(found->bytes.size()) +
        text;
  }
  hidden_text_counter_->setText(text);
  QPalette colours = hidden_text_counter_->palette();
  colours.setColor(QPalette::WindowText, length > room ? QColor(Qt::red) : QColor(Qt::black));
  hidden_text_counter_->setPalette(colours);
}

void SecretForm::AddShortcuts() {
  auto add = [this](const QKeySequence& keys, void (SecretForm::*handler)()) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, [this, handler] { (this->*handler)(); });
  };
  add(QKeySequence(Qt::CTRL | Qt::Key_O), &SecretForm::bt_OpenImageClick);
  add(QKeySequence(Qt::CTRL | Qt::Key_V), &SecretForm::bt_PasteToInputPaletteClick);
  add(QKeySequence(Qt::CTRL | Qt::Key_C), &SecretForm::bt_CopyFromOutputPaletteClick);
  add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), &SecretForm::bt_SaveAsClick);
  add(QKeySequence(Qt::CTRL | Qt::Key_Q), &SecretForm::bt_ExitClick);
}

// --- Handlers ---------------------------------------------------------------------

void SecretForm::bt_OpenImageClick() {
  const std::optional<QString> path = dialogs_.OpenImagePath(this);
  if (!path) return;
  Run([this, &path] { session_->OpenImage(PathOf(*path)); });
}

void SecretForm::OpenFiles(const QStringList& paths) {
  for (const QString& path : paths) Run([this, &path] { session_->OpenImage(PathOf(path)); });
}

void SecretForm::bt_PasteToInputPaletteClick() {
  // Only a picture is taken from the clipboard; text and files are not.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasImage()) return;
  const QImage image = qvariant_cast<QImage>(data->imageData());
  if (image.isNull()) return;
  Run([this, &image] { session_->PasteImage(FromQImage(image)); });
}

void SecretForm::bt_DeleteInputImagesClick() {
  Run([this] { session_->RemoveSelectedInputImages(); });
}

void SecretForm::ThumbnailList1ImageSelect() {
  Run([this] { session_->ShowCurrentInputItem(); });
}

// The blank view of an empty input list holds no picture to work on.
bool SecretForm::NothingToEncrypt() {
  return session_->InputList().ItemCount() == 0 && session_->WorkingView().IsEmpty();
}

void SecretForm::bt_CryptClick() {
  if (NothingToEncrypt()) return;
  Run([this] { session_->EncryptImage(); });
}

void SecretForm::bt_DecryptImageClick() {
  if (NothingToEncrypt()) return;
  Run([this] {
    DecryptOutcome outcome = session_->DecryptImage();
    if (outcome.result == DecryptResult::kKeySeemsWrong) {
      // A picture without a record may still be one that the guess cannot
      // judge (noise-like by nature): the user may know better.
      if (!reporter_->Confirm(this, QStringLiteral("Decrypt Image"),
                              QString::fromStdString(outcome.message),
                              QStringLiteral("Decrypt anyway"))) {
        return;
      }
      outcome = session_->DecryptImage(/*force=*/true);
    }
    if (outcome.result == DecryptResult::kDecryptedButChanged) {
      reporter_->Warning(this, QStringLiteral("Decrypt Image"),
                         QString::fromStdString(outcome.message));
    }
  });
}

void SecretForm::bt_AddHiddenClick() {
  Run([this] {
    try {
      session_->AddHiddenText();
    } catch (const HiddenTextTooLong& error) {
      reporter_->Warning(this, QString::fromLatin1(kAddHiddenTextCaption),
                         QString::fromStdString(error.what()));
    }
  });
}

void SecretForm::bt_RemoveHiddenTextClick() {
  Run([this] { session_->RemoveHiddenText(); });
}

void SecretForm::bt_AddToOutputClick() {
  Run([this] { session_->AddToOutput(); });
  output_list_->ScrollToItem(session_->OutputList().CurrentItem());
}

void SecretForm::bt_DeleteOutputImagesClick() {
  Run([this] { session_->DeleteSelectedOutputImages(); });
}

void SecretForm::bt_CopyFromOutputPaletteClick() {
  Run([this] {
    std::optional<PlatformBitmap> picture = session_->CopySelectedImage();
    if (!picture) return;
    const QImage image = ToQImage(*picture);
    if (!image.isNull()) QGuiApplication::clipboard()->setImage(image);
  });
}

void SecretForm::bt_SaveAsClick() {
  if (session_->OutputList().ItemCount() == 0) return;
  const std::optional<QString> path = dialogs_.SaveImagesPath(this);
  if (!path) return;
  if (const std::optional<WriteLoss> loss = session_->SaveWouldLose(PathOf(*path))) {
    const QString question =
        QStringLiteral("An encrypted picture or one with hidden text saved as %1 loses its exact "
                       "pixel bytes (%2): it can no longer be decrypted, nor its text read. "
                       "Save as %1 anyway?")
            .arg(QString::fromStdString(loss->format), QString::fromStdString(loss->reason));
    const QString proceed = QStringLiteral("Save as %1").arg(QString::fromStdString(loss->format));
    if (!reporter_->Confirm(this, QStringLiteral("Save Images As"), question, proceed)) return;
  }
  Run([this, &path] { session_->SaveImagesAs(PathOf(*path)); });
}

void SecretForm::bt_KeyClick() {
  key_form_->exec();
  // The strong key is derived while the user goes on to open or pick a picture.
  session_->PrefetchKey();
  // A key set or cleared changes the layout, and so the room.
  ShowHiddenTextCounter();
}

void SecretForm::bt_HelpClick() {
  // A missing document passes silently; only a document that no program can
  // open is reported.
  if (!QFileInfo::exists(help_document_path_)) return;
  if (!opener_(QUrl::fromLocalFile(help_document_path_))) {
    reporter_->Warning(this, QStringLiteral("Warning"), QString::fromLatin1(kNoPdfViewerText));
  }
}

void SecretForm::bt_AboutClick() { about_box_->exec(); }

void SecretForm::bt_ExitClick() { close(); }

// --- Window events -----------------------------------------------------------------

void SecretForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBandedGradient(painter, rect(), kWindowColor, Qt::white, 128);
}

void SecretForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (shown_once_) return;
  shown_once_ = true;
  // The working view starts blank, in its background colour.
  session_->WorkingView().Clear(MakeColorValue(0xDF, 0xDF, 0xDF));
  working_view_->PictureChanged();
  ShowHiddenTextCounter();
  if (QScreen* screen = this->screen()) {
    const QRect available = screen->availableGeometry();
    move(available.center() - QPoint(width() / 2, height() / 2));
  }
}

void SecretForm::closeEvent(QCloseEvent* event) {
  // Nothing asks: the input list is emptied and the window closes, also
  // when output pictures were never saved.
  ThumbnailList& input = session_->InputList();
  {
    UpdateSuspension suspension(input);
    for (int i = input.ItemCount() - 1; i >= 0; --i) input.DeleteItem(i);
  }
  event->accept();
}

bool SecretForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && help_controls_.contains(widget)) {
      const HelpText* text =
          event->type() == QEvent::Enter ? HelpTextFor(widget->objectName().toStdString()) : nullptr;
      help_view_->ShowHelp(text != nullptr ? *text : DefaultHelpText());
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorrel
