/*
 * Drives a TIdTCPClient against a TScriptedPeer over a local socket and checks TLS from both ends:
 * what the client reads, throws and reports, and what the peer received. The peer's script is
 * built and started first; then the client connects, either with tmImplicit set before
 * OpenConnection or in clear text with StartTLS called afterwards. The StartTLSStep tests go
 * through NegotiateStartTLS instead, with callbacks that record what the step asked of the
 * protocol. The last test checks the policy functions without a connection.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/IdAntiFreeze.h"
#include "net/IdIOHandlerTLS.h"
#include "net/IdStack.h"
#include "net/IdTCPClient.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace {

const TServerCertificate& Trusted() {
  return TestCertificates().Localhost;
}

// A client for the peer, trusting the test CA; not yet connected.
std::unique_ptr<TIdTCPClient> TLSClientFor(const TScriptedPeer& peer,
                                           const std::string& host = "localhost") {
  auto client = std::make_unique<TIdTCPClient>();
  // The host is both dialled and matched against the certificate, so a test picks the outcome of
  // the check by the name it passes.
  client->SetHost(host);
  client->SetPort(peer.Port());
  client->SetCAFile(TestCertificates().CAFile);
  // Five seconds bound a read when a script goes wrong. Tests about time-outs set a shorter limit
  // afterwards.
  client->SetReadTimeout(5000);
  return client;
}

}  // namespace

TEST(IdIOHandlerTLS, ImplicitTLSCarriesLinesBothWays) {
  TScriptedPeer peer;
  peer.StartTLS(Trusted().CertFile, Trusted().KeyFile)
      .Send("220 ready\r\n")
      .ExpectLine()
      .Send("250 done\r\n")
      .Start();
  auto client = TLSClientFor(peer);
  // The mode has to be set before OpenConnection, which then returns with the hand-shake done, so
  // TLSActive holds before the first line is read.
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
  // The peer records a line with its terminator, which shows that WriteLine added the CR LF.
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"HELO there\r\n"}));
}

TEST(IdIOHandlerTLS, StartTLSDiscardsWhatCameBeforeTheHandshake) {
  TScriptedPeer peer;
  // Both lines leave in one Send, ahead of the hand-shake. The client takes only the first one as
  // its greeting, so the second is still unread when StartTLS is called.
  peer.Send("220 ready\r\n250 injected\r\n")
      .StartTLS(Trusted().CertFile, Trusted().KeyFile)
      .ExpectLine()
      .Send("250 after\r\n")
      .Start();
  auto client = TLSClientFor(peer);
  client->OpenConnection();
  EXPECT_FALSE(client->TLSActive());
  EXPECT_EQ(client->ReadLine(), "220 ready");
  // StartTLS returns how many clear-text bytes it dropped: "250 injected" is 12 characters, and CR
  // LF makes 14. Were they kept, the ReadLine after the hand-shake would return them as if they
  // had come under TLS.
  EXPECT_EQ(client->StartTLS(), 14);
  EXPECT_TRUE(client->TLSActive());
  // A second hand-shake is refused and leaves the session as it was.
  EXPECT_THROW(client->StartTLS(), EIdTLSError);
  EXPECT_TRUE(client->TLSActive());
  client->WriteLine("EHLO again");
  EXPECT_EQ(client->ReadLine(), "250 after");
  client->CloseConnection();
  EXPECT_TRUE(peer.WaitDone());
  EXPECT_EQ(peer.Lines(), (std::vector<std::string>{"EHLO again\r\n"}));
}

TEST(IdIOHandlerTLS, CertificatesThatDoNotVerifyStopBeforeAnyByteIsSent) {
  const TTestCertificates& certificates = TestCertificates();
  // The same OtherName certificate is served for two hosts. A name fails as a host name mismatch
  // and dotted text as an IP address mismatch, so the client must choose the kind of comparison by
  // the form of the host.
  struct {
    const TServerCertificate& served;
    std::string host;
    std::string why;
  } const cases[] = {
      {certificates.OtherName, "localhost",
       "certificate verify failed: host name mismatch (certificate is for mail.example.org)"},
      {certificates.OtherName, "127.0.0.1",
       "certificate verify failed: IP address mismatch (certificate is for mail.example.org)"},
      {certificates.UnknownCA, "localhost",
       "certificate verify failed: unable to get local issuer certificate"},
      {certificates.Expired, "localhost", "certificate verify failed: certificate has expired"},
  };
  for (const auto& c : cases) {
    // Each certificate is tried with TLS from the first byte and with an upgrade after a greeting,
    // as both paths must refuse it with the same text.
    for (const bool implicit : {true, false}) {
      SCOPED_TRACE(c.why + (implicit ? " (implicit)" : " (StartTLS)"));
      TScriptedPeer peer;
      if (!implicit) peer.Send("220 ready\r\n");
      // ExpectLine follows the hand-shake so that a line sent in spite of the refusal would be
      // recorded and break the check for empty Lines() below.
      peer.StartTLS(c.served.CertFile, c.served.KeyFile).ExpectLine().Start();
      auto client = TLSClientFor(peer, c.host);
      try {
        if (implicit) {
          client->SetTLSMode(tmImplicit);
          client->OpenConnection();
        } else {
          client->OpenConnection();
          client->ReadLine();
          client->StartTLS();
        }
        // ADD_FAILURE does not leave the function as FAIL would, so the checks after the catch and
        // the remaining cases still run.
        ADD_FAILURE() << "the certificate was accepted";
      } catch (const EIdTLSError& e) {
        EXPECT_EQ(std::string(e.what()), c.why);
      }
      EXPECT_FALSE(client->IsConnected());
      EXPECT_FALSE(client->TLSActive());
      // A caller that swallows the exception and writes on must not have its text go out in the
      // clear, so the write has to throw on the closed connection.
      EXPECT_THROW(client->WriteLine("MAIL FROM:<secret@example.org>"), EIdException);
      EXPECT_TRUE(peer.WaitDone());
      // With position 0, rfind can match only at the very start: it gives 0 for this prefix and
      // npos otherwise. The rest of the peer's text is left open.
      EXPECT_EQ(peer.Error().rfind("TLS handshake failed", 0), 0u) << peer.Error();
      EXPECT_TRUE(peer.Lines().empty());
      // The close is awaited before Received() is read, so that bytes sent late would count as
      // well.
      EXPECT_TRUE(peer.WaitClientClosed());
      EXPECT_EQ(peer.Received(), "");
    }
  }
}

TEST(IdIOHandlerTLS, HostsAreVerifiedAsNamesOrAddresses) {
  // Verification is on for all four, so the one certificate has to match as a name, an IPv4
  // address and an IPv6 address. "[::1]" can match only if its brackets are dropped first.
  const std::string hosts[] = {"localhost", "127.0.0.1", "::1", "[::1]"};
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    // Among these hosts only the IPv6 forms hold a colon, so it picks the family the peer listens
    // on: AF_INET6 for "::1" and "[::1]", AF_INET for the other two.
    const bool ipv6 = host.find(':') != std::string::npos;
    TScriptedPeer peer(ipv6 ? AF_INET6 : AF_INET);
    peer.StartTLS(Trusted().CertFile, Trusted().KeyFile).Send("220 ready\r\n").Start();
    auto client = TLSClientFor(peer, host);
    client->SetTLSMode(tmImplicit);
    client->OpenConnection();
    EXPECT_EQ(client->ReadLine(), "220 ready");
    client->CloseConnection();
  }
}

// The peer answers the client's hello with something other than a server
// hello, or not at all.
TEST(IdIOHandlerTLS, HandshakeFaultsAtThePeerEndTheConnection) {
  struct {
    const char* name;
    // Adds the faulty step to a script that already waits for the client's hello, so the fault
    // falls in the middle of the hand-shake and not before it.
    std::function<void(TScriptedPeer&)> fault;
    std::string why;  // empty: a read time-out
  } const cases[] = {
      {"close", [](TScriptedPeer& peer) { peer.Close(); },
       "TLS handshake failed: the server closed the connection"},
      {"reset", [](TScriptedPeer& peer) { peer.Reset(); },
       "TLS handshake failed: Connection reset by peer."},
      {"garbage", [](TScriptedPeer& peer) { peer.Send("500 what?\r\n500 what?\r\n"); },
       "TLS handshake failed: wrong version number"},
      {"stall", [](TScriptedPeer& peer) { peer.Sleep(3000); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedPeer peer;
    peer.Send("220 ready\r\n").ExpectUntil("\x16\x03");  // the start of the client's hello
    c.fault(peer);
    peer.Start();
    auto client = TLSClientFor(peer);
    // 300 ms is a tenth of the 3000 ms stall, so the time-out comes from the client and not from
    // the end of the peer's script.
    client->SetReadTimeout(300);
    client->OpenConnection();
    client->ReadLine();
    if (c.why.empty()) {
      // A hand-shake that runs out of time throws the same exception as a plain read that does,
      // not EIdTLSError.
      EXPECT_THROW(client->StartTLS(), EIdReadTimeout);
    } else {
      try {
        client->StartTLS();
        ADD_FAILURE() << "the hand-shake succeeded";
      } catch (const EIdTLSError& e) {
        EXPECT_EQ(std::string(e.what()), c.why);
      }
    }
    EXPECT_FALSE(client->IsConnected());
  }
}

TEST(IdIOHandlerTLS, AStalledHandshakePumpsAndCanBeCancelled) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "timed out");
    TScriptedPeer peer;
    peer.Send("220 ready\r\n").ExpectUntil("\x16\x03").Sleep(3000).Start();
    auto client = TLSClientFor(peer);
    client->SetReadTimeout(400);
    client->OpenConnection();
    client->ReadLine();
    int pumps = 0;
    // The window's close button, pressed while the hand-shake waits.
    SetMessagePump({[&] {
                      // The pump runs inside StartTLS's wait, so the transport goes away beneath
                      // the hand-shake and StartTLS has to notice it once the pump returns. The
                      // count is raised before cancel is tested and therefore runs in both rounds.
                      if (++pumps == 2 && cancel) client->DisconnectTransport();
                    },
                    [] { return false; }});
    {
      // The inner block ends the anti-freeze before the pump is cleared. The pump refers to locals
      // of this loop, so it must not stay set beyond one round.
      TIdAntiFreeze antiFreeze;
      antiFreeze.SetIdleTimeOut(50);
      if (cancel) {
        EXPECT_THROW(client->StartTLS(), EIdConnClosedGracefully);
      } else {
        EXPECT_THROW(client->StartTLS(), EIdReadTimeout);
      }
    }
    ClearMessagePump();
    // 400 ms in slices of 50 ms make about 8 pumps; asking for 6 leaves room for late wake-ups.
    // The cancelled round ends at the second pump.
    EXPECT_GE(pumps, cancel ? 2 : 6);
    EXPECT_FALSE(client->IsConnected());
  }
}

TEST(IdIOHandlerTLS, APeerThatStopsReadingCannotHoldASendPastTheTimeOut) {
  TScriptedPeer peer;
  // The peer finishes the hand-shake and then reads nothing for 5 seconds, far longer than the
  // client's limit of 300 ms.
  peer.StartTLS(Trusted().CertFile, Trusted().KeyFile).Sleep(5000).Start();
  auto client = TLSClientFor(peer);
  client->SetTLSMode(tmImplicit);
  client->SetReadTimeout(300);
  client->OpenConnection();
  // 32 << 20 is 33,554,432 bytes. The block has to exceed what the socket buffers of both ends
  // take in, or the send would finish without ever waiting.
  const std::string block(32 << 20, 'x');
  try {
    client->WriteText(block);
    ADD_FAILURE() << "all of it was sent";
  } catch (const EIdSocketError& e) {
    // The read time-out limits the send too, but here it shows as a socket error with
    // kIdErrTimedOut.
    EXPECT_EQ(e.ErrorNumber(), kIdErrTimedOut);
  }
}

TEST(IdIOHandlerTLS, SessionTicketsAloneAreNeitherDataNorAClose) {
  TScriptedPeer peer;
  // Session tickets make the socket readable without holding any application data. A read that
  // meets them has to go on waiting and must not take the empty result for a close.
  peer.StartTLS(Trusted().CertFile, Trusted().KeyFile).Sleep(400).Send("220 late\r\n").Start();
  auto client = TLSClientFor(peer);
  client->SetTLSMode(tmImplicit);
  client->OpenConnection();
  // The tickets arrive at once after the hand-shake; no line comes with them.
  EXPECT_EQ(client->ReadLine("\n", 150), "");
  // The 150 ms ran out within the peer's 400 ms pause. ReadLine with a time-out of its own returns
  // empty text and sets this flag instead of throwing.
  EXPECT_TRUE(client->LineTimedOut());
  EXPECT_TRUE(client->IsConnected());
  EXPECT_EQ(client->ReadLine(), "220 late");
}

TEST(IdIOHandlerTLS, ThePeersCloseOrResetReadsAsOnAPlainConnection) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    TScriptedPeer peer;
    peer.StartTLS(Trusted().CertFile, Trusted().KeyFile).Send("221 bye\r\n");
    reset ? peer.Reset() : peer.Close();
    peer.Start();
    auto client = TLSClientFor(peer);
    client->SetTLSMode(tmImplicit);
    client->OpenConnection();
    // The line sent ahead of the close or reset must still be delivered; the end of the connection
    // shows only at the next read.
    EXPECT_EQ(client->ReadLine(), "221 bye");
    // The two endings stay apart: a reset is a socket error with its number, a close is
    // EIdConnClosedGracefully.
    if (reset) {
      try {
        client->ReadLine();
        ADD_FAILURE() << "no error";
      } catch (const EIdSocketError& e) {
        EXPECT_EQ(e.ErrorNumber(), kIdErrConnectionReset);
      }
    } else {
      EXPECT_THROW(client->ReadLine(), EIdConnClosedGracefully);
      EXPECT_FALSE(client->IsConnected());
    }
  }
}

TEST(IdIOHandlerTLS, LargeTransfersArriveWholeBothWays) {
  // 8 << 20 is 8,388,608 bytes. A TLS record holds at most 16,384 bytes of data, so each direction
  // needs at least 512 records joined in order.
  const std::string toClient = RandomBytes(8 << 20, 3);
  std::string toPeer = RandomBytes(8 << 20, 4);
  // The peer reads up to a terminator that cannot occur in the data.
  for (char& c : toPeer) {
    // Random data could hold "###" by chance, and ExpectUntil would then stop early and leave the
    // rest unread.
    if (c == '#') c = '+';
  }
  TScriptedPeer peer;
  peer.StartTLS(Trusted().CertFile, Trusted().KeyFile)
      .Send(toClient)
      .ExpectUntil("###")
      .Send("250 got it\r\n")
      .Start();
  auto client = TLSClientFor(peer);
  client->SetTLSMode(tmImplicit);
  client->OpenConnection();
  std::string received(toClient.size(), '\0');
  client->ReadBytes(received.data(), static_cast<int64_t>(received.size()));
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(received == toClient);
  client->WriteText(toPeer + "###");
  EXPECT_EQ(client->ReadLine(), "250 got it");
  // ASSERT, because the next line indexes the first element. All that ExpectUntil read counts as
  // one line.
  ASSERT_EQ(peer.Lines().size(), 1u);
  EXPECT_TRUE(peer.Lines()[0] == toPeer + "###");
}

namespace {

// The protocol's side of the step, recording what the step asked of it.
struct TStepRecord {
  // Entries stand in the order of the calls: "request", "not offered", or "early N" with N the
  // bytes that came ahead of the hand-shake.
  std::vector<std::string> calls;

  // The callbacks hold this, so the record has to outlive the step and stay where it is while the
  // step is in use.
  TIdStartTLSStep Step(bool offered, bool clearTextAllowed) {
    TIdStartTLSStep step;
    step.Offered = offered;
    step.ClearTextAllowed = clearTextAllowed;
    step.Request = [this] { calls.push_back("request"); };
    step.Fail = [this](TIdStartTLSFault fault, int64_t early) {
      calls.push_back(fault == TIdStartTLSFault::NotOffered ? "not offered"
                                                            : "early " + std::to_string(early));
      // The entry is pushed before the throw, so the test can still read it after the exception
      // has left NegotiateStartTLS.
      throw EIdTLSError("refused");
    };
    return step;
  }
};

}  // namespace

TEST(StartTLSStep, ThePolicyAndTheOfferDecideWithoutAByteSent) {
  // tpNone leaves an offer unused. Without an offer, tpAuto goes on in clear text if that is
  // allowed and fails if not, as tpStartTLS does with the same flags. Empty calls stand for a step
  // that returns false without using either callback.
  const struct {
    TIdTLSPolicy policy;
    bool offered;
    bool clearTextAllowed;
    std::vector<std::string> calls;
  } cases[] = {
      {tpNone, true, false, {}},
      {tpAuto, false, true, {}},
      {tpAuto, false, false, {"not offered"}},
      {tpStartTLS, false, false, {"not offered"}},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    peer.Send("220 ready\r\n").Start();
    auto client = TLSClientFor(peer);
    client->OpenConnection();
    TStepRecord record;
    if (c.calls.empty()) {
      EXPECT_FALSE(client->NegotiateStartTLS(c.policy, record.Step(c.offered, c.clearTextAllowed)));
    } else {
      EXPECT_THROW(client->NegotiateStartTLS(c.policy, record.Step(c.offered, c.clearTextAllowed)),
                   EIdTLSError);
    }
    EXPECT_EQ(record.calls, c.calls);
    client->CloseConnection();
    EXPECT_TRUE(peer.WaitDone());
    EXPECT_TRUE(peer.Lines().empty());
  }
}

TEST(StartTLSStep, UpgradesOnceAndRefusesBytesAheadOfTheHandshake) {
  for (const bool pushed : {false, true}) {
    SCOPED_TRACE(pushed ? "bytes pushed" : "clean");
    TScriptedPeer peer;
    peer.Send(pushed ? "+OK go\r\n+OK injected\r\n" : "+OK go\r\n")
        .StartTLS(Trusted().CertFile, Trusted().KeyFile)
        .Start();
    auto client = TLSClientFor(peer);
    client->OpenConnection();
    EXPECT_EQ(client->ReadLine(), "+OK go");
    TStepRecord record;
    if (pushed) {
      EXPECT_THROW(client->NegotiateStartTLS(tpAuto, record.Step(true, true)), EIdTLSError);
      // "+OK injected" is 12 characters and CR LF makes 14. StartTLS by itself only returns this
      // count; the step hands it to Fail and so turns early bytes into a refusal.
      EXPECT_EQ(record.calls, (std::vector<std::string>{"request", "early 14"}));
    } else {
      EXPECT_TRUE(client->NegotiateStartTLS(tpStartTLS, record.Step(true, false)));
      EXPECT_EQ(record.calls, std::vector<std::string>{"request"});
      // Under TLS there is nothing more to do.
      EXPECT_FALSE(client->NegotiateStartTLS(tpStartTLS, record.Step(true, false)));
    }
    // This holds for the refused round too: the hand-shake is already done when the early bytes
    // are reported, so a caller that catches the exception has an encrypted connection in hand.
    EXPECT_TRUE(client->TLSActive());
    client->CloseConnection();
  }
}

TEST(TLSPolicy, ImplicitByPolicyOrOnTheProtocolsPortAndItsWords) {
  // tpImplicit wins on any port, here 25 against 465. tpAuto goes by equality: 995 with 995 is
  // true, 110 with 995 false. The other two stay false even where the ports are equal.
  EXPECT_TRUE(UsesImplicitTLS(tpImplicit, 25, 465));
  EXPECT_TRUE(UsesImplicitTLS(tpAuto, 995, 995));
  EXPECT_FALSE(UsesImplicitTLS(tpAuto, 110, 995));
  EXPECT_FALSE(UsesImplicitTLS(tpStartTLS, 465, 465));
  EXPECT_FALSE(UsesImplicitTLS(tpNone, 993, 993));
  EXPECT_EQ(TLSPolicyFromName("starttls"), tpStartTLS);
  EXPECT_EQ(TLSPolicyFromName("none"), tpNone);
  // An unknown word gives an empty result and no default policy, so the caller must test it before
  // use. Case counts, which makes the upper-case form unknown as well.
  EXPECT_FALSE(TLSPolicyFromName("STARTTLS"));
  EXPECT_FALSE(TLSPolicyFromName("stls"));
}
