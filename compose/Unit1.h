#pragma once

#include <QStringList>
#include <QTextCursor>
#include <QWidget>
#include <memory>

#include "compose/AccountSettings.h"
#include "compose/ComposeLogic.h"
#include "compose/ComposePlatform.h"

class TSettingsDialog;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTextEdit;
class TPasswordStore;
class TUpDown;

// What the window is opened filled with, in UTF-8.
struct TComposeFilled {
  std::string To;  // the recipients box: the To and Cc addresses
  std::string Subject;
  std::string Body;
  std::vector<std::string> Attachments;  // file paths
  TComposeFilledHeaders Headers;
};

// The compose window. It lays out the controls of the design, implements the
// desktop operations of the window logic on them, and routes each handled
// event to its one handler of the logic.
class TForm1 : public QWidget, public TComposePlatform {
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  TComposeLogic& Logic() { return *logic_; }
  // The account whose sending server the window connects to: "default"
  // (the account file's [account] group) unless set. A name with no group
  // in the file (a folder of the store that no account has, as Local)
  // leaves the account as it is.
  void SetSendingAccount(const QString& name);
  const QString& SendingAccount() const { return settings_.Name; }

  // The controls, by their design names.
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLabel* Label7;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QLineEdit* Edit3;
  QLineEdit* Edit4;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QListWidget* ListView1;
  QTextEdit* RichEdit1;
  QFrame* Panel1;
  QComboBox* ComboBox1;
  QComboBox* ColorBox1;
  QLineEdit* Edit5;
  TUpDown* UpDown1;
  QFileDialog* OpenDialog1;
  QFileDialog* SaveDialog1;  // part of the design; nothing uses it

  // Below the designed controls, shown only while a message goes out.
  QProgressBar* SendProgress;
  QPushButton* CancelButton;
  // Opens the server settings; beside the designed controls, last in the
  // tab order.
  QPushButton* SettingsButton;

  // TComposePlatform
  std::string Text(TComposeControl control) const override;
  void SetText(TComposeControl control, const std::string& text) override;
  void SetFontBoxItems(const TStringList& items) override;
  TStringList DisplayFonts() const override;
  TRichEditFont RichEditDefaultFont() const override;
  void SetSelectionFontName(const std::string& name) override;
  void SetSelectionColor(TColor color) override;
  void SetSelectionSize(int points) override;
  void ClearRichEdit() override;
  bool RichEditEditedByUser() const override;
  TStringList RichEditLines() const override;
  TStringList RichEditUtf8Lines() const override;
  std::string Utf8Text(TComposeControl control) const override;
  void FocusRichEdit() override;
  TColor SelectedColor() const override;
  void SetSelectedColor(TColor color) override;
  std::optional<std::string> RunOpenDialog() override;
  void AddAttachmentItem(const std::string& caption, int imageIndex) override;
  int AttachmentItemCount() const override;
  std::string AttachmentItemCaption(int index) const override;
  int SelectedAttachmentIndex() const override;
  void DeleteAttachmentItem(int index) override;
  std::string FileSystemPath(const std::string& path) const override;
  std::string AttachmentItemFileSystemPath(int index) const override;
  std::string AttachmentItemUtf8Name(int index) const override;
  bool Confirm(const std::string& text) override;
  void ShowInformation(const std::string& text, const std::string& caption,
                       const std::string& detail) override;
  void ShowErrorReport(const std::string& text, const std::string& detail) override;
  void ShowConnectProgress() override;
  void SetNetworkActionsEnabled(bool enabled) override;
  void CloseWindow() override;
  void ShowSendProgress(int64_t sent, int64_t total) override;
  void HideSendProgress() override;
  std::optional<std::string> LoginPassword(const std::string& user,
                                           const std::string& host) override;
  void LoginAccepted(const std::string& user, const std::string& host) override;
  void LoginRefused(const std::string& user, const std::string& host) override;

  // Fills the boxes, the text (which then counts as the user's, so connect
  // keeps it) and the attachment list.
  void Fill(const TComposeFilled& filled);

  // The text the user wrote: the box's text without the initial
  // "RichEdit1" wherever that still stands untouched (typed text before
  // and after it is kept; once typed into or deleted it is no longer told
  // apart).
  QString TypedText() const;

  // The settings dialog: what it saves goes into the account file and the
  // secret store, and counts from the next connect on.
  void OpenSettingsDialog();
  void KeepPasswords(const TAccountSettings& account, const std::vector<TAccountSettings>& before,
                     const TSettingsDialog& dialog);

  // The colour that a colour value stands for on this desktop.
  QColor ResolveColor(TColor color) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void CreateFormattingControls();
  void CreateSendProgress();
  void LoadSettings();
  void SetTabOrder();
  void ConnectHandlers();
  void Handle(void (TComposeLogic::*handler)());
  void EndSmtpDialogue();
  QStringList DisplayLines() const;
  QString ControlText(TComposeControl control) const;

  std::unique_ptr<TComposeLogic> logic_;
  std::unique_ptr<TPasswordStore> passwords_;
  // A password the user typed at the prompt: kept only once the server
  // has accepted it, so a mistyped one is never stored.
  struct TTypedPassword {
    QString User, Host, Password;
  };
  std::optional<TTypedPassword> typedPassword_;
  QString settingsPath_;
  TAccountSettings settings_;
  // A colour set that the colour box does not list.
  TColor unlistedColor_ = clBlack;
  bool endingDialogue_ = false;
  // The file the open dialog chose last, as the file system names it.
  QString chosenFile_;
  // Selects the initial text of the box while it is there: its start
  // moves with text typed before it, its end stays before text typed after
  // it. Null once the box is cleared or filled.
  QTextCursor initialText_;
};

extern TForm1* Form1;

// The font box's list: the installed families, each once without its
// foundry suffix, and "Default", sorted without regard to case.
TStringList FontBoxFamilies(const QStringList& installed);
