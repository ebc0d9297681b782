/*
 * A scripted peer on the loopback address shows that the stream's reads and writes go straight
 * over an open client connection.
 */
#include <gtest/gtest.h>

#include <string>

#include "net/IdTCPClient.h"
#include "tests/support/ScriptedPeer.h"
#include "writer/IdTCPStream.h"

TEST(IdTCPStream, WritesAndReadsTheConnectionAndCannotBePositioned) {
  // The peer replies only after it has received "end", so the write must come before the read.
  TScriptedPeer peer;
  peer.ExpectUntil("end").Send("reply bytes").Start();
  TIdTCPClient client;
  client.SetHost("127.0.0.1");
  client.SetPort(peer.Port());
  client.OpenConnection();

  TIdTCPStream stream(client);
  EXPECT_EQ(stream.Write("the end", 7), 7);
  EXPECT_EQ(stream.Write("x", 0), 0);
  char buffer[11] = {};
  EXPECT_EQ(stream.Read(buffer, 11), 11);  // waits for all of them
  EXPECT_EQ(std::string(buffer, 11), "reply bytes");
  EXPECT_EQ(stream.Seek(5, TSeekOrigin::soBeginning), -1);
  EXPECT_EQ(stream.Size(), -1);
  ASSERT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Received(), "the end");
}
