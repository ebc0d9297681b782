/*
 * Checks how a message is sent, command by command, against a scripted peer: the order of the
 * commands, the encoding of the text, and the state of the connection after each kind of failure.
 * The scripts count replies, so the number given to Answer depends on the recipients and always
 * starts with the reply to RSET, which opens every SendMail. A refusal by the server leaves the
 * connection open and in step. A failure while the text is being sent closes it, because the
 * server would take whatever follows as part of the message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "net/IdRFCReply.h"
#include "tests/smtp/SmtpTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using TLines = std::vector<std::string>;

// One reply per command line, for count commands.
TScriptedPeer& Answer(TScriptedPeer& peer, int count, const std::string& reply = "250 ok\r\n") {
  for (int i = 0; i < count; ++i) peer.ExpectLine().Send(reply);
  return peer;
}

// DATA with 354, the text up to the end-of-data line, then the verdict.
TScriptedPeer& Data(TScriptedPeer& peer) {
  return peer.ExpectLine().Send("354 go on\r\n").ExpectUntil("\r\n.\r\n").Send("250 queued\r\n");
}

void Address(TIdMessage& message, const std::string& from, const std::string& to) {
  message.From().SetText(from);
  message.Recipients().SetAddressListText(to);
}

// The command lines of the peer's record, the message text left out.
TLines Commands(const TLines& lines) {
  TLines commands;
  for (const std::string& line : lines) {
    // The size check comes first because size() - 5 would wrap around for a shorter line and make
    // compare throw. "DATA\r\n" has six characters and does not end in the end-of-data mark, so it
    // is kept.
    if (line.size() < 5 || line.compare(line.size() - 5, 5, "\r\n.\r\n") != 0) {
      commands.push_back(line);
    }
  }
  return commands;
}

// Counts the CRLF pairs, which equals the number of command lines as long as no message text was
// sent. "EHLO x\r\nRSET\r\n" gives 2.
size_t SplitCount(const std::string& received) {
  size_t lines = 0;
  for (size_t at = received.find("\r\n"); at != std::string::npos;
       at = received.find("\r\n", at + 2)) {
    ++lines;
  }
  return lines;
}

// Each test gets its own fixture and so an empty message; the cases of a loop inside a test share
// it.
class SendMailTest : public testing::Test {
 protected:
  SendMailTest() { RegisterMessageEncoders(); }

  TIdMessage message;
};

}  // namespace

TEST_F(SendMailTest, CommandsInOrderAndTheTextBetweenDataAndTheEnd) {
  TScriptedPeer peer;
  Greet(peer);
  peer.ExpectLine().Send("500 what reset\r\n");  // an error here does not stop it
  // For MAIL FROM and the first recipient. The 251 after it goes to the second recipient and must
  // count as accepted, like 250. The next two replies are for the Cc and Bcc recipients.
  Answer(peer, 2);
  peer.ExpectLine().Send("251 will forward\r\n");
  Answer(peer, 2);
  Data(peer).Start();
  auto smtp = SmtpFor(peer);
  smtp->SetMailAgent("Hongyan Mailer");
  smtp->OpenConnection();

  Address(message, "Me <me@example.org>", "a@example.org, b@example.org");
  message.CCList().SetAddressListText("c@example.org");
  message.BccList().SetAddressListText("hidden@example.org");
  message.SetSubject("Hello");
  // The line with a single dot would end the message if it were sent as it is. In the text below
  // it has to appear as two dots.
  message.SetBody({"line one", ".", "line three"});
  smtp->SendMail(message);

  ASSERT_TRUE(peer.WaitDone());
  const TLines lines = peer.Lines();
  EXPECT_EQ(
      Commands(lines),
      (TLines{"EHLO client.test\r\n", "RSET\r\n", "MAIL FROM:<me@example.org>\r\n",
              "RCPT TO:<a@example.org>\r\n", "RCPT TO:<b@example.org>\r\n",
              "RCPT TO:<c@example.org>\r\n", "RCPT TO:<hidden@example.org>\r\n", "DATA\r\n"}));
  const std::string text = lines.back();
  EXPECT_NE(text.find("\r\nX-Mailer: Hongyan Mailer\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nline one\r\n..\r\nline three\r\n.\r\n"), std::string::npos);
  // A Bcc recipient gets an RCPT TO but must leave no mark in the headers.
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  // The agent is written into the caller's message and stays there after sending.
  EXPECT_EQ(message.ExtraHeaders().GetHeaderValue("X-Mailer"), "Hongyan Mailer");
  EXPECT_TRUE(smtp->IsConnected());
}

TEST_F(SendMailTest, AnEmptySenderAndNoMailAgent) {
  TScriptedPeer peer;
  // Replies for RSET, MAIL FROM and the one recipient.
  Answer(Greet(peer), 3);
  Data(peer).Start();
  auto smtp = SmtpFor(peer);
  smtp->OpenConnection();
  Address(message, "", "a@example.org");
  // Without a mail agent an X-Mailer header already present is removed from the message itself,
  // not only left out of the text.
  message.ExtraHeaders().SetHeaderValue("X-Mailer", "Old");
  smtp->SendMail(message);
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Lines()[2], "MAIL FROM:<>\r\n");
  EXPECT_EQ(peer.Lines().back().find("X-Mailer"), std::string::npos);
  EXPECT_EQ(message.ExtraHeaders().IndexOfHeader("X-Mailer"), -1);
}

TEST_F(SendMailTest, RefusalsRaiseAndStopWithTheConnectionOpen) {
  const struct {
    const char* name;
    // RSET, MAIL FROM and three recipients make five replies before DATA. Three accepted replies
    // thus place the refusal on the second recipient, and the third one is never tried.
    int accepted;  // replies of 250 before the refusal
    std::string refusal;
    // The code in the exception is the server's own. For DATA that can be 250: a success code, but
    // not the 354 that allows the text to be sent.
    int code;
    std::string lastCommand;  // the end of what the peer received last
    std::string refusedCommand;
  } cases[] = {
      {"recipient refused", 3, "550 no such user\r\n", 550, "RCPT TO:<b@example.org>\r\n", "RCPT"},
      {"DATA answered 250", 5, "250 ok\r\n", 250, "DATA\r\n", "DATA"},
      {"sender refused", 1, "553 not you\r\n", 553, "MAIL FROM:<me@example.org>\r\n", "MAIL"},
      // The reply after the message text answers DATA too.
      {"message refused", 5, "", 554, "\r\n.\r\n", "DATA"},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    Answer(Greet(peer), c.accepted);
    // An empty refusal stands for a message that is refused only after its text, so DATA itself is
    // accepted with 354.
    if (c.refusal.empty()) {
      peer.ExpectLine().Send("354 go on\r\n").ExpectUntil("\r\n.\r\n").Send("554 spam\r\n");
    } else {
      peer.ExpectLine().Send(c.refusal);
    }
    peer.ExpectLine().Send("250 still here\r\n").Start();
    auto smtp = SmtpFor(peer);
    smtp->OpenConnection();
    Address(message, "me@example.org", "a@example.org, b@example.org, c@example.org");
    try {
      smtp->SendMail(message);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const EIdSMTPReplyError& error) {
      EXPECT_EQ(error.ReplyCode(), c.code) << c.name;
      EXPECT_EQ(error.Command(), c.refusedCommand) << c.name;
    }
    EXPECT_TRUE(smtp->IsConnected()) << c.name;
    // The reply to NOOP shows that the dialogue is in step. A refusal left unread would be taken
    // for its answer.
    EXPECT_EQ(smtp->SendCommand("NOOP"), 250) << c.name;
    ASSERT_TRUE(peer.WaitDone()) << c.name;
    const TLines lines = peer.Lines();
    ASSERT_GE(lines.size(), 2u);
    // NOOP is the last entry, so the one before it is where SendMail stopped. The size check above
    // keeps the unsigned subtraction from wrapping. Comparing only the end also fits the message
    // text, which is a single entry.
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(c.lastCommand)) << c.name;
  }
}

// After a refusal the dialogue is still in step: the close says QUIT and
// reads the server's answer, so the server sees a proper goodbye. A reply
// that is no reply, or one that never came, leaves it out of step: the
// close sends nothing more. An unanswered QUIT holds the close only
// briefly.
TEST_F(SendMailTest, ClosingAfterAFailureSaysQuitOnlyWhileInStep) {
  const struct {
    const char* name;
    int accepted;  // replies of 250 before the one that fails
    std::string failure;
    bool quit;
    // Only matters when a QUIT is expected; the cases that leave it out take true.
    bool quitAnswered = true;
  } cases[] = {
      {"recipient refused", 3, "550 5.1.1 no such user\r\n", true},
      {"DATA refused", 5, "554 no valid recipients\r\n", true},
      {"QUIT unanswered", 3, "550 5.1.1 no such user\r\n", true, false},
      {"garbage", 3, "\x16\x03\x01 garbage\r\n", false},
      {"silence", 3, "", false},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    Answer(Greet(peer), c.accepted);
    peer.ExpectLine().Send(c.failure);
    // A script that ends in an expected QUIT answers it, one that ends
    // otherwise does not.
    if (!c.quitAnswered) peer.ExpectLine().Sleep(0);
    peer.Start();
    auto smtp = SmtpFor(peer);
    // Limits how long the silent case waits for its missing reply.
    smtp->SetReadTimeout(300);
    smtp->OpenConnection();
    Address(message, "me@example.org", "a@example.org, b@example.org, c@example.org");
    // The base class, since a refusal, a malformed reply and a timeout are different failures.
    EXPECT_THROW(smtp->SendMail(message), EIdException) << c.name;
    EXPECT_NO_THROW(smtp->CloseConnection()) << c.name;
    EXPECT_FALSE(smtp->IsConnected()) << c.name;
    ASSERT_TRUE(peer.WaitClientClosed()) << c.name;
    const std::string received = peer.Received();
    // "QUIT\r\n" has six characters; the size check keeps the subtraction from wrapping on a
    // shorter record.
    const bool quitSent =
        received.size() >= 6 && received.compare(received.size() - 6, 6, "QUIT\r\n") == 0;
    EXPECT_EQ(quitSent, c.quit) << c.name << ": " << received;
    if (c.quit && c.quitAnswered) {
      // 221 as the last reply shows that the close waited for the server's goodbye and did not
      // just send QUIT.
      EXPECT_EQ(smtp->LastReply().NumericCode(), 221) << c.name;
    }
  }
}

TEST_F(SendMailTest, LogsInOncePerConnectionAndOnlyWhenAnnounced) {
  const std::string withLogin = "250-x\r\n250 AUTH PLAIN LOGIN\r\n";
  {
    TScriptedPeer peer;
    Greet(peer, withLogin);
    Answer(peer, 1);                                                // RSET
    // The two 334 replies answer AUTH LOGIN and the user name, and 235 answers the password.
    Answer(peer, 2, "334 go\r\n").ExpectLine().Send("235 in\r\n");  // AUTH LOGIN
    Answer(peer, 2);
    Data(peer);
    // RSET, MAIL FROM and the recipient of the second message. The script has no turn for another
    // login, so a repeated AUTH would get the wrong reply.
    Answer(peer, 3);
    Data(peer).Start();
    auto smtp = SmtpFor(peer);
    smtp->SetAuthenticationType(atLogin);
    smtp->SetUsername("u");
    smtp->SetPassword("p");
    smtp->OpenConnection();
    Address(message, "me@example.org", "a@example.org");
    smtp->SendMail(message);
    EXPECT_TRUE(smtp->LoginDone());
    smtp->SendMail(message);
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(Commands(peer.Lines()),
              (TLines{"EHLO client.test\r\n", "RSET\r\n", "AUTH LOGIN\r\n", "dQ==\r\n", "cA==\r\n",
                      "MAIL FROM:<me@example.org>\r\n", "RCPT TO:<a@example.org>\r\n", "DATA\r\n",
                      "RSET\r\n", "MAIL FROM:<me@example.org>\r\n", "RCPT TO:<a@example.org>\r\n",
                      "DATA\r\n"}));
  }
  {
    // EHLO refused, HELO taken: nothing announced, so no AUTH.
    TScriptedPeer peer;
    Greet(peer, "502 no\r\n").ExpectLine().Send("250 hi\r\n");
    Answer(peer, 3);
    Data(peer).Start();
    auto smtp = SmtpFor(peer);
    // With atLogin a server that announces no AUTH is not an error and the mail goes out without a
    // login. With atMechanism the same situation makes SendMail fail.
    smtp->SetAuthenticationType(atLogin);
    smtp->OpenConnection();
    Address(message, "me@example.org", "a@example.org");
    smtp->SendMail(message);
    ASSERT_TRUE(peer.WaitDone());
    // EHLO and HELO take the first two entries, so RSET is the third here.
    EXPECT_EQ(Commands(peer.Lines())[2], "RSET\r\n");
    EXPECT_EQ(Commands(peer.Lines())[3], "MAIL FROM:<me@example.org>\r\n");
  }
}

TEST_F(SendMailTest, AFailedMessageClosesTheConnectionInsteadOfEndingTheData) {
  TTempDir dir;
  TScriptedPeer peer;
  Answer(Greet(peer), 3);
  peer.ExpectLine().Send("354 go on\r\n").Start();
  auto smtp = SmtpFor(peer);
  smtp->SetAuthenticationType(atNone);
  smtp->OpenConnection();
  Address(message, "me@example.org", "a@example.org");
  message.SetBody({"text"});
  // The path names a file that was never written. The error comes up only when the attachment is
  // read, after its headers have been sent.
  message.Parts().Add<TIdAttachment>(dir.File("gone.bin"));
  // The file error reaches the caller as it is, not wrapped in a network error.
  EXPECT_THROW(smtp->SendMail(message), EFOpenError);
  EXPECT_FALSE(smtp->IsConnected());
  ASSERT_TRUE(peer.WaitClientClosed());
  const std::string received = peer.Received();
  // The text up to the failure went out; the end-of-data line did not, so
  // the server drops the message.
  EXPECT_NE(received.find("filename=\"gone.bin\"\r\n\r\n"), std::string::npos);
  EXPECT_EQ(received.find("\r\n.\r\n"), std::string::npos);
  // The next message fails at once instead of waiting for a reply to RSET
  // that a server in its data state never sends.
  EXPECT_THROW(smtp->SendMail(message), EIdNotConnected);
}

TEST_F(SendMailTest, TheConnectionLostInTheMiddleOfTheData) {
  TTempDir dir;
  // Eight MiB, meant to be far more than the socket buffers hold, so that the client is still
  // writing when the reset arrives.
  WriteFileBytes(dir.File("big.bin"), RandomBytes(8 << 20));
  TScriptedPeer peer;
  Answer(Greet(peer), 3);
  // Waits for the attachment's encoding header, so the connection breaks inside the text and not
  // before it.
  peer.ExpectLine().Send("354 go on\r\n").ExpectUntil("base64\r\n").Reset().Start();
  auto smtp = SmtpFor(peer);
  smtp->OpenConnection();
  Address(message, "me@example.org", "a@example.org");
  message.Parts().Add<TIdAttachment>(dir.File("big.bin"));
  EXPECT_THROW(smtp->SendMail(message), EIdException);
  EXPECT_FALSE(smtp->IsConnected());
  // A login belongs to its connection and must not be reported after the connection is gone.
  EXPECT_FALSE(smtp->LoginDone());
}

TEST_F(SendMailTest, LineBreaksOrNulInAnAddressAreRefusedBeforeItsCommand) {
  // A bad sender is noticed after RSET, a bad recipient after MAIL FROM has been answered too,
  // hence one and two replies. The NUL case gives its length, 14, because the literal would
  // otherwise end at the NUL.
  const struct {
    const char* name;
    std::string from;
    std::string to;
    int replies;  // commands the server sees and answers
  } cases[] = {
      {"sender", "me@example.org\r\nRCPT TO:<x@evil>", "a@example.org", 1},
      {"recipient", "me@example.org", "a@example.org\nDATA", 2},
      {"recipient with NUL", "me@example.org", std::string("a@exam\0ple.org", 14), 2},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    Answer(Greet(peer), c.replies).Start();
    auto smtp = SmtpFor(peer);
    smtp->OpenConnection();
    // A new message for each case, because Add appends a recipient and the ones from earlier cases
    // would remain.
    TIdMessage hostile;
    hostile.From().SetAddress(c.from);
    hostile.Recipients().Add().SetAddress(c.to);
    EXPECT_THROW(smtp->SendMail(hostile), EIdCommandInjection) << c.name;
    EXPECT_TRUE(smtp->IsConnected()) << c.name;
    ASSERT_TRUE(peer.WaitDone()) << c.name;
    // Ends the connection without a QUIT, which would add a line to the count below.
    smtp->DisconnectTransport();
    ASSERT_TRUE(peer.WaitClientClosed());
    const std::string received = peer.Received();
    EXPECT_EQ(received.find("evil"), std::string::npos) << c.name;
    EXPECT_EQ(received.find("DATA"), std::string::npos) << c.name;
    // One line for EHLO plus one for each answered command: two for the bad sender, three for the
    // bad recipients. A line break that got through would raise the count.
    EXPECT_EQ(SplitCount(received), static_cast<size_t>(1 + c.replies)) << c.name;
  }
}
