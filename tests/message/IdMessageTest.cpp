/*
 * Checks the message object that holds header fields, address lists, text and attachment parts and
 * the stack of MIME boundaries. Two helpers work as a pair: one gives the fields values, the other
 * expects them back at their defaults, and the clearing test runs one before and the other after
 * ClearMessage. Attachments are encoded through the encoder their message currently uses, so
 * changing the message's encoding changes what an existing part writes. Files are made in
 * temporary directories, and Python decodes the encoded output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "platform/Stream.h"
#include "tests/message/MessageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Values must differ from the defaults that ExpectCleared looks for, or a field that is never
// cleared would go unnoticed. A new message field needs a line in both helpers. Parts and encoding
// settings are left to the calling test.
void FillEveryField(TIdMessage& message) {
  message.Body().Add("body");
  message.BccList().Add().SetText("bcc@example.com");
  message.CCList().Add().SetText("cc@example.com");
  message.Recipients().Add().SetText("to@example.com");
  message.ReplyTo().Add().SetText("reply@example.com");
  message.From().SetText("From Name <from@example.com>");
  message.Sender().SetText("sender@example.com");
  message.ReceiptRecipient().SetText("receipt@example.com");
  message.SetCharSet("Big5");
  message.SetContentType("text/plain");
  message.SetContentTransferEncoding("8bit");
  message.SetContentDisposition("inline");
  // Setting a date also turns off the use of the current time, so clearing has to restore both.
  message.SetDate(46362.5);
  message.NewsGroups().Add("comp.lang.c++");
  message.SetOrganization("Org");
  message.SetPriority(mpHigh);
  message.SetReferences("<a@b>");
  message.SetSubject("Subject");
  message.RawHeaders().SetHeaderValue("Message-Id", "<id@example.com>");
  message.ExtraHeaders().SetHeaderValue("X-Mailer", "test");
  message.BoundaryStack().PushBoundary("b1");
}

// The boundary stack is not covered here; both callers check its count themselves.
void ExpectCleared(const TIdMessage& message) {
  EXPECT_TRUE(message.Body().Empty());
  EXPECT_EQ(message.BccList().Count(), 0);
  EXPECT_EQ(message.CCList().Count(), 0);
  EXPECT_EQ(message.Recipients().Count(), 0);
  EXPECT_EQ(message.ReplyTo().Count(), 0);
  // Looping over pointers checks the message's own items without copying them.
  for (const TIdEMailAddressItem* item :
       {&message.From(), &message.Sender(), &message.ReceiptRecipient()}) {
    EXPECT_EQ(item->Address(), "");
    EXPECT_EQ(item->Name(), "");
  }
  for (const std::string* text :
       {&message.CharSet(), &message.ContentType(), &message.ContentTransferEncoding(),
        &message.ContentDisposition(), &message.Organization(), &message.References(),
        &message.Subject()}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_EQ(message.Date(), 0);
  EXPECT_TRUE(message.UseNowForDate());
  EXPECT_TRUE(message.NewsGroups().Empty());
  EXPECT_EQ(message.Priority(), mpNormal);
  EXPECT_TRUE(message.RawHeaders().Empty());
  EXPECT_TRUE(message.ExtraHeaders().Empty());
  EXPECT_EQ(message.Parts().Count(), 0);
}

}  // namespace

TEST(TIdMessage, StartsClearedWithMimeEncoding) {
  TIdMessage message;
  ExpectCleared(message);
  EXPECT_EQ(message.Encoding(), meMIME);
  EXPECT_EQ(message.AttachmentEncoding(), "MIME");
  // Addresses are compared, so the parts must refer to the very encoder entry that the lookup
  // returns, not to an equal copy.
  EXPECT_EQ(&message.Parts().AttachmentEncoderInfo(),
            &TIdMessageEncoderList::FindMessageEncoder("MIME"));
  EXPECT_FALSE(message.NoEncode());
  EXPECT_FALSE(message.NoDecode());
  EXPECT_EQ(message.Parts().AttachmentCount(), 0);
  EXPECT_EQ(message.Parts().RelatedPartCount(), 0);
  EXPECT_EQ(message.Parts().TextPartCount(), 0);
  EXPECT_EQ(message.BoundaryStack().Count(), 0);
}

TEST(TIdMessage, ClearMessageKeepsEncodingSettingsAndFiles) {
  TTempDir dir;
  const std::string path = dir.File("keep.bin");
  WriteFileBytes(path, "content");

  TIdMessage message;
  bool handlerCalled = false;
  message.SetOnInitializeISO([&](TTransfer&, char&, std::string&) { handlerCalled = true; });
  // Encoding and both flags are moved away from their defaults, so a reset by ClearMessage would
  // be seen below.
  message.SetEncoding(meUU);
  message.SetNoEncode(true);
  message.SetNoDecode(true);
  FillEveryField(message);
  message.Parts().Add<TIdText>(TStringList{"one"});
  message.Parts().Add<TIdText>();
  message.Parts().Add<TIdAttachment>(path);
  // The counters change only when this is called. Without it they would still be 0 and the checks
  // after clearing could not show that they keep 2 and 1.
  message.Parts().CountParts();

  message.ClearMessage();

  ExpectCleared(message);
  EXPECT_EQ(message.BoundaryStack().Count(), 0);
  EXPECT_EQ(message.Encoding(), meUU);
  EXPECT_EQ(message.AttachmentEncoding(), "UUE");
  EXPECT_TRUE(message.NoEncode());
  EXPECT_TRUE(message.NoDecode());
  // The counters describe the parts as of the last count.
  EXPECT_EQ(message.Parts().TextPartCount(), 2);
  EXPECT_EQ(message.Parts().AttachmentCount(), 1);
  message.Parts().CountParts();
  EXPECT_EQ(message.Parts().TextPartCount(), 0);
  // Dropping an attachment part must leave the file it was made from on disk.
  EXPECT_EQ(ReadFileBytes(path), "content");
  TTransfer transfer = bit8;
  char encoding = 'B';
  std::string charset;
  // The handler is not cleared with the fields, and calling it is the way to see that. It takes
  // its arguments by reference, so named variables are passed.
  message.NotifyInitializeIso(transfer, encoding, charset);
  EXPECT_TRUE(handlerCalled);
}

TEST(TIdMessage, SettersCopyLinesAndDateRules) {
  TIdMessage message;
  TStringList lines{"a", "b"};
  message.SetBody(lines);
  message.SetNewsGroups(lines);
  message.SetExtraHeaders(lines);
  // The source grows to three lines while the message's lists stay at two, which shows that the
  // setters copied the lines.
  lines.Add("c");
  EXPECT_EQ(message.Body().Count(), 2);
  EXPECT_EQ(message.NewsGroups().Count(), 2);
  EXPECT_EQ(message.ExtraHeaders().Count(), 2);

  message.SetDate(46362.5);
  EXPECT_FALSE(message.UseNowForDate());
  // Turning the flag off leaves the date alone, while turning it on resets the date to 0.
  message.SetUseNowForDate(false);
  EXPECT_EQ(message.Date(), 46362.5);
  message.SetUseNowForDate(true);
  EXPECT_EQ(message.Date(), 0);
}

TEST(TIdMessage, EncodingChoosesTheAttachmentEncoder) {
  TIdMessage message;
  message.SetEncoding(meUU);
  EXPECT_EQ(message.AttachmentEncoding(), "UUE");
  EXPECT_EQ(&message.Parts().AttachmentEncoderInfo(),
            &TIdMessageEncoderList::FindMessageEncoder("UUE"));
  // The lookup ignores case, but the name is kept as the caller wrote it.
  message.SetAttachmentEncoding("xxe");
  EXPECT_EQ(message.AttachmentEncoding(), "xxe");
  EXPECT_EQ(&message.Parts().AttachmentEncoderInfo(),
            &TIdMessageEncoderList::FindMessageEncoder("XXE"));
  try {
    message.SetAttachmentEncoding("BinHex");
    FAIL() << "no exception";
  } catch (const EIdException& error) {
    EXPECT_STREQ(error.what(), "Message encoder not found: BinHex");
  }
  // A failed lookup must change neither the name nor the encoder, so the two can't disagree after
  // the exception.
  EXPECT_EQ(message.AttachmentEncoding(), "xxe");
  EXPECT_EQ(&message.Parts().AttachmentEncoderInfo(),
            &TIdMessageEncoderList::FindMessageEncoder("XXE"));
  // Choosing an encoding replaces an encoder picked by name, even one set later than the previous
  // encoding.
  message.SetEncoding(meMIME);
  EXPECT_EQ(message.Encoding(), meMIME);
  EXPECT_EQ(message.AttachmentEncoding(), "MIME");
}

TEST(TIdMessageParts, OnlyTextAndAttachmentPartsCanBeMade) {
  TIdMessage message;
  message.Parts().Add<TIdText>();
  try {
    message.Parts().Add<TIdMessagePart>();
    FAIL() << "no exception";
  } catch (const EIdCanNotCreateMessagePart& error) {
    EXPECT_STREQ(error.what(), "TIdMessagePart can not be created.  Use descendant classes. ");
  }
  // The refused part must not leave an entry behind; the text part added before is still the only
  // one.
  EXPECT_EQ(message.Parts().Count(), 1);
  EXPECT_THROW(message.Parts().Items(1), EStringListError);
}

TEST(TIdMessageParts, CountPartsCountsByClassAndContentId) {
  TIdMessage message;
  TIdMessageParts& parts = message.Parts();
  parts.Add<TIdText>();
  parts.Add<TIdAttachment>("a.bin");
  parts.Add<TIdAttachment>("b.bin").ExtraHeaders().SetHeaderValue("Content-ID", "x");
  parts.Add<TIdText>(TStringList{"line"});
  // A Content-ID made of blanks counts as none. Of the three attachments only b.bin is a related
  // part, and it is counted as an attachment too.
  parts.Add<TIdAttachment>("c.bin").ExtraHeaders().Add("Content-ID:  ");
  parts.CountParts();
  EXPECT_EQ(parts.TextPartCount(), 2);
  EXPECT_EQ(parts.AttachmentCount(), 3);
  EXPECT_EQ(parts.RelatedPartCount(), 1);
  // The cast to a reference throws if the fourth part is not a text part, so the order of the
  // parts is checked along with the content.
  EXPECT_EQ(dynamic_cast<TIdText&>(parts[3]).Body().Lines(), std::vector<std::string>{"line"});
  parts.Delete(0);
  EXPECT_EQ(parts.Count(), 4);
  EXPECT_NE(dynamic_cast<TIdAttachment*>(&parts[0]), nullptr);
}

TEST(TIdMessagePart, HeaderPropertiesLiveInPartHeaders) {
  TIdMessage message;
  TIdAttachment& part = message.Parts().Add<TIdAttachment>("x.bin");
  part.SetContentType("text/plain");
  part.SetContentTransfer("base64");
  part.SetContentDisposition("attachment");
  EXPECT_EQ(part.PartHeaders().GetHeaderValue("content-type"), "text/plain");
  EXPECT_EQ(part.ContentTransfer(), "base64");
  EXPECT_EQ(part.ContentDisposition(), "attachment");
  // An empty value removes the header line itself. Three headers were set, so two remain, which
  // also shows that a new attachment starts with none.
  part.SetContentType("");
  EXPECT_EQ(part.PartHeaders().IndexOfHeader("Content-Type"), -1);
  EXPECT_EQ(part.ContentType(), "");
  EXPECT_EQ(part.PartHeaders().Count(), 2);
}

TEST(TIdAttachment, NameIsTheFileNamePartOfThePath) {
  TLocaleScope scope(kTaiwan);
  // 許 is B3 5C and 功 is A5 5C in Big5: their second bytes look like "\".
  const std::string xu = FromUtf8("許", "BIG5");
  const std::string gong = FromUtf8("功課", "BIG5");
  struct Case {
    std::string path;
    std::string name;
  };
  // Slash, backslash and the colon after a drive letter all end the directory part. A search by
  // bytes would cut inside a character: the doubled name in the seventh case ends in a 5C byte and
  // would come out empty.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"/home/user/report.pdf", "report.pdf"},
      {"C:\\Documents\\report.pdf", "report.pdf"},
      {"C:report.pdf", "report.pdf"},
      {"dir\\" + xu, xu},
      {"/tmp/" + gong + ".txt", gong + ".txt"},
      {"C:\\" + gong + "\\" + xu + xu, xu + xu},
      {"folder/", ""},
  };
  TIdMessage message;
  for (const Case& c : cases) {
    const TIdAttachment& part = message.Parts().Add<TIdAttachment>(c.path);
    EXPECT_EQ(part.SourcePath(), c.path);
    EXPECT_EQ(part.AttachmentName(), c.name) << c.path;
  }
}

TEST(TIdAttachment, WriteEncodedContentEncodesTheFileWithTheMessagesEncoder) {
  TTempDir dir;
  const std::string path = dir.File("data.bin");
  const std::string content = RandomBytes(1000, 5);
  WriteFileBytes(path, content);

  TIdMessage message;
  TIdAttachment& part = message.Parts().Add<TIdAttachment>(path);
  TMemoryStream mime;
  part.WriteEncodedContent(mime);
  // The same part is written again after the switch, so it must ask its message for the encoder at
  // each call. The new name appears in the begin line, while the content still comes from the
  // original path.
  message.SetEncoding(meUU);
  part.SetAttachmentName("renamed.bin");
  TMemoryStream uue;
  part.WriteEncodedContent(uue);

  // The three byte strings travel in one input, joined by a marker that starts and ends with a
  // zero byte. Its length of 7 is given explicitly because a plain literal would end at the first
  // zero. A failed assertion stops the script before it prints ok.
  const TPythonResult result = RunPython(
      "import base64, binascii, sys\n"
      "content, mime, uue = open(sys.argv[1], 'rb').read().split(b'\\0SPLIT\\0')\n"
      "lines = mime.split(b'\\r\\n')\n"
      "assert lines[-1] == b'' and all(len(l) <= 76 for l in lines)\n"
      "assert base64.b64decode(b''.join(lines), validate=True) == content\n"
      "lines = uue.split(b'\\r\\n')\n"
      "assert lines[0] == b'begin 660 renamed.bin', lines[0]\n"
      "assert lines[-3:] == [b'`', b'end', b'']\n"
      "assert b''.join(binascii.a2b_uu(l) for l in lines[1:-3]) == content\n"
      "print('ok')\n",
      content + std::string("\0SPLIT\0", 7) + mime.Bytes() + std::string("\0SPLIT\0", 7) +
          uue.Bytes());
  EXPECT_EQ(result.Output, "ok\n") << result.Errors;
  EXPECT_EQ(ReadFileBytes(path), content);

  // Adding a part does not open its file, so a missing one is noticed only on writing. The open
  // fails before any output, which leaves the stream empty.
  TIdAttachment& missing = message.Parts().Add<TIdAttachment>(dir.File("missing.bin"));
  TMemoryStream nothing;
  try {
    missing.WriteEncodedContent(nothing);
    FAIL() << "no exception";
  } catch (const EFOpenError& error) {
    EXPECT_NE(error.Message().find("\"" + dir.File("missing.bin") + "\""), std::string::npos)
        << error.Message();
  }
  EXPECT_EQ(nothing.Size(), 0);
}

TEST(TIdMIMEBoundary, StackRules) {
  TIdMIMEBoundary stack;
  EXPECT_EQ(stack.TopBoundary(), "");
  stack.PushBoundary("ABC");
  // A boundary that differs only in case from the one already there is not pushed again, and an
  // empty one is ignored, so the count stays at 1.
  stack.PushBoundary("abc");
  stack.PushBoundary("");
  EXPECT_EQ(stack.Count(), 1);
  stack.PushBoundary("next");
  EXPECT_EQ(stack.TopBoundary(), "next");
  stack.PopBoundary();
  EXPECT_EQ(stack.TopBoundary(), "ABC");
  stack.ClearBoundaries();
  try {
    // Popping an empty stack is an error, although asking for its top just gives an empty text.
    stack.PopBoundary();
    FAIL() << "no exception";
  } catch (const EStringListError& error) {
    EXPECT_STREQ(error.what(), "List index out of bounds (0)");
  }
}

TEST(TIdMIMEBoundary, BoundaryFromContentType) {
  struct Case {
    const char* contentType;
    const char* boundary;
  };
  // The boundary comes back in capitals whatever its case in the header. Without quotes it ends at
  // the semicolon, and with an unclosed quote it runs to the end of the text. A missing or empty
  // parameter gives an empty result.
  const Case cases[] = {
      {"multipart/mixed; boundary=\"a1b2\"; charset=x", "A1B2"},
      {"multipart/mixed; boundary=a1b2; charset=x", "A1B2"},
      {"multipart/mixed; BOUNDARY=\"unclosed", "UNCLOSED"},
      {"multipart/mixed; boundary=", ""},
      {"text/plain", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TIdMIMEBoundary::BoundaryFromContentType(c.contentType), c.boundary) << c.contentType;
  }
}
