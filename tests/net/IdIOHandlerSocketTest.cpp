#include <gtest/gtest.h>

#include "net/IdAntiFreeze.h"
#include "net/IdIOHandlerSocket.h"
#include "tests/net/NetTestSupport.h"

TEST(IdIOHandlerSocket, AClosedSocketRefusesTransfersAndWaits) {
  TIdIOHandlerSocket transport;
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
  EXPECT_FALSE(client->IOHandler()->WaitReadable(50));
  EXPECT_EQ(pumps.processed, 3);
}
