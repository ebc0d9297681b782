/*
 * Messages are built in memory, sent through the client into a transport that keeps the blocks it
 * is given, and the captured lines are compared with the wire text expected. The fixture joins
 * client and transport, and its helpers split the capture at CR LF. Where charsets and file names
 * matter, the same bytes also go to outside mail readers, so a message must be both exact and
 * readable. A locale scope is opened before such a message is written, because the charset labels
 * follow the locale. A test that sends several messages clears the captured blocks between them,
 * since the capture only grows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "platform/CodePageConversion.h"
#include "tests/support/GMimeReader.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/writer/WriterTestSupport.h"
#include "writer/IdMessageClient.h"

namespace {

using TLines = std::vector<std::string>;

// A delimiter line is "--" plus the boundary value, so the boundary parameter in the header is
// this text without its first two dashes. The closing line adds two more at the end.
const std::string kOpen = "--=_NextPart_2rfkhgynsadvnqw3nerasdf";
const std::string kClose = "--=_NextPart_2rfkhgynsadvnqw3nerasdf--";
// The inner boundary, used when the text alternatives are nested in a message that also has
// attachments. It must differ from the outer one, or a reader would end the wrong level.
const std::string kAltOpen = "--=_NextPart_2altrfkhgynsadvnqw3nerasdf";
const std::string kAltClose = "--=_NextPart_2altrfkhgynsadvnqw3nerasdf--";
const std::string kPreamble = "This is a multi-part message in MIME format";

// A message client whose sends are captured.
class MessageClientTest : public testing::Test {
 protected:
  // The encoders are registered before a test body can write a message. The client is given only
  // the address of the fixture's transport, so the transport has to outlive its use.
  MessageClientTest() {
    RegisterMessageEncoders();
    client.SetIOHandler(&transport);
  }
  // Detaches the transport while both objects still exist, so the client's own destructor runs
  // with no handler set.
  ~MessageClientTest() override { client.SetIOHandler(nullptr); }

  TLines Written() const { return SplitLines(transport.All()); }
  // Gives an empty list when the capture has no empty line after the headers, so a comparison with
  // expected lines then fails instead of matching header text.
  TLines Body() const { return BodyLines(transport.All()); }
  // The same name gives the same path again, so attachments created that way in one test share one
  // file on disk.
  std::string File(const std::string& name, const std::string& bytes) {
    WriteFileBytes(dir.File(name), bytes);
    return dir.File(name);
  }

  // Members are destroyed in reverse order: the message and the client go first, then the
  // transport, and the directory with the attachment files last.
  TTempDir dir;
  TCaptureTransport transport;
  TIdMessageClient client;
  TIdMessage message;
};

// Both parts get the same lines, so the expected text of one part can be used twice.
void AddTwoTextParts(TIdMessage& message, const TStringList& lines) {
  message.Parts().Add<TIdText>(lines);
  message.Parts().Add<TIdText>(lines);
}

// The expected lines of one text part, headers included. The text must already be in wire form,
// with leading dots doubled. The empty line at the end belongs to the part and comes before
// whatever delimiter follows. Big5 is the default because the callers run under the Taiwan locale.
TLines TextPart(const TLines& text, const std::string& charset = "Big5") {
  TLines lines = {"Content-Type: text/plain; charset=\"" + charset + "\"",
                  "Content-Transfer-Encoding: quoted-printable", ""};
  lines.insert(lines.end(), text.begin(), text.end());
  lines.push_back("");
  return lines;
}

TLines Join(std::initializer_list<TLines> pieces) {
  TLines all;
  for (const TLines& piece : pieces) all.insert(all.end(), piece.begin(), piece.end());
  return all;
}

}  // namespace

// With text parts and an attachment, the alternatives sit in their own multipart inside the mixed
// one. The message's Body is set as well but is not written: the lines appear twice, once for each
// text part. The text/html set on the message gives way to multipart/mixed in the header.
TEST_F(MessageClientTest, TheComposeWindowsMessageWithAnAttachment) {
  TLocaleScope locale(kTaiwan);
  message.SetContentType("text/html");
  message.SetBody({"Hi", ".dot"});
  AddTwoTextParts(message, {"Hi", ".dot"});
  message.Parts().Add<TIdAttachment>(File("a.txt", "hello"));
  client.WriteMessage(message);

  // Quoted-printable leaves a dot as it is, so the doubled one comes from the dot rule applied to
  // the encoded line.
  const TLines part = TextPart({"Hi", "..dot"});
  // The five bytes of "hello" make two base64 groups, the second padded with one "=". After each
  // nested text part there is one more empty line than in a message without attachments.
  EXPECT_EQ(Body(),
            Join({{kPreamble, "", kOpen, "Content-Type: multipart/alternative; ",
                   "        boundary=\"=_NextPart_2altrfkhgynsadvnqw3nerasdf\"", "", kAltOpen},
                  part,
                  {"", kAltOpen},
                  part,
                  {"", kAltClose, "", kOpen, "Content-Type: application/octet-stream;",
                   "        name=\"a.txt\"", "Content-Transfer-Encoding: base64",
                   "Content-Disposition: attachment;", "        filename=\"a.txt\"", "",
                   "aGVsbG8=", "", kClose}}));
  const TLines lines = Written();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "Content-Type: multipart/mixed; boundary=\"=_NextPart_2rfkhgynsadvnqw3nerasdf\""),
      lines.end());
  // The defaults stay in the parts.
  EXPECT_EQ(message.Parts()[0].ContentType(), "text/plain; charset=\"Big5\"");
  EXPECT_EQ(message.Parts()[2].ContentTransfer(), "base64");
}

// Without attachments there is nothing to nest: the two parts stand directly between the outer
// delimiters, and the inner boundary is not used.
TEST_F(MessageClientTest, TwoTextPartsWithoutAttachments) {
  TLocaleScope locale(kTaiwan);
  AddTwoTextParts(message, {"one", "two"});
  client.WriteMessage(message);
  const TLines part = TextPart({"one", "two"});
  EXPECT_EQ(Body(), Join({{kPreamble, "", kOpen}, part, {kOpen}, part, {kClose}}));
}

// With no parts the body goes out without preamble or delimiters. A line holding only "." would
// end the message in SMTP, so it is sent as "..", while a dot inside a line, as in "c.d", stays
// single.
TEST_F(MessageClientTest, APlainBodyGetsTheDotRule) {
  message.SetBody({"a", ".b", ".", "c.d"});
  client.WriteMessage(message);
  EXPECT_EQ(Body(), (TLines{"a", "..b", "..", "c.d"}));
}

// The text line has 74 characters and starts with "a", so its dot needs no doubling as typed. The
// encoder cuts it after 72 characters and the dot then begins a wire line. The dot rule therefore
// has to run after the encoding, not before.
TEST_F(MessageClientTest, ASoftBreakBeforeADotDoublesIt) {
  message.Parts().Add<TIdText>(TStringList{std::string(72, 'a') + ".b"});
  message.Parts().Add<TIdText>(TStringList{"x"});
  client.WriteMessage(message);
  const TLines body = Body();
  const auto soft = std::find(body.begin(), body.end(), std::string(72, 'a') + "=");
  ASSERT_NE(soft, body.end());
  EXPECT_EQ(*(soft + 1), "..b");
}

// The body becomes the first part, and the two attachments follow in the order they were added. A
// transfer encoding of "7bit" on an attachment does not survive, because the file is written as
// base64 and the label has to agree.
TEST_F(MessageClientTest, PartDefaultsAndExtraHeaders) {
  message.SetBody({"text"});
  TIdAttachment& sevenBit = message.Parts().Add<TIdAttachment>(File("s.bin", "abc"));
  sevenBit.SetContentTransfer("7bit");
  TIdAttachment& related = message.Parts().Add<TIdAttachment>(File("r.png", ""));
  // Extra headers are written after the part's standard ones, just before its empty line. With a
  // Content-ID on one part the whole message uses another boundary than kOpen, even for the
  // attachment that has none.
  related.ExtraHeaders().SetHeaderValue("Content-ID", "<r1>");
  related.SetContentType("image/png");
  client.WriteMessage(message);
  const std::string outer = "--=_NextPart_2relrfksadvnqhgynw3nerasdf";
  EXPECT_EQ(Body(), (TLines{kPreamble, "", outer, "Content-Type: text/plain",
                            "Content-Transfer-Encoding: 7bit", "", "text", "", outer,
                            // Labelled as what the message's encoder makes of it.
                            "Content-Type: application/octet-stream;", "        name=\"s.bin\"",
                            "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
                            "        filename=\"s.bin\"", "", "YWJj", "", "", outer,
                            "Content-Type: image/png;", "        name=\"r.png\"",
                            "Content-Transfer-Encoding: base64", "Content-Disposition: attachment;",
                            "        filename=\"r.png\"", "Content-ID: <r1>", "",
                            "",  // an empty file gives no lines
                            outer + "--"}));
}

// The label names the encoding of the lines that follow. Left empty, it is derived from the
// encoder; "x-uue" is another name for what the UUE encoder writes, so it is kept, unlike a "7bit"
// on a base64 part.
TEST_F(MessageClientTest, UuencodedPartsOfAMimeMessageSayWhatTheyHold) {
  const struct {
    const char* encoder;
    std::string transfer;  // the part's own; empty: the default
    std::string line;
  } cases[] = {
      {"UUE", "", "Content-Transfer-Encoding: x-uuencode"},
      {"XXE", "", "Content-Transfer-Encoding: x-xxencode"},
      {"UUE", "x-uue", "Content-Transfer-Encoding: x-uue"},
  };
  for (const auto& c : cases) {
    // A fresh message for each case, as parts added to a shared one would pile up and an earlier
    // case's line could satisfy a later search.
    TIdMessage each;
    each.SetBody({"text"});
    each.SetAttachmentEncoding(c.encoder);
    each.Parts().Add<TIdAttachment>(File("u.bin", "abc")).SetContentTransfer(c.transfer);
    transport.blocks.clear();
    client.WriteMessage(each);
    const TLines lines = Written();
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.encoder;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "begin 660 u.bin"), lines.end()) << c.encoder;
  }
}

// In this mode the attachments follow the body as bare begin/end blocks, with no part headers or
// delimiters. The first character of a data line is its byte count plus 32: "Cat" has 3 bytes,
// giving "#", and 14 bytes give 46, which is ".". Zero is written as a backquote, so the line
// before "end" is a count of 0.
TEST_F(MessageClientTest, UuEncodingWritesBodyAndBlocksOnly) {
  message.SetEncoding(meUU);
  message.SetBody({"see files", ".x"});
  message.Parts().Add<TIdAttachment>(File("one.txt", "Cat"));
  // 14 bytes: the length character of the line is ".", so the line needs
  // the dot rule like any other.
  message.Parts().Add<TIdAttachment>(File("two.txt", std::string(14, 'z')));
  client.WriteMessage(message);
  EXPECT_EQ(Body(), (TLines{"see files", "..x", "", "begin 660 one.txt", "#0V%T", "`", "end", "",
                            "begin 660 two.txt", "..>GIZ>GIZ>GIZ>GIZ>GH`", "`", "end", ""}));
}

// The check has to come before the headers are sent. Once a block is out it cannot be taken back,
// and the receiver would hold half a message.
TEST_F(MessageClientTest, UuEncodingRefusesTextPartsBeforeWritingAnything) {
  message.SetEncoding(meUU);
  message.Parts().Add<TIdText>(TStringList{"x"});
  try {
    client.WriteMessage(message);
    FAIL() << "no exception";
  } catch (const EIdMessageException& error) {
    EXPECT_STREQ(error.what(), "Invalid Encoding. UU only allows Body and Attachments");
  }
  EXPECT_TRUE(transport.blocks.empty());
}

// With NoEncode the raw headers and body are sent as given, yet the dot rule still applies, to
// header lines too. A headers-only write still ends with the empty line that closes the header
// block.
TEST_F(MessageClientTest, NoEncodeAndHeadersOnly) {
  message.SetNoEncode(true);
  message.RawHeaders().Add("Subject: raw");
  message.RawHeaders().Add(".Odd: header");
  message.SetBody({".", "body"});
  client.WriteMessage(message);
  EXPECT_EQ(Written(), (TLines{"Subject: raw", "..Odd: header", "", "..", "body"}));

  transport.blocks.clear();
  client.WriteMessage(message, true);
  EXPECT_EQ(Written(), (TLines{"Subject: raw", "..Odd: header", ""}));

  transport.blocks.clear();
  message.SetNoEncode(false);
  client.WriteMessage(message, true);
  const TLines lines = Written();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "");
  // The one empty line is the last one, so nothing of the body follows the generated headers.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 1);
}

// The path is only formed, no file is written there. The file is opened after the part's headers
// are written, so the failure comes in mid-message. What was buffered until then still reaches the
// transport, and the exception still reaches the caller.
TEST_F(MessageClientTest, AMissingFileEndsTheMessageAfterItsPartHeaderWentOut) {
  message.SetBody({"text"});
  message.Parts().Add<TIdAttachment>(dir.File("missing.bin"));
  int workEnds = 0;
  client.SetOnWorkEnd([&](TIdComponent&, TWorkMode) { ++workEnds; });
  EXPECT_THROW(client.WriteMessage(message), EFOpenError);
  const TLines lines = Written();
  // Guards the index below, which would wrap around on a shorter list.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "        filename=\"missing.bin\"");
  EXPECT_EQ(lines.back(), "");
  // The work started for the message is ended once even on failure, and the level returns to 0.
  // Otherwise a later write would count as nested in this one.
  EXPECT_EQ(workEnds, 1);
  EXPECT_EQ(client.WorkLevel(wmWrite), 0);
}

// The 5000 random bytes alone become 1667 base64 groups, or 6668 characters, which fill six blocks
// of 1000 and begin a seventh. That is why more than six blocks are required.
TEST_F(MessageClientTest, StatusTextsWorkEventsAndBlocks) {
  client.SetSendBufferSize(1000);
  AddTwoTextParts(message, {"line"});
  message.Parts().Add<TIdAttachment>(File("big.bin", RandomBytes(5000)));
  TLines status;
  client.SetOnStatus([&](TIdComponent&, TIdStatus s, const std::string& text) {
    EXPECT_EQ(s, hsStatusText);
    status.push_back(text);
  });
  TLines work;
  client.SetOnWorkBegin([&](TIdComponent&, TWorkMode mode, int64_t max) {
    work.push_back("begin " + std::to_string(mode) + " " + std::to_string(max));
  });
  int64_t lastCount = 0;
  client.SetOnWork([&](TIdComponent&, TWorkMode, int64_t count) { lastCount = count; });
  client.SetOnWorkEnd([&](TIdComponent&, TWorkMode) { work.push_back("end"); });
  client.WriteMessage(message);
  EXPECT_EQ(status, (TLines{"Encoding text", "Encoding text", "Encoding attachment"}));
  // One begin and one end cover the whole message, not one pair per part. The maximum is reported
  // as 0, so a handler cannot work out a percentage from it.
  EXPECT_EQ(work, (TLines{"begin 1 0", "end"}));
  // The last count includes the final, partly filled block and the dots and line breaks added on
  // the way.
  EXPECT_EQ(lastCount, static_cast<int64_t>(transport.All().size()));
  ASSERT_GT(transport.blocks.size(), 6u);
  // Only the last block may be short: parts and lines do not force a block out early.
  for (size_t i = 0; i + 1 < transport.blocks.size(); ++i) {
    EXPECT_EQ(transport.blocks[i].size(), 1000u);
  }
}

TEST_F(MessageClientTest, AttachmentNamesInThePartHeader) {
  TLocaleScope locale(kTaiwan);
  const std::string big5 = Utf8ToCodePage("報告 \"終\".txt", TCodePage::cpBig5);
  // Quotes are escaped with a backslash inside the quoted value. CR and LF each turn into one
  // space, so "a", CR LF, "X-Evil" shows two spaces and the lone LF before "c" shows one.
  const struct {
    std::string name;
    std::string nameLine;      // empty: not checked
    std::string filenameLine;  // empty: not checked
    std::string shown;         // UTF-8, what a reader shows
  } cases[] = {
      {"plain.txt", "        name=\"plain.txt\"", "        filename=\"plain.txt\"", "plain.txt"},
      {"say \"hi\".txt", "        name=\"say \\\"hi\\\".txt\"",
       "        filename=\"say \\\"hi\\\".txt\"", "say \"hi\".txt"},
      // A line break cannot start a header line: "X-Evil" stays in the name.
      {"a\r\nX-Evil; b\nc.txt", "        name=\"a  X-Evil; b c.txt\"",
       "        filename=\"a  X-Evil; b c.txt\"", "a  X-Evil; b c.txt"},
      {big5, "", "", "報告 \"終\".txt"},
  };
  message.SetBody({"x"});
  for (const auto& c : cases) {
    // The attachments share one file; the name in the header comes from SetAttachmentName, not
    // from the path.
    message.Parts().Add<TIdAttachment>(File("f.bin", "x")).SetAttachmentName(c.name);
  }
  client.WriteMessage(message);
  const TLines lines = Written();
  for (const auto& c : cases) {
    if (c.nameLine.empty()) continue;
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.nameLine), lines.end()) << c.nameLine;
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.filenameLine), lines.end());
  }
  // The Big5 name: an encoded word for "name", an RFC 2231 value for
  // "filename", and its bytes nowhere raw.
  EXPECT_EQ(transport.All().find(big5.substr(0, 2)), std::string::npos);
  // The second byte of the second character is 0x69, an ASCII "i", so it stays readable as "%A7i".
  // The space and the quotes become %20 and %22, and no quoting is needed around the value.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "        filename*=Big5''%B3%F8%A7i%20%22%B2%D7%22.txt"),
            lines.end());

  // What readers make of it: the file name of every attachment, and the
  // decoded "name" of the last.
  const TPythonResult result = RunEmailCheck(
      "import email.header\n"
      "parts = list(msg.iter_attachments())\n"
      "for part in parts:\n"
      "    print(part.get_filename())\n"
      "raw = parts[-1].get_param('name')\n"
      "print(str(email.header.make_header(email.header.decode_header(raw))))\n",
      transport.All());
  ASSERT_EQ(result.ExitCode, 0) << result.Errors;
  // The script prints one line per attachment and then the decoded "name" of the last, so the Big5
  // name is expected twice. The entries keep their newline.
  TLines expected;
  for (const auto& c : cases) expected.push_back(c.shown + "\n");
  expected.push_back(cases[3].shown + "\n");
  TLines shown;
  for (size_t start = 0; start < result.Output.size();) {
    const size_t end = result.Output.find('\n', start);
    shown.push_back(result.Output.substr(start, end + 1 - start));
    start = end + 1;
  }
  EXPECT_EQ(shown, expected);
}

// Texts and names are handed over as Shift_JIS bytes, the code page of the locale, and are
// converted while the message is written.
TEST_F(MessageClientTest, JapaneseTextAndNamesTravelAsIso2022Jp) {
  TLocaleScope locale(kJapan);
  const std::string text = "日本語のテキスト、ｶﾀｶﾅ";
  const std::string name = "報告書.txt";
  AddTwoTextParts(message, {Utf8ToCodePage(text, TCodePage::cpShiftJis)});
  message.Parts()
      .Add<TIdAttachment>(File("j.txt", "x"))
      .SetAttachmentName(Utf8ToCodePage(name, TCodePage::cpShiftJis));
  client.WriteMessage(message);
  const TPythonResult result = RunEmailCheck(
      "for part in msg.walk():\n"
      "    if part.get_content_type() == 'text/plain':\n"
      "        print(part.get_content_charset(), part.get_content().rstrip('\\r\\n'))\n"
      "print(list(msg.iter_attachments())[0].get_filename())\n",
      transport.All());
  ASSERT_EQ(result.ExitCode, 0) << result.Errors;
  // Half-width katakana become full-width on the way to ISO-2022-JP.
  const std::string shown = "iso-2022-jp 日本語のテキスト、カタカナ\n";
  // The text comes twice, once for each of the two equal text parts, followed by the one
  // attachment name.
  EXPECT_EQ(result.Output, shown + shown + name + "\n");
}

// Whole messages read by Python's email and by GMime (loose and strict):
// text parts and file names come back as typed, under the label their
// characters call for, and no line passes 78 octets.
TEST_F(MessageClientTest, EveryReaderShowsTextsAndFileNamesWithinTheLineLimits) {
  // Twenty pairs take 80 bytes in Big5, and 86 with the ending. Percent-encoded, a pair such as
  // "%B3%F8%A7i" takes 10 characters, so the name needs over 200 and cannot fit on one line.
  std::string longBig5Name;
  for (int i = 0; i < 20; ++i) longBig5Name += "報告";
  longBig5Name += "終.txt";
  // The label is chosen for each text or name by its characters: the second text fits GB2312,
  // while the first has characters found only in GBK. A plain ASCII name that looks like an
  // encoded word is percent-encoded, "=" as %3D and "?" as %3F, or a reader would decode it into
  // something else.
  const struct {
    const char* name;
    TSystemLocale locale;
    TCodePage codePage;
    std::vector<std::string> texts;      // UTF-8, one per text part
    std::vector<std::string> fileNames;  // UTF-8
    std::vector<std::string> wireLines;  // lines the message must hold
  } cases[] = {
      {"GBK beyond GB2312",
       kPrc,
       TCodePage::cpGbk,
       {"人名用字 朱镕基 陶喆", "张伟的报告"},
       {"朱镕基.txt", "张伟.txt"},
       {"Content-Type: text/plain; charset=\"GBK\"", "Content-Type: text/plain; charset=\"GB2312\"",
        "        filename*=GBK''%D6%EC%E9F%BB%F9.txt",
        "        filename*=GB2312''%D5%C5%CE%B0.txt"}},
      {"long names and look-alikes",
       kTaiwan,
       TCodePage::cpBig5,
       {"測試", "測試"},
       {longBig5Name, std::string(100, 'a') + ".txt", "=?utf-8?B?5Lit?=.txt"},
       {"        filename*=Big5''%3D%3Futf-8%3FB%3F5Lit%3F%3D.txt"}},
      {"two text parts, no attachment",
       kTaiwan,
       TCodePage::cpBig5,
       {"測試", "測試"},
       {},
       {"Content-Type: multipart/alternative;",
        "\tboundary=\"=_NextPart_2rfkhgynsadvnqw3nerasdf\""}},
  };

  std::vector<std::string> messages;
  for (const auto& c : cases) {
    // The scope covers both the building and the writing of one message and ends with the
    // iteration, so the next case starts from its own locale.
    TLocaleScope locale(c.locale);
    TIdMessage message;
    for (const std::string& text : c.texts) {
      message.Parts().Add<TIdText>(TStringList{Utf8ToCodePage(text, c.codePage)});
    }
    for (const std::string& name : c.fileNames) {
      message.Parts()
          .Add<TIdAttachment>(File("f.bin", "x"))
          .SetAttachmentName(Utf8ToCodePage(name, c.codePage));
    }
    transport.blocks.clear();
    client.WriteMessage(message);
    const TLines lines = Written();
    // The lines come without their CR LF, so 78 counts the text alone.
    for (const std::string& line : lines) EXPECT_LE(line.size(), 78u) << c.name << ": " << line;
    // The multipart/alternative header would take 82 characters on one line and is folded before
    // the boundary. With multipart/mixed it takes 76 and stays whole.
    for (const std::string& line : c.wireLines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << c.name << line;
    }
    messages.push_back(transport.All());
  }

  for (size_t i = 0; i < messages.size(); ++i) {
    const TPythonResult result = RunEmailCheck(
        "for part in msg.walk():\n"
        "    if part.get_filename() is not None:\n"
        "        print('file', part.get_filename())\n"
        "    elif part.get_content_type() == 'text/plain':\n"
        "        print('text', part.get_content().rstrip('\\r\\n'))\n",
        messages[i]);
    // The alternatives are written before the attachments and the script walks the parts in that
    // order, so texts come before files.
    std::string expected;
    for (const std::string& text : cases[i].texts) expected += "text " + text + "\n";
    for (const std::string& name : cases[i].fileNames) expected += "file " + name + "\n";
    EXPECT_EQ(result.Errors, "") << cases[i].name;
    EXPECT_EQ(result.Output, expected) << cases[i].name;
  }
  // GMime gets all messages in one call, and its readings are matched with the cases by index.
  const std::vector<TGMimeReadings> readings = ReadWithGMime(messages);
  for (size_t i = 0; i < readings.size(); ++i) {
    for (const TGMimeReading* reading : {&readings[i].Loose, &readings[i].Strict}) {
      EXPECT_EQ(reading->Error, "");
      TLines texts;
      // Each text was a single line, so cutting at the first CR removes the line break that the
      // message added.
      for (const std::string& text : reading->Texts)
        texts.push_back(text.substr(0, text.find('\r')));
      EXPECT_EQ(texts, cases[i].texts) << cases[i].name;
      EXPECT_EQ(reading->FileNames, cases[i].fileNames) << cases[i].name;
      EXPECT_EQ(reading->Warnings, TLines{}) << cases[i].name;
    }
  }
}

// Each part carries what a reader needs to decode it: 8-bit text its
// charset (ASCII text keeps its bytes unlabelled), an attachment the name of
// the encoding its lines are really in, whatever the part asked for.
TEST_F(MessageClientTest, ReadersDecodeEveryPartByItsLabels) {
  const std::string big5 = Utf8ToCodePage("測試 中文", TCodePage::cpBig5);
  const std::string sjis = Utf8ToCodePage("日本語", TCodePage::cpShiftJis);
  // Only non-ASCII text gets a charset. A Shift_JIS body leaves as ISO-2022-JP, which uses 7-bit
  // bytes and so is labelled 7bit, while Big5 bytes are labelled 8bit. An ASCII body with no
  // attachment gets no MIME headers of this kind at all.
  const struct {
    const char* name;
    TSystemLocale locale;
    std::string body;        // the message's Body, one line
    std::string attachment;  // the attachment's ContentTransfer; none when empty
    bool related;            // the attachment has a Content-ID
    std::string shownText;   // UTF-8
    TLines wireLines;        // lines the message must hold
    TLines absentLines;      // lines it must not hold
  } cases[] = {
      {"ASCII body alone",
       kTaiwan,
       "plain text",
       "",
       false,
       "plain text",
       {},
       {"MIME-Version: 1.0", "Content-Transfer-Encoding: 8bit"}},
      {"Big5 body alone",
       kTaiwan,
       big5,
       "",
       false,
       "測試 中文",
       {"Content-Type: text/plain; charset=\"Big5\"", "MIME-Version: 1.0",
        "Content-Transfer-Encoding: 8bit"},
       {}},
      {"Shift_JIS body alone",
       kJapan,
       sjis,
       "",
       false,
       "日本語",
       {"Content-Type: text/plain; charset=\"ISO-2022-JP\"", "Content-Transfer-Encoding: 7bit"},
       {}},
      {"Big5 body beside a related part",
       kTaiwan,
       big5,
       "base64",
       true,
       "測試 中文",
       {"Content-Type: text/plain; charset=\"Big5\"", "Content-Transfer-Encoding: 8bit"},
       {}},
      {"ASCII body beside an attachment",
       kTaiwan,
       "plain text",
       "base64",
       false,
       "plain text",
       {"Content-Type: text/plain", "Content-Transfer-Encoding: 7bit"},
       {}},
      {"an attachment asking for 7bit",
       kTaiwan,
       "plain text",
       "7bit",
       false,
       "plain text",
       {"Content-Type: application/octet-stream;", "Content-Transfer-Encoding: base64"},
       {"Content-Type: ;"}},
  };
  std::vector<std::string> messages;
  for (const auto& c : cases) {
    TLocaleScope locale(c.locale);
    TIdMessage each;
    each.SetBody({c.body});
    // An empty transfer encoding means no attachment, so the message has no parts and its body is
    // written alone.
    if (!c.attachment.empty()) {
      TIdAttachment& attachment = each.Parts().Add<TIdAttachment>(File("s.bin", "abc"));
      attachment.SetContentTransfer(c.attachment);
      if (c.related) attachment.ExtraHeaders().SetHeaderValue("Content-ID", "<r1>");
    }
    transport.blocks.clear();
    client.WriteMessage(each);
    const TLines lines = Written();
    for (const std::string& line : c.wireLines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << c.name << ": " << line;
    }
    for (const std::string& line : c.absentLines) {
      EXPECT_EQ(std::find(lines.begin(), lines.end(), line), lines.end()) << c.name << ": " << line;
    }
    messages.push_back(transport.All());
  }

  for (size_t i = 0; i < messages.size(); ++i) {
    const TPythonResult result = RunEmailCheck(
        "for part in msg.walk():\n"
        "    if part.get_filename() is not None:\n"
        "        print('file', part.get_payload(decode=True))\n"
        "    elif part.get_content_type() == 'text/plain':\n"
        "        print('text', part.get_content().rstrip('\\r\\n'))\n"
        "print('defects', sum(len(part.defects) for part in msg.walk()))\n",
        messages[i]);
    // The payload is decoded by the part's label. Base64 lines labelled 7bit would come back as
    // "YWJj" instead of the bytes of the file.
    const std::string file = cases[i].attachment.empty() ? "" : "file b'abc'\n";
    EXPECT_EQ(result.Errors, "") << cases[i].name;
    EXPECT_EQ(result.Output, "text " + cases[i].shownText + "\n" + file + "defects 0\n")
        << cases[i].name;
  }
  const std::vector<TGMimeReadings> readings = ReadWithGMime(messages);
  for (size_t i = 0; i < readings.size(); ++i) {
    for (const TGMimeReading* reading : {&readings[i].Loose, &readings[i].Strict}) {
      EXPECT_EQ(reading->Error, "") << cases[i].name;
      // Stops here unless there is exactly one text, since the next check reads the first.
      ASSERT_EQ(reading->Texts.size(), 1u) << cases[i].name;
      EXPECT_EQ(reading->Texts[0].substr(0, reading->Texts[0].find('\r')), cases[i].shownText)
          << cases[i].name;
      EXPECT_EQ(reading->Warnings, TLines{}) << cases[i].name;
    }
  }
}
