/*
 * Checks the SMTP client's settings, session set-up, login, address commands and closing, mostly
 * against a scripted peer that plays fixed replies and records what it receives. A script is built
 * as a chain of sends and expected lines and begins with Start, before the client connects. Tests
 * wait for the script's end or for the client's close before they compare the recorded traffic.
 * The last test repeats the login against a running test server.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/IdRFCReply.h"
#include "net/IdTCPConnection.h"
#include "tests/smtp/SmtpTestSupport.h"
#include "tests/support/SmtpServer.h"

using TLines = std::vector<std::string>;

// The two settings are coupled both ways: choosing a login scheme turns EHLO on, and turning EHLO
// off drops the scheme.
TEST(IdSMTP, DefaultsAndCoupledSettings) {
  TIdSMTP smtp;
  EXPECT_EQ(smtp.Port(), 25);
  EXPECT_EQ(smtp.AuthenticationType(), atNone);
  EXPECT_TRUE(smtp.UseEhlo());
  EXPECT_FALSE(smtp.LoginDone());

  // Off first, so that the true below can only come from SetAuthenticationType.
  smtp.SetUseEhlo(false);
  smtp.SetAuthenticationType(atLogin);
  EXPECT_TRUE(smtp.UseEhlo());  // AUTH is announced only in an EHLO reply
  smtp.SetUseEhlo(false);
  EXPECT_EQ(smtp.AuthenticationType(), atNone);
  // Turning EHLO on again does not bring the dropped scheme back.
  smtp.SetUseEhlo(true);
  EXPECT_EQ(smtp.AuthenticationType(), atNone);
}

// The order of the source's setters matters: EHLO is turned off first and then on again by
// atLogin. With the two calls swapped the source would end with atNone.
TEST(IdSMTP, AssignCopiesTheConnectionSettingsButNotTheGreeting) {
  TIdSMTP source;
  source.SetUseEhlo(false);
  source.SetAuthenticationType(atLogin);
  source.SetHost("mail.example");
  source.SetMailAgent("Agent 1");
  source.SetPassword("secret");
  source.SetPort(2525);
  source.SetUsername("user");
  source.SetHeloName("source.example");

  TIdSMTP target;
  // Starts opposite to the source, so the true after Assign shows a change and not a leftover.
  target.SetUseEhlo(false);
  target.SetHeloName("target.example");
  target.Assign(source);
  EXPECT_EQ(target.AuthenticationType(), atLogin);
  EXPECT_TRUE(target.UseEhlo());  // through the coupled setter
  EXPECT_EQ(target.Host(), "mail.example");
  EXPECT_EQ(target.MailAgent(), "Agent 1");
  EXPECT_EQ(target.Password(), "secret");
  EXPECT_EQ(target.Port(), 2525);
  EXPECT_EQ(target.Username(), "user");
  EXPECT_EQ(target.HeloName(), "target.example");
}

// AUTH counts when a space or "=" follows it, in either case, and also on the reply's first line.
// The first case lists LOGIN, PLAIN and LOGIN again, and two schemes remain. AUTHENTICATE gives
// none, and a double space adds no empty entry. Names come out in capitals.
TEST(IdSMTP, EhloAnnouncementsGiveTheSchemesOnceEach) {
  const struct {
    std::string reply;
    TLines schemes;
  } cases[] = {
      {"250-mail.example\r\n250-AUTH LOGIN PLAIN\r\n250 AUTH=LOGIN\r\n", {"LOGIN", "PLAIN"}},
      {"250-mail.example\r\n250 auth=login cram-md5\r\n", {"LOGIN", "CRAM-MD5"}},
      {"250-mail.example\r\n250 AUTHENTICATE\r\n", {}},
      {"250-AUTH  LOGIN\r\n250 SIZE 100\r\n", {"LOGIN"}},
      {"250 AUTH PLAIN\r\n", {"PLAIN"}},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    Greet(peer, c.reply).Start();
    auto smtp = SmtpFor(peer);
    smtp->OpenConnection();
    EXPECT_EQ(smtp->SupportedAuthSchemes().Lines(), c.schemes) << c.reply;
    const bool hasLogin = smtp->SupportedAuthSchemes().IndexOf("LOGIN") >= 0;
    EXPECT_EQ(smtp->IsAuthSchemeAvailable(atLogin), hasLogin);
    // atNone is not a scheme a server can offer, so it is unavailable even when LOGIN is
    // announced.
    EXPECT_FALSE(smtp->IsAuthSchemeAvailable(atNone));
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines(), TLines{"EHLO client.test\r\n"});
  }
}

TEST(IdSMTP, RefusedEhloFallsBackToHeloWithTheSameName) {
  TScriptedPeer peer;
  // The 502 answers EHLO; the client must then send one more line to get the 250.
  Greet(peer, "502 not implemented\r\n").ExpectLine().Send("250 hi\r\n").Start();
  auto smtp = SmtpFor(peer);
  smtp->OpenConnection();
  EXPECT_TRUE(smtp->IsConnected());
  // A HELO reply announces no extensions, so no scheme is known after the fallback.
  EXPECT_EQ(smtp->SupportedAuthSchemes().Count(), 0);
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Lines(), (TLines{"EHLO client.test\r\n", "HELO client.test\r\n"}));
}

TEST(IdSMTP, WithoutEhloOnlyHeloIsSentAndAnEmptyNameIsTheHostName) {
  TScriptedPeer peer;
  // One expected line only: the 250 answers whatever comes first, and the recorded lines show that
  // it was HELO.
  peer.Send("220 ready\r\n").ExpectLine().Send("250 hi\r\n").Start();
  auto smtp = SmtpFor(peer);
  smtp->SetHeloName("");
  smtp->SetUseEhlo(false);
  smtp->OpenConnection();
  ASSERT_TRUE(peer.WaitDone());
  // Without this check an empty host name would make the comparison below accept a HELO without a
  // name.
  ASSERT_FALSE(smtp->LocalHostName().empty());
  EXPECT_EQ(peer.Lines(), TLines{"HELO " + smtp->LocalHostName() + "\r\n"});
}

// A refusal at either stage must close the connection before the exception reaches the caller.
// After a 554 greeting no HELO goes out, so the error names no command and QUIT is the only line.
// After a 550 to HELO the error names HELO and QUIT follows as the second line.
TEST(IdSMTP, AFailedSetUpSendsQuitAndCloses) {
  const struct {
    const char* name;
    bool useEhlo;
    std::string script;  // after the greeting's first line
    int code;
    std::string command;  // the one the refusal names; none for the greeting
    TLines lines;
  } cases[] = {
      {"greeting 554", true, "554 go away\r\n", 554, "", {"QUIT\r\n"}},
      {"HELO refused", false, "220 ready\r\n", 550, "HELO", {"HELO client.test\r\n", "QUIT\r\n"}},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    peer.Send(c.script);
    // Only the HELO case has a command to read and refuse before the QUIT.
    if (c.code == 550) peer.ExpectLine().Send("550 who are you\r\n");
    // Takes the QUIT. No reply to it is scripted, so closing must not depend on one.
    peer.ExpectLine().Start();
    auto smtp = SmtpFor(peer);
    smtp->SetUseEhlo(c.useEhlo);
    // Counted and not just flagged, so that a second event for the same close would show.
    int disconnected = 0;
    smtp->SetOnDisconnected([&](TIdTCPConnection&) { ++disconnected; });
    try {
      smtp->OpenConnection();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const EIdSMTPReplyError& error) {
      EXPECT_EQ(error.ReplyCode(), c.code) << c.name;
      EXPECT_EQ(error.Command(), c.command) << c.name;
    }
    EXPECT_FALSE(smtp->IsConnected()) << c.name;
    EXPECT_EQ(disconnected, 1) << c.name;
    ASSERT_TRUE(peer.WaitDone()) << c.name;
    EXPECT_TRUE(peer.WaitClientClosed()) << c.name;
    EXPECT_EQ(peer.Lines(), c.lines) << c.name;
  }
}

TEST(IdSMTP, ThePeerClosingDuringSetUpReportsTheClose) {
  TScriptedPeer peer;
  // The peer reads the EHLO and closes where the reply was due.
  peer.Send("220 ready\r\n").ExpectLine().Close().Start();
  auto smtp = SmtpFor(peer);
  // Writing QUIT may still succeed or already fail; either way the close is
  // what the caller learns, and the connection ends closed.
  EXPECT_THROW(smtp->OpenConnection(), EIdException);
  EXPECT_FALSE(smtp->IsConnected());
}

// Each answer is one Base64 line. An empty user name still sends its line, a bare CR LF, because
// the server is waiting for one. The five bytes of "pa ss" become eight characters with one "=" of
// padding.
TEST(IdSMTP, AuthLoginSendsBase64LinesAndIsDoneOnce) {
  const struct {
    std::string user;
    std::string userLine;
  } cases[] = {{"user", "dXNlcg==\r\n"}, {"", "\r\n"}};
  for (const auto& c : cases) {
    TScriptedPeer peer;
    Greet(peer, "250-x\r\n250 AUTH LOGIN\r\n")
        .ExpectLine()
        .Send("334 VXNlcm5hbWU6\r\n")
        .ExpectLine()
        .Send("334 UGFzc3dvcmQ6\r\n")
        .ExpectLine()
        .Send("235 ok\r\n")
        .Start();
    auto smtp = SmtpFor(peer);
    smtp->SetAuthenticationType(atLogin);
    smtp->SetUsername(c.user);
    smtp->SetPassword("pa ss");
    smtp->OpenConnection();
    EXPECT_TRUE(smtp->PerformLogin());
    EXPECT_TRUE(smtp->LoginDone());
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines(),
              (TLines{"EHLO client.test\r\n", "AUTH LOGIN\r\n", c.userLine, "cGEgc3M=\r\n"}));
    // The login belongs to the connection, so closing clears it.
    smtp->CloseConnection();
    EXPECT_FALSE(smtp->LoginDone());
  }
}

// A 535 ends the login with an exception but not the session. User name and password are left
// unset here, yet both lines are still sent. The four expected lines are therefore AUTH LOGIN, the
// two answers and the NOOP.
TEST(IdSMTP, ARefusedLoginLeavesTheConnectionOpenAndNotLoggedIn) {
  TScriptedPeer peer;
  Greet(peer)
      .ExpectLine()
      .Send("334 VXNlcm5hbWU6\r\n")
      .ExpectLine()
      .Send("334 UGFzc3dvcmQ6\r\n")
      .ExpectLine()
      .Send("535 authentication failed\r\n")
      .ExpectLine()
      .Send("250 still here\r\n")
      .Start();
  auto smtp = SmtpFor(peer);
  smtp->SetAuthenticationType(atLogin);
  smtp->OpenConnection();
  try {
    smtp->PerformLogin();
    ADD_FAILURE() << "no exception";
  } catch (const EIdProtocolReplyError& error) {
    EXPECT_EQ(error.ReplyCode(), 535);
    // The exception's text leaves out the code and keeps the line end.
    EXPECT_EQ(std::string(error.what()), "authentication failed\r\n");
  }
  EXPECT_FALSE(smtp->LoginDone());
  EXPECT_EQ(smtp->SendCommand("NOOP"), 250);
}

TEST(IdSMTP, WithoutALoginConfiguredPerformLoginSendsNothing) {
  TScriptedPeer peer;
  Greet(peer).Start();
  auto smtp = SmtpFor(peer);
  smtp->OpenConnection();
  // False says that no login took place, while LoginDone turns true because nothing is left to do.
  EXPECT_FALSE(smtp->PerformLogin());
  EXPECT_TRUE(smtp->LoginDone());
  smtp->CloseConnection();
  // QUIT comes after the script's end, so the test waits for the close to have it among the
  // received bytes.
  ASSERT_TRUE(peer.WaitClientClosed());
  EXPECT_EQ(peer.Received(), "EHLO client.test\r\nQUIT\r\n");
}

TEST(IdSMTP, ClosingAClientThatIsNotConnectedWritesNothing) {
  TIdSMTP smtp;
  std::vector<std::string> status;
  smtp.SetOnStatus(
      [&](TIdComponent&, TIdStatus, const std::string& text) { status.push_back(text); });
  EXPECT_NO_THROW(smtp.CloseConnection());
  // Both status texts are reported although there was no connection to close.
  EXPECT_EQ(status, (TLines{"Disconnecting.", "Disconnected."}));
  EXPECT_FALSE(smtp.LoginDone());
}

// VerifyAddress returns the reply's text, while ExpandAddress leaves its lines in LastReply. The
// 550 raises an exception, but the next command on the same connection is still answered.
TEST(IdSMTP, VerifyAndExpand) {
  TScriptedPeer peer;
  Greet(peer)
      .ExpectLine()
      .Send("250 Fred Bloggs <fred@example.org>\r\n")
      .ExpectLine()
      .Send("550 no such user\r\n")
      .ExpectLine()
      .Send("250-Ann <ann@example.org>\r\n250 Bob <bob@example.org>\r\n")
      .Start();
  auto smtp = SmtpFor(peer);
  smtp->OpenConnection();
  EXPECT_EQ(smtp->VerifyAddress("fred"), "Fred Bloggs <fred@example.org>");
  try {
    smtp->VerifyAddress("nobody");
    ADD_FAILURE() << "no exception";
  } catch (const EIdProtocolReplyError& error) {
    EXPECT_EQ(error.ReplyCode(), 550);
  }
  smtp->ExpandAddress("list");
  EXPECT_EQ(smtp->LastReply().Text().Lines(),
            (TLines{"Ann <ann@example.org>", "Bob <bob@example.org>"}));
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Lines(),
            (TLines{"EHLO client.test\r\n", "VRFY fred\r\n", "VRFY nobody\r\n", "EXPN list\r\n"}));
}

TEST(IdSMTP, LineBreaksOrNulInANameOrArgumentAreRefusedBeforeSending) {
  // The explicit length keeps the NUL and the "b" behind it; without it the string would end after
  // "a".
  const std::string hostile[] = {"a\r\nRSET", "a\nRSET", "a\rRSET", std::string("a\0b", 3)};
  for (const std::string& text : hostile) {
    {
      TScriptedPeer peer;
      // The name is checked after the greeting, once the connection is up. Opening must therefore
      // fail with QUIT as the only bytes sent, not even a part of EHLO.
      peer.Send("220 ready\r\n").Start();
      auto smtp = SmtpFor(peer);
      smtp->SetHeloName(text);
      EXPECT_THROW(smtp->OpenConnection(), EIdCommandInjection);
      EXPECT_FALSE(smtp->IsConnected());
      ASSERT_TRUE(peer.WaitClientClosed());
      EXPECT_EQ(peer.Received(), "QUIT\r\n");
    }
    {
      TScriptedPeer peer;
      Greet(peer).Start();
      auto smtp = SmtpFor(peer);
      smtp->OpenConnection();
      EXPECT_THROW(smtp->VerifyAddress(text), EIdCommandInjection);
      EXPECT_THROW(smtp->ExpandAddress(text), EIdCommandInjection);
      // A refused argument costs only its own command, and the session stays open.
      EXPECT_TRUE(smtp->IsConnected());
      // Closes without a QUIT, so the received bytes show that nothing followed the EHLO.
      smtp->DisconnectTransport();
      ASSERT_TRUE(peer.WaitClientClosed());
      EXPECT_EQ(peer.Received(), "EHLO client.test\r\n");
    }
  }
}

TEST(IdSMTP, LogsInToARealServer) {
  TTestSmtpServer server({.Credentials = "alice:s3cret pass"});
  // Each password gets a new client on the same server, so the refusal is not influenced by the
  // earlier login.
  for (const std::string password : {"s3cret pass", "wrong"}) {
    TIdSMTP smtp;
    smtp.SetHost("127.0.0.1");
    smtp.SetPort(server.Port());
    smtp.SetAuthenticationType(atLogin);
    smtp.SetUsername("alice");
    smtp.SetPassword(password);
    smtp.OpenConnection();
    EXPECT_TRUE(smtp.IsAuthSchemeAvailable(atLogin));
    if (password == "wrong") {
      try {
        smtp.PerformLogin();
        ADD_FAILURE() << "no exception";
      } catch (const EIdProtocolReplyError& error) {
        EXPECT_EQ(error.ReplyCode(), 535);
      }
      EXPECT_FALSE(smtp.LoginDone());
    } else {
      EXPECT_TRUE(smtp.PerformLogin());
      EXPECT_TRUE(smtp.LoginDone());
    }
    smtp.CloseConnection();
  }
}
