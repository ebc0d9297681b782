/*
 * Drives TIdIMAP4 against a live Dovecot and compares what the client reports with what the server
 * must have stored. Client returns a configured but unconnected client, each test connects it, and
 * message text goes in through AppendText and comes back through Bodies for a byte-for-byte
 * comparison. The tests of a suite share one server, so folders outlive the test that made them;
 * the tests keep out of each other's way by using different folder names. The three suites differ
 * in the options the server starts with: the defaults, cut down, or with compression offered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imap/IdIMAP4.h"
#include "net/IdIOHandlerTLS.h"
#include "platform/Stream.h"
#include "tests/imap/PythonModifiedUTF7.h"
#include "tests/support/DovecotImapServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace {

// Adds the angle brackets itself, so callers pass one@x and later look for <one@x>. The header
// lines end in CRLF because the tests expect the server to report and return exactly these bytes.
// An empty body leaves a message that stops after the blank line.
std::string Message(const std::string& id, const std::string& body) {
  return "From: a@example.org\r\nMessage-ID: <" + id + ">\r\nSubject: " + id + "\r\n\r\n" + body;
}

// Returns the client unconnected so that a test can still change its password, CA file,
// compression or trace before Connect. The policy also picks the port: itImplicit goes to the TLS
// port, the other policies, STARTTLS among them, begin in clear text on the ordinary one.
std::unique_ptr<TIdIMAP4> Client(const TDovecotImapServer& server, TIdIMAPTLSPolicy policy,
                                 TIdIMAPAuthMechanism mechanism = iaAuto) {
  auto client = std::make_unique<TIdIMAP4>();
  client->SetHost("127.0.0.1");
  client->SetPort(policy == itImplicit ? server.TLSPort() : server.Port());
  client->SetCAFile(TDovecotImapServer::CAFile());
  client->SetTLSPolicy(policy);
  client->SetAuthMechanism(mechanism);
  client->SetUsername(TDovecotImapServer::kUser);
  client->SetPassword(TDovecotImapServer::kPassword);
  client->SetReadTimeout(10000);
  return client;
}

uint32_t AppendText(TIdIMAP4& client, const std::string& folder, const std::string& bytes,
                    const std::vector<std::string>& flags = {}) {
  TMemoryStream stream(bytes);
  return client.Append(folder, stream, bytes.size(), flags);
}

// Fetches into one memory stream per UID and returns the bytes. A UID for which the server sends
// no body is absent from the result instead of mapping to an empty string, so a comparison with
// the expected map catches it.
std::map<uint32_t, std::string> Bodies(TIdIMAP4& client, const std::vector<uint32_t>& uids) {
  std::map<uint32_t, std::unique_ptr<TMemoryStream>> sinks;
  client.FetchBodies(
      uids,
      [&](uint32_t uid, uint64_t) -> TStream& {
        // The map owns the stream, so the reference stays valid after the callback returns and
        // while the body is written. Opening the same UID again would destroy the earlier stream.
        return *(sinks[uid] = std::make_unique<TMemoryStream>());
      },
      nullptr);
  std::map<uint32_t, std::string> bodies;
  for (auto& [uid, sink] : sinks) bodies[uid] = sink->Bytes();
  return bodies;
}

// One private Dovecot for a whole suite, made with the options Options
// gives; every test of the suite is skipped, with the reason, when it does
// not start.
template <TDovecotImapOptions (*Options)()>
class TSharedDovecot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      server_ = std::make_unique<TDovecotImapServer>(Options());
    } catch (const std::exception& error) {
      skipReason_ = error.what();
    }
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the bodies may dereference
    // server_ without a check.
    if (!server_) GTEST_SKIP() << "SKIPPED: " << skipReason_;
  }

  // Statics of a class template exist once per instantiation, so each Options function gives its
  // suite a server and a skip reason of its own.
  static inline std::unique_ptr<TDovecotImapServer> server_;
  static inline std::string skipReason_;
};

TDovecotImapOptions FullOptions() { return {}; }
TDovecotImapOptions CutDownOptions() {
  TDovecotImapOptions options;
  options.CutDown = true;
  return options;
}
TDovecotImapOptions CompressOptions() {
  TDovecotImapOptions options;
  options.Compress = true;
  return options;
}

class IMAPDovecot : public TSharedDovecot<FullOptions> {};

TEST_F(IMAPDovecot, LogsInByEveryPolicyAndMechanism) {
  struct TCase {
    TIdIMAPTLSPolicy policy;
    TIdIMAPAuthMechanism mechanism;
    bool expectTLS;
  };
  // itAuto is expected to end up in TLS because this server offers STARTTLS. Only itNone stays in
  // clear text, and there the mechanism is named so that both LOGIN and AUTHENTICATE PLAIN are
  // covered.
  const TCase cases[] = {
      {itStartTLS, iaAuto, true}, {itStartTLS, iaLogin, true}, {itImplicit, iaPlain, true},
      {itAuto, iaAuto, true},     {itNone, iaLogin, false},    {itNone, iaPlain, false},
  };
  for (const TCase& c : cases) {
    // Declared before the client and hence destroyed after it: the trace callback holds a
    // reference to this vector.
    std::vector<std::string> trace;
    const auto client = Client(*server_, c.policy, c.mechanism);
    client->SetOnTrace([&](const std::string& line) { trace.push_back(line); });
    client->Connect();
    EXPECT_EQ(client->TLSActive(), c.expectTLS) << c.policy;
    EXPECT_TRUE(client->HasCapability("QRESYNC")) << c.policy;
    // Nothing in the test enables QRESYNC, so Connect must have done it by itself once the server
    // offered it.
    EXPECT_TRUE(client->IsEnabled("QRESYNC")) << c.policy;
    for (const std::string& line : trace) {
      EXPECT_EQ(line.find("sesame"), std::string::npos) << line;
    }
    client->Logout();
    EXPECT_FALSE(client->IsConnected());
  }
}

TEST_F(IMAPDovecot, RefusesAWrongPasswordAndAnUntrustedCertificate) {
  auto client = Client(*server_, itStartTLS);
  client->SetPassword("wrong");
  try {
    client->Connect();
    FAIL() << "logged in";
  } catch (const EIdIMAPReplyError& error) {
    EXPECT_EQ(error.Status(), "NO");
    EXPECT_EQ(error.ResponseCode(), "AUTHENTICATIONFAILED");
  }
  EXPECT_FALSE(client->IsConnected());
  for (const TIdIMAPTLSPolicy policy : {itStartTLS, itImplicit}) {
    client = Client(*server_, policy);
    client->SetCAFile(TestCertificates().OtherCAFile);
    EXPECT_THROW(client->Connect(), EIdTLSError) << policy;
    EXPECT_FALSE(client->IsConnected());
  }
}

// One session walks a folder through its life, and later steps rest on earlier ones: modSeq is
// taken right after the two appends, uidTwo is flagged, uidOne is copied and then moved away, and
// the QRESYNC select must report just those two changes since modSeq.
TEST_F(IMAPDovecot, CarriesMessagesFlagsAndChangesBothWays) {
  const auto client = Client(*server_, itStartTLS);
  client->Connect();
  client->Create("Work");
  const std::string one = Message("one@x", "first\r\n");
  const std::string two = Message("two@x", "second\r\nwith a line\r\n");
  const uint32_t uidOne = AppendText(*client, "Work", one, {"\\Seen"});
  const uint32_t uidTwo = AppendText(*client, "Work", two);
  EXPECT_NE(uidOne, 0u);
  EXPECT_EQ(uidTwo, uidOne + 1);
  const uint32_t validity = client->AppendUIDValidity();

  TIdIMAPSelected selected = client->Select("Work");
  EXPECT_EQ(selected.UIDValidity, validity);
  EXPECT_EQ(selected.Exists, 2u);
  EXPECT_GT(selected.HighestModSeq, 0u);
  const uint64_t modSeq = selected.HighestModSeq;

  std::vector<TIdIMAPMessageInfo> infos = client->FetchInfo("1:*");
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].MessageId, "<one@x>");
  EXPECT_EQ(infos[0].Size, one.size());
  EXPECT_EQ(infos[0].Flags, std::vector<std::string>{"\\Seen"});
  EXPECT_FALSE(infos[0].InternalDate.empty());
  EXPECT_GT(infos[1].ModSeq, 0u);
  EXPECT_EQ(Bodies(*client, {uidOne, uidTwo}),
            (std::map<uint32_t, std::string>{{uidOne, one}, {uidTwo, two}}));

  // The first store finds uidTwo unchanged since modSeq and returns no refused UIDs. It raises the
  // message's own mod-sequence, so the second store with the same modSeq is refused and returns
  // uidTwo; \Flagged therefore stays set, which the later select confirms.
  EXPECT_TRUE(client->StoreFlags(IMAPUidSet({uidTwo}), true, {"\\Flagged"}, modSeq).empty());
  EXPECT_EQ(client->StoreFlags(IMAPUidSet({uidTwo}), false, {"\\Flagged"}, modSeq),
            std::vector<uint32_t>{uidTwo})
      << "changed since modSeq: UNCHANGEDSINCE refuses it";
  EXPECT_EQ(client->UidSearch("HEADER Message-ID " + IMAPQuoted("<two@x>")),
            std::vector<uint32_t>{uidTwo});

  client->Create("Archive");
  // The copy leaves uidOne in Work and the move below takes it out, so Archive ends up holding the
  // same message twice; the Status check further down counts both.
  const TIdIMAPCopyResult copied = client->UidCopy(IMAPUidSet({uidOne}), "Archive");
  EXPECT_EQ(copied.SourceUIDs, std::vector<uint32_t>{uidOne});
  ASSERT_EQ(copied.DestinationUIDs.size(), 1u);
  ASSERT_TRUE(client->HasCapability("MOVE"));
  const TIdIMAPCopyResult moved = client->UidMove(IMAPUidSet({uidOne}), "Archive");
  EXPECT_EQ(moved.SourceUIDs, std::vector<uint32_t>{uidOne});

  // What changed since the first SELECT, as QRESYNC tells it.
  selected = client->Select("Work", false, TIdIMAPQResync{validity, modSeq, ""});
  EXPECT_EQ(selected.Vanished, std::vector<uint32_t>{uidOne});
  ASSERT_EQ(selected.Changed.size(), 1u);
  EXPECT_EQ(selected.Changed[0].UID, uidTwo);
  EXPECT_EQ(selected.Changed[0].Flags, std::vector<std::string>{"\\Flagged"});
  std::vector<uint32_t> vanished;
  EXPECT_EQ(client->FetchInfo("1:*", modSeq, &vanished).size(), 1u);
  EXPECT_EQ(vanished, std::vector<uint32_t>{uidOne});

  // UID EXPUNGE takes exactly the UIDs named, not every \Deleted message.
  const uint32_t uidThree = AppendText(*client, "Work", Message("three@x", "3\r\n"));
  client->Select("Work");
  client->StoreFlags(IMAPUidSet({uidTwo, uidThree}), true, {"\\Deleted"});
  client->UidExpunge(IMAPUidSet({uidThree}));
  infos = client->FetchFlags("1:*");
  // uidTwo carries \Deleted as well and must still be there; an expunge of the whole folder would
  // have left nothing.
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].UID, uidTwo);

  const TIdIMAPStatus status = client->Status("Archive");
  EXPECT_EQ(status.Messages, 2u);
  EXPECT_GT(status.HighestModSeq, 0u);
  ASSERT_TRUE(client->HasCapability("LIST-STATUS"));
  for (const TIdIMAPFolder& folder : client->List(true)) {
    if (folder.Name != "Archive") continue;
    EXPECT_TRUE(folder.HasStatus);
    EXPECT_EQ(folder.Status.Messages, 2u);
    EXPECT_EQ(folder.Status.HighestModSeq, status.HighestModSeq);
  }
  client->Logout();
}

TEST_F(IMAPDovecot, ListsSpecialUseAndRenamesAndDeletesFolders) {
  const auto client = Client(*server_, itImplicit);
  client->Connect();
  client->Create("Sent");
  client->Create("Old");
  client->Rename("Old", "New/Inner");
  client->Subscribe("New/Inner");
  std::map<std::string, TIdIMAPFolder> byName;
  for (TIdIMAPFolder& folder : client->List()) byName[folder.Name] = folder;
  // The count check has to come before the lookups, because operator[] on a missing name would
  // insert an empty folder.
  ASSERT_TRUE(byName.count("Sent")) << "configured as \\Sent";
  EXPECT_TRUE(byName["Sent"].HasAttribute("\\Sent"));
  ASSERT_TRUE(byName.count("New/Inner"));
  EXPECT_EQ(byName["New/Inner"].RawName, "New.Inner") << "Maildir++ names levels with '.'";
  EXPECT_FALSE(byName.count("Old"));
  bool subscribed = false;
  for (const TIdIMAPFolder& folder : client->ListSubscribed()) {
    subscribed = subscribed || folder.Name == "New/Inner";
  }
  EXPECT_TRUE(subscribed);
  client->Delete("New/Inner");
  try {
    client->Select("New/Inner");
    FAIL() << "selected a deleted folder";
  } catch (const EIdIMAPReplyError& error) {
    EXPECT_EQ(error.Status(), "NO");
  }
  client->Noop();  // still in step
}

TEST_F(IMAPDovecot, ChineseFolderNamesMeetAnotherClientBothWays) {
  const auto client = Client(*server_, itStartTLS);
  client->Connect();
  client->Create("台北/報告");
  // Python's imaplib acts as the second client. The script creates one folder with its own encoder
  // and decodes the listing, so a mistake made alike in the client's encoder and decoder would
  // still show. In each LIST line the name is the last blank-separated field, with its quotes
  // stripped.
  const TPythonResult created =
      server_->RunImaplib(std::string(kPythonModifiedUTF7) +
                          "typ, data = M.create('\"' + enc('寄件備份') + '\"')\n"
                          "assert typ == 'OK', data\n"
                          "typ, data = M.list()\n"
                          "for line in data:\n"
                          "    name = line.decode().rsplit(' ', 1)[1].strip('\"')\n"
                          "    print(dec(name))\n");
  ASSERT_EQ(created.ExitCode, 0) << created.Errors;
  EXPECT_NE(created.Output.find("台北.報告\n"), std::string::npos) << created.Output;
  bool found = false;
  for (const TIdIMAPFolder& folder : client->List()) found = found || folder.Name == "寄件備份";
  EXPECT_TRUE(found);
  client->Select("寄件備份");
  client->Logout();
}

TEST_F(IMAPDovecot, IdleWakesForAnotherClientsDelivery) {
  const auto client = Client(*server_, itStartTLS);
  client->Connect();
  client->Create("Idle");
  const uint32_t before = client->Select("Idle").Exists;
  // The pause gives the main thread time to enter Idle, so that the delivery arrives as an event
  // during it. The thread itself touches only server_, not the client.
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server_->RunImaplib("M.append('Idle', None, None, b'Subject: new\\r\\n\\r\\nhello\\r\\n')\n");
  });
  bool woke = false;
  client->Idle(
      [&](const TIdIMAPUntagged& event) {
        // After DONE, what is left (RECENT) still comes.
        if (event.Kind == TIdIMAPUntagged::ukExists) woke = true;
        return !woke;
      },
      20000);
  // Joined before the checks, since a std::thread destroyed while joinable ends the whole program.
  other.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(client->Selected().Exists, before + 1);
  client->Noop();
  client->Logout();
}

TEST_F(IMAPDovecot, StreamsLargeAndManyBodies) {
  const auto client = Client(*server_, itStartTLS);
  client->Connect();
  client->Create("Bulk");
  std::string large = Message("large@x", "");
  // 6 << 20 is 6291456 bytes. Cut into lines of 57 letters plus CRLF they give 110377 lines, the
  // last with 24 letters, so the body grows to 6512210 bytes.
  const std::string noise = RandomBytes(6 << 20, 7);
  // Base64-like lines: what a large attachment looks like.
  for (size_t i = 0; i < noise.size(); i += 57) {
    for (size_t j = i; j < std::min(noise.size(), i + 57); ++j) {
      // The cast to unsigned char keeps the remainder between 0 and 25: byte 0xFF gives 255 % 26 =
      // 21 and the letter V, whereas a signed -1 would give -1 and fall just before A.
      large += static_cast<char>('A' + static_cast<unsigned char>(noise[j]) % 26);
    }
    large += "\r\n";
  }
  std::vector<uint32_t> uids{AppendText(*client, "Bulk", large)};
  std::map<uint32_t, std::string> expected{{uids[0], large}};
  for (int i = 0; i < 40; ++i) {
    const std::string text = Message("m" + std::to_string(i) + "@x", std::string(i * 100, 'z'));
    uids.push_back(AppendText(*client, "Bulk", text));
    expected[uids.back()] = text;
  }
  client->Select("Bulk", true);
  EXPECT_EQ(Bodies(*client, uids), expected);
  client->Logout();
}

TEST_F(IMAPDovecot, AppendsSeveralMessagesInOneCommand) {
  const auto client = Client(*server_, itStartTLS);
  client->Connect();
  ASSERT_TRUE(client->HasCapability("MULTIAPPEND"));
  client->Create("Multi");
  std::vector<std::string> texts;
  std::vector<std::unique_ptr<TMemoryStream>> streams;
  std::vector<TIdIMAPAppendItem> items;
  for (int i = 0; i < 3; ++i) {
    texts.push_back(Message("multi" + std::to_string(i) + "@x", std::string(3000 * i, 'm')));
    streams.push_back(std::make_unique<TMemoryStream>(texts.back()));
    // The items hold bare pointers to the streams; with each stream in a unique_ptr, a growing
    // vector moves the owners and not the streams. The day is a 0 plus one digit, giving 01 to 03,
    // which works only up to nine messages.
    items.push_back({streams.back().get(),
                     texts.back().size(),
                     {"\\Seen"},
                     "0" + std::to_string(i + 1) + "-Feb-2026 08:00:00 +0000"});
  }
  const std::vector<uint32_t> uids = client->AppendMany("Multi", items);
  ASSERT_EQ(uids.size(), 3u);
  EXPECT_EQ(uids[1], uids[0] + 1);
  EXPECT_EQ(uids[2], uids[0] + 2);
  client->Select("Multi", true);
  EXPECT_EQ(Bodies(*client, uids),
            (std::map<uint32_t, std::string>{
                {uids[0], texts[0]}, {uids[1], texts[1]}, {uids[2], texts[2]}}));
  const std::vector<TIdIMAPMessageInfo> infos = client->FetchInfo(IMAPUidSet(uids));
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[2].InternalDate, "03-Feb-2026 08:00:00 +0000");
  EXPECT_EQ(infos[2].Flags, std::vector<std::string>{"\\Seen"});
  client->Logout();
}

// ---- The same Dovecot cut down to plain IMAP4rev1 --------------------------

class IMAPDovecotCutDown : public TSharedDovecot<CutDownOptions> {};

TEST_F(IMAPDovecotCutDown, WorksWithoutTheExtensions) {
  const auto client = Client(*server_, itStartTLS);
  client->Connect();
  for (const char* name : {"UIDPLUS", "CONDSTORE", "QRESYNC", "MOVE", "LITERAL+", "ENABLE"}) {
    EXPECT_FALSE(client->HasCapability(name)) << name;
  }
  EXPECT_FALSE(client->IsEnabled("CONDSTORE"));
  client->Create("Plain");
  const std::string text = Message("plain@x", "body\r\n");
  EXPECT_EQ(AppendText(*client, "Plain", text, {"\\Flagged"}), 0u) << "no APPENDUID";
  // The QRESYNC argument is passed although the server lacks the extension: Select has to fall
  // back to a plain select, and HighestModSeq then stays 0.
  const TIdIMAPSelected selected = client->Select("Plain", false, TIdIMAPQResync{1, 1, ""});
  EXPECT_EQ(selected.Exists, 1u);
  EXPECT_EQ(selected.HighestModSeq, 0u);
  const std::vector<uint32_t> found =
      client->UidSearch("HEADER Message-ID " + IMAPQuoted("<plain@x>"));
  ASSERT_EQ(found.size(), 1u) << "without UIDPLUS the UID is found by Message-ID";
  const std::vector<TIdIMAPMessageInfo> infos = client->FetchFlags("1:*");
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].UID, found[0]);
  EXPECT_EQ(infos[0].Flags, std::vector<std::string>{"\\Flagged"});
  EXPECT_EQ(infos[0].ModSeq, 0u);
  EXPECT_EQ(Bodies(*client, found), (std::map<uint32_t, std::string>{{found[0], text}}));
  // Without UIDPLUS no command expunges named UIDs alone, so the client throws instead of
  // expunging every \Deleted message. FetchInfo below likewise throws when given a mod-sequence,
  // and the session remains usable after both.
  EXPECT_THROW(client->UidExpunge(IMAPUidSet(found)), EIdIMAPError);
  TMemoryStream more(Message("more@x", "x\r\n"));
  EXPECT_EQ(client->AppendMany("Plain", {{&more, static_cast<uint64_t>(more.Size()), {}, ""}}),
            std::vector<uint32_t>{0})
      << "one APPEND after another, no UIDs";
  EXPECT_THROW(client->FetchInfo("1:*", 5), EIdIMAPArgumentError);
  client->Logout();
}

}  // namespace

// ---- The same Dovecot offering COMPRESS=DEFLATE ----------------------------

class IMAPDovecotCompressed : public TSharedDovecot<CompressOptions> {};

TEST_F(IMAPDovecotCompressed, CompressesAboveTLSWhenOffered) {
  for (const bool compression : {true, false}) {
    const auto client = Client(*server_, itStartTLS);
    client->SetCompression(compression);
    client->Connect();
    ASSERT_TRUE(client->HasCapability("COMPRESS=DEFLATE"));
    EXPECT_EQ(client->CompressionActive(), compression);
    const std::string folder = compression ? "Packed" : "Plain";
    client->Create(folder);
    std::string large = Message("big@x", "");
    for (int i = 0; i < 20000; ++i) large += "line " + std::to_string(i) + " of a long message\r\n";
    // A braced list is evaluated from left to right, so uids[0] is the large message; as ordinary
    // function arguments the two appends could run in either order.
    const std::vector<uint32_t> uids{AppendText(*client, folder, large),
                                     AppendText(*client, folder, Message("small@x", "hi\r\n"))};
    client->Select(folder);
    EXPECT_EQ(Bodies(*client, uids),
              (std::map<uint32_t, std::string>{{uids[0], large},
                                               {uids[1], Message("small@x", "hi\r\n")}}));
    EXPECT_EQ(client->FetchInfo("1:*").size(), 2u);
    client->Logout();
  }
}
