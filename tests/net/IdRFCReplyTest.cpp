/*
 * Covers how a server reply is collected from its lines, split into code and text, and compared
 * with the codes a command expects. The first test works on the reply object alone; the others run
 * a client against a scripted peer on a real socket. A reply may span several lines, so many
 * checks read or send once more afterwards to show that client and server are still in step. The
 * last tests cover input that breaks off, or that exceeds the limits on line length and line
 * count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/IdRFCReply.h"
#include "net/IdTCPClient.h"
#include "tests/net/NetTestSupport.h"

namespace {

struct TReplyCase {
  std::string wire;
  int numericCode;
  std::string textCode;
  std::vector<std::string> text;
};

std::vector<std::string> Lines(const TStringList& list) {
  return list.Lines();
}

}  // namespace

TEST(IdRFCReply, CodeWritersKeepEachOtherInStep) {
  TIdRFCReply reply;
  reply.SetNumericCode(250);
  EXPECT_EQ(reply.TextCode(), "250");
  // Zero leaves the text code alone, so "250" from the call above stays.
  reply.SetNumericCode(0);
  EXPECT_EQ(reply.TextCode(), "250");
  reply.SetTextCode("354");
  EXPECT_EQ(reply.NumericCode(), 354);
  // An empty text is ignored in the same way: both codes keep their values.
  reply.SetTextCode("");
  EXPECT_EQ(reply.NumericCode(), 354);
  // Text that is not a number is kept as the text code, and the numeric code falls from 354 to 0.
  reply.SetTextCode("OK f");
  EXPECT_EQ(reply.NumericCode(), 0);

  TIdRFCReply copy;
  // The source reply has no text, so the stale line must vanish: Assign replaces the text and does
  // not append to it.
  copy.Text().Add("stale");
  copy.Assign(reply);
  EXPECT_EQ(copy.TextCode(), "OK f");
  EXPECT_TRUE(copy.Text().Empty());
}

// Replies as the server sends them, read from a real socket one byte per
// segment so every reply is split across many receives.
TEST(IdRFCReply, RepliesAreCollectedAndParsed) {
  // The text starts at the fifth character, whatever the first four hold: "250-first" gives "250"
  // and "first", while "OK fine" gives "OK f" and "ine", with numeric code 0. A dash in fourth
  // place continues the reply, even under another code such as 251; a line without one ends it.
  const TReplyCase cases[] = {
      {"250 OK\r\n", 250, "250", {"OK"}},
      {"250-first\r\n250-AUTH LOGIN\r\n250 HELP\r\n", 250, "250", {"first", "AUTH LOGIN", "HELP"}},
      {"250-a\r\n\r\n   \r\n250 b\r\n", 250, "250", {"a", "b"}},  // blank lines skipped
      {"250-a\r\n250   \r\n", 250, "250", {"a", ""}},             // trimmed to a short line
      {"250-a\r\n251-x\r\n250-b\r\n250 c\r\n", 250, "250", {"a", "x", "b", "c"}},
      {"220\r\n", 220, "220", {""}},
      {"OK fine\r\n", 0, "OK f", {"ine"}},
      {"\r\n  354 go ahead  \n", 354, "354", {"go ahead"}},
      {"250-x\r\n250 done\r\n", 250, "250", {"x", "done"}},
      {"250-x\r\n250-y\r\nab\r\n", 250, "250", {"x", "y", ""}},  // a short line ends it too
  };
  for (const TReplyCase& c : cases) {
    TScriptedPeer peer;
    // The extra 999 line is a second reply, there to be found untouched once the first has been
    // read.
    peer.Trickle(c.wire, 0).Send("999 next\r\n").Start();
    auto client = ConnectTo(peer);
    // An empty list of expected codes switches the check off, so 0 and 999 are returned and raise
    // nothing.
    EXPECT_EQ(client->ReadReply({}), static_cast<int16_t>(c.numericCode)) << c.wire;
    EXPECT_EQ(client->LastReply().NumericCode(), c.numericCode) << c.wire;
    EXPECT_EQ(client->LastReply().TextCode(), c.textCode) << c.wire;
    EXPECT_EQ(Lines(client->LastReply().Text()), c.text) << c.wire;
    // The connection stands right after the reply.
    EXPECT_EQ(client->ReadReply({}), 999) << c.wire;
  }
}

TEST(IdRFCReply, SendCommandChecksTheCodeAfterTheWholeReply) {
  TScriptedPeer peer;
  peer.ExpectLine()
      .Send("250-OK\r\n250 more\r\n")
      .ExpectLine()
      .Send("500 what\r\n")
      .ExpectLine()
      .Send("251 forwarded\r\n")
      .ExpectLine()
      .Send("OK fine\r\n")
      .Start();
  auto client = ConnectTo(peer);
  try {
    // The first line already carries the wrong code, 250 for 354, yet the exception must wait for
    // "250 more". Raised earlier, it would leave that line to be taken as the answer to RSET.
    client->SendCommand("DATA", 354);
    FAIL() << "no exception";
  } catch (const EIdProtocolReplyError& error) {
    EXPECT_EQ(error.ReplyCode(), 250);
    // The message is the reply's text without the codes, each line closed by CR LF.
    EXPECT_STREQ(error.what(), "OK\r\nmore\r\n");
  }
  EXPECT_EQ(client->LastReply().NumericCode(), 250);
  // Without an expected code even a 500 is returned as a value.
  EXPECT_EQ(client->SendCommand("RSET"), 500);
  EXPECT_EQ(client->SendCommand("RCPT TO:<a@b>", {250, 251}), 251);
  try {
    client->SendCommand("NOOP", {250});
    FAIL() << "no exception";
  } catch (const EIdProtocolReplyError& error) {
    EXPECT_EQ(error.ReplyCode(), 0);
  }
  EXPECT_EQ(peer.Lines(),
            (std::vector<std::string>{"DATA\r\n", "RSET\r\n", "RCPT TO:<a@b>\r\n", "NOOP\r\n"}));
}

TEST(IdRFCReply, CommandsWithLineBreaksOrNulAreRefusedBeforeSending) {
  TScriptedPeer peer;
  peer.Start();
  auto client = ConnectTo(peer);
  const std::string commands[] = {
      "RCPT TO:<a@b>\r\nDATA",
      "MAIL FROM:<x>\nRSET",
      "HELO a\rb",
      std::string("NOOP\0x", 6),
      "\r\n",
  };
  for (const std::string& command : commands) {
    try {
      client->SendCommand(command, {250});
      FAIL() << "no exception";
    } catch (const EIdCommandInjection& error) {
      EXPECT_STREQ(error.what(), "Command contains CR, LF or NUL and was not sent.");
    }
  }
  // The received bytes are compared only after the close has reached the peer, so a late byte
  // could not be overlooked.
  client->CloseConnection();
  ASSERT_TRUE(peer.WaitClientClosed());
  EXPECT_EQ(peer.Received(), "");
}

TEST(IdRFCReply, APeerClosingAtAnyByteEndsTheReplyGracefully) {
  const std::string reply = "250-first\r\n\r\n250-second\r\n250 last\r\n";
  // The cut runs from 0 to 34 of the 35 bytes. The last one leaves out just the final LF, and "250
  // last" with only its CR must still not count as a complete reply.
  for (size_t cut = 0; cut < reply.size(); ++cut) {
    TScriptedPeer peer;
    peer.Send(reply.substr(0, cut)).Close().Start();
    auto client = ConnectTo(peer);
    // The marker code would be overwritten if a partial reply were stored before its end was seen.
    client->LastReply().SetTextCode("111");
    EXPECT_THROW(client->ReadReply({250}), EIdConnClosedGracefully) << cut;
    EXPECT_EQ(client->LastReply().NumericCode(), 111) << cut;  // the previous reply stays
  }
}

TEST(IdRFCReply, AnOverlongReplyLineRaisesMaxLineLength) {
  TScriptedPeer peer;
  // This line has 20004 characters before its line end; the normal last line behind it must not
  // rescue the reply.
  peer.Send("250-" + std::string(20000, 'x') + "\r\n250 OK\r\n").Start();
  auto client = ConnectTo(peer);
  EXPECT_THROW(client->ReadReply({250}), EIdReadLnMaxLineLengthExceeded);
}

// A server that never ends its reply: the client gives up after a bounded
// number of lines, blank ones included, and drops the out-of-step dialogue.
TEST(IdRFCReply, AReplyEndsWithinTheLineLimit) {
  auto continued = [](int lines) {
    std::string wire;
    for (int i = 0; i < lines; ++i) wire += "250-line " + std::to_string(i) + "\r\n";
    return wire;
  };
  struct TCase {
    const char* name;
    std::string wire;
    bool accepted;
  };
  // The limit counts the last line too: kMaxReplyLines - 1 continued lines and "250 last" just
  // fit, and one more continued line does not. A bare LF counts as a line, although it adds
  // nothing to the text.
  const std::vector<TCase> cases = {
      {"longest reply", continued(kMaxReplyLines - 1) + "250 last\r\n", true},
      {"one line too many", continued(kMaxReplyLines) + "250 last\r\n", false},
      {"blank lines count", std::string(kMaxReplyLines, '\n') + "250 ok\r\n", false},
      {"blank lines inside count", "250-a\r\n" + std::string(kMaxReplyLines, '\n') + "250 ok\r\n",
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedPeer peer;
    peer.Send(c.wire).Start();
    auto client = ConnectTo(peer);
    if (c.accepted) {
      EXPECT_EQ(client->ReadReply({250}), 250);
      EXPECT_EQ(client->LastReply().Text().Count(), kMaxReplyLines);
      EXPECT_TRUE(client->IsConnected());
    } else {
      EXPECT_THROW(client->ReadReply({250}), EIdReplyTooLong);
      EXPECT_FALSE(client->IsConnected());
    }
  }
}
