// Server faults met by the window's send: the window shows only the
// failure box, keeps what was typed and attached, and the next send after
// pressing connect again goes through.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compose/ComposeLogic.h"
#include "platform/CodePageConversion.h"
#include "platform/SystemLocale.h"
#include "tests/support/ScriptedPeer.h"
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
  void ShowInformation(const std::string& text, const std::string&) override {
    Informations.push_back(text);
  }
  void ShowErrorReport(const std::string& text) override { Errors.push_back(text); }
  void SetNetworkActionsEnabled(bool) override {}
  void CloseWindow() override {}
};

const char* const kEndOfData = "\r\n.\r\n";
// Longer than MaxLineLength, yet short enough that the peer has sent all
// of it before the client gives up, so the peer's script goes on.
const std::string kLongLine = "250 " + std::string(20000, 'x') + "\r\n";

enum class TAt { Rset, Mail, Rcpt, Data, Text, End };

struct TCell {
  const char* name;
  TAt at;
  // The server's misdeed at that turn; it replaces the reply.
  std::function<void(TScriptedPeer&)> fault;
  // Whether the client is left without a connection, so that pressing
  // connect opens a new one; otherwise the dialogue goes on where it was.
  bool closes;
};

void Refuse(TScriptedPeer& peer, const char* reply) {
  peer.Send(reply);
}

const std::vector<TCell> kCells = {
    {"MAIL refused", TAt::Mail, [](TScriptedPeer& p) { Refuse(p, "554 5.7.1 not you\r\n"); },
     false},
    {"RCPT deferred", TAt::Rcpt, [](TScriptedPeer& p) { Refuse(p, "451 4.3.0 later\r\n"); }, false},
    {"DATA answered with garbage", TAt::Data,
     [](TScriptedPeer& p) { Refuse(p, "\x01\xFE garbage\r\n"); }, false},
    {"end of data refused", TAt::End, [](TScriptedPeer& p) { Refuse(p, "554 5.6.0 spam\r\n"); },
     false},
    {"RCPT closed", TAt::Rcpt, [](TScriptedPeer& p) { p.Close(); }, true},
    {"reset in the text", TAt::Text, [](TScriptedPeer& p) { p.Reset(); }, true},
    {"RSET reset", TAt::Rset, [](TScriptedPeer& p) { p.Reset(); }, true},
    {"end of data answered with an overlong line", TAt::End,
     [](TScriptedPeer& p) { p.Send(kLongLine); }, true},
};

// A sound transaction on an open dialogue.
TScriptedPeer& Deliver(TScriptedPeer& peer) {
  for (const char* reply : {"250 reset\r\n", "250 sender ok\r\n", "250 recipient ok\r\n"}) {
    peer.ExpectLine().Send(reply);
  }
  return peer.ExpectLine().Send("354 go ahead\r\n").ExpectUntil(kEndOfData).Send("250 queued\r\n");
}

TScriptedPeer& Greet(TScriptedPeer& peer) {
  return peer.Send("220 ready\r\n").ExpectLine().Send("250 hello\r\n");
}

// The first transaction up to the fault, then what a sound server does for
// the second send: on the same dialogue, or on the new connection.
void Script(TScriptedPeer& peer, const TCell& cell) {
  Greet(peer);
  const std::vector<std::pair<TAt, const char*>> turns = {{TAt::Rset, "250 reset\r\n"},
                                                          {TAt::Mail, "250 sender ok\r\n"},
                                                          {TAt::Rcpt, "250 recipient ok\r\n"},
                                                          {TAt::Data, "354 go ahead\r\n"}};
  bool faulted = false;
  for (const auto& [at, reply] : turns) {
    peer.ExpectLine();
    if (at == cell.at) {
      cell.fault(peer);
      faulted = true;
      break;
    }
    peer.Send(reply);
  }
  if (!faulted) {
    peer.ExpectUntil(cell.at == TAt::Text ? "base64\r\n" : kEndOfData);
    cell.fault(peer);
  }
  if (cell.closes) Greet(peer.Accept());
  Deliver(peer);
}

}  // namespace

TEST(ComposeSendFailure, TheFailureBoxKeepsTheWindowAndTheNextSendAfterConnectingGoesThrough) {
  const TLocaleScope taiwan({{4, 1}, TCodePage::cpBig5});
  TTempDir dir;
  const std::string attachment = dir.File("report.bin");
  WriteFileBytes(attachment, RandomBytes(20000, 5));
  const std::string sent = Big5("發送成功！！");
  const std::string failed = Big5("發送失敗！！");

  for (const TCell& cell : kCells) {
    SCOPED_TRACE(cell.name);
    TSendingWindow window;
    TComposeLogic logic(window);
    TScriptedPeer peer;
    Script(peer, cell);
    peer.Start();
    logic.SetSmtpServerForTesting("127.0.0.1", peer.Port());
    logic.Dispatch([&] { logic.Button1Click(); });
    ASSERT_TRUE(window.Errors.empty()) << window.Errors[0];
    window.Texts[ccEdit1] = Big5("陳大文 <chan@example.org>");
    window.Texts[ccEdit2] = Big5("王小明 <me@example.org>");
    window.Texts[ccEdit3] = Big5("測試郵件");
    window.Lines = {Big5("你好"), ".dot"};
    window.Attachments = {attachment};
    const auto texts = window.Texts;
    const TStringList lines = window.Lines;

    logic.Dispatch([&] { logic.Button3Click(); });

    EXPECT_EQ(window.Informations, std::vector<std::string>{failed});
    EXPECT_TRUE(window.Errors.empty()) << window.Errors[0];
    EXPECT_EQ(window.Texts, texts);
    EXPECT_EQ(window.Lines, lines);
    EXPECT_EQ(window.Attachments, std::vector<std::string>{attachment});
    EXPECT_EQ(logic.IdSMTP1().IsConnected(), !cell.closes);

    // Connect again: a dialogue still open reports so and carries on.
    logic.Dispatch([&] { logic.Button1Click(); });
    EXPECT_EQ(window.Errors, cell.closes ? std::vector<std::string>{}
                                         : std::vector<std::string>{"Already connected."});
    window.Texts = texts;  // a new connect put the default font into the controls
    window.Lines = lines;  // and emptied the text box
    logic.Dispatch([&] { logic.Button3Click(); });

    EXPECT_EQ(window.Informations, (std::vector<std::string>{failed, sent}));
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Error(), "");
    EXPECT_EQ(peer.Connections(), cell.closes ? 2 : 1);
    const std::string text = peer.Lines().back();
    EXPECT_NE(text.find("Content-Transfer-Encoding: base64"), std::string::npos);
  }
}
