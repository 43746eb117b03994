/*
 * Builds and drives the main window: an input list column; a centre with the command toolbar, the
 * working view and the hidden-text strip; an output list column; a status line with a progress bar
 * and Cancel; and a black hover-help bar. The window owns the Session. Most handlers first refuse
 * while the BackgroundCommand worker runs, then check their preconditions and report misses on the
 * status line, then call the session through Run. Save Images As starts the worker itself. Session
 * callbacks pass copied values through background_->Post to be drawn on the window's thread.
 */
#include "app/ui/secret_form.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <atomic>
#include <filesystem>

#include "app/ui/about_box.h"
#include "app/ui/background_command.h"
#include "app/ui/bitmap_conversion.h"
#include "app/ui/error_reporter.h"
#include "app/ui/file_chooser.h"
#include "app/ui/help_texts.h"
#include "app/ui/help_view.h"
#include "app/ui/icons.h"
#include "app/ui/key_form.h"
#include "app/ui/painting.h"
#include "app/ui/status_messages.h"
#include "app/ui/tall_button.h"
#include "app/ui/thumbnail_list_widget.h"
#include "app/ui/working_view_widget.h"

namespace quorrel {

namespace {

// Both side columns are fixed at this width, which includes the 16-pixel RotatedCaption strip, so
// only the centre grows with the window.
constexpr int kColumnWidth = 194;
// The toolbar rows and their 54 x 50 buttons share this height; separators are 10 pixels shorter.
constexpr int kToolbarHeight = 50;
// The status line in a dark grey that reads on the window's light fill.
const QColor kStatusTextColor(0x30, 0x30, 0x30);
constexpr char kAddHiddenTextCaption[] = "Add Hidden Text";
constexpr char kHideAnywayButton[] = "Hide anyway";

// Converts a chosen path to the local 8-bit file-name encoding for the session's std::string file
// calls.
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

// Zero margins and spacing let the fixed 54-pixel buttons sit edge to edge.
QHBoxLayout* ToolbarLayout(QWidget* toolbar) {
  toolbar->setFixedHeight(kToolbarHeight);
  auto* layout = new QHBoxLayout(toolbar);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

}  // namespace

// Commands called here go through RunCommand with the window as parent and the reporter settled in
// the constructor, so they share one reporting path.
template <typename Command>
void SecretForm::Run(Command&& command) {
  RunCommand(*reporter_, this, std::forward<Command>(command));
}

SecretForm::SecretForm(SecretFormServices services, QWidget* parent)
    : QWidget(parent),
      session_(std::make_unique<Session>()),
      background_(new BackgroundCommand(this)),
      reporter_(services.reporter),
      opener_(std::move(services.opener)),
      dialogs_(services.chooser),
      help_document_path_(HelpDocumentPath()) {
  // Each service left empty gets a default owned by the window. All three must be final before
  // KeyForm is built at the end, because KeyForm stores references to dialogs_ and *reporter_.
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

  // The three columns share one row that takes all extra height; the status and help bars keep
  // fixed heights beneath it.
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

  // Installed only after every Build step has filled help_controls_; a control added later would
  // get no hover help.
  for (QWidget* control : help_controls_) control->installEventFilter(this);
  help_view_->ShowHelp(DefaultHelpText());

  // Runs after the widgets exist, because its callbacks draw into edit1_, the status line and the
  // view.
  ConnectSession();
  AddShortcuts();
  connect(background_, &BackgroundCommand::RunningChanged, this, [this](bool running) { RunningChanged(running); });
  // Unlike the textEdited handler in BuildCentre, textChanged also fires when the session's text
  // is set through setText, so command states follow both kinds of change.
  connect(edit1_, &QLineEdit::textChanged, this, [this] { UpdateCommandStates(); });
  // Fills the counter label before the first show.
  ShowHiddenTextCounter();

  // The About box and the key dialog live as long as the window.
  about_box_ = new AboutBox(&opener_, this);
  key_form_ = new KeyForm(*session_, dialogs_, *reporter_, this);
  UpdateCommandStates();
}

bool SecretForm::CommandRunning() const { return background_->Running(); }

SecretForm::~SecretForm() {
  // A running load or save stops at its next page; the engine must not be
  // left to a worker when it goes.
  if (background_->Running()) {
    // RequestCancel comes before Wait; waiting alone would block until the whole command had run.
    session_->RequestCancel();
    background_->Wait();
  }
  // busy_ marks an override cursor that is still set; restoring it here keeps it from outliving
  // the window.
  if (busy_) QApplication::restoreOverrideCursor();
  // Every callback is cleared so that nothing the session calls during or after its destruction
  // reaches this window.
  session_->WorkingView().SetOnProgress(nullptr);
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

// Every toolbar button goes through here. The icon number is cast to IconKind. The button never
// takes focus, so the hidden-text field keeps it. The button joins help_controls_ for hover help.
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

// Looks a tool button up by object name among all descendants; an unknown name gives null.
QToolButton* SecretForm::button(const QString& name) const {
  return findChild<QToolButton*>(name);
}

QWidget* SecretForm::BuildInputColumn() {
  auto* column = new QWidget(this);
  column->setFixedWidth(kColumnWidth);
  auto* layout = new QHBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The leading spaces push the upward-reading caption away from the bottom edge.
  layout->addWidget(new RotatedCaption(QStringLiteral("      Input Images List"), true, column));

  QFrame* panel = SunkenPanel(column);
  auto* panel_layout = new QVBoxLayout(panel);
  panel_layout->setContentsMargins(1, 1, 1, 1);
  panel_layout->setSpacing(0);
  auto* toolbar = new QWidget(panel);
  QHBoxLayout* tools = ToolbarLayout(toolbar);
  QToolButton* open_button = ToolButton(QStringLiteral("bt_OpenImage"), QStringLiteral("Open Image..."),
                                        ikOpenImage, &SecretForm::bt_OpenImageClick);
  // The pixel budget of one file, on the button's context menu.
  auto* limit = new QAction(QStringLiteral("Pixel Limit per File..."), open_button);
  connect(limit, &QAction::triggered, this, [this] {
    bool ok = false;
    // Shows the current budget in whole megapixels, truncated (250,500,000 pixels shows 250), and
    // allows 1 to 1,000,000 with a step of 16.
    const int megapixels = QInputDialog::getInt(
        this, QStringLiteral("Pixel Limit per File"),
        QStringLiteral("Most megapixels one opened file may hold, all its pages together:"),
        static_cast<int>(session_->PixelBudget() / 1000000), 1, 1000000, 16, &ok);
    // The 64-bit product matters: 1,000,000 megapixels is 10^12 pixels, far beyond int. Cancelling
    // the dialog leaves the budget unchanged.
    if (ok) session_->SetPixelBudget(int64_t{megapixels} * 1000000);
  });
  open_button->addAction(limit);
  // The limit is reached by right-clicking the Open button; a left click still opens a file.
  open_button->setContextMenuPolicy(Qt::ActionsContextMenu);
  tools->addWidget(open_button);
  tools->addWidget(ToolButton(QStringLiteral("bt_PasteToInputPalette"),
                              QStringLiteral("Paste Image from Clipboard"), ikPaste,
                              &SecretForm::bt_PasteToInputPaletteClick));
  tools->addWidget(Separator(toolbar));
  tools->addWidget(ToolButton(QStringLiteral("bt_DeleteInputImages"), QStringLiteral("Remove Selected Image(s)"),
                              ikRemove, &SecretForm::bt_DeleteInputImagesClick));
  tools->addStretch(1);
  panel_layout->addWidget(toolbar);

  // The widget draws the session's own list; its object name is also the key HelpTextFor looks up
  // for hover help.
  input_list_ = new ThumbnailListWidget(session_->InputList(), InputListStyle(), panel);
  input_list_->setObjectName(QStringLiteral("ThumbnailList1"));
  // Selecting an item shows it in the working view; dropped files go through OpenFiles, which
  // refuses them while a command runs.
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
  // Icon and word drawn together in the middle of the tall button.
  auto* add = new TallButton(this);
  add->setObjectName(QStringLiteral("bt_AddToOutput"));
  add->setToolTip(QStringLiteral("Add Image to Output Image List"));
  add->setAutoRaise(true);
  add->setIcon(MakeIcon(ikAddToOutput));
  add->setFocusPolicy(Qt::NoFocus);
  connect(add, &QToolButton::clicked, this, [this] { bt_AddToOutputClick(); });
  help_controls_ << add;
  add->setText(QStringLiteral("Add"));
  add->setIconSize(QSize(32, 32));
  add->setMinimumSize(40, 60);
  add->setMaximumSize(40, QWIDGETSIZE_MAX);
  // Fixed at 40 pixels wide but expanding in height, so the button fills the column beside the
  // view.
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
  // textEdited reports only the user's typing. The session callback and ShowHiddenText use
  // setText, which does not trigger it, so session text is never written back into the session.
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

  // Unlike the input list, no selection or drop handlers are attached.
  output_list_ = new ThumbnailListWidget(session_->OutputList(), OutputListStyle(), panel);
  output_list_->setObjectName(QStringLiteral("ThumbnailList2"));
  panel_layout->addWidget(output_list_, 1);
  help_controls_ << output_list_;
  layout->addWidget(panel, 1);
  // The trailing spaces keep the downward-reading caption off the strip's bottom end.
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
  colours.setColor(QPalette::WindowText, kStatusTextColor);
  status_line_->setPalette(colours);
  status_line_->setTextFormat(Qt::PlainText);
  status_line_->setMinimumWidth(0);
  // The Ignored size policy lets long status text be cut instead of widening the window;
  // ShowStatus puts the full text in the tooltip.
  status_line_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(status_line_, 1);
  progress_bar_ = new QProgressBar(bar);
  progress_bar_->setObjectName(QStringLiteral("ProgressBar2"));
  progress_bar_->setFixedWidth(687);
  progress_bar_->setTextVisible(false);
  progress_bar_->setRange(0, 100);
  progress_bar_->setValue(0);
  // Hidden until ShowProgress receives a visible state; Cancel also starts hidden.
  progress_bar_->setVisible(false);
  layout->addWidget(progress_bar_);
  cancel_button_ = new QPushButton(QStringLiteral("Cancel"), bar);
  cancel_button_->setObjectName(QStringLiteral("bt_Cancel"));
  cancel_button_->setFixedSize(kCancelButtonWidth - 4, 19);
  cancel_button_->setFocusPolicy(Qt::NoFocus);
  cancel_button_->setVisible(false);
  connect(cancel_button_, &QPushButton::clicked, this, [this] { CancelClick(); });
  layout->addWidget(cancel_button_);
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
  // The help view fills the rest of the black bar beside the fixed 80-pixel caption.
  help_view_ = new HelpView(bar);
  layout->addWidget(help_view_, 1);
  return bar;
}

void SecretForm::ConnectSession() {
  // The engine calls these on the thread that runs the command; what they
  // show is taken there and drawn on the window's thread.
  session_->SetOnStatusChanged([this] {
    // The text is read at once and the copy is posted, so the label shows the text as it was when
    // the change was reported.
    const QString text = QString::fromStdString(session_->StatusText());
    background_->Post([this, text] { ShowStatus(text); });
  });
  session_->SetOnProgressChanged([this] {
    const ProgressBarState state = session_->ProgressBar();
    background_->Post([this, state] { ShowProgress(state); });
  });
  session_->SetOnHiddenTextChanged([this] {
    const std::string text = session_->HiddenText();
    background_->Post([this, text] {
      const QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
      // Compared first, so an unchanged text does not reset the field and its cursor.
      if (edit1_->text() != shown) edit1_->setText(shown);
      // While a command runs on the worker the counter waits for its end.
      if (!background_->Running()) ShowHiddenTextCounter();
    });
  });
  session_->SetOnWorkingPictureChanged([this] {
    background_->Post([this] {
      working_view_->PictureChanged();
      if (!background_->Running()) ShowHiddenTextCounter();
    });
  });
  // Encrypt and Decrypt move the bar by the processor's percentages, each
  // percentage once.
  auto last_percent = std::make_shared<std::atomic<int>>(-1);
  session_->WorkingView().SetOnProgress([this, last_percent](ImageProcessor*, int percent) {
    if (last_percent->exchange(percent) == percent) return;
    background_->Post([this, percent] {
      // Nothing is drawn once the command has ended, nor for a cancellable command, whose bar then
      // moves only through SetOnProgressChanged. At 100 the state turns invisible and the bar
      // hides.
      if (!background_->Running() || background_->Cancellable()) return;
      ShowProgress(ProgressBarState{percent < 100, 0, 100, percent});
    });
  });
  session_->SetAskHiddenText([this](HiddenTextQuestion question) {
    // The session's question is answered by the reporter's confirmation with a Hide anyway button,
    // and its boolean goes back to the session.
    return reporter_->Confirm(this, QString::fromLatin1(kAddHiddenTextCaption),
                              QString::fromStdString(HiddenTextQuestionText(question)),
                              QString::fromLatin1(kHideAnywayButton));
  });
  // Open Image lets the window repaint once while it loads; input waits, so
  // that no second command starts in the middle of the first.
  session_->SetProcessEvents([] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
}

void SecretForm::ShowStatus(const QString& text) {
  // The label can cut long text, so the tooltip always carries the whole of it.
  status_line_->setText(text);
  status_line_->setToolTip(text);
}

void SecretForm::ShowProgress(const ProgressBarState& state) {
  // Hidden first: the bar repaints itself at once when its value changes,
  // and that would draw the whole window (and scale the thumbnails of new
  // pictures) in the middle of a command.
  if (!state.visible) progress_bar_->setVisible(false);
  // Until a command on the worker reports its first step (a single large
  // picture reports only its end) the bar shows that it works, not a
  // standing 0.
  const bool unknown = background_->Running() && state.visible && state.position <= state.minimum;
  // QProgressBar draws an equal minimum and maximum of zero as a busy indicator. With minimum 0,
  // position 0 and a command running, the range becomes 0..0; otherwise the real range applies.
  progress_bar_->setRange(state.minimum, unknown ? state.minimum : state.maximum);
  // Clamped because the bar ignores a value outside its range and would keep the old one.
  progress_bar_->setValue(std::clamp(state.position, state.minimum, state.maximum));
  // Shown only after the range and value are set, so the bar never appears with stale values.
  if (state.visible) progress_bar_->setVisible(true);
}

void SecretForm::ShowHiddenText() {
  const std::string& text = session_->HiddenText();
  const QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // Same unchanged-text check as in the posted callback.
  if (edit1_->text() != shown) edit1_->setText(shown);
  ShowHiddenTextCounter();
}

void SecretForm::ShowHiddenTextCounter() {
  // The room of the layout that Add Hidden Text would use: sealed with a
  // key, classic without.
  const int64_t length = static_cast<int64_t>(session_->HiddenText().size());
  // Length and room are both in bytes of UTF-8, so a character outside ASCII counts more than
  // once.
  const int64_t room = session_->HiddenTextRoom();
  QString text = QStringLiteral("%1 of %2 bytes").arg(length).arg(room);
  const std::optional<HiddenPayload>& found = session_->FoundPayload();
  // Only a found file payload adds the prefix; otherwise just the counter is shown.
  if (found && found->kind == hkFile) {
    text =
        QStringLiteral("The picture holds the file %1 (%2 bytes). ")
            .arg(QString::fromUtf8(found->name.data(), static_cast<qsizetype>(found->name.size())))
            .arg(found->bytes.size()) +
        text;
  }
  hidden_text_counter_->setText(text);
  QPalette colours = hidden_text_counter_->palette();
  // Red once the text outgrows the room: 120 of 100 bytes is red, 100 of 100 is black.
  colours.setColor(QPalette::WindowText, length > room ? QColor(Qt::red) : QColor(Qt::black));
  hidden_text_counter_->setPalette(colours);
}

void SecretForm::AddShortcuts() {
  // Each shortcut is enabled with the button whose command it runs.
  auto add = [this](const QKeySequence& keys, const char* button, void (SecretForm::*handler)()) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, [this, handler] { (this->*handler)(); });
    shortcuts_.emplace_back(shortcut, QString::fromLatin1(button));
  };
  // Ctrl+O, Ctrl+V, Ctrl+C, Ctrl+Shift+S and Ctrl+Q call the same handlers as the buttons, so each
  // shortcut keeps its handler's own busy and empty checks.
  add(QKeySequence(Qt::CTRL | Qt::Key_O), "bt_OpenImage", &SecretForm::bt_OpenImageClick);
  add(QKeySequence(Qt::CTRL | Qt::Key_V), "bt_PasteToInputPalette", &SecretForm::bt_PasteToInputPaletteClick);
  add(QKeySequence(Qt::CTRL | Qt::Key_C), "bt_CopyFromOutputPalette", &SecretForm::bt_CopyFromOutputPaletteClick);
  add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), "bt_SaveAs", &SecretForm::bt_SaveAsClick);
  add(QKeySequence(Qt::CTRL | Qt::Key_Q), "bt_Exit", &SecretForm::bt_ExitClick);
}

// --- Handlers ---------------------------------------------------------------------

void SecretForm::bt_OpenImageClick() {
  // Refuses silently while a command runs; keyboard shortcuts reach this check too.
  if (background_->Running()) return;
  const std::optional<QString> path = dialogs_.OpenImagePath(this);
  if (!path) return;
  // A single chosen file replaces the queue of pending opens, and OpenNext takes it from there.
  pending_opens_ = QStringList{*path};
  OpenNext();
}

void SecretForm::OpenFiles(const QStringList& paths) {
  // While a command runs, dropped files are refused rather than queued, and the status line says
  // so.
  if (background_->Running()) {
    ShowStatus(QString::fromLatin1(kBusy));
    return;
  }
  pending_opens_ = paths;
  OpenNext();
}

void SecretForm::bt_PasteToInputPaletteClick() {
  if (background_->Running()) return;
  // Only a picture is taken from the clipboard; text and files are not.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  // A clipboard with nothing on it is told apart from one that holds something other than a
  // picture.
  if (data == nullptr || data->formats().isEmpty()) {
    ShowStatus(QString::fromLatin1(kEmptyClipboard));
    return;
  }
  const QImage image = data->hasImage() ? qvariant_cast<QImage>(data->imageData()) : QImage();
  if (image.isNull()) {
    // With no picture, the status tells text apart from other content.
    ShowStatus(QString::fromLatin1(data->hasText() ? kTextOnClipboard : kNoPictureOnClipboard));
    return;
  }
  // The clipboard picture is converted to the session's bitmap type before it is pasted.
  Run([this, &image] { session_->PasteImage(FromQImage(image)); });
  ScrollInputToCurrent();
  // Reports the pasted picture's size, e.g. "Pasted a picture of 800 x 600 pixels".
  ShowStatus(QStringLiteral("Pasted a picture of %1 x %2 pixels").arg(image.width()).arg(image.height()));
  UpdateCommandStates();
}

void SecretForm::bt_DeleteInputImagesClick() {
  if (background_->Running()) return;
  ThumbnailList& input = session_->InputList();
  if (input.ItemCount() == 0) {
    ShowStatus(QString::fromLatin1(kEmptyInputList));
    return;
  }
  // Counted before removal, because the selection is gone afterwards and the status reports how
  // many went.
  const int selected = input.SelectionCount();
  if (selected == 0) {
    ShowStatus(QString::fromLatin1(kNoInputSelected));
    return;
  }
  Run([this] { session_->RemoveSelectedInputImages(); });
  ShowStatus(QStringLiteral("Removed %1 from the input list").arg(PictureCount(selected)));
  UpdateCommandStates();
}

void SecretForm::ThumbnailList1ImageSelect() {
  Run([this] { session_->ShowCurrentInputItem(); });
  UpdateCommandStates();
}

// The blank view of an empty input list holds no picture to work on.
bool SecretForm::NothingToEncrypt() {
  // True only when both the input list and the working view are empty.
  return session_->InputList().ItemCount() == 0 && session_->WorkingView().IsEmpty();
}

void SecretForm::bt_CryptClick() {
  if (background_->Running()) return;
  if (WorkingViewEmpty()) {
    ShowStatus(QString::fromLatin1(kNothingToWorkOn));
    return;
  }
  RunOnWorkingPicture(QStringLiteral("Encrypting..."), [this] { session_->EncryptImage(); }, kEncrypted);
}

void SecretForm::bt_DecryptImageClick() { DecryptWorkingPicture(/*force=*/false); }

void SecretForm::DecryptWorkingPicture(bool force) {
  if (background_->Running()) return;
  if (WorkingViewEmpty()) {
    ShowStatus(QString::fromLatin1(kNothingToWorkOn));
    return;
  }
  // Shared so that the result written by the command outlives this call and reaches the completion
  // handler.
  auto outcome = std::make_shared<DecryptOutcome>();
  RunOnWorkingPicture(
      QStringLiteral("Decrypting..."), [this, outcome, force] { *outcome = session_->DecryptImage(force); },
      kDecrypted, [this, outcome] {
        const QString message = QString::fromStdString(outcome->message);
        // A key that seems wrong leaves the choice to the user; confirming runs the whole decrypt
        // again with force set.
        if (outcome->result == DecryptResult::kKeySeemsWrong) {
          ShowStatus(message);
          // A picture without a record may still be one that the guess
          // cannot judge (noise-like by nature): the user may know better.
          if (reporter_->Confirm(this, QStringLiteral("Decrypt Image"), message,
                                 QStringLiteral("Decrypt anyway"))) {
            // Posted with a zero timer so the retry starts from the event loop after this handler
            // has returned, not nested inside it.
            QTimer::singleShot(0, this, [this] { DecryptWorkingPicture(/*force=*/true); });
          }
          return;
        }
        // Decrypted but changed is reported both on the status line and in a warning box.
        if (outcome->result == DecryptResult::kDecryptedButChanged) {
          ShowStatus(message);
          reporter_->Warning(this, QStringLiteral("Decrypt Image"), message);
        }
      });
}

void SecretForm::bt_AddHiddenClick() {
  if (background_->Running()) return;
  if (WorkingViewEmpty()) {
    ShowStatus(QString::fromLatin1(kNothingToWorkOn));
    return;
  }
  // An empty hidden text is refused before the session is called.
  if (session_->HiddenText().empty()) {
    ShowStatus(QString::fromLatin1(kNoHiddenTextToAdd));
    return;
  }
  bool added = false;
  Run([this, &added] {
    // A too-long text is caught inside the command and shown as a warning under the Add Hidden
    // Text caption; added stays false, so no success status follows.
    try {
      added = session_->AddHiddenText();
    } catch (const HiddenTextTooLong& error) {
      reporter_->Warning(this, QString::fromLatin1(kAddHiddenTextCaption),
                         QString::fromStdString(error.what()));
    }
  });
  if (added) ShowStatus(QString::fromLatin1(kHiddenTextAdded));
}

void SecretForm::bt_RemoveHiddenTextClick() {
  if (background_->Running()) return;
  if (WorkingViewEmpty()) {
    ShowStatus(QString::fromLatin1(kNothingToWorkOn));
    return;
  }
  Run([this] { session_->RemoveHiddenText(); });
  ShowStatus(QString::fromLatin1(kHiddenTextRemoved));
}

void SecretForm::bt_AddToOutputClick() {
  if (background_->Running()) return;
  if (WorkingViewEmpty()) {
    ShowStatus(QString::fromLatin1(kNothingToWorkOn));
    return;
  }
  Run([this] { session_->AddToOutput(); });
  // The current output item is taken as the one just added; the status counts from 1, so index 0
  // shows "Added Output Image 1".
  const int added = session_->OutputList().CurrentItem();
  // The thumbnail from the view's scaled picture: far fewer pixels to scale
  // than the full picture.
  output_list_->SetThumbnailFrom(added, working_view_->ScaledPicture());
  output_list_->ScrollToItem(added);
  ShowStatus(QStringLiteral("Added Output Image %1").arg(added + 1));
  UpdateCommandStates();
}

// Reports the reason itself on the status line and returns true, so callers only have to return.
bool SecretForm::NoOutputSelected() {
  const ThumbnailList& output = session_->OutputList();
  if (output.ItemCount() == 0) {
    ShowStatus(QString::fromLatin1(kEmptyOutputList));
    return true;
  }
  if (output.SelectionCount() == 0) {
    ShowStatus(QString::fromLatin1(kNoOutputSelected));
    return true;
  }
  return false;
}

void SecretForm::bt_DeleteOutputImagesClick() {
  if (background_->Running()) return;
  if (NoOutputSelected()) return;
  ThumbnailList& output = session_->OutputList();
  int unsaved = 0;
  // Counts the unsaved items among the selection. The question is asked only if there is at least
  // one; with three selected and two unsaved, it asks about two.
  for (int entry : output.Selection()) unsaved += output.Item(entry).unsaved ? 1 : 0;
  if (unsaved > 0 &&
      !reporter_->Ask(this, QStringLiteral("Delete Selected Image(s)"), DeleteUnsavedQuestion(unsaved))) {
    ShowStatus(QStringLiteral("Nothing deleted"));
    return;
  }
  // Taken before deletion for the status count.
  const int selected = output.SelectionCount();
  Run([this] { session_->DeleteSelectedOutputImages(); });
  ShowStatus(QStringLiteral("Deleted %1 from the output list").arg(PictureCount(selected)));
  UpdateCommandStates();
}

void SecretForm::bt_CopyFromOutputPaletteClick() {
  if (background_->Running()) return;
  if (session_->OutputList().ItemCount() == 0) {
    ShowStatus(QString::fromLatin1(kEmptyOutputList));
    return;
  }
  bool copied = false;
  Run([this, &copied] {
    std::optional<PlatformBitmap> picture = session_->CopySelectedImage();
    // No selected picture and a failed conversion both leave copied false, and both end in the
    // same no-selection status.
    if (!picture) return;
    const QImage image = ToQImage(*picture);
    if (image.isNull()) return;
    QGuiApplication::clipboard()->setImage(image);
    copied = true;
  });
  ShowStatus(QString::fromLatin1(copied ? kCopied : kNoOutputSelected));
}

void SecretForm::bt_SaveAsClick() {
  if (background_->Running()) return;
  if (NoOutputSelected()) return;
  const std::optional<QString> chosen = dialogs_.SaveImagesPath(this);
  if (!chosen) return;
  const std::string path = PathOf(*chosen);
  // A save that would lose exact pixel bytes is confirmed first; declining stops before any file
  // is touched.
  if (const std::optional<WriteLoss> loss = session_->SaveWouldLose(path)) {
    const QString question =
        QStringLiteral("An encrypted picture or one with hidden text saved as %1 loses its exact "
                       "pixel bytes (%2): it can no longer be decrypted, nor its text read. "
                       "Save as %1 anyway?")
            .arg(QString::fromStdString(loss->format), QString::fromStdString(loss->reason));
    const QString proceed = QStringLiteral("Save as %1").arg(QString::fromStdString(loss->format));
    if (!reporter_->Confirm(this, QStringLiteral("Save Images As"), question, proceed)) {
      ShowStatus(QString::fromLatin1(kNothingSaved));
      return;
    }
  }
  const std::vector<std::string> targets = session_->SaveTargets(path);
  std::vector<std::string> existing;
  for (const std::string& target : targets) {
    std::error_code error;
    // The error_code overload of exists reports failures through error instead of throwing, so a
    // path that cannot be checked counts as absent.
    if (std::filesystem::exists(target, error)) existing.push_back(target);
  }
  // All existing targets are listed in one replace question; declining saves nothing.
  if (!existing.empty() && !reporter_->Ask(this, QStringLiteral("Save Images As"), ReplaceQuestion(existing))) {
    ShowStatus(QString::fromLatin1(kNothingSaved));
    return;
  }
  // Shared by the worker, which writes it, and the completion handler, which reads it after the
  // run.
  auto all_written = std::make_shared<bool>(true);
  // true marks the save as cancellable; path and targets are captured by value because both
  // handlers run after this method has returned.
  background_->Start(
      QStringLiteral("Saving Images..."), true, [this, path, all_written] { *all_written = session_->SaveImagesAs(path); },
      [this, path, targets, all_written](std::exception_ptr error) {
        // A cancel that came after the last file changed nothing.
        const bool cancelled = session_->CancelRequested() && (error || !*all_written);
        if (cancelled) {
          // A cancelled TIFF ends in the writer's error: nothing was written.
          ShowStatus(SaveCancelledStatus(targets));
        } else if (error) {
          ShowStatus(QString::fromLatin1(kNothingSaved));
          // Rethrown inside Run so the save's exception is reported by the same path as other
          // commands.
          Run([&error] { std::rethrow_exception(error); });
        } else if (!*all_written) {
          ShowStatus(QString::fromLatin1(kNothingSaved));
          reporter_->Warning(this, QStringLiteral("Save Images As"), NotWrittenProblem(path));
        } else {
          ShowStatus(SavedStatus(targets));
        }
      });
}

void SecretForm::bt_KeyClick() {
  // exec blocks until the modal key dialog closes; only then are the prefetch and the counter
  // redraw done.
  key_form_->exec();
  // The strong key is derived while the user goes on to open or pick a picture.
  session_->PrefetchKey();
  // A key set or cleared changes the layout, and so the room.
  ShowHiddenTextCounter();
}

void SecretForm::bt_HelpClick() {
  const QString shown = QDir::toNativeSeparators(help_document_path_);
  // A missing help file is reported on the status line; an opener that fails is reported in a
  // warning.
  if (!QFileInfo::exists(help_document_path_)) {
    ShowStatus(QStringLiteral("The help file %1 is missing").arg(shown));
    return;
  }
  if (!opener_(QUrl::fromLocalFile(help_document_path_))) {
    reporter_->Warning(this, QStringLiteral("Warning"), QString::fromLatin1(kNoPdfProgram).arg(shown));
  }
}

void SecretForm::bt_AboutClick() { about_box_->exec(); }

void SecretForm::bt_ExitClick() {
  if (background_->Running()) {
    ShowStatus(QString::fromLatin1(kBusy));
    return;
  }
  // close() goes through closeEvent, which asks about unsaved output.
  close();
}

// --- Window events -----------------------------------------------------------------

void SecretForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  PaintBandedGradient(painter, rect(), kWindowColor, Qt::white, 128);
}

void SecretForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Runs only once; later shows, such as after minimising, keep the view and the position.
  if (shown_once_) return;
  shown_once_ = true;
  // The working view starts blank, in its background colour.
  session_->WorkingView().Clear(MakeColorValue(0xDF, 0xDF, 0xDF));
  working_view_->PictureChanged();
  ShowHiddenTextCounter();
  if (QScreen* screen = this->screen()) {
    const QRect available = screen->availableGeometry();
    // Centred on the window's screen at the first show, when the window's size is known.
    move(available.center() - QPoint(width() / 2, height() / 2));
  }
}

void SecretForm::closeEvent(QCloseEvent* event) {
  if (background_->Running()) {
    // The engine is in a worker's hands: the user cancels or waits first.
    ShowStatus(QString::fromLatin1(kBusy));
    event->ignore();
    return;
  }
  const int unsaved = session_->UnsavedOutputCount();
  // Closing with unsaved output items needs the user's consent; declining keeps the window open.
  if (unsaved > 0 && !reporter_->Ask(this, QStringLiteral("Quit Quorrel"), UnsavedOutputQuestion(unsaved))) {
    event->ignore();
    return;
  }
  ThumbnailList& input = session_->InputList();
  {
    UpdateSuspension suspension(input);
    // Deleted from the last index down, so the indices still to visit stay valid, all inside one
    // UpdateSuspension scope.
    for (int i = input.ItemCount() - 1; i >= 0; --i) input.DeleteItem(i);
  }
  event->accept();
}

bool SecretForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only watched controls change the help; other Enter and Leave events pass through untouched.
    if (widget != nullptr && help_controls_.contains(widget)) {
      const HelpText* text =
          event->type() == QEvent::Enter ? HelpTextFor(widget->objectName().toStdString()) : nullptr;
      // Leave, or a control without its own text, brings back the default help.
      help_view_->ShowHelp(text != nullptr ? *text : DefaultHelpText());
    }
  }
  // The event is never consumed here; it always goes on to the control.
  return QWidget::eventFilter(watched, event);
}

}  // namespace quorrel
