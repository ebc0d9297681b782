#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <stdexcept>
#include <vector>

#include "compose/ComposeLogic.h"
#include "platform/CodePageConversion.h"
#include "platform/MainThread.h"
#include "platform/SystemLocale.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/UnansweredPort.h"

namespace {

// The desktop as a record: what the logic asked for, in order, and the
// answers its dialogs give.
class TFakePlatform : public TComposePlatform {
 public:
  // A control without an entry reads as empty text. FillWindow replaces the whole map, so a
  // control it does not name is empty afterwards.
  std::map<TComposeControl, std::string> Texts;
  TStringList FontBoxItems;
  TStringList Fonts{"Arial", "Default", "Noto Sans"};
  TRichEditFont DefaultFont{"MS Sans Serif", 8, clWindowText};
  // Starts with one line; only ClearRichEdit empties the list, so an empty box after a connect
  // shows that the logic asked for it.
  TStringList Lines{"RichEdit1"};
  TColor Color = clBlack;
  // Answers are taken from the front, one per dialog, and nullopt stands for a dialog that was
  // cancelled. They must be queued before the handler runs.
  std::deque<std::optional<std::string>> OpenDialogAnswers;
  std::vector<std::pair<std::string, int>> Attachments;
  // -1 means that no attachment is selected.
  int Selected = -1;
  std::deque<bool> ConfirmAnswers;
  std::vector<std::string> Confirmations;
  // Grows in step with ErrorDetails, so the same index in both lists belongs to one report.
  // FillWindow clears this list but not ErrorDetails; tests that produce errors in a loop and look
  // at the details clear that one themselves.
  std::vector<std::string> Errors;
  std::vector<std::pair<std::string, std::string>> Informations;
  std::vector<std::string> Details;  // one per information, empty for none
  std::vector<std::pair<int64_t, int64_t>> Progress;  // sent of total; -1, -1: hidden
  std::function<void(int64_t sent)> OnProgress;        // a click while the send runs
  // Setting a control's text, the font box or the selected colour leaves no entry here. That lets
  // a test tell a control being filled from formatting being applied to the text.
  std::vector<std::string> Calls;  // formatting, focus and window calls in order
  bool NetworkActionsEnabled = true;
  int CloseRequests = 0;

  std::string Text(TComposeControl control) const override {
    const auto found = Texts.find(control);
    return found == Texts.end() ? std::string() : found->second;
  }
  void SetText(TComposeControl control, const std::string& text) override { Texts[control] = text; }
  void SetFontBoxItems(const TStringList& items) override { FontBoxItems = items; }
  TStringList DisplayFonts() const override { return Fonts; }
  TRichEditFont RichEditDefaultFont() const override { return DefaultFont; }
  void SetSelectionFontName(const std::string& name) override { Calls.push_back("name " + name); }
  void SetSelectionColor(TColor color) override {
    Calls.push_back("color " + std::to_string(color));
  }
  void SetSelectionSize(int points) override { Calls.push_back("size " + std::to_string(points)); }
  void ClearRichEdit() override {
    Lines.Clear();
    Calls.push_back("clear");
  }
  // While this is false a connect empties the text box; once it is true the text is the user's and
  // has to stay.
  bool EditedByUser = false;
  bool RichEditEditedByUser() const override { return EditedByUser; }
  TStringList RichEditLines() const override { return Lines; }
  // What the desktop holds beyond the process code page: typed in UTF-8.
  std::map<TComposeControl, std::string> Utf8Texts;
  std::optional<TStringList> Utf8Lines;
  // Only controls listed in Utf8Texts hold text beyond the code page. The others are answered by
  // the base class, so one test can have a UTF-8 subject next to a Big5 sender.
  std::string Utf8Text(TComposeControl control) const override {
    const auto found = Utf8Texts.find(control);
    return found == Utf8Texts.end() ? TComposePlatform::Utf8Text(control) : found->second;
  }
  TStringList RichEditUtf8Lines() const override {
    return Utf8Lines ? *Utf8Lines : TComposePlatform::RichEditUtf8Lines();
  }
  void FocusRichEdit() override { Calls.push_back("focus"); }
  TColor SelectedColor() const override { return Color; }
  void SetSelectedColor(TColor color) override { Color = color; }
  std::optional<std::string> RunOpenDialog() override {
    EXPECT_FALSE(OpenDialogAnswers.empty()) << "open dialog not expected";
    // EXPECT_FALSE records the failure but does not leave the function, and front() on an empty
    // deque is undefined, so the empty case returns here as a cancelled dialog.
    if (OpenDialogAnswers.empty()) return std::nullopt;
    auto answer = OpenDialogAnswers.front();
    OpenDialogAnswers.pop_front();
    return answer;
  }
  void AddAttachmentItem(const std::string& caption, int imageIndex) override {
    Attachments.emplace_back(caption, imageIndex);
  }
  int AttachmentItemCount() const override { return static_cast<int>(Attachments.size()); }
  std::string AttachmentItemCaption(int index) const override {
    return Attachments.at(index).first;
  }
  int SelectedAttachmentIndex() const override { return Selected; }
  void DeleteAttachmentItem(int index) override {
    Attachments.erase(Attachments.begin() + index);
    // The selection goes with the item. A second Delete key press therefore finds nothing selected
    // unless the test selects again.
    Selected = -1;
  }
  // Paths the file system knows by another name; the rest are the same.
  std::map<std::string, std::string> FileSystemNames;
  std::string FileSystemPath(const std::string& path) const override {
    const auto found = FileSystemNames.find(path);
    return found == FileSystemNames.end() ? path : found->second;
  }
  bool Confirm(const std::string& text) override {
    Confirmations.push_back(text);
    EXPECT_FALSE(ConfirmAnswers.empty()) << "confirmation not expected";
    // An unexpected question is answered with no, so it removes nothing besides failing the test.
    if (ConfirmAnswers.empty()) return false;
    const bool answer = ConfirmAnswers.front();
    ConfirmAnswers.pop_front();
    return answer;
  }
  void ShowInformation(const std::string& text, const std::string& caption,
                       const std::string& detail) override {
    Informations.emplace_back(text, caption);
    Details.push_back(detail);
  }
  std::vector<std::string> ErrorDetails;  // one per error report
  void ShowErrorReport(const std::string& text, const std::string& detail) override {
    Errors.push_back(text);
    ErrorDetails.push_back(detail);
  }
  // Set by ShowConnectProgress and cleared by HideSendProgress. Connecting and sending share that
  // one hiding call, so a connect has to make it as well, however it ends.
  bool CancelShown = false;
  void ShowConnectProgress() override { CancelShown = true; }
  void SetNetworkActionsEnabled(bool enabled) override {
    NetworkActionsEnabled = enabled;
    Calls.push_back(enabled ? "enable" : "disable");
  }
  void CloseWindow() override { ++CloseRequests; }
  void ShowSendProgress(int64_t sent, int64_t total) override {
    Progress.emplace_back(sent, total);
    // Runs inside the logic's own progress call, after the step is recorded. A CancelClick from
    // here reaches the logic while the send is still under way.
    if (OnProgress) OnProgress(sent);
  }
  void HideSendProgress() override {
    Progress.emplace_back(-1, -1);
    CancelShown = false;
  }

  std::vector<std::string> CaptionsOf() const {
    std::vector<std::string> captions;
    for (const auto& [caption, image] : Attachments) captions.push_back(caption);
    return captions;
  }
};

class ComposeLogicTest : public ::testing::Test {
 protected:
  // The locale belongs to the process and not to the fixture, so TearDown puts the default back
  // for the tests that follow.
  void SetUp() override { SetSystemLocale(kTaiwan); }
  void TearDown() override { SetSystemLocale({}); }

  // Runs a handler the way the window does.
  void Run(void (TComposeLogic::*handler)()) {
    // Dispatch catches what the handler throws and passes it to ShowErrorReport. Tests therefore
    // look for a failure in platform.Errors and not for an exception.
    logic.Dispatch([this, handler] { (logic.*handler)(); });
  }
  void PressKey(uint16_t key) {
    logic.Dispatch([this, key] { logic.ListView1KeyDown(key); });
  }

  // What a connect leaves in the window: the connected caption, an empty
  // text box and the formatting controls at the text box's default font.
  void ExpectConnectedControls();

  // The logic is built on the platform, so the platform has to be declared first. Both exist
  // before SetUp runs, which means the logic is constructed before the locale is set to Taiwan.
  TFakePlatform platform;
  TComposeLogic logic{platform};
};

// The literals here are UTF-8 while the logic hands its texts to the desktop in the process code
// page, so Chinese text has to be converted before the two can be equal.
std::string Big5(std::string_view utf8) {
  return Utf8ToCodePage(utf8, TCodePage::cpBig5);
}

void ComposeLogicTest::ExpectConnectedControls() {
  EXPECT_EQ(platform.Texts[ccLabel7], Big5("連線成功"));
  // Holds only while EditedByUser is false; otherwise the connect leaves the lines alone.
  EXPECT_TRUE(platform.Lines.Empty());
  EXPECT_EQ(platform.FontBoxItems, platform.Fonts);
  EXPECT_EQ(platform.Texts[ccComboBox1], "MS Sans Serif");
  EXPECT_EQ(platform.Texts[ccEdit5], "8");
  EXPECT_EQ(platform.Color, clWindowText);
}

TEST_F(ComposeLogicTest, AttachAddsOneItemPerConfirmedDialogAndNothingOnCancel) {
  // Four clicks use up these four answers in order: a cancel, the same path twice, then another
  // path. The repeated path is not merged, so three items remain.
  platform.OpenDialogAnswers = {std::nullopt, "/home/user/a.txt", "/home/user/a.txt", "/tmp/b.bin"};
  Run(&TComposeLogic::Button2Click);
  EXPECT_TRUE(platform.Attachments.empty());
  Run(&TComposeLogic::Button2Click);
  Run(&TComposeLogic::Button2Click);
  Run(&TComposeLogic::Button2Click);
  const std::vector<std::pair<std::string, int>> expected = {
      {"/home/user/a.txt", 7}, {"/home/user/a.txt", 7}, {"/tmp/b.bin", 7}};
  EXPECT_EQ(platform.Attachments, expected);
  EXPECT_TRUE(platform.Errors.empty());
}

TEST_F(ComposeLogicTest, OnlyTheDeleteKeyAsksAndOnlyOkWithASelectionRemoves) {
  platform.Attachments = {{"a", 7}, {"b", 7}, {"c", 7}};
  platform.Selected = 1;

  // The codes on both sides of VK_DELETE (0x2E) are included, 0x2D as VK_INSERT and 0x2F, so a
  // range check in place of an exact match would fail. No answer is queued, so a question would
  // fail inside Confirm too.
  for (const uint16_t key : {VK_INSERT, uint16_t{'A'}, uint16_t{0}, uint16_t{0x2F}}) {
    PressKey(key);
  }
  EXPECT_TRUE(platform.Confirmations.empty());

  platform.ConfirmAnswers = {false};
  PressKey(VK_DELETE);
  EXPECT_EQ(platform.CaptionsOf(), (std::vector<std::string>{"a", "b", "c"}));

  // The refusal before left index 1 selected, so this press removes "b" without selecting it
  // again.
  platform.ConfirmAnswers = {true};
  PressKey(VK_DELETE);
  EXPECT_EQ(platform.CaptionsOf(), (std::vector<std::string>{"a", "c"}));

  // Nothing selected: the question is still asked, nothing goes, no error.
  platform.ConfirmAnswers = {true};
  PressKey(VK_DELETE);
  EXPECT_EQ(platform.CaptionsOf(), (std::vector<std::string>{"a", "c"}));

  // One question for each press of Delete: the refused one, the accepted one and the one without a
  // selection.
  EXPECT_EQ(platform.Confirmations, std::vector<std::string>(3, Big5("要移除這個附件？")));
  EXPECT_TRUE(platform.Errors.empty());
}

TEST_F(ComposeLogicTest, ConfirmationTextIsInTheProcessCodePage) {
  // The locale changes after the logic was built and the text still follows it, so the code page
  // must be looked up when the question is asked and not stored at construction.
  SetSystemLocale(kUtf8);
  platform.ConfirmAnswers = {false};
  PressKey(VK_DELETE);
  ASSERT_EQ(platform.Confirmations.size(), 1u);
  EXPECT_EQ(platform.Confirmations[0], "要移除這個附件？");
}

TEST_F(ComposeLogicTest, EachFormattingHandlerAppliesItsOneAttributeThenFocusesTheRichEdit) {
  platform.Color = clTeal;
  platform.Texts[ccComboBox1] = "Noto Sans";
  // Blanks around the number are accepted: " 12 " gives size 12 from both size handlers.
  platform.Texts[ccEdit5] = " 12 ";

  Run(&TComposeLogic::color);
  Run(&TComposeLogic::combox1);
  Run(&TComposeLogic::size0);
  Run(&TComposeLogic::size1);

  const std::vector<std::string> expected = {"color " + std::to_string(clTeal),
                                             "focus",
                                             "name Noto Sans",
                                             "focus",
                                             "size 12",
                                             "focus",
                                             "size 12",
                                             "focus"};
  EXPECT_EQ(platform.Calls, expected);
  EXPECT_TRUE(platform.Errors.empty());
}

TEST_F(ComposeLogicTest, SizeHandlersReportATextThatIsNoIntegerAndApplyNothing) {
  // Letters, an empty text, a fraction and a number too large for 32 bits (the limit is
  // 2147483647) all count as no integer. The report quotes the text unchanged.
  for (const char* text : {"abc", "", "1.5", "99999999999"}) {
    SCOPED_TRACE(text);
    platform.Calls.clear();
    platform.Errors.clear();
    platform.Texts[ccEdit5] = text;
    Run(&TComposeLogic::size0);
    Run(&TComposeLogic::size1);
    // The text is converted before the desktop is touched, so a failure leaves neither a size nor
    // a focus call.
    EXPECT_TRUE(platform.Calls.empty());
    const std::string report = "'" + std::string(text) + "' is not a valid integer value.";
    // Two equal reports, one from each size handler.
    EXPECT_EQ(platform.Errors, (std::vector<std::string>{report, report}));
  }
}

// The last character is compared with the full stop, 0x2E. A slash (0x2F), letters and the final
// Big5 character sort after it and get one added; a blank (0x20), a comma (0x2C) and a full stop
// do not. An empty message stays empty.
TEST(ErrorReportTextTest, AppendsAFullStopOnlyAfterACharacterThatSortsAfterIt) {
  // No fixture sets the locale for this test, so it does that itself and resets it at the end.
  SetSystemLocale(kTaiwan);
  const std::string chinese = Big5("發送失敗");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"'abc' is not a valid integer value", "'abc' is not a valid integer value."},
      {"@ Outside address", "@ Outside address."},
      {"Already connected.", "Already connected."},
      {"Ends in a comma,", "Ends in a comma,"},
      {"Ends in a slash/", "Ends in a slash/."},
      {"Ends in a blank ", "Ends in a blank "},
      {"", ""},
      {chinese, chinese + "."},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(ErrorReportText(message), shown) << message;
  SetSystemLocale({});
}

TEST_F(ComposeLogicTest, ShowConnectedResetsTheFormattingControlsToTheRichEditsDefaultFont) {
  // Each control starts with a value other than the one expected after the connect, so a control
  // that was skipped would show.
  platform.Texts[ccLabel7] = "Label7";
  platform.Texts[ccComboBox1] = "ComboBox1";
  platform.Texts[ccEdit5] = "30";
  platform.Color = clRed;

  logic.ShowConnected();

  ExpectConnectedControls();
  // Setting the controls applies nothing to the text.
  EXPECT_EQ(platform.Calls, (std::vector<std::string>{"clear"}));
}

TEST_F(ComposeLogicTest, ShowConnectedKeepsTextTheUserWrote) {
  platform.Lines = TStringList{Big5("寫在連線之前"), "second line"};
  platform.EditedByUser = true;

  logic.ShowConnected();

  EXPECT_EQ(platform.Lines, (TStringList{Big5("寫在連線之前"), "second line"}));
  // Not even "clear" is recorded, while the caption still changes: the edited flag protects the
  // text and does not stop the rest of the connected display.
  EXPECT_EQ(platform.Calls, std::vector<std::string>{});
  EXPECT_EQ(platform.Texts[ccLabel7], Big5("連線成功"));
}

TEST_F(ComposeLogicTest, ApplyFormattingControlsSetsNameColourAndSizeThenFocuses) {
  platform.Texts[ccComboBox1] = "Arial";
  platform.Color = clNavy;
  platform.Texts[ccEdit5] = "9";
  logic.ApplyFormattingControls();
  EXPECT_EQ(platform.Calls,
            (std::vector<std::string>{"name Arial", "color " + std::to_string(clNavy), "size 9",
                                      "focus"}));
}

TEST_F(ComposeLogicTest, ApplyFormattingControlsStopsAtASizeThatIsNoInteger) {
  platform.Texts[ccComboBox1] = "Arial";
  platform.Texts[ccEdit5] = "abc";
  // Called without Dispatch, so the exception arrives here. Name and colour are applied before the
  // size is converted; they stay applied, and the focus call at the end is not reached.
  EXPECT_THROW(logic.ApplyFormattingControls(), EConvertError);
  EXPECT_EQ(platform.Calls,
            (std::vector<std::string>{"name Arial", "color " + std::to_string(clBlack)}));
}

TEST_F(ComposeLogicTest, ASecondNetworkActionNeverStartsWhileOneRuns) {
  // An action started during another one is dropped and not queued: the count is still 0 after the
  // outer action has ended.
  int innerRuns = 0;
  logic.RunNetworkAction([&] {
    EXPECT_TRUE(logic.NetworkActionRunning());
    EXPECT_FALSE(platform.NetworkActionsEnabled);
    // Handlers that the anti-freeze lets run inside the blocking call.
    logic.RunNetworkAction([&] { ++innerRuns; });
    // Connect and send, the two handlers behind these buttons, pass the same gate. They return
    // without an error, although no server is set that they could reach.
    Run(&TComposeLogic::Button1Click);
    Run(&TComposeLogic::Button3Click);
  });
  EXPECT_EQ(innerRuns, 0);
  EXPECT_TRUE(platform.Errors.empty());
  EXPECT_FALSE(logic.NetworkActionRunning());
  EXPECT_TRUE(platform.NetworkActionsEnabled);
}

TEST_F(ComposeLogicTest, AFailedNetworkActionReachesTheErrorReportAndFreesTheButtons) {
  // The exception has to pass through RunNetworkAction to reach Dispatch, so the buttons and the
  // running flag must be restored during unwinding. The report adds the full stop that the message
  // lacks.
  logic.Dispatch([&] { logic.RunNetworkAction([] { throw EIdException("Connect timed out"); }); });
  EXPECT_EQ(platform.Errors, (std::vector<std::string>{"Connect timed out."}));
  EXPECT_TRUE(platform.NetworkActionsEnabled);
  EXPECT_FALSE(logic.NetworkActionRunning());
  EXPECT_EQ(platform.CloseRequests, 0);
}

TEST_F(ComposeLogicTest, ClosingDuringANetworkActionAbortsItAndClosesAfterwards) {
  // With no action running the window may close at once. During an action CloseQuery answers false
  // and keeps the wish, and the window is closed after the action has unwound.
  EXPECT_TRUE(logic.CloseQuery());
  logic.Dispatch([&] {
    logic.RunNetworkAction([&] {
      EXPECT_FALSE(logic.CloseQuery());
      EXPECT_EQ(platform.CloseRequests, 0);
      // The closed connection ends the blocked call with an error.
      throw EIdException("Socket Error # 10053");
    });
  });
  // The error is a consequence of closing the connection on purpose, so it is swallowed and not
  // reported.
  EXPECT_TRUE(platform.Errors.empty());
  EXPECT_EQ(platform.CloseRequests, 1);
  // The query is back to true once the action is over, so the close that the logic asked for is
  // not refused in its turn.
  EXPECT_TRUE(logic.CloseQuery());
}

// A port on 127.0.0.1 with nothing listening.
int ClosedPort() {
  TScriptedPeer peer;  // takes a free port and lets it go again
  return peer.Port();
}

// The greeting and a one-line EHLO reply.
TScriptedPeer& Greet(TScriptedPeer& peer) {
  return peer.Send("220 ready\r\n").ExpectLine().Send("250 hello\r\n");
}

// One command line read and its reply sent, per reply given.
TScriptedPeer& Answer(TScriptedPeer& peer, std::initializer_list<const char*> replies) {
  // Both helpers only add steps and hand the peer back for chaining. In the tests here the script
  // is complete before Start, and Start comes before the client connects.
  for (const char* reply : replies) peer.ExpectLine().Send(reply);
  return peer;
}

class ComposeNetworkTest : public ComposeLogicTest {
 protected:
  void SetUp() override {
    ComposeLogicTest::SetUp();
    FillWindow();
  }
  void TearDown() override {
    // The message pump is shared by the process and its callbacks capture a test's local variables
    // by reference, so none may be left installed when a test ends.
    ClearMessagePump();
    ComposeLogicTest::TearDown();
  }

  // A message typed into the window, nothing reported yet.
  void FillWindow() {
    platform.Errors.clear();
    platform.Informations.clear();
    platform.Details.clear();
    platform.Calls.clear();
    // ccEdit1 holds the recipients, ccEdit2 the sender, ccEdit3 the subject, ccEdit5 the font size
    // and ccComboBox1 the font name. Attachments and the UTF-8 texts are not touched here, so a
    // test may set them before or after this call.
    platform.Texts = {{ccEdit1, Big5("陳大文 <chan@example.org>, lee@example.org")},
                      {ccEdit2, Big5("王小明 <me@example.org>")},
                      {ccEdit3, Big5("測試郵件")},
                      {ccEdit5, "9"},
                      {ccComboBox1, "Arial"},
                      {ccLabel7, "Label7"}};
    platform.Color = clNavy;
    // A line that begins with a full stop needs care in SMTP, where a lone full stop ends the
    // data; the sender doubles the first one and the receiver removes it.
    platform.Lines = {Big5("你好"), ".dot", ""};
  }

  void ConnectTo(int port) {
    // Replaces host and port only. Login, password command and time-out from an earlier SetAccount
    // stay in force, so call SetAccount first.
    logic.SetSmtpServerForTesting("127.0.0.1", port);
    Run(&TComposeLogic::Button1Click);
  }

  // The informations shown, as texts.
  std::vector<std::string> Boxes() const {
    std::vector<std::string> texts;
    for (const auto& [text, caption] : platform.Informations) {
      // The caption is checked on the way, so callers need to compare only the texts.
      EXPECT_EQ(caption, Big5("訊息"));
      texts.push_back(text);
    }
    return texts;
  }

  // The texts of the boxes after a delivered and a failed send. A send that was cancelled shows
  // neither.
  const std::string sent = Big5("發送成功！！");
  const std::string failed = Big5("發送失敗！！");
};

TEST_F(ComposeNetworkTest, TheComponentsCarryTheDesignValues) {
  TIdSMTP& smtp = logic.IdSMTP1();
  EXPECT_EQ(smtp.MaxLineAction(), maException);
  EXPECT_EQ(smtp.ReadTimeout(), 0);
  EXPECT_EQ(smtp.Port(), 25);
  EXPECT_EQ(smtp.AuthenticationType(), atNone);
  EXPECT_FALSE(smtp.IsConnected());
  const TIdMessage& message = logic.IdMessage1();
  EXPECT_EQ(message.AttachmentEncoding(), "MIME");
  EXPECT_EQ(message.Encoding(), meMIME);
  EXPECT_EQ(message.Recipients().Count() + message.CCList().Count() + message.BccList().Count() +
                message.ReplyTo().Count(),
            0);
  EXPECT_EQ(logic.IdPOP31().MaxLineAction(), maException);
  EXPECT_EQ(logic.IdPOP31().ReadTimeout(), 0);
  EXPECT_FALSE(logic.IdPOP31().IsConnected());
  // The active anti-freeze lets the message pump run while a socket call blocks. Without it no
  // cancel or close click could reach the logic during a hanging connect.
  EXPECT_EQ(TIdAntiFreezeBase::CurrentAntiFreeze(), &logic.IdAntiFreeze1());
  EXPECT_TRUE(logic.IdAntiFreeze1().Active());
  EXPECT_EQ(logic.IdAntiFreeze1().IdleTimeOut(), 10);  // finer than the default 250
}

TEST_F(ComposeNetworkTest, ConnectOpensTheDialogueAndPutsTheDefaultFontInTheControls) {
  TTestSmtpServer server;
  platform.Texts[ccEdit5] = "30";
  platform.Color = clRed;
  ConnectTo(server.Port());

  EXPECT_TRUE(platform.Errors.empty()) << platform.Errors[0];
  EXPECT_TRUE(logic.IdSMTP1().IsConnected());
  EXPECT_EQ(logic.IdSMTP1().Username(), "");
  EXPECT_EQ(logic.IdSMTP1().Password(), "");
  const std::vector<std::string> commands = server.Commands();
  ASSERT_EQ(commands.size(), 1u);
  // With start position 0 rfind can match only at the beginning, so this tests the prefix and
  // leaves the name after it open.
  EXPECT_EQ(commands[0].rfind("EHLO ", 0), 0u) << commands[0];
  ExpectConnectedControls();
  // The buttons go off before the connection is opened and come back last, after the window has
  // been reset.
  EXPECT_EQ(platform.Calls, (std::vector<std::string>{"disable", "clear", "enable"}));
}

TEST_F(ComposeNetworkTest, TheLoginPasswordComesFromItsCommandOrTheWindowElseConnectStops) {
  TTestSmtpServer::Options options;
  options.Credentials = "chan:pw";
  TTestSmtpServer server(options);
  struct TCase {
    const char* name;
    std::string command;
    std::string problem;
    std::string password;  // set on the client; empty: not connected
    std::string error;
  };
  // printf writes two lines and only the first, "pw", becomes the password. The status of "exit 3"
  // appears in the report. A user name with neither a command nor a password stops the connect,
  // and so does a problem found in the settings, whose text is passed on.
  const TCase cases[] = {
      {"first line of the command", "printf 'pw\\nsecond\\n'", "", "pw", ""},
      {"failing command", "exit 3", "", "", "The password command failed (exit status 3)."},
      {"none given", "", "", "", "No password was given for the login."},
      {"unusable settings", "", "hongyan.conf: key 'tls': takes auto, starttls, implicit or none",
       "", "hongyan.conf: key 'tls': takes auto, starttls, implicit or none."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TComposeAccount account;
    account.Server.Username = "chan";
    account.PasswordCommand = c.command;
    account.Problem = c.problem;
    logic.SetAccount(account);
    platform.ErrorDetails.clear();
    ConnectTo(server.Port());
    EXPECT_EQ(logic.IdSMTP1().IsConnected(), !c.password.empty());
    if (!c.password.empty()) {
      EXPECT_EQ(logic.IdSMTP1().Password(), c.password);
    }
    // A login that works must add no detail; one that is stopped adds exactly one. The list is
    // emptied before each connect because FillWindow does not do it.
    EXPECT_EQ(platform.ErrorDetails,
              c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    // The next round must start disconnected, or it would end in "Already connected." whatever its
    // settings are.
    logic.IdSMTP1().CloseConnection();
  }
}

TEST_F(ComposeNetworkTest, ASecondConnectReportsAlreadyConnectedAndChangesNothing) {
  TTestSmtpServer server;
  ConnectTo(server.Port());
  ASSERT_TRUE(logic.IdSMTP1().IsConnected());
  platform.Lines = {"typed since"};
  platform.Texts[ccEdit5] = "12";
  platform.Calls.clear();

  Run(&TComposeLogic::Button1Click);

  // The text shown explains the situation in Chinese; the library's own message goes into the
  // detail.
  EXPECT_EQ(platform.Errors, (std::vector<std::string>{Big5("已經連線了：可以直接傳送。")}));
  EXPECT_EQ(platform.ErrorDetails, (std::vector<std::string>{"Already connected."}));
  EXPECT_TRUE(logic.IdSMTP1().IsConnected());
  EXPECT_EQ(platform.Lines, (TStringList{"typed since"}));
  EXPECT_EQ(platform.Texts[ccEdit5], "12");
  // The refusal happens inside the network action, so the buttons go off and on again, but without
  // "clear": what was typed since the first connect stays.
  EXPECT_EQ(platform.Calls, (std::vector<std::string>{"disable", "enable"}));
  // The open dialogue still carries mail.
  Run(&TComposeLogic::Button3Click);
  EXPECT_EQ(Boxes(), std::vector<std::string>{sent});
}

TEST_F(ComposeNetworkTest, AFailedConnectGoesToTheErrorReportAndLeavesTheWindowAsItWas) {
  struct TCase {
    const char* name;
    std::function<void(TScriptedPeer&)> script;  // none: nothing listens
    std::string explanation;                     // a part of the report's text, in UTF-8
    std::string error;                           // a part of its detail, the library's text
  };
  const std::vector<TCase> cases = {
      {"refused", nullptr, "：伺服器拒絕連線；請確認伺服器與連接埠。", "refused"},
      {"bad greeting", [](TScriptedPeer& peer) { peer.Send("554 go away\r\n").ExpectLine(); },
       "不接受連線：請確認伺服器與連接埠。", "go away"},
      {"closed at once", [](TScriptedPeer& peer) { peer.Close(); }, "關閉了連線",
       "Closed Gracefully"},
      {"HELO refused too",
       [](TScriptedPeer& peer) {
         peer.Send("220 ready\r\n");
         // After the refused EHLO the client tries HELO on the same connection. The last
         // ExpectLine takes the QUIT that follows the second refusal.
         Answer(peer, {"502 no EHLO\r\n", "501 no HELO either\r\n"}).ExpectLine();
       },
       "不接受問候", "no HELO either"},
      // Something else on the port: a web server waits for its request.
      {"silent", [](TScriptedPeer& peer) { peer.ExpectLine(); }, "秒內沒有 SMTP 的回應",
       "Read Timeout"},
  };
  TComposeAccount quick;
  // Bounds the "silent" case, where the peer reads and does not speak. The account is set once,
  // because ConnectTo changes only host and port between the rounds.
  quick.Timeout = 300;
  logic.SetAccount(quick);
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    FillWindow();
    platform.ErrorDetails.clear();
    TScriptedPeer peer;
    // A case without a script does not start the peer and goes to a port where nothing listens,
    // which gives the refusal.
    int port = ClosedPort();
    if (test.script) {
      test.script(peer);
      peer.Start();
      port = peer.Port();
    }
    ConnectTo(port);

    ASSERT_EQ(platform.Errors.size(), 1u);
    // Searched in UTF-8 because the second byte of a Big5 character can equal a first byte or an
    // ASCII character, so a match in Big5 could begin inside a character.
    const std::string text = CodePageToUtf8(platform.Errors[0], TCodePage::cpBig5);
    EXPECT_NE(text.find(test.explanation), std::string::npos) << text;
    EXPECT_NE(platform.ErrorDetails[0].find(test.error), std::string::npos)
        << platform.ErrorDetails[0];
    EXPECT_FALSE(platform.CancelShown);
    EXPECT_FALSE(logic.IdSMTP1().IsConnected());
    // The client keeps the address of the failed attempt, while label, lines and font size show
    // none of it.
    EXPECT_EQ(logic.IdSMTP1().Host(), "127.0.0.1");
    EXPECT_EQ(logic.IdSMTP1().Port(), port);
    EXPECT_EQ(platform.Texts[ccLabel7], "Label7");
    EXPECT_EQ(platform.Lines, (TStringList{Big5("你好"), ".dot", ""}));
    EXPECT_EQ(platform.Texts[ccEdit5], "9");
    EXPECT_EQ(platform.Calls, (std::vector<std::string>{"disable", "enable"}));
    const std::string name = test.name;
    // "refused" has no peer, "closed at once" leaves no connection to write to, and "silent" ends
    // by time-out. That leaves the bad greeting and the refused HELO for the QUIT check.
    if (test.script && name != "closed at once" && name != "silent") {
      // A greeting or HELO that failed is answered with QUIT.
      ASSERT_TRUE(peer.WaitDone());
      ASSERT_FALSE(peer.Lines().empty());
      EXPECT_EQ(peer.Lines().back(), "QUIT\r\n");
    }
  }
  EXPECT_TRUE(platform.Informations.empty());
}

TEST_F(ComposeNetworkTest, SendBuildsTheMessageFromTheWindowAndReportsSuccess) {
  TTempDir dir;
  const std::string one = dir.File("one.bin");
  // The file system names this one in UTF-8; its caption is in Big5.
  const std::string two = dir.File("附件.txt");
  const std::string twoCaption = dir.File(Big5("附件.txt"));
  // No file exists under the Big5 path. The logic has to ask FileSystemPath for the real name to
  // open it, and still take the attachment's name from the caption.
  platform.FileSystemNames[twoCaption] = two;
  WriteFileBytes(one, RandomBytes(1000));
  WriteFileBytes(two, "two\r\n");
  platform.Attachments = {{one, 7}, {twoCaption, 7}, {one, 7}};
  TTestSmtpServer server;
  ConnectTo(server.Port());
  // The connect put the default font into the controls and emptied the box.
  FillWindow();
  const auto textsBefore = platform.Texts;

  Run(&TComposeLogic::Button3Click);

  EXPECT_TRUE(platform.Errors.empty()) << platform.Errors[0];
  EXPECT_EQ(Boxes(), std::vector<std::string>{sent});
  const std::string navy = "color " + std::to_string(clNavy);
  // One send applies the formatting twice, so name, colour, size and focus appear two times
  // between "disable" and "enable".
  EXPECT_EQ(platform.Calls,
            (std::vector<std::string>{"disable", "name Arial", navy, "size 9", "focus",
                                      "name Arial", navy, "size 9", "focus", "enable"}));

  const TIdMessage& message = logic.IdMessage1();
  EXPECT_EQ(message.Subject(), Big5("測試郵件"));
  EXPECT_EQ(message.From().Address(), "me@example.org");
  ASSERT_EQ(message.Recipients().Count(), 2);
  EXPECT_EQ(message.Recipients()[0].Address(), "chan@example.org");
  EXPECT_EQ(message.Recipients()[1].Address(), "lee@example.org");
  EXPECT_EQ(message.Body(), platform.Lines);
  // Two text parts come first and one part for each attachment follows, 2 + 3 = 5, so attachment i
  // is found at index i + 2. The file listed twice gives two parts.
  ASSERT_EQ(message.Parts().Count(), 5);
  for (int i : {0, 1}) {
    const auto* text = dynamic_cast<const TIdText*>(&message.Parts()[i]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Body(), platform.Lines);
  }
  const std::vector<std::pair<std::string, std::string>> files = {
      {one, "one.bin"}, {two, Big5("附件.txt")}, {one, "one.bin"}};
  for (int i = 0; i < 3; ++i) {
    const auto* attachment = dynamic_cast<const TIdAttachment*>(&message.Parts()[i + 2]);
    ASSERT_NE(attachment, nullptr);
    // The source path is the file system's name, while the attachment's name is the last component
    // of the caption, in Big5.
    EXPECT_EQ(attachment->SourcePath(), files[i].first);
    EXPECT_EQ(attachment->AttachmentName(), files[i].second);
  }

  // Sending changes nothing in the window; a second send follows on the
  // same connection.
  EXPECT_EQ(platform.Attachments.size(), 3u);
  EXPECT_EQ(platform.Texts, textsBefore);
  Run(&TComposeLogic::Button3Click);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{sent, sent}));
  const auto received = server.Messages();
  ASSERT_EQ(received.size(), 2u);
  for (const auto& mail : received) {
    EXPECT_EQ(mail.MailFrom, "me@example.org");
    // The second mail has two recipients and not four, so the address list is rebuilt for each
    // send and not added to.
    EXPECT_EQ(mail.RcptTos, (std::vector<std::string>{"chan@example.org", "lee@example.org"}));
  }
}

// On a Big5 desktop, a header or text part with a character Big5 readers
// cannot read goes out in UTF-8; the rest stays in Big5.
TEST_F(ComposeNetworkTest, WhatBig5CannotHoldGoesOutInUtf8AndTheRestInBig5) {
  TTestSmtpServer server;
  ConnectTo(server.Port());
  FillWindow();
  // The euro sign is in the second name only, yet the whole To header goes out in UTF-8, the first
  // name with it. ccEdit2 has no entry here, so the sender comes from the Big5 text.
  platform.Utf8Texts = {{ccEdit1, "陳大文 <chan@example.org>, 歐元€先生 <lee@example.org>"},
                        {ccEdit3, "简体与表情 😀"}};
  platform.Utf8Lines = TStringList{"你好", "简体 😀", ".dot"};

  Run(&TComposeLogic::Button3Click);

  EXPECT_EQ(Boxes(), std::vector<std::string>{sent});
  const auto received = server.Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].RcptTos, (std::vector<std::string>{"chan@example.org", "lee@example.org"}));
  // The script looks at the raw headers as well as the decoded ones, because the charset is
  // written in the encoded words and is gone after decoding. It exits at the first difference and
  // prints the reason, so output other than "ok" explains itself.
  const TPythonResult result = RunEmailCheck(R"PY(
from email.header import decode_header
def check(what, got, want):
    if got != want:
        print('%s: %r != %r' % (what, got, want)); sys.exit(1)
headers = dict(msg.raw_items())
def charsets(name):
    return ' '.join(sorted({c for _, c in decode_header(headers[name]) if c}))
check('subject', str(msg['Subject']), '简体与表情 😀')
check('subject charset', charsets('Subject'), 'utf-8')
check('to', str(msg['To']), '陳大文 <chan@example.org>, 歐元€先生 <lee@example.org>')
check('to charset', charsets('To'), 'utf-8')
check('from', str(msg['From']), '王小明 <me@example.org>')
check('from charset', charsets('From'), 'big5')
texts = [p for p in msg.walk() if p.get_content_type() == 'text/plain']
check('text parts', len(texts), 2)
for text in texts:
    check('charset', text.get_content_charset(), 'utf-8')
    check('lines', text.get_content().rstrip().splitlines(), ['你好', '简体 😀', '.dot'])
print('ok')
)PY",
                                              received[0].Data);
  EXPECT_EQ(result.Output, "ok\n") << result.Errors << received[0].Data;
  // The Big5 text as before: labelled Big5 (raw bytes show it).
  EXPECT_NE(received[0].Data.find("From: =?Big5?B?"), std::string::npos) << received[0].Data;
  EXPECT_NE(received[0].Data.find("Subject: =?UTF-8?B?"), std::string::npos) << received[0].Data;
}

// Settings saved while connected: changed ones end the dialogue with QUIT,
// and the next send, or connect, goes to the new server; unchanged ones
// leave the connection alone.
TEST_F(ComposeNetworkTest, ChangedSettingsEndTheConnectionAndTheNextSendUsesThem) {
  TTestSmtpServer oldServer;
  TTestSmtpServer newServer;
  // Accounts made here differ only in their port, so a changed port is enough to count as changed
  // settings.
  const auto accountFor = [](const TTestSmtpServer& server) {
    TComposeAccount account;
    account.Server.Host = "127.0.0.1";
    account.Server.Port = server.Port();
    return account;
  };
  logic.SetAccount(accountFor(oldServer));
  Run(&TComposeLogic::Button1Click);
  ASSERT_TRUE(logic.IdSMTP1().IsConnected());

  logic.ChangeAccount(accountFor(oldServer), false);
  EXPECT_TRUE(logic.IdSMTP1().IsConnected()) << "the same settings keep the connection";
  // The settings are equal again; the second argument says that the password has changed, and that
  // alone ends the connection.
  logic.ChangeAccount(accountFor(oldServer), true);
  EXPECT_FALSE(logic.IdSMTP1().IsConnected()) << "a new password needs a new login";
  EXPECT_EQ(oldServer.Commands().back(), "QUIT");
  // No connect comes before this. The send finds the connection closed and opens a new dialogue
  // with the same server by itself.
  Run(&TComposeLogic::Button3Click);
  ASSERT_EQ(oldServer.Messages().size(), 1u);

  logic.ChangeAccount(accountFor(newServer), false);
  EXPECT_FALSE(logic.IdSMTP1().IsConnected());
  EXPECT_EQ(oldServer.Commands().back(), "QUIT");
  FillWindow();
  Run(&TComposeLogic::Button3Click);
  EXPECT_EQ(Boxes(), std::vector<std::string>{sent});
  // The count stays at one, so the second mail did not also go to the server used before.
  EXPECT_EQ(oldServer.Messages().size(), 1u);
  EXPECT_EQ(newServer.Messages().size(), 1u);

  // Connect, not "Already connected.", after the next change.
  logic.ChangeAccount(accountFor(oldServer), false);
  FillWindow();
  Run(&TComposeLogic::Button1Click);
  EXPECT_TRUE(platform.Errors.empty()) << platform.Errors[0];
  EXPECT_TRUE(logic.IdSMTP1().IsConnected());
  EXPECT_EQ(logic.IdSMTP1().Port(), oldServer.Port());
}

TEST_F(ComposeNetworkTest, SendBeforeAnyConnectShowsTheFailureBox) {
  // No server was set and nothing is connected. Opening the dialogue belongs to the guarded part
  // of the send, so the failure ends in the information box and not in an error report.
  Run(&TComposeLogic::Button3Click);
  EXPECT_EQ(Boxes(), std::vector<std::string>{failed});
  EXPECT_TRUE(platform.Errors.empty());
  // The message stays as the send built it.
  EXPECT_EQ(logic.IdMessage1().Parts().Count(), 2);
  EXPECT_TRUE(platform.NetworkActionsEnabled);
}

// A reply or a mailto: link opens the window filled: send alone connects,
// and the message carries the thread headers and the blind copies.
TEST_F(ComposeNetworkTest, AFilledWindowSendsWithoutConnectCarryingItsHeaders) {
  TTestSmtpServer server;
  logic.SetSmtpServerForTesting("127.0.0.1", server.Port());
  // The values are, in order, In-Reply-To, References and the blind copies. They are not window
  // texts, so the FillWindow that follows leaves them in place.
  logic.SetFilledHeaders({"<c@example.com.tw>", "<a@example.com> <c@example.com.tw>",
                          "hidden@example.org"});
  FillWindow();

  Run(&TComposeLogic::Button3Click);

  EXPECT_TRUE(platform.Errors.empty()) << platform.Errors[0];
  EXPECT_EQ(Boxes(), std::vector<std::string>{sent});
  const auto received = server.Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].RcptTos, (std::vector<std::string>{"chan@example.org", "lee@example.org",
                                                          "hidden@example.org"}));
  // The blind copy must appear among the recipients given to the server but not in the mail
  // itself, so the Bcc header has to read as None here.
  const TPythonResult check = RunEmailCheck(
      "import sys, email\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
      "print(m['In-Reply-To']); print(m['References']); print(m['Bcc'])\n",
      received[0].Data);
  EXPECT_EQ(check.Output, "<c@example.com.tw>\n<a@example.com> <c@example.com.tw>\nNone\n");
}

TEST_F(ComposeNetworkTest, ErrorsBeforeTheGuardedBlockGoToTheErrorReportAndSendNothing) {
  const std::string name = "name Arial";
  const std::string navy = "color " + std::to_string(clNavy);
  struct TCase {
    TComposeControl control;
    std::string text;
    std::string report;
    std::vector<std::string> formatting;  // applied before the error
  };
  // What has been applied shows the order of steps: addresses are parsed before the formatting, so
  // a bad one leaves no calls, while a bad size is met after name and colour. In the address cases
  // text follows a closed address without a comma.
  const std::vector<TCase> cases = {
      {ccEdit5, "abc", "'abc' is not a valid integer value.", {name, navy}},
      {ccEdit1, "<a@example.org> b@example.org", "@ Outside address.", {}},
      {ccEdit2, "<a@example.org> b@example.org", "@ Outside address.", {}},
  };
  TScriptedPeer peer;
  // The script ends after the EHLO reply. A send that got as far as the server would add a second
  // line to the peer's record.
  Greet(peer).Start();
  ConnectTo(peer.Port());
  ASSERT_TRUE(platform.Errors.empty());
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.text);
    FillWindow();
    platform.Texts[test.control] = test.text;

    Run(&TComposeLogic::Button3Click);

    EXPECT_EQ(platform.Errors, std::vector<std::string>{test.report});
    // The failure box belongs to errors inside the guarded block; these come earlier and go to the
    // error report alone.
    EXPECT_TRUE(platform.Informations.empty());
    std::vector<std::string> calls = {"disable"};
    calls.insert(calls.end(), test.formatting.begin(), test.formatting.end());
    calls.push_back("enable");
    EXPECT_EQ(platform.Calls, calls);
    // The message as far as the steps before the error made it.
    EXPECT_EQ(logic.IdMessage1().Subject(), Big5("測試郵件"));
    // The subject is set before each of these errors and the parts are added after them, so none
    // are left over from the rounds before.
    EXPECT_EQ(logic.IdMessage1().Parts().Count(), 0);
  }
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Lines().size(), 1u) << "only EHLO reached the server";
  EXPECT_TRUE(logic.IdSMTP1().IsConnected());
}

TEST_F(ComposeNetworkTest, AFailureWhileSendingShowsOnlyTheFailureBoxAndKeepsTheWindow) {
  TTempDir dir;
  const std::string present = dir.File("present.bin");
  WriteFileBytes(present, RandomBytes(100));
  struct TCase {
    const char* name;
    std::function<void(TScriptedPeer&)> script;  // after the greeting
    std::string attachment;
    std::string detail;  // the failure box's detail text, or a part of it
  };
  const std::vector<TCase> cases = {
      {"recipient refused",
       [](TScriptedPeer& peer) {
         // The replies answer RSET, MAIL and the first RCPT. The refusal ends the send there, so
         // the second recipient is not offered.
         Answer(peer, {"250 reset\r\n", "250 sender ok\r\n",
                       "550 5.1.1 <x@example.com>: Recipient address rejected\r\n"});
       },
       present, "550 5.1.1 <x@example.com>: Recipient address rejected"},
      {"connection lost in the data",
       [](TScriptedPeer& peer) {
         // Five replies for RSET, MAIL, two RCPT and DATA. One line of the mail is then read and
         // the connection reset, so the client fails in the middle of its data.
         Answer(peer, {"250 reset\r\n", "250 ok\r\n", "250 ok\r\n", "251 ok\r\n", "354 go\r\n"})
             .ExpectLine()
             .Reset();
       },
       present, "Socket Error # "},
      {"end of data refused",
       [](TScriptedPeer& peer) {
         // The refusal comes only after the final full stop. Its two reply lines are joined with a
         // plain line feed in the detail, and the continuation dash after the first code is gone.
         Answer(peer, {"250 reset\r\n", "250 ok\r\n", "250 ok\r\n", "251 ok\r\n", "354 go\r\n"})
             .ExpectUntil("\r\n.\r\n")
             .Send("554-rejected\r\n554 try later\r\n");
       },
       present, "554 rejected\n554 try later"},
      {"attachment file gone",
       [](TScriptedPeer& peer) {
         // The script still answers DATA with 354, because the missing file is noticed only when
         // its part is written.
         Answer(peer, {"250 reset\r\n", "250 ok\r\n", "250 ok\r\n", "251 ok\r\n", "354 go\r\n"});
       },
       dir.File("gone.bin"), "gone.bin"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    FillWindow();
    platform.Attachments = {{test.attachment, 7}};
    // Each case has its own logic, so no connection or message state passes from one to the next.
    // The window is shared and is refilled at the start of each round.
    TComposeLogic fresh(platform);
    TScriptedPeer peer;
    Greet(peer);
    test.script(peer);
    peer.Start();
    fresh.SetSmtpServerForTesting("127.0.0.1", peer.Port());
    fresh.Dispatch([&] { fresh.Button1Click(); });
    // Taken after the connect, which has just put the default font and the connected caption into
    // the controls.
    const auto textsBefore = platform.Texts;

    fresh.Dispatch([&] { fresh.Button3Click(); });

    EXPECT_TRUE(platform.Errors.empty()) << platform.Errors[0];
    EXPECT_EQ(Boxes(), std::vector<std::string>{failed});
    ASSERT_EQ(platform.Details.size(), 1u);
    EXPECT_NE(platform.Details[0].find(test.detail), std::string::npos) << platform.Details[0];
    // The detail must separate lines with a line feed only; a carriage return from the server's
    // reply may not reach it.
    EXPECT_EQ(platform.Details[0].find('\r'), std::string::npos) << platform.Details[0];
    EXPECT_EQ(platform.Texts, textsBefore);
    EXPECT_EQ(platform.Attachments,
              (std::vector<std::pair<std::string, int>>{{test.attachment, 7}}));
    // Two text parts and the attachment. The message stays complete after the failure, even when
    // the attached file does not exist.
    EXPECT_EQ(fresh.IdMessage1().Parts().Count(), 3);
    EXPECT_TRUE(platform.NetworkActionsEnabled);
  }
}

TEST_F(ComposeNetworkTest, ASendAfterADroppedConnectionOpensTheDialogueAgainAndKeepsTheText) {
  TTempDir dir;
  const std::string attachment = dir.File("later.bin");
  platform.Attachments = {{attachment, 7}};
  // The first send fails on a file not there yet, which closes the
  // connection; the second opens a new dialogue (greeting and EHLO, no
  // connect of the window) and delivers.
  TScriptedPeer peer;
  Greet(peer);
  Answer(peer, {"250 reset\r\n", "250 ok\r\n", "250 ok\r\n", "251 ok\r\n", "354 go\r\n"});
  Greet(peer.Accept());
  Answer(peer, {"250 reset\r\n", "250 ok\r\n", "250 ok\r\n", "251 ok\r\n", "354 go\r\n"})
      .ExpectUntil("\r\n.\r\n")
      .Send("250 queued\r\n");
  peer.Start();
  ConnectTo(peer.Port());
  FillWindow();
  // FillWindow put "Label7" back, so the connected caption is restored by hand; the comparison of
  // the texts below then shows that opening the dialogue again leaves it alone.
  platform.Texts[ccLabel7] = Big5("連線成功");
  Run(&TComposeLogic::Button3Click);
  ASSERT_EQ(Boxes(), std::vector<std::string>{failed});
  ASSERT_FALSE(logic.IdSMTP1().IsConnected());
  // The path was missing during the first send. With the file in place, the same attachment entry
  // works without being added again.
  WriteFileBytes(attachment, RandomBytes(100));
  const auto texts = platform.Texts;
  const TStringList lines = platform.Lines;
  platform.Calls.clear();

  Run(&TComposeLogic::Button3Click);

  EXPECT_TRUE(platform.Errors.empty()) << platform.Errors[0];
  EXPECT_EQ(Boxes(), (std::vector<std::string>{failed, sent}));
  EXPECT_EQ(platform.Details.back(), "");
  EXPECT_EQ(platform.Texts, texts);
  EXPECT_EQ(platform.Lines, lines);
  // A connect by button empties a text box that the user has not edited. The dialogue a send opens
  // by itself must not do that.
  EXPECT_EQ(std::count(platform.Calls.begin(), platform.Calls.end(), "clear"), 0);
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Error(), "");
  EXPECT_EQ(peer.Connections(), 2);
  const std::vector<std::string> commands = peer.Lines();
  // The first connection accounts for six lines: EHLO, RSET, MAIL, two RCPT and DATA. Index 6 is
  // therefore the EHLO of the second dialogue and index 7 its RSET, so at least eight lines are
  // needed before indexing.
  ASSERT_GE(commands.size(), 8u);
  EXPECT_EQ(commands[6].rfind("EHLO ", 0), 0u) << commands[6];
  EXPECT_EQ(commands[7], "RSET\r\n");
}

TEST_F(ComposeNetworkTest, ASendWhoseDialogueCannotBeOpenedAgainSaysWhy) {
  TScriptedPeer peer;
  // Accepts the connect, then goes away for good.
  Greet(peer).Close();
  peer.Start();
  ConnectTo(peer.Port());
  ASSERT_TRUE(peer.WaitDone());
  Run(&TComposeLogic::Button3Click);  // finds the close
  ASSERT_FALSE(logic.IdSMTP1().IsConnected());
  const int closed = ClosedPort();
  // The next send is pointed at a port that refuses, so its attempt to open the dialogue again
  // fails while connecting.
  logic.SetSmtpServerForTesting("127.0.0.1", closed);
  FillWindow();

  Run(&TComposeLogic::Button3Click);

  EXPECT_TRUE(platform.Errors.empty()) << platform.Errors[0];
  EXPECT_EQ(Boxes(), std::vector<std::string>{failed});
  // The explanation that a failed connect shows as its error report appears here in the failure
  // box's detail, followed by a line feed and the library's message.
  EXPECT_EQ(platform.Details,
            std::vector<std::string>{
                Big5("無法連線到 127.0.0.1:" + std::to_string(closed) +
                     "：伺服器拒絕連線；請確認伺服器與連接埠。") +
                "\nSocket Error # 10061 Connection refused."});
  EXPECT_EQ(platform.Texts[ccLabel7], "Label7");
}

TEST_F(ComposeNetworkTest, SendShowsItsProgressAndCancelKeepsTheWindowForTheNextSend) {
  TTempDir dir;
  const std::string attachment = dir.File("big.bin");
  WriteFileBytes(attachment, RandomBytes(4 << 20));
  platform.Attachments = {{attachment, 7}};
  TTestSmtpServer server;
  ConnectTo(server.Port());
  FillWindow();
  const auto texts = platform.Texts;
  const TStringList lines = platform.Lines;
  // A report with nothing sent is let pass, so the cancel comes only after some of the mail has
  // gone out. The parameter hides the fixture's "sent" text inside this lambda.
  platform.OnProgress = [&](int64_t sent) {
    if (sent > 0) logic.CancelClick();
  };

  Run(&TComposeLogic::Button3Click);

  EXPECT_TRUE(platform.Errors.empty()) << platform.Errors[0];
  EXPECT_TRUE(platform.Informations.empty()) << "a cancel is no failure";
  // The progress display must be hidden after a cancel too, not only after a delivery.
  EXPECT_EQ(platform.Progress.back(), (std::pair<int64_t, int64_t>{-1, -1}));
  // A server takes a mail only at the final full stop. The cancel must hold it back, or the
  // recipients would get a message that is cut short.
  EXPECT_TRUE(server.Messages().empty()) << "the end of data went out";
  EXPECT_EQ(platform.Texts, texts);
  EXPECT_EQ(platform.Lines, lines);
  EXPECT_EQ(platform.CaptionsOf(), std::vector<std::string>{attachment});
  EXPECT_TRUE(platform.NetworkActionsEnabled);

  // Removed before the second send, which would otherwise be cancelled by the same hook.
  platform.OnProgress = nullptr;
  platform.Progress.clear();
  Run(&TComposeLogic::Button3Click);

  EXPECT_EQ(Boxes(), (std::vector<std::string>{sent}));
  ASSERT_EQ(server.Messages().size(), 1u);
  const int64_t total = platform.Progress.front().second;
  // The total counts the message as it is sent, with headers and encoded attachment, so it exceeds
  // the file's 4194304 bytes.
  EXPECT_GT(total, 4 << 20);
  int64_t last = 0;
  for (const auto& [done, of] : platform.Progress) {
    // The pair -1, -1 marks the hiding and is no progress value, so it stays out of the comparison
    // of rising values.
    if (done < 0) continue;
    EXPECT_EQ(of, total);
    EXPECT_GE(done, last);
    EXPECT_LE(done, total);
    last = done;
  }
  // The last report need not equal the total; it only has to show that the progress followed the
  // mail nearly to its end.
  EXPECT_GT(last, total * 9 / 10);
  EXPECT_EQ(platform.Progress.back(), (std::pair<int64_t, int64_t>{-1, -1}));
}

// A connect that hangs shows the cancel button; cancelling it reports
// nothing, leaves the window as it was and a later connect goes through. A
// connect nobody cancels ends at the settings' time-out.
TEST_F(ComposeNetworkTest, AHangingConnectCanBeCancelledOrEndsAtItsTimeOut) {
  struct TCase {
    const char* name;
    bool greets;  // the connect is taken, then no greeting comes
    bool cancel;
  };
  for (const TCase test : {TCase{"connect unanswered", false, true},
                           TCase{"greeting never comes", true, true},
                           TCase{"connect unanswered, time-out", false, false},
                           TCase{"greeting never comes, time-out", true, false}}) {
    SCOPED_TRACE(test.name);
    // Each case gets its own window and logic, so reports and close requests are counted from
    // zero. The texts are copied from the filled fixture window.
    TFakePlatform window;
    window.Texts = platform.Texts;
    window.Lines = platform.Lines;
    TComposeLogic fresh(window);
    TComposeAccount account;
    account.Timeout = 400;
    fresh.SetAccount(account);
    TUnansweredPort unanswered;
    TScriptedPeer peer;
    int port = unanswered.Port();
    if (test.greets) {
      // The peer takes the connection and waits for a line, while the client waits for a greeting
      // first. Neither speaks, so only a cancel or the time-out ends it.
      peer.ExpectLine();
      peer.Start();
      port = peer.Port();
    }
    fresh.SetSmtpServerForTesting("127.0.0.1", port);
    bool cancelSeen = false;
    TMessagePump pump;
    pump.ProcessMessages = [&] {
      // Acts once, and only after the cancel button has appeared. If it does not appear,
      // cancelSeen stays false and the check after the connect fails.
      if (!window.CancelShown || cancelSeen) return;
      cancelSeen = true;
      if (test.cancel) fresh.CancelClick();
    };
    pump.HandleMessage = [] { return false; };
    // Must be installed before the click, because Button1Click blocks and returns only when the
    // connect is over; the pump is the one way in while it hangs.
    SetMessagePump(std::move(pump));
    fresh.Dispatch([&] { fresh.Button1Click(); });
    // The callbacks refer to this round's window and logic, so they are taken out before those are
    // destroyed.
    ClearMessagePump();

    EXPECT_TRUE(cancelSeen) << "no cancel button while connecting";
    EXPECT_FALSE(window.CancelShown);
    EXPECT_TRUE(window.Informations.empty());
    EXPECT_FALSE(fresh.IdSMTP1().IsConnected());
    EXPECT_EQ(window.Texts[ccLabel7], "Label7");
    EXPECT_EQ(window.Lines, platform.Lines);
    EXPECT_EQ(window.CloseRequests, 0);
    EXPECT_TRUE(window.NetworkActionsEnabled);
    // The account's time-out limits the wait for the greeting only and must not stay on the
    // client, where it would also cut off slow replies during a send.
    EXPECT_EQ(fresh.IdSMTP1().ReadTimeout(), 0) << "replies to a send wait as designed";
    if (test.cancel) {
      EXPECT_TRUE(window.Errors.empty()) << window.Errors[0];
    } else {
      ASSERT_EQ(window.Errors.size(), 1u);
      const std::string text = CodePageToUtf8(window.Errors[0], TCodePage::cpBig5);
      EXPECT_NE(text.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << text;
      // A time-out of 400 is reported as 1 second, so less than a full second is shown as one and
      // not as 0.
      EXPECT_NE(text.find(" 1 秒內"), std::string::npos) << text;
    }
  }
  TTestSmtpServer server;
  TComposeLogic fresh(platform);
  fresh.SetSmtpServerForTesting("127.0.0.1", server.Port());
  fresh.Dispatch([&] { fresh.Button1Click(); });
  EXPECT_TRUE(platform.Errors.empty()) << platform.Errors[0];
  EXPECT_TRUE(fresh.IdSMTP1().IsConnected());
}

TEST_F(ComposeLogicTest, CancelOutsideASendDoesNothing) {
  // Called without Dispatch, so an exception would fail the test directly instead of turning into
  // an error report.
  logic.CancelClick();
  EXPECT_TRUE(platform.Calls.empty());
  EXPECT_TRUE(platform.Informations.empty());
}

TEST_F(ComposeNetworkTest, ClosingDuringABlockedNetworkActionAbortsItAndThenCloses) {
  struct TCase {
    const char* name;
    std::function<void(TScriptedPeer&)> script;  // none: the connect itself hangs
    bool send;                                   // connect first, then block in the send
  };
  const std::vector<TCase> cases = {
      {"connect unanswered", nullptr, false},
      {"greeting never comes", [](TScriptedPeer&) {}, false},
      {"RSET never answered", [](TScriptedPeer& peer) { Greet(peer); }, true},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.name);
    TFakePlatform window;
    window.Texts = platform.Texts;
    window.Lines = platform.Lines;
    TComposeLogic fresh(window);
    TUnansweredPort unanswered;
    TScriptedPeer peer;
    int port = unanswered.Port();
    if (test.script) {
      test.script(peer);
      peer.Start();
      port = peer.Port();
    }
    fresh.SetSmtpServerForTesting("127.0.0.1", port);
    // The connect has to succeed before the pump is installed. Otherwise the close would hit this
    // connect and not the send that waits for its RSET reply.
    if (test.send) fresh.Dispatch([&] { fresh.Button1Click(); });
    ASSERT_TRUE(window.Errors.empty()) << window.Errors[0];

    bool asked = false;
    TMessagePump pump;
    pump.ProcessMessages = [&] {
      // The window asks once to close; the pump may run many more times until the aborted call has
      // unwound.
      if (asked) return;
      asked = true;
      // The answer must be false here, since this runs from inside the blocked call and the window
      // has to outlive it.
      EXPECT_FALSE(fresh.CloseQuery());
    };
    pump.HandleMessage = [] { return false; };
    SetMessagePump(std::move(pump));
    fresh.Dispatch([&] { test.send ? fresh.Button3Click() : fresh.Button1Click(); });
    ClearMessagePump();

    EXPECT_TRUE(asked);
    // The aborted call ends with an error, but the close caused it, so it appears neither as a
    // report nor as a failure box.
    EXPECT_TRUE(window.Errors.empty()) << window.Errors[0];
    EXPECT_TRUE(window.Informations.empty());
    EXPECT_EQ(window.CloseRequests, 1);
    EXPECT_FALSE(fresh.IdSMTP1().IsConnected());
    // Only the send case had a finished connect, so only there does the label show the connected
    // caption.
    EXPECT_EQ(window.Texts[ccLabel7], test.send ? Big5("連線成功") : "Label7");
    if (test.script) {
      // Checked from the other end: the abort must really close the socket and not just mark the
      // client as disconnected.
      EXPECT_TRUE(peer.WaitClientClosed());
    }
  }
}
}  // namespace
