/*
 * Checks TIdMessageReader from raw bytes to result: headers, texts, attachments and defects. Bytes
 * go in through Feed() in blocks of any size, Finish() ends the input, and then Result() is read;
 * a TIdMessage model and a sink for attachment bytes are optional. Many tests go through
 * ReadMessage(), whose outcome can be turned into one string by Describe(), so that two ways of
 * reading the same mail can be compared whole. The large message kNested serves several of them,
 * while tables of small messages cover broken input, names, content IDs and charsets.
 */
#include "reader/IdMessageReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "coders/IdDecoderMIME.h"
#include "coders/IdDecoderQuotedPrintable.h"
#include "platform/CodePageConversion.h"
#include "tests/reader/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using TLines = std::vector<std::string>;

// A message with every kind of structure the reader walks: nested
// multiparts, an inline image, an embedded message read into, an embedded
// message kept whole as an attachment, a digest, and uu/xx blocks in text.
const std::string kNested = CrLf({
    "From: =?UTF-8?B?5byg5LiJ?= <zhang@example.com>",
    "To: a@example.com, Team: \"B b\" <b@example.com>, c@example.com;",
    "Cc: =?Big5?B?pKSk5Q==?= <d@example.com>",
    "Reply-To: e@example.com",
    "Subject: =?UTF-8?Q?caf=C3=A9?= =?UTF-8?Q?_au_lait?=",
    "Date: Tue, 15 Dec 2026 09:05:03 +0800",
    "Message-ID: <abc@example.com>",
    "MIME-Version: 1.0",
    "Content-Type: multipart/mixed; boundary=\"outer\"",
    "",
    "This is the preamble.",
    "--outer",
    "Content-Type: multipart/alternative; boundary=alt",
    "",
    "--alt",
    "Content-Type: text/plain; charset=Big5",
    "Content-Transfer-Encoding: base64",
    "",
    "pKSk5Q0KbGluZQ==",
    "--alt",
    "Content-Type: multipart/related; boundary=rel",
    "",
    "--rel",
    "Content-Type: text/html; charset=\"utf-8\"",
    "Content-Transfer-Encoding: quoted-printable",
    "",
    "<p>caf=C3=A9 a long=",
    " line</p>",
    "",
    "--rel",
    "Content-Type: image/png",
    "Content-ID: <img1>",
    "Content-Transfer-Encoding: base64",
    "",
    "iVBO",
    "Rw==",
    "--rel--",
    "--alt--",
    "--outer",
    "Content-Type: message/rfc822",
    "",
    "Subject: inner",
    "Content-Type: text/plain",
    "",
    "inner text",
    "--outer",
    "Content-Type: message/rfc822; name=fwd.eml",
    "Content-Disposition: attachment",
    "",
    "Subject: kept whole",
    "",
    "body",
    "--outer",
    "Content-Type: text/plain",
    "",
    "see the files",
    "begin 644 cat.txt",
    "#0V%T",
    "`",
    "end",
    "between",
    "begin 600 dog.txt",
    "2N4xb0U++",
    "+",
    "end",
    "done",
    "--outer",
    "Content-Type: multipart/digest; boundary=dig",
    "",
    "--dig",
    "",
    "Subject: digest entry",
    "",
    "entry text",
    "--dig--",
    "--outer",
    "Content-Type: application/octet-stream",
    "Content-Disposition: attachment; filename*0*=UTF-8''%E4%B8%AD; filename*1=\".bin\"",
    "Content-Transfer-Encoding: base64",
    "",
    "AAEC/w==",
    "--outer--",
    "epilogue",
});

// Texts and attachments are two separate lists, each in the order in which the parts occur in the
// message, whatever their depth.
TEST(MessageReaderTest, ReadsEveryLayerOfANestedMessage) {
  const TReadOutcome read = ReadMessage(kNested);
  const TIdReadResult& result = read.Result;
  EXPECT_EQ(result.Subject, "café au lait");
  ASSERT_EQ(result.From.size(), 1u);
  EXPECT_EQ(result.From[0].Name, "张三");
  EXPECT_EQ(result.From[0].Address, "zhang@example.com");
  ASSERT_EQ(result.To.size(), 3u);  // the group flattened
  EXPECT_EQ(result.To[1].Name, "B b");
  EXPECT_EQ(result.To[2].Address, "c@example.com");
  ASSERT_EQ(result.Cc.size(), 1u);
  EXPECT_EQ(result.Cc[0].Name, "中文");
  ASSERT_EQ(result.ReplyTo.size(), 1u);
  // The sender's offset is kept, +0800 written as +08:00; the time is not moved to UTC.
  EXPECT_EQ(result.Date, "2026-12-15T09:05:03+08:00");
  EXPECT_EQ(result.MessageId, "abc@example.com");

  // The five are the Big5 plain text, the HTML beside it, the body of the embedded message, the
  // text around the uu and xx blocks, and the digest entry.
  ASSERT_EQ(result.Texts.size(), 5u);
  EXPECT_EQ(result.Texts[0].ContentType, "text/plain");
  // The label is lower-cased: the header says Big5.
  EXPECT_EQ(result.Texts[0].CharSet, "big5");
  // The Base64 decodes to the four Big5 bytes of 中文, CR LF and "line"; the CR LF becomes LF after
  // decoding.
  EXPECT_EQ(result.Texts[0].Text, "中文\nline");
  EXPECT_EQ(result.Texts[1].ContentType, "text/html");
  // The soft break joins; the empty line before the boundary stays.
  EXPECT_EQ(result.Texts[1].Text, "<p>café a long line</p>\n");
  EXPECT_EQ(result.Texts[2].Text, "inner text");
  // The inner part names no charset, so the MIME default for plain text is reported.
  EXPECT_EQ(result.Texts[2].CharSet, "us-ascii");
  // Both encoded blocks are lifted out as attachments, and what stood before, between and after
  // them stays one text.
  EXPECT_EQ(result.Texts[3].Text, "see the files\nbetween\ndone");
  // Parts of a digest are messages by default, so the part's empty header is followed by an
  // embedded message whose own Subject is not shown as text.
  EXPECT_EQ(result.Texts[4].Text, "entry text");

  // The image has no name. The last name is joined from filename*0*, percent-decoded as UTF-8 to
  // 中, and the plain piece ".bin".
  const TLines names = {"", "fwd.eml", "cat.txt", "dog.txt", "中.bin"};
  const TLines types = {"image/png", "message/rfc822", "application/octet-stream",
                        "application/octet-stream", "application/octet-stream"};
  // The embedded message marked as an attachment keeps its header lines and CR LFs. The last entry
  // gives its length, as a literal with a leading zero byte would otherwise end up empty.
  const TLines bytes = {"\x89PNG", "Subject: kept whole\r\n\r\nbody", "Cat", "dog\n",
                        std::string("\x00\x01\x02\xff", 4)};
  ASSERT_EQ(result.Attachments.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(result.Attachments[i].Name, names[i]) << i;
    EXPECT_EQ(result.Attachments[i].ContentType, types[i]) << i;
    EXPECT_EQ(read.AttachmentBytes[i], bytes[i]) << i;
  }
  // An empty list also means that preamble and epilogue do not count as defects.
  EXPECT_EQ(result.Defects, TIdDefects{});
}

TEST(MessageReaderTest, FillsTheMessageModel) {
  RegisterMessageEncoders();
  // Must stand before the reading: the strings expected from the model below are in this code
  // page, while Result() holds UTF-8.
  TCodePageScope codePage(TCodePage::cpBig5);
  TIdMessage message;
  TIdMessageReader reader(message);
  reader.Feed(kNested);
  reader.Finish();
  EXPECT_EQ(message.Subject(), "caf? au lait");  // "é" is not in Big5
  EXPECT_EQ(message.From().Address(), "zhang@example.com");
  EXPECT_EQ(message.Recipients().Count(), 3);
  // The same name as in the result, converted from UTF-8 to the code page.
  EXPECT_EQ(message.CCList()[0].Name(), Utf8ToCodePage("中文", TCodePage::cpBig5));
  // The raw header keeps its angle brackets, which Result().MessageId loses.
  EXPECT_EQ(message.RawHeaders().GetHeaderValue("Message-ID"), "<abc@example.com>");
  // Ten agrees with the five texts and five attachments found in the test above; the multiparts
  // around them add no part.
  EXPECT_EQ(message.Parts().Count(), 10);
  // A cast to a reference throws if the first part is not a text, which fails the test at this
  // point.
  const auto& first = dynamic_cast<const TIdText&>(message.Parts()[0]);
  EXPECT_EQ(first.Body(), (TStringList{Utf8ToCodePage("中文", TCodePage::cpBig5), "line"}));
  EXPECT_NE(message.Date(), 0);
}

// The same bytes in any blocks, down to one byte at a time and split at
// every point, read the same.
TEST(MessageReaderTest, BlockBoundariesChangeNothing) {
  // The message in one go is the measure for the block sizes and splits below.
  const std::string whole = ReadMessage(kNested).Describe();
  for (size_t blockSize : {1, 2, 3, 5, 7, 64, 1000}) {
    EXPECT_EQ(ReadMessage(kNested, blockSize).Describe(), whole) << blockSize;
  }
  // Runs from 1 to size - 1, so neither block is empty. Each round cuts somewhere else: inside a
  // boundary line, an encoded word, a CR LF pair or a Base64 group.
  for (size_t split = 1; split < kNested.size(); ++split) {
    RegisterMessageEncoders();
    TIdMessage model;
    TMemorySink sink;
    TIdMessageReader reader(model, &sink);
    reader.Feed(std::string_view(kNested).substr(0, split));
    reader.Feed(std::string_view(kNested).substr(split));
    reader.Finish();
    // Fatal, so that a fault stops at the first bad split instead of being reported for thousands
    // of them.
    ASSERT_EQ((TReadOutcome{reader.Result(), sink.bytes}.Describe()), whole) << split;
  }
}

// A reader that keeps only the result reads every message as the one that
// fills the model does.
TEST(MessageReaderTest, ResultAloneReadsTheSame) {
  std::vector<std::string> messages = {
      kNested,
      "Subject: x\n\n\xA4\xA4\xA4\xE5\n",  // 8-bit without a charset
      "Content-Type: text/plain; charset=x-nothing\n\n\xE9t\xE9\n",
      "Subject: =?Big5?B?pKSk5Q==?=\nDate: nonsense\n\nbody",
  };
  const std::string shapes = std::string(HONGYAN_TEST_SUPPORT_DIR) + "/../reader/shapes/";
  // Adds the files of the shapes directory, so a new file there is covered without a change to
  // this test.
  for (const auto& entry : std::filesystem::directory_iterator(shapes)) {
    messages.push_back(ReadFileBytes(entry.path().string()));
  }
  // One code page for both ways of reading, so that a difference between them comes from the
  // presence of the model.
  TCodePageScope codePage(TCodePage::cpBig5);
  for (const std::string& message : messages) {
    // The start of the message serves as its label, since files and literals share one list
    // without names.
    SCOPED_TRACE(message.substr(0, 60));
    const std::string whole = ReadMessage(message).Describe();
    for (size_t blockSize : {0, 1, 7}) {
      EXPECT_EQ(ReadResultOnly(message, blockSize).Describe(), whole) << blockSize;
    }
  }
}

TEST(MessageReaderTest, LineEnds) {
  // LF alone is fine; the line end before a boundary is the boundary's.
  const std::string lf =
      "Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\none\r\ntwo\n\n--b--\n";
  // The body is "one", CR LF, "two", LF and one more LF that belongs to the closing boundary,
  // which leaves "one\ntwo\n". A single CR LF among LFs is enough for the defect.
  TReadOutcome read = ReadMessage(lf);
  ASSERT_EQ(read.Result.Texts.size(), 1u);
  EXPECT_EQ(read.Result.Texts[0].Text, "one\ntwo\n");
  EXPECT_EQ(read.Result.Defects, TIdDefects{"mixed CR LF and LF line ends"});

  // With no boundary after it, the last line end is part of the text.
  read = ReadMessage("Subject: x\n\nline 1\nline 2\n");
  EXPECT_EQ(read.Result.Texts[0].Text, "line 1\nline 2\n");
  EXPECT_TRUE(read.Result.Defects.empty());

  // A lone CR is no line end.
  read = ReadMessage("Subject: x\r\n\r\na\rb\r\n");
  EXPECT_EQ(read.Result.Texts[0].Text, "a\rb\n");
}

TEST(MessageReaderTest, LinesLongerThanTheLineLimitStream) {
  // Base64 makes four characters of three bytes, so the encoded line is about four times the line
  // limit and cannot be held as a single line.
  const std::string payload = RandomBytes(3 * TIdMessageReader::kMaxLineLength, 7);
  TIdDecoderMIME check;
  // One Base64 line of the whole payload, no line break anywhere.
  const std::string encoded = [&] {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t i = 0; i < payload.size(); i += 3) {
      // Packs three bytes into 24 bits, with zero for a byte past the end. "Cat" is 0x436174,
      // whose four groups of six bits, 16, 54, 5 and 52, give "Q2F0".
      const uint32_t n = (static_cast<unsigned char>(payload[i]) << 16) |
                         (i + 1 < payload.size() ? static_cast<unsigned char>(payload[i + 1]) << 8 : 0) |
                         (i + 2 < payload.size() ? static_cast<unsigned char>(payload[i + 2]) : 0);
      text += kAlphabet[n >> 18];
      text += kAlphabet[(n >> 12) & 63];
      // A padding sign takes the place of a character that would stand for no payload byte.
      text += i + 1 < payload.size() ? kAlphabet[(n >> 6) & 63] : '=';
      text += i + 2 < payload.size() ? kAlphabet[n & 63] : '=';
    }
    return text;
  }();
  const std::string message =
      "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" + encoded;
  // Blocks of 4096 bytes spread the one line over many Feed() calls, and it ends with the input
  // instead of a line end.
  const TReadOutcome read = ReadMessage(message, 4096);
  ASSERT_EQ(read.AttachmentBytes.size(), 1u);
  EXPECT_EQ(read.AttachmentBytes[0], payload);
}

// Broken mail: each problem is recorded, and what can be read is read.
TEST(MessageReaderTest, DefectsAndWhatIsStillRecovered) {
  const std::string kHead = "Content-Type: multipart/mixed; boundary=b\n\n";
  // In "bad Base64" the "!" is skipped and the rest still gives "hello". In "outer boundary closes
  // inner parts" the line --b-- ends the part inside c as well, so just the inner multipart lacks
  // its final boundary.
  const struct {
    const char* what;
    std::string message;
    TLines defects;         // each the start of one defect, in order
    std::string recovered;  // found in Describe()
  } cases[] = {
      {"missing final boundary", kHead + "--b\n\nkept text\n",
       {"input ends inside a part", "missing final boundary"},
       "text text/plain us-ascii=[kept text\n]"},
      {"no body part", kHead + "preamble\n--b--\n", {"multipart with no body part"}, ""},
      {"input ends inside a part",
       kHead + "--b\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\nAAEC",
       {"input ends inside a part", "missing final boundary"}, "attachment  image/png 3="},
      {"bad Base64", "Content-Transfer-Encoding: base64\n\naGVs!bG8=\n",
       {TIdDecoderMIME::kDefectOutsideAlphabet}, "=[hello]"},
      {"missing padding", "Content-Transfer-Encoding: base64\n\naGVsbG8\n",
       {TIdDecoderMIME::kDefectMissingPadding}, "=[hello]"},
      {"invalid escape", "Content-Transfer-Encoding: quoted-printable\n\na=ZZb=4\n",
       {TIdDecoderQuotedPrintable::kDefectInvalidEscape}, "=[a=ZZb=4\n]"},
      {"8-bit header", "Subject: caf\xC3\xA9\n\nx", {"8-bit bytes in header Subject"},
       "subject=café"},
      {"8-bit header, not UTF-8",
       "Subject: caf\xE9\nContent-Type: text/plain; charset=iso-8859-1\n\nx",
       {"8-bit bytes in header Subject"}, "subject=café"},
      {"unknown charset in a part", "Content-Type: text/plain; charset=x-nothing\n\nabc",
       {"unknown charset x-nothing"}, "text text/plain x-nothing=[abc]"},
      {"unknown charset in a word", "Subject: =?x-nothing?Q?abc?=\n\n",
       {"unknown charset in encoded word: x-nothing"}, "subject==?x-nothing?Q?abc?="},
      {"unknown charset in a parameter",
       "Content-Type: application/pdf\nContent-Disposition: attachment; filename*=x-no''a.pdf\n\n",
       {"unknown charset in parameter filename: x-no"}, "attachment a.pdf application/pdf"},
      {"unparseable date", "Date: next Tuesday\nSubject: s\n\n", {"unparseable date"},
       "date=\n"},
      // The line and all after it are the body, as no header is lost that
      // way but a body can be.
      {"line without a colon", "Subject: s\nnot a header\nTo: a@example.com\n\nx",
       {"header line without a colon ends the headers"},
       "text text/plain us-ascii=[not a header\nTo: a@example.com\n\nx]"},
      {"boundary never found", kHead + "all of it\n", {"boundary never found"},
       "text text/plain us-ascii=[all of it\n]"},
      {"multipart without boundary", "Content-Type: multipart/mixed\n\nplain body",
       {"multipart without boundary"}, "text text/plain us-ascii=[plain body]"},
      {"unended uu block", "\nbegin 644 cat.txt\n#0V%T\n", {"encoded block without end line"},
       "attachment cat.txt application/octet-stream 3=[Cat]"},
      {"outer boundary closes inner parts",
       kHead + "--b\nContent-Type: multipart/alternative; boundary=c\n\n--c\n\ninner\n--b--\n",
       {"missing final boundary"}, "=[inner]"},
  };
  for (const auto& c : cases) {
    const TReadOutcome read = ReadMessage(c.message);
    const std::string described = read.Describe();
    // Compares the count before the loop indexes the list, and so also catches a defect that was
    // not expected.
    ASSERT_EQ(read.Result.Defects.size(), c.defects.size()) << c.what << "\n" << described;
    for (size_t i = 0; i < c.defects.size(); ++i) {
      // Searching backwards from position 0 can match at the start alone, which makes this a
      // prefix test; details after the prefix are free to change.
      EXPECT_EQ(read.Result.Defects[i].rfind(c.defects[i], 0), 0u) << c.what << "\n" << described;
    }
    // An empty recovered text is found in any string, so the "no body part" case checks its
    // defects alone.
    EXPECT_NE(described.find(c.recovered), std::string::npos) << c.what << "\n" << described;
    // Read in small blocks the outcome is the same.
    EXPECT_EQ(ReadMessage(c.message, 3).Describe(), described) << c.what;
  }
}

TEST(MessageReaderTest, AttachmentNamesInOrderOfPrecedence) {
  // The first three cases show the order: filename*, then filename, then name*, then name. Within
  // one header the starred form wins, but a plain filename still beats a starred name. Parameter
  // names match in any case.
  const struct {
    std::string headers;
    std::string name;
  } cases[] = {
      {"Content-Type: application/pdf; name=\"ct.pdf\"; name*=UTF-8''ct-star.pdf\n"
       "Content-Disposition: attachment; filename=\"cd.pdf\"; FileName*=UTF-8''cd-star.pdf\n",
       "cd-star.pdf"},
      {"Content-Type: application/pdf; name=\"ct.pdf\"; name*=UTF-8''ct-star.pdf\n"
       "Content-Disposition: attachment; filename=\"cd.pdf\"\n",
       "cd.pdf"},
      {"Content-Type: application/pdf; NAME=\"ct.pdf\"; name*=UTF-8''ct-star.pdf\n",
       "ct-star.pdf"},
      {"Content-Type: application/pdf; Name=\"=?UTF-8?Q?caf=C3=A9?=.pdf\"\n", "café.pdf"},
      {"Content-Type: application/pdf\n", ""},
      // Control characters stay in the name; only saving removes them.
      {"Content-Type: application/pdf; name=\"a%0Db.pdf\"; name*=UTF-8''a%0D%0Ab.pdf\n",
       "a\r\nb.pdf"},
  };
  for (const auto& c : cases) {
    const TReadOutcome read = ReadMessage(c.headers + "\nx");
    // The part without any name is still expected as an attachment, with an empty name.
    ASSERT_EQ(read.Result.Attachments.size(), 1u) << c.headers;
    EXPECT_EQ(read.Result.Attachments[0].Name, c.name) << c.headers;
  }
}

TEST(MessageReaderTest, AttachmentContentIdsWithoutAngleBrackets) {
  const struct {
    std::string header;
    std::string id;
  } cases[] = {
      {"Content-ID: <logo.PNG@Example.com>\n", "logo.PNG@Example.com"},
      {"content-id:   <a b@c>  \n", "a b@c"},
      {"Content-Id: bare@example.com\n", "bare@example.com"},
      {"Content-ID: <unclosed@example.com\n", "<unclosed@example.com"},
      {"Content-ID: <>\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The row with an empty header leaves a part without Content-ID, which must give an empty id.
    const TReadOutcome read = ReadMessage("Content-Type: image/png\n" + c.header + "\nx");
    ASSERT_EQ(read.Result.Attachments.size(), 1u) << c.header;
    EXPECT_EQ(read.Result.Attachments[0].ContentId, c.id) << c.header;
  }
}

TEST(MessageReaderTest, TextAttachmentsAndTheDefaultTypes) {
  // The first part names no type and gets text/plain, yet its disposition makes it an attachment.
  // The second is marked inline and stays a text.
  const std::string message = CrLf({
      "Content-Type: multipart/mixed; boundary=b",
      "",
      "--b",
      "Content-Disposition: attachment; filename=notes.txt",
      "",
      "not shown as text",
      "--b",
      "Content-Type: text/plain; charset=ISO-8859-1",
      "Content-Disposition: inline",
      "Content-Transfer-Encoding: 8bit",
      "",
      "caf\xE9",
      "--b--",
  });
  const TReadOutcome read = ReadMessage(message);
  ASSERT_EQ(read.Result.Attachments.size(), 1u);
  EXPECT_EQ(read.Result.Attachments[0].ContentType, "text/plain");
  // Attachment bytes also end before the CR LF that precedes a boundary.
  EXPECT_EQ(read.AttachmentBytes[0], "not shown as text");
  ASSERT_EQ(read.Result.Texts.size(), 1u);
  EXPECT_EQ(read.Result.Texts[0].CharSet, "iso-8859-1");
  EXPECT_EQ(read.Result.Texts[0].Text, "café");
  EXPECT_TRUE(read.Result.Defects.empty());
}

TEST(MessageReaderTest, NothingHappensAfterFinish) {
  RegisterMessageEncoders();
  TIdMessage model;
  TIdMessageReader reader(model);
  reader.Feed("Subject: one\n\nbody");
  reader.Finish();
  // Ignored, as the input has ended. The second Finish() must not add the text again, which the
  // count of one below would show.
  reader.Feed("more");
  reader.Finish();
  ASSERT_EQ(reader.Result().Texts.size(), 1u);
  EXPECT_EQ(reader.Result().Texts[0].Text, "body");
}

}  // namespace

namespace {

// Text whose charset is missing or wrong goes to the guesser; text whose
// label fits its bytes never does, and without a guesser nothing changes.
TEST(MessageReaderTest, CharsetGuesserReadsTextWhoseLabelIsMissingOrWrong) {
  const std::string big5 = "\xA4\xA4\xA4\xE5\xB6\x6C\xA5\xF3";  // 中文郵件
  // Asked tells whether the guesser is expected to be called, and Text is what must be read in
  // either case. An empty ContentType stands for a message without that header, an empty Defect
  // for none at all.
  struct TCase {
    const char* What;
    std::string ContentType;
    std::string Body;
    bool Asked;
    std::string Text;
    std::string Defect;
  };
  // Valid UTF-8 without a label is recognised without the guesser but still recorded as a defect,
  // while plain ASCII without a label is in order.
  const std::vector<TCase> cases = {
      {"unlabelled", "", big5, true, "中文郵件", "8-bit text without a charset, read as big5"},
      {"labelled utf-8", "text/plain; charset=utf-8", big5, true, "中文郵件",
       "text labelled utf-8 read as big5"},
      {"labelled us-ascii", "text/plain; charset=us-ascii", big5, true, "中文郵件",
       "text labelled us-ascii read as big5"},
      {"unknown label", "text/plain; charset=x-nothing", big5, true, "中文郵件",
       "text labelled x-nothing read as big5"},
      {"fitting label", "text/plain; charset=big5", big5, false, "中文郵件", ""},
      {"valid UTF-8 unlabelled", "", "中文郵件", false, "中文郵件",
       "8-bit text without a charset, read as utf-8"},
      {"ASCII", "", "plain", false, "plain", ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.What);
    // Without a type the message begins with the empty line, so it has no headers at all and the
    // rest is body.
    const std::string message =
        (test.ContentType.empty() ? "" : "Content-Type: " + test.ContentType + "\n") + "\n" +
        test.Body;
    TIdMessage model;
    TIdMessageReader reader(model);
    int asked = 0;
    reader.SetCharsetGuesser([&](std::string_view bytes) {
      ++asked;
      // The guesser must be given the bytes of the body undecoded and complete, since a guess from
      // text already converted would be worthless.
      EXPECT_EQ(bytes, test.Body);
      return std::string("big5");
    });
    reader.Feed(message);
    reader.Finish();
    // Checks whether the guesser was called, not how often.
    EXPECT_EQ(asked > 0, test.Asked);
    ASSERT_EQ(reader.Result().Texts.size(), 1u);
    EXPECT_EQ(reader.Result().Texts[0].Text, test.Text);
    const TIdDefects& defects = reader.Result().Defects;
    if (test.Defect.empty()) {
      // front() is evaluated just when the expectation fails, that is, when the list has an entry.
      EXPECT_TRUE(defects.empty()) << defects.front();
    } else {
      // Looks for the defect anywhere in the list, so others beside it do not fail the case.
      EXPECT_NE(std::find(defects.begin(), defects.end(), test.Defect), defects.end())
          << (defects.empty() ? "" : defects.front());
    }
  }
  // A guess that does not fit either keeps the text as first read.
  TIdMessage model;
  TIdMessageReader reader(model);
  // The body has bytes above 127, which us-ascii cannot hold, so this guess is turned down.
  reader.SetCharsetGuesser([](std::string_view) { return std::string("us-ascii"); });
  reader.Feed("Content-Type: text/plain; charset=utf-8\n\n" + big5);
  reader.Finish();
  // These three bytes are U+FFFD in UTF-8: the text stays as read under its utf-8 label, with
  // replacement characters for the Big5 bytes.
  EXPECT_NE(reader.Result().Texts[0].Text.find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace

namespace {

// The thread headers reach the result as written, without a model, so
// that an index need not build one.
TEST(MessageReaderTest, KeepsTheThreadHeadersInTheResult) {
  // Built without a model or a sink, so what is checked below can come from the result alone.
  TIdMessageReader reader;
  // Covers three things at once: a field name in lower case, a References header folded over two
  // lines, and a second References header.
  reader.Feed(
      "in-reply-to: <p@x>\r\nReferences: <g@x>\r\n\t<p@x>\r\nSubject: s\r\n"
      "References: <second@x>\r\n\r\nbody\r\n");
  reader.Finish();
  EXPECT_EQ(reader.Result().InReplyTo, "<p@x>");
  // Unfolding removes the CR LF and keeps the tab that began the next line. The first of the two
  // headers wins, so <second@x> does not appear.
  EXPECT_EQ(reader.Result().References, "<g@x>\t<p@x>");

  // Headers that are absent give empty strings, not a defect or an error.
  TIdMessageReader bare;
  bare.Feed("Subject: s\n\nbody\n");
  bare.Finish();
  EXPECT_EQ(bare.Result().InReplyTo, "");
  EXPECT_EQ(bare.Result().References, "");
}

}  // namespace
