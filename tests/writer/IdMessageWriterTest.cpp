/*
 * Checks that a message stored in a stream has the text sent to an SMTP server, minus the dot
 * added to lines that begin with one. The first test writes one message both ways, through a
 * client into a capturing transport and directly into memory, then undoes the stuffing on the sent
 * copy and compares. The second drives the text stream alone with its dot rule off.
 */
#include <gtest/gtest.h>

#include <string>

#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "platform/Stream.h"
#include "tests/support/TestSupport.h"
#include "tests/writer/WriterTestSupport.h"
#include "writer/IdMessageClient.h"
#include "writer/IdMessageWriter.h"

namespace {

// What the server makes of the DATA text: each line's leading extra dot
// taken off.
std::string Unstuffed(const std::string& text) {
  std::string lines;
  for (const std::string& line : SplitLines(text)) {
    // Only a line that starts with two dots loses one: "..one" becomes ".one", while a single "."
    // stays. Each line gets a CR LF back, even a last one that had none, so the comparison also
    // requires the stored text to end in CR LF.
    lines += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
  }
  return lines;
}

bool EveryLineEndIsCRLF(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Both directions are checked, so a LF at the very start and a CR at the very end also fail;
    // empty text passes.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) return false;
  }
  return true;
}

}  // namespace

TEST(MessageWriter, AFileHoldsTheSMTPTextWithoutDotStuffing) {
  TLocaleScope locale(kTaiwan);
  RegisterMessageEncoders();
  TTempDir dir;
  const std::string attachment = dir.File("notes.txt");
  WriteFileBytes(attachment, std::string(5000, 'x') + "\n.\n");

  TIdMessage message;
  message.SetDate(46000.5);
  message.SetSubject("dots");
  message.From().SetText("me@example.org");
  message.Recipients().SetAddressListText("you@example.org");
  message.SetBody({".leading dot", "lone\nline feed", ".", "end"});
  message.Parts().Add<TIdText>(TStringList{".one", "two\rthree"});
  message.Parts().Add<TIdText>(TStringList{".one", "two"});
  message.Parts().Add<TIdAttachment>(attachment);

  TCaptureTransport transport;
  TIdMessageClient client;
  client.SetIOHandler(&transport);
  client.WriteMessage(message);
  client.SetIOHandler(nullptr);
  const std::string sent = transport.All();

  TMemoryStream file;
  WriteMessageText(message, file);
  const std::string& stored = file.Bytes();

  EXPECT_EQ(stored, Unstuffed(sent));
  // Without any stuffed line the equality above would prove nothing, so the two texts must differ.
  EXPECT_NE(stored, sent);
  EXPECT_NE(stored.find("\r\n.one\r\n"), std::string::npos);
  EXPECT_EQ(stored.find("\r\n..one\r\n"), std::string::npos);
  EXPECT_NE(sent.find("\r\n..one\r\n"), std::string::npos);
  EXPECT_TRUE(EveryLineEndIsCRLF(stored));
  EXPECT_NE(stored.find("two\r\nthree"), std::string::npos);
}

TEST(MessageTextStream, WithoutTheDotRuleOnlyLineEndsChange) {
  const std::pair<const char*, const char*> cases[] = {
      {".x\r\n..\r\n.\r\n", ".x\r\n..\r\n.\r\n"},
      {"a\n.b\rc\r\n", "a\r\n.b\r\nc\r\n"},
      {"no end", "no end"},
  };
  for (const auto& [input, output] : cases) {
    // Byte by byte too: a CR at the end of one write and its LF at the
    // start of the next stay one line end.
    for (const bool byteByByte : {false, true}) {
      TMemoryStream sink;
      TIdMessageTextStream text(sink, 7, TIdDotRule::drNone);
      const std::string bytes = input;
      if (byteByByte) {
        for (const char c : bytes) text.WriteText(std::string_view(&c, 1));
      } else {
        text.WriteText(bytes);
      }
      // "no end" is 6 bytes, less than the block of 7, so it reaches the sink only here.
      text.Flush();
      EXPECT_EQ(sink.Bytes(), output) << input << (byteByByte ? " byte by byte" : "");
    }
  }
}
