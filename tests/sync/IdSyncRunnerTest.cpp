/*
 * Runs whole syncs between a Maildir account in a temporary folder and a private Dovecot server,
 * and judges them by what both sides hold afterwards. A test changes the server through Python's
 * imaplib and the store through plain file operations, runs one sync on a fresh connection, and
 * compares two text dumps of the same form. The client's trace is cleared at the start of each run
 * and shows which commands it sent, so a test can also prove that nothing was copied needlessly.
 * Further fixtures prepare changes for runs that are cut off or disturbed, and start a server with
 * fewer extensions.
 */
#include "sync/IdSyncRunner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "maildir/IdMaildir.h"
#include "tests/support/DovecotImapServer.h"
#include "tests/support/TestSupport.h"
#include "tests/sync/CuttingProxy.h"

namespace fs = std::filesystem;

namespace {

// Python that prints every message of the server as "folder flags sha256"
// lines, sorted: folder names decoded from modified UTF-7 with "/"
// between levels, flags as the store's letters.
const char* const kServerDump = R"PY(
import base64, hashlib, re
def decode(name):
    def run(m):
        if m.group(1) == '':
            return '&'
        b = m.group(1).replace(',', '/')
        b += '=' * (-len(b) % 4)
        return base64.b64decode(b).decode('utf-16-be')
    return re.sub(r'&([^-]*)-', run, name)
letters = {'\\Draft': 'D', '\\Flagged': 'F', '\\Answered': 'R', '\\Seen': 'S', '\\Deleted': 'T'}
lines = []
typ, folders = M.list()
for entry in folders:
    m = re.match(rb'\((.*?)\) (?:"(.)"|NIL) (.*)', entry)
    if b'\\Noselect' in m.group(1):
        continue
    raw = m.group(3).decode()
    if raw.startswith('"'):
        raw = raw[1:-1]
    delimiter = m.group(2).decode() if m.group(2) else '/'
    name = decode(raw).replace(delimiter, '/')
    M.select('"' + raw + '"', readonly=True)
    typ, data = M.uid('FETCH', '1:*', '(FLAGS BODY.PEEK[])')
    for item in data:
        if not isinstance(item, tuple):
            continue
        flags = re.search(rb'FLAGS \((.*?)\)', item[0]).group(1).decode().split()
        mine = ''.join(sorted(letters[f] for f in flags if f in letters))
        lines.append('%s %s %s' % (name, mine or '-', hashlib.sha256(item[1]).hexdigest()))
for line in sorted(lines):
    print(line)
)PY";

// The same lines for the store, each file's LF made CR LF as the server
// keeps it.
const char* const kStoreDump = R"PY(
import hashlib, os, sys
root = sys.argv[2]
lines = []
for dirpath, dirnames, filenames in os.walk(root):
    if os.path.basename(dirpath) not in ('cur', 'new'):
        continue
    folder = os.path.relpath(os.path.dirname(dirpath), root)
    for f in filenames:
        data = open(os.path.join(dirpath, f), 'rb').read()
        data = data.replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')
        flags = f.split(':2,')[1] if ':2,' in f else ''
        flags = ''.join(sorted(c for c in flags if c in 'DFRST'))
        lines.append('%s %s %s' % (folder, flags or '-', hashlib.sha256(data).hexdigest()))
for line in sorted(lines):
    print(line)
)PY";

// The id goes into Subject and Message-ID, so messages with different ids have different hashes
// and can be found by subject. padding adds that many x to make a message large.
std::string Message(const std::string& id, const std::string& body, size_t padding = 0) {
  return "From: a@example.org\r\nTo: b@example.org\r\nSubject: " + id + "\r\nMessage-ID: <" + id +
         "@example.org>\r\nDate: Mon, 1 Dec 2025 10:00:00 +0800\r\n\r\n" + body + "\r\n" +
         std::string(padding, 'x') + "\r\n";
}

// A Python bytes literal of text.
std::string PythonBytes(const std::string& text) {
  std::string literal = "b'";
  for (const unsigned char c : text) {
    // Room for a backslash, x, two digits and the closing NUL. With a signed char, bytes from 0x80
    // up would turn negative and print more digits than that.
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    literal += hex;
  }
  return literal + "'";
}

// Gives a test one server, one account folder and the trace of its latest sync. The helpers read
// these members at each call, so a test may replace the server or the folder halfway.
class SyncDovecot : public ::testing::Test {
 protected:
  void SetUp() override { StartServer({}); }

  // GTEST_SKIP returns from this function; called from SetUp, it also keeps the test body from
  // running. The new server is started before the old one is let go, and if that fails server_
  // keeps its former value.
  void StartServer(TDovecotImapOptions options) {
    try {
      server_ = std::make_unique<TDovecotImapServer>(std::move(options));
    } catch (const std::exception& error) {
      GTEST_SKIP() << "no private Dovecot: " << error.what();
    }
  }

  std::string Account() const { return store_->File("default"); }

  // Port 0 stands for the server's own port; another one leads through a proxy. The trace is set
  // before connecting, so that it holds the commands from the start.
  std::unique_ptr<TIdIMAP4> Connect(int port = 0) {
    auto client = std::make_unique<TIdIMAP4>();
    client->SetHost("127.0.0.1");
    client->SetPort(port != 0 ? port : server_->Port());
    client->SetTLSPolicy(itStartTLS);
    client->SetCAFile(TDovecotImapServer::CAFile());
    client->SetUsername(TDovecotImapServer::kUser);
    client->SetPassword(TDovecotImapServer::kPassword);
    client->SetReadTimeout(20000);
    client->SetOnTrace([this](const std::string& line) { trace_.push_back(line); });
    client->Connect();
    return client;
  }

  // One sync on a fresh connection; the results of every folder.
  std::vector<TIdSyncFolderResult> Sync(TIdSyncRunOptions options = {}, int port = 0) {
    // Cleared before connecting, so TraceCount speaks of this run alone.
    trace_.clear();
    auto client = Connect(port);
    TIdSyncStore store(Account());
    TIdSyncRunner runner(*client, store, std::move(options));
    std::vector<TIdSyncFolderResult> results = runner.Run();
    // Not reached when Run throws. The exception goes on to the caller, which the test with the
    // cut connection expects.
    client->Logout();
    return results;
  }

  // Adds a failure with the reason for each folder that did not sync, so a broken run shows them
  // all at once. An empty list gives true.
  static bool AllSynced(const std::vector<TIdSyncFolderResult>& results) {
    bool all = true;
    for (const TIdSyncFolderResult& result : results) {
      if (!result.Synced) {
        ADD_FAILURE() << result.Folder << ": " << result.Reason;
        all = false;
      }
    }
    return all;
  }

  // Runs code with M as its imaplib connection, a client apart from the sync whose commands do not
  // appear in trace_. A failed script is reported, but the test goes on with the output it gave.
  std::string Imap(const std::string& code) {
    const TPythonResult result = server_->RunImaplib(code);
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    return result.Output;
  }

  // The folder must be given in modified UTF-7, since it goes into the Python code unchanged.
  // Flags are bare names such as \Seen; the parentheses are added here.
  void Append(const std::string& folder, const std::string& message,
              const std::string& flags = "") {
    Imap("M.append('" + folder + "', " + (flags.empty() ? "None" : "'(" + flags + ")'") +
         ", None, " + PythonBytes(message) + ")");
  }

  std::string ServerDump() { return Imap(kServerDump); }
  // Reads the files straight from disk, not through the store's own code. The lines have the
  // server's form, down to "-" for no flags, so the two dumps can be compared as whole strings.
  std::string StoreDump() {
    const TPythonResult result = RunPython(kStoreDump, "", {Account()});
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    return result.Output;
  }

  // Commands of the last sync that hold text.
  size_t TraceCount(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : trace_) {
      // Only lines that begin with "C: " count, and each counts once. The text may be part of a
      // command, so EXPUNGE also finds UID EXPUNGE.
      count += line.rfind("C: ", 0) == 0 && line.find(text) != std::string::npos;
    }
    return count;
  }

  std::string TraceText() const {
    std::string text;
    for (const std::string& line : trace_) text += line + "\n";
    return text;
  }

  // Python's print ends each line, so for a dump this is the number of messages.
  static size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // A message file written into a store folder as another program would.
  void PutInStore(const std::string& folder, const std::string& name, const std::string& bytes) {
    // Also called for folders that a sync has already made. The file goes straight into cur/, with
    // its flags after ":2," in the name.
    MakeMaildir(Account() + "/" + folder);
    WriteFileBytes(Account() + "/" + folder + "/cur/" + name, bytes);
  }

  // A folder not made yet gives an empty list. The order of a directory is not fixed, so the paths
  // are sorted for the tests that take the first one.
  std::vector<std::string> StoreFiles(const std::string& folder) const {
    std::vector<std::string> files;
    for (const char* sub : {"/cur", "/new"}) {
      const fs::path dir = Account() + "/" + folder + sub;
      if (!fs::exists(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Held by pointer so that a test can go on with a new, empty account.
  std::unique_ptr<TTempDir> store_ = std::make_unique<TTempDir>();
  std::unique_ptr<TDovecotImapServer> server_;
  std::vector<std::string> trace_;
};

TEST_F(SyncDovecot, FirstSyncMirrorsBothWaysAndAResyncWithNothingChangedFetchesNothing) {
  Append("INBOX", Message("one", "first"), "\\Seen");
  Append("INBOX", Message("two", "second"), "\\Flagged \\Answered");
  Imap("M.create('&U,BTFw-')");  // 台北, made by another client
  Append("&U,BTFw-", Message("three", "in Taipei"));
  // A sent copy and a folder made in the store only.
  PutInStore("INBOX", "1700000000.M1P1Q1.host:2,S", "From: me@example.org\nMessage-ID: <sent@x>\n\nsent\n");
  PutInStore("草稿/新", "1700000000.M2P1Q1.host:2,D", "Message-ID: <draft@x>\n\ndraft\nline two\n");

  ASSERT_TRUE(AllSynced(Sync()));
  // Kept for the second run too, after which both sides must still give exactly this text.
  const std::string server = ServerDump();
  EXPECT_EQ(StoreDump(), server);
  EXPECT_EQ(Lines(server), 5u) << server;
  EXPECT_NE(server.find("台北 - "), std::string::npos) << server;
  EXPECT_NE(server.find("草稿/新 D "), std::string::npos) << server;
  EXPECT_NE(server.find("INBOX FR "), std::string::npos) << server;
  // Downloaded messages are kept with LF line ends.
  for (const std::string& file : StoreFiles("台北")) {
    EXPECT_EQ(ReadFileBytes(file).find('\r'), std::string::npos) << file;
  }

  ASSERT_TRUE(AllSynced(Sync()));
  EXPECT_EQ(ServerDump(), server);
  EXPECT_EQ(StoreDump(), server);
  // FETCH would also count a listing of flags, so an unchanged account costs not even that.
  EXPECT_EQ(TraceCount("FETCH"), 0u) << "a resync with nothing changed fetched" << TraceText();
  EXPECT_EQ(TraceCount("APPEND"), 0u);
}

TEST_F(SyncDovecot, AFolderLeftAloneIsNotListedYetEveryChangeIsSeen) {
  Append("INBOX", Message("a", "a"), "\\Seen");
  Append("INBOX", Message("b", "b"));
  ASSERT_TRUE(AllSynced(Sync()));
  // Times of cur/ and new/ are trusted only once they are two seconds old.
  ::sleep(3);
  // The first run may come too soon after its own writes to trust the times. This one finds them
  // old enough and saves them, which the state file shows by no longer having zeros.
  ASSERT_TRUE(AllSynced(Sync()));
  const std::string state = ReadFileBytes(Account() + "/INBOX/" + TIdSyncState::kFileName);
  EXPECT_EQ(state.find("storestamps 0 0"), std::string::npos) << state;
  // A flag set in the store by another program, at once: still seen.
  const std::string file = StoreFiles("INBOX").at(0);
  // Keeps the name up to ":2," and changes only the flags. A file without ":2," would keep its
  // whole name, as substr takes everything when find gives npos.
  fs::rename(file, file.substr(0, file.find(":2,")) + ":2,FS");
  ASSERT_TRUE(AllSynced(Sync()));
  EXPECT_EQ(StoreDump(), ServerDump());
  EXPECT_NE(ServerDump().find("INBOX FS "), std::string::npos);
  // And a message arriving on the server.
  ::sleep(3);
  // Saves the times again after the rename. The next run then finds the store untouched and has to
  // notice the new message from the server's side.
  ASSERT_TRUE(AllSynced(Sync()));
  Append("INBOX", Message("c", "c"));
  ASSERT_TRUE(AllSynced(Sync()));
  EXPECT_EQ(StoreDump(), ServerDump());
  EXPECT_EQ(Lines(ServerDump()), 3u);
}

TEST_F(SyncDovecot, FlagsAndDeletionsGoBothWays) {
  // Appended in this order, a to e have the sequence numbers 1 to 5, which the store commands
  // below use.
  for (const char* id : {"a", "b", "c", "d", "e"}) Append("INBOX", Message(id, id), "\\Seen");
  ASSERT_TRUE(AllSynced(Sync()));
  // The server: b flagged, c unseen, e expunged.
  Imap("M.select('INBOX')\n"
       "M.store('2', '+FLAGS', '\\\\Flagged')\n"
       "M.store('3', '-FLAGS', '\\\\Seen')\n"
       "M.store('5', '+FLAGS', '\\\\Deleted')\n"
       "M.expunge()");
  // The store: a answered, d removed.
  std::vector<std::string> files = StoreFiles("INBOX");
  ASSERT_EQ(files.size(), 5u);
  std::string a, d;
  for (const std::string& file : files) {
    const std::string text = ReadFileBytes(file);
    if (text.find("Subject: a\n") != std::string::npos) a = file;
    if (text.find("Subject: d\n") != std::string::npos) d = file;
  }
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(d.empty());
  // S becomes RS, so R is the store's only change to a and S must survive on both sides.
  fs::rename(a, a.substr(0, a.find(":2,")) + ":2,RS");
  fs::remove(d);

  ASSERT_TRUE(AllSynced(Sync()));
  const std::string server = ServerDump();
  EXPECT_EQ(StoreDump(), server);
  EXPECT_EQ(Lines(server), 3u) << server;  // a, b, c
  EXPECT_NE(server.find("INBOX RS "), std::string::npos) << server;
  EXPECT_NE(server.find("INBOX FS "), std::string::npos) << server;
  EXPECT_NE(server.find("INBOX - "), std::string::npos) << server;
  // Sent for d alone. The other client had already expunged e, so only its file had to go.
  EXPECT_EQ(TraceCount("UID EXPUNGE"), 1u);
}

TEST_F(SyncDovecot, MovesOnEitherSideAreMovesOnTheOther) {
  Imap("M.create('Archive')");
  Append("INBOX", Message("m1", "to be moved in the store"));
  Append("INBOX", Message("m2", "to be moved on the server"));
  ASSERT_TRUE(AllSynced(Sync()));
  // The store moves m1 into Archive, keeping its name; the server moves m2.
  for (const std::string& file : StoreFiles("INBOX")) {
    if (ReadFileBytes(file).find("Subject: m1") == std::string::npos) continue;
    MakeMaildir(Account() + "/Archive");
    // The planner knows a move within the store by the file name, so the name must stay as it was.
    fs::rename(file, Account() + "/Archive/cur/" + fs::path(file).filename().string());
  }
  // A move made by copying, marking and expunging. The copy has a new UID in Archive, so the sync
  // must recognise the message itself.
  Imap("M.select('INBOX')\n"
       "typ, data = M.search(None, 'SUBJECT', 'm2')\n"
       "M.copy(data[0].decode(), 'Archive')\n"
       "M.store(data[0].decode(), '+FLAGS', '\\\\Deleted')\n"
       "M.expunge()");

  ASSERT_TRUE(AllSynced(Sync()));
  const std::string server = ServerDump();
  EXPECT_EQ(StoreDump(), server);
  EXPECT_EQ(Lines(server), 2u) << server;
  EXPECT_EQ(server.find("INBOX"), std::string::npos) << server;
  EXPECT_EQ(TraceCount("APPEND"), 0u) << "a move was uploaded again";
  EXPECT_EQ(TraceCount("BODY.PEEK[]"), 0u) << "a move was downloaded again";
  // This is m1. For m2 the server is already right, and the move is made in the store.
  EXPECT_EQ(TraceCount("UID MOVE"), 1u);
}

TEST_F(SyncDovecot, SafetyValveHoldsAFolderUntilForced) {
  // Removing all 25 passes both limits of the safety valve, more than 20 and more than half.
  for (int i = 0; i < 25; ++i) Append("INBOX", Message("m" + std::to_string(i), "x"));
  ASSERT_TRUE(AllSynced(Sync()));
  for (const std::string& file : StoreFiles("INBOX")) fs::remove(file);
  Append("INBOX", Message("late", "arrived meanwhile"));

  const std::vector<TIdSyncFolderResult> held = Sync();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_FALSE(held[0].Synced);
  // The late message counts too: 25 to delete of the 26 now on the server. It is not downloaded
  // either, as the folder is held as a whole.
  EXPECT_NE(held[0].Reason.find("would delete 25 of 26"), std::string::npos) << held[0].Reason;
  EXPECT_EQ(Lines(ServerDump()), 26u) << "the held folder was changed on the server";
  EXPECT_TRUE(StoreFiles("INBOX").empty()) << "the held folder was changed in the store";

  TIdSyncRunOptions force;
  force.Force = true;
  ASSERT_TRUE(AllSynced(Sync(force)));
  EXPECT_EQ(Lines(ServerDump()), 1u);
  EXPECT_EQ(StoreDump(), ServerDump());
}

TEST_F(SyncDovecot, DryRunTellsAndChangesNothing) {
  Append("INBOX", Message("a", "a"));
  PutInStore("INBOX", "1700000000.M1P1Q1.host:2,S", "Message-ID: <s@x>\n\nsent\n");
  std::vector<std::string> said;
  TIdSyncRunOptions dry;
  dry.DryRun = true;
  dry.OnReport = [&said](const std::string& line) { said.push_back(line); };
  ASSERT_TRUE(AllSynced(Sync(dry)));
  EXPECT_EQ(said, (std::vector<std::string>{"INBOX: download UID 1 (flags none)",
                                            "INBOX: upload 1700000000.M1P1Q1.host (flags S)"}));
  EXPECT_EQ(Lines(ServerDump()), 1u);
  EXPECT_EQ(StoreFiles("INBOX").size(), 1u);
  // A state saved here would make the next real run take messages for synced that were never
  // copied.
  EXPECT_FALSE(fs::exists(Account() + "/INBOX/" + TIdSyncState::kFileName));
}

TEST_F(SyncDovecot, ChangedUIDValidityMatchesAgainAndDeletesNothing) {
  Imap("M.create('Lists')");
  for (const char* id : {"a", "b"}) {
    // The arrival date is given, and given again alike below, because matching compares it along
    // with Message-ID and size. With the time of the append instead, a and b would not match their
    // files.
    Imap("M.append('Lists', None, '\"01-Dec-2025 10:00:00 +0800\"', " +
         PythonBytes(Message(id, id)) + ")");
  }
  ASSERT_TRUE(AllSynced(Sync()));
  // The folder made again on the server: the same messages under new UIDs
  // and a new UIDVALIDITY, and one more.
  Imap("M.delete('Lists')\nM.create('Lists')");
  for (const char* id : {"a", "b", "c"}) {
    Imap("M.append('Lists', None, '\"01-Dec-2025 10:00:00 +0800\"', " +
         PythonBytes(Message(id, id)) + ")");
  }
  ASSERT_TRUE(AllSynced(Sync()));
  const std::string server = ServerDump();
  EXPECT_EQ(Lines(server), 3u) << server;
  EXPECT_EQ(StoreDump(), server);
  EXPECT_EQ(TraceCount("BODY.PEEK[]"), 1u) << "only the new message is downloaded";
}

TEST_F(SyncDovecot, AFolderDeletedOnOneSideGoesOnlyWhenEmpty) {
  Imap("M.create('Empty')\nM.create('Full')");
  Append("Full", Message("f", "f"));
  ASSERT_TRUE(AllSynced(Sync()));
  // Makes sure the first run created the folder, or its absence further down would prove nothing.
  ASSERT_TRUE(fs::exists(Account() + "/Empty/cur"));
  Imap("M.delete('Empty')\nM.delete('Full')");

  ASSERT_TRUE(AllSynced(Sync()));
  EXPECT_FALSE(fs::exists(Account() + "/Empty")) << "the empty folder stayed in the store";
  const std::string server = ServerDump();
  // The store still holds f, so the deletion on the server is not followed: the folder is made
  // again and f uploaded.
  EXPECT_NE(server.find("Full - "), std::string::npos) << "the full folder was not made again";
  EXPECT_EQ(StoreDump(), server);
}

// The third field of each dump line: the message's hash.
std::multiset<std::string> Hashes(const std::string& dump) {
  // A multiset, so that a message present twice counts twice. The text must be empty or end with a
  // line end, since each step continues after the next one found.
  std::multiset<std::string> hashes;
  size_t start = 0;
  while (start < dump.size()) {
    const size_t end = dump.find('\n', start);
    const std::string line = dump.substr(start, end - start);
    // Searched from the end, as a folder name may contain spaces.
    hashes.insert(line.substr(line.rfind(' ') + 1));
    start = end + 1;
  }
  return hashes;
}

// Prepares one fixed set of changes and works out which messages may, and which must, be found
// after a disturbed run. Messages are known by the hash of their bytes, so flags, folders and UIDs
// play no part in that.
class SyncDovecotChanges : public SyncDovecot {
 protected:
  // Messages on both sides once the changes are synced.
  static constexpr size_t kExpected = 12;

  // A synced account, then changes on both sides: on the server three new
  // messages (one large), a flag set, one expunged; in the store one file
  // removed, two added, a flag set. Returns what may be found anywhere
  // afterwards, and what must stay somewhere.
  void PrepareChanges() {
    for (int i = 0; i < 6; ++i) {
      // s0 to s5 are sequence numbers 1 to 6 in INBOX, so the commands below flag s1 and expunge
      // s4.
      Append("INBOX", Message("s" + std::to_string(i), "old"), i % 2 ? "\\Seen" : "");
    }
    Imap("M.create('Lists')");
    Append("Lists", Message("l0", "list"));
    Append("Lists", Message("l1", "list"));
    PutInStore("INBOX", "1700000000.M1P1Q1.host:2,S", "Message-ID: <up0@x>\n\nsent\n");
    ASSERT_TRUE(AllSynced(Sync()));
    // Taken before the changes, to tell a removed message from one that has not been copied yet.
    synced_ = Hashes(ServerDump());
    Append("INBOX", Message("n0", "new"));
    Append("INBOX", Message("n1", "large", 300000));
    Append("Lists", Message("n2", "new"), "\\Flagged");
    Imap("M.select('INBOX')\n"
         "M.store('2', '+FLAGS', '\\\\Flagged')\n"
         "M.store('5', '+FLAGS', '\\\\Deleted')\n"
         "M.expunge()");
    for (const std::string& file : StoreFiles("INBOX")) {
      const std::string text = ReadFileBytes(file);
      if (text.find("Subject: s0\n") != std::string::npos) fs::remove(file);
      if (text.find("Subject: s3\n") != std::string::npos) {
        fs::rename(file, file.substr(0, file.find(":2,")) + ":2,RS");
      }
    }
    PutInStore("INBOX", "1700000001.M1P1Q1.host:2,", "Message-ID: <up1@x>\n\nnew here\n");
    PutInStore("Lists", "1700000002.M1P1Q1.host:2,F", "Message-ID: <up2@x>\n\nnew there\n");
    const std::string server = ServerDump();
    const std::string store = StoreDump();
    possible_.clear();
    for (const std::string& hash : Hashes(server)) possible_.insert(hash);
    for (const std::string& hash : Hashes(store)) possible_.insert(hash);
    // What must survive: everything but the two messages that were synced
    // and are now removed on one side.
    kept_.clear();
    for (const std::string& hash : possible_) {
      // True for s4, gone from the server, and s0, gone from the store. A new message is also on
      // one side only, but it is not in synced_.
      const bool removed = synced_.count(hash) != 0 &&
                           (Hashes(server).count(hash) == 0 || Hashes(store).count(hash) == 0);
      if (!removed) kept_.insert(hash);
    }
    // 14 hashes are possible and 12 are kept; other numbers mean that the changes above did not
    // take effect.
    ASSERT_EQ(kept_.size() + 2, possible_.size());
  }

  // Judges the state right after a disturbed run, when the sides may still differ. tmp/ must be
  // empty, each store file a whole known message, and each kept message on at least one side; s0
  // and s4 may be there or not.
  void CheckNothingPartialOrLost() {
    for (const auto& entry : fs::recursive_directory_iterator(Account())) {
      if (entry.path().parent_path().filename() == "tmp") {
        ADD_FAILURE() << "left in tmp/: " << entry.path();
      }
    }
    const std::string server = ServerDump();
    const std::string store = StoreDump();
    std::set<std::string> anywhere;
    for (const std::string& hash : Hashes(server)) anywhere.insert(hash);
    for (const std::string& hash : Hashes(store)) {
      EXPECT_TRUE(possible_.count(hash)) << "a partial or changed file in the store:\n" << store;
      anywhere.insert(hash);
    }
    for (const std::string& hash : kept_) {
      EXPECT_TRUE(anywhere.count(hash)) << "lost " << hash << "\nserver:\n" << server
                                         << "store:\n" << store;
    }
  }

  // Syncs directly, without a proxy, and asks for the normal outcome. The count alone is not
  // enough: one message lost and another copied twice would also give 12.
  void CheckFinished() {
    ASSERT_TRUE(AllSynced(Sync()));
    const std::string server = ServerDump();
    EXPECT_EQ(StoreDump(), server);
    const std::multiset<std::string> hashes = Hashes(server);
    EXPECT_EQ(hashes.size(), kExpected) << server;
    EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()).size(), hashes.size())
        << "a message twice:\n" << server;
  }

  std::set<std::string> possible_;
  std::set<std::string> kept_;
  std::multiset<std::string> synced_;
};

TEST_F(SyncDovecotChanges, AFaultAtAnyPointLosesNothingAndTheRerunFinishes) {
  if (!server_) return;
  PrepareChanges();
  uint64_t total = 0;
  {
    // A limit of 0 lets everything through. This run only measures how many bytes the server sends
    // in a full sync.
    TCuttingProxy measure(server_->Port(), 0);
    ASSERT_TRUE(AllSynced(Sync({}, measure.Port())));
    total = measure.ServerBytes();
  }
  ASSERT_GT(total, 300000u);
  // Cuts after one to seven eighths of the traffic: of 320000 bytes, the first comes after 40000
  // and the last after 280000. Eight eighths would cut nothing off.
  for (int cell = 1; cell <= 7; ++cell) {
    const uint64_t cut = total * static_cast<uint64_t>(cell) / 8;
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(total) + " bytes");
    // Each cut starts from the same point, so the server and the account folder are both new
    // before the changes are made again.
    StartServer({});
    store_ = std::make_unique<TTempDir>();
    PrepareChanges();
    {
      TCuttingProxy proxy(server_->Port(), cut);
      bool failed = false;
      try {
        // A cut may show as a folder with a reason or as an exception. Either will do, but one of
        // them must come, and it must carry some text.
        for (const TIdSyncFolderResult& result : Sync({}, proxy.Port())) {
          if (!result.Synced) {
            failed = true;
            EXPECT_FALSE(result.Reason.empty());
          }
        }
      } catch (const std::exception& error) {
        failed = true;
        EXPECT_NE(std::string(error.what()), "");
      }
      EXPECT_TRUE(failed) << "a cut connection was reported as a sync";
    }
    // Comes before the rerun, which would repair and so hide what the cut left behind.
    CheckNothingPartialOrLost();
    CheckFinished();
  }
}

TEST_F(SyncDovecotChanges, BesideALiveWriterNothingIsLostOrCopiedTwice) {
  if (!server_) return;
  PrepareChanges();
  bool wrote = false;
  TIdSyncRunOptions options;
  // While the first messages arrive: two more delivered to the server, a
  // flag changed there by another client, a file added to the store.
  options.OnProgress = [&](const std::string& line) {
    // Acts on the first line about a download and then no more, so the changes are made once, in
    // the middle of the run.
    if (wrote || line.find("downloaded") == std::string::npos) return;
    wrote = true;
    Append("INBOX", Message("live0", "during the sync"));
    Append("Lists", Message("live1", "during the sync"));
    Imap("M.select('INBOX')\nM.store('1', '+FLAGS', '\\\\Answered')");
    PutInStore("INBOX", "1700000009.M1P1Q1.host:2,S", "Message-ID: <live2@x>\n\nlive\n");
  };
  ASSERT_TRUE(AllSynced(Sync(options)));
  // Without this the test could pass although nothing was written during the sync.
  ASSERT_TRUE(wrote);
  // The first run may miss changes made after it had looked; the second has to bring them all
  // over.
  ASSERT_TRUE(AllSynced(Sync()));
  const std::string server = ServerDump();
  EXPECT_EQ(StoreDump(), server);
  const std::multiset<std::string> hashes = Hashes(server);
  EXPECT_EQ(hashes.size(), kExpected + 3) << server;
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()).size(), hashes.size())
      << "a message twice:\n" << server;
}

class SyncDovecotCutDown : public SyncDovecot {
 protected:
  // Does not call the base SetUp, so only the cut-down server is started.
  void SetUp() override {
    TDovecotImapOptions options;
    options.CutDown = true;
    StartServer(options);
  }
};

TEST_F(SyncDovecotCutDown, WithoutUIDPlusARemovalIsOnlyMarkedUnlessExpungeIsGiven) {
  for (const char* id : {"a", "b", "c"}) Append("INBOX", Message(id, id), "\\Seen");
  // Has the flag S like the other three, so whichever file is removed first below, its message
  // ends as ST.
  PutInStore("INBOX", "1700000000.M1P1Q1.host:2,S", "Message-ID: <s@x>\n\nsent\n");
  ASSERT_TRUE(AllSynced(Sync()));
  EXPECT_EQ(StoreDump(), ServerDump());
  // The upload's UID was found without APPENDUID: the next run copies nothing.
  ASSERT_TRUE(AllSynced(Sync()));
  EXPECT_EQ(TraceCount("APPEND"), 0u);
  EXPECT_EQ(TraceCount("BODY.PEEK[]"), 0u);
  EXPECT_EQ(Lines(ServerDump()), 4u);

  fs::remove(StoreFiles("INBOX").front());
  ASSERT_TRUE(AllSynced(Sync()));
  std::string server = ServerDump();
  EXPECT_EQ(Lines(server), 4u) << server;
  EXPECT_NE(server.find("INBOX ST "), std::string::npos) << "not marked \\Deleted: " << server;
  // A plain EXPUNGE would take every message marked \Deleted, other clients' too, so it is not
  // sent unless asked for.
  EXPECT_EQ(TraceCount("EXPUNGE"), 0u);
  // Marked, it is neither downloaded again nor deleted again.
  ASSERT_TRUE(AllSynced(Sync()));
  EXPECT_EQ(TraceCount("BODY.PEEK[]"), 0u);
  EXPECT_EQ(StoreFiles("INBOX").size(), 3u);

  fs::remove(StoreFiles("INBOX").front());
  TIdSyncRunOptions expunge;
  expunge.Expunge = true;
  ASSERT_TRUE(AllSynced(Sync(expunge)));
  server = ServerDump();
  // Without UIDPLUS there is only the plain EXPUNGE. It takes the message just removed and the one
  // marked in the earlier run, so 4 become 2.
  EXPECT_EQ(Lines(server), 2u) << server;
  EXPECT_EQ(StoreDump(), server);
}

TEST_F(SyncDovecotCutDown, MovesWithoutMoveOrUIDPlusAreCopiesAndDeletions) {
  Imap("M.create('Archive')");
  Append("INBOX", Message("m1", "moved in the store"));
  ASSERT_TRUE(AllSynced(Sync()));
  const std::string file = StoreFiles("INBOX").at(0);
  MakeMaildir(Account() + "/Archive");
  fs::rename(file, Account() + "/Archive/cur/" + fs::path(file).filename().string());
  TIdSyncRunOptions expunge;
  // Lets the original leave INBOX after the copy; without it the message would only be marked
  // there.
  expunge.Expunge = true;
  ASSERT_TRUE(AllSynced(Sync(expunge)));
  EXPECT_EQ(TraceCount("UID COPY"), 1u);
  EXPECT_EQ(TraceCount("APPEND"), 0u);
  // Another plain run before comparing, so the copy in Archive must also last without being
  // doubled.
  ASSERT_TRUE(AllSynced(Sync()));
  const std::string server = ServerDump();
  EXPECT_EQ(Lines(server), 1u) << server;
  EXPECT_EQ(StoreDump(), server);
}

}  // namespace
