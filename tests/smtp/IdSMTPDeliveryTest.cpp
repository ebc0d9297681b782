/*
 * Sends composed messages through a real SMTP session and lets Python's email parser judge what
 * the server received. Compose fills the message from the typed fields, and CheckScript turns the
 * same fields and file paths into a Python script that compares them with the parsed message. One
 * connection carries several messages, and the server's records are read after it is closed. A
 * second test counts the logins of such a session.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "platform/CodePageConversion.h"
#include "smtp/IdSMTP.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/writer/WriterTestSupport.h"

namespace {

// A Python bytes literal of any bytes.
std::string PyBytes(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string literal = "b'";
  for (const char c : bytes) {
    // char may be signed, and a negative value would index outside kHex. Byte 0xB4 gives digits 11
    // and 4, written \xb4.
    const auto byte = static_cast<unsigned char>(c);
    // Each byte is escaped, so quotes and backslashes need no special case: a' becomes
    // b'\x61\x27'.
    literal += "\\x";
    literal += kHex[byte >> 4];
    literal += kHex[byte & 15];
  }
  return literal + "'";
}

// The typed fields must be Big5, since the check script decodes them with that charset.
std::string Big5(const std::string& utf8) {
  return Utf8ToCodePage(utf8, TCodePage::cpBig5);
}

// The strings hold Big5 bytes, not UTF-8.
struct TTyped {
  std::string subject;
  std::string from;
  std::string to;
  TStringList lines;
};

// Fills the message as the compose window does: cleared, the typed
// fields, an HTML content type, the text as Body and as two text parts,
// one attachment per file.
void Compose(TIdMessage& message, const TTyped& typed, const std::vector<std::string>& files) {
  // The caller uses one message object again and again; without clearing, the second message would
  // carry four text parts instead of two.
  message.ClearMessage();
  message.SetSubject(typed.subject);
  message.From().SetText(typed.from);
  message.Recipients().SetAddressListText(typed.to);
  message.SetContentType("text/html");
  message.Parts().Add<TIdText>(typed.lines);
  message.Parts().Add<TIdText>(typed.lines);
  // The same text a third time, yet the check wants exactly two text/plain parts, so Body must not
  // be sent as another one.
  message.SetBody(typed.lines);
  // The check pairs attachments with files by position, so this order must hold.
  for (const std::string& file : files) message.Parts().Add<TIdAttachment>(file);
}

// Python code that fails unless the parsed message shows what was typed
// and carries every file intact.
std::string CheckScript(const TTyped& typed, const std::vector<std::string>& files) {
  // Builds a Python list literal. The comma after the last item is valid there, and no lines give
  // [].
  std::string lines = "[";
  for (const std::string& line : typed.lines) lines += PyBytes(line) + ".decode('big5'),";
  lines += "]";
  std::string paths = "[";
  for (const std::string& file : files) paths += PyBytes(file) + ".decode(),";
  paths += "]";
  // The script uses msg and sys without defining them, so whatever runs it must provide both.
  // Sender and recipients are written out in it, and a change to those typed fields needs the same
  // change here. The first mismatch exits, so "ok" is printed only when every check held. The
  // attachment count is checked before zip, which would silently stop at the shorter list.
  return "import os\n"
         "def check(what, got, want):\n"
         "    if got != want:\n"
         "        print('%s: %r != %r' % (what, got, want)); sys.exit(1)\n"
         "check('subject', str(msg['Subject']), " +
         PyBytes(typed.subject) +
         ".decode('big5'))\n"
         "sender = msg['From'].addresses[0]\n"
         "check('from name', sender.display_name, '王小明')\n"
         "check('from address', sender.addr_spec, 'me@example.org')\n"
         "check('to', [(a.display_name, a.addr_spec) for a in msg['To'].addresses],\n"
         "      [('陳大文', 'chan@example.org'), ('', 'lee@example.org')])\n"
         "lines = " +
         lines +
         "\n"
         "texts = [p for p in msg.walk() if p.get_content_type() == 'text/plain']\n"
         "check('text parts', len(texts), 2)\n"
         "for text in texts:\n"
         "    check('charset', text.get_content_charset(), 'big5')\n"
         // Beside the attachments each text part is followed by an empty
         // line of the layout, so empty lines at the end are not compared.
         "    check('text', text.get_content().rstrip('\\r\\n').split('\\r\\n'), lines)\n"
         "paths = " +
         paths +
         "\n"
         "attachments = list(msg.iter_attachments())\n"
         "check('attachments', len(attachments), len(paths))\n"
         "for part, path in zip(attachments, paths):\n"
         "    check('name', part.get_filename(), os.path.basename(path))\n"
         "    data = open(path, 'rb').read()\n"
         "    got = part.get_content()\n"
         "    if got != data:\n"
         "        print('content of %s differs: %d bytes, not %d' % (path, len(got), len(data)))\n"
         "        sys.exit(1)\n"
         "print('ok')\n";
}

}  // namespace

TEST(SmtpDelivery, MessagesOfTheComposeWindowArriveIntact) {
  // Big5 must be the current code page while the messages are composed and sent, because the check
  // expects that charset on both text parts.
  TLocaleScope locale(kTaiwan);
  RegisterMessageEncoders();
  TTempDir dir;
  const auto file = [&](const std::string& name, const std::string& bytes) {
    WriteFileBytes(dir.File(name), bytes);
    return dir.File(name);
  };
  const std::string empty = file("empty.bin", "");
  const std::string one = file("one.bin", "\xFF");
  // 57 bytes fill one Base64 line of 76 characters (57 / 3 * 4); the 58th below starts a second
  // line of four.
  const std::string line = file("line57.bin", RandomBytes(57, 2));
  const std::string lineAndOne = file("line58.bin", RandomBytes(58, 3));
  // 3 MiB, or 3,145,728 bytes, which Base64 turns into 4,194,304 characters before line breaks.
  const std::string big = file("random.bin", RandomBytes(3 << 20, 4));
  // Lines starting with a dot, and a last dot without a line end, would be damaged or would end
  // the transfer early if the dot rule went wrong.
  const std::string dots = file("dots.txt", ".\r\n..\r\n.hidden\r\n. \r\nend\r\n.");

  // The lines cover a lone dot, a leading dot, an empty line, a line long enough to be wrapped,
  // and "=" with spaces at the end.
  const TTyped typed{
      Big5("測試郵件：附件與中文主旨"),
      Big5("王小明 <me@example.org>"),
      Big5("陳大文 <chan@example.org>, lee@example.org"),
      {Big5("你好，這是第一行。"), ".", Big5(".以點開始的行"), "",
       Big5("一行很長的中文文字，") + std::string(40, 'x') + Big5("，要用軟換行分開。"),
       "a = b ? c_d  ", "last"}};
  // From no attachment to three; the third message carries the same file twice, so equal names
  // must not merge.
  const std::vector<std::vector<std::string>> messages = {
      {}, {dots}, {big, lineAndOne, big}, {empty, one, line}};

  TTestSmtpServer server;
  TIdSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(server.Port());
  smtp.SetMailAgent("Hongyan");
  smtp.OpenConnection();
  TIdMessage message;
  for (const auto& files : messages) {
    Compose(message, typed, files);
    smtp.SendMail(message);
  }
  smtp.CloseConnection();

  const auto received = server.Messages();
  // The loop indexes the received messages by the sent ones, so a missing message must stop the
  // test here.
  ASSERT_EQ(received.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    // The envelope has bare addresses, while the display names are checked in the headers.
    EXPECT_EQ(received[i].MailFrom, "me@example.org");
    EXPECT_EQ(received[i].RcptTos,
              (std::vector<std::string>{"chan@example.org", "lee@example.org"}));
    const TPythonResult result = RunEmailCheck(CheckScript(typed, messages[i]), received[i].Data);
    // A script that crashes prints no "ok" and fails here too, with Python's error text in the
    // output.
    EXPECT_EQ(result.Output, "ok\n") << "message " << i << ": " << result.Errors;
  }
}

TEST(SmtpDelivery, LogsInOnceForTwoMessages) {
  RegisterMessageEncoders();
  TTestSmtpServer server({.Credentials = "alice:pw"});
  TIdSMTP smtp;
  smtp.SetHost("127.0.0.1");
  smtp.SetPort(server.Port());
  smtp.SetAuthenticationType(atLogin);
  smtp.SetUsername("alice");
  smtp.SetPassword("pw");
  smtp.OpenConnection();
  TIdMessage message;
  message.From().SetText("alice@example.org");
  message.Recipients().SetAddressListText("bob@example.org");
  message.SetBody({"hi"});
  smtp.SendMail(message);
  // No explicit PerformLogin call is made: sending logs in when needed, and the second send must
  // find that already done.
  smtp.SendMail(message);
  smtp.CloseConnection();
  EXPECT_EQ(server.Messages().size(), 2u);
  int logins = 0;
  // Each comparison adds 0 or 1. Only the whole command counts, so the lines with user name and
  // password are left out.
  for (const std::string& command : server.Commands()) logins += command == "AUTH LOGIN";
  EXPECT_EQ(logins, 1);
}
