/*
 * Drives a client through a scripted SOCKS proxy and compares the exact bytes it sends and the
 * errors it reports, for versions 4, 4a and 5. The client's own host and port name the
 * destination, while the SOCKS settings point at the peer on 127.0.0.1. After a grant the same
 * socket carries the destination's dialogue, so the tests also check that the negotiation takes no
 * byte too many, stays out of the intercept and the ASCII filter, and is over before TLS begins.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/IdIOHandlerTLS.h"
#include "net/IdIntercept.h"
#include "net/IdSocks.h"
#include "net/IdTCPClient.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/TestCertificates.h"

namespace {

using namespace std::string_literals;

TIdSocksInfo Proxy(TIdSocksVersion version, int port, std::string username = "",
                   std::string password = "") {
  TIdSocksInfo info;
  info.SetVersion(version);
  info.SetHost("127.0.0.1");
  info.SetPort(port);
  info.SetUsername(std::move(username));
  info.SetPassword(std::move(password));
  return info;
}

// A client for host and port through the SOCKS proxy the peer plays.
std::unique_ptr<TIdTCPClient> ClientThrough(const TScriptedPeer& peer, TIdSocksVersion version,
                                            const std::string& host = "mail.example.org",
                                            int port = 25, std::string username = "",
                                            std::string password = "") {
  auto client = std::make_unique<TIdTCPClient>();
  client->SetHost(host);
  client->SetPort(port);
  // A peer that never answers then ends a test with a timeout and does not hang it.
  client->SetReadTimeout(5000);
  // Only the proxy settings carry the peer's port; host and port above travel inside the request.
  client->SetSocksInfo(Proxy(version, peer.Port(), std::move(username), std::move(password)));
  return client;
}

// SOCKS 5 answers: no login, and a granted connect bound to 127.0.0.1:1080.
const std::string kNoLogin = "\x05\x00"s;
// Byte by byte: version 5, result 0 for granted, a reserved zero, address type 1 for IPv4, four
// address bytes and two port bytes, high byte first (0x0438 = 1080). The s suffix keeps the zero
// bytes, where a plain C string would end at the first one.
const std::string kGranted5 = "\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x38"s;
// A version 4 answer is always eight bytes: a zero, the result 0x5A for granted, then a port and
// an address, left at zero here.
const std::string kGranted4 = "\x00\x5a\x00\x00\x00\x00\x00\x00"s;

// The answers are scripted in advance, so a case lists the proxy's side as one string and the
// client's side as another, each covering all steps of the negotiation.
struct TRequestCase {
  const char* name;
  TIdSocksVersion version;
  std::string host;
  std::string username;
  std::string password;
  std::string answers;  // everything the proxy says before the destination
  std::string request;  // every byte the client must send
};

}  // namespace

// Each answer is read to its last byte and no further: the destination's
// greeting, sent in the same segment or byte by byte, is the first line the
// connection reads.
TEST(IdSocks, RequestsOnTheWireAndTheDestinationRightAfterTheAnswer) {
  const std::vector<TRequestCase> cases = {
      {"socks5 name", svSocks5, "mail.example.org", "", "", kNoLogin + kGranted5,
       "\x05\x01\x00"
       "\x05\x01\x00\x03\x10mail.example.org\x00\x19"s},
      {"socks5 ipv4", svSocks5, "192.0.2.7", "", "", kNoLogin + kGranted5,
       "\x05\x01\x00"
       "\x05\x01\x00\x01\xc0\x00\x02\x07\x00\x19"s},
      {"socks5 ipv6", svSocks5, "[2001:db8::1]", "", "",
       kNoLogin + "\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x00\x19"s,
       "\x05\x01\x00"
       "\x05\x01\x00\x04\x20\x01\x0d\xb8"s +
           std::string(11, '\0') + "\x01\x00\x19"s},
      {"socks5 login", svSocks5, "mail.example.org", "ann", "s3cret pw",
       "\x05\x02\x01\x00"s + "\x05\x00\x00\x03\x09localhost\x04\x38"s,
       "\x05\x02\x00\x02"
       "\x01\x03"
       "ann\x09s3cret pw"
       "\x05\x01\x00\x03\x10mail.example.org\x00\x19"s},
      {"socks5 login not asked for", svSocks5, "mail.example.org", "ann", "pw", kNoLogin + kGranted5,
       "\x05\x02\x00\x02"
       "\x05\x01\x00\x03\x10mail.example.org\x00\x19"s},
      {"socks4 address", svSocks4, "192.0.2.7", "ann", "unused", kGranted4,
       "\x04\x01\x00\x19\xc0\x00\x02\x07"
       "ann\x00"s},
      {"socks4 name looked up here", svSocks4, "localhost", "", "", kGranted4,
       "\x04\x01\x00\x19\x7f\x00\x00\x01\x00"s},
      {"socks4a name", svSocks4A, "mail.example.org", "ann", "", "\x04\x5a\x00\x00\x00\x00\x00\x00"s,
       "\x04\x01\x00\x19\x00\x00\x00\x01"
       "ann\x00mail.example.org\x00"s},
      {"socks4a address", svSocks4A, "192.0.2.7", "", "", kGranted4,
       "\x04\x01\x00\x19\xc0\x00\x02\x07\x00"s},
  };
  for (const TRequestCase& test : cases) {
    // One segment catches a client that reads too far, single bytes catch one that takes a short
    // read for a whole answer.
    for (const bool trickle : {false, true}) {
      SCOPED_TRACE(std::string(test.name) + (trickle ? ", byte by byte" : ", in one segment"));
      TScriptedPeer peer;
      const std::string said = test.answers + "220 destination\r\n";
      // The script waits for no request, so later answers and the greeting may already lie in the
      // socket while the client still negotiates.
      trickle ? peer.Trickle(said) : peer.Send(said);
      peer.Start();
      auto client =
          ClientThrough(peer, test.version, test.host, 25, test.username, test.password);
      client->OpenConnection();
      EXPECT_EQ(client->ReadLine(), "220 destination");
      client->CloseConnection();
      // Only once the client has closed is the recorded request sure to be complete.
      EXPECT_TRUE(peer.WaitClientClosed());
      EXPECT_EQ(peer.Received(), test.request);
    }
  }
}

TEST(IdSocks, RefusalsAndBrokenAnswersBecomeClearErrors) {
  struct TCase {
    TIdSocksVersion version;
    std::string username;
    std::string answers;
    std::string error;
    // Non-empty: once the client's request has come up to these bytes, the
    // proxy closes.
    std::string closeAfter{};
  };
  // The no-login answer and the version byte of the connect answer; each case adds its own result
  // code.
  const std::string refused = kNoLogin + "\x05"s;
  const std::string bound = "\x00\x01\x7f\x00\x00\x01\x04\x38"s;
  // Result codes 1 to 8 have their own wording, while others such as 0xFE are shown in hex. The
  // hint about a user name appears only if none was configured: with "ann" the login had been
  // offered already, so the hint would mislead.
  const std::vector<TCase> cases = {
      {svSocks5, "", refused + "\x01"s + bound, "SOCKS5: general failure of the proxy"},
      {svSocks5, "", refused + "\x02"s + bound, "SOCKS5: connection not allowed by the proxy's rules"},
      {svSocks5, "", refused + "\x03"s + bound, "SOCKS5: network unreachable"},
      {svSocks5, "", refused + "\x04"s + bound, "SOCKS5: host unreachable"},
      {svSocks5, "", refused + "\x05"s + bound, "SOCKS5: connection refused by destination host"},
      {svSocks5, "", refused + "\x06"s + bound, "SOCKS5: TTL expired"},
      {svSocks5, "", refused + "\x07"s + bound, "SOCKS5: command not supported by the proxy"},
      {svSocks5, "", refused + "\x08"s + bound, "SOCKS5: address type not supported by the proxy"},
      {svSocks5, "", refused + "\xfe"s + bound, "SOCKS5: connection refused by the proxy (code 0xFE)"},
      {svSocks5, "", "\x05\xff"s,
       "SOCKS5: the proxy accepts none of the offered login methods "
       "(it may want a user name and password)"},
      {svSocks5, "ann", "\x05\xff"s, "SOCKS5: the proxy accepts none of the offered login methods"},
      {svSocks5, "ann", "\x05\x02\x01\x01"s,
       "SOCKS5: authentication failed: user name or password refused"},
      {svSocks4, "", "\x00\x5b\x00\x00\x00\x00\x00\x00"s, "SOCKS4: request rejected or failed"},
      {svSocks4, "", "\x00\x5c\x00\x00\x00\x00\x00\x00"s,
       "SOCKS4: request rejected: the proxy cannot reach the identd of this machine"},
      {svSocks4A, "", "\x00\x5d\x00\x00\x00\x00\x00\x00"s,
       "SOCKS4a: request rejected: identd reports a different user id"},
      {svSocks4A, "", "\x00\x42\x00\x00\x00\x00\x00\x00"s, "SOCKS4a: request rejected (code 0x42)"},
      // Not SOCKS at all, a login method that was not offered, an unknown
      // address type, a login answer of another protocol.
      {svSocks5, "", "HTTP/1.1 400 Bad Request\r\n\r\n", "SOCKS5: malformed answer from the proxy"},
      {svSocks5, "", "\x05\x02"s, "SOCKS5: malformed answer from the proxy"},
      {svSocks5, "", kNoLogin + "\x05\x00\x00\x09"s + bound, "SOCKS5: malformed answer from the proxy"},
      {svSocks5, "", kNoLogin + "\x04\x00\x00\x01"s + bound, "SOCKS5: malformed answer from the proxy"},
      {svSocks5, "ann", "\x05\x02\x07\x00"s, "SOCKS5: malformed answer from the proxy"},
      {svSocks4, "", "HTTP/1.1 400 Bad Request\r\n\r\n", "SOCKS4: malformed answer from the proxy"},
      // The proxy closes part-way.
      {svSocks5, "", "\x05"s, "SOCKS5: the proxy closed the connection during negotiation",
       "\x05\x01\x00"s},
      {svSocks5, "", kNoLogin + "\x05\x00\x00\x03\x09local"s,
       "SOCKS5: the proxy closed the connection during negotiation", ".org\x00\x19"s},
      {svSocks4A, "", "\x00\x5a\x00"s, "SOCKS4a: the proxy closed the connection during negotiation",
       ".org\x00"s},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.error);
    TScriptedPeer peer;
    peer.Send(test.answers);
    // Waiting for the request keeps the outcome fixed. A socket closed with unread data can send a
    // reset, and the client might then fail while writing and not while reading the answer.
    if (!test.closeAfter.empty()) peer.ExpectUntil(test.closeAfter).Close();
    peer.Start();
    // SOCKS 4 looks the name up here, so it gets an address.
    const std::string host = test.version == svSocks4 ? "192.0.2.7" : "mail.example.org";
    // The password is always set, yet without a user name no login is offered, as the cases that
    // wait for 05 01 00 or answer with method 02 show.
    auto client = ClientThrough(peer, test.version, host, 25, test.username, "pw");
    try {
      client->OpenConnection();
      ADD_FAILURE() << "connected";
    } catch (const EIdSocksError& e) {
      EXPECT_EQ(e.Message(), test.error);
    }
    EXPECT_FALSE(client->IsConnected());
  }
}

// Destinations and logins that cannot be put into a request are refused
// before a byte goes to the proxy.
TEST(IdSocks, WhatARequestCannotCarryIsRefusedBeforeSending) {
  struct TCase {
    TIdSocksVersion version;
    std::string host;
    int port;
    std::string username;
    std::string error;
  };
  // The limits follow from the formats. Version 5 stores a name's length in one byte, so 256
  // letters are one too many. Ports 0 and 65536 lie just outside the usable range. A zero byte
  // ends the user id in version 4, so "root" after it would be read as something else. Version 4
  // has room for four address bytes only, so [::1] does not fit. The case with port 65536 has a
  // name to look up as well, but must report the port.
  const std::vector<TCase> cases = {
      {svSocks5, "mail.example.org\r\nRCPT", 25, "", "SOCKS5: destination host name holds a blank or control character"},
      {svSocks4A, "mail\x00x.org"s, 25, "", "SOCKS4a: destination host name holds a blank or control character"},
      {svSocks5, "", 25, "", "SOCKS5: no destination host given"},
      {svSocks5, std::string(256, 'a'), 25, "", "SOCKS5: destination host name longer than 255 bytes"},
      {svSocks5, "mail.example.org", 0, "", "SOCKS5: destination port 0 out of range"},
      {svSocks4, "mail.example.org", 65536, "", "SOCKS4: destination port 65536 out of range"},
      {svSocks5, "mail.example.org", 25, std::string(256, 'u'), "SOCKS5: user name longer than 255 bytes"},
      {svSocks4, "192.0.2.7", 25, "ann\x00root"s, "SOCKS4: user id holds a zero byte"},
      {svSocks4, "[::1]", 25, "", "SOCKS4: an IPv6 destination needs SOCKS5"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.error);
    TScriptedPeer peer;
    peer.Start();
    auto client = ClientThrough(peer, test.version, test.host, test.port, test.username);
    try {
      client->OpenConnection();
      ADD_FAILURE() << "connected";
    } catch (const EIdSocksError& e) {
      EXPECT_EQ(e.Message(), test.error);
    }
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(peer.WaitClientClosed());
    // An error alone would not be enough: a half-written request could already have reached the
    // proxy.
    EXPECT_EQ(peer.Received(), "");
  }
}

// The intercept and the ASCII filter are for the destination's bytes: a
// logging intercept never sees the proxy login, and a length byte above
// 127 in the proxy's answer is read as it is.
TEST(IdSocks, TheNegotiationBypassesTheInterceptAndTheASCIIFilter) {
  TScriptedPeer peer;
  // In order: login method 02, login accepted, then a grant whose bound address is a name of 0xC8
  // = 200 letters and port 1080. If the filter changed that length byte, the client would skip the
  // wrong number of letters and take the leftovers for the greeting. The literal is split after
  // \x38 because the digits of "220" would otherwise join the escape.
  peer.Send("\x05\x02\x01\x00\x05\x00\x00\x03\xc8"s + std::string(200, 'p') +
            "\x04\x38"
            "220 destination\r\n"s)
      .Start();
  auto client = ClientThrough(peer, svSocks5, "mail.example.org", 25, "ann", "s3cret");
  client->SetASCIIFilter(true);
  std::string seen;
  TIdConnectionIntercept intercept;
  // One hook serves both directions, so the string shows received and sent blocks in the order
  // they passed.
  const auto record = [&seen](TIdConnectionIntercept&, TStream& stream) {
    seen += dynamic_cast<TMemoryStream&>(stream).Bytes();
  };
  intercept.SetOnReceive(record);
  intercept.SetOnSend(record);
  client->SetIntercept(&intercept);
  client->OpenConnection();
  EXPECT_EQ(client->ReadLine(), "220 destination");
  client->WriteLine("QUIT");
  client->CloseConnection();
  // Neither "ann" nor "s3cret" appears, and no proxy answer either; the intercept starts with the
  // destination's first line.
  EXPECT_EQ(seen, "220 destination\r\nQUIT\r\n");
}

TEST(IdSocks, AProxyThatStallsRunsIntoTheReadTimeout) {
  TScriptedPeer peer;
  // The proxy answers the method offer and then falls silent, so the wait that runs out is the one
  // for the connect answer. Its sleep of 5000 ms is far longer than the 200 ms timeout.
  peer.Send(kNoLogin).Sleep(5000).Start();
  auto client = ClientThrough(peer, svSocks5);
  client->SetReadTimeout(200);
  EXPECT_THROW(client->OpenConnection(), EIdReadTimeout);
  EXPECT_FALSE(client->IsConnected());
}

// TLS starts only once the proxy has connected, and the certificate is
// checked against the destination's name, not the proxy's address.
TEST(IdSocks, ImplicitTLSRunsInsideTheProxiedConnectionForTheDestinationName) {
  const TTestCertificates& certificates = TestCertificates();
  struct TCase {
    const TServerCertificate* certificate;
    bool verifies;
  };
  for (const TCase test : {TCase{&certificates.OtherName, true}, TCase{&certificates.Localhost, false}}) {
    SCOPED_TRACE(test.verifies ? "certificate for the destination" : "certificate for the proxy's address");
    TScriptedPeer peer;
    // The grant follows the whole request, so the client's TLS hello cannot
    // be read with it.
    peer.Send(kNoLogin)
        .ExpectUntil("mail.example.org\x01\xd1")
        .Send(kGranted5)
        .StartTLS(test.certificate->CertFile, test.certificate->KeyFile)
        .Send("220 secure\r\n")
        .Start();
    auto client = ClientThrough(peer, svSocks5, "mail.example.org", 465);
    client->SetTLSMode(tmImplicit);
    // Both runs use the same CA file and destination, so only the certificate the peer presents
    // differs between them.
    client->SetCAFile(certificates.CAFile);
    if (test.verifies) {
      client->OpenConnection();
      EXPECT_TRUE(client->TLSActive());
      EXPECT_EQ(client->ReadLine(), "220 secure");
      client->CloseConnection();
    } else {
      try {
        client->OpenConnection();
        ADD_FAILURE() << "connected";
      } catch (const EIdTLSError& e) {
        // Only part of the message is matched, enough to tell a wrong name from other TLS
        // failures.
        EXPECT_NE(e.Message().find("host name mismatch"), std::string::npos) << e.Message();
      }
      EXPECT_FALSE(client->IsConnected());
    }
  }
}
