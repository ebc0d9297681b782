/*
 * Builds a sample message and checks the composer fields that replies and forwards make of it:
 * recipients, subject, threading identifiers, quoted body and attachments. Tests that need the
 * sample or a fixed time zone use the fixture, which sets TZ before each of them and restores it
 * afterwards. The subject and address helpers depend on neither and are tested on their own.
 */
#include "mailbox/ReplyFields.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// Dates are shown in the local time zone: the tests fix it.
class ReplyFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before setenv runs, because changing the environment may invalidate the
    // pointer that getenv returned.
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) savedTz_ = tz;
    // Kept apart from the value, since a TZ set to an empty string is not the same as no TZ at
    // all.
    hadTz_ = tz != nullptr;
    ::setenv("TZ", "Asia/Taipei", 1);
    ::tzset();
  }
  // The environment belongs to the whole process, so tests that run later would see the changed
  // zone. The C library takes up the old one through tzset.
  void TearDown() override {
    if (hadTz_) {
      ::setenv("TZ", savedTz_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // Holds the awkward cases together: an own address in To and again in capitals in Cc, one person
  // in both lists, and a text with a blank line and an older quote. Identifiers are stored without
  // angle brackets; the reply adds them.
  static TReplySource Message() {
    TReplySource source;
    source.From = {{"陳大文", "tai@example.com.tw"}};
    source.To = {{"", "me@example.org"}, {"林小美", "mei@example.net"}};
    source.Cc = {{"Me Again", "ME@EXAMPLE.ORG"}, {"", "boss@example.com"},
                 {"", "mei@example.net"}};
    source.Subject = "週報";
    // Taipei is eight hours ahead of UTC, so the expected texts show 20:00.
    source.Date = 1767096000;  // 2025-12-30 12:00 UTC
    source.MessageId = "c@example.com.tw";
    source.References = {"a@example.com", "b@example.com"};
    source.Text = "第一行\n\n> 舊的引文\n最後一行\n";
    return source;
  }

  // Two own addresses: the first is among the sample's recipients, the second serves as the sender
  // in the test of a reply to an own message.
  const std::vector<std::string> own_ = {"me@example.org", "login@example.org"};

 private:
  std::string savedTz_;
  bool hadTz_ = false;
};

// References lists the message's own references in order and then its identifier. In the body a
// blank line becomes a bare ">" with no blank after it, and a line already quoted gets a second
// ">" directly before the first.
TEST_F(ReplyFieldsTest, ReplyToTheSenderQuotesAndThreads) {
  const TComposerFields fields = ReplyFields(Message(), TReplyKind::Sender, own_);
  EXPECT_EQ(fields.To, "陳大文 <tai@example.com.tw>");
  EXPECT_EQ(fields.Cc, "");
  EXPECT_EQ(fields.Subject, "Re: 週報");
  EXPECT_EQ(fields.InReplyTo, "<c@example.com.tw>");
  EXPECT_EQ(fields.References, "<a@example.com> <b@example.com> <c@example.com.tw>");
  EXPECT_EQ(fields.Body,
            "\n\n2025-12-30 20:00，陳大文 寫道：\n"
            "> 第一行\n"
            ">\n"
            ">> 舊的引文\n"
            "> 最後一行\n");
}

// The Reply-To address takes the sender's place entirely: in a reply to all, the sender shows up
// in neither To nor Cc.
TEST_F(ReplyFieldsTest, ReplyToIsHonouredOverTheSender) {
  TReplySource source = Message();
  source.ReplyTo = {{"", "list@example.com"}};
  EXPECT_EQ(ReplyFields(source, TReplyKind::Sender, own_).To, "list@example.com");
  const TComposerFields all = ReplyFields(source, TReplyKind::All, own_);
  EXPECT_EQ(all.To, "list@example.com");
  EXPECT_EQ(all.Cc, "林小美 <mei@example.net>, boss@example.com");
}

// For someone in both lists the entry from To is kept, and with it the name that the Cc entry
// lacks.
TEST_F(ReplyFieldsTest, ReplyToAllLeavesOutOwnAddressesAndDuplicates) {
  const TComposerFields fields = ReplyFields(Message(), TReplyKind::All, own_);
  EXPECT_EQ(fields.To, "陳大文 <tai@example.com.tw>");
  // me@example.org in To and, in other case, in Cc: both left out; mei
  // once although she is in both lists.
  EXPECT_EQ(fields.Cc, "林小美 <mei@example.net>, boss@example.com");
}

// The sender matches an own address despite the other letter case, so the reply goes to the people
// the message was sent to and not back to the user.
TEST_F(ReplyFieldsTest, ReplyToOwnMessageGoesToItsRecipients) {
  TReplySource source = Message();
  source.From = {{"Me", "Login@Example.org"}};
  source.To = {{"", "friend@example.com"}};
  source.Cc.clear();
  EXPECT_EQ(ReplyFields(source, TReplyKind::Sender, own_).To, "friend@example.com");
}

TEST_F(ReplyFieldsTest, ReferencesFallBackToInReplyToAndSkipMissingIds) {
  TReplySource source = Message();
  source.References.clear();
  source.InReplyTo = "parent@example.com";
  EXPECT_EQ(ReplyFields(source, TReplyKind::Sender, own_).References,
            "<parent@example.com> <c@example.com.tw>");
  // With neither identifier nor references left, both threading fields must be empty, without
  // stray brackets.
  source.InReplyTo.clear();
  source.MessageId.clear();
  const TComposerFields fields = ReplyFields(source, TReplyKind::Sender, own_);
  EXPECT_EQ(fields.References, "");
  EXPECT_EQ(fields.InReplyTo, "");
}

// Blanks, line breaks and angle brackets are dropped from identifiers, and one that is only blanks
// is skipped. What is left of the injected text stays inside a single pair of brackets.
TEST_F(ReplyFieldsTest, IdentifiersNeverBreakTheirHeaderLine) {
  TReplySource source = Message();
  source.MessageId = "evil@x>\r\nBcc: victim@example.org";
  source.References = {"a@x", " \t", "b@x\nX-Injected: 1"};
  const TComposerFields fields = ReplyFields(source, TReplyKind::Sender, own_);
  EXPECT_EQ(fields.InReplyTo, "<evil@xBcc:victim@example.org>");
  EXPECT_EQ(fields.References, "<a@x> <b@xX-Injected:1> <evil@xBcc:victim@example.org>");

  // Decoded header text with line breaks in it stays on one line too.
  source.Subject = "hi\r\nBcc: victim@example.org";
  source.ReplyTo = {{"Eve\r\nBcc: v@x", "eve@example.org"}};
  const TComposerFields reply = ReplyFields(source, TReplyKind::Sender, own_);
  EXPECT_EQ(reply.Subject, "Re: hi  Bcc: victim@example.org");
  // CR and LF become one blank each, hence the two blanks. The name contains a colon and an at
  // sign, so it is also put in quotes.
  EXPECT_EQ(reply.To, "\"Eve  Bcc: v@x\" <eve@example.org>");
  EXPECT_EQ(ForwardFields(source, TForwardKind::Inline).Subject, "Fwd: hi  Bcc: victim@example.org");
}

// Prefixes are removed in a row, in any letter case, with a counter in brackets or a full-width
// colon, until something else comes: "Fwd:" ends the run and stays. "Really:" only begins like a
// prefix. Leading blanks go, trailing ones stay.
TEST(ReplySubject, ReplyPrefixesCollapseToOne) {
  const struct {
    const char* subject;
    const char* expected;
  } cases[] = {
      {"週報", "Re: 週報"},
      {"Re: 週報", "Re: 週報"},
      {"RE: re: Re[3]: 週報", "Re: 週報"},
      {"回覆：回复: 週報", "Re: 週報"},
      {"  AW: 週報 ", "Re: 週報 "},
      {"Fwd: 週報", "Re: Fwd: 週報"},
      {"Really: not a prefix", "Re: Really: not a prefix"},
      {"", "Re: "},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplySubject(c.subject), c.expected) << c.subject;
}

// An existing forward prefix is kept as spelled, so "FW:" is not rewritten, and a reply prefix
// stays behind the new one.
TEST(ForwardSubject, ForwardPrefixOnce) {
  EXPECT_EQ(ForwardSubject("週報"), "Fwd: 週報");
  EXPECT_EQ(ForwardSubject("Fwd: 週報"), "Fwd: 週報");
  EXPECT_EQ(ForwardSubject("FW: 週報"), "FW: 週報");
  EXPECT_EQ(ForwardSubject("Re: 週報"), "Fwd: Re: 週報");
}

TEST_F(ReplyFieldsTest, ForwardInlineKeepsTextAndAttachments) {
  TReplySource source = Message();
  source.AttachmentFiles = {"/tmp/x/報告.pdf", "/tmp/x/photo.jpg"};
  source.MessageFile = "/store/INBOX/cur/1:2,S";
  const TComposerFields fields = ForwardFields(source, TForwardKind::Inline);
  EXPECT_EQ(fields.To, "");
  EXPECT_EQ(fields.Subject, "Fwd: 週報");
  EXPECT_EQ(fields.Attachments, source.AttachmentFiles);
  // A forward does not join the thread of the message it carries.
  EXPECT_EQ(fields.InReplyTo, "");
  EXPECT_NE(fields.Body.find("寄件人：陳大文 <tai@example.com.tw>\n"), std::string::npos);
  EXPECT_NE(fields.Body.find("日期：2025-12-30 20:00\n"), std::string::npos);
  // The text follows unquoted, so the older quote keeps its single ">".
  EXPECT_NE(fields.Body.find("\n第一行\n\n> 舊的引文\n最後一行\n"), std::string::npos);
}

// The message file is the only attachment; the PDF is not listed again, as it travels inside that
// message.
TEST_F(ReplyFieldsTest, ForwardAsAttachmentCarriesTheMessageFile) {
  TReplySource source = Message();
  source.AttachmentFiles = {"/tmp/x/報告.pdf"};
  source.MessageFile = "/store/INBOX/cur/1:2,S";
  const TComposerFields fields = ForwardFields(source, TForwardKind::AsAttachment);
  EXPECT_EQ(fields.Attachments, std::vector<std::string>{source.MessageFile});
  EXPECT_EQ(fields.Body, "");
}

// Without a name the address stands bare, with no brackets. A comma or a quote mark puts the name
// in quotes, with inner quote marks escaped by a backslash; Chinese characters alone need none.
TEST(AddressText, NamesWithSpecialsAreQuoted) {
  EXPECT_EQ(AddressText({"", "a@b.c"}), "a@b.c");
  EXPECT_EQ(AddressText({"王小明", "a@b.c"}), "王小明 <a@b.c>");
  EXPECT_EQ(AddressText({"Wang, Ming", "a@b.c"}), "\"Wang, Ming\" <a@b.c>");
  EXPECT_EQ(AddressText({"say \"hi\"", "a@b.c"}), "\"say \\\"hi\\\"\" <a@b.c>");
}

// Without a date the attribution starts at the sender, with no comma left in front. Text without a
// final line break gets one, and CRLF counts as a single break.
TEST_F(ReplyFieldsTest, AttributionWithoutDateOrSender) {
  TReplySource source;
  source.Text = "x";
  EXPECT_EQ(QuotedReplyText(source), "(不明寄件人) 寫道：\n> x\n");
  source.From = {{"", "a@b.c"}};
  source.Text = "x\r\ny";
  EXPECT_EQ(QuotedReplyText(source), "a@b.c 寫道：\n> x\n> y\n");
}

}  // namespace
