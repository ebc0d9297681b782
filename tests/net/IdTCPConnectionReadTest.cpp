/*
 * Runs the reading side of a TIdTCPClient over a real loopback socket against a peer that follows
 * a script. A test lists what the peer does (send, trickle, pause, close, reset), starts it, and
 * only then connects, since the client needs the peer's port. Received bytes gather in the
 * client's input queue, and ReadLine, ReadBytes and their relatives cut their results from it, so
 * a close or an error can arrive while unread bytes are still queued. The tests pin down which
 * outcome the caller then sees: data, an empty line with LineTimedOut set, or a particular
 * exception.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/IdAntiFreeze.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// Reads lines until the peer's close ends them.
std::vector<std::string> ReadLinesUntilClosed(TIdTCPConnection& connection) {
  std::vector<std::string> lines;
  // The peer's close reaches the reader as an exception. Catching just that type turns it into a
  // normal return with the lines gathered so far, while other errors still fail the calling test.
  try {
    for (;;) {
      std::string line = connection.ReadLine();
      // An unfinished last line comes back as "" with LineTimedOut set. Without this check it
      // would be stored as if the peer had sent a blank line; real blank lines leave the flag
      // clear and are kept.
      if (connection.LineTimedOut()) break;
      lines.push_back(std::move(line));
    }
  } catch (const EIdConnClosedGracefully&) {
  }
  return lines;
}

}  // namespace

TEST(IdTCPConnectionRead, LineEndsAreCutAsReceived) {
  const struct {
    std::string sent;
    std::vector<std::string> lines;
  } cases[] = {
      {"250 OK\r\n", {"250 OK"}}, {"bare\n", {"bare"}},
      {"two\r\r\n", {"two\r"}},  // only one CR goes with the LF
      {"\r\n\n", {"", ""}},       {"a\nb\r\nc\n", {"a", "b", "c"}},
  };
  // A closed peer cannot serve the next case, so each one gets its own peer and client.
  for (const auto& c : cases) {
    TScriptedPeer peer;
    peer.Send(c.sent).Close().Start();
    auto client = ConnectTo(peer);
    EXPECT_EQ(ReadLinesUntilClosed(*client), c.lines);
  }
}

TEST(IdTCPConnectionRead, LinesTrickledOneByteAtATimeComeOutWhole) {
  TScriptedPeer peer;
  // A receive may end between the CR and its LF. ReadLine has to keep what it has and go on
  // waiting, not cut the line at the CR.
  peer.Trickle("first line\r\nsecond\n").Start();
  auto client = ConnectTo(peer);
  EXPECT_EQ(client->ReadLine(), "first line");
  EXPECT_EQ(client->ReadLine(), "second");
}

TEST(IdTCPConnectionRead, ReadNonEmptyLineSkipsBlankLinesAndTrims) {
  TScriptedPeer peer;
  // The second line holds a space, a tab and a space, so it is blank only after trimming; testing
  // for an empty string before trimming would return it.
  peer.Send("\r\n \t \r\n  220 ready  \r\nnext\r\n").Start();
  auto client = ConnectTo(peer);
  EXPECT_EQ(client->ReadNonEmptyLine(100), "220 ready");
  EXPECT_EQ(client->ReadNonEmptyLine(100), "next");
}

TEST(IdTCPConnectionRead, MaxLineLengthCountsEveryByteBeforeTheTerminator) {
  // No limit is set here, so this length meets the default: 16384 bytes before the LF still pass.
  const std::string longest(16384, 'x');
  {
    TScriptedPeer peer;
    peer.Send(longest + "\n").Start();
    auto client = ConnectTo(peer);
    EXPECT_EQ(client->ReadLine(), longest);
  }
  {
    TScriptedPeer peer;
    // The CR counts towards the limit although it would be cut from the result: 16384 + 1 = 16385,
    // one too many.
    peer.Send(longest + "\r\n").Start();
    auto client = ConnectTo(peer);
    try {
      client->ReadLine();
      FAIL() << "no exception";
    } catch (const EIdReadLnMaxLineLengthExceeded& error) {
      EXPECT_STREQ(error.what(), "Max line length exceeded.");
    }
  }
}

TEST(IdTCPConnectionRead, AnOverlongPartialLineRaisesWithoutWaitingForMore) {
  TScriptedPeer peer;
  peer.Send(std::string(16385, 'x')).Start();  // then silence
  auto client = ConnectTo(peer);
  // If ReadLine waited for a line end after all, this time-out would raise EIdReadTimeout, and the
  // check for the length exception would fail instead of hanging.
  client->SetReadTimeout(5000);
  // Wait until everything is queued, then the limit alone decides.
  while (client->InputQueue().Size() < 16385) client->ReceiveMore();
  EXPECT_THROW(client->ReadLine(), EIdReadLnMaxLineLengthExceeded);
}

TEST(IdTCPConnectionRead, SplitModeHandsOverlongLinesOutInPieces) {
  TScriptedPeer peer;
  peer.Send("0123456789abcde\nshort\n").Start();
  auto client = ConnectTo(peer);
  client->SetMaxLineLength(10);
  client->SetMaxLineAction(maSplit);
  // The first line has 15 bytes and the limit is 10, so it comes out as 10 + 5. LineWasSplit
  // describes the latest ReadLine: true while more of the same line follows, false for the piece
  // that reaches the LF.
  EXPECT_EQ(client->ReadLine(), "0123456789");
  EXPECT_TRUE(client->LineWasSplit());
  EXPECT_EQ(client->ReadLine(), "abcde");
  EXPECT_FALSE(client->LineWasSplit());
  EXPECT_EQ(client->ReadLine(), "short");
}

// A negative limit made split mode hand out empty lines while taking
// bytes from before the queue; limits and counts below 0 are refused before
// anything is read, and the queued line stays readable.
TEST(IdTCPConnectionRead, NegativeLimitsAndCountsAreRefused) {
  TScriptedPeer peer;
  peer.Send("0123456789\n").Start();
  auto client = ConnectTo(peer);
  client->SetMaxLineLength(10);
  client->SetMaxLineAction(maSplit);
  // ReadBytes and WriteBytes get a valid address, which leaves the count as the one thing to
  // refuse.
  char byte = 0;
  const struct {
    const char* name;
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {"property -1", [&] { client->SetMaxLineLength(-1); }, "MaxLineLength must not be negative: -1"},
      {"property -5", [&] { client->SetMaxLineLength(-5); }, "MaxLineLength must not be negative: -5"},
      {"ReadLine -2", [&] { client->ReadLine("\n", -1, -2); },
       "Line length limit must not be negative: -2"},
      {"ReadBytes", [&] { client->ReadBytes(&byte, -3); }, "Byte count must not be negative: -3"},
      {"WriteBytes", [&] { client->WriteBytes(&byte, -1); }, "Byte count must not be negative: -1"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const EIdNegativeCount& error) {
      EXPECT_EQ(error.Message(), c.text) << c.name;
    }
  }
  // A refused setter leaves the earlier limit in force. The queued line has exactly 10 bytes, so
  // it also shows that a line as long as the limit is not split.
  EXPECT_EQ(client->MaxLineLength(), 10);
  EXPECT_EQ(client->ReadLine(), "0123456789");
  EXPECT_FALSE(client->LineWasSplit());
}

TEST(IdTCPConnectionRead, MegabytesWithoutALineEndStayBounded) {
  TScriptedPeer peer;
  peer.Send(std::string(4 * 1024 * 1024, 'y')).Start();
  auto client = ConnectTo(peer);
  EXPECT_THROW(client->ReadLine(), EIdReadLnMaxLineLengthExceeded);
  // The limit can be checked only once a receive has been queued, so the queue may pass it by up
  // to one receive buffer, but it must not grow towards the 4 MiB on offer.
  EXPECT_LE(client->InputQueue().Size(), client->MaxLineLength() + client->RecvBufferSize());

  // With no limit the whole block is one line.
  TScriptedPeer unlimited;
  unlimited.Send(std::string(2 * 1024 * 1024, 'z') + "\n").Start();
  auto second = ConnectTo(unlimited);
  // Zero switches the limit off and is the lowest value the setter takes.
  second->SetMaxLineLength(0);
  EXPECT_EQ(second->ReadLine().size(), 2u * 1024 * 1024);
}

TEST(IdTCPConnectionRead, BinaryGarbageEndsInADefinedException) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    TScriptedPeer peer;
    peer.Send(RandomBytes(200000, seed)).Close().Start();
    auto client = ConnectTo(peer);
    client->SetMaxLineLength(4096);
    try {
      // The loop has no exit of its own. Bad reply text or an overlong line may end it early, and
      // the peer's close ends it at the latest; an exception of another type escapes and fails the
      // test.
      for (;;) client->ReadReply({250});
    } catch (const EIdConnClosedGracefully&) {
    } catch (const EIdProtocolReplyError&) {
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
    }
  }
}

TEST(IdTCPConnectionRead, PeerClosingMidLineLeavesThePartialLineQueued) {
  TScriptedPeer peer;
  peer.Send("250-par").Close().Start();
  auto client = ConnectTo(peer);
  TStatusLog status;
  client->SetOnStatus(status.Handler());
  int disconnected = 0;
  client->SetOnDisconnected([&](TIdTCPConnection&) { ++disconnected; });

  // The first read to meet the close does not raise. It returns an empty line with the flag set
  // and leaves the fragment queued, so a caller can still look at it; the next read raises.
  EXPECT_EQ(client->ReadLine(), "");
  EXPECT_TRUE(client->LineTimedOut());
  // The queue hands out a bare pointer, so the length of "250-par", 7, is given explicitly.
  EXPECT_EQ(std::string(client->InputQueue().UnreadStart(), 7), "250-par");
  try {
    client->ReadLine();
    FAIL() << "no exception";
  } catch (const EIdConnClosedGracefully& error) {
    EXPECT_STREQ(error.what(), "Connection Closed Gracefully.");
  }
  // Two reads ran into the same close, yet it is announced once. There is no "Disconnecting."
  // either, which CloseConnection reports when this side does the closing.
  EXPECT_EQ(disconnected, 1);
  EXPECT_EQ(status.texts, (std::vector<std::string>{"Disconnected."}));
  EXPECT_FALSE(client->IsConnected());
}

TEST(IdTCPConnectionRead, QueuedBytesStayReadableAfterTheClose) {
  TScriptedPeer peer;
  peer.Send("line\r\n12345").Close().Start();
  auto client = ConnectTo(peer);
  char five[5];
  while (client->IsConnected()) client->ReceiveMore(false);
  // The loop above has already taken in everything and seen the close, so these reads are served
  // from the queue alone. The error comes only when one byte more than the queue holds is asked
  // for.
  EXPECT_EQ(client->ReadLine(), "line");
  client->ReadBytes(five, 5);
  EXPECT_EQ(std::string(five, 5), "12345");
  EXPECT_THROW(client->ReadBytes(five, 1), EIdConnClosedGracefully);
}

TEST(IdTCPConnectionRead, APeerResetIsASocketError) {
  TScriptedPeer peer;
  // The pause lets the client finish connecting, so that the reset hits the read and not the
  // connect.
  peer.Sleep(50).Reset().Start();
  auto client = ConnectTo(peer);
  try {
    client->ReadLine();
    FAIL() << "no exception";
  } catch (const EIdSocketError& error) {
    // The number follows Winsock's numbering, whatever value the platform itself uses for a reset.
    EXPECT_EQ(error.ErrorNumber(), 10054);
    EXPECT_STREQ(error.what(), "Socket Error # 10054\r\nConnection reset by peer.");
  }
}

TEST(IdTCPConnectionRead, ReadTimeoutLimitsEachWait) {
  TScriptedPeer peer;
  peer.Start();  // connects and stays silent
  auto client = ConnectTo(peer);
  client->SetReadTimeout(200);
  try {
    client->ReadLine();
    FAIL() << "no exception";
  } catch (const EIdReadTimeout& error) {
    EXPECT_STREQ(error.what(), "Read Timeout");
  }
  // An explicit time-out gives an empty line instead.
  EXPECT_EQ(client->ReadLine("\n", 100), "");
  EXPECT_TRUE(client->LineTimedOut());
}

TEST(IdTCPConnectionRead, AsciiFilterClearsBitSevenOfEveryByte) {
  TScriptedPeer peer;
  // Clearing the top bit turns E9 into 69, "i", and C1 into 41, "A"; the "x" is below 80 and
  // stays.
  peer.Send("\xE9x\xC1\xE9\n").Start();
  auto client = ConnectTo(peer);
  client->SetASCIIFilter(true);
  EXPECT_EQ(client->ReadLine(), "ixAi");
}

TEST(IdTCPConnectionRead, ReadAllCountsReadWork) {
  const std::string data = RandomBytes(300000, 7);
  TScriptedPeer peer;
  peer.Send(data).Close().Start();
  auto client = ConnectTo(peer);
  std::vector<int64_t> begins;
  int64_t lastCount = 0;
  int ends = 0;
  client->SetOnWorkBegin([&](TIdComponent&, TWorkMode mode, int64_t max) {
    if (mode == wmRead) begins.push_back(max);
  });
  // The count is a running total and not a step, so the last call carries all 300000 bytes.
  client->SetOnWork([&](TIdComponent&, TWorkMode, int64_t count) { lastCount = count; });
  client->SetOnWorkEnd([&](TIdComponent&, TWorkMode) { ++ends; });
  // ReadAll ends at the peer's close, so the script must contain one. The total is not known
  // beforehand, which is why the begin event carries 0, and the many receives share a single begin
  // and end.
  EXPECT_EQ(client->ReadAll(), data);
  EXPECT_EQ(begins, std::vector<int64_t>{0});
  EXPECT_EQ(lastCount, 300000);
  EXPECT_EQ(ends, 1);
}

TEST(IdTCPConnectionRead, AntiFreezePumpsDuringASlowRead) {
  TScriptedPeer peer;
  peer.Sleep(600).Send("late\r\n").Start();
  auto client = ConnectTo(peer);
  // Neither the pump nor the anti-freeze is handed to the client; both take effect simply by
  // existing while the read waits.
  TPumpCounter pumps;
  TIdAntiFreeze antiFreeze;
  antiFreeze.SetIdleTimeOut(50);
  EXPECT_EQ(client->ReadLine(), "late");
  // About one pump per idle slice of 50 ms while the peer sleeps.
  EXPECT_GE(pumps.processed, 5);

  antiFreeze.SetActive(false);
  TScriptedPeer second;
  second.Sleep(300).Send("late\r\n").Start();
  auto other = ConnectTo(second);
  // Taken after connecting, so that the comparison covers the read alone.
  const int before = pumps.processed;
  EXPECT_EQ(other->ReadLine(), "late");
  EXPECT_EQ(pumps.processed, before);
}

TEST(IdTCPConnectionRead, AHandlerThatClosesTheConnectionEndsTheWait) {
  TScriptedPeer peer;
  peer.Start();
  auto client = ConnectTo(peer);
  TIdAntiFreeze antiFreeze;
  antiFreeze.SetIdleTimeOut(20);
  // The peer stays silent, so this callback is what ends the wait. It closes the transport from
  // inside ReadLine, which must notice that when the pump returns and not go back to waiting on
  // it.
  SetMessagePump({[&] { client->DisconnectTransport(); }, [] { return false; }});
  EXPECT_THROW(client->ReadLine(), EIdConnClosedGracefully);
  // The callback holds a reference to the local client, so it has to be removed before the client
  // goes out of scope.
  ClearMessagePump();
}

TEST(IdTCPConnectionRead, CloseConnectionReportsAndFiresInOrder) {
  std::vector<std::string> events;
  TIdTCPClient never;
  never.SetOnStatus(
      [&](TIdComponent&, TIdStatus, const std::string& text) { events.push_back(text); });
  never.SetOnDisconnected([&](TIdTCPConnection&) { events.push_back("event"); });
  // A client that was never opened still reports the full sequence.
  never.CloseConnection();
  EXPECT_EQ(events, (std::vector<std::string>{"Disconnecting.", "event", "Disconnected."}));

  TScriptedPeer peer;
  peer.Start();
  auto client = ConnectTo(peer);
  // Starts as true so that the check below also fails if the event never fires.
  bool openAtEvent = true;
  client->SetOnDisconnected([&](TIdTCPConnection& sender) {
    openAtEvent = sender.IOHandler() != nullptr && sender.IOHandler()->TransportConnected();
  });
  client->CloseConnection();
  EXPECT_FALSE(openAtEvent);
  EXPECT_FALSE(client->IsConnected());
  EXPECT_EQ(client->IOHandler(), nullptr);  // the owned transport is freed
  EXPECT_TRUE(peer.WaitClientClosed());
}

TEST(IdTCPConnectionRead, DestroyingAConnectionSendsNothingAndReportsNothing) {
  TScriptedPeer peer;
  peer.Start();
  auto client = ConnectTo(peer);
  int reports = 0;
  client->SetOnStatus([&](TIdComponent&, TIdStatus, const std::string&) { ++reports; });
  client->SetOnDisconnected([&](TIdTCPConnection&) { ++reports; });
  // The destructor closes the socket, as the peer can see, but unlike CloseConnection it calls no
  // handler.
  client.reset();
  EXPECT_TRUE(peer.WaitClientClosed());
  EXPECT_EQ(peer.Received(), "");
  EXPECT_EQ(reports, 0);
}

TEST(IdTCPConnectionRead, ReadingWithoutAConnectionRaisesNotConnected) {
  TIdTCPClient client;
  try {
    client.ReadLine();
    FAIL() << "no exception";
  } catch (const EIdNotConnected& error) {
    EXPECT_STREQ(error.what(), "Not Connected");
  }
}
