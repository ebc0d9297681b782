/*
 * Tests TLS on client connections, both from the first byte and as an upgrade of a plain
 * connection. Each test scripts a peer whose StartTLS step marks where the handshake takes place,
 * then drives a client built by TLSClientFor through the matching steps. The peer's recorded lines
 * show what arrived on its side.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/IdIOHandlerTLS.h"
#include "net/IdTCPClient.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/TestCertificates.h"

namespace {

const TServerCertificate& Trusted() {
  return TestCertificates().Localhost;
}

// A client for the peer, trusting the test CA; not yet connected.
std::unique_ptr<TIdTCPClient> TLSClientFor(const TScriptedPeer& peer,
                                           const std::string& host = "localhost") {
  auto client = std::make_unique<TIdTCPClient>();
  client->SetHost(host);
  client->SetPort(peer.Port());
  // The peer's certificate is checked against this CA, so it has to be set before the client
  // connects.
  client->SetCAFile(TestCertificates().CAFile);
  // A bounded read lets a stalled peer fail the test instead of holding it up.
  client->SetReadTimeout(5000);
  return client;
}

}  // namespace

TEST(IdIOHandlerTLS, ImplicitTLSCarriesLinesBothWays) {
  TScriptedPeer peer;
  // StartTLS comes before the greeting, so the peer expects the handshake at once, which matches
  // tmImplicit on the client.
  peer.StartTLS(Trusted().CertFile, Trusted().KeyFile)
      .Send("220 ready\r\n")
      .ExpectLine()
      .Send("250 done\r\n")
      .Start();
  auto client = TLSClientFor(peer);
  client->SetTLSMode(tmImplicit);
  client->OpenConnection();
  EXPECT_TRUE(client->TLSActive());
  EXPECT_EQ(client->ReadLine(), "220 ready");
  client->WriteLine("HELO there");
  EXPECT_EQ(client->ReadLine(), "250 done");
  EXPECT_NE(client->TLSDescription().find(", certificate "), std::string::npos);
  EXPECT_NE(client->TLSDescription().find("CN=localhost"), std::string::npos);
  client->CloseConnection();
  EXPECT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Error(), "");
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"HELO there\r\n"}));
}

TEST(IdIOHandlerTLS, StartTLSDiscardsWhatCameBeforeTheHandshake) {
  TScriptedPeer peer;
  // Both lines go out in one send before the handshake, and the client reads only the first of
  // them as plain text.
  peer.Send("220 ready\r\n250 injected\r\n")
      .StartTLS(Trusted().CertFile, Trusted().KeyFile)
      .ExpectLine()
      .Send("250 after\r\n")
      .Start();
  auto client = TLSClientFor(peer);
  client->OpenConnection();
  EXPECT_FALSE(client->TLSActive());
  EXPECT_EQ(client->ReadLine(), "220 ready");
  // The result is the number of bytes dropped: "250 injected" has 12 characters, and CR LF makes
  // 14.
  EXPECT_EQ(client->StartTLS(), 14);
  EXPECT_TRUE(client->TLSActive());
  client->WriteLine("EHLO again");
  // Had the early line been kept, this read would return "250 injected" as though it had come over
  // TLS.
  EXPECT_EQ(client->ReadLine(), "250 after");
  client->CloseConnection();
  EXPECT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"EHLO again\r\n"}));
}
