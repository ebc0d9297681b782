#include "compose/ComposeLogic.h"

#include <algorithm>
#include <vector>

#include "account/IdAccountFile.h"
#include "account/IdPassword.h"
#include "compose/FailureExplanation.h"
#include "composer/ComposeMessage.h"
#include "maildir/IdStoreRoot.h"
#include "net/IdRFCReply.h"
#include "smtp/IdMessageSize.h"
#include "platform/CodePage.h"
#include "platform/CodePageConversion.h"
#include "platform/ShellCommand.h"
#include "platform/SysUtils.h"
#include "sync/IdSentCopy.h"

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// The window's own texts, written here in UTF-8 and shown in the process
// code page like every other text.
constexpr const char* kRemoveAttachmentQuestion = "要移除這個附件？";
constexpr const char* kConnected = "連線成功";
constexpr const char* kSent = "發送成功！！";
constexpr const char* kSendFailed = "發送失敗！！";
constexpr const char* kMessageCaption = "訊息";
constexpr const char* kSentCopyNotKept = "郵件已寄出，但寄件備份無法保存：";

// The window sends for the account file's "[account]" group, whose store
// folder is <store>/default.
constexpr const char* kSentCopyAccount = "default";

constexpr int kAntiFreezeSlice = 10;  // milliseconds

// The copy goes first on the connection's chain of intercepts, so it sees
// the text before any other intercept rewrites it; the chain is put back
// as it was when the send is over.
class TSentCopyInstalled {
 public:
  TSentCopyInstalled(TIdTCPConnection& connection, TIdSentCopy* copy)
      : connection_(connection), copy_(copy) {
    if (copy_ == nullptr) return;
    previous_ = connection_.Intercept();
    copy_->SetIntercept(previous_);
    connection_.SetIntercept(copy_);
  }
  ~TSentCopyInstalled() {
    if (copy_ == nullptr) return;
    connection_.SetIntercept(previous_);
    copy_->SetIntercept(nullptr);
  }
  TSentCopyInstalled(const TSentCopyInstalled&) = delete;
  TSentCopyInstalled& operator=(const TSentCopyInstalled&) = delete;

 private:
  TIdTCPConnection& connection_;
  TIdSentCopy* copy_;
  TIdConnectionIntercept* previous_ = nullptr;
};

// No icon is attached to the list, so the index only records the design.
constexpr int kAttachmentImageIndex = 7;

}  // namespace

std::string TComposePlatform::AttachmentItemUtf8Name(int index) const {
  return CodePageToUtf8(ExtractFileNamePart(AttachmentItemCaption(index)));
}

TComposeLogic::TComposeLogic(TComposePlatform& platform)
    : platform_(platform),
      IdPOP31_(std::make_unique<TIdPOP3>()),
      IdSMTP1_(std::make_unique<TIdSMTP>()),
      IdMessage1_(std::make_unique<TIdMessage>()),
      IdAntiFreeze1_(std::make_unique<TIdAntiFreeze>()) {
  IdSMTP1_->SetMaxLineAction(maException);
  IdSMTP1_->SetReadTimeout(0);
  IdSMTP1_->SetPort(25);
  IdSMTP1_->SetAuthenticationType(atNone);
  IdMessage1_->SetAttachmentEncoding("MIME");
  IdMessage1_->SetEncoding(meMIME);
  // Waits are cut finely, so that a key or a repaint never waits long on
  // the network.
  IdAntiFreeze1_->SetIdleTimeOut(kAntiFreezeSlice);
}

TComposeLogic::~TComposeLogic() = default;

void TComposeLogic::Button1Click() {
  try {
    RunNetworkAction([this] {
      platform_.ShowConnectProgress();
      try {
        OpenSmtpConnection();
      } catch (...) {
        platform_.HideSendProgress();
        throw;
      }
      platform_.HideSendProgress();
      dialogueOpened_ = true;
      ShowConnected();
    });
  } catch (...) {
    ReportConnectFailure(std::current_exception());
  }
}

// The error report says first, in the window's language, what happened and
// what to do; the library's text follows as it is.
void TComposeLogic::ReportConnectFailure(std::exception_ptr failure) {
  std::string text;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    text = ErrorReportText(error.what());
  }
  const std::string explanation = FailureText(failure);
  if (explanation.empty()) {
    platform_.ShowErrorReport(text, "");
  } else {
    platform_.ShowErrorReport(explanation, text);
  }
}

// The explanation in the process code page; empty for a failure that is
// not the network's.
std::string TComposeLogic::FailureText(std::exception_ptr failure) const {
  TFailurePlace place;
  place.Host = IdSMTP1_->Host();
  place.Port = IdSMTP1_->Port();
  place.Connecting = opening_;
  place.TimeoutSeconds = (ConnectTimeout() + 999) / 1000;
  return Utf8ToCodePage(FailureExplanation(failure, place));
}

int TComposeLogic::ConnectTimeout() const {
  return account_.Timeout.value_or(kDefaultConnectTimeout);
}

void TComposeLogic::Button2Click() {
  const std::optional<std::string> path = platform_.RunOpenDialog();
  if (!path) return;
  platform_.AddAttachmentItem(*path, kAttachmentImageIndex);
}

void TComposeLogic::Button3Click() {
  RunNetworkAction([this] { SendComposedMessage(); });
}

void TComposeLogic::ChangeAccount(TComposeAccount account, bool newPassword) {
  const bool changed = newPassword || !(account == account_);
  account_ = std::move(account);
  if (!changed || !IdSMTP1_->IsConnected()) return;
  try {
    IdSMTP1_->CloseConnection();
  } catch (...) {
    // Closed either way; the next action opens the dialogue anew.
  }
}

void TComposeLogic::SetFilledHeaders(TComposeFilledHeaders headers) {
  filled_ = std::move(headers);
}

void TComposeLogic::AddAttachment(const std::string& path) {
  platform_.AddAttachmentItem(path, kAttachmentImageIndex);
}

void TComposeLogic::SetSmtpServerForTesting(std::string host, int port) {
  testServer_ = TSmtpServer{std::move(host), port};
}

void TComposeLogic::OpenSmtpConnection() {
  if (!account_.Problem.empty()) throw EIdComposeSettingsError(account_.Problem);
  TIdSMTPAccount server = account_.Server;
  if (testServer_) {
    server.Host = testServer_->Host;
    server.Port = testServer_->Port;
  }
  ApplySMTPAccount(*IdSMTP1_, server, [this] { return LoginPassword(); });
  loginRefused_ = false;
  // Something that is no SMTP server may accept the connection and never
  // answer: the greeting and the set-up get the connect's time-out, and
  // replies to the mail transaction wait as before (without a limit).
  opening_ = true;
  const int readTimeout = IdSMTP1_->ReadTimeout();
  const int timeout = ConnectTimeout();
  IdSMTP1_->SetReadTimeout(timeout);
  try {
    IdSMTP1_->OpenConnection(timeout > 0 ? timeout : -2);
  } catch (...) {
    IdSMTP1_->SetReadTimeout(readTimeout);
    throw;
  }
  IdSMTP1_->SetReadTimeout(readTimeout);
  opening_ = false;
  // Small writes (a command, the end of data) go out at once instead of
  // waiting for the server's delayed acknowledgement.
  IdSMTP1_->SetNoDelay(true);
}

std::string TComposeLogic::LoginPassword() {
  if (!account_.PasswordCommand.empty()) {
    const TShellCommandResult run = RunShellCommand(account_.PasswordCommand);
    if (!run.Started) throw EIdComposePasswordError("The password command cannot run.");
    if (!run.Succeeded) {
      throw EIdComposePasswordError("The password command failed (" + run.Failure + ").");
    }
    return FirstLine(run.Output);
  }
  std::optional<std::string> password =
      platform_.LoginPassword(account_.Server.Username, account_.Server.Host);
  if (!password) throw EIdComposePasswordError("No password was given for the login.");
  return std::move(*password);
}

void TComposeLogic::SendComposedMessage() {
  TComposedFields fields;
  fields.Subject = platform_.Utf8Text(ccEdit3);
  fields.From = platform_.Utf8Text(ccEdit2);
  fields.To = platform_.Utf8Text(ccEdit1);
  if (filled_) fields.Bcc = filled_->Bcc;
  // A caption is the file's path in the process code page; the file is
  // opened by the name the file system knows, and announced by the name the
  // caption shows.
  for (int index = 0; index < platform_.AttachmentItemCount(); ++index) {
    fields.Attachments.push_back(platform_.AttachmentItemFileSystemPath(index));
    fields.AttachmentNames.push_back(platform_.AttachmentItemUtf8Name(index));
  }
  // The formatting controls go to the selection before each of the two text
  // parts takes the lines, not before the body does. A size that is no
  // integer stops the send here, before anything goes out.
  int formattedParts = 0;
  FillComposedMessage(*IdMessage1_, fields, [&] {
    if (formattedParts < 2) {
      ++formattedParts;
      ApplyFormattingControls();
    }
    return platform_.RichEditUtf8Lines();
  });
  if (filled_) {
    IdMessage1_->SetReferences(filled_->References);
    if (!filled_->InReplyTo.empty()) {
      IdMessage1_->ExtraHeaders().SetHeaderValue("In-Reply-To", filled_->InReplyTo);
    }
  }

  // Whatever goes wrong from here on, the box says that the send failed,
  // then what happened and what to do, then the server's or the library's
  // words. A cancel or a close the user chose is no failure to report.
  const std::string caption = Utf8ToCodePage(kMessageCaption);
  try {
    ReopenDroppedDialogue();
    RenewRefusedPassword();
    std::string copyProblem;
    const std::unique_ptr<TIdSentCopy> copy = StartSentCopy(copyProblem);
    {
      const TSentCopyInstalled installed(*IdSMTP1_, copy.get());
      SendWithProgress();
    }
    if (copy) copyProblem = KeepSentCopy(*copy);
    if (onSent_) onSent_();
    if (!closeRequested_) {
      platform_.ShowInformation(
          Utf8ToCodePage(kSent), caption,
          copyProblem.empty() ? "" : Utf8ToCodePage(kSentCopyNotKept) + copyProblem);
    }
  } catch (...) {
    if (!closeRequested_ && !cancelRequested_) {
      const std::exception_ptr failure = std::current_exception();
      const std::string explanation = FailureText(failure);
      const std::string detail = SendFailureDetail(failure);
      platform_.ShowInformation(Utf8ToCodePage(kSendFailed), caption,
                                explanation.empty() ? detail : explanation + "\n" + detail);
    }
  }
}

// The copy of this send for 寄件備份, as hongyan-send keeps one: save_sent
// of the account file decides, read at each send as the file stands. A
// store that cannot take it costs the copy, never the send: problem then
// says why.
std::unique_ptr<TIdSentCopy> TComposeLogic::StartSentCopy(std::string& problem) const {
  try {
    const std::optional<TIdAccount> account =
        ReadAccountFile(DefaultAccountFilePath(), "", false);
    const std::string folder = SentCopyFolder(DefaultStoreRoot(), kSentCopyAccount,
                                              account ? account->SaveSent : std::nullopt);
    if (folder.empty()) return nullptr;
    return std::make_unique<TIdSentCopy>(folder);
  } catch (const std::exception& error) {
    problem = error.what();
    return nullptr;
  }
}

// After the server's 250: the message is sent whatever happens here.
// Returns why the copy was not kept, or empty when it was.
std::string TComposeLogic::KeepSentCopy(TIdSentCopy& copy) {
  try {
    copy.Keep();
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

// The message text counts towards the expected size as it goes out; the
// envelope and the end of data are too small to show.
void TComposeLogic::SendWithProgress() {
  const int64_t total = EstimateMessageSize(*IdMessage1_);
  IdSMTP1_->SetOnWorkBegin([this, total](TIdComponent&, TWorkMode mode, int64_t) {
    if (mode == wmWrite) platform_.ShowSendProgress(0, total);
  });
  IdSMTP1_->SetOnWork([this, total](TIdComponent&, TWorkMode mode, int64_t count) {
    if (mode == wmWrite) platform_.ShowSendProgress(std::min(count, total), total);
  });
  platform_.ShowSendProgress(0, total);
  try {
    IdSMTP1_->SendMail(*IdMessage1_);
  } catch (const EIdSMTPReplyError& refusal) {
    EndSendProgress();
    // A login the server refuses for good (5xx) must not be offered again.
    if (refusal.Command() == "AUTH" && refusal.ReplyCode() >= 500 && LoginPasswordIsAsked()) {
      platform_.LoginRefused(account_.Server.Username, account_.Server.Host);
      loginRefused_ = true;
    }
    throw;
  } catch (...) {
    EndSendProgress();
    throw;
  }
  EndSendProgress();
  if (LoginPasswordIsAsked()) {
    platform_.LoginAccepted(account_.Server.Username, account_.Server.Host);
  }
}

// The connection stays open after a refused login; the next send logs in
// again, with a password asked anew.
void TComposeLogic::RenewRefusedPassword() {
  if (!loginRefused_) return;
  IdSMTP1_->SetPassword(LoginPassword());
  loginRefused_ = false;
}

// The window gives the login's password (not a password command).
bool TComposeLogic::LoginPasswordIsAsked() const {
  return !account_.Server.Username.empty() && account_.PasswordCommand.empty();
}

void TComposeLogic::EndSendProgress() {
  IdSMTP1_->SetOnWorkBegin(nullptr);
  IdSMTP1_->SetOnWork(nullptr);
  platform_.HideSendProgress();
}

void TComposeLogic::CancelClick() {
  if (!networkActionRunning_) return;
  cancelRequested_ = true;
  AbortNetworkAction();
}

// A failed send closes the connection; the next send opens the dialogue
// again by itself (greeting and EHLO only), so that nothing typed is
// cleared by a connect. Before the first connect there is no dialogue to
// reopen: the send fails as it always did, unless the window was opened
// filled (a reply, a mailto: link), whose send connects by itself.
void TComposeLogic::ReopenDroppedDialogue() {
  if ((!dialogueOpened_ && !filled_) || IdSMTP1_->IsConnected()) return;
  OpenSmtpConnection();
}

void TComposeLogic::ListView1KeyDown(uint16_t key) {
  if (key != VK_DELETE) return;
  if (!platform_.Confirm(Utf8ToCodePage(kRemoveAttachmentQuestion))) return;
  const int selected = platform_.SelectedAttachmentIndex();
  if (selected >= 0) platform_.DeleteAttachmentItem(selected);
}

void TComposeLogic::color() {
  platform_.SetSelectionColor(platform_.SelectedColor());
  platform_.FocusRichEdit();
}

void TComposeLogic::combox1() {
  platform_.SetSelectionFontName(platform_.Text(ccComboBox1));
  platform_.FocusRichEdit();
}

void TComposeLogic::size0() {
  platform_.SetSelectionSize(Edit5Size());
  platform_.FocusRichEdit();
}

void TComposeLogic::size1() {
  platform_.SetSelectionSize(Edit5Size());
  platform_.FocusRichEdit();
}

int TComposeLogic::Edit5Size() const {
  return StrToInt(platform_.Text(ccEdit5));
}

void TComposeLogic::Dispatch(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    platform_.ShowErrorReport(ErrorReportText(error.what()), "");
  }
}

void TComposeLogic::ShowConnected() {
  platform_.SetText(ccLabel7, Utf8ToCodePage(kConnected));
  // The initial "RichEdit1" goes; what the user wrote before connecting
  // stays.
  if (!platform_.RichEditEditedByUser()) platform_.ClearRichEdit();
  platform_.SetFontBoxItems(platform_.DisplayFonts());
  const TRichEditFont font = platform_.RichEditDefaultFont();
  platform_.SetText(ccComboBox1, font.Name);
  platform_.SetText(ccEdit5, IntToStr(font.Size));
  platform_.SetSelectedColor(font.Color);
}

void TComposeLogic::ApplyFormattingControls() {
  platform_.SetSelectionFontName(platform_.Text(ccComboBox1));
  platform_.SetSelectionColor(platform_.SelectedColor());
  platform_.SetSelectionSize(Edit5Size());
  platform_.FocusRichEdit();
}

void TComposeLogic::RunNetworkAction(const std::function<void()>& action) {
  if (networkActionRunning_) return;
  networkActionRunning_ = true;
  cancelRequested_ = false;
  opening_ = false;
  platform_.SetNetworkActionsEnabled(false);
  try {
    action();
  } catch (...) {
    const bool aborted = closeRequested_ || cancelRequested_;
    EndNetworkAction();
    if (aborted) return;
    throw;
  }
  EndNetworkAction();
}

void TComposeLogic::EndNetworkAction() {
  networkActionRunning_ = false;
  platform_.SetNetworkActionsEnabled(true);
  if (closeRequested_) platform_.CloseWindow();
}

bool TComposeLogic::CloseQuery() {
  if (!networkActionRunning_) return true;
  closeRequested_ = true;
  AbortNetworkAction();
  return false;
}

void TComposeLogic::AbortNetworkAction() {
  // This runs inside the blocked call, from the anti-freeze's pump: the
  // cancel ends the connect, the wait for a reply and any further send with
  // an error that unwinds the action; the connection's own close releases
  // the socket afterwards.
  IdSMTP1_->Cancel();
}

std::string SendFailureDetail(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EIdProtocolReplyError& error) {
    // The server's own words: each reply line after its code.
    const std::string code = error.ReplyCode() > 0 ? IntToStr(error.ReplyCode()) + " " : "";
    std::string detail;
    for (const std::string& line : SplitLines(error.what())) {
      if (!detail.empty()) detail += "\n";
      detail += code + line;
    }
    return detail.empty() ? Trim(code) : detail;
  } catch (const std::exception& error) {
    // A socket error comes as two lines, number and text: one line here.
    std::string detail;
    for (const std::string& line : SplitLines(error.what())) {
      if (line.empty()) continue;
      if (!detail.empty()) detail += " ";
      detail += line;
    }
    return detail;
  } catch (...) {
    return "Unknown error.";
  }
}

std::string ErrorReportText(const std::string& message) {
  if (message.empty()) return message;
  size_t last = 0;
  for (size_t index = 0; index < message.size(); index += CharLength(message, index)) last = index;
  if (static_cast<unsigned char>(message[last]) > '.') return message + ".";
  return message;
}
