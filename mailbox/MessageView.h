#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "mailbox/MessageContent.h"
#include "mailbox/ValueLabel.h"
#include "store/IdMailStore.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTemporaryDir;
class TLongTextView;
class TSafeHtmlView;

// One message: its decoded headers (dates in the local time zone), its
// text in the charset chosen (自動 by default), HTML drawn without loading
// anything unless 顯示遠端圖片 is pressed, links opened only on a click,
// attachments saved or opened through the desktop, never run. The file is
// read off the GUI thread.
class TMessageView : public QWidget {
  Q_OBJECT
 public:
  // The store tells the file's current path: a flag change renames it.
  explicit TMessageView(std::shared_ptr<TMailStore> store, QWidget* parent = nullptr);
  ~TMessageView() override;

  void ShowMessage(const TMailSummary& summary);
  void Clear();

  // The message shown, once read.
  const std::optional<TMailSummary>& Summary() const { return summary_; }
  const std::optional<TMessageContent>& Content() const { return content_; }
  // The plain text shown, for a reply's quote.
  QString PlainText() const;
  // The charset picked in the menu; empty for 自動.
  QString ChosenCharset() const;
  void SetChosenCharset(const QString& charset);

  // The HTML view, made when the first HTML message is shown (the HTML
  // engine starts then); plain text shows in a plain text box instead.
  TSafeHtmlView* HtmlView() const { return html_; }
  // The plain text box.
  TLongTextView* PlainBody() const { return plainBody_; }
  // The text shown, whichever box shows it (all of a long plain text,
  // also while its pieces are still being laid out).
  QString ShownText() const;
  QPushButton* RemoteImagesButton() const { return remoteButton_; }
  QComboBox* CharsetBox() const { return charsetBox_; }
  QCheckBox* PlainTextBox() const { return plainBox_; }
  QListWidget* Attachments() const { return attachments_; }
  QLabel* StatusLabel() const { return status_; }

  // Saves the message's attachments (all, or one) into a private folder
  // off the GUI thread; done gets the files' paths. For forwards and 開啟.
  void SaveAttachmentsPrivately(int only, std::function<void(std::vector<std::string>)> done);

 signals:
  // The message has been read and shown (or its failure shown).
  void Shown();
  void LinkHovered(const QString& target);
  // A mailto: link was clicked: the program's own compose window opens.
  void MailtoClicked(const QUrl& url);

 private:
  void Read();
  // The message's file as the store now knows it.
  std::string CurrentPath() const;
  void Display();
  void ShowPlain(const QString& text);
  void ShowSource();
  void SaveAttachment();
  void OpenAttachment();
  TSafeHtmlView* MakeHtmlView();
  void LoadRemoteImages();
  void RemoteImageRequested(bool allowed);
  // After 顯示遠端圖片: asks whether this sender's remote images may always
  // load.
  void OfferToAllowSender();
  bool SenderAllowed() const;
  QString SenderAddress() const;
  void LinkClicked(const QUrl& url);

  QFormLayout* headers_;
  TValueLabel* from_;
  TValueLabel* to_;
  TValueLabel* cc_;
  TValueLabel* date_;
  TValueLabel* subject_;
  QComboBox* charsetBox_;
  QCheckBox* plainBox_;
  QPushButton* remoteButton_;
  QPushButton* sourceButton_;
  TValueLabel* status_;
  QStackedWidget* bodies_;
  TSafeHtmlView* html_ = nullptr;
  TLongTextView* plainBody_;
  QListWidget* attachments_;
  QPushButton* saveButton_;
  QPushButton* openButton_;
  std::shared_ptr<TMailStore> store_;
  std::optional<TMailSummary> summary_;
  std::optional<TMessageContent> content_;
  int generation_ = 0;
  std::unique_ptr<QTemporaryDir> privateDir_;
};
