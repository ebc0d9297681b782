/*
 * Checks the header block that TIdMessage::BuildHeaders returns: which lines appear, in what
 * order, and how they are labelled, folded and quoted. Most tests fill a message, build its
 * headers and compare names or values; the last three collect whole header blocks and hand them to
 * CheckHeaderBlocks, and the final one also to ReadWithGMime, to compare what mail readers make of
 * them. Building can write back into the message, as it does with the content type, so several
 * tests inspect the message afterwards or build twice. Tests that depend on the system language
 * open a TLocaleScope before they build.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "message/IdMessage.h"
#include "tests/message/MessageTestSupport.h"
#include "tests/support/GMimeReader.h"

namespace {

// The boundary is the same in every expected multipart header here, so Content-Type can be
// compared as a whole string.
const char* const kMixedBoundary = "=_NextPart_2rfkhgynsadvnqw3nerasdf";

// Reduces a header list to its field names, in order and with duplicates kept, so one comparison
// covers both presence and sequence. Folded continuation lines start with a blank or a tab and are
// skipped. A line without a colon comes back whole, because find then returns npos.
std::vector<std::string> HeaderNames(const TIdHeaderList& headers) {
  std::vector<std::string> names;
  for (const std::string& line : headers) {
    if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
    names.push_back(line.substr(0, line.find(':')));
  }
  return names;
}

// The compose window's message: subject, sender, recipients, HTML content
// type, two identical text parts and the given attachments.
void FillLikeTheComposeWindow(TIdMessage& message, const std::string& subject,
                              const std::string& from, const std::string& to, int attachmentCount) {
  message.ClearMessage();
  message.SetSubject(subject);
  message.From().SetText(from);
  message.Recipients().SetAddressListText(to);
  message.SetContentType("text/html");
  // Two text parts without attachments lead to multipart/alternative; adding attachments turns
  // that into multipart/mixed.
  message.Parts().Add<TIdText>(TStringList{"<p>hi</p>"});
  message.Parts().Add<TIdText>(TStringList{"<p>hi</p>"});
  for (int i = 0; i < attachmentCount; ++i) {
    message.Parts().Add<TIdAttachment>("/tmp/file" + std::to_string(i) + ".bin");
  }
}

}  // namespace

TEST(BuildHeaders, ClearedMessageGivesDatePriorityAndLibrary) {
  TIdMessage message;
  const auto headers = message.BuildHeaders();
  EXPECT_EQ(HeaderNames(*headers), (std::vector<std::string>{"Date", "X-Priority", "X-Library"}));
  EXPECT_EQ(headers->GetHeaderValue("X-Priority"), "3");
  EXPECT_EQ(headers->GetHeaderValue("X-Library"), "Hongyan 1.0");
  // The Date header was written although no date is stored, and building does not store one.
  EXPECT_EQ(message.Date(), 0);
}

TEST(BuildHeaders, ComposeWindowMessageOnATaiwanSystem) {
  // The scope has to be open before the headers are built, because the Big5 label expected on the
  // subject comes from the system language, not from the message.
  TLocaleScope scope(kTaiwan);
  // The two counts cover both multipart types: 0 gives multipart/alternative, 2 gives
  // multipart/mixed.
  for (int attachments : {0, 2}) {
    TIdMessage message;
    FillLikeTheComposeWindow(message, FromUtf8("測試 subject", "BIG5"), "me@example.com",
                             "a@example.com, b@example.com", attachments);
    const auto headers = message.BuildHeaders();
    EXPECT_EQ(HeaderNames(*headers),
              (std::vector<std::string>{"From", "Subject", "To", "Content-Type", "MIME-Version",
                                        "Date", "X-Priority", "X-Library"}));
    // The parts decide the type: the text/html set by the caller is replaced, not kept as a
    // parameter or a second header.
    const std::string contentType =
        std::string(attachments > 0 ? "multipart/mixed" : "multipart/alternative") +
        "; boundary=\"" + kMixedBoundary + "\"";
    EXPECT_EQ(headers->GetHeaderValue("Content-Type"), contentType);
    // The computed type is also written back to the message, so it must equal the header value.
    EXPECT_EQ(message.ContentType(), contentType);
    // Only the word with 8-bit characters becomes an encoded-word; the ASCII word after it stays
    // readable.
    EXPECT_EQ(headers->GetHeaderValue("Subject"), "=?Big5?B?tPq41Q==?= subject");
    EXPECT_EQ(headers->GetHeaderValue("From"), "me@example.com");
    EXPECT_EQ(headers->GetHeaderValue("To"), "a@example.com, b@example.com");
    EXPECT_EQ(headers->GetHeaderValue("MIME-Version"), "1.0");
    EXPECT_EQ(message.Parts().AttachmentCount(), attachments);
    EXPECT_EQ(message.Parts().TextPartCount(), 2);
  }
}

TEST(BuildHeaders, PriorityCharsetAndContentType) {
  const std::pair<TIdMessagePriority, const char*> priorities[] = {
      {mpHighest, "1"}, {mpHigh, "2"}, {mpNormal, "3"}, {mpLow, "4"}, {mpLowest, "5"}};
  TIdMessage message;
  for (const auto& [priority, text] : priorities) {
    message.SetPriority(priority);
    EXPECT_EQ(message.BuildHeaders()->GetHeaderValue("X-Priority"), text);
  }

  message.SetCharSet("Big5");
  message.SetContentType("text/plain");
  auto headers = message.BuildHeaders();
  const int at = headers->IndexOfHeader("Content-Type");
  // A fatal check, since -1 must not be used as an index in the lines below.
  ASSERT_NE(at, -1);
  EXPECT_EQ((*headers)[at], "Content-Type: text/plain;");
  // The charset goes on a continuation line that starts with a tab, so it is the next list entry
  // and not a header of its own.
  EXPECT_EQ((*headers)[at + 1], "\tcharset=\"Big5\"");
  // What is stored in the message keeps the fold, with the line break and tab inside the value.
  EXPECT_EQ(message.ContentType(), "text/plain;\r\n\tcharset=\"Big5\"");
  EXPECT_EQ(headers->IndexOfHeader("MIME-Version"), -1);  // no parts

  // The rewritten content type is the input of the next call.
  message.BuildHeaders();
  EXPECT_EQ(message.ContentType(), "text/plain;\r\n\tcharset=\"Big5\";\r\n\tcharset=\"Big5\"");

  message.SetContentType("");
  message.SetContentTransferEncoding("8bit");
  headers = message.BuildHeaders();
  EXPECT_EQ(headers->GetHeaderValue("Content-Type"), "charset=\"Big5\"");
  EXPECT_EQ(headers->GetHeaderValue("Content-Transfer-Encoding"), "8bit");
}

// A body alone is labelled only when it holds 8-bit text, and the label
// stays out of the message, so each build gives the same lines.
TEST(BuildHeaders, ABodyOf8BitTextAloneNamesItsCharset) {
  TLocaleScope scope(kTaiwan);
  TIdMessage message;
  message.SetBody({"ascii", FromUtf8("測試", "BIG5")});
  // The second pass would differ if the first had stored its label or transfer encoding in the
  // message.
  for (int build = 0; build < 2; ++build) {
    const auto headers = message.BuildHeaders();
    EXPECT_EQ(headers->GetHeaderValue("Content-Type"), "text/plain; charset=\"Big5\"");
    EXPECT_EQ(headers->GetHeaderValue("MIME-Version"), "1.0");
    EXPECT_EQ(headers->GetHeaderValue("Content-Transfer-Encoding"), "8bit");
  }
  EXPECT_EQ(message.ContentType(), "");

  // The transfer encoding is filled in as 8bit only while the caller has left it empty.
  message.SetContentTransferEncoding("quoted-printable");  // the caller's, kept
  EXPECT_EQ(message.BuildHeaders()->GetHeaderValue("Content-Transfer-Encoding"),
            "quoted-printable");
  message.SetContentType("text/enriched");  // the caller's, kept
  EXPECT_EQ(message.BuildHeaders()->GetHeaderValue("Content-Type"), "text/enriched");
  // UU encoding drops the Content-Type line even though the caller's type is still set.
  message.SetEncoding(meUU);
  EXPECT_EQ(message.BuildHeaders()->IndexOfHeader("Content-Type"), -1);
}

// Parameters go onto lines of their own only where folding leaves a line
// over 78 columns: a quoted value that ends the line is never folded.
TEST(BuildHeaders, ContentTypeParametersStayWithin78Columns) {
  struct Case {
    int textParts, attachments;
    std::string contentType;  // the caller's, before the multipart type
    std::vector<std::string> expected;
  };
  const std::string mixed = std::string("boundary=\"") + kMixedBoundary + "\"";
  // Worked lengths: the quoted boundary parameter takes 45 columns. After "Content-Type:
  // multipart/alternative; " (37) it would end at column 82, so it moves to its own line; after
  // "Content-Type: multipart/mixed; " (31) it ends at 76 and stays. In the third case the single
  // line would be 108 columns long, and then format=flowed moves too, although it would have
  // fitted behind text/plain.
  const Case cases[] = {
      {2, 0, "", {"Content-Type: multipart/alternative;", "\t" + mixed}},
      {2, 1, "", {"Content-Type: multipart/mixed; " + mixed}},
      {0,
       0,
       "text/plain; format=flowed; name=\"" + std::string(60, 'n') + "\"",
       {"Content-Type: text/plain;", "\tformat=flowed;",
        "\tname=\"" + std::string(60, 'n') + "\""}},
  };
  for (const Case& c : cases) {
    TIdMessage message;
    message.SetContentType(c.contentType);
    for (int i = 0; i < c.textParts; ++i) message.Parts().Add<TIdText>();
    for (int i = 0; i < c.attachments; ++i) message.Parts().Add<TIdAttachment>("/tmp/a.bin");
    const auto headers = message.BuildHeaders();
    const int at = headers->IndexOfHeader("Content-Type");
    ASSERT_NE(at, -1);
    std::vector<std::string> lines;
    // Collects the Content-Type line and the tab-indented lines after it, and stops at the next
    // header. The count is tested first so that the index stays in range when Content-Type is the
    // last header.
    for (int i = at; i < headers->Count() && (i == at || (*headers)[i][0] == '\t'); ++i) {
      lines.push_back((*headers)[i]);
    }
    EXPECT_EQ(lines, c.expected);
  }
}

TEST(BuildHeaders, UUEncodingAllowsOnlyBodyAndAttachments) {
  TIdMessage message;
  message.SetEncoding(meUU);
  message.SetContentType("text/plain");
  message.SetCharSet("Big5");
  message.SetContentTransferEncoding("8bit");
  // The raw header is the only source of MIME-Version here, as UU encoding leaves out the MIME
  // lines that BuildHeaders would otherwise write.
  message.RawHeaders().SetHeaderValue("MIME-Version", "1.0");
  message.Parts().Add<TIdAttachment>("a.bin");
  auto headers = message.BuildHeaders();
  EXPECT_EQ(headers->IndexOfHeader("Content-Type"), -1);
  EXPECT_EQ(headers->IndexOfHeader("Content-Transfer-Encoding"), -1);
  EXPECT_EQ(headers->GetHeaderValue("MIME-Version"), "1.0");  // copied, kept
  // With UU encoding the caller's content type is neither written out nor changed in the message.
  EXPECT_EQ(message.ContentType(), "text/plain");

  // Two kinds of part are refused with UU: a text part, and an attachment with a Content-ID, which
  // counts as a related part. The plain attachment above is accepted.
  for (bool related : {false, true}) {
    TIdMessage refused;
    refused.SetEncoding(meUU);
    if (related) {
      refused.Parts().Add<TIdAttachment>("a.bin").ExtraHeaders().SetHeaderValue("Content-ID",
                                                                                "<x>");
    } else {
      refused.Parts().Add<TIdText>();
    }
    try {
      refused.BuildHeaders();
      // Reached only if BuildHeaders returns normally; FAIL records the failure and leaves the
      // test.
      FAIL() << "no exception";
    } catch (const EIdMessageException& error) {
      EXPECT_STREQ(error.what(), "Invalid Encoding. UU only allows Body and Attachments");
    }
    // The sum is 1 in both passes, which shows that the attachment with a Content-ID was counted
    // as related and that the refused part is still in the message.
    EXPECT_EQ(refused.Parts().TextPartCount() + refused.Parts().RelatedPartCount(), 1);
  }
}

// Header sources are layered: the raw headers come first, the message's own properties replace or
// follow them, and the extra headers are appended unchanged.
TEST(BuildHeaders, RawHeadersFirstExtraHeadersLast) {
  TIdMessage message;
  // Three fates for raw headers: Subject is overwritten in its place, Message-Id has no property
  // set against it here and stays, and Cc disappears because the message's own Cc list is empty.
  message.RawHeaders().SetText("Subject: old\r\nMessage-Id: <1@example.com>\r\nCc: x@example.com");
  // Extra headers are not merged with earlier ones, so this Subject appears as a second Subject
  // line near the end.
  message.ExtraHeaders().SetText("Subject: extra\r\nX-Mailer: Hongyan");
  message.SetSubject("new");
  // Blind recipients must not show up in the headers; the expected names below contain no Bcc.
  message.BccList().Add().SetText("hidden@example.com");
  message.Sender().SetText("sender@example.com");
  message.SetReferences("<0@example.com>");
  message.SetOrganization("Org");
  message.ReplyTo().Add().SetText("reply@example.com");
  message.ReceiptRecipient().SetText("receipt@example.com");
  message.NewsGroups().SetText("comp.mail\r\nalt.test");
  const auto headers = message.BuildHeaders();
  EXPECT_EQ(HeaderNames(*headers),
            (std::vector<std::string>{"Subject", "Message-Id", "Newsgroups", "Sender", "Reply-To",
                                      "Organization", "Disposition-Notification-To", "References",
                                      "Date", "X-Priority", "X-Library", "Subject", "X-Mailer"}));
  EXPECT_EQ((*headers)[0], "Subject: new");
  // One group per line in the list becomes a single value joined by commas, with no blank after
  // the comma.
  EXPECT_EQ(headers->GetHeaderValue("Newsgroups"), "comp.mail,alt.test");
  EXPECT_EQ(headers->GetHeaderValue("Sender"), "sender@example.com");
  EXPECT_EQ(headers->GetHeaderValue("Disposition-Notification-To"), "receipt@example.com");
  EXPECT_EQ(headers->Lines().back(), "X-Mailer: Hongyan");
}

TEST(BuildHeaders, NewsgroupsAreQuotedWhereNeeded) {
  struct Case {
    TStringList groups;
    const char* text;
  };
  // A group is quoted when it holds a blank, a quote or a comma, and quotes inside it are doubled:
  // say "hi" becomes "say ""hi""". An empty name is written as "" only when it is the sole entry;
  // after another group it leaves just the comma, as in "a,".
  const Case cases[] = {
      {{"a.b", "c.d"}, "a.b,c.d"},
      {{"with blank", "say \"hi\"", "x,y"}, "\"with blank\",\"say \"\"hi\"\"\",\"x,y\""},
      {{""}, "\"\""},
      {{"a", ""}, "a,"},
  };
  TIdMessage message;
  for (const Case& c : cases) {
    message.SetNewsGroups(c.groups);
    EXPECT_EQ(message.BuildHeaders()->GetHeaderValue("Newsgroups"), c.text);
  }
}

TEST(BuildHeaders, OnInitializeIsoSeesTheDefaultsAndDecides) {
  TLocaleScope scope(kTaiwan);
  const std::string subject = FromUtf8("測試", "BIG5");
  TIdMessage message;
  message.SetSubject(subject);
  std::optional<THeaderSettings> seen;
  // The handler receives the defaults by reference. It copies them first, so seen holds what
  // BuildHeaders proposed, and then changes the encoding, which BuildHeaders uses for the subject.
  message.SetOnInitializeISO([&](TTransfer& transfer, char& encoding, std::string& charset) {
    seen = THeaderSettings{transfer, encoding, charset};
    encoding = '8';
  });
  // With '8' as the header encoding the Big5 bytes pass through unencoded.
  EXPECT_EQ(message.BuildHeaders()->GetHeaderValue("Subject"), subject);
  // Proves that the handler ran, and stops the test before an empty optional is read.
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->TransferHeader, bit8);
  EXPECT_EQ(seen->HeaderEncoding, 'B');
  EXPECT_EQ(seen->CharSet, "Big5");

  message.SetOnInitializeISO(
      [](TTransfer&, char&, std::string&) { throw std::runtime_error("handler says no"); });
  // An exception from the handler reaches the caller of BuildHeaders.
  EXPECT_THROW(message.BuildHeaders(), std::runtime_error);
}

TEST(BuildHeaders, DateIsTheStoredValueOrNow) {
  const char* oldZone = std::getenv("TZ");
  // The value is copied because a later setenv may invalidate the pointer from getenv; after this,
  // oldZone serves only to tell whether TZ was set at all.
  const std::string saved = oldZone ? oldZone : "";
  ::setenv("TZ", "UTC-8", 1);
  ::tzset();
  TIdMessage message;
  // POSIX zone strings count westward, so "UTC-8" means eight hours east of UTC and the header
  // must end in +0800.
  message.SetDate(EncodeDateTime(2026, 12, 6, 9, 5, 3));
  EXPECT_EQ(message.BuildHeaders()->GetHeaderValue("Date"), "Sun, 6 Dec 2026 09:05:03 +0800");
  message.SetUseNowForDate(true);
  const std::string now = message.BuildHeaders()->GetHeaderValue("Date");
  // The current time cannot be predicted, so only the last six characters, the blank and the zone
  // offset, are compared.
  EXPECT_EQ(now.substr(now.size() - 6), " +0800");
  EXPECT_EQ(message.Date(), 0);
  // TZ belongs to the whole process, so it is put back for later tests. An unset variable is unset
  // again and not set to an empty string, which would not be the same state.
  if (oldZone) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// What a mail reader shows must be what was typed, in every system language.
TEST(BuildHeaders, MailReadersShowWhatWasTyped) {
  struct Sample {
    const char* name;
    TSystemLocale locale;
    // iconvName is the charset in which the UTF-8 literals are converted to the locale's bytes;
    // codec is passed with those bytes to the checker as the charset to read them in.
    const char* iconvName;
    const char* codec;
    const char* subject;
    const char* fromName;
    const char* toName;
    const char* organization;
  };
  const Sample samples[] = {
      {"Big5", kTaiwan, "BIG5", "big5",
       "會議通知：下週一上午十點在三樓會議室舉行季度檢討會議，請各部門主管準時出席並準備報告資料，"
       "謝謝 (Meeting notice, please reply by Friday)",
       "陳大文 Dr. Chen", "王小明", "鴻雁資訊股份有限公司"},
      {"GB2312", kPrc, "GBK", "gb2312",
       "关于下周一上午十点在三楼会议室举行季度总结会议的通知，请各部门负责人准时参加并准备好汇报材"
       "料",
       "张伟", "李娜 (市场部)", "北京鸿雁科技有限公司"},
      {"ISO-2022-JP", kJapan, "SHIFT_JIS", "shift_jis",
       "来週月曜日の午前十時から三階の会議室で四半期の振り返り会議を行います。各部門の責任者は出席"
       "してください",
       "山田太郎", "鈴木 花子", "株式会社ホンヤン"},
      {"Latin-1", kWestern, "ISO-8859-1", "latin-1",
       "Réunion trimestrielle: lundi prochain à dix heures, salle de conférence du troisième "
       "étage; préparez vos résumés, s'il vous plaît = merci_beaucoup?",
       "François Müller", "Zoë O'Brien, Jr.", "Société Générale d'Électricité"},
      {"UTF-8", kUtf8, "UTF-8", "utf-8",
       "Quarterly review 😀 on Monday at ten — 東京の会議室, Grüße an alle Teilnehmer und viel "
       "Erfolg!",
       "Jürgen Groß 😀", "東京 太郎", "Hongyan Straße GmbH"},
  };

  std::vector<THeaderBlockCase> cases;
  for (const Sample& sample : samples) {
    TLocaleScope scope(sample.locale);
    // Properties take text in the system charset, so the UTF-8 literals are converted before they
    // are set, and the expected values are converted in the same way.
    const auto bytes = [&](const std::string& utf8) { return FromUtf8(utf8, sample.iconvName); };
    TIdMessage message;
    message.SetSubject(bytes(sample.subject));
    message.From().SetAddress("sender@example.com");
    message.From().SetName(bytes(sample.fromName));
    TIdEMailAddressItem& to = message.Recipients().Add();
    to.SetAddress("first@example.com");
    to.SetName(bytes(sample.toName));
    TIdEMailAddressItem& second = message.Recipients().Add();
    second.SetAddress("second@example.com");
    // This ASCII name needs no charset but does need escaping: it holds quotes and ends in a
    // backslash, which could swallow the closing quote if written as it is.
    second.SetName("Plain \"Quoted\" Name\\");
    message.SetOrganization(bytes(sample.organization));
    message.Parts().Add<TIdText>();
    const auto headers = message.BuildHeaders();

    THeaderBlockCase c;
    c.Name = sample.name;
    c.Block = headers->Text() + "\r\n";
    // The number is the position within the header, so the two recipients in To are checked as 0
    // and 1, each by name and by address.
    c.Fields = {
        {"text", "Subject", 0, bytes(sample.subject), sample.codec},
        {"text", "Organization", 0, bytes(sample.organization), sample.codec},
        {"name", "From", 0, bytes(sample.fromName), sample.codec},
        {"addr", "From", 0, "sender@example.com"},
        {"name", "To", 0, bytes(sample.toName), sample.codec},
        {"addr", "To", 0, "first@example.com"},
        {"name", "To", 1, "Plain \"Quoted\" Name\\"},
        {"addr", "To", 1, "second@example.com"},
    };
    cases.push_back(c);
  }
  // Each problem is compared with an empty string so that its text shows up in the test output.
  for (const std::string& problem : CheckHeaderBlocks(cases)) {
    EXPECT_EQ(problem, "");
  }
}

// A line break typed into any header value must not start a header line.
TEST(BuildHeaders, LineBreaksInValuesNeverStartAHeader) {
  const std::string bcc = "\r\nBcc: someone@example.com";
  std::vector<THeaderBlockCase> cases;
  // The two locales cover both ways of writing a value: in Big5 the organization and sender name
  // hold 8-bit text, while the Western values are plain ASCII.
  for (const TSystemLocale& locale : {kTaiwan, kWestern}) {
    TLocaleScope scope(locale);
    const std::string big5 = locale.CodePage == TCodePage::cpBig5 ? FromUtf8("測試", "BIG5") : "";
    TIdMessage message;
    message.SetSubject("x" + bcc);
    message.SetOrganization(big5 + "Org" + bcc);
    message.From().SetAddress("from@example.com");
    message.From().SetName(big5 + "Name" + bcc);
    TIdEMailAddressItem& to = message.Recipients().Add();
    to.SetAddress("to@example.com\r\nBcc: someone@example.com");
    message.ReplyTo().Add().SetText("plain@example.com");
    // A bare line feed, without a carriage return, has to be neutralized as well.
    message.ReplyTo()[0].SetName("Reply\nBcc: someone@example.com");
    message.Sender().SetAddress("sender@example.com" + bcc);
    message.SetReferences("<1@example.com>" + bcc);
    message.NewsGroups().Add("comp.mail" + bcc);
    // Two line breaks in a row would end the header block and turn the rest into body text.
    message.ReceiptRecipient().SetAddress("r@example.com\r\n\r\nbody");
    const auto headers = message.BuildHeaders();

    THeaderBlockCase c;
    c.Name = locale.CodePage == TCodePage::cpBig5 ? "Big5" : "Western";
    c.Block = headers->Text() + "\r\n";
    c.Fields = {
        {"absent", "Bcc", 0, "", "utf-8"}, {"text", "Subject", 0, "x Bcc: someone@example.com"},
        {"count", "Organization", 0, "1"}, {"count", "From", 0, "1"},
        {"count", "To", 0, "1"},           {"count", "Reply-To", 0, "1"},
        {"count", "Sender", 0, "1"},       {"count", "References", 0, "1"},
        {"count", "Newsgroups", 0, "1"},   {"count", "Disposition-Notification-To", 0, "1"},
        {"count", "X-Library", 0, "1"}};
    cases.push_back(c);
  }
  for (const std::string& problem : CheckHeaderBlocks(cases)) {
    EXPECT_EQ(problem, "");
  }
}

// Python's email and GMime (loose and strict) show subject, organization and
// display names whole and literal; no line passes 78 octets.
TEST(BuildHeaders, EveryReaderShowsTheTextWholeWithinTheLineLimits) {
  const TSystemLocale korea{{18, 1}, TCodePage::cpEucKr};
  struct Sample {
    const char* name;
    TSystemLocale locale;
    const char* iconvName;
    std::string subject, organization, fromName, toName;
    std::vector<std::string> labels;  // encoded-word prefixes the block must hold
  };
  std::string bigSubject;
  // One round is 7 bytes in UTF-8 (3 + 3 + 1) but 5 in Big5 (2 + 2 + 1). The substr calls below
  // cut the UTF-8 text at 70 and 140, multiples of 7, so they keep 10 and 20 whole rounds and
  // never split a character.
  for (int i = 0; i < 40; ++i) bigSubject += "測試A";
  // With no blank in 1200 characters there is nowhere to fold, so keeping to 78 columns requires
  // splitting the run into encoded-words.
  const std::string longAscii(1200, 'x');
  // Plain text that merely looks like an encoded-word. Left as typed, a reader would decode it, so
  // it has to be encoded itself to be shown literally.
  const std::string lookAlike = "=?utf-8?B?5Lit?=";
  // The first two samples expect two labels in one block, because the label follows the text and
  // not just the locale: names with 镕 need GBK, while 张伟 fits the narrower GB2312. In the same way
  // 똠 needs CP949 and 김철수 fits EUC-KR.
  const Sample samples[] = {
      {"GBK beyond GB2312",
       kPrc,
       "CP936",
       "人名用字 朱镕基 陶喆",
       "镕 公司",
       "朱镕基",
       "张伟",
       {"=?GBK?B?", "=?GB2312?B?"}},
      {"Korean beyond EUC-KR",
       korea,
       "CP949",
       "똠방각하 회의",
       "한국 회사",
       "똠방",
       "김철수",
       {"=?CP949?B?", "=?EUC-KR?B?"}},
      {"Big5 without padding inside a run",
       kTaiwan,
       "CP950",
       bigSubject,
       bigSubject.substr(0, 70),
       bigSubject.substr(0, 140),
       "陳大文",
       {"=?Big5?B?"}},
      {"run too long for a line",
       kWestern,
       "CP1252",
       longAscii,
       "a " + longAscii + " b",
       std::string(1100, 'y'),
       "Jo " + std::string(1000, 'z'),
       {"=?ISO-8859-1?Q?"}},
      {"run too long for a line, Big5",
       kTaiwan,
       "CP950",
       "報告 " + longAscii,
       longAscii,
       "測試",
       "x",
       {"=?Big5?B?"}},
      {"encoded-word look-alikes",
       kUtf8,
       "UTF-8",
       "literal " + lookAlike + " text",
       "a" + lookAlike + "b",
       lookAlike,
       "Zoë " + lookAlike,
       {"=?UTF-8?Q?"}},
  };

  std::vector<THeaderBlockCase> cases;
  for (const Sample& sample : samples) {
    TLocaleScope scope(sample.locale);
    const auto bytes = [&](const std::string& utf8) { return FromUtf8(utf8, sample.iconvName); };
    TIdMessage message;
    message.SetSubject(bytes(sample.subject));
    message.SetOrganization(bytes(sample.organization));
    message.From().SetAddress("sender@example.com");
    message.From().SetName(bytes(sample.fromName));
    TIdEMailAddressItem& to = message.Recipients().Add();
    to.SetAddress("to@example.com");
    to.SetName(bytes(sample.toName));
    const auto headers = message.BuildHeaders();
    // The list holds lines after folding, so this limits each physical line, not the whole header.
    for (const std::string& line : *headers) EXPECT_LE(line.size(), 78u) << sample.name << line;
    for (const std::string& label : sample.labels) {
      EXPECT_NE(headers->Text().find(label), std::string::npos) << sample.name << label;
    }
    // Here the expected texts stay in UTF-8 and no codec is given, unlike in the test above that
    // passes locale bytes with their codec.
    cases.push_back({sample.name,
                     headers->Text() + "\r\n",
                     {{"text", "Subject", 0, sample.subject},
                      {"text", "Organization", 0, sample.organization},
                      {"name-unspaced", "From", 0, sample.fromName},
                      {"name-unspaced", "To", 0, sample.toName}}});
  }
  for (const std::string& problem : CheckHeaderBlocks(cases)) EXPECT_EQ(problem, "");

  std::vector<std::string> blocks;
  // Blocks are added in the order of the samples, which lets readings[i] be compared with
  // samples[i] below.
  for (const THeaderBlockCase& c : cases) blocks.push_back(c.Block);
  const std::vector<TGMimeReadings> readings = ReadWithGMime(blocks);
  for (size_t i = 0; i < readings.size(); ++i) {
    const Sample& sample = samples[i];
    // Both parser modes must agree with the typed text, so text that only a lenient reader can
    // decode still fails.
    for (const TGMimeReading* reading : {&readings[i].Loose, &readings[i].Strict}) {
      EXPECT_EQ(reading->Error, "");
      EXPECT_EQ(reading->Subject, sample.subject) << sample.name;
      EXPECT_EQ(reading->Organization, sample.organization) << sample.name;
      // Comparing the whole list also catches a name that was split into several addresses.
      EXPECT_EQ(reading->Names("From"), std::vector<std::string>{sample.fromName}) << sample.name;
      EXPECT_EQ(reading->Names("To"), std::vector<std::string>{sample.toName}) << sample.name;
      EXPECT_EQ(reading->Warnings, std::vector<std::string>{}) << sample.name;
    }
  }
}
