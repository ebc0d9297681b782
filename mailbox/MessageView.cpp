/*
 * Shows one mail message: decoded headers, body and attachments. ShowMessage clears the widget,
 * keeps the summary and calls Read, which has a worker read the file; the result lands in
 * content_, and Display fills the widgets from it. Picking another charset reads the file again,
 * while the plain text box just runs Display over the content already held. Clear and Read both
 * raise generation_, so a result that comes back with an older number is dropped. Remote images
 * are refused unless the sender is in the allowed list of the settings file or the user presses
 * the button.
 */
#include "mailbox/MessageView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "mailbox/LongTextView.h"
#include "mailbox/SafeHtmlView.h"
#include "mailbox/StoreTask.h"
#include "store/IdHtmlText.h"

namespace {

QString Qt8(const std::string& text) { return QString::fromStdString(text); }

QString AddressList(const std::vector<TIdReadAddress>& list) {
  QStringList texts;
  for (const TIdReadAddress& address : list) {
    // The two-argument arg() fills both places in one pass, so a name that itself holds "%2" is
    // left as written.
    texts << (address.Name.empty() ? Qt8(address.Address)
                                   : QStringLiteral("%1 <%2>").arg(Qt8(address.Name),
                                                                   Qt8(address.Address)));
  }
  return texts.join(QStringLiteral(", "));
}

// Header texts come from the message: never read as rich text.
TValueLabel* HeaderLabel(QWidget* parent, const QString& caption) {
  auto* label = new TValueLabel(caption, parent);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  label->setWordWrap(true);
  return label;
}

// ShowMessage goes back to 自動 by index 0, so that entry must stay first. The charset becomes the
// item's data, which ChosenCharset returns and SetChosenCharset searches for.
const struct {
  const char* caption;
  const char* charset;
} kCharsets[] = {
    {"自動", ""},          {"Big5", "big5"},           {"Big5-HKSCS", "big5-hkscs"},
    {"GBK", "gbk"},        {"GB18030", "gb18030"},     {"UTF-8", "utf-8"},
    {"Shift_JIS", "shift_jis"}, {"EUC-JP", "euc-jp"}, {"ISO-2022-JP", "iso-2022-jp"},
    {"EUC-KR", "euc-kr"},  {"ISO-8859-1", "iso-8859-1"}, {"Windows-1252", "windows-1252"},
};

// The first text whose type matches exactly, or null. The pointer leads into result.Texts, so it
// must not outlive the result or a change to that list.
const TIdReadText* FindText(const TIdReadResult& result, const char* type) {
  for (const TIdReadText& text : result.Texts) {
    if (text.ContentType == type) return &text;
  }
  return nullptr;
}

// In a zone eight hours ahead of UTC, 20:30:00Z shows as 04:30:00 of the next day. A date that
// does not parse is shown as it came, so the reader still sees something.
QString LocalDate(const std::string& rfc3339) {
  const QDateTime date = QDateTime::fromString(QString::fromStdString(rfc3339), Qt::ISODate);
  if (!date.isValid()) return Qt8(rfc3339);
  return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The message's file as the store now knows it: a flag change renames it.
std::string CurrentPathOf(const TMailStore* store, const TMailSummary& summary) {
  if (store != nullptr) {
    if (const std::optional<TMailSummary> now = store->Message(summary.Id)) return now->Path;
  }
  // With no store, or when the store has no such message, the path the summary was made with is
  // the best one left.
  return summary.Path;
}

}  // namespace

TMessageView::TMessageView(std::shared_ptr<TMailStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)) {
  setAccessibleName(QStringLiteral("郵件內容"));
  auto* layout = new QVBoxLayout(this);
  headers_ = new QFormLayout;
  from_ = HeaderLabel(this, QStringLiteral("寄件人"));
  to_ = HeaderLabel(this, QStringLiteral("收件人"));
  cc_ = HeaderLabel(this, QStringLiteral("副本"));
  date_ = HeaderLabel(this, QStringLiteral("日期"));
  subject_ = HeaderLabel(this, QStringLiteral("主旨"));
  headers_->addRow(QStringLiteral("寄件人："), from_);
  headers_->addRow(QStringLiteral("收件人："), to_);
  headers_->addRow(QStringLiteral("副本："), cc_);
  headers_->addRow(QStringLiteral("日期："), date_);
  headers_->addRow(QStringLiteral("主旨："), subject_);
  layout->addLayout(headers_);

  auto* tools = new QHBoxLayout;
  auto* charsetLabel = new QLabel(QStringLiteral("編碼："), this);
  charsetBox_ = new QComboBox(this);
  charsetBox_->setAccessibleName(QStringLiteral("編碼"));
  for (const auto& each : kCharsets) {
    charsetBox_->addItem(QString::fromUtf8(each.caption), QString::fromLatin1(each.charset));
  }
  charsetLabel->setBuddy(charsetBox_);
  plainBox_ = new QCheckBox(QStringLiteral("純文字"), this);
  plainBox_->setAccessibleName(QStringLiteral("純文字"));
  remoteButton_ = new QPushButton(QStringLiteral("顯示遠端圖片"), this);
  remoteButton_->setAccessibleName(QStringLiteral("顯示遠端圖片"));
  remoteButton_->setVisible(false);
  sourceButton_ = new QPushButton(QStringLiteral("檢視原始碼"), this);
  sourceButton_->setAccessibleName(QStringLiteral("檢視原始碼"));
  tools->addWidget(charsetLabel);
  tools->addWidget(charsetBox_);
  tools->addWidget(plainBox_);
  tools->addWidget(remoteButton_);
  tools->addStretch();
  tools->addWidget(sourceButton_);
  layout->addLayout(tools);

  status_ = new TValueLabel(QStringLiteral("郵件狀態"), this);
  layout->addWidget(status_);

  // Plain text in a plain text box, which lays out only what is shown and
  // takes a long text in pieces, so a long message opens at once; HTML in
  // the HTML view, made when needed.
  bodies_ = new QStackedWidget(this);
  plainBody_ = new TLongTextView(bodies_);
  plainBody_->setAccessibleName(QStringLiteral("郵件本文"));
  plainBody_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  bodies_->addWidget(plainBody_);
  layout->addWidget(bodies_, 1);

  auto* attachmentRow = new QHBoxLayout;
  attachments_ = new QListWidget(this);
  attachments_->setAccessibleName(QStringLiteral("附件"));
  attachments_->setMaximumHeight(80);
  saveButton_ = new QPushButton(QStringLiteral("儲存"), this);
  saveButton_->setAccessibleName(QStringLiteral("儲存附件"));
  openButton_ = new QPushButton(QStringLiteral("開啟"), this);
  openButton_->setAccessibleName(QStringLiteral("開啟附件"));
  auto* attachmentButtons = new QVBoxLayout;
  attachmentButtons->addWidget(saveButton_);
  attachmentButtons->addWidget(openButton_);
  attachmentRow->addWidget(attachments_, 1);
  attachmentRow->addLayout(attachmentButtons);
  layout->addLayout(attachmentRow);

  // Connected after the box is filled, because adding the first item already changes the current
  // index. Read would return at once then, as there is no summary yet.
  connect(charsetBox_, &QComboBox::currentIndexChanged, this, [this] { Read(); });
  connect(plainBox_, &QCheckBox::toggled, this, [this] { Display(); });
  // The images of this message load first, whatever the answer; the question that follows is just
  // about the sender's later mail.
  connect(remoteButton_, &QPushButton::clicked, this, [this] {
    LoadRemoteImages();
    OfferToAllowSender();
  });
  connect(sourceButton_, &QPushButton::clicked, this, [this] { ShowSource(); });
  connect(saveButton_, &QPushButton::clicked, this, [this] { SaveAttachment(); });
  connect(openButton_, &QPushButton::clicked, this, [this] { OpenAttachment(); });
  // Touches nearly all the widgets made above, so it has to come last. It leaves the buttons off
  // until a message has been read.
  Clear();
}

// Defined here, where QTemporaryDir is a complete type: the header just declares it, and
// unique_ptr needs the full type to delete it.
TMessageView::~TMessageView() = default;

// Makes the view once and hands back the same one afterwards, so the signals below are connected a
// single time. The caller still has to bring it to the front of bodies_.
TSafeHtmlView* TMessageView::MakeHtmlView() {
  if (html_ != nullptr) return html_;
  html_ = new TSafeHtmlView(bodies_);
  html_->setAccessibleName(QStringLiteral("郵件本文"));
  bodies_->addWidget(html_);
  connect(html_, &TSafeHtmlView::LinkClicked, this, [this](const QUrl& url) { LinkClicked(url); });
  connect(html_, &TSafeHtmlView::LinkHovered, this, [this](const QString& url) {
    // The link's real target, whatever its text says.
    const QString target = QUrl(url).toDisplayString();
    // An empty target, as when the mouse leaves a link, blanks the status line, including whatever
    // message stood there before.
    status_->SetValue(target.isEmpty() ? QString() : QStringLiteral("連結：") + target);
    emit LinkHovered(target);
  });
  connect(html_, &TSafeHtmlView::RemoteImageRequested, this,
          [this](const QUrl&, bool allowed) { RemoteImageRequested(allowed); });
  return html_;
}

// Raising generation_ makes a read still on its way count as stale, so it cannot fill the emptied
// view. The charset and plain text boxes keep their state, which ShowMessage resets, and
// privateDir_ stays because files handed out earlier may still be in use.
void TMessageView::Clear() {
  ++generation_;
  summary_.reset();
  content_.reset();
  for (TValueLabel* label : {from_, to_, cc_, date_, subject_}) label->SetValue({});
  ShowPlain({});
  attachments_->clear();
  remoteButton_->setVisible(false);
  status_->SetValue({});
  sourceButton_->setEnabled(false);
  saveButton_->setEnabled(false);
  openButton_->setEnabled(false);
}

void TMessageView::ShowMessage(const TMailSummary& summary) {
  Clear();
  // Set after Clear, which would otherwise wipe it, and before Read, which does nothing without
  // it.
  summary_ = summary;
  {
    // A new message starts in 自動 and as HTML again.
    const QSignalBlocker blockCharset(charsetBox_);
    // With both boxes blocked, the resets below start no Read or Display of their own; the single
    // Read after this block does the work once.
    const QSignalBlocker blockPlain(plainBox_);
    charsetBox_->setCurrentIndex(0);
    plainBox_->setChecked(false);
  }
  Read();
}

QString TMessageView::ChosenCharset() const { return charsetBox_->currentData().toString(); }

// A new index makes the box signal, and so reads the message again. A charset that is not in the
// menu leaves the choice as it was, and so does picking the current one.
void TMessageView::SetChosenCharset(const QString& charset) {
  const int index = charsetBox_->findData(charset);
  if (index >= 0) charsetBox_->setCurrentIndex(index);
}

// Asks the store anew on each call, since the path can change while the message is shown. Empty
// when no message is shown. The lookup runs on the caller's thread, whereas Read does its own
// inside the worker.
std::string TMessageView::CurrentPath() const {
  return summary_ ? CurrentPathOf(store_.get(), *summary_) : std::string();
}

void TMessageView::Read() {
  if (!summary_) return;
  // For example, the constructor's Clear makes this 1; showing a first message makes it 2 in Clear
  // and 3 here, and showing a second makes it 4 and 5. The first result then arrives carrying 3,
  // is not equal to 5, and is dropped without a Shown signal.
  const int generation = ++generation_;
  // The worker gets copies and touches no member of the widget. The shared pointer also keeps the
  // store alive for as long as the worker needs it.
  const std::shared_ptr<TMailStore> store = store_;
  const TMailSummary summary = *summary_;
  const std::string charset = ChosenCharset().toStdString();
  status_->SetValue(QStringLiteral("讀取中…"));
  RunOffGuiThread<TMessageContent>(
      this,
      [store, summary, charset] { return ReadMessageFile(CurrentPathOf(store.get(), summary), charset); },
      [this, generation](TTaskResult<TMessageContent> result) {
        if (generation != generation_) return;
        if (!result.Value) {
          // With no content, Display, PlainText and ShowSource do nothing until a later read
          // succeeds.
          content_.reset();
          ShowPlain({});
          status_->SetValue(QStringLiteral("無法顯示這封郵件（檔案可能已被其他程式移走或刪除）：") +
                           result.Error);
          emit Shown();
          return;
        }
        content_ = std::move(*result.Value);
        Display();
        emit Shown();
      });
}

// Runs after each successful read and again when the plain text box is toggled, so it must give
// the same result when repeated: lists are emptied before they are filled, and buttons and status
// are set afresh.
void TMessageView::Display() {
  if (!content_) return;
  const TIdReadResult& read = content_->Result;
  from_->SetValue(AddressList(read.From));
  to_->SetValue(AddressList(read.To));
  cc_->SetValue(AddressList(read.Cc));
  headers_->setRowVisible(cc_, !read.Cc.empty());
  date_->SetValue(LocalDate(read.Date));
  subject_->SetValue(Qt8(read.Subject));
  sourceButton_->setEnabled(true);
  attachments_->clear();
  // Items are added in the order of read.Attachments, because the row number is later passed to
  // SaveAttachments to say which attachment is meant.
  for (const TIdReadAttachment& attachment : read.Attachments) {
    auto* item = new QListWidgetItem(
        QStringLiteral("%1（%2）").arg(Qt8(attachment.Name),
                                      QLocale().formattedDataSize(
                                          static_cast<qint64>(attachment.Size), 0,
                                          QLocale::DataSizeTraditionalFormat)),
        attachments_);
    item->setData(Qt::AccessibleTextRole, QStringLiteral("附件 ") + Qt8(attachment.Name));
  }
  // Gives 儲存 and 開啟 a row to work on without a click. Toggling the plain text box rebuilds the
  // list and so brings the selection back to the first row.
  if (attachments_->count() > 0) attachments_->setCurrentRow(0);
  saveButton_->setEnabled(attachments_->count() > 0);
  openButton_->setEnabled(attachments_->count() > 0);

  const TIdReadText* html = FindText(read, "text/html");
  const TIdReadText* plain = FindText(read, "text/plain");
  // Without an HTML part there is nothing to switch between.
  plainBox_->setEnabled(html != nullptr);
  // The button and status are reset before the HTML is handed over, since image requests from the
  // page come back through RemoteImageRequested and may set both again.
  remoteButton_->setVisible(false);
  status_->SetValue({});
  // HTML wins unless the box is ticked; then comes the message's own plain part, then text made
  // from the HTML, then an empty box. A message with just an HTML part and the box ticked
  // therefore shows the output of HtmlToText.
  if (html != nullptr && !plainBox_->isChecked()) {
    QHash<QString, QByteArray> images;
    for (const auto& [id, bytes] : content_->Images) {
      // The length is passed along, so image bytes that contain zeros are copied whole.
      images.insert(Qt8(id), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    // The remote images a sender let in always load at once; the others
    // are refused and counted as the page asks for them.
    TSafeHtmlView* view = MakeHtmlView();
    view->ShowMessageHtml(Qt8(html->Text), std::move(images), SenderAllowed());
    bodies_->setCurrentWidget(view);
  } else if (plain != nullptr) {
    ShowPlain(Qt8(plain->Text));
  } else if (html != nullptr) {
    ShowPlain(Qt8(HtmlToText(html->Text)));
  } else {
    ShowPlain({});
  }
}

void TMessageView::RemoteImageRequested(bool allowed) {
  if (allowed) {
    // Let in before any was refused: the sender is always let in.
    if (html_->RefusedRemoteImages() == 0) {
      status_->SetValue(QStringLiteral("已顯示遠端圖片（你允許這位寄件人）。"));
    }
    return;
  }
  // Refusals are reported one at a time, so the button and the text are set again as the view's
  // count grows.
  remoteButton_->setVisible(true);
  status_->SetValue(QStringLiteral("已封鎖 %1 個遠端圖片，以保護你的隱私。")
                       .arg(html_->RefusedRemoteImages()));
}

void TMessageView::ShowPlain(const QString& text) {
  // The HTML view is emptied even though it goes out of sight, so no page of an earlier message
  // stays in it.
  if (html_ != nullptr) html_->Clear();
  plainBody_->SetText(text);
  bodies_->setCurrentWidget(plainBody_);
}

QString TMessageView::ShownText() const {
  // What counts is the widget in front in bodies_, not whether an HTML view exists, since it is
  // kept once made.
  if (html_ != nullptr && bodies_->currentWidget() == html_) return html_->Text();
  return plainBody_->Text();
}

// Prefers the message's own plain part even while the HTML is on screen, so unlike ShownText it
// does not depend on the plain text box. An HTML-only message gives its converted text, and an
// unread one gives nothing.
QString TMessageView::PlainText() const {
  if (!content_) return {};
  const TIdReadResult& read = content_->Result;
  if (const TIdReadText* plain = FindText(read, "text/plain")) return Qt8(plain->Text);
  if (const TIdReadText* html = FindText(read, "text/html")) return Qt8(HtmlToText(html->Text));
  return {};
}

void TMessageView::ShowSource() {
  if (!content_) return;
  auto* dialog = new QDialog(this);
  // The dialog is shown without blocking and deletes itself on closing. It holds its own copy of
  // the text, so it can stay open while the view moves on to another message.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(QStringLiteral("原始碼"));
  dialog->resize(760, 560);
  auto* layout = new QVBoxLayout(dialog);
  auto* text = new TLongTextView(dialog);
  text->setAccessibleName(QStringLiteral("郵件原始碼"));
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Decoded as UTF-8 whatever charset is chosen, so raw bytes in another charset appear as
  // replacement characters.
  QString source = QString::fromUtf8(content_->Raw);
  if (content_->RawCut) source += QStringLiteral("\n（郵件太大，只顯示開頭的部分）\n");
  text->SetText(source);
  layout->addWidget(text);
  auto* close = new QPushButton(QStringLiteral("關閉"), dialog);
  close->setAccessibleName(QStringLiteral("關閉"));
  connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  layout->addWidget(close);
  dialog->show();
}

// With no message, or no private folder, done runs at once, before this returns; otherwise it runs
// later, when the worker's result arrives. A failed save gives it an empty list, so callers must
// check before taking the first path.
void TMessageView::SaveAttachmentsPrivately(
    int only, std::function<void(std::vector<std::string>)> done) {
  if (!summary_) return done({});
  // One parent folder is made on first use and kept as long as the view. It is removed with all it
  // holds when the view is destroyed, so paths given to done are not to be relied on after that.
  if (!privateDir_) {
    privateDir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                  QStringLiteral("/hongyan-attachments-XXXXXX"));
  }
  if (!privateDir_->isValid()) return done({});
  // A folder of its own for each save, so names never meet.
  QTemporaryDir folder(privateDir_->path() + QStringLiteral("/XXXXXX"));
  // The object goes out of scope when this method returns, while the worker may still be writing;
  // with automatic removal on, the folder would vanish under it.
  folder.setAutoRemove(false);
  const std::string path = CurrentPath();
  const std::string into = folder.path().toStdString();
  RunOffGuiThread<std::vector<std::string>>(
      this, [path, into, only] { return SaveAttachments(path, into, only); },
      [this, done](TTaskResult<std::vector<std::string>> result) {
        if (!result.Value) status_->SetValue(QStringLiteral("無法儲存附件：") + result.Error);
        done(result.Value ? std::move(*result.Value) : std::vector<std::string>());
      });
}

void TMessageView::SaveAttachment() {
  const int row = attachments_->currentRow();
  // The row is taken before the dialog opens, so the attachment is the one selected when 儲存 was
  // pressed.
  if (!summary_ || row < 0) return;
  const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("儲存附件至"));
  if (folder.isEmpty()) return;
  // Looked up after the dialog closes, as a flag change may have renamed the file while it was
  // open.
  const std::string path = CurrentPath();
  RunOffGuiThread<std::vector<std::string>>(
      this, [path, folder, row] { return SaveAttachments(path, folder.toStdString(), row); },
      [this](TTaskResult<std::vector<std::string>> result) {
        // An empty list counts as a failure too, and front() below needs at least one path.
        if (!result.Value || result.Value->empty()) {
          status_->SetValue(QStringLiteral("無法儲存附件：") + result.Error);
        } else {
          status_->SetValue(QStringLiteral("已儲存為 ") + Qt8(result.Value->front()));
        }
      });
}

// Through the desktop's handler for the file's type; the file is saved
// without execute permission and never run here.
void TMessageView::OpenAttachment() {
  const int row = attachments_->currentRow();
  if (row < 0) return;
  // The copy stays in the private folder after this, because openUrl returns without waiting for
  // the desktop's program to finish with the file.
  SaveAttachmentsPrivately(row, [](std::vector<std::string> saved) {
    if (!saved.empty()) QDesktopServices::openUrl(QUrl::fromLocalFile(Qt8(saved.front())));
  });
}

namespace {

// The senders whose remote images the user always lets in, in a file of
// the mailbox's own (the account file is hongyan-send's).
QSettings AllowedSendersFile() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
  // Returned straight from the expression because a QSettings cannot be copied or moved. With
  // XDG_CONFIG_HOME unset, the file is .config/hongyan/mailbox.conf in the home directory.
  return QSettings(config + QStringLiteral("/hongyan/mailbox.conf"), QSettings::IniFormat);
}

const QString kAllowedSendersKey = QStringLiteral("remote_images/always_allow");

}  // namespace

// The first From address stands for the sender. Lower case is used both when storing and when
// looking up, so a difference in capitals does not matter.
QString TMessageView::SenderAddress() const {
  if (!content_ || content_->Result.From.empty()) return {};
  return Qt8(content_->Result.From.front().Address).toLower();
}

// A message without a sender address is not let in. The list is read anew on each call, so a
// sender just added counts from the next Display on.
bool TMessageView::SenderAllowed() const {
  const QString sender = SenderAddress();
  return !sender.isEmpty() &&
         AllowedSendersFile().value(kAllowedSendersKey).toStringList().contains(sender);
}

void TMessageView::OfferToAllowSender() {
  const QString sender = SenderAddress();
  if (sender.isEmpty() || SenderAllowed()) return;
  const auto answer = QMessageBox::question(
      this, QStringLiteral("遠端圖片"),
      QStringLiteral("以後一律顯示「%1」寄來的郵件中的遠端圖片嗎？").arg(sender),
      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  // No is the default button, so pressing Enter leaves the list alone.
  if (answer != QMessageBox::Yes) return;
  QSettings file = AllowedSendersFile();
  QStringList allowed = file.value(kAllowedSendersKey).toStringList();
  // The address was taken before the question was asked, so the answer applies to the sender named
  // in it. The check at the top keeps a sender already listed from being added twice.
  allowed << sender;
  file.setValue(kAllowedSendersKey, allowed);
}

void TMessageView::LoadRemoteImages() {
  // Button and status are cleared first, since images loading afterwards report back through
  // RemoteImageRequested.
  remoteButton_->setVisible(false);
  status_->SetValue({});
  if (html_ != nullptr) html_->AllowRemoteImages();
}

// Only web and mail links open, in the desktop's programs, and only on a
// click; javascript:, file: and the like never.
void TMessageView::LinkClicked(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("mailto")) {
    // Mail links leave as a signal instead of going to the desktop, so the owner of this view
    // decides how to compose.
    emit MailtoClicked(url);
    return;
  }
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
    QDesktopServices::openUrl(url);
    return;
  }
  status_->SetValue(QStringLiteral("不開啟這個連結：") + url.toDisplayString());
}
