// Mail sent through real SOCKS proxies to the real test SMTP server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "coders/IdMessageCoder.h"
#include "message/IdMessage.h"
#include "net/IdSocks.h"
#include "smtp/IdSMTP.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/SocksServer.h"
#include "tests/support/TestCertificates.h"

namespace {

using TKind = TTestSocksServer::TKind;
using TTLS = TTestSmtpServer::TTLS;

// Describes how to reach a proxy on this machine. The user name and password are those of the
// proxy, not of the mail server, and stay empty for a proxy without a login.
TIdSocksInfo Through(TIdSocksVersion version, const TTestSocksServer& proxy,
                     const std::string& username = "", const std::string& password = "") {
  TIdSocksInfo info;
  info.SetVersion(version);
  info.SetHost("127.0.0.1");
  info.SetPort(proxy.Port());
  info.SetUsername(username);
  info.SetPassword(password);
  return info;
}

// The certificate is the one made for localhost, and the client gets the matching CA file in the
// test below.
std::unique_ptr<TTestSmtpServer> StartTLSServer() {
  TTestSmtpServer::Options options;
  options.TLS = TTLS::StartTLS;
  options.CertFile = TestCertificates().Localhost.CertFile;
  options.KeyFile = TestCertificates().Localhost.KeyFile;
  return std::make_unique<TTestSmtpServer>(options);
}

}  // namespace

// Every server and proxy once for the suite.
class SMTPSocksTest : public testing::Test {
 protected:
  // Runs once before the first test of the suite, which is why the servers are static members. The
  // encoders are registered here as well, before any message is sent.
  static void SetUpTestSuite() {
    RegisterMessageEncoders();
    plain_ = std::make_unique<TTestSmtpServer>();
    startTLS_ = StartTLSServer();
    open_ = std::make_unique<TTestSocksServer>(TTestSocksServer::Options{TKind::Microsocks});
    login_ = std::make_unique<TTestSocksServer>(
        TTestSocksServer::Options{TKind::Microsocks, "ann", "proxy pw"});
    dante_ = std::make_unique<TTestSocksServer>(TTestSocksServer::Options{TKind::Dante});
  }
  // Stops everything in the reverse order of its start, the proxies before the mail servers, and
  // does not leave it to the destruction of static objects at program exit.
  static void TearDownTestSuite() {
    dante_.reset();
    login_.reset();
    open_.reset();
    startTLS_.reset();
    plain_.reset();
  }

  static std::unique_ptr<TTestSmtpServer> plain_;
  static std::unique_ptr<TTestSmtpServer> startTLS_;
  static std::unique_ptr<TTestSocksServer> open_;
  static std::unique_ptr<TTestSocksServer> login_;
  static std::unique_ptr<TTestSocksServer> dante_;
};

std::unique_ptr<TTestSmtpServer> SMTPSocksTest::plain_;
std::unique_ptr<TTestSmtpServer> SMTPSocksTest::startTLS_;
std::unique_ptr<TTestSocksServer> SMTPSocksTest::open_;
std::unique_ptr<TTestSocksServer> SMTPSocksTest::login_;
std::unique_ptr<TTestSocksServer> SMTPSocksTest::dante_;

TEST_F(SMTPSocksTest, SendsThroughTheProxyOrFailsWithItsReason) {
  // The temporary peer is destroyed at the end of this statement, so the number is that of a port
  // that was just given up and has no listener.
  const int closedPort = TScriptedPeer().Port();
  const struct {
    std::string name;
    TIdSocksInfo proxy;
    // Not owned: the suite keeps the server alive until its tear-down, after all the cases have
    // run.
    TTestSmtpServer* server;
    int port;  // 0: the server's
    std::string host;
    TIdSMTPTLSPolicy policy;
    std::string failure;  // empty: delivered
  } cases[] = {
      {"SOCKS5, clear text", Through(svSocks5, *open_), plain_.get(), 0, "127.0.0.1", tpNone, ""},
      {"SOCKS5 login, STARTTLS for the address", Through(svSocks5, *login_, "ann", "proxy pw"),
       startTLS_.get(), 0, "127.0.0.1", tpStartTLS, ""},
      {"SOCKS5 name, STARTTLS for the name", Through(svSocks5, *dante_), startTLS_.get(), 0,
       "localhost", tpStartTLS, ""},
      {"SOCKS4, STARTTLS for the name", Through(svSocks4, *dante_), startTLS_.get(), 0, "localhost",
       tpStartTLS, ""},
      {"wrong proxy password", Through(svSocks5, *login_, "ann", "wrong"), plain_.get(), 0,
       "127.0.0.1", tpNone, "SOCKS5: authentication failed: user name or password refused"},
      {"nobody listening", Through(svSocks5, *open_), plain_.get(), closedPort, "127.0.0.1", tpNone,
       "SOCKS5: connection refused by destination host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the servers and their messages add up, so each case compares with the count
    // from before it.
    const size_t before = c.server->Messages().size();
    TIdSMTP smtp;
    smtp.SetHost(c.host);
    smtp.SetPort(c.port != 0 ? c.port : c.server->Port());
    smtp.SetHeloName("client.test");
    smtp.SetReadTimeout(10000);
    smtp.SetCAFile(TestCertificates().CAFile);
    smtp.SetTLSPolicy(c.policy);
    smtp.SetSocksInfo(c.proxy);
    TIdMessage message;
    message.From().SetText("me@example.org");
    message.Recipients().SetAddressListText("a@example.org");
    message.SetSubject(c.name);
    message.SetBody({"through the proxy"});
    // Stays empty when nothing is thrown, so one comparison covers both outcomes: a delivery must
    // give no error, and a failure must give exactly the expected text.
    std::string failure;
    try {
      smtp.OpenConnection();
      // TLS is already active when the connection is open, before any mail command is sent.
      EXPECT_EQ(smtp.TLSActive(), c.policy == tpStartTLS);
      smtp.SendMail(message);
      smtp.CloseConnection();
    } catch (const EIdException& error) {
      failure = error.what();
      EXPECT_FALSE(smtp.IsConnected());
    }
    EXPECT_EQ(failure, c.failure);
    const std::vector<TTestSmtpServer::Message> messages = c.server->Messages();
    // One new message after a delivery, none after a failure. As an ASSERT it also ensures that
    // back() below has an element to return.
    ASSERT_EQ(messages.size(), before + (c.failure.empty() ? 1 : 0));
    if (c.failure.empty()) {
      EXPECT_NE(messages.back().Data.find("through the proxy"), std::string::npos);
    }
  }
}
