/*
 * Plays exact IMAP dialogues against TIdIMAP4 through a scripted peer, so that both the bytes sent
 * and the replies parsed can be checked. A test first queues what the peer expects and sends, then
 * calls Start, and only then Connect and the commands. The client tags its commands H1, H2 and so
 * on, which is why the scripts can hold ready-made tagged answers, and an added or dropped command
 * shifts the tags after it. The last test runs a table of faults against the steps of a session
 * and checks which errors end it.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imap/IdIMAP4.h"
#include "imap/IdIMAPCompressIntercept.h"
#include "net/IdStack.h"
#include "platform/Stream.h"
#include "sasl/IdSASL.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kPassword = "s3cret \"pw\"\\";
// The greeting and LOGIN every dialogue below starts with: LOGIN is H1,
// the login's OK brings the capabilities, so the first command is H2.
constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1 LOGIN-REFERRALS] ready\r\n";
// The password's two double quotes and its final backslash each get a backslash in front on the
// wire, since these are the characters a quoted IMAP string has to escape.
constexpr const char* kLoginLine = "H1 LOGIN \"alice\" \"s3cret \\\"pw\\\"\\\\\"\r\n";
constexpr const char* kLoggedIn = "H1 OK [CAPABILITY IMAP4rev1 IDLE UIDPLUS] in\r\n";

class IMAPScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    client_.SetHost("127.0.0.1");
    client_.SetPort(peer_.Port());
    client_.SetUsername("alice");
    client_.SetPassword(kPassword);
    client_.SetTLSPolicy(itNone);
    client_.SetReadTimeout(3000);
    client_.SetOnTrace([this](const std::string& line) { trace_.push_back(line); });
  }
  // Greeting and LOGIN, accepted.
  TScriptedPeer& LoggedIn() { return peer_.Send(kGreeting).ExpectLine().Send(kLoggedIn); }
  std::string Trace() const {
    std::string text;
    for (const std::string& line : trace_) text += line + "\n";
    return text;
  }

  TScriptedPeer peer_;
  TIdIMAP4 client_;
  std::vector<std::string> trace_;
};

TEST_F(IMAPScripted, LogsInWithLoginAndHidesThePassword) {
  LoggedIn().Start();
  client_.Connect();
  EXPECT_TRUE(client_.HasCapability("uidplus"));
  EXPECT_FALSE(client_.HasCapability("LOGIN-REFERRALS"))
      << "the login's list replaces the greeting's";
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines(), std::vector<std::string>{kLoginLine});
  // Searching for a fragment without quotes or backslash finds the password in its escaped form
  // too.
  EXPECT_EQ(Trace().find("s3cret"), std::string::npos) << Trace();
  EXPECT_NE(Trace().find("C: H1 LOGIN \"alice\" (hidden)"), std::string::npos) << Trace();
}

TEST_F(IMAPScripted, SendsAPasswordThatNoQuotedStringCarriesAsALiteral) {
  // The bytes C3 A4 are one letter in UTF-8 but lie outside ASCII, so the client switches to a
  // literal. Its length counts bytes, 1 + 2 + 2 = 5, and the client may send them only after the
  // peer's + line.
  client_.SetPassword("p\xc3\xa4ss");
  peer_.Send(kGreeting).ExpectLine().Send("+ go\r\n").ExpectLine().Send(kLoggedIn).Start();
  client_.Connect();
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines(),
            (std::vector<std::string>{"H1 LOGIN \"alice\" {5}\r\n", "p\xc3\xa4ss\r\n"}));
  EXPECT_EQ(Trace().find("p\xc3\xa4ss"), std::string::npos) << Trace();
}

TEST_F(IMAPScripted, AuthenticatesWithOrWithoutAnInitialResponse) {
  const std::string plain = SASLPlainResponse("alice", kPassword);
  for (const bool initialResponse : {true, false}) {
    TScriptedPeer peer;
    TIdIMAP4 client;
    std::string trace;
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    client.SetUsername("alice");
    client.SetPassword(kPassword);
    client.SetReadTimeout(3000);
    client.SetOnTrace([&](const std::string& line) { trace += line + "\n"; });
    // No mechanism is set here; AUTH=PLAIN in the greeting is what moves the client from LOGIN to
    // AUTHENTICATE. With SASL-IR the response travels on the command line, without it on a line of
    // its own after the peer's +.
    peer.Send(std::string("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN") +
              (initialResponse ? " SASL-IR" : "") + "] hi\r\n");
    if (initialResponse) {
      peer.ExpectLine();
    } else {
      peer.ExpectLine().Send("+ \r\n").ExpectLine();
    }
    peer.Send("H1 OK [CAPABILITY IMAP4rev1] in\r\n").Start();
    client.Connect();
    ASSERT_TRUE(peer.WaitDone());
    const std::vector<std::string> expected =
        initialResponse ? std::vector<std::string>{"H1 AUTHENTICATE PLAIN " + plain + "\r\n"}
                        : std::vector<std::string>{"H1 AUTHENTICATE PLAIN\r\n", plain + "\r\n"};
    EXPECT_EQ(peer.Lines(), expected);
    EXPECT_EQ(trace.find(plain), std::string::npos) << trace;
    EXPECT_NE(trace.find("C: H1 AUTHENTICATE PLAIN (hidden)"), std::string::npos) << trace;
  }
}

TEST_F(IMAPScripted, ARefusedBearerTokenEndsWithTheServersNo) {
  client_.SetAuthMechanism(iaXOAuth2);
  // The + line carries the server's error details and not a challenge that wants data. The client
  // has to answer it with an empty line, because only then does the server send its tagged NO;
  // giving up earlier would lose the response code and the text checked below.
  peer_.Send("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 SASL-IR] hi\r\n")
      .ExpectLine()
      .Send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n")
      .ExpectLine()
      .Send("H1 NO [AUTHENTICATIONFAILED] Invalid credentials\r\n")
      .Start();
  try {
    client_.Connect();
    FAIL() << "logged in";
  } catch (const EIdIMAPReplyError& error) {
    EXPECT_STREQ(error.what(), "Invalid credentials");
    EXPECT_EQ(error.Command(), "AUTHENTICATE XOAUTH2");
    EXPECT_EQ(error.ResponseCode(), "AUTHENTICATIONFAILED");
  }
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines().at(1), "\r\n") << "the error details are answered with an empty line";
  EXPECT_FALSE(client_.IsConnected());
}

// Each case: what the server offers, and the client must stop before the
// login leaves.
TEST_F(IMAPScripted, RefusesToLogInUnprotected) {
  struct TCase {
    const char* name;
    TIdIMAPTLSPolicy policy;
    TIdIMAPAuthMechanism mechanism;
    std::string script;  // greeting, then what answers the client's first line
    bool expectsLine;
    const char* message;
  };
  // In the row with bytes pushed ahead, a CAPABILITY line arrives in the same send as the OK to
  // STARTTLS. What was read before the hand-shake came in clear text and must not count as part of
  // the TLS session, so the client has to stop. In the rows without a second part it must stop on
  // the greeting alone.
  const TCase cases[] = {
      {"no STARTTLS offered", itStartTLS, iaAuto, "* OK [CAPABILITY IMAP4rev1] hi\r\n", false,
       "does not offer STARTTLS"},
      {"auto without STARTTLS", itAuto, iaAuto, "* OK [CAPABILITY IMAP4rev1] hi\r\n", false,
       "does not offer STARTTLS"},
      {"STARTTLS refused", itStartTLS, iaAuto,
       "* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n|H1 NO not now\r\n", true, "refused STARTTLS"},
      {"bytes pushed ahead of the hand-shake", itStartTLS, iaAuto,
       "* OK [CAPABILITY IMAP4rev1 STARTTLS] hi\r\n|H1 OK go\r\n* CAPABILITY IMAP4rev1 "
       "AUTH=PLAIN\r\n",
       true, "before the TLS hand-shake"},
      {"LOGINDISABLED", itNone, iaAuto, "* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] hi\r\n",
       false, "LOGINDISABLED"},
      {"mechanism not offered", itNone, iaOAuthBearer,
       "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] hi\r\n", false, "AUTHENTICATE OAUTHBEARER"},
      {"PREAUTH in clear text", itStartTLS, iaAuto,
       "* PREAUTH [CAPABILITY IMAP4rev1 STARTTLS] welcome\r\n", false, "PREAUTH"},
      {"greeting BYE", itNone, iaAuto, "* BYE too busy\r\n", false, "too busy"},
      {"greeting NO", itNone, iaAuto, "* NO go away\r\n", false, "greeting"},
  };
  for (const TCase& c : cases) {
    TScriptedPeer peer;
    TIdIMAP4 client;
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    client.SetUsername("alice");
    client.SetPassword(kPassword);
    client.SetTLSPolicy(c.policy);
    client.SetAuthMechanism(c.mechanism);
    client.SetReadTimeout(3000);
    // A bar splits the script: the part before it is sent at once, the rest only after the
    // client's first line. Without a bar, find gives npos and substr(0, npos) takes the whole
    // text. expectsLine must be true just for the rows with a bar, as npos + 1 wraps to 0 and
    // would send the greeting a second time.
    const size_t bar = c.script.find('|');
    peer.Send(c.script.substr(0, bar));
    if (c.expectsLine) peer.ExpectLine().Send(c.script.substr(bar + 1));
    peer.Start();
    try {
      client.Connect();
      ADD_FAILURE() << c.name << ": connected";
    } catch (const EIdException& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.name << ": " << error.what();
    }
    EXPECT_FALSE(client.IsConnected()) << c.name;
    // Waiting until the client has closed makes Received complete, so a login sent late cannot
    // escape the check.
    peer.WaitClientClosed();
    EXPECT_EQ(peer.Received().find("alice"), std::string::npos) << c.name << ": login sent";
  }
}

TEST_F(IMAPScripted, StartsTLSAndAsksTheCapabilitiesAgain) {
  const TTestCertificates& certificates = TestCertificates();
  client_.SetTLSPolicy(itStartTLS);
  client_.SetCAFile(certificates.CAFile);
  client_.SetHost("localhost");
  // LOGINDISABLED stands only in the list sent before TLS. The client has to drop that list after
  // the hand-shake and ask again, otherwise it would refuse to log in. H3 is answered with OK at
  // once instead of a + line, so the response with the password is not sent and just three lines
  // reach the peer.
  peer_.Send("* OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] hi\r\n")
      .ExpectLine()
      .Send("H1 OK begin\r\n")
      .StartTLS(certificates.Localhost.CertFile, certificates.Localhost.KeyFile)
      .ExpectLine()
      .Send("* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nH2 OK\r\n")
      .ExpectLine()
      .Send("H3 OK [CAPABILITY IMAP4rev1] in\r\n")
      .Start();
  client_.Connect();
  EXPECT_TRUE(client_.TLSActive());
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines(), (std::vector<std::string>{"H1 STARTTLS\r\n", "H2 CAPABILITY\r\n",
                                                     "H3 AUTHENTICATE PLAIN\r\n"}))
      << "PLAIN without SASL-IR waits for the go-ahead";
}

TEST_F(IMAPScripted, SelectsWithQResyncAndGathersWhatChanged) {
  peer_.Send(kGreeting)
      .ExpectLine()
      .Send("H1 OK [CAPABILITY IMAP4rev1 ENABLE CONDSTORE QRESYNC] in\r\n")
      .ExpectLine()
      .Send("* ENABLED CONDSTORE QRESYNC\r\nH2 OK\r\n")
      .ExpectLine()
      .Send(
          "* 314 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 67890007] x\r\n"
          "* OK [UIDNEXT 567] x\r\n* FLAGS (\\Answered \\Seen)\r\n"
          "* OK [PERMANENTFLAGS (\\Seen \\*)] x\r\n* OK [HIGHESTMODSEQ 90060115205545359] x\r\n"
          "* VANISHED (EARLIER) 41,43:45\r\n"
          "* 49 FETCH (UID 117 FLAGS (\\Seen) MODSEQ (90060115194045001))\r\n"
          "H3 OK [READ-WRITE] done\r\n")
      .Start();
  client_.Connect();
  // The three values are the folder's UIDVALIDITY, the last known mod-sequence and the known UIDs,
  // and they go out in that order inside QRESYNC.
  const TIdIMAPSelected selected =
      client_.Select("INBOX", false, TIdIMAPQResync{67890007, 90060115194045000, "1:300"});
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines().at(1), "H2 ENABLE CONDSTORE QRESYNC\r\n");
  EXPECT_EQ(peer_.Lines().at(2),
            "H3 SELECT \"INBOX\" (QRESYNC (67890007 90060115194045000 1:300))\r\n");
  EXPECT_EQ(selected.Exists, 314u);
  EXPECT_EQ(selected.UIDValidity, 67890007u);
  EXPECT_EQ(selected.UIDNext, 567u);
  // Mod-sequences need a full 64-bit integer: the values here lie above 2 to the power 53, so a
  // detour through a double would change 90060115194045001.
  EXPECT_EQ(selected.HighestModSeq, 90060115205545359u);
  EXPECT_FALSE(selected.ReadOnly);
  EXPECT_EQ(selected.Flags, (std::vector<std::string>{"\\Answered", "\\Seen"}));
  EXPECT_EQ(selected.PermanentFlags, (std::vector<std::string>{"\\Seen", "\\*"}));
  EXPECT_EQ(selected.Vanished, (std::vector<uint32_t>{41, 43, 44, 45}));
  ASSERT_EQ(selected.Changed.size(), 1u);
  EXPECT_EQ(selected.Changed[0].UID, 117u);
  EXPECT_EQ(selected.Changed[0].ModSeq, 90060115194045001u);
}

// The expunges of the folder left behind must not become the new folder's.
TEST_F(IMAPScripted, ChangesBeforeClosedBelongToThePreviousFolder) {
  // CLOSED is the dividing line in the answer to H4. VANISHED 5:7 and the FETCH of UID 9 stand
  // before it and belong to Old; UID 30 and UID 31 stand after it and are all that Select may
  // report for New.
  peer_.Send(kGreeting)
      .ExpectLine()
      .Send("H1 OK [CAPABILITY IMAP4rev1 ENABLE QRESYNC] in\r\n")
      .ExpectLine()
      .Send("* ENABLED QRESYNC\r\nH2 OK\r\n")
      .ExpectLine()
      .Send("* OK [UIDVALIDITY 1] x\r\nH3 OK\r\n")
      .ExpectLine()
      .Send(
          "* VANISHED 5:7\r\n* 3 FETCH (UID 9 FLAGS (\\Deleted) MODSEQ (8))\r\n"
          "* OK [CLOSED] Previous mailbox closed\r\n* 2 EXISTS\r\n"
          "* OK [UIDVALIDITY 20] x\r\n* OK [HIGHESTMODSEQ 50] x\r\n"
          "* VANISHED (EARLIER) 30\r\n* 1 FETCH (UID 31 FLAGS () MODSEQ (49))\r\n"
          "H4 OK\r\n")
      .Start();
  client_.Connect();
  client_.Select("Old");
  const TIdIMAPSelected selected = client_.Select("New", false, TIdIMAPQResync{20, 40, ""});
  EXPECT_EQ(selected.Vanished, std::vector<uint32_t>{30});
  ASSERT_EQ(selected.Changed.size(), 1u);
  EXPECT_EQ(selected.Changed[0].UID, 31u);
  EXPECT_EQ(selected.Exists, 2u);
}

TEST_F(IMAPScripted, FetchesMessageInfoAndPassesUnaskedChangesOn) {
  std::vector<TIdIMAPUntagged> events;
  client_.SetOnUntagged([&](const TIdIMAPUntagged& event) { events.push_back(event); });
  const std::string header = "Message-ID:\r\n <folded@example.org>\r\n\r\n";
  // The literal's length comes from header.size(), since the client reads exactly that many bytes
  // before it goes on with the closing bracket. A FETCH with flags but no UID and an EXISTS sit
  // between the two wanted answers; they must reach the callback and stay out of the result.
  LoggedIn()
      .ExpectLine()
      .Send(
          "* 1 FETCH (UID 7 FLAGS (\\Seen $Label1) RFC822.SIZE 1234 INTERNALDATE "
          "\"17-Jul-1996 02:44:25 -0700\" BODY[HEADER.FIELDS (MESSAGE-ID)] {" +
          std::to_string(header.size()) + "}\r\n" + header +
          ")\r\n* 2 FETCH (FLAGS (\\Deleted))\r\n* 3 EXISTS\r\n"
          "* 2 FETCH (UID 9 FLAGS () RFC822.SIZE 5 INTERNALDATE \"01-Jan-2000 00:00:00 +0000\" "
          "BODY[HEADER.FIELDS (MESSAGE-ID)] {2}\r\n\r\n)\r\nH2 OK\r\n")
      .Start();
  client_.Connect();
  const std::vector<TIdIMAPMessageInfo> infos = client_.FetchInfo("1:*");
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines().at(1),
            "H2 UID FETCH 1:* (UID FLAGS RFC822.SIZE INTERNALDATE "
            "BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])\r\n");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].UID, 7u);
  EXPECT_EQ(infos[0].Flags, (std::vector<std::string>{"\\Seen", "$Label1"}));
  EXPECT_EQ(infos[0].Size, 1234u);
  EXPECT_EQ(infos[0].InternalDate, "17-Jul-1996 02:44:25 -0700");
  EXPECT_EQ(infos[0].MessageId, "<folded@example.org>");
  // An empty flag list is still an answer: HasFlags tells it from flags the server did not
  // mention.
  EXPECT_TRUE(infos[1].HasFlags);
  EXPECT_TRUE(infos[1].Flags.empty());
  EXPECT_EQ(infos[1].MessageId, "");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Kind, TIdIMAPUntagged::ukFetch);
  EXPECT_EQ(events[0].Message.SequenceNumber, 2u);
  EXPECT_EQ(events[0].Message.Flags, std::vector<std::string>{"\\Deleted"});
  EXPECT_EQ(events[1].Kind, TIdIMAPUntagged::ukExists);
  EXPECT_EQ(events[1].Number, 3u);
}

TEST_F(IMAPScripted, PipelinesBodyFetchesAndStreamsEachBody) {
  // Both bodies hold text that looks like IMAP: an EXISTS line, a tagged OK, a literal length. The
  // client can find the end of a body only by counting bytes, not by reading lines.
  const std::string first = "Subject: a\r\n\r\n* 1 EXISTS\r\nH9 OK looks like a response\r\n";
  const std::string second = "Subject: b\r\n\r\nbody {5}\r\n";
  // Depth 2 with one body per command lets H2 and H3 go out together. The peer waits for both
  // before it answers, so a client that sent one at a time would get stuck; H4 follows only when
  // H2 is done and frees a place.
  client_.SetPipelineDepth(2);
  client_.SetBodiesPerCommand(1);
  LoggedIn()
      .ExpectLine()
      .ExpectLine()  // two commands before any answer: pipelined
      .Send("* 1 FETCH (UID 5 RFC822.SIZE " + std::to_string(first.size()) + " BODY[] {" +
            std::to_string(first.size()) + "}\r\n" + first + ")\r\nH2 OK\r\n")
      .ExpectLine()
      // The UID after the body: the bytes wait in a temporary file.
      .Send("* 2 FETCH (BODY[] {" + std::to_string(second.size()) + "}\r\n" + second +
            " UID 6)\r\nH3 OK\r\n")
      .Send("H4 OK no such message\r\n")
      .Start();
  client_.Connect();
  std::map<uint32_t, std::unique_ptr<TMemoryStream>> sinks;
  std::vector<uint32_t> finished;
  client_.FetchBodies(
      {5, 6, 8},
      [&](uint32_t uid, uint64_t size) -> TStream& {
        // The second answer has no RFC822.SIZE, so its size can only come from the literal's
        // length.
        EXPECT_EQ(size, uid == 5 ? first.size() : second.size());
        return *(sinks[uid] = std::make_unique<TMemoryStream>());
      },
      [&](uint32_t uid) { finished.push_back(uid); });
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines().at(1), "H2 UID FETCH 5 (UID RFC822.SIZE BODY.PEEK[])\r\n");
  EXPECT_EQ(peer_.Lines().at(3), "H4 UID FETCH 8 (UID RFC822.SIZE BODY.PEEK[])\r\n");
  // UID 8 gets an OK without a FETCH: no sink is opened for it and finished does not name it.
  ASSERT_EQ(sinks.size(), 2u);
  EXPECT_EQ(sinks[5]->Bytes(), first);
  EXPECT_EQ(sinks[6]->Bytes(), second);
  EXPECT_EQ(finished, (std::vector<uint32_t>{5, 6}));
  EXPECT_EQ(Trace().find("Subject: a"), std::string::npos) << "message text is never traced";
}

TEST_F(IMAPScripted, BatchesBodyFetchesAndDropsBodiesNotAskedFor) {
  // With three bodies per command the UIDs 3, 4, 5 and 9 become 3:5 and 9. In the answers UID 4
  // comes twice, UID 70 was not asked for, UID 9 brings two bodies in one FETCH, and UID 5 is
  // missing. The first body of a UID wins, the surplus is read and dropped, and the missing one is
  // not reported as finished.
  client_.SetBodiesPerCommand(3);
  LoggedIn()
      .ExpectLine()
      .ExpectLine()
      .Send(
          "* 1 FETCH (UID 3 BODY[] {1}\r\na)\r\n* 2 FETCH (UID 4 BODY[] {1}\r\nb)\r\n"
          "* 2 FETCH (UID 4 BODY[] {1}\r\nB)\r\n* 7 FETCH (UID 70 BODY[] {1}\r\nx)\r\n"
          "H2 OK\r\n* 9 FETCH (UID 9 BODY[] {1}\r\nc BODY[] {1}\r\nC)\r\nH3 OK\r\n")
      .Start();
  client_.Connect();
  std::map<uint32_t, std::unique_ptr<TMemoryStream>> sinks;
  std::vector<uint32_t> finished;
  client_.FetchBodies(
      {3, 4, 5, 9},
      [&](uint32_t uid, uint64_t) -> TStream& {
        EXPECT_FALSE(sinks.count(uid)) << "a second sink for " << uid;
        return *(sinks[uid] = std::make_unique<TMemoryStream>());
      },
      [&](uint32_t uid) { finished.push_back(uid); });
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines().at(1), "H2 UID FETCH 3:5 (UID RFC822.SIZE BODY.PEEK[])\r\n");
  EXPECT_EQ(peer_.Lines().at(2), "H3 UID FETCH 9 (UID RFC822.SIZE BODY.PEEK[])\r\n");
  EXPECT_EQ(finished, (std::vector<uint32_t>{3, 4, 9}));
  ASSERT_EQ(sinks.size(), 3u);
  EXPECT_EQ(sinks[4]->Bytes(), "b");
  EXPECT_EQ(sinks[9]->Bytes(), "c");
}

TEST_F(IMAPScripted, AppendsWithASynchronisingLiteralOrLiteralPlus) {
  const std::string message = "Subject: hi\r\n\r\nlast line\r\n";
  for (const bool literalPlus : {false, true}) {
    TScriptedPeer peer;
    TIdIMAP4 client;
    client.SetHost("127.0.0.1");
    client.SetPort(peer.Port());
    client.SetUsername("alice");
    client.SetPassword(kPassword);
    client.SetReadTimeout(3000);
    peer.Send(kGreeting).ExpectLine().Send(std::string("H1 OK [CAPABILITY IMAP4rev1 UIDPLUS") +
                                           (literalPlus ? " LITERAL+" : "") + "] in\r\n");
    peer.ExpectLine();
    // Without LITERAL+ the client must hold the data back until this line; with it the length is
    // written as {26+} and the data follows at once. The peer sends no + in that round, so a
    // client that waited for one would fail.
    if (!literalPlus) peer.Send("+ go on\r\n");
    peer.ExpectUntil("last line\r\n\r\n").Send("H2 OK [APPENDUID 38505 3955] done\r\n").Start();
    client.Connect();
    TMemoryStream stream("ignored" + message);
    // Seven bytes are the length of the prefix: Append has to read from the stream's current
    // position and take just the given size.
    stream.SetPosition(7);
    EXPECT_EQ(
        client.Append("寄件備份", stream, message.size(), {"\\Seen"}, "05-Jan-2026 10:00:00 +0000"),
        3955u);
    EXPECT_EQ(client.AppendUIDValidity(), 38505u);
    ASSERT_TRUE(peer.WaitDone());
    EXPECT_EQ(peer.Lines().at(1),
              "H2 APPEND \"&W8RO9lCZTv0-\" (\\Seen) \"05-Jan-2026 10:00:00 "
              "+0000\" {" +
                  std::to_string(message.size()) + (literalPlus ? "+}\r\n" : "}\r\n"));
    EXPECT_EQ(peer.Lines().at(2), message + "\r\n");
  }
}

TEST_F(IMAPScripted, AppendsSeveralMessagesWaitingForEachGoAhead) {
  // The second literal is awaited with ExpectUntil because the first message itself ends in CRLF:
  // a line-wise read would stop there, and the peer would send its go-ahead too early. The second
  // message keeps its bare newline, and the CRLF after it closes the command.
  peer_.Send(kGreeting)
      .ExpectLine()
      .Send("H1 OK [CAPABILITY IMAP4rev1 MULTIAPPEND UIDPLUS] in\r\n")
      .ExpectLine()
      .Send("+ go\r\n")
      .ExpectUntil("{2}\r\n")
      .Send("+ go\r\n")
      .ExpectUntil("\r\n")
      .Send("H2 OK [APPENDUID 7 20:21] done\r\n")
      .Start();
  client_.Connect();
  TMemoryStream first(std::string("one\r\n"));
  TMemoryStream second(std::string("2\n"));
  EXPECT_EQ(client_.AppendMany("INBOX", {{&first, 5, {}, ""}, {&second, 2, {"\\Seen"}, ""}}),
            (std::vector<uint32_t>{20, 21}));
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines(), (std::vector<std::string>{kLoginLine, "H2 APPEND \"INBOX\" {5}\r\n",
                                                     "one\r\n (\\Seen) {2}\r\n", "2\n\r\n"}));
}

TEST_F(IMAPScripted, AnAppendRefusedBeforeTheDataSendsNoData) {
  LoggedIn()
      .ExpectLine()
      .Send("H2 NO [TRYCREATE] No such folder\r\n")
      .ExpectLine()
      .Send("H3 OK\r\n")
      .Start();
  client_.Connect();
  TMemoryStream stream(std::string("secret body"));
  try {
    // NO comes where a go-ahead was due, so the command is already over. A server would read a
    // body sent now as commands; the NOOP with the next tag shows that both sides still agree on
    // where they are.
    client_.Append("Nowhere", stream, 11, {});
    FAIL() << "appended";
  } catch (const EIdIMAPReplyError& error) {
    EXPECT_EQ(error.ResponseCode(), "TRYCREATE");
    EXPECT_EQ(error.Command(), "APPEND");
  }
  client_.Noop();  // still in step
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines().at(2), "H3 NOOP\r\n");
  EXPECT_EQ(peer_.Received().find("secret body"), std::string::npos);
}

TEST_F(IMAPScripted, StoresCopiesMovesAndExpungesByUid) {
  // MOVE reports its COPYUID in an untagged OK ahead of the EXPUNGE lines, while COPY has it in
  // the tagged answer; the client must collect it from either place. Source and target sets are
  // paired by position once the ranges are unfolded: 304 goes to 3956, 319 to 3957, 320 to 3958.
  LoggedIn()
      .ExpectLine()
      .Send("H2 OK [MODIFIED 7,9] some were changed\r\n")
      .ExpectLine()
      .Send("H3 OK [COPYUID 38505 304,319:320 3956:3958] copied\r\n")
      .ExpectLine()
      .Send(
          "* OK [COPYUID 432432 42:43 11:12] moving\r\n* 3 EXPUNGE\r\n* 3 EXPUNGE\r\n"
          "H4 OK moved\r\n")
      .ExpectLine()
      .Send("* 1 EXPUNGE\r\nH5 OK\r\n")
      .ExpectLine()
      .Send("* SEARCH 3 9 12\r\nH6 OK\r\n")
      .Start();
  client_.Connect();
  EXPECT_EQ(client_.StoreFlags("7:9", true, {"\\Seen", "$Done"}, 12345),
            (std::vector<uint32_t>{7, 9}));
  const TIdIMAPCopyResult copied = client_.UidCopy("304,319:320", "Archive");
  EXPECT_EQ(copied.UIDValidity, 38505u);
  EXPECT_EQ(copied.SourceUIDs, (std::vector<uint32_t>{304, 319, 320}));
  EXPECT_EQ(copied.DestinationUIDs, (std::vector<uint32_t>{3956, 3957, 3958}));
  const TIdIMAPCopyResult moved = client_.UidMove("42:43", "Trash");
  EXPECT_EQ(moved.DestinationUIDs, (std::vector<uint32_t>{11, 12}));
  client_.UidExpunge("5");
  EXPECT_EQ(client_.UidSearch("HEADER Message-ID " + IMAPQuoted("<a@b>")),
            (std::vector<uint32_t>{3, 9, 12}));
  ASSERT_TRUE(peer_.WaitDone());
  const std::vector<std::string> lines = peer_.Lines();
  EXPECT_EQ(lines.at(1),
            "H2 UID STORE 7:9 (UNCHANGEDSINCE 12345) +FLAGS.SILENT (\\Seen $Done)\r\n");
  EXPECT_EQ(lines.at(2), "H3 UID COPY 304,319:320 \"Archive\"\r\n");
  EXPECT_EQ(lines.at(3), "H4 UID MOVE 42:43 \"Trash\"\r\n");
  EXPECT_EQ(lines.at(4), "H5 UID EXPUNGE 5\r\n");
  EXPECT_EQ(lines.at(5), "H6 UID SEARCH HEADER Message-ID \"<a@b>\"\r\n");
}

TEST_F(IMAPScripted, RefusesArgumentsThatWouldChangeTheCommand) {
  LoggedIn().ExpectLine().Send("H2 OK\r\n").Start();
  client_.Connect();
  TMemoryStream stream(std::string("x"));
  // Every argument breaks the syntax of its place: a blank in the UID set, a bracket or inner
  // backslash in a flag, a quote in the date, a line break in the search, a byte that is not UTF-8
  // in a folder name. The checks must come before a tag is used up, as the NOOP still goes out as
  // H2.
  EXPECT_THROW(client_.StoreFlags("1 2", true, {"\\Seen"}), EIdIMAPArgumentError);
  EXPECT_THROW(client_.StoreFlags("1", true, {"\\Seen) UID"}), EIdIMAPArgumentError);
  EXPECT_THROW(client_.StoreFlags("1", true, {"a\\b"}), EIdIMAPArgumentError);
  EXPECT_THROW(client_.Append("INBOX", stream, 1, {}, "today\" NOOP"), EIdIMAPArgumentError);
  EXPECT_THROW(client_.UidSearch("ALL\r\nH9 LOGOUT"), EIdCommandInjection);
  EXPECT_THROW(client_.Create("bad \xff name"), EIdIMAPArgumentError);
  client_.Noop();
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines().at(1), "H2 NOOP\r\n") << "nothing else was sent";
}

TEST_F(IMAPScripted, IdlesUntilTheCallerHasWhatItWaitsFor) {
  LoggedIn()
      .ExpectLine()
      .Send("+ idling\r\n* 2 EXPUNGE\r\n* 5 EXISTS\r\n")
      .ExpectLine()
      .Send("* 6 EXISTS\r\nH2 OK IDLE done\r\n")
      .ExpectLine()
      .Send("+ idling\r\n")
      .ExpectLine()
      .Send("H3 OK IDLE done\r\n")
      .Start();
  client_.Connect();
  std::vector<std::string> seen;
  client_.Idle(
      [&](const TIdIMAPUntagged& event) {
        // The number before the colon is the enum's value, 1 for expunge and 0 for exists, so
        // reordering the kinds breaks the expected list. The callback returns false at 5 EXISTS,
        // which makes the client send DONE, yet 6 EXISTS comes before the tagged OK and must still
        // be delivered.
        seen.push_back(std::to_string(event.Kind) + ":" + std::to_string(event.Number));
        return event.Kind != TIdIMAPUntagged::ukExists;
      },
      60000);
  EXPECT_EQ(seen, (std::vector<std::string>{"1:2", "0:5", "0:6"}));
  EXPECT_EQ(client_.Selected().Exists, 6u);
  // Nothing happens: the time runs out, and DONE ends the IDLE.
  client_.Idle([](const TIdIMAPUntagged&) { return true; }, 200);
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines(), (std::vector<std::string>{kLoginLine, "H2 IDLE\r\n", "DONE\r\n",
                                                     "H3 IDLE\r\n", "DONE\r\n"}));
}

TEST_F(IMAPScripted, ListsFoldersAndUsesTheirDelimiter) {
  // The names come as an atom, as quoted strings and as a literal of 13 bytes, and one has no
  // delimiter. The server's dot is turned into the client's slash, and Create turns it back with
  // the delimiter learned from this list.
  LoggedIn()
      .ExpectLine()
      .Send(
          "* LIST (\\HasChildren) \".\" INBOX\r\n"
          "* LIST (\\HasNoChildren \\Sent) \".\" \"&W8RO9lCZTv0-\"\r\n"
          "* LIST (\\Noselect) \".\" {13}\r\n&U,BTFw-.2026\r\n"
          "* LIST () NIL \"&U,BTFw\"\r\nH2 OK\r\n")
      .ExpectLine()
      .Send("H3 OK\r\n")
      .Start();
  client_.Connect();
  const std::vector<TIdIMAPFolder> folders = client_.List();
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(folders[1].Name, "寄件備份");
  EXPECT_TRUE(folders[1].HasAttribute("\\sent"));
  EXPECT_EQ(folders[2].Name, "台北/2026");
  EXPECT_EQ(folders[2].RawName, "&U,BTFw-.2026");
  EXPECT_EQ(folders[2].Delimiter, '.');
  EXPECT_EQ(folders[3].Name, "&U,BTFw") << "a name that is not modified UTF-7 stays as sent";
  client_.Create("台北/2027");
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines().at(2), "H3 CREATE \"&U,BTFw-.2027\"\r\n");
}

TEST_F(IMAPScripted, SendsAndReadsFolderNamesAsUTF8OnceEnabled) {
  // Once ENABLE is confirmed, names travel as UTF-8 in both directions. The & in the folder name
  // is the telling case, because in modified UTF-7 it would open an encoded run.
  peer_.Send(kGreeting)
      .ExpectLine()
      .Send("H1 OK [CAPABILITY IMAP4rev1 ENABLE UTF8=ACCEPT] in\r\n")
      .ExpectLine()
      .Send("* ENABLED UTF8=ACCEPT\r\nH2 OK\r\n")
      .ExpectLine()
      .Send("* LIST () \"/\" \"台北/&報告\"\r\nH3 OK\r\n")
      .ExpectLine()
      .Send("H4 OK\r\n")
      .Start();
  client_.Connect();
  ASSERT_TRUE(client_.IsEnabled("UTF8=ACCEPT"));
  const std::vector<TIdIMAPFolder> folders = client_.List();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].Name, "台北/&報告") << "no modified UTF-7 decoding";
  client_.Create("寄件備份");
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines().at(3), "H4 CREATE \"寄件備份\"\r\n");
}

// Compressed bytes that come in the same packet as COMPRESS's OK were read
// before the stage was in place: they must still be inflated.
TEST_F(IMAPScripted, InflatesWhatCameWithTheCompressOk) {
  // Both pieces come from one raw deflate stream, and each sync flush ends on a byte boundary, so
  // the first can be inflated alone while the second still depends on it. The output starts with
  // the length of the first piece and a blank, which lets the lines below cut the binary data
  // without searching in it.
  const TPythonResult packed = RunPython(
      "import sys, zlib\n"
      "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
      "a = c.compress(b'* 5 EXISTS\\r\\n') + c.flush(zlib.Z_SYNC_FLUSH)\n"
      "b = c.compress(b'H3 OK done\\r\\n') + c.flush(zlib.Z_SYNC_FLUSH)\n"
      "sys.stdout.buffer.write(str(len(a)).encode() + b' ' + a + b)\n");
  ASSERT_EQ(packed.ExitCode, 0) << packed.Errors;
  const size_t blank = packed.Output.find(' ');
  const size_t first = std::stoul(packed.Output.substr(0, blank));
  const std::string exists = packed.Output.substr(blank + 1, first);
  const std::string ok = packed.Output.substr(blank + 1 + first);
  peer_.Send(kGreeting)
      .ExpectLine()
      .Send("H1 OK [CAPABILITY IMAP4rev1 COMPRESS=DEFLATE] in\r\n")
      .ExpectLine()
      .Send("H2 OK DEFLATE active\r\n" + exists)
      .Sleep(300)
      .Send(ok)
      .Start();
  std::vector<uint32_t> counts;
  client_.SetOnUntagged([&](const TIdIMAPUntagged& event) {
    if (event.Kind == TIdIMAPUntagged::ukExists) counts.push_back(event.Number);
  });
  client_.Connect();
  ASSERT_TRUE(client_.CompressionActive());
  client_.Noop();
  EXPECT_EQ(counts, std::vector<uint32_t>{5});
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines().at(1), "H2 COMPRESS DEFLATE\r\n");
  const std::string received = peer_.Received();
  // 21 is the length of that command line with its CRLF; what the client sends after it is
  // compressed.
  const std::string sent = received.substr(received.find("H2 COMPRESS DEFLATE\r\n") + 21);
  // A decompressobj accepts a stream that has not been ended, as in a running session;
  // zlib.decompress would report an error.
  const TPythonResult unpacked = RunPython(
      "import sys, zlib\n"
      "sys.stdout.buffer.write(zlib.decompressobj(-15).decompress(open(sys.argv[1], "
      "'rb').read()))\n",
      sent);
  ASSERT_EQ(unpacked.ExitCode, 0) << unpacked.Errors;
  // Ten bytes are taken although the expected line has nine, so anything sent after it would fail
  // the comparison.
  EXPECT_EQ(unpacked.Output.substr(0, 10), "H3 NOOP\r\n");
}

// A few kilobytes that inflate to megabytes come out in bounded steps: the
// client reads the held rest before waiting on the socket for more.
TEST_F(IMAPScripted, ReadsAHighlyCompressedAnswerInBoundedSteps) {
  // Each of the 200000 lines has 12 bytes and the tagged answer 12 more, so the client must
  // inflate 2400012 bytes out of one small send.
  constexpr int kLines = 200000;
  const TPythonResult packed = RunPython(
      "import sys, zlib\n"
      "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
      "data = b'* 7 EXISTS\\r\\n' * " +
      std::to_string(kLines) +
      " + b'H3 OK done\\r\\n'\n"
      "sys.stdout.buffer.write(c.compress(data) + c.flush(zlib.Z_SYNC_FLUSH))\n");
  ASSERT_EQ(packed.ExitCode, 0) << packed.Errors;
  ASSERT_LT(packed.Output.size(), TIdIMAPCompressIntercept::kMaxInflatedStep / 10);
  // The peer sends nothing after the packed data, so a client that waited on the socket while
  // inflated data was still held back would not get its answer.
  peer_.Send(kGreeting)
      .ExpectLine()
      .Send("H1 OK [CAPABILITY IMAP4rev1 COMPRESS=DEFLATE] in\r\n")
      .ExpectLine()
      .Send("H2 OK DEFLATE active\r\n" + packed.Output)
      .Sleep(300)
      .Start();
  size_t exists = 0;
  client_.SetOnUntagged([&](const TIdIMAPUntagged& event) {
    if (event.Kind == TIdIMAPUntagged::ukExists && event.Number == 7) ++exists;
  });
  client_.Connect();
  ASSERT_TRUE(client_.CompressionActive());
  client_.Noop();
  EXPECT_EQ(exists, size_t{kLines});
  ASSERT_TRUE(peer_.WaitDone());
}

TEST_F(IMAPScripted, TellsItsIdAndReadsTheNamespace) {
  LoggedIn()
      .ExpectLine()
      .Send("* ID (\"name\" \"Dovecot\" \"version\" NIL)\r\nH2 OK\r\n")
      .ExpectLine()
      .Send("* NAMESPACE ((\"INBOX.\" \".\")) NIL ((\"#shared.\" \".\"))\r\nH3 OK\r\n")
      .Start();
  client_.Connect();
  const auto answer = client_.Id({{"name", "Hongyan"}, {"version", "0.1 \"beta\""}});
  EXPECT_EQ(answer, (std::vector<std::pair<std::string, std::string>>{{"name", "Dovecot"},
                                                                      {"version", ""}}));
  // The first of NAMESPACE's three groups is the personal one; the NIL and the shared group after
  // it are passed over.
  EXPECT_EQ(client_.PersonalNamespace(), (std::pair<std::string, char>{"INBOX.", '.'}));
  ASSERT_TRUE(peer_.WaitDone());
  EXPECT_EQ(peer_.Lines().at(1),
            "H2 ID (\"name\" \"Hongyan\" \"version\" \"0.1 \\\"beta\\\"\")\r\n");
}

// ---- Faults at every step --------------------------------------------------

enum class TFault { Close, Reset, Stall, Garbage, Bye, No, Bad };
// FaultName and StepName use the enumerator's value as an index, so a new entry has to go into the
// name table at the same place: Select is 3 and kNames[3] is select.
enum class TStep { Greeting, Login, List, Select, FetchLiteral, Append, Store, Expunge, Idle };

const char* FaultName(TFault fault) {
  static const char* kNames[] = {"close", "reset", "stall", "garbage", "BYE", "NO", "BAD"};
  return kNames[static_cast<int>(fault)];
}
const char* StepName(TStep step) {
  static const char* kNames[] = {"greeting", "login", "list",    "select", "fetch literal",
                                 "append",   "store", "expunge", "idle"};
  return kNames[static_cast<int>(step)];
}

// Queues the fault as the peer's last steps. tag is the one the client waits for, so NO and BAD
// are real answers to the current command. The long Sleep after them and after the garbage delays
// the end of the script, so that the client reacts to what it read, or to its timeout, and not to
// a closed socket.
void AddFault(TScriptedPeer& peer, TFault fault, const std::string& tag) {
  switch (fault) {
    case TFault::Close:
      peer.Close();
      break;
    case TFault::Reset:
      peer.Reset();
      break;
    case TFault::Stall:
      peer.Sleep(10000);
      break;
    case TFault::Garbage:
      peer.Send("\x01\x02 garbage ((\r\n").Sleep(10000);
      break;
    case TFault::Bye:
      peer.Send("* BYE shutting down\r\n").Close();
      break;
    case TFault::No:
      peer.Send(tag + " NO it failed\r\n").Sleep(10000);
      break;
    case TFault::Bad:
      peer.Send(tag + " BAD what?\r\n").Sleep(10000);
      break;
  }
}

// Runs the one command under test on a connected client. For Greeting and Login nothing is left to
// do, because Connect has already met the fault. finished is filled only by FetchBodies and must
// remain empty, as no body in this table arrives whole.
void RunStep(TIdIMAP4& client, TStep step, std::vector<uint32_t>& finished) {
  TMemoryStream message(std::string("Subject: x\r\n\r\nbody\r\n"));
  TMemoryStream body;
  switch (step) {
    case TStep::Greeting:
    case TStep::Login:
      break;  // Connect is the step
    case TStep::List:
      client.List();
      break;
    case TStep::Select:
      client.Select("INBOX");
      break;
    case TStep::FetchLiteral:
      client.FetchBodies(
          {5}, [&](uint32_t, uint64_t) -> TStream& { return body; },
          [&](uint32_t uid) { finished.push_back(uid); });
      break;
    case TStep::Append:
      client.Append("INBOX", message, message.Size(), {"\\Seen"});
      break;
    case TStep::Store:
      client.StoreFlags("5", true, {"\\Seen"});
      break;
    case TStep::Expunge:
      client.UidExpunge("5");
      break;
    case TStep::Idle:
      // When the peer stalls, the time of 500 runs out and DONE is sent; the missing answer to it
      // then has to end in an error.
      client.Idle([](const TIdIMAPUntagged&) { return true; }, 500);
      break;
  }
}

// Nine steps times seven faults give 63 cells, each with a fresh peer and client. The script runs
// normally up to the step under test and then goes wrong, so the tags are fixed: the login is H1
// and the command under test H2.
TEST(IMAPFaults, EveryFaultAtEveryStepIsAClearErrorAndNothingHangs) {
  for (const TStep step :
       {TStep::Greeting, TStep::Login, TStep::List, TStep::Select, TStep::FetchLiteral,
        TStep::Append, TStep::Store, TStep::Expunge, TStep::Idle}) {
    for (const TFault fault : {TFault::Close, TFault::Reset, TFault::Stall, TFault::Garbage,
                               TFault::Bye, TFault::No, TFault::Bad}) {
      const std::string cell = std::string(StepName(step)) + " / " + FaultName(fault);
      TScriptedPeer peer;
      TIdIMAP4 client;
      client.SetHost("127.0.0.1");
      client.SetPort(peer.Port());
      client.SetUsername("alice");
      client.SetPassword("pw");
      client.SetReadTimeout(300);
      if (step == TStep::Greeting) {
        // No command is open yet, so the fault carries * and reads as an untagged greeting.
        AddFault(peer, fault, "*");
      } else {
        peer.Send(kGreeting).ExpectLine();
        if (step == TStep::Login) {
          AddFault(peer, fault, "H1");
        } else {
          peer.Send(kLoggedIn).ExpectLine();
          if (step == TStep::FetchLiteral) {
            // 100 bytes are promised and 18 sent, so 82 are still due when the fault strikes. A
            // tagged NO is then taken as body text: its 17 bytes make 35, and the body does not
            // complete.
            peer.Send("* 1 FETCH (UID 5 BODY[] {100}\r\nSubject: partial\r\n");
          } else if (step == TStep::Idle) {
            peer.Send("+ idling\r\n");
          }
          AddFault(peer, fault, "H2");
        }
      }
      peer.Start();
      std::vector<uint32_t> finished;
      bool refused = false;
      bool failed = false;
      try {
        client.Connect();
        RunStep(client, step, finished);
      } catch (const EIdIMAPReplyError& error) {
        refused = true;
        EXPECT_STRNE(error.what(), "") << cell;
      } catch (const EIdException& error) {
        failed = true;
        EXPECT_STRNE(error.what(), "") << cell;
      }
      EXPECT_TRUE(refused || failed) << cell << ": no error";
      EXPECT_TRUE(finished.empty()) << cell << ": a cut body reported whole";
      // A refusal by NO or BAD keeps the dialogue in step, except where it
      // ends the session (greeting, login); anything else closes it.
      const bool keepsSession = refused && step != TStep::Greeting && step != TStep::Login;
      EXPECT_EQ(client.IsConnected(), keepsSession) << cell;
      if (fault == TFault::No || fault == TFault::Bad) {
        // Inside the literal the NO is swallowed as data, and a greeting answers no command; in
        // both cases the error is of the other kind. In the remaining cells NO and BAD must arrive
        // as a reply error.
        const bool inLiteral = step == TStep::FetchLiteral;
        EXPECT_EQ(refused, !inLiteral && step != TStep::Greeting) << cell;
      }
    }
  }
}

}  // namespace
