#include "compose/ComposeLogic.h"

#include "platform/CodePage.h"
#include "platform/CodePageConversion.h"
#include "platform/SysUtils.h"

namespace {

// The window's own texts, written here in UTF-8 and shown in the process
// code page like every other text.
constexpr const char* kRemoveAttachmentQuestion = "要移除這個附件？";
constexpr const char* kConnected = "連線成功";

// No icon is attached to the list, so the index only records the design.
constexpr int kAttachmentImageIndex = 7;

}  // namespace

TComposeLogic::TComposeLogic(TComposePlatform& platform) : platform_(platform) {}

TComposeLogic::~TComposeLogic() = default;

void TComposeLogic::Button1Click() {
  RunNetworkAction([this] {
    OpenSmtpConnection();
    ShowConnected();
  });
}

void TComposeLogic::Button2Click() {
  const std::optional<std::string> path = platform_.RunOpenDialog();
  if (!path) return;
  platform_.AddAttachmentItem(*path, kAttachmentImageIndex);
}

void TComposeLogic::Button3Click() {
  RunNetworkAction([this] { SendComposedMessage(); });
}

// Stub until the SMTP client is built in. Then, in this order: IdSMTP1's
// Host := "", Port := 25, Username := "", Password := "", and
// OpenConnection(-1); its failure goes to the default error report and
// leaves the window as it is.
void TComposeLogic::OpenSmtpConnection() {
  throw EComposeNotAvailable("This program is built without the SMTP client.");
}

// Stub until the message model and the SMTP client are built in. Then, in
// this order: IdMessage1.ClearMessage; Subject := Edit3; From's Text :=
// Edit2; Recipients' AddressListText := Edit1 (both may raise "@ Outside
// address", which goes to the default error report); ApplyFormattingControls,
// a new TIdText part holding RichEditLines, ContentType := "text/html", and
// these three once more; Body := RichEditLines; one TIdAttachment per list
// item, in list order, from its caption. Then SendMail(IdMessage1), guarded:
// "發送成功！！" when it returns, "發送失敗！！" for any exception, each in
// an information box captioned "訊息"; no box when closeRequested_ says the
// window is closing.
void TComposeLogic::SendComposedMessage() {
  throw EComposeNotAvailable("This program is built without the SMTP client.");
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
    platform_.ShowErrorReport(ErrorReportText(error.what()));
  }
}

void TComposeLogic::ShowConnected() {
  platform_.SetText(ccLabel7, Utf8ToCodePage(kConnected));
  platform_.ClearRichEdit();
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
  platform_.SetNetworkActionsEnabled(false);
  try {
    action();
  } catch (...) {
    const bool aborted = closeRequested_;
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
  // Comes with the SMTP client: close IdSMTP1's socket, which ends the
  // blocked connect, read or write with an error that unwinds the action.
}

std::string ErrorReportText(const std::string& message) {
  if (message.empty()) return message;
  size_t last = 0;
  for (size_t index = 0; index < message.size(); index += CharLength(message, index)) last = index;
  if (static_cast<unsigned char>(message[last]) > '.') return message + ".";
  return message;
}
