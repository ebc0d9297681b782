#include "compose/Unit1.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QInputDialog>
#include <QRegularExpression>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

#include "compose/DesktopLooks.h"
#include "platform/CodePageConversion.h"
#include "compose/PasswordStore.h"
#include "compose/QtText.h"
#include "compose/SettingsDialog.h"
#include "compose/UpDown.h"

TForm1* Form1 = nullptr;

namespace {

// The design's font: "MS Sans Serif", 11 pixels high (8 points at 96 dots
// per inch). Where it is not installed the desktop substitutes its own, and
// the Chinese captions come from a CJK font.
QFont DesignFont() {
  QFont font(QString::fromLatin1(kDesignFontFamily));
  font.setPixelSize(11);
  return font;
}

// The text box's caption of the design, shown in it until the user writes.
const QString kInitialRichEditText = QStringLiteral("RichEdit1");

// The rich edit takes sizes from 1 to 1638 points; larger sizes are drawn
// at its largest.
constexpr int kLargestFontSize = 1638;

constexpr const char* kDesignSizeProperty = "designSize";

// An attachment item's file, as the open dialog chose it.
constexpr int kFilePathRole = Qt::UserRole + 1;

// Keeps every drop-down entry of a box at the design's item height.
class TItemHeightDelegate : public QStyledItemDelegate {
 public:
  TItemHeightDelegate(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(height_);
    return size;
  }

 private:
  int height_;
};

// Labels size themselves to their caption, never below the design's size:
// with a substitute for the design's font a caption may need more room.
void FitLabel(QLabel* label, QSize designSize) {
  label->resize(designSize.expandedTo(label->sizeHint()));
}

QLabel* NewLabel(QWidget* parent, const QString& caption, int left, int top, int width,
                 int height) {
  auto* label = new QLabel(caption, parent);
  label->move(left, top);
  label->setProperty(kDesignSizeProperty, QSize(width, height));
  FitLabel(label, QSize(width, height));
  return label;
}

QLineEdit* NewEdit(QWidget* parent, int left, int top, int width, int height) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(left, top, width, height);
  return edit;
}

QPushButton* NewButton(QWidget* parent, const QString& caption, int left, int top, int width,
                       int height) {
  auto* button = new QPushButton(caption, parent);
  button->setGeometry(left, top, width, height);
  button->setAutoDefault(false);
  return button;
}

// Virtual key code of a Qt key, for the keys the logic can tell apart.
uint16_t VirtualKey(int key) {
  if (key == Qt::Key_Delete) return VK_DELETE;
  if (key == Qt::Key_Insert) return VK_INSERT;
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
    return static_cast<uint16_t>(key);
  }
  return 0;
}

// A display line as plain text: a forced line break inside a paragraph and
// non-breaking spaces are what the plain text of the box shows them as.
QString PlainLine(QString text) {
  text.remove(QChar::LineSeparator);
  text.replace(QChar::Nbsp, QLatin1Char(' '));
  return text;
}

QPixmap ColorSwatch(const QColor& color) {
  QPixmap swatch(16, 12);
  swatch.fill(color);
  QPainter painter(&swatch);
  painter.setPen(Qt::black);
  painter.drawRect(0, 0, swatch.width() - 1, swatch.height() - 1);
  return swatch;
}

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      logic_(std::make_unique<TComposeLogic>(*this)),
      passwords_(std::make_unique<TPasswordStore>()) {
  Form1 = this;
  setWindowTitle(QStringLiteral("Form1"));
  setFont(DesignFont());
  // The outer rectangle of the design is 214, 124, 979 x 563; its client
  // area, which Qt sizes, is that less a classic frame.
  move(214, 124);
  resize(971, 536);
  CreateControls();
  CreateSendProgress();
  SetTabOrder();
  ConnectHandlers();
  LoadSettings();
}

TForm1::~TForm1() {
  // The controls outlive the logic while the base class tears them down;
  // events they send then must not reach it.
  ListView1->removeEventFilter(this);
  Edit5->removeEventFilter(this);
  UpDown1->SetOnChanging(nullptr);
  disconnect(ComboBox1->lineEdit(), nullptr, this, nullptr);
  disconnect(ComboBox1, nullptr, this, nullptr);
  disconnect(ColorBox1, nullptr, this, nullptr);
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::CreateControls() {
  Label1 = NewLabel(this, QStringLiteral("收件人"), 80, 40, 36, 13);
  Label2 = NewLabel(this, QStringLiteral("寄件人"), 80, 80, 36, 13);
  Label3 = NewLabel(this, QStringLiteral("主旨"), 80, 120, 24, 13);
  Label4 = NewLabel(this, QStringLiteral("附件"), 80, 152, 24, 13);
  Label5 = NewLabel(this, QStringLiteral("內容"), 88, 264, 24, 13);
  Label6 = NewLabel(this, QStringLiteral("顯示附件"), 88, 440, 48, 13);
  Label7 = NewLabel(this, QStringLiteral("Label7"), 688, 152, 32, 13);

  Edit1 = NewEdit(this, 144, 32, 121, 21);
  Edit2 = NewEdit(this, 144, 80, 121, 21);
  Edit3 = NewEdit(this, 144, 120, 121, 21);
  Edit4 = NewEdit(this, 144, 152, 121, 21);

  Button1 = NewButton(this, QStringLiteral("連線"), 416, 32, 75, 25);
  Button2 = NewButton(this, QStringLiteral("夾帶"), 280, 152, 75, 25);
  Button3 = NewButton(this, QStringLiteral("傳送"), 336, 400, 75, 25);

  ListView1 = new QListWidget(this);
  ListView1->setGeometry(144, 440, 185, 65);
  ListView1->setViewMode(QListView::ListMode);
  ListView1->setFlow(QListView::TopToBottom);
  ListView1->setWrapping(true);
  ListView1->setResizeMode(QListView::Adjust);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);

  RichEdit1 = new QTextEdit(this);
  RichEdit1->setGeometry(136, 264, 185, 161);
  RichEdit1->setAcceptRichText(true);
  RichEdit1->setLineWrapMode(QTextEdit::WidgetWidth);
  RichEdit1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  RichEdit1->setTabChangesFocus(true);
  RichEdit1->setFont(DesignFont());
  RichEdit1->setPlainText(kInitialRichEditText);
  initialText_ = QTextCursor(RichEdit1->document());
  initialText_.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  initialText_.setKeepPositionOnInsert(true);

  Panel1 = new QFrame(this);
  Panel1->setGeometry(40, 200, 785, 49);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  CreateFormattingControls();

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setFileMode(QFileDialog::ExistingFile);
  OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
  // One filter, all files; "*" is what matches every name here.
  OpenDialog1->setNameFilter(QStringLiteral("全部檔案 (*)"));
  OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
  SaveDialog1 = new QFileDialog(this);
  SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
}

void TForm1::CreateFormattingControls() {
  ComboBox1 = new QComboBox(Panel1);
  ComboBox1->setGeometry(16, 8, 137, 21);
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setItemDelegate(new TItemHeightDelegate(13, ComboBox1));
  ComboBox1->setEditText(QStringLiteral("ComboBox1"));

  ColorBox1 = new QComboBox(Panel1);
  ColorBox1->setGeometry(160, 8, 65, 22);
  ColorBox1->setItemDelegate(new TItemHeightDelegate(16, ColorBox1));
  ColorBox1->setMaxVisibleItems(16);
  for (const TNamedColor& entry : ColorBoxColors()) {
    ColorBox1->addItem(ColorSwatch(ResolveColor(entry.Color)), QString::fromLatin1(entry.Name),
                       QVariant::fromValue(entry.Color));
  }
  ColorBox1->setCurrentIndex(0);

  Edit5 = NewEdit(Panel1, 232, 8, 33, 21);
  UpDown1 = new TUpDown(Panel1);
  UpDown1->setGeometry(265, 8, 16, 21);
  UpDown1->SetRange(1, 72);
  UpDown1->SetPosition(1);
  UpDown1->SetAssociate(Edit5);
}

void TForm1::CreateSendProgress() {
  // In the free strip under the text box, right of the attachment list, so
  // that every designed control keeps its place.
  SendProgress = new QProgressBar(this);
  SendProgress->setObjectName(QStringLiteral("SendProgress"));
  SendProgress->setGeometry(440, 508, 300, 22);
  SendProgress->setRange(0, 1000);
  SendProgress->hide();
  CancelButton = NewButton(this, QStringLiteral("取消"), 750, 506, 75, 25);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->hide();
  SettingsButton = NewButton(this, QStringLiteral("設定…"), 850, 506, 75, 25);
  SettingsButton->setObjectName(QStringLiteral("SettingsButton"));
}

void TForm1::LoadSettings() {
  settingsPath_ = AccountFilePath();
  try {
    settings_ = LoadAccountSettings(settingsPath_);
    logic_->SetAccount(ComposeAccountOf(settings_, settingsPath_));
  } catch (const EIdComposeSettingsError& error) {
    // Connect says why; the dialog starts from the defaults, and its save
    // fails the same way rather than overwrite the file.
    TComposeAccount broken;
    broken.Problem = error.what();
    logic_->SetAccount(broken);
  }
}

namespace {

// The login of an account's receiving server, whose user defaults to the
// sending one.
QString ReceiveUser(const TAccountSettings& settings) {
  return settings.ReceiveUser.isEmpty() ? settings.User : settings.ReceiveUser;
}

bool HasReceiveServer(const TAccountSettings& settings) {
  return settings.ReceiveKind == QLatin1String("imap") || settings.ReceiveKind == QLatin1String("pop3");
}

}  // namespace

void TForm1::SetSendingAccount(const QString& name) {
  if (name == settings_.Name || !AccountNameProblem(name, {}).isEmpty()) return;
  try {
    const TAccountSettings settings = LoadAccountSettings(settingsPath_, name);
    if (!settings.GroupFound) return;
    settings_ = settings;
    logic_->ChangeAccount(ComposeAccountOf(settings_, settingsPath_), false);
  } catch (const EIdComposeSettingsError&) {
    // The file cannot be read: the window keeps what LoadSettings found.
  }
}

void TForm1::OpenSettingsDialog() {
  std::vector<TAccountSettings> accounts{settings_};
  try {
    accounts = LoadAllAccountSettings(settingsPath_);
  } catch (const EIdComposeSettingsError&) {
    // The dialog starts from what the window has; its save fails the same
    // way rather than overwrite the file.
  }
  // Whether each account's receiving login has a password of its own.
  for (TAccountSettings& account : accounts) {
    account.SeparateReceivePassword =
        HasReceiveServer(account) &&
        passwords_->Find(ReceiveUser(account), account.ReceiveHost, account.ReceiveKind).has_value();
  }
  TSettingsDialog dialog(accounts, this);
  // The window's own account is shown first.
  dialog.AccountBox->setCurrentIndex(std::max(0, dialog.AccountBox->findData(settings_.Name)));
  if (dialog.exec() != QDialog::Accepted) return;
  const std::vector<TAccountSettings> wanted = dialog.AllSettings();
  SaveAccountSettings(settingsPath_, wanted, dialog.RemovedAccounts());
  for (const TAccountSettings& account : wanted) KeepPasswords(account, accounts, dialog);
  for (const TAccountSettings& before : accounts) {
    // A removed account's own receiving password goes with it.
    if (dialog.RemovedAccounts().contains(before.Name) && before.SeparateReceivePassword) {
      passwords_->Forget(ReceiveUser(before), before.ReceiveHost, before.ReceiveKind);
    }
  }
  // The window's account, or the default one when it was deleted.
  const auto own = std::find_if(wanted.begin(), wanted.end(), [&](const TAccountSettings& account) {
    return account.Name == settings_.Name;
  });
  settings_ = own != wanted.end() ? *own : wanted.front();
  const bool newPassword = !settings_.User.isEmpty() && !dialog.Password(settings_.Name).isEmpty();
  // The window's network buttons are off while the goodbye waits for its
  // reply, as for a close.
  SetNetworkActionsEnabled(false);
  logic_->ChangeAccount(ComposeAccountOf(settings_, settingsPath_), newPassword);
  SetNetworkActionsEnabled(true);
}

// The passwords typed for account go to the store; a receiving password of
// its own that the user no longer wants is forgotten, so the tools share the
// sending one again.
void TForm1::KeepPasswords(const TAccountSettings& account,
                           const std::vector<TAccountSettings>& before,
                           const TSettingsDialog& dialog) {
  const QString password = dialog.Password(account.Name);
  if (!account.User.isEmpty() && !password.isEmpty()) {
    passwords_->Keep(account.User, account.Host, password);
  }
  const QString receivePassword = dialog.ReceivePassword(account.Name);
  if (account.SeparateReceivePassword && !receivePassword.isEmpty() &&
      !ReceiveUser(account).isEmpty()) {
    passwords_->Keep(ReceiveUser(account), account.ReceiveHost, receivePassword,
                     account.ReceiveKind);
  }
  for (const TAccountSettings& old : before) {
    if (old.Name != account.Name || !old.SeparateReceivePassword) continue;
    const bool sameLogin = ReceiveUser(old) == ReceiveUser(account) &&
                           old.ReceiveHost == account.ReceiveHost &&
                           old.ReceiveKind == account.ReceiveKind;
    // Unchecked, or replaced under another login (an old one not replaced
    // stays, lest the account lose its password).
    const bool dropped = !account.SeparateReceivePassword;
    const bool replaced = !sameLogin && !receivePassword.isEmpty();
    if (dropped || replaced) passwords_->Forget(ReceiveUser(old), old.ReceiveHost, old.ReceiveKind);
  }
}

std::optional<std::string> TForm1::LoginPassword(const std::string& user, const std::string& host) {
  const QString userName = ToQt(user);
  const QString hostName = ToQt(host);
  if (std::optional<QString> known = passwords_->Find(userName, hostName)) {
    return known->toUtf8().toStdString();
  }
  if (typedPassword_ && typedPassword_->User == userName && typedPassword_->Host == hostName) {
    return typedPassword_->Password.toUtf8().toStdString();
  }
  // Not known, or refused this run: asked, and kept (for the run, and in
  // the secret store when one answers) once the server accepts it.
  QInputDialog prompt(this);
  prompt.setWindowTitle(QStringLiteral("密碼"));
  prompt.setLabelText(QStringLiteral("%1 在 %2 的密碼：")
                          .arg(userName, hostName.isEmpty() ? QStringLiteral("本機") : hostName));
  prompt.setTextEchoMode(QLineEdit::Password);
  if (prompt.exec() != QDialog::Accepted) return std::nullopt;
  typedPassword_ = TTypedPassword{userName, hostName, prompt.textValue()};
  return prompt.textValue().toUtf8().toStdString();
}

void TForm1::LoginAccepted(const std::string& user, const std::string& host) {
  if (!typedPassword_ || typedPassword_->User != ToQt(user) || typedPassword_->Host != ToQt(host)) {
    return;
  }
  passwords_->Keep(typedPassword_->User, typedPassword_->Host, typedPassword_->Password);
  typedPassword_.reset();
}

void TForm1::LoginRefused(const std::string& user, const std::string& host) {
  passwords_->Refuse(ToQt(user), ToQt(host));
  typedPassword_.reset();
}

void TForm1::SetTabOrder() {
  // Window: Edit1 .. RichEdit1, then Panel1, whose own order is ColorBox1,
  // ComboBox1, UpDown1 (never focused), Edit5; the settings button last.
  QWidget* order[] = {Edit1,     Edit2,     Edit3,     Edit4,     Button1, Button2,       Button3,
                      ListView1, RichEdit1, ColorBox1, ComboBox1, Edit5,   SettingsButton};
  for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void TForm1::ConnectHandlers() {
  connect(Button1, &QPushButton::clicked, this, [this] { Handle(&TComposeLogic::Button1Click); });
  connect(Button2, &QPushButton::clicked, this, [this] { Handle(&TComposeLogic::Button2Click); });
  connect(Button3, &QPushButton::clicked, this, [this] { Handle(&TComposeLogic::Button3Click); });
  connect(CancelButton, &QPushButton::clicked, this,
          [this] { Handle(&TComposeLogic::CancelClick); });
  connect(SettingsButton, &QPushButton::clicked, this,
          [this] { logic_->Dispatch([this] { OpenSettingsDialog(); }); });
  ListView1->installEventFilter(this);
  // A change of the selected colour by the user: a pick from the list or a
  // step with the arrow keys. Changes made by the program do not count.
  connect(ColorBox1, &QComboBox::activated, this, [this] { Handle(&TComposeLogic::color); });
  // A change of the font box's text by the user: each edit, or a pick.
  connect(ComboBox1->lineEdit(), &QLineEdit::textEdited, this,
          [this] { Handle(&TComposeLogic::combox1); });
  connect(ComboBox1, &QComboBox::activated, this, [this] { Handle(&TComposeLogic::combox1); });
  UpDown1->SetOnChanging([this] { Handle(&TComposeLogic::size0); });
  Edit5->installEventFilter(this);
}

void TForm1::Handle(void (TComposeLogic::*handler)()) {
  logic_->Dispatch([this, handler] { (logic_.get()->*handler)(); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListView1 && event->type() == QEvent::KeyPress) {
    const uint16_t key = VirtualKey(static_cast<QKeyEvent*>(event)->key());
    logic_->Dispatch([this, key] { logic_->ListView1KeyDown(key); });
    return false;  // the list still handles the key itself
  }
  if (watched == Edit5 && event->type() == QEvent::KeyPress) {
    // The arrow keys in the edit box step the up-down, as its arrows do.
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      UpDown1->Step(key == Qt::Key_Up ? +1 : -1);
      return true;
    }
  }
  if (watched == Edit5 && event->type() == QEvent::FocusOut) {
    // Leaving the box for another control of this window; a dialog or
    // another window taking the focus is no exit.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      Handle(&TComposeLogic::size1);
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (!logic_->CloseQuery()) {
    event->ignore();
    return;
  }
  if (!endingDialogue_) EndSmtpDialogue();
  event->accept();
}

// An open connection says goodbye with QUIT while the window is still
// whole; the SMTP client bounds the wait for the reply. The anti-freeze
// handles the window's events meanwhile, so the network buttons are off,
// and a second close goes through without a second goodbye.
void TForm1::EndSmtpDialogue() {
  endingDialogue_ = true;
  SetNetworkActionsEnabled(false);
  try {
    logic_->IdSMTP1().CloseConnection();
  } catch (...) {
    // The connection is closed either way, and the window is going.
  }
  SetNetworkActionsEnabled(true);
  endingDialogue_ = false;
}

QString TForm1::ControlText(TComposeControl control) const {
  switch (control) {
    case ccEdit1:
      return Edit1->text();
    case ccEdit2:
      return Edit2->text();
    case ccEdit3:
      return Edit3->text();
    case ccEdit5:
      return Edit5->text();
    case ccComboBox1:
      return ComboBox1->currentText();
    case ccLabel7:
      return Label7->text();
  }
  return {};
}

std::string TForm1::Text(TComposeControl control) const {
  return FromQt(ControlText(control));
}

std::string TForm1::Utf8Text(TComposeControl control) const {
  return ControlText(control).toStdString();
}

void TForm1::SetText(TComposeControl control, const std::string& text) {
  const QString shown = ToQt(text);
  switch (control) {
    case ccEdit1:
      Edit1->setText(shown);
      break;
    case ccEdit2:
      Edit2->setText(shown);
      break;
    case ccEdit3:
      Edit3->setText(shown);
      break;
    case ccEdit5:
      Edit5->setText(shown);
      break;
    case ccComboBox1:
      ComboBox1->setEditText(shown);
      break;
    case ccLabel7:
      Label7->setText(shown);
      FitLabel(Label7, Label7->property(kDesignSizeProperty).toSize());
      break;
  }
}

void TForm1::SetFontBoxItems(const TStringList& items) {
  // Replacing the list leaves the text in the box as it is.
  const QString text = ComboBox1->currentText();
  ComboBox1->clear();
  QStringList entries;
  entries.reserve(items.Count());
  for (const std::string& item : items) entries.append(ToQt(item));
  ComboBox1->addItems(entries);
  ComboBox1->setEditText(text);
}

TStringList TForm1::DisplayFonts() const {
  return FontBoxFamilies(QFontDatabase::families());
}

TStringList FontBoxFamilies(const QStringList& installed) {
  // A family that several foundries ship comes as "C059 [urw]" and
  // "C059 [UKWN]"; the box names it once, as the user knows it.
  static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]$"));
  QStringList families;
  for (QString family : installed) families.append(family.remove(foundry));
  families.append(QStringLiteral("Default"));
  families.removeDuplicates();
  std::sort(families.begin(), families.end(), [](const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
  });
  TStringList fonts;
  for (const QString& family : families) fonts.Add(FromQt(family));
  return fonts;
}

TRichEditFont TForm1::RichEditDefaultFont() const {
  const QFont font = RichEdit1->document()->defaultFont();
  TRichEditFont result;
  result.Name = FromQt(font.family());
  result.Size = font.pixelSize() > 0 ? qRound(font.pixelSize() * 72.0 / RichEdit1->logicalDpiY())
                                     : qRound(font.pointSizeF());
  result.Color = clWindowText;
  return result;
}

void TForm1::SetSelectionFontName(const std::string& name) {
  QTextCharFormat format;
  format.setFontFamilies(QStringList{ToQt(name)});
  RichEdit1->mergeCurrentCharFormat(format);
}

void TForm1::SetSelectionColor(TColor color) {
  QTextCharFormat format;
  format.setForeground(ResolveColor(color));
  RichEdit1->mergeCurrentCharFormat(format);
}

void TForm1::SetSelectionSize(int points) {
  if (points < 1) return;  // no text is drawn at such a size; the box keeps what it has
  QTextCharFormat format;
  format.setFontPointSize(std::min(points, kLargestFontSize));
  RichEdit1->mergeCurrentCharFormat(format);
}

void TForm1::ClearRichEdit() {
  initialText_ = QTextCursor();
  RichEdit1->clear();
}

QString TForm1::TypedText() const {
  const QString all = RichEdit1->toPlainText();
  // Text typed over a deleted initial text turns the selection round.
  if (initialText_.isNull() || initialText_.anchor() >= initialText_.position() ||
      initialText_.selectedText() != kInitialRichEditText) {
    return all;
  }
  QTextCursor before(RichEdit1->document());
  before.setPosition(initialText_.selectionStart(), QTextCursor::KeepAnchor);
  QTextCursor after(RichEdit1->document());
  after.setPosition(initialText_.selectionEnd());
  after.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  return before.selection().toPlainText() + after.selection().toPlainText();
}

// Setting or clearing the text from the program leaves the document
// unmodified; every change through the box itself marks it.
bool TForm1::RichEditEditedByUser() const {
  return RichEdit1->document()->isModified();
}

QStringList TForm1::DisplayLines() const {
  QTextDocument* document = RichEdit1->document();
  QAbstractTextDocumentLayout* documentLayout = document->documentLayout();
  QStringList lines;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    // Asking for the block's rectangle lays the document out up to it.
    documentLayout->blockBoundingRect(block);
    const QString text = block.text();
    const QTextLayout* layout = block.layout();
    if (layout == nullptr || layout->lineCount() == 0) {
      lines.append(PlainLine(text));
      continue;
    }
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      lines.append(PlainLine(text.mid(line.textStart(), line.textLength())));
    }
  }
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

TStringList TForm1::RichEditLines() const {
  TStringList lines;
  for (const QString& line : DisplayLines()) lines.Add(FromQt(line));
  return lines;
}

TStringList TForm1::RichEditUtf8Lines() const {
  TStringList lines;
  for (const QString& line : DisplayLines()) lines.Add(line.toStdString());
  return lines;
}

void TForm1::FocusRichEdit() {
  RichEdit1->setFocus(Qt::OtherFocusReason);
}

TColor TForm1::SelectedColor() const {
  const int index = ColorBox1->currentIndex();
  if (index < 0) return unlistedColor_;
  return ColorBox1->itemData(index).value<TColor>();
}

void TForm1::SetSelectedColor(TColor color) {
  const int index = ColorBox1->findData(QVariant::fromValue(color));
  ColorBox1->setCurrentIndex(index);
  if (index < 0) unlistedColor_ = color;
}

QColor TForm1::ResolveColor(TColor color) const {
  if (!IsSystemColor(color)) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
  }
  const QPalette scheme = palette();
  switch (color) {
    case clScrollBar:
      return scheme.color(QPalette::Button);
    case clBackground:
      return scheme.color(QPalette::Dark);
    case clActiveCaption:
      return scheme.color(QPalette::Highlight);
    case clInactiveCaption:
      return scheme.color(QPalette::Mid);
    case clMenu:
      return scheme.color(QPalette::Window);
    case clWindow:
      return scheme.color(QPalette::Base);
    case clWindowFrame:
      return scheme.color(QPalette::Shadow);
    case clMenuText:
      return scheme.color(QPalette::WindowText);
    case clWindowText:
      return scheme.color(QPalette::Text);
    case clCaptionText:
      return scheme.color(QPalette::HighlightedText);
    case clActiveBorder:
      return scheme.color(QPalette::Button);
    case clInactiveBorder:
      return scheme.color(QPalette::Button);
    case clAppWorkSpace:
      return scheme.color(QPalette::Mid);
    case clHighlight:
      return scheme.color(QPalette::Highlight);
    case clHighlightText:
      return scheme.color(QPalette::HighlightedText);
    case clBtnFace:
      return scheme.color(QPalette::Button);
    case clBtnShadow:
      return scheme.color(QPalette::Dark);
    case clGrayText:
      return scheme.color(QPalette::Disabled, QPalette::Text);
    case clBtnText:
      return scheme.color(QPalette::ButtonText);
    case clInactiveCaptionText:
      return scheme.color(QPalette::Disabled, QPalette::WindowText);
    case clBtnHighlight:
      return scheme.color(QPalette::Light);
    case cl3DDkShadow:
      return scheme.color(QPalette::Shadow);
    case cl3DLight:
      return scheme.color(QPalette::Midlight);
    case clInfoText:
      return scheme.color(QPalette::ToolTipText);
    case clInfoBk:
      return scheme.color(QPalette::ToolTipBase);
    case clHotLight:
      return scheme.color(QPalette::Link);
    case clGradientActiveCaption:
      return scheme.color(QPalette::Highlight).lighter(150);
    case clGradientInactiveCaption:
      return scheme.color(QPalette::Midlight);
    case clMenuHighlight:
      return scheme.color(QPalette::Highlight);
    case clMenuBar:
      return scheme.color(QPalette::Window);
    default:
      return scheme.color(QPalette::Text);
  }
}

std::optional<std::string> TForm1::RunOpenDialog() {
  // Each run starts with an empty name box: a name left from the last run
  // would take whatever the user types next as its continuation.
  if (auto* nameBox = OpenDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    nameBox->clear();
  }
  // A selection left in the file list (the folder of the last file, seen
  // from its parent) would be taken instead of the name typed next.
  if (auto* files = OpenDialog1->findChild<QAbstractItemView*>(QStringLiteral("listView"))) {
    files->clearSelection();
  }
  const int result = OpenDialog1->exec();
  // A completion list open when the dialog closed would stay over the
  // window until the next click.
  for (QCompleter* completer : OpenDialog1->findChildren<QCompleter*>()) {
    if (completer->popup() != nullptr) completer->popup()->hide();
  }
  if (result != QDialog::Accepted) return std::nullopt;
  const QStringList files = OpenDialog1->selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  const QFileInfo chosen(files.first());
  // The next run starts in the folder of this file, also when its path was
  // typed in full.
  OpenDialog1->setDirectory(chosen.absolutePath());
  chosenFile_ = QDir::toNativeSeparators(chosen.absoluteFilePath());
  return FromQt(chosenFile_);
}

void TForm1::Fill(const TComposeFilled& filled) {
  Edit1->setText(QString::fromStdString(filled.To));
  Edit3->setText(QString::fromStdString(filled.Subject));
  initialText_ = QTextCursor();
  RichEdit1->setPlainText(QString::fromStdString(filled.Body));
  RichEdit1->document()->setModified(true);
  for (const std::string& path : filled.Attachments) {
    logic_->AddAttachment(Utf8ToCodePage(path));
  }
  logic_->SetFilledHeaders(filled.Headers);
  if (!filled.Headers.Bcc.empty()) {
    Edit1->setToolTip(QStringLiteral("密件副本：") + QString::fromStdString(filled.Headers.Bcc));
  }
}

void TForm1::AddAttachmentItem(const std::string& caption, int imageIndex) {
  // The caption of the file just chosen keeps the file's own name beside
  // it; one the process code page cannot hold would name no file.
  const QString path = FromQt(chosenFile_) == caption ? chosenFile_ : ToQt(caption);
  auto* item = new QListWidgetItem(path, ListView1);
  item->setData(Qt::UserRole, imageIndex);
  item->setData(kFilePathRole, path);
}

int TForm1::AttachmentItemCount() const {
  return ListView1->count();
}

std::string TForm1::AttachmentItemCaption(int index) const {
  const QListWidgetItem* item = ListView1->item(index);
  return item != nullptr ? FromQt(item->text()) : std::string();
}

int TForm1::SelectedAttachmentIndex() const {
  const QList<QListWidgetItem*> selected = ListView1->selectedItems();
  return selected.isEmpty() ? -1 : ListView1->row(selected.first());
}

void TForm1::DeleteAttachmentItem(int index) {
  delete ListView1->takeItem(index);
}

std::string TForm1::AttachmentItemFileSystemPath(int index) const {
  const QListWidgetItem* item = ListView1->item(index);
  if (item == nullptr) return {};
  return QFile::encodeName(item->data(kFilePathRole).toString()).toStdString();
}

std::string TForm1::AttachmentItemUtf8Name(int index) const {
  const QListWidgetItem* item = ListView1->item(index);
  if (item == nullptr) return {};
  return item->data(kFilePathRole).toString().section(QLatin1Char('/'), -1).toStdString();
}

std::string TForm1::FileSystemPath(const std::string& path) const {
  return QFile::encodeName(ToQt(path)).toStdString();
}

bool TForm1::Confirm(const std::string& text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), ToQt(text),
                  QMessageBox::Ok | QMessageBox::Cancel, this);
  box.setDefaultButton(QMessageBox::Ok);
  return box.exec() == QMessageBox::Ok;
}

void TForm1::ShowInformation(const std::string& text, const std::string& caption,
                             const std::string& detail) {
  QMessageBox box(QMessageBox::Information, ToQt(caption), ToQt(text), QMessageBox::Ok, this);
  if (!detail.empty()) box.setInformativeText(ToQt(detail));
  box.exec();
}

void TForm1::ShowErrorReport(const std::string& text, const std::string& detail) {
  QMessageBox box(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), ToQt(text),
                  QMessageBox::Ok, this);
  if (!detail.empty()) box.setInformativeText(ToQt(detail));
  box.exec();
}

void TForm1::SetNetworkActionsEnabled(bool enabled) {
  Button1->setEnabled(enabled);
  Button3->setEnabled(enabled);
  SettingsButton->setEnabled(enabled);
}

void TForm1::ShowSendProgress(int64_t sent, int64_t total) {
  const QLocale locale;
  SendProgress->setValue(total > 0 ? static_cast<int>(sent * 1000 / total) : 0);
  SendProgress->setFormat(QStringLiteral("%1 / %2 KB")
                              .arg(locale.toString((sent + 1023) / 1024),
                                   locale.toString((total + 1023) / 1024)));
  SendProgress->show();
  CancelButton->show();
}

void TForm1::ShowConnectProgress() {
  CancelButton->show();
}

void TForm1::HideSendProgress() {
  SendProgress->hide();
  CancelButton->hide();
}

void TForm1::CloseWindow() {
  // Closed from the event loop, once the handler that asked has returned.
  QTimer::singleShot(0, this, &QWidget::close);
}
