/*
 * Tests the socket transport directly and through TIdTCPClient, against scripted peers on the
 * loopback addresses. The cases cover transfers without a connection, waits cut into slices for
 * the anti-freeze, the order in which looked-up addresses are tried, and IPv6. A peer's script is
 * set up before Start, and its port is then given to the client.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/IdAntiFreeze.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdTCPClient.h"
#include "tests/net/NetTestSupport.h"

TEST(IdIOHandlerSocket, AClosedSocketRefusesTransfersAndWaits) {
  TIdIOHandlerSocket transport;
  // Opening the transport does not connect it, so the calls below meet a handler that is open but
  // has no connection.
  transport.OpenTransport();
  EXPECT_FALSE(transport.TransportConnected());
  char byte = 0;
  try {
    transport.ReceiveBytesRaw(&byte, 1);
    FAIL() << "no exception";
  } catch (const EIdClosedSocket& error) {
    EXPECT_STREQ(error.what(), "Disconnected.");
  }
  EXPECT_THROW(transport.SendBytesRaw(&byte, 1), EIdClosedSocket);
  try {
    // A wait reports the missing connection with a different exception than the transfers do, so
    // callers have to expect both.
    transport.WaitReadable(10);
    FAIL() << "no exception";
  } catch (const EIdConnClosedGracefully& error) {
    EXPECT_STREQ(error.what(), "Connection Closed Gracefully.");
  }
}

TEST(IdIOHandlerSocket, WaitsAreCutIntoIdleSlicesWithAPumpAfterEach) {
  TScriptedPeer peer;
  peer.Start();
  auto client = ConnectTo(peer);
  TPumpCounter pumps;
  TIdAntiFreeze antiFreeze;
  antiFreeze.SetIdleTimeOut(100);
  // 250 ms: a first slice of 50 ms, then two of 100 ms.
  EXPECT_FALSE(client->IOHandler()->WaitReadable(250));
  EXPECT_EQ(pumps.processed, 3);

  antiFreeze.SetActive(false);
  // Without an active anti-freeze the wait still times out, but the pump count stays where it was.
  EXPECT_FALSE(client->IOHandler()->WaitReadable(50));
  EXPECT_EQ(pumps.processed, 3);
}

TEST(IdIOHandlerSocket, AddressesAreTriedInOrderUntilOneAccepts) {
  TScriptedPeer peer;  // on 127.0.0.1 only: ::1 and 127.0.0.2 refuse its port
  // The script holds two greetings with an Accept between them, one for each pass of the loop
  // below.
  peer.Send("220 ready\r\n").Accept().Send("220 ready\r\n").Start();
  TIdTCPClient client;
  auto transport = std::make_unique<TIdIOHandlerSocket>();
  std::vector<std::string> asked;
  transport->SetAddressLookup([&asked](const std::string& host) {
    asked.push_back(host);
    return std::vector<std::string>{"::1", "127.0.0.2", "127.0.0.1"};
  });
  TStatusLog status;
  transport->SetOnStatus(status.Handler());
  client.SetIOHandler(transport.get());
  client.SetHost("mail.test");
  client.SetPort(peer.Port());
  // Both timeout values must lead through the same addresses in the same order.
  for (const int timeOut : {-1, 5000}) {
    SCOPED_TRACE(timeOut);
    status.texts.clear();
    client.OpenConnection(timeOut);
    EXPECT_EQ(client.ReadLine(), "220 ready");
    EXPECT_EQ(transport->Binding()->PeerIP(), "127.0.0.1");
    // A status line appears for each attempt, including the two refused ones, and the attempts end
    // at the address that accepted.
    EXPECT_EQ(status.texts,
              (std::vector<std::string>{"Resolving hostname mail.test.", "Connecting to ::1.",
                                        "Connecting to 127.0.0.2.", "Connecting to 127.0.0.1."}));
    client.DisconnectTransport();
  }
  // The name is looked up again for each connection; the first answer is not reused.
  EXPECT_EQ(asked, (std::vector<std::string>{"mail.test", "mail.test"}));
}

TEST(IdIOHandlerSocket, WhenNoAddressAcceptsTheLastRefusalIsReported) {
  TScriptedPeer peer;
  // This peer is never started and serves only to supply a port that the two addresses below
  // refuse.
  const int port = peer.Port();
  TIdIOHandlerSocket transport;
  transport.SetAddressLookup([](const std::string&) {
    return std::vector<std::string>{"::1", "127.0.0.2"};
  });
  try {
    transport.ConnectTransport("mail.test", port, 5000, 0, 0, 0, "");
    FAIL() << "connected";
  } catch (const EIdConnectException& e) {
    // The message has to carry the error number of the refused attempt, not just a general text.
    EXPECT_NE(std::string(e.what()).find("10061"), std::string::npos) << e.what();
  }
}

TEST(IdIOHandlerSocket, ConnectsOverIPv6) {
  TScriptedPeer peer(AF_INET6);
  peer.Send("220 six\r\n").ExpectLine().Start();
  // The address is accepted with and without brackets, and both forms reach the same peer.
  for (const std::string host : {"::1", "[::1]"}) {
    TIdTCPClient client;
    client.SetHost(host);
    client.SetPort(peer.Port());
    client.OpenConnection();
    // The peer's script covers a single conversation, so lines are exchanged in the first pass
    // only. The second checks just the connection and its address.
    if (host == "::1") {
      EXPECT_EQ(client.ReadLine(), "220 six");
      client.WriteLine("HELO six");
      EXPECT_TRUE(peer.WaitDone());
      EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"HELO six\r\n"}));
    }
    EXPECT_EQ(dynamic_cast<TIdIOHandlerSocket*>(client.IOHandler())->Binding()->PeerIP(), "::1");
    client.CloseConnection();
  }
}
