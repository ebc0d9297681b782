// Every server fault the window's send can meet: the window shows only the
// failure box (or the success box where the client may go on), keeps what
// was typed and attached, and the next send after pressing connect again
// goes through; only a message the server took leaves a copy in the
// store's Sent folder, and nothing half-written stays in its tmp/.

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "compose/ComposeLogic.h"
#include "platform/CodePageConversion.h"
#include "platform/SystemLocale.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/MaildirFiles.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SmtpFaultScript.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Big5(const char* utf8) {
  return Utf8ToCodePage(utf8, TCodePage::cpBig5);
}

// Only what a connect and a send touch: the typed texts, the text box, the
// attachment list and the boxes shown.
class TSendingWindow : public TComposePlatform {
 public:
  std::map<TComposeControl, std::string> Texts;
  TStringList Lines;
  std::vector<std::string> Attachments;
  TColor Color = clNavy;
  std::vector<std::string> Informations;
  std::vector<std::string> InformationDetails;
  std::vector<std::string> Errors;

  std::string Text(TComposeControl control) const override {
    const auto found = Texts.find(control);
    return found == Texts.end() ? std::string() : found->second;
  }
  void SetText(TComposeControl control, const std::string& text) override { Texts[control] = text; }
  void SetFontBoxItems(const TStringList&) override {}
  TStringList DisplayFonts() const override { return {"Arial"}; }
  TRichEditFont RichEditDefaultFont() const override { return {"MS Sans Serif", 8, clWindowText}; }
  void SetSelectionFontName(const std::string&) override {}
  void SetSelectionColor(TColor) override {}
  void SetSelectionSize(int) override {}
  void ClearRichEdit() override { Lines.Clear(); }
  bool RichEditEditedByUser() const override { return false; }
  TStringList RichEditLines() const override { return Lines; }
  void FocusRichEdit() override {}
  TColor SelectedColor() const override { return Color; }
  void SetSelectedColor(TColor color) override { Color = color; }
  std::optional<std::string> RunOpenDialog() override { return std::nullopt; }
  void AddAttachmentItem(const std::string& caption, int) override {
    Attachments.push_back(caption);
  }
  int AttachmentItemCount() const override { return static_cast<int>(Attachments.size()); }
  std::string AttachmentItemCaption(int index) const override { return Attachments.at(index); }
  int SelectedAttachmentIndex() const override { return -1; }
  void DeleteAttachmentItem(int index) override { Attachments.erase(Attachments.begin() + index); }
  std::string FileSystemPath(const std::string& path) const override { return path; }
  bool Confirm(const std::string&) override { return false; }
  void ShowInformation(const std::string& text, const std::string&,
                       const std::string& detail) override {
    Informations.push_back(text);
    InformationDetails.push_back(detail);
  }
  // The library's text: the detail under an explanation, else the text.
  void ShowErrorReport(const std::string& text, const std::string& detail) override {
    Errors.push_back(detail.empty() ? text : detail);
  }
  void SetNetworkActionsEnabled(bool) override {}
  void CloseWindow() override {}
};

// The window's send covers these turns; greeting and EHLO belong to its
// connect, and it does not log in.
const std::vector<TSmtpStep> kSendSteps = {TSmtpStep::Rset, TSmtpStep::Mail, TSmtpStep::Rcpt,
                                           TSmtpStep::Data, TSmtpStep::Text, TSmtpStep::End};

// The window waits for replies without a limit; the first send gets one so
// that a stalled server ends it, the second a generous one.
constexpr int kFirstReadTimeout = 500;
constexpr int kSecondReadTimeout = 10000;

TFaultScriptOptions WindowScriptOptions() {
  TFaultScriptOptions options;
  options.login = false;
  // Silent well past the client's time-out, then ready for its new
  // connection.
  options.stallMs = 3 * kFirstReadTimeout;
  // Longer than MaxLineLength, yet short enough that the peer has sent all
  // of it before the client gives up, so the peer's script goes on.
  options.longLineBytes = 20000;
  options.tricklePauseMs = 5;
  options.textPauseMs = kFirstReadTimeout / 2;
  return options;
}

TScriptedPeer& Greet(TScriptedPeer& peer) {
  return peer.Send("220 ready\r\n").ExpectLine().Send("250 hello\r\n");
}

// A sound transaction on an open dialogue.
TScriptedPeer& Deliver(TScriptedPeer& peer) {
  for (const char* reply : {"250 reset\r\n", "250 sender ok\r\n", "250 recipient ok\r\n"}) {
    peer.ExpectLine().Send(reply);
  }
  return peer.ExpectLine().Send("354 go ahead\r\n").ExpectUntil(kEndOfData).Send("250 queued\r\n");
}

// The first transaction with its fault, then what a sound server does for
// the second send: on the same dialogue, or on a new connection.
void Script(TScriptedPeer& peer, TSmtpStep step, TSmtpFault fault) {
  TFaultScript(peer, step, fault, WindowScriptOptions()).Build();
  if (!KeepsDialogue(ExpectedOutcome(step, fault))) Greet(peer.Accept());
  Deliver(peer);
}

struct TFixture {
  TTempDir dir;
  std::string attachment = dir.File("report.bin");
  TFixture() { WriteFileBytes(attachment, RandomBytes(20000, 5)); }
};

// A store whose account "default" is in use (so each message sent is
// kept), and an account file of no account.
struct TSentCopyStore {
  TTempDir dir;
  const TEnvironmentScope store{"HONGYAN_STORE", dir.File("store")};
  const TEnvironmentScope config{"XDG_CONFIG_HOME", dir.File("config")};
  const std::string sent = dir.File("store/default/Sent");
  TSentCopyStore() { std::filesystem::create_directories(dir.File("store/default")); }

  // Copies in cur/ with the S flag, and nothing anywhere else.
  size_t KeptCopies() const {
    size_t kept = 0;
    for (const std::string& file : MaildirFiles(sent)) {
      const bool keptFile = file.rfind("cur/", 0) == 0 && file.size() > 4 &&
                            file.compare(file.size() - 4, 4, ":2,S") == 0;
      EXPECT_TRUE(keptFile) << file;
      if (keptFile) ++kept;
    }
    return kept;
  }
};

// Connects, fills the window, sends; then connects again and sends again.
// Returns how the first send ended, for the table.
std::string RunCell(const TFixture& fixture, TSmtpStep step, TSmtpFault fault) {
  const std::string sent = Big5("發送成功！！");
  const std::string failed = Big5("發送失敗！！");
  const std::string outcome = ExpectedOutcome(step, fault);
  const bool keeps = KeepsDialogue(outcome);
  const TSentCopyStore store;
  TSendingWindow window;
  TComposeLogic logic(window);
  TScriptedPeer peer;
  Script(peer, step, fault);
  peer.Start();
  logic.SetSmtpServerForTesting("127.0.0.1", peer.Port());
  logic.IdSMTP1().SetReadTimeout(kFirstReadTimeout);
  logic.Dispatch([&] { logic.Button1Click(); });
  EXPECT_TRUE(window.Errors.empty()) << window.Errors[0];
  window.Texts[ccEdit1] = Big5("陳大文 <chan@example.org>");
  window.Texts[ccEdit2] = Big5("王小明 <me@example.org>");
  window.Texts[ccEdit3] = Big5("測試郵件");
  window.Lines = {Big5("你好"), ".dot"};
  window.Attachments = {fixture.attachment};
  const auto texts = window.Texts;
  const TStringList lines = window.Lines;

  logic.Dispatch([&] { logic.Button3Click(); });

  const std::string first = outcome == kSent ? sent : failed;
  EXPECT_EQ(window.Informations, std::vector<std::string>{first});
  EXPECT_TRUE(window.Errors.empty()) << window.Errors[0];
  EXPECT_EQ(window.Texts, texts);
  EXPECT_EQ(window.Lines, lines);
  EXPECT_EQ(window.Attachments, std::vector<std::string>{fixture.attachment});
  EXPECT_EQ(logic.IdSMTP1().IsConnected(), keeps);
  EXPECT_EQ(store.KeptCopies(), outcome == kSent ? 1u : 0u);

  // Connect again: a dialogue still open reports so and carries on.
  logic.IdSMTP1().SetReadTimeout(kSecondReadTimeout);
  logic.Dispatch([&] { logic.Button1Click(); });
  EXPECT_EQ(window.Errors,
            keeps ? std::vector<std::string>{"Already connected."} : std::vector<std::string>{});
  window.Texts = texts;  // a new connect put the default font into the controls
  window.Lines = lines;  // and emptied the text box
  logic.Dispatch([&] { logic.Button3Click(); });

  EXPECT_EQ(window.Informations, (std::vector<std::string>{first, sent}));
  EXPECT_EQ(store.KeptCopies(), outcome == kSent ? 2u : 1u);
  // A kept copy adds no note to the box.
  if (outcome == kSent) {
    EXPECT_EQ(window.InformationDetails[0], "");
  }
  EXPECT_EQ(window.InformationDetails[1], "");
  EXPECT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Error(), "");
  EXPECT_EQ(peer.Connections(), keeps ? 1 : 2);
  if (!peer.Lines().empty()) {
    EXPECT_NE(peer.Lines().back().find("Content-Transfer-Encoding: base64"), std::string::npos);
  }
  if (outcome == kSent) return "sent";
  return keeps ? "failed, same dialogue" : "failed, connected anew";
}

const char* StepName(TSmtpStep step) {
  for (const auto& [each, name] : kSmtpSteps) {
    if (each == step) return name;
  }
  return "?";
}

}  // namespace

TEST(ComposeSendFailure, EveryFaultShowsTheFailureBoxKeepsTheWindowAndTheNextSendGoesThrough) {
  const TLocaleScope taiwan(kTaiwan);
  const TFixture fixture;
  std::map<std::string, int> tally;
  std::ostringstream table;
  for (const TSmtpStep step : kSendSteps) {
    for (const auto& [fault, faultName] : kSmtpFaults) {
      SCOPED_TRACE(std::string(StepName(step)) + " / " + faultName);
      const std::string shown = RunCell(fixture, step, fault);
      table << "  " << StepName(step) << " / " << faultName << ": " << shown << '\n';
      ++tally[shown];
    }
  }
  std::cout << "Window sends against the fault table (connect and send again after each):\n"
            << table.str() << "Tally:";
  for (const auto& [shown, count] : tally) std::cout << "  " << shown << " " << count << ";";
  std::cout << std::endl;
}
