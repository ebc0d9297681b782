/*
 * Takes a TIdTCPClient through opening, reading, failing and closing against a TScriptedPeer or a
 * port that gives no answer. A script is started before the client opens; where only a port number
 * is needed, the peer stays unstarted. Tests of failure also look at what is left behind, and
 * several open the same client again to show that it still works. Where a wait must stay
 * responsive, a TIdAntiFreeze cuts it into slices and a message pump counts them or cancels from
 * inside the wait.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/IdAntiFreeze.h"
#include "net/IdIOHandlerSocket.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/UnansweredPort.h"

namespace {

// A port on 127.0.0.1 with nothing listening.
int ClosedPort() {
  // The port is read before the peer is destroyed on return. Nothing reserves it afterwards, so
  // callers should use it at once.
  TScriptedPeer peer;  // take a free port and let it go again
  return peer.Port();
}

// steady_clock does not follow changes of the system time, so the difference cannot jump or turn
// negative.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(IdTCPClient, StatusTextsComeInOrderFromTransportAndClient) {
  TScriptedPeer peer;
  peer.Start();
  TIdTCPClient client;
  TStatusLog status;
  client.SetOnStatus(status.Handler());
  int connected = 0;
  client.SetOnConnected([&](TIdTCPConnection&) { ++connected; });
  client.SetHost("localhost");
  client.SetPort(peer.Port());
  client.OpenConnection();
  // Only the address is used later, to compare with the senders, so it does not matter whether the
  // transport outlives the close.
  const TIdComponent* transport = client.IOHandler();
  client.CloseConnection();
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(status.texts,
            (std::vector<std::string>{"Resolving hostname localhost.", "Connecting to 127.0.0.1.",
                                      "Connected.", "Disconnecting.", "Disconnected."}));
  // Resolving and connecting are reported by the transport, the other three by the client, yet all
  // five reach the one handler set on the client.
  EXPECT_EQ(status.senders,
            (std::vector<const TIdComponent*>{transport, transport, &client, &client, &client}));
}

TEST(IdTCPClient, AnAddressIsNotResolved) {
  TScriptedPeer peer;
  peer.Start();
  TIdTCPClient client;
  TStatusLog status;
  client.SetOnStatus(status.Handler());
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.OpenConnection();
  EXPECT_EQ(status.texts, (std::vector<std::string>{"Connecting to 127.0.0.1.", "Connected."}));
  // A dynamic_cast to a reference throws if the transport is of another type, where a pointer cast
  // would give null and crash on Binding().
  const TIdSocketHandle* binding = dynamic_cast<TIdIOHandlerSocket&>(*client.IOHandler()).Binding();
  EXPECT_EQ(binding->PeerPort(), peer.Port());
  EXPECT_EQ(binding->IP(), "127.0.0.1");
  // No local port was set, so the system picks one and its exact number cannot be foretold.
  EXPECT_GT(binding->Port(), 0);
}

TEST(IdTCPClient, AnEmptyHostReachesTheLocalMachine) {
  if (TIdStack::LookupHostAddress("") != "127.0.0.1") {
    GTEST_SKIP() << "the local host name does not resolve to 127.0.0.1";
  }
  TScriptedPeer peer;
  peer.Send("220 here\r\n").Start();
  TIdTCPClient client;
  TStatusLog status;
  client.SetOnStatus(status.Handler());
  client.SetPort(peer.Port());
  client.OpenConnection();
  // The report shows the host as it was set, here empty, and not the name it stands for.
  EXPECT_EQ(status.texts.front(), "Resolving hostname .");
  EXPECT_EQ(client.ReadLine(), "220 here");
}

TEST(IdTCPClient, ASecondOpenIsRefusedAndTheFirstKeepsWorking) {
  TScriptedPeer peer;
  peer.ExpectLine().Send("250 still here\r\n").Start();
  auto client = ConnectTo(peer);
  try {
    client->OpenConnection();
    FAIL() << "no exception";
  } catch (const EIdAlreadyConnected& error) {
    EXPECT_STREQ(error.what(), "Already connected.");
  }
  // The script serves a single connection, so this 250 can only have come over the first socket.
  EXPECT_EQ(client->SendCommand("NOOP", 250), 250);
}

TEST(IdTCPClient, RefusedConnectsNameTheSystemsError) {
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(ClosedPort());
  try {
    client.OpenConnection();
    FAIL() << "no exception";
  } catch (const EIdSocketError& error) {
    EXPECT_EQ(error.ErrorNumber(), 10061);
    EXPECT_STREQ(error.what(), "Socket Error # 10061\r\nConnection refused.");
  }
  // A failed open leaves the transport in place but not connected, so it can still be asked.
  EXPECT_FALSE(client.IOHandler()->TransportConnected());

  // With the anti-freeze the connect runs on the connect thread.
  TIdAntiFreeze antiFreeze;
  try {
    client.OpenConnection();
    FAIL() << "no exception";
  } catch (const EIdConnectException& error) {
    // From the connect thread the failure arrives as EIdConnectException, with the same text as on
    // the direct path.
    EXPECT_STREQ(error.what(), "Socket Error # 10061\r\nConnection refused.");
  }
  EXPECT_FALSE(client.IOHandler()->TransportConnected());
}

TEST(IdTCPClient, AFailedOpenKeepsTheTransportForTheNextAttempt) {
  TScriptedPeer peer;
  peer.Send("hi\r\n").Start();
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(ClosedPort());
  EXPECT_THROW(client.OpenConnection(), EIdSocketError);
  const TIdIOHandler* transport = client.IOHandler();
  client.SetPort(peer.Port());
  client.OpenConnection(2000);
  // The retry works on the same object, so a pointer to the transport stays valid across a failed
  // open.
  EXPECT_EQ(client.IOHandler(), transport);
  EXPECT_EQ(client.ReadLine(), "hi");
}

TEST(IdTCPClient, AnUnansweredConnectTimesOutAndIsAbandonedAtOnce) {
  TUnansweredPort unanswered;
  TScriptedPeer peer;
  peer.Send("hi\r\n").Start();
  // Declared before the anti-freeze and so destroyed after it, which keeps the pump set for as
  // long as a wait could call it.
  TPumpCounter pumps;
  TIdAntiFreeze antiFreeze;
  antiFreeze.SetIdleTimeOut(50);
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(unanswered.Port());
  const auto start = std::chrono::steady_clock::now();
  try {
    // 400 ms in slices of 50 ms make about 8 waits, so the floor of 5 pumps below leaves room for
    // late wake-ups.
    client.OpenConnection(400);
    FAIL() << "no exception";
  } catch (const EIdConnectTimeout& error) {
    EXPECT_STREQ(error.what(), "Connect timed out.");
  }
  // The system itself would wait for minutes; the connect thread is given
  // up and joined right away.
  EXPECT_LT(SecondsSince(start), 5.0);
  // Slices of 50 ms, the anti-freeze's IdleTimeOut, each followed by a pump.
  EXPECT_GE(pumps.processed, 5);
  EXPECT_FALSE(client.IOHandler()->TransportConnected());

  client.SetPort(peer.Port());
  client.OpenConnection(-2);
  EXPECT_EQ(client.ReadLine(), "hi");
}

TEST(IdTCPClient, AConnectedHandlerThatRaisesClosesTheSocket) {
  TScriptedPeer peer;
  // Accept stands ahead of Send so that "second" goes to the retry and not to the connection the
  // handler gives up.
  peer.Accept().Send("second\r\n").Start();
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetOnConnected([](TIdTCPConnection&) { throw EIdException("handler failed"); });
  // The socket is already connected when OnConnected runs, so the open has to close it before
  // passing the exception on. Left connected, the next open would be refused with "Already
  // connected."
  EXPECT_THROW(client.OpenConnection(), EIdException);
  EXPECT_FALSE(client.IOHandler()->TransportConnected());
  client.SetOnConnected(nullptr);
  client.OpenConnection();
  EXPECT_EQ(client.ReadLine(), "second");
}

TEST(IdTCPClient, TakenLocalAddressesCannotBeBound) {
  TScriptedPeer peer;
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetBoundIP("127.0.0.1");
  // The local end asks for the very address and port the peer holds. The peer need not be started,
  // since constructing it already takes the port.
  client.SetBoundPort(peer.Port());
  try {
    client.OpenConnection();
    FAIL() << "no exception";
  } catch (const EIdCouldNotBindSocket& error) {
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
}

TEST(IdTCPClient, PortsOutsideTheSixteenBitRangeAreRefused) {
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  // 65536 + 25 is 65561, which cut to sixteen bits would be 25: unchecked, the client would
  // quietly try another port than the one it was given.
  client.SetPort(65536 + 25);
  try {
    client.OpenConnection();
    FAIL() << "no exception";
  } catch (const EIdSocketError& error) {
    EXPECT_EQ(error.ErrorNumber(), 10022);
  }
}

TEST(IdTCPClient, ConnectAndReadAllReadsUntilThePeerCloses) {
  TScriptedPeer peer;
  // The pause makes the two lines likely to arrive apart, so stopping after one successful read
  // would lose the second.
  peer.Send("one\r\n").Sleep(50).Send("two\r\n").Close().Start();
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  EXPECT_EQ(client.ConnectAndReadAll(), "one\r\ntwo\r\n");
  // Reading to the end also gives up the transport, unlike a failed open, so IOHandler() has to be
  // checked for null afterwards.
  EXPECT_EQ(client.IOHandler(), nullptr);
}

TEST(IdTCPClient, ReceivedAndSentBlocksPassTheIntercept) {
  TScriptedPeer peer;
  peer.Send("hello\r\n").ExpectLine().Start();
  TIdConnectionIntercept intercept;
  std::vector<std::string> log;
  intercept.SetOnConnect([&](TIdConnectionIntercept&) { log.push_back("connect"); });
  intercept.SetOnDisconnect([&](TIdConnectionIntercept&) { log.push_back("disconnect"); });
  intercept.SetOnReceive([&](TIdConnectionIntercept&, TStream& stream) {
    auto& memory = dynamic_cast<TMemoryStream&>(stream);
    // The bytes are changed in place and the size stays the same; ReadLine then sees the changed
    // text, "heLLo".
    for (char* p = memory.Memory(); p < memory.Memory() + memory.Size(); ++p) {
      if (*p == 'l') *p = 'L';
    }
  });
  intercept.SetOnSend([&](TIdConnectionIntercept&, TStream& stream) {
    auto& memory = dynamic_cast<TMemoryStream&>(stream);
    // Writing at the start overwrites and does not insert, so "ok" and CR LF become ">k" and CR
    // LF, still 4 bytes.
    memory.Seek(0, TSeekOrigin::soBeginning);
    memory.WriteText(">");
  });
  TIdTCPClient client;
  client.SetIntercept(&intercept);
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.OpenConnection();
  EXPECT_EQ(client.ReadLine(), "heLLo");
  client.WriteLine("ok");
  // The client closes only after the script has finished, so the peer has surely read the line by
  // then.
  ASSERT_TRUE(peer.WaitDone());
  client.CloseConnection();
  EXPECT_EQ(peer.Lines(), std::vector<std::string>{">k\r\n"});
  EXPECT_EQ(log, (std::vector<std::string>{"connect", "disconnect"}));
}

TEST(IdTCPClient, NoDelayReachesTheSocketAndCancelEndsAWaitFromThePump) {
  TScriptedPeer peer;
  peer.Send("hi\r\n").Sleep(3000).Start();
  TIdTCPClient client;
  client.SetNoDelay(true);  // no transport yet: nothing to do
  client.Cancel();
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.SetReadTimeout(2500);
  client.OpenConnection();
  const auto noDelay = [&] {
    const auto* transport = dynamic_cast<const TIdIOHandlerSocket*>(client.IOHandler());
    int value = 0;
    socklen_t length = sizeof value;
    ::getsockopt(transport->Binding()->Handle(), IPPROTO_TCP, TCP_NODELAY, &value, &length);
    // Systems need not report exactly 1 for an option that is on, so any nonzero value counts.
    return value != 0;
  };
  // The call made before opening is not remembered: the new socket starts with the option off, and
  // SetNoDelay has to be called again once connected.
  EXPECT_FALSE(noDelay());
  client.SetNoDelay(true);
  EXPECT_TRUE(noDelay());
  EXPECT_EQ(client.ReadLine(), "hi");

  // The window's cancel button, pressed while a reply is awaited.
  int pumps = 0;
  SetMessagePump({[&] {
                    if (++pumps == 2) client.Cancel();
                  },
                  [] { return false; }});
  {
    TIdAntiFreeze antiFreeze;
    antiFreeze.SetIdleTimeOut(50);
    // Cancel comes with the second pump, after about 100 ms, long before the read time-out of 2500
    // ms or the end of the peer's 3000 ms sleep could end the wait.
    EXPECT_THROW(client.ReadLine(), EIdConnClosedGracefully);
  }
  ClearMessagePump();
  // Exactly 2 means that the wait ended with the pump that cancelled and did not start another
  // slice.
  EXPECT_EQ(pumps, 2);
}
