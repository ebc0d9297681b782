/*
 * Checks when an SMTP client may carry mail and logins over a connection, depending on its TLS
 * policy and on what the server offers. The first test sends one message per table row to
 * suite-wide servers and compares the client's error and trace with the servers' own logs. Those
 * logs keep growing from row to row, so a row looks only at what was added since it began. The
 * second test needs misbehaviour around STARTTLS itself, so it gives each row a fresh scripted
 * peer and expects opening the connection to fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "net/IdIOHandlerTLS.h"
#include "net/IdTCPConnection.h"
#include "smtp/IdSMTP.h"
#include "tests/smtp/SmtpTestSupport.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace {

using TLines = std::vector<std::string>;
using TTLS = TTestSmtpServer::TTLS;

// Must stay in step with the SetUsername and SetPassword calls in the delivery test, which pass
// the two halves around the colon.
constexpr const char* kCredentials = "user:s3cret";

std::unique_ptr<TTestSmtpServer> StartServer(TTLS tls, const TServerCertificate& certificate,
                                             const std::string& mechanisms,
                                             const std::string& host = "127.0.0.1") {
  TTestSmtpServer::Options options;
  options.Credentials = kCredentials;
  options.Mechanisms = mechanisms;
  options.Host = host;
  options.TLS = tls;
  options.CertFile = certificate.CertFile;
  options.KeyFile = certificate.KeyFile;
  // Where there is TLS, AUTH is offered only after it.
  options.AuthRequiresTLS = tls != TTLS::None;
  return std::make_unique<TTestSmtpServer>(options);
}

bool Holds(const TLines& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// One server per configuration, for the whole suite.
class SMTPTLSTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterMessageEncoders();
    const TTestCertificates& certificates = TestCertificates();
    const std::string all = "LOGIN,PLAIN,CRAM-MD5,XOAUTH2";
    startTLS_ = StartServer(TTLS::StartTLS, certificates.Localhost, all).release();
    // XOAUTH2 is the sole mechanism here because one row expects automatic selection to fail with
    // exactly "(offered: XOAUTH2)". Adding another mechanism would change that message or let the
    // login succeed.
    implicit_ = StartServer(TTLS::Implicit, certificates.Localhost, "XOAUTH2").release();
    // Without TLS the certificate paths stay empty and AuthRequiresTLS is false, so LOGIN and
    // PLAIN are on offer in clear text. The row with tpAuto and a login therefore shows the client
    // holding back by itself.
    plain_ = StartServer(TTLS::None, {}, "LOGIN,PLAIN").release();
    ipv6_ = StartServer(TTLS::StartTLS, certificates.Localhost, all, "::1").release();
    expired_ = StartServer(TTLS::StartTLS, certificates.Expired, all).release();
    otherName_ = StartServer(TTLS::StartTLS, certificates.OtherName, all).release();
    unknownCA_ = StartServer(TTLS::StartTLS, certificates.UnknownCA, all).release();
  }
  static void TearDownTestSuite() {
    for (TTestSmtpServer* server :
         {startTLS_, implicit_, plain_, ipv6_, expired_, otherName_, unknownCA_}) {
      // The fixture owns these servers since release() gave up the unique_ptr. Deleting a null
      // pointer does nothing, so a server that was not started needs no check.
      delete server;
    }
  }

  // Static because googletest builds a new fixture object for each test, while the servers have to
  // outlive them all.
  static TTestSmtpServer* startTLS_;
  static TTestSmtpServer* implicit_;
  static TTestSmtpServer* plain_;
  static TTestSmtpServer* ipv6_;
  static TTestSmtpServer* expired_;
  static TTestSmtpServer* otherName_;
  static TTestSmtpServer* unknownCA_;
};

TTestSmtpServer* SMTPTLSTest::startTLS_ = nullptr;
TTestSmtpServer* SMTPTLSTest::implicit_ = nullptr;
TTestSmtpServer* SMTPTLSTest::plain_ = nullptr;
TTestSmtpServer* SMTPTLSTest::ipv6_ = nullptr;
TTestSmtpServer* SMTPTLSTest::expired_ = nullptr;
TTestSmtpServer* SMTPTLSTest::otherName_ = nullptr;
TTestSmtpServer* SMTPTLSTest::unknownCA_ = nullptr;

}  // namespace

TEST_F(SMTPTLSTest, DeliversOnlyOverAConnectionThePolicyAllows) {
  enum TLogin { kNoLogin, kLogin };
  const struct {
    std::string name;
    // Copied from the static pointers while the test body runs, after SetUpTestSuite. A table at
    // namespace scope would be initialised earlier and hold null pointers.
    TTestSmtpServer* server;
    std::string host;
    TIdSMTPTLSPolicy policy;
    TLogin login;
    // Read only when login is kLogin; in the kNoLogin rows amAuto just fills the column.
    TIdSMTPAuthMechanism mechanism;
    std::string failure;  // empty: delivered
    // The entry the server's login log must gain. Empty means no login may be logged and no AUTH
    // command may have been sent, which also covers the rows that fail.
    std::string seenLogin;
  } cases[] = {
      {"STARTTLS, login offered after it, auto takes CRAM-MD5", startTLS_, "localhost", tpAuto,
       kLogin, amAuto, "", "CRAM-MD5 user ok"},
      {"STARTTLS asked for, PLAIN", startTLS_, "127.0.0.1", tpStartTLS, kLogin, amPlain, "",
       "PLAIN user ok"},
      {"STARTTLS, LOGIN", startTLS_, "localhost", tpAuto, kLogin, amLogin, "", "LOGIN user ok"},
      {"STARTTLS, XOAUTH2", startTLS_, "localhost", tpAuto, kLogin, amXOAuth2, "",
       "XOAUTH2 user ok"},
      {"STARTTLS without login", startTLS_, "localhost", tpAuto, kNoLogin, amAuto, "", ""},
      {"implicit TLS, XOAUTH2", implicit_, "localhost", tpImplicit, kLogin, amXOAuth2, "",
       "XOAUTH2 user ok"},
      {"implicit TLS, nothing usable for auto", implicit_, "localhost", tpImplicit, kLogin, amAuto,
       "The server offers no login method Hongyan can use (offered: XOAUTH2).", ""},
      {"IPv6 ::1 with STARTTLS", ipv6_, "::1", tpStartTLS, kLogin, amPlain, "", "PLAIN user ok"},
      {"IPv6 [::1]", ipv6_, "[::1]", tpAuto, kNoLogin, amAuto, "", ""},
      {"no STARTTLS, no login: clear text", plain_, "127.0.0.1", tpAuto, kNoLogin, amAuto, "", ""},
      {"no STARTTLS, login configured", plain_, "127.0.0.1", tpAuto, kLogin, amAuto,
       "login would go out in clear text", ""},
      {"STARTTLS asked for, not offered", plain_, "127.0.0.1", tpStartTLS, kNoLogin, amAuto,
       "does not offer STARTTLS", ""},
      {"TLS off by choice: login in clear text", plain_, "127.0.0.1", tpNone, kLogin, amPlain, "",
       "PLAIN user ok"},
      {"expired certificate", expired_, "localhost", tpAuto, kLogin, amAuto,
       "certificate verify failed: certificate has expired", ""},
      {"certificate for another name", otherName_, "localhost", tpAuto, kLogin, amAuto,
       "certificate verify failed: host name mismatch", ""},
      {"unknown CA", unknownCA_, "localhost", tpAuto, kLogin, amAuto,
       "certificate verify failed: unable to get local issuer certificate", ""},
  };
  for (const auto& c : cases) {
    // The sizes mark where this row's entries begin in logs shared with earlier rows. They must be
    // taken before the client connects.
    const size_t commandsBefore = c.server->Commands().size();
    const size_t messagesBefore = c.server->Messages().size();
    const size_t loginsBefore = c.server->Logins().size();
    TIdSMTP smtp;
    smtp.SetHost(c.host);
    smtp.SetPort(c.server->Port());
    smtp.SetHeloName("client.test");
    smtp.SetReadTimeout(10000);
    // All rows trust the same CA file, so the certificate failures come from the certificate the
    // server presents and not from the client's settings.
    smtp.SetCAFile(TestCertificates().CAFile);
    smtp.SetTLSPolicy(c.policy);
    if (c.login == kLogin) {
      smtp.SetAuthenticationType(atMechanism);
      smtp.SetAuthMechanism(c.mechanism);
      smtp.SetUsername("user");
      smtp.SetPassword("s3cret");
    }
    TLines trace;
    smtp.SetOnTrace([&](const std::string& line) { trace.push_back(line); });
    TIdMessage message;
    message.From().SetText("me@example.org");
    message.Recipients().SetAddressListText("a@example.org");
    message.SetSubject(c.name);
    message.SetBody({"text"});
    std::string failure;
    try {
      smtp.OpenConnection();
      // Reached only if opening succeeded. For example, tpAuto against plain_ without a login
      // opens, but TLS must be reported as inactive.
      EXPECT_EQ(smtp.TLSActive(), c.policy != tpNone && c.server != plain_) << c.name;
      smtp.SendMail(message);
      smtp.CloseConnection();
    } catch (const EIdException& error) {
      failure = error.what();
      if (smtp.IsConnected()) smtp.CloseConnection();
    }
    if (c.failure.empty()) {
      EXPECT_EQ(failure, "") << c.name;
      EXPECT_EQ(c.server->Messages().size(), messagesBefore + 1) << c.name;
    } else {
      EXPECT_NE(failure.find(c.failure), std::string::npos) << c.name << ": " << failure;
      EXPECT_EQ(c.server->Messages().size(), messagesBefore) << c.name;
    }
    // Waits for at least one new command, as the server may log it after the client has returned.
    // The slice below relies on the list being no shorter than commandsBefore.
    const TLines all = c.server->WaitForCommands(commandsBefore + 1);
    const TLines commands(all.begin() + static_cast<long>(commandsBefore), all.end());
    // Has to hold both ways: a delivered row shows MAIL FROM, and a failed one must stop before
    // naming the sender.
    EXPECT_EQ(Holds(commands, "MAIL FROM"), c.failure.empty()) << c.name;
    const TLines allLogins = c.server->Logins();
    const TLines logins(allLogins.begin() + static_cast<long>(loginsBefore), allLogins.end());
    EXPECT_EQ(logins, c.seenLogin.empty() ? TLines{} : TLines{c.seenLogin}) << c.name;
    if (c.seenLogin.empty()) {
      EXPECT_FALSE(Holds(commands, "AUTH")) << c.name;
    }
    // The hand-shake's result shows in the trace whenever TLS was reached.
    const bool tlsTraced = Holds(trace, "TLS: TLSv1.");
    // A failure does not by itself mean there was no TLS. The implicit row that ends with
    // "offered: XOAUTH2" fails after the hand-shake and must be traced, while the three rows whose
    // failure mentions "certificate" fail within it and must not be.
    EXPECT_EQ(tlsTraced, c.policy != tpNone && c.server != plain_ &&
                             c.failure.find("certificate") == std::string::npos)
        << c.name;
  }
}

namespace {

// The greeting and an EHLO reply offering STARTTLS.
TScriptedPeer& OfferStartTLS(TScriptedPeer& peer) {
  // ExpectLine takes in the client's STARTTLS line, so the next Send in a script is the answer to
  // it. Returning the peer lets the scripts chain on.
  return Greet(peer, "250-mail.test\r\n250 STARTTLS\r\n").ExpectLine();
}

}  // namespace

TEST(SMTPStartTLS, RepliesOrBytesAheadOfTheHandshakeStopTheDialogue) {
  const TServerCertificate& certificate = TestCertificates().Localhost;
  const struct {
    std::string name;
    std::function<void(TScriptedPeer&)> script;
    std::string failure;
  } cases[] = {
      {"refused with 454",
       [](TScriptedPeer& p) {
         OfferStartTLS(p).Send("454 4.7.0 TLS not available due to temporary reason\r\n");
       },
       "The server refused STARTTLS (454 4.7.0 TLS not available due to temporary reason)"},
      {"a reply pushed after the 220",
       [&](TScriptedPeer& p) {
         // "250 injected" with its CR LF makes 8 + 4 + 2 = 14 bytes, the number in the expected
         // failure. The script goes on to a real hand-shake, so a client that overlooked the extra
         // reply could carry on and the row would fail.
         OfferStartTLS(p).Send("220 ready\r\n250 injected\r\n").StartTLS(certificate.CertFile,
                                                                          certificate.KeyFile);
       },
       "sent 14 bytes before the TLS hand-shake"},
      {"closed instead of the hand-shake",
       [](TScriptedPeer& p) { OfferStartTLS(p).Send("220 ready\r\n").Close(); },
       "TLS handshake failed"},
      {"reset instead of the hand-shake",
       [](TScriptedPeer& p) { OfferStartTLS(p).Send("220 ready\r\n").Sleep(50).Reset(); },
       "TLS handshake failed"},
      {"garbage instead of a ServerHello",
       [](TScriptedPeer& p) {
         // 0x16 is the first byte of a TLS hand-shake record. Waiting for it means the client has
         // begun its hand-shake; sent sooner, the text could count as bytes ahead of the
         // hand-shake, which is the case of the second row.
         OfferStartTLS(p).Send("220 ready\r\n").ExpectUntil("\x16").Sleep(20).Send(
             "250 this is no ServerHello\r\n");
       },
       "TLS handshake failed"},
      {"silent hand-shake", [](TScriptedPeer& p) { OfferStartTLS(p).Send("220 ready\r\n"); },
       "Read Timeout"},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    c.script(peer);
    peer.Start();
    auto smtp = SmtpFor(peer);
    // The silent row ends through this time-out, so it bounds how long that row takes.
    smtp->SetReadTimeout(1000);
    smtp->SetCAFile(TestCertificates().CAFile);
    smtp->SetTLSPolicy(tpStartTLS);
    TLines trace;
    smtp->SetOnTrace([&](const std::string& line) { trace.push_back(line); });
    try {
      smtp->OpenConnection();
      ADD_FAILURE() << c.name << ": opened";
    } catch (const EIdException& error) {
      EXPECT_NE(std::string(error.what()).find(c.failure), std::string::npos)
          << c.name << ": " << error.what();
      // The cast gives null for the other exception types, such as a time-out, so the refused
      // command is checked only where the error is an EIdSMTPError.
      if (dynamic_cast<const EIdSMTPError*>(&error) != nullptr) {
        EXPECT_EQ(RefusedCommand(error), "STARTTLS") << c.name;
      }
    }
    EXPECT_FALSE(smtp->IsConnected()) << c.name;
    // Lets the client's side close first, so that Received() below covers the whole session.
    peer.WaitClientClosed(2000);
    for (const std::string& line : trace) {
      // The pushed reply must not turn up in the trace, where it would show that the client had
      // read it as part of the dialogue.
      EXPECT_EQ(line.find("injected"), std::string::npos) << c.name;
    }
    // Nothing but EHLO, STARTTLS and the closing QUIT ever went out.
    const std::string received = peer.Received();
    EXPECT_EQ(received.rfind("EHLO client.test\r\nSTARTTLS\r\n", 0), 0u) << c.name << received;
    // The search starts at index 1 to pass over the EHLO at index 0; a hit would be a second
    // greeting, meaning the client had carried on after the failure.
    EXPECT_EQ(received.find("EHLO", 1), std::string::npos) << c.name << received;
    EXPECT_EQ(received.find("MAIL"), std::string::npos) << c.name << received;
  }
}
