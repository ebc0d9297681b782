// What the project's own writer produces reads back to the same fields,
// text and attachment bytes, in every layout, charset and attachment
// encoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePageConversion.h"
#include "tests/reader/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/writer/WriterTestSupport.h"
#include "writer/IdMessageClient.h"

namespace {

using TLines = std::vector<std::string>;

enum TLayout {
  lyBody,             // the message's own body, no parts
  lyTextParts,        // two text parts: alternative
  lyTextAndFiles,     // two text parts and attachments: mixed
  lyRelated,          // body and an attachment with a Content-ID
  lyBodyAndBlocks,    // body with uu/xx blocks, no MIME
};

struct TRoundTrip {
  const char* what;
  TSystemLocale locale;
  TLayout layout;
  std::string attachmentEncoding;  // "MIME", "UUE", "XXE"
};

// The message as a server delivers it: the dot rule of the transfer undone.
std::string AsDelivered(const std::string& wire) {
  std::string delivered;
  for (size_t start = 0; start < wire.size();) {
    const size_t end = wire.find("\r\n", start);
    const size_t next = end == std::string::npos ? wire.size() : end + 2;
    delivered.append(wire, start + (wire.compare(start, 2, "..") == 0 ? 1 : 0),
                     next - start - (wire.compare(start, 2, "..") == 0 ? 1 : 0));
    start = next;
  }
  return delivered;
}

std::string Joined(const TLines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(ReaderRoundTripTest, WhatTheWriterWritesReadsBack) {
  const TRoundTrip cases[] = {
      {"Big5 body", kTaiwan, lyBody, "MIME"},
      {"Big5 alternative", kTaiwan, lyTextParts, "MIME"},
      {"Big5 mixed", kTaiwan, lyTextAndFiles, "MIME"},
      {"GBK mixed", kPrc, lyTextAndFiles, "MIME"},
      {"Japanese mixed", kJapan, lyTextAndFiles, "MIME"},
      {"Western mixed", kWestern, lyTextAndFiles, "MIME"},
      {"UTF-8 mixed", kUtf8, lyTextAndFiles, "MIME"},
      {"related", kTaiwan, lyRelated, "MIME"},
      {"uuencoded", kTaiwan, lyBodyAndBlocks, "UUE"},
      {"xxencoded", kWestern, lyBodyAndBlocks, "XXE"},
  };
  RegisterMessageEncoders();
  TTempDir dir;
  for (const TRoundTrip& c : cases) {
    SCOPED_TRACE(c.what);
    TLocaleScope locale(c.locale);
    const TCodePage codePage = c.locale.CodePage;
    const bool western = codePage == TCodePage::cpWestern;
    const std::string subject = western ? "Grüße, a subject" : "測試主旨 test";
    const std::string name = western ? "Jürgen" : "寄件人";
    const TLines text = western ? TLines{"Grüße", ".dot line", "=equals", ""}
                                : TLines{"第一行", ".dot line", "=equals", "最後"};
    const std::string fileName = western ? "résumé.bin" : "附件 資料.bin";

    TIdMessage message;
    message.SetSubject(Utf8ToCodePage(subject, codePage));
    message.From().SetName(Utf8ToCodePage(name, codePage));
    message.From().SetAddress("from@example.com");
    message.Recipients().Add().SetAddress("to@example.com");
    message.CCList().Add().SetText("Cc Person <cc@example.com>");
    TStringList lines;
    for (const std::string& line : text) lines.Add(Utf8ToCodePage(line, codePage));

    std::vector<std::string> files;
    auto attach = [&](const std::string& bytes) -> TIdAttachment& {
      const std::string path = dir.File("file" + std::to_string(files.size()));
      WriteFileBytes(path, bytes);
      files.push_back(bytes);
      TIdAttachment& attachment = message.Parts().Add<TIdAttachment>(path);
      attachment.SetAttachmentName(Utf8ToCodePage(fileName, codePage));
      return attachment;
    };
    if (c.layout == lyBodyAndBlocks) {
      message.SetEncoding(meUU);
      message.SetAttachmentEncoding(c.attachmentEncoding);
    }
    switch (c.layout) {
      case lyBody:
      case lyBodyAndBlocks:
        message.SetBody(lines);
        break;
      case lyRelated:
        message.SetBody(lines);
        break;
      case lyTextParts:
      case lyTextAndFiles:
        message.Parts().Add<TIdText>(lines);
        message.Parts().Add<TIdText>(lines);
        break;
    }
    if (c.layout == lyTextAndFiles || c.layout == lyBodyAndBlocks) {
      attach(RandomBytes(1000, 3));
      attach(RandomBytes(46, 4));  // one byte past a full uu line
      attach("");
    }
    if (c.layout == lyRelated) {
      attach(RandomBytes(300, 5)).ExtraHeaders().SetHeaderValue("Content-ID", "<r1>");
    }

    TCaptureTransport transport;
    TIdMessageClient client;
    client.SetIOHandler(&transport);
    client.WriteMessage(message);
    client.SetIOHandler(nullptr);

    const TReadOutcome read = ReadMessage(AsDelivered(transport.All()), 777);
    const TIdReadResult& result = read.Result;
    EXPECT_EQ(result.Subject, subject);
    ASSERT_EQ(result.From.size(), 1u);
    EXPECT_EQ(result.From[0].Name, name);
    EXPECT_EQ(result.From[0].Address, "from@example.com");
    ASSERT_EQ(result.To.size(), 1u);
    EXPECT_EQ(result.To[0].Address, "to@example.com");
    ASSERT_EQ(result.Cc.size(), 1u);
    EXPECT_EQ(result.Cc[0].Name, "Cc Person");
    EXPECT_FALSE(result.Date.empty());

    const size_t textCount = c.layout == lyTextParts || c.layout == lyTextAndFiles ? 2 : 1;
    ASSERT_EQ(result.Texts.size(), textCount);
    for (const TIdReadText& part : result.Texts) {
      // Writers end a part with an empty line before the boundary; the
      // uu layout puts one after the body.
      std::string got = part.Text;
      while (!got.empty() && got.back() == '\n') got.pop_back();
      std::string expected = Joined(text);
      while (!expected.empty() && expected.back() == '\n') expected.pop_back();
      EXPECT_EQ(got, expected);
    }
    ASSERT_EQ(result.Attachments.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(result.Attachments[i].Name, fileName) << i;
      EXPECT_EQ(read.AttachmentBytes[i], files[i]) << i;
    }
    // Without MIME (uuencoded blocks) the writer names no charset for its
    // 8-bit text; in a MIME message every 8-bit text says its charset.
    const bool unlabelled = c.layout == lyBodyAndBlocks;
    EXPECT_EQ(result.Defects,
              unlabelled ? TIdDefects{std::string("8-bit text without a charset, read as ") +
                                      (codePage == TCodePage::cpWestern
                                           ? "WINDOWS-1252"
                                           : CodePageIconvName(codePage))}
                         : TIdDefects{});
  }
}

}  // namespace
