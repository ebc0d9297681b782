/*
 * Runs the SMTP client against a scripted server and checks login, message size and envelope
 * sender by the lines that server received; one test parses EHLO lines directly. A test first
 * queues the expected client lines with their replies, starts the peer, then connects and sends.
 * The client's EHLO and RSET come first, so a login, or MAIL FROM where there is none, stands at
 * index 2 of the peer's lines. The login takes place within SendMail, not while connecting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coders/IdCoderMIME.h"
#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "net/IdRFCReply.h"
#include "sasl/IdSASL.h"
#include "smtp/IdSMTPCapabilities.h"
#include "tests/smtp/SmtpTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using TLines = std::vector<std::string>;

std::string Base64(const std::string& text) {
  return TIdEncoder::EncodeText<TIdEncoderMIME>(text);
}

// The greeting, an EHLO reply with the given extension lines, and the
// answer to RSET.
TScriptedPeer& Announce(TScriptedPeer& peer, const TLines& extensions) {
  std::string reply = "250-mail.test\r\n";
  for (size_t i = 0; i < extensions.size(); ++i) {
    // A hyphen after the code says more lines follow, a space marks the last: {"A", "B"} gives
    // "250-A" and "250 B" after the host line.
    reply += (i + 1 < extensions.size() ? "250-" : "250 ") + extensions[i] + "\r\n";
  }
  // With no extensions the host line is itself the last one and needs the space.
  if (extensions.empty()) reply = "250 mail.test\r\n";
  // Returns the same peer, so a test chains its login turns and the transaction onto it before
  // Start.
  return Greet(peer, reply).ExpectLine().Send("250 reset\r\n");
}

// MAIL FROM, one RCPT TO, DATA, the text and the verdict.
TScriptedPeer& Transaction(TScriptedPeer& peer) {
  peer.ExpectLine().Send("250 ok\r\n").ExpectLine().Send("250 ok\r\n");
  // The message text up to the lone dot is one entry in the peer's lines. Without a login, MAIL is
  // entry 2, RCPT 3, DATA 4 and the text 5.
  return peer.ExpectLine().Send("354 go on\r\n").ExpectUntil("\r\n.\r\n").Send("250 queued\r\n");
}

// The password doubles as the token for XOAUTH2. Tests that need no login take their client from
// SmtpFor directly.
std::unique_ptr<TIdSMTP> LoginClient(const TScriptedPeer& peer, TIdSMTPAuthMechanism mechanism,
                                     const std::string& password = "s3cret") {
  auto smtp = SmtpFor(peer);
  smtp->SetAuthenticationType(atMechanism);
  smtp->SetAuthMechanism(mechanism);
  smtp->SetUsername("user");
  smtp->SetPassword(password);
  return smtp;
}

void Address(TIdMessage& message) {
  message.From().SetText("me@example.org");
  // One recipient, to match the single RCPT TO that Transaction answers.
  message.Recipients().SetAddressListText("a@example.org");
  message.SetBody({"text"});
}

class LoginTest : public testing::Test {
 protected:
  LoginTest() { RegisterMessageEncoders(); }

  // New for each test but shared by the cases within one, so Address must leave it with the same
  // single recipient each time it runs.
  TIdMessage message;
};

}  // namespace

// Keywords match in any case, and the form "AUTH=" adds to the same list as "AUTH ": LOGIN PLAIN
// followed by LOGIN CRAM-MD5 gives LOGIN, PLAIN, CRAM-MD5, with the repeat dropped.
TEST(SMTPCapabilities, KeywordsWithTheirParameters) {
  TIdSMTPCapabilities capabilities;
  TStringList lines;
  lines.SetText("mail.test greets you\r\nsize 1000\r\nAUTH LOGIN PLAIN\r\nAUTH=LOGIN CRAM-MD5\r\n"
                "8BITMIME\r\nSTARTTLS\r\n");
  capabilities.Parse(lines);
  EXPECT_TRUE(capabilities.Has("starttls"));
  EXPECT_TRUE(capabilities.Has("8BITMIME"));
  EXPECT_FALSE(capabilities.Has("PIPELINING"));
  EXPECT_EQ(capabilities.Parameters("AUTH"), (TLines{"LOGIN", "PLAIN", "CRAM-MD5"}));
  EXPECT_EQ(capabilities.Parameters("PIPELINING"), TLines{});
  EXPECT_EQ(capabilities.SizeLimit(), 1000);

  // No value means SIZE was not announced; 0 means it was announced without a usable limit. A
  // word, a negative number and one too large for 64 bits all count as 0.
  const std::pair<std::string, std::optional<int64_t>> sizes[] = {
      {"SIZE", 0}, {"SIZE 0", 0}, {"SIZE 35882577", 35882577}, {"SIZE lots", 0},
      {"SIZE -5", 0}, {"SIZE 99999999999999999999999", 0}, {"8BITMIME", std::nullopt}};
  for (const auto& [line, limit] : sizes) {
    lines.SetText(line);
    // The same object is parsed again for each row, so Parse must forget the previous reply;
    // otherwise the last row would still report a SIZE.
    capabilities.Parse(lines);
    EXPECT_EQ(capabilities.SizeLimit(), limit) << line;
  }
}

TEST_F(LoginTest, EachMechanismSendsItsExchangeBeforeMailFrom) {
  // The length is given because the text begins with a NUL, at which a plain C string would end: 1
  // + 4 + 1 + 6 = 12.
  const std::string plain = Base64(std::string("\0user\0s3cret", 12));
  const std::string challenge = Base64("<1.2@mail.test>");
  const struct {
    // The amAuto rows fix the order of preference: CRAM-MD5 if offered, then PLAIN, then LOGIN. A
    // mechanism asked for by name is used even where amAuto would take another.
    TIdSMTPAuthMechanism mechanism;
    std::string offered;
    // A bar separates the turns. Their number must equal that of loginLines, or the replies queued
    // by Transaction would answer the wrong commands.
    std::string serverTurns;  // replies to the login lines, in order
    TLines loginLines;
  } cases[] = {
      {amAuto, "AUTH LOGIN PLAIN CRAM-MD5", "334 " + challenge + "\r\n|235 ok\r\n",
       {"AUTH CRAM-MD5\r\n", SASLCramMD5Response("user", "s3cret", challenge) + "\r\n"}},
      {amAuto, "AUTH LOGIN PLAIN", "235 ok\r\n", {"AUTH PLAIN " + plain + "\r\n"}},
      {amAuto, "AUTH LOGIN", "334 VXNlcm5hbWU6\r\n|334 UGFzc3dvcmQ6\r\n|235 ok\r\n",
       {"AUTH LOGIN\r\n", Base64("user") + "\r\n", Base64("s3cret") + "\r\n"}},
      {amLogin, "AUTH PLAIN LOGIN CRAM-MD5", "334 VXNlcm5hbWU6\r\n|334 UGFzc3dvcmQ6\r\n|235 ok\r\n",
       {"AUTH LOGIN\r\n", Base64("user") + "\r\n", Base64("s3cret") + "\r\n"}},
      {amPlain, "AUTH=PLAIN", "235 ok\r\n", {"AUTH PLAIN " + plain + "\r\n"}},
      {amXOAuth2, "AUTH PLAIN XOAUTH2", "235 ok\r\n",
       {"AUTH XOAUTH2 " + SASLXOAuth2Response("user", "s3cret") + "\r\n"}},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    Announce(peer, {c.offered});
    std::string turns = c.serverTurns;
    // Each piece before a bar becomes one client line awaited and one reply. The last piece has no
    // bar and is queued after the loop, so the three replies of AUTH LOGIN make two rounds here
    // and one below.
    for (size_t bar; (bar = turns.find('|')) != std::string::npos; turns.erase(0, bar + 1)) {
      peer.ExpectLine().Send(turns.substr(0, bar));
    }
    peer.ExpectLine().Send(turns);
    Transaction(peer).Start();
    auto smtp = LoginClient(peer, c.mechanism);
    smtp->OpenConnection();
    EXPECT_TRUE(smtp->IsAuthSchemeAvailable(atMechanism)) << c.offered;
    Address(message);
    smtp->SendMail(message);
    EXPECT_TRUE(smtp->LoginDone());
    // The peer's lines are read only once its script has run to the end.
    ASSERT_TRUE(peer.WaitDone()) << c.offered << ": " << peer.Error();
    const TLines lines = peer.Lines();
    // Skips EHLO and RSET.
    TLines login(lines.begin() + 2, lines.begin() + 2 + static_cast<long>(c.loginLines.size()));
    EXPECT_EQ(login, c.loginLines) << c.offered;
    // MAIL FROM directly after the expected lines shows that the login sent nothing more. It
    // carries no SIZE because the server announced none.
    EXPECT_EQ(lines[2 + c.loginLines.size()], "MAIL FROM:<me@example.org>\r\n") << c.offered;
  }
}

// With a token of 600 the response is 624 bytes, or 832 in Base64, which would push the AUTH line
// past SMTP's 512-byte limit for a command. The mechanism is therefore named alone, and the
// response follows the server's empty 334.
TEST_F(LoginTest, ALongInitialResponseGoesInAnswerToTheChallenge) {
  const std::string token(600, 't');
  TScriptedPeer peer;
  Announce(peer, {"AUTH XOAUTH2"}).ExpectLine().Send("334 \r\n").ExpectLine().Send("235 ok\r\n");
  Transaction(peer).Start();
  auto smtp = LoginClient(peer, amXOAuth2, token);
  smtp->OpenConnection();
  Address(message);
  smtp->SendMail(message);
  ASSERT_TRUE(peer.WaitDone()) << peer.Error();
  EXPECT_EQ(peer.Lines()[2], "AUTH XOAUTH2\r\n");
  EXPECT_EQ(peer.Lines()[3], SASLXOAuth2Response("user", token) + "\r\n");
}

TEST_F(LoginTest, ALoginThatCannotHappenFailsBeforeMailFrom) {
  const struct {
    std::string name;
    TIdSMTPAuthMechanism mechanism;
    TLines extensions;
    std::string serverTurns;  // after the first login line; empty: no AUTH expected
    // A part of the error text, looked for anywhere in it.
    std::string shown;
  } cases[] = {
      {"nothing usable", amAuto, {"AUTH GSSAPI NTLM"}, "",
       "The server offers no login method Hongyan can use (offered: GSSAPI, NTLM)."},
      {"no AUTH at all", amAuto, {"SIZE 100"}, "",
       "The server offers no login method Hongyan can use (offered: none)."},
      {"asked for, not announced", amCramMD5, {"AUTH PLAIN LOGIN"}, "",
       "The server does not offer the login method CRAM-MD5 (offered: PLAIN, LOGIN)."},
      {"XOAUTH2 never chosen by itself", amAuto, {"AUTH XOAUTH2"}, "",
       "(offered: XOAUTH2)"},
      {"refused", amPlain, {"AUTH PLAIN"}, "535 5.7.8 Authentication credentials invalid\r\n",
       "Authentication credentials invalid"},
      {"XOAUTH2 error", amXOAuth2, {"AUTH XOAUTH2"},
       "334 eyJzdGF0dXMiOiI0MDEifQ==\r\n|535 5.7.8 Username and Password not accepted\r\n",
       "Username and Password not accepted"},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    Announce(peer, c.extensions);
    std::string turns = c.serverTurns;
    // In the XOAUTH2 error case the 334 is not yet the refusal: the client has to send another
    // line before the 535 arrives, and it is the text of the 535 that must be shown.
    for (size_t bar; (bar = turns.find('|')) != std::string::npos; turns.erase(0, bar + 1)) {
      peer.ExpectLine().Send(turns.substr(0, bar));
    }
    if (!turns.empty()) peer.ExpectLine().Send(turns);
    peer.Start();
    auto smtp = LoginClient(peer, c.mechanism);
    smtp->OpenConnection();
    Address(message);
    try {
      smtp->SendMail(message);
      // Records the failure without throwing, so the connection is still closed below.
      ADD_FAILURE() << c.name << ": sent";
    } catch (const EIdException& error) {
      EXPECT_NE(std::string(error.what()).find(c.shown), std::string::npos)
          << c.name << ": " << error.what();
      // Holds also where the client gave up without sending AUTH: the error names the step that
      // failed.
      EXPECT_EQ(RefusedCommand(error), "AUTH") << c.name;
      // Without server turns the client itself found no usable method, which has its own error
      // type.
      if (c.serverTurns.empty()) {
        EXPECT_NE(dynamic_cast<const EIdSMTPLoginError*>(&error), nullptr) << c.name;
      }
    }
    EXPECT_FALSE(smtp->LoginDone()) << c.name;
    ASSERT_TRUE(peer.WaitDone()) << c.name;
    smtp->CloseConnection();
    // Waits for the close so that Received holds everything the client sent, including anything
    // after the failure.
    ASSERT_TRUE(peer.WaitClientClosed());
    const std::string received = peer.Received();
    EXPECT_EQ(received.find("MAIL FROM"), std::string::npos) << c.name;
    // AUTH must have been sent exactly in those cases where the script answers it.
    EXPECT_EQ(received.find("AUTH") != std::string::npos, !c.serverTurns.empty()) << c.name;
  }
}

// The mechanism's name and the server's challenges stay readable, while whatever the client sends
// as credentials becomes "(hidden)", whether on the AUTH line or on a line of its own.
TEST_F(LoginTest, TheTraceShowsTheDialogueWithoutSecretsOrText) {
  const std::string password = "pa55word";
  const std::string challenge = Base64("<1.2@mail.test>");
  const struct {
    TIdSMTPAuthMechanism mechanism;
    std::string serverTurns;
    TLines loginTrace;
  } cases[] = {
      {amPlain, "235 ok\r\n", {"C: AUTH PLAIN (hidden)", "S: 235 ok"}},
      {amLogin, "334 VXNlcm5hbWU6\r\n|334 UGFzc3dvcmQ6\r\n|235 ok\r\n",
       {"C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: (hidden)", "S: 334 UGFzc3dvcmQ6", "C: (hidden)",
        "S: 235 ok"}},
      {amCramMD5, "334 " + challenge + "\r\n|235 ok\r\n",
       {"C: AUTH CRAM-MD5", "S: 334 " + challenge, "C: (hidden)", "S: 235 ok"}},
      {amXOAuth2, "235 ok\r\n", {"C: AUTH XOAUTH2 (hidden)", "S: 235 ok"}},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    Announce(peer, {"AUTH PLAIN LOGIN CRAM-MD5 XOAUTH2", "SIZE"});
    std::string turns = c.serverTurns;
    for (size_t bar; (bar = turns.find('|')) != std::string::npos; turns.erase(0, bar + 1)) {
      peer.ExpectLine().Send(turns.substr(0, bar));
    }
    peer.ExpectLine().Send(turns);
    // QUIT is part of this script because the trace is checked down to the goodbye.
    Transaction(peer).ExpectLine().Send("221 bye\r\n").Start();
    auto smtp = LoginClient(peer, c.mechanism, password);
    TLines trace;
    // Set before connecting, so that the greeting is the first line traced.
    smtp->SetOnTrace([&](const std::string& line) { trace.push_back(line); });
    smtp->OpenConnection();
    Address(message);
    // Comes after Address, which sets a body of its own.
    message.SetBody({"the secret text of the message"});
    smtp->SendMail(message);
    // Must come before WaitDone here: the script ends only when it has received QUIT.
    smtp->CloseConnection();
    ASSERT_TRUE(peer.WaitDone()) << peer.Error();

    TLines expected = {"S: 220 ready", "C: EHLO client.test", "S: 250-mail.test",
                       "S: 250-AUTH PLAIN LOGIN CRAM-MD5 XOAUTH2", "S: 250 SIZE", "C: RSET",
                       "S: 250 reset"};
    expected.insert(expected.end(), c.loginTrace.begin(), c.loginTrace.end());
    // Guards the range taken on the next line, which would otherwise run past the end of a short
    // trace.
    ASSERT_GT(trace.size(), expected.size());
    EXPECT_EQ(TLines(trace.begin(), trace.begin() + static_cast<long>(expected.size())), expected);
    std::string whole;
    for (const std::string& line : trace) whole += line + "\n";
    // The whole text is traced as one placeholder line, followed by the final dot.
    EXPECT_NE(whole.find("C: (message text)\nC: .\nS: 250 queued\nC: QUIT\nS: 221 bye\n"),
              std::string::npos)
        << whole;
    // The password is looked for in clear, in Base64 as AUTH LOGIN sends it, and inside the PLAIN
    // response, where the length 6 keeps both NULs around "user".
    for (const std::string& secret :
         {password, Base64(password), Base64(std::string("\0user\0", 6) + password),
          std::string("the secret text")}) {
      EXPECT_EQ(whole.find(secret), std::string::npos) << secret << "\n" << whole;
    }
  }
}

TEST_F(LoginTest, SizeIsAnnouncedAndAnOversizedMessageStopsBeforeMailFrom) {
  TTempDir dir;
  // At 300000 bytes the attachment alone is well over the limit of 100000 used in the second half.
  WriteFileBytes(dir.File("a.bin"), RandomBytes(300000, 4));
  message.Parts().Add<TIdText>(TStringList{});
  message.Parts().Add<TIdAttachment>(dir.File("a.bin"));
  Address(message);
  // Kept outside the blocks because the second half expects the error to quote the same estimate
  // for the same message.
  int64_t announced = 0;
  std::string written;
  {
    // No limit: the estimate goes with MAIL FROM, close above what is sent.
    TScriptedPeer peer;
    Announce(peer, {"SIZE"});
    Transaction(peer).Start();
    auto smtp = SmtpFor(peer);
    smtp->OpenConnection();
    smtp->SendMail(message);
    ASSERT_TRUE(peer.WaitDone());
    const std::string mailFrom = peer.Lines()[2];
    ASSERT_EQ(mailFrom.rfind("MAIL FROM:<me@example.org> SIZE=", 0), 0u) << mailFrom;
    announced = std::stoll(mailFrom.substr(32));
    written = peer.Lines()[5];
    // The estimate may not fall below what is sent, or a message could pass the check and still
    // exceed the server's limit. It may be at most a twentieth too high: 420000 for 400000 bytes.
    EXPECT_GE(announced, static_cast<int64_t>(written.size()));
    EXPECT_LE(announced, static_cast<int64_t>(written.size()) * 21 / 20);
  }
  {
    TScriptedPeer peer;
    // The script ends after RSET, since no MAIL FROM is to follow.
    Announce(peer, {"SIZE 100000"}).Start();
    auto smtp = SmtpFor(peer);
    smtp->OpenConnection();
    try {
      smtp->SendMail(message);
      ADD_FAILURE() << "sent";
    } catch (const EIdSMTPMessageTooLarge& error) {
      const std::string text = error.what();
      EXPECT_NE(text.find(std::to_string(announced) + " bytes"), std::string::npos) << text;
      EXPECT_NE(text.find("100000 bytes"), std::string::npos) << text;
    }
    // Refusing the message leaves the session open, and it still ends with an ordinary QUIT.
    EXPECT_TRUE(smtp->IsConnected());
    smtp->CloseConnection();
    ASSERT_TRUE(peer.WaitClientClosed());
    EXPECT_EQ(peer.Received(), "EHLO client.test\r\nRSET\r\nQUIT\r\n");
  }
}

TEST_F(LoginTest, TheEnvelopeSenderMayDifferFromTheFromHeader) {
  TScriptedPeer peer;
  Announce(peer, {});
  Transaction(peer).Start();
  auto smtp = SmtpFor(peer);
  smtp->SetEnvelopeFrom("bounces+123@lists.example.org");
  smtp->OpenConnection();
  Address(message);
  smtp->SendMail(message);
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Lines()[2], "MAIL FROM:<bounces+123@lists.example.org>\r\n");
  // The envelope address replaces the sender in MAIL FROM only; the header in the text keeps the
  // message's own From.
  EXPECT_NE(peer.Lines()[5].find("From: me@example.org\r\n"), std::string::npos);

  // An address that would close the brackets early adds nothing to MAIL.
  TScriptedPeer hostile;
  Announce(hostile, {}).Start();
  auto client = SmtpFor(hostile);
  client->SetEnvelopeFrom("a@example.org> SIZE=1");
  client->OpenConnection();
  // The setter and the connection both succeed, and the address is refused in SendMail. The
  // transcript below shows that this happens before any MAIL line goes out.
  EXPECT_THROW(client->SendMail(message), EIdSMTPBadAddress);
  client->CloseConnection();
  ASSERT_TRUE(hostile.WaitClientClosed());
  EXPECT_EQ(hostile.Received(), "EHLO client.test\r\nRSET\r\nQUIT\r\n");
}
