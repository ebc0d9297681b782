/*
 * Drives TIdPOP3 in two settings. The POP3Dovecot fixture starts one Dovecot server for its suite,
 * has it cleared before each test and hands out configured clients, so logins, retrieval and
 * deletion meet a real mailbox. The POP3Client tests mostly play a TScriptedPeer instead, whose
 * script of sends and expected lines is built first, then started, then met by a client on its
 * port. A script must follow the client's dialogue in order, beginning with the greeting and the
 * CAPA that OpenConnection() sends.
 */
#include "pop3/IdPOP3.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/IdIOHandlerTLS.h"
#include "net/IdTCPConnection.h"
#include "platform/Stream.h"
#include "sasl/IdSASL.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace {

// Each CR LF made LF, every other byte kept: what a fetched message holds.
std::string WithLF(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR is dropped just when an LF follows, so "a\r\nb" becomes "a\nb" while "lone\rCR" keeps
    // its CR. The bound check keeps a CR in last place from looking past the end.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

std::string Retrieved(TIdPOP3& client, int64_t number) {
  TMemoryStream sink;
  client.Retrieve(number, sink);
  // The size is passed along because a message may hold zero bytes, at which a plain C string
  // would end.
  return std::string(sink.Memory(), static_cast<size_t>(sink.Size()));
}

// A sink that refuses every write, like a full disk.
class TFullSink : public TMemoryStream {
 public:
  // Throws before storing anything, so a Retrieve() into this sink fails at its first write, with
  // the rest of the message still to come.
  int64_t Write(const void*, int64_t) override { throw EWriteError("No space left on device"); }
};

// ---- Against Dovecot -------------------------------------------------------

class POP3Dovecot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<TDovecotServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  // The server outlives the single test, and the tests count messages from zero, so what an
  // earlier one left must go first.
  void SetUp() override { server_->Clear(); }

  // Returns a client that is set up but not connected. The caller opens and logs in itself, and
  // can still change a setting before that, as the wrong password test does. implicitPort has to
  // agree with the policy: ptImplicit goes with the TLS port, the others with the plain one.
  static std::unique_ptr<TIdPOP3> Client(TIdPOP3TLSPolicy policy, TIdPOP3AuthMethod method,
                                         bool implicitPort = false) {
    auto client = std::make_unique<TIdPOP3>();
    client->SetHost("127.0.0.1");
    client->SetPort(implicitPort ? server_->TLSPort() : server_->Port());
    client->SetCAFile(TestCertificates().CAFile);
    client->SetTLSPolicy(policy);
    client->SetAuthMethod(method);
    client->SetUsername(TDovecotServer::kUser);
    client->SetPassword(TDovecotServer::kPassword);
    client->SetReadTimeout(10000);
    return client;
  }

  static std::unique_ptr<TDovecotServer> server_;
};

// A static member needs this definition outside the class; it stays null until SetUpTestSuite()
// fills it.
std::unique_ptr<TDovecotServer> POP3Dovecot::server_;

TEST_F(POP3Dovecot, LogsInByEveryMethodAndPolicy) {
  server_->AddMessage("Subject: one\r\n\r\nbody\r\n");
  struct TCase {
    TIdPOP3TLSPolicy policy;
    TIdPOP3AuthMethod method;
    bool implicitPort;
    TIdPOP3AuthMethod expectedMethod;
    bool expectTLS;
  };
  // paAuto shows how the method is chosen: without TLS it settles on paAPOP, with TLS on paPlain,
  // so the password itself does not cross in the clear. ptAuto ends up with TLS here.
  const TCase cases[] = {
      {ptNone, paUser, false, paUser, false},    {ptNone, paAPOP, false, paAPOP, false},
      {ptNone, paAuto, false, paAPOP, false},    {ptNone, paPlain, false, paPlain, false},
      {ptSTLS, paAuto, false, paPlain, true},    {ptAuto, paUser, false, paUser, true},
      {ptImplicit, paAuto, true, paPlain, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "policy " << c.policy << " method " << c.method);
    auto client = Client(c.policy, c.method, c.implicitPort);
    client->OpenConnection();
    EXPECT_EQ(client->TLSActive(), c.expectTLS);
    EXPECT_EQ(client->APOPTimeStamp().front(), '<');
    // Asked before Login(): the choice is settled once the connection is open.
    EXPECT_EQ(client->ChosenAuthMethod(), c.expectedMethod);
    client->Login();
    EXPECT_EQ(client->Stat().Count, 1);
    client->Quit();
  }
}

TEST_F(POP3Dovecot, RetrievesEveryByteWithDotsUnstuffedAndLineEndsMadeLF) {
  // These messages aim at separate hazards: lines of dots that must be stuffed on the wire, a lone
  // CR with bytes that are not valid UTF-8, a line of 200000 characters, and a message whose bare
  // LFs WithLF() leaves alone.
  const std::vector<std::string> messages = {
      "Subject: dots\r\n\r\n.\r\n..\r\n.leading\r\nmiddle . dot\r\n",
      "Subject: bytes\r\n\r\nlone\rCR and \xe4\xb8\xad\xff 8-bit\r\ntrailing blanks  \t\r\n"
      "From the start of a line\r\n",
      "Subject: long\r\n\r\n" + std::string(200000, 'x') + "\r\nend\r\n",
      "Subject: bare LF\n\nstored with LF only\n",
  };
  for (const std::string& message : messages) server_->AddMessage(message);
  auto client = Client(ptNone, paUser);
  client->OpenConnection();
  client->Login();
  // Fatal on mismatch, since the loop below asks for message numbers up to this count.
  ASSERT_EQ(client->List().size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    // POP3 numbers messages from 1, the vector from 0.
    EXPECT_EQ(Retrieved(*client, static_cast<int64_t>(i + 1)), WithLF(messages[i])) << i;
  }
  TMemoryStream top;
  // Zero body lines leave the header and the empty line that ends it.
  client->Top(3, 0, top);
  EXPECT_EQ(std::string(top.Memory(), static_cast<size_t>(top.Size())), "Subject: long\n\n");
  EXPECT_EQ(client->UIDL().size(), messages.size());
  // UIDL(2) asks for message 2 alone, which stands at index 1 of the full listing.
  EXPECT_EQ(client->UIDL(2), client->UIDL()[1].UID);
  client->Quit();
}

TEST_F(POP3Dovecot, DeletesOnlyWhatIsMarkedWhenQuitIsAnswered) {
  for (int i = 0; i < 3; ++i) server_->AddMessage("Subject: " + std::to_string(i) + "\r\n\r\nx\r\n");
  auto client = Client(ptNone, paUser);
  client->OpenConnection();
  client->Login();
  client->Delete(1);
  // Takes back the mark on message 1. Message 2 is marked after it and is still marked when the
  // connection closes.
  client->Reset();
  client->Delete(2);
  client->Noop();
  // Closed without QUIT: nothing is deleted.
  client->CloseConnection();
  EXPECT_EQ(server_->MessageCount(), 3);
  // The same client object connects again, in a new session where the earlier mark on message 2 is
  // gone; marking it anew and quitting leaves 3 - 1 = 2 messages.
  client->OpenConnection();
  client->Login();
  client->Delete(2);
  client->Quit();
  EXPECT_EQ(server_->MessageCount(), 2);
}

TEST_F(POP3Dovecot, AWrongPasswordCarriesTheServersTextButNotThePassword) {
  for (const TIdPOP3AuthMethod method : {paUser, paAPOP, paPlain}) {
    auto client = Client(ptNone, method);
    client->SetPassword("wrong secret");
    client->OpenConnection();
    try {
      client->Login();
      ADD_FAILURE() << "login accepted";
    } catch (const EIdPOP3ReplyError& error) {
      // The first letter is left out of the search so that "Authentication" and "authentication"
      // both match.
      EXPECT_NE(std::string(error.what()).find("uthentication failed"), std::string::npos)
          << error.what();
      EXPECT_EQ(std::string(error.what()).find("wrong secret"), std::string::npos);
    }
    client->CloseConnection();
  }
}

// ---- Against a scripted peer -------------------------------------------------

std::unique_ptr<TIdPOP3> ScriptedClient(const TScriptedPeer& peer, TIdPOP3TLSPolicy policy = ptNone) {
  // Expects a started peer, as the port is read here. The password has a blank in it, which shows
  // whether PASS sends it whole, and the timeout turns a script that falls out of step into a
  // failure rather than a hang.
  auto client = std::make_unique<TIdPOP3>();
  client->SetHost("127.0.0.1");
  client->SetPort(peer.Port());
  client->SetCAFile(TestCertificates().CAFile);
  client->SetTLSPolicy(policy);
  client->SetUsername("u");
  client->SetPassword("p w");
  client->SetReadTimeout(2000);
  return client;
}

constexpr const char* kGreeting = "+OK ready <1896.697170952@dbc.mtview.ca.us>\r\n";
// Lists no STLS, on which the "STLS not offered" case below depends.
constexpr const char* kCapa = "+OK\r\nUSER\r\nSASL PLAIN\r\n.\r\n";

TEST(POP3Client, APOPDigestIsTheMD5OfTimeStampAndSecret) {
  // The example of RFC 1939.
  EXPECT_EQ(APOPDigest("<1896.697170952@dbc.mtview.ca.us>", "tanstaaf"),
            "c4c9334bac560ecc979e58001b3e22fb");
}

TEST(POP3Client, ReadsGreetingAndCapabilitiesAndReportsRefusals) {
  TScriptedPeer peer;
  peer.Send(kGreeting)
      .ExpectLine()
      .Send("+OK\r\nTOP\r\nSASL PLAIN LOGIN\r\n..odd\r\n.\r\n")
      .ExpectLine()
      .Send("-ERR [IN-USE] mailbox locked\r\n")
      .Start();
  auto client = ScriptedClient(peer);
  client->OpenConnection();
  EXPECT_EQ(client->APOPTimeStamp(), "<1896.697170952@dbc.mtview.ca.us>");
  // Capability and mechanism names are matched without regard to case. Mechanisms are the words
  // after the SASL tag, so the tag itself is not one of them.
  EXPECT_TRUE(client->HasCapability("top"));
  EXPECT_TRUE(client->HasSASLMechanism("login"));
  EXPECT_FALSE(client->HasSASLMechanism("SASL"));
  // The listing arrives dot-stuffed like a message: "..odd" loses one dot.
  EXPECT_EQ(client->Capabilities()[2], ".odd");
  try {
    client->Stat();
    ADD_FAILURE() << "no exception";
  } catch (const EIdPOP3ReplyError& error) {
    // The "-ERR " is cut off while the bracketed response code stays in the text.
    EXPECT_STREQ(error.what(), "[IN-USE] mailbox locked");
    EXPECT_EQ(error.Command(), "STAT");
  }
  EXPECT_TRUE(client->IsConnected());
}

TEST(POP3Client, RefusalsAreProtocolRepliesTransientByTheirResponseCode) {
  // A response code counts at the start of the text alone: "in-use [IN-USE]" is not transient
  // though it contains the code.
  const std::pair<const char*, bool> cases[] = {
      {"[IN-USE] mailbox locked", true}, {"[SYS/TEMP] try later", true},
      {"[SYS/PERM] gone", false},        {"[AUTH] bad password", false},
      {"no such message", false},        {"in-use [IN-USE]", false},
  };
  for (const auto& [text, transient] : cases) {
    const EIdPOP3ReplyError error(text, "PASS");
    // Looked at through the base class, as code that handles several protocols would. POP3 has no
    // numeric replies, hence the code 0.
    const EIdProtocolReplyError& reply = error;
    EXPECT_EQ(reply.Transient(), transient) << text;
    EXPECT_EQ(reply.ReplyCode(), 0);
  }
}

TEST(POP3Client, MessageTextSurvivesEveryReceiveBoundary) {
  // Dots, lone CRs and LFs and a line longer than a receive, its start and
  // end sent one byte at a time, and then all at once.
  const std::string head = "..a\r\n.\r.\r\nx\ry\r\r\n.\n\n";
  const std::string tail = "\r\r\n..\r\n.x\r\n\r\n.\r\n";
  const std::string body = head + std::string(300000, 'z') + tail;
  // Traced line by line: "..a" gives ".a"; ".\r." loses its first dot and keeps the CR; "x\ry\r"
  // keeps both CRs as the line end is the last CR LF; ".\n\n" loses its dot and keeps two LFs. In
  // the tail "\r" stays, ".." gives ".", ".x" gives "x", the empty line stays and the single dot
  // ends the message.
  const std::string expected =
      ".a\n\r.\nx\ry\r\n\n\n" + std::string(300000, 'z') + "\r\n.\nx\n\n";
  for (const bool trickle : {true, false}) {
    TScriptedPeer peer;
    peer.Send(kGreeting).ExpectLine().Send("-ERR no CAPA\r\n").ExpectLine();
    if (trickle) {
      peer.Trickle("+OK\r\n" + head, 0).Send(std::string(300000, 'z')).Trickle(tail, 0);
    } else {
      peer.Send("+OK\r\n" + body);
    }
    // Answers the Noop() below, which would read a wrong reply if Retrieve() had stopped short of
    // the final dot or gone past it.
    peer.ExpectLine().Send("+OK\r\n").Start();
    auto client = ScriptedClient(peer);
    client->OpenConnection();
    EXPECT_TRUE(client->Capabilities().Empty());
    EXPECT_EQ(Retrieved(*client, 1), expected);
    client->Noop();
  }
}

TEST(POP3Client, AFailingSinkLeavesTheDialogueInStep) {
  TScriptedPeer peer;
  peer.Send(kGreeting)
      .ExpectLine()
      .Send(kCapa)
      .ExpectLine()
      .Send("+OK\r\n" + std::string(300000, 'a') + "\r\nrest\r\n.\r\n")
      .ExpectLine()
      .Send("+OK still here\r\n")
      .Start();
  auto client = ScriptedClient(peer);
  client->OpenConnection();
  TFullSink sink;
  // The sink's own exception comes through, but the remaining text up to the final dot must still
  // be read off, or Noop() would take message lines for its answer.
  EXPECT_THROW(client->Retrieve(1, sink), EWriteError);
  client->Noop();
  EXPECT_EQ(client->LastStatusText(), "still here");
}

TEST(POP3Client, BrokenAnswersCloseTheConnectionWithAClearError) {
  // One answer to the command after CAPA; closes tells whether the client is expected to have
  // dropped the connection afterwards.
  struct TCase {
    const char* name;
    std::string answer;
    bool closes;
  };
  // A whole answer that cannot be used leaves the dialogue in step.
  const TCase cases[] = {
      {"garbage", "HTTP/1.1 200 OK\r\n", true},
      {"lower case", "+ok\r\n", true},
      {"overlong line", "+OK " + std::string(1 << 20, 'x') + "\r\n", true},
      {"cut listing", "+OK\r\n1 200\r\n", true},
      {"stall", "", true},
      {"bad number", "+OK x 12\r\n", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedPeer peer;
    peer.Send(kGreeting).ExpectLine().Send(kCapa).ExpectLine();
    if (std::string(c.name) == "stall") {
      // Silence far longer than the 300 ms read timeout set below, so the client gives up first.
      peer.Sleep(3000);
    } else if (std::string(c.name) == "cut listing") {
      peer.Send(c.answer).Close();
    } else {
      peer.Send(c.answer);
    }
    peer.Start();
    auto client = ScriptedClient(peer);
    client->SetReadTimeout(300);
    client->OpenConnection();
    // The cut listing needs a command with a multi-line answer, the other cases a single status
    // line. The casts to void give both branches one type.
    EXPECT_THROW(std::string(c.name) == "cut listing" ? (void)client->List() : (void)client->Stat(),
                 EIdException);
    EXPECT_EQ(client->IsConnected(), !c.closes);
  }
}

TEST(POP3Client, NoLoginCrossesWithoutTLSUnlessThePolicyIsNone) {
  struct TCase {
    const char* name;
    TIdPOP3TLSPolicy policy;
    std::string capa;
    std::string stlsAnswer;
  };
  // In the last case a second line follows the go-ahead in the clear. Accepting it after the
  // hand-shake would treat unprotected bytes as if they had come through TLS.
  const TCase cases[] = {
      {"STLS not offered", ptAuto, kCapa, ""},
      {"STLS refused", ptSTLS, "+OK\r\nSTLS\r\n.\r\n", "-ERR not now\r\n"},
      {"bytes before the hand-shake", ptSTLS, "+OK\r\nSTLS\r\n.\r\n", "+OK go\r\n+OK injected\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedPeer peer;
    peer.Send(kGreeting).ExpectLine().Send(c.capa);
    if (!c.stlsAnswer.empty()) peer.ExpectLine().Send(c.stlsAnswer);
    // A test for the prefix "+OK": the peer turns to TLS after a go-ahead, not after a refusal.
    if (c.stlsAnswer.rfind("+OK", 0) == 0) {
      peer.StartTLS(TestCertificates().Localhost.CertFile, TestCertificates().Localhost.KeyFile);
    }
    peer.Start();
    auto client = ScriptedClient(peer, c.policy);
    EXPECT_THROW(client->OpenConnection(), EIdPOP3SecurityError);
    EXPECT_FALSE(client->IsConnected());
    // Waits until the client has hung up, so that Received() holds all it sent before the searches
    // below.
    peer.WaitClientClosed();
    EXPECT_EQ(peer.Received().find("USER"), std::string::npos);
    EXPECT_EQ(peer.Received().find("AUTH"), std::string::npos);
  }
}

TEST(POP3Client, TraceHidesSecretsAndCommandsCannotBeInjected) {
  TScriptedPeer peer;
  peer.Send(kGreeting)
      .ExpectLine()
      .Send(kCapa)
      .ExpectLine()
      .Send("+OK\r\n")
      .ExpectLine()
      .Send("+OK in\r\n")
      .ExpectLine()
      .Send("+OK in\r\n")
      .ExpectLine()
      .Send("+OK in\r\n")
      .Start();
  auto client = ScriptedClient(peer);
  std::vector<std::string> trace;
  client->SetOnTrace([&](const std::string& line) { trace.push_back(line); });
  client->OpenConnection();
  client->SetAuthMethod(paUser);
  client->Login();
  client->SetAuthMethod(paPlain);
  client->Login();
  client->SetAuthMethod(paAPOP);
  client->Login();
  // Sent as it stands, this name would end the USER line early and make "DELE 1" a command of its
  // own.
  client->SetUsername("u\r\nDELE 1");
  client->SetAuthMethod(paUser);
  EXPECT_THROW(client->Login(), EIdCommandInjection);
  // The user name may show, while password, SASL response and digest are replaced. The refused
  // login adds no line, as it fails before anything is sent.
  EXPECT_EQ(trace, (std::vector<std::string>{
                       "S: +OK ready <1896.697170952@dbc.mtview.ca.us>", "C: CAPA", "S: +OK",
                       "C: USER u", "S: +OK", "C: PASS (hidden)", "S: +OK in",
                       "C: AUTH PLAIN (hidden)", "S: +OK in", "C: APOP u (hidden)", "S: +OK in"}));
  peer.WaitDone();
  // Hiding touches the trace alone: the wire carries the real password, blank included.
  EXPECT_NE(peer.Received().find("PASS p w\r\n"), std::string::npos);
  EXPECT_EQ(peer.Received().find("DELE"), std::string::npos);
}

}  // namespace
