#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <vector>

#include "compose/ComposeLogic.h"
#include "platform/CodePageConversion.h"
#include "platform/SystemLocale.h"

namespace {

// The desktop as a record: what the logic asked for, in order, and the
// answers its dialogs give.
class TFakePlatform : public TComposePlatform {
 public:
  std::map<TComposeControl, std::string> Texts;
  TStringList FontBoxItems;
  TStringList Fonts{"Arial", "Default", "Noto Sans"};
  TRichEditFont DefaultFont{"MS Sans Serif", 8, clWindowText};
  TStringList Lines{"RichEdit1"};
  TColor Color = clBlack;
  std::deque<std::optional<std::string>> OpenDialogAnswers;
  std::vector<std::pair<std::string, int>> Attachments;
  int Selected = -1;
  std::deque<bool> ConfirmAnswers;
  std::vector<std::string> Confirmations;
  std::vector<std::string> Errors;
  std::vector<std::pair<std::string, std::string>> Informations;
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
  TStringList RichEditLines() const override { return Lines; }
  void FocusRichEdit() override { Calls.push_back("focus"); }
  TColor SelectedColor() const override { return Color; }
  void SetSelectedColor(TColor color) override { Color = color; }
  std::optional<std::string> RunOpenDialog() override {
    EXPECT_FALSE(OpenDialogAnswers.empty()) << "open dialog not expected";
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
    Selected = -1;
  }
  bool Confirm(const std::string& text) override {
    Confirmations.push_back(text);
    EXPECT_FALSE(ConfirmAnswers.empty()) << "confirmation not expected";
    if (ConfirmAnswers.empty()) return false;
    const bool answer = ConfirmAnswers.front();
    ConfirmAnswers.pop_front();
    return answer;
  }
  void ShowInformation(const std::string& text, const std::string& caption) override {
    Informations.emplace_back(text, caption);
  }
  void ShowErrorReport(const std::string& text) override { Errors.push_back(text); }
  void SetNetworkActionsEnabled(bool enabled) override {
    NetworkActionsEnabled = enabled;
    Calls.push_back(enabled ? "enable" : "disable");
  }
  void CloseWindow() override { ++CloseRequests; }

  std::vector<std::string> CaptionsOf() const {
    std::vector<std::string> captions;
    for (const auto& [caption, image] : Attachments) captions.push_back(caption);
    return captions;
  }
};

class ComposeLogicTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSystemLocale({{4, 1}, TCodePage::cpBig5}); }
  void TearDown() override { SetSystemLocale({}); }

  // Runs a handler the way the window does.
  void Run(void (TComposeLogic::*handler)()) {
    logic.Dispatch([this, handler] { (logic.*handler)(); });
  }
  void PressKey(uint16_t key) {
    logic.Dispatch([this, key] { logic.ListView1KeyDown(key); });
  }

  TFakePlatform platform;
  TComposeLogic logic{platform};
};

std::string Big5(const char* utf8) {
  return Utf8ToCodePage(utf8, TCodePage::cpBig5);
}

TEST_F(ComposeLogicTest, AttachAddsOneItemPerConfirmedDialogAndNothingOnCancel) {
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

  for (const uint16_t key : {VK_INSERT, uint16_t{'A'}, uint16_t{0}, uint16_t{0x2F}}) {
    PressKey(key);
  }
  EXPECT_TRUE(platform.Confirmations.empty());

  platform.ConfirmAnswers = {false};
  PressKey(VK_DELETE);
  EXPECT_EQ(platform.CaptionsOf(), (std::vector<std::string>{"a", "b", "c"}));

  platform.ConfirmAnswers = {true};
  PressKey(VK_DELETE);
  EXPECT_EQ(platform.CaptionsOf(), (std::vector<std::string>{"a", "c"}));

  // Nothing selected: the question is still asked, nothing goes, no error.
  platform.ConfirmAnswers = {true};
  PressKey(VK_DELETE);
  EXPECT_EQ(platform.CaptionsOf(), (std::vector<std::string>{"a", "c"}));

  EXPECT_EQ(platform.Confirmations, std::vector<std::string>(3, Big5("要移除這個附件？")));
  EXPECT_TRUE(platform.Errors.empty());
}

TEST_F(ComposeLogicTest, ConfirmationTextIsInTheProcessCodePage) {
  SetSystemLocale({{9, 1}, TCodePage::cpUtf8});
  platform.ConfirmAnswers = {false};
  PressKey(VK_DELETE);
  ASSERT_EQ(platform.Confirmations.size(), 1u);
  EXPECT_EQ(platform.Confirmations[0], "要移除這個附件？");
}

TEST_F(ComposeLogicTest, EachFormattingHandlerAppliesItsOneAttributeThenFocusesTheRichEdit) {
  platform.Color = clTeal;
  platform.Texts[ccComboBox1] = "Noto Sans";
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
  for (const char* text : {"abc", "", "1.5", "99999999999"}) {
    SCOPED_TRACE(text);
    platform.Calls.clear();
    platform.Errors.clear();
    platform.Texts[ccEdit5] = text;
    Run(&TComposeLogic::size0);
    Run(&TComposeLogic::size1);
    EXPECT_TRUE(platform.Calls.empty());
    const std::string report = "'" + std::string(text) + "' is not a valid integer value.";
    EXPECT_EQ(platform.Errors, (std::vector<std::string>{report, report}));
  }
}

TEST(ErrorReportTextTest, AppendsAFullStopOnlyAfterACharacterThatSortsAfterIt) {
  SetSystemLocale({{4, 1}, TCodePage::cpBig5});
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
  platform.Texts[ccLabel7] = "Label7";
  platform.Texts[ccComboBox1] = "ComboBox1";
  platform.Texts[ccEdit5] = "30";
  platform.Color = clRed;

  logic.ShowConnected();

  EXPECT_EQ(platform.Texts[ccLabel7], Big5("連線成功"));
  EXPECT_TRUE(platform.Lines.Empty());
  EXPECT_EQ(platform.FontBoxItems, platform.Fonts);
  EXPECT_EQ(platform.Texts[ccComboBox1], "MS Sans Serif");
  EXPECT_EQ(platform.Texts[ccEdit5], "8");
  EXPECT_EQ(platform.Color, clWindowText);
  // Setting the controls applies nothing to the text.
  EXPECT_EQ(platform.Calls, (std::vector<std::string>{"clear"}));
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
  EXPECT_THROW(logic.ApplyFormattingControls(), EConvertError);
  EXPECT_EQ(platform.Calls,
            (std::vector<std::string>{"name Arial", "color " + std::to_string(clBlack)}));
}

TEST_F(ComposeLogicTest, ASecondNetworkActionNeverStartsWhileOneRuns) {
  int innerRuns = 0;
  logic.RunNetworkAction([&] {
    EXPECT_TRUE(logic.NetworkActionRunning());
    EXPECT_FALSE(platform.NetworkActionsEnabled);
    // Handlers that the anti-freeze lets run inside the blocking call.
    logic.RunNetworkAction([&] { ++innerRuns; });
    Run(&TComposeLogic::Button1Click);
    Run(&TComposeLogic::Button3Click);
  });
  EXPECT_EQ(innerRuns, 0);
  EXPECT_TRUE(platform.Errors.empty());
  EXPECT_FALSE(logic.NetworkActionRunning());
  EXPECT_TRUE(platform.NetworkActionsEnabled);
}

TEST_F(ComposeLogicTest, AFailedNetworkActionReachesTheErrorReportAndFreesTheButtons) {
  logic.Dispatch([&] { logic.RunNetworkAction([] { throw EIdException("Connect timed out"); }); });
  EXPECT_EQ(platform.Errors, (std::vector<std::string>{"Connect timed out."}));
  EXPECT_TRUE(platform.NetworkActionsEnabled);
  EXPECT_FALSE(logic.NetworkActionRunning());
  EXPECT_EQ(platform.CloseRequests, 0);
}

TEST_F(ComposeLogicTest, ClosingDuringANetworkActionAbortsItAndClosesAfterwards) {
  EXPECT_TRUE(logic.CloseQuery());
  logic.Dispatch([&] {
    logic.RunNetworkAction([&] {
      EXPECT_FALSE(logic.CloseQuery());
      EXPECT_EQ(platform.CloseRequests, 0);
      // The closed connection ends the blocked call with an error.
      throw EIdException("Socket Error # 10053");
    });
  });
  EXPECT_TRUE(platform.Errors.empty());
  EXPECT_EQ(platform.CloseRequests, 1);
  EXPECT_TRUE(logic.CloseQuery());
}

TEST_F(ComposeLogicTest, ConnectAndSendNeverPretendToSucceedWithoutTheSmtpClient) {
  platform.Texts[ccLabel7] = "Label7";
  Run(&TComposeLogic::Button1Click);
  Run(&TComposeLogic::Button3Click);
  EXPECT_EQ(platform.Errors.size(), 2u);
  EXPECT_EQ(platform.Texts[ccLabel7], "Label7");
  EXPECT_TRUE(platform.Informations.empty());
  EXPECT_TRUE(platform.NetworkActionsEnabled);
}

}  // namespace
