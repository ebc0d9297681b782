// hongyan-sync run as a program against a private Dovecot: the account
// file's imap_* keys, exit statuses, --dry-run, --trace with the login
// hidden, and the road of a sent copy from hongyan-send to the server's
// Sent folder.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imap/IdIMAPUTF7.h"
#include "tests/support/DovecotImapServer.h"
#include "tests/support/PrivateSecretStore.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestSupport.h"

// Starts the built hongyan-sync and hongyan-send as child processes and judges them by exit
// status, captured output, the files in the store and what the server holds. StartProgram forks
// the child with a rebuilt environment, and RunProgram adds the wait and collects the result. The
// fixture gives each test a fresh home directory and its own Dovecot. Its helpers write the
// account file, put mail on the server and count it there, while Files counts the local side. The
// store lives in that home, so successive runs within one test build on each other.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct TRun {
  // Stays -1 when the child ended by a signal rather than by exiting.
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// No secret store of the machine's user is ever asked: the session bus is
// none, or the test's own.
constexpr const char* kNoBus = "unix:path=/nonexistent/bus";

// program with args, HOME and the XDG folders in home, the store in
// home/store, the session bus at bus, output into home/out.txt and
// home/err.txt; its process id.
pid_t StartProgram(const char* program, const std::vector<std::string>& args,
                   const std::string& home, const std::string& bus = kNoBus);

// The same, waited for; what it wrote.
TRun RunProgram(const char* program, const std::vector<std::string>& args,
                const std::string& home, const std::string& bus = kNoBus) {
  // Both output files are truncated by the next start in the same home, so they are read here,
  // after the child has ended and before another can run.
  const pid_t pid = StartProgram(program, args, home, bus);
  int status = 0;
  ::waitpid(pid, &status, 0);
  TRun run;
  // A run ended by the alarm set in StartProgram counts as -1, and a program that could not be
  // executed as 127.
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Out = ReadFileBytes(home + "/out.txt");
  run.Err = ReadFileBytes(home + "/err.txt");
  return run;
}

pid_t StartProgram(const char* program, const std::vector<std::string>& args,
                   const std::string& home, const std::string& bus) {
  // The tester's own HOME, XDG_ and HONGYAN_ settings and bus address are dropped before the
  // test's values are added, so no name appears twice and no personal setting reaches the child.
  // The rest, PATH for instance, passes through.
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // rfind with position 0 matches only at the start of the name, so XDG_RUNTIME_DIR is dropped
    // but MY_XDG_DIR would stay.
    if (name != "HOME" && name.rfind("XDG_", 0) != 0 && name.rfind("HONGYAN_", 0) != 0 &&
        name != "DBUS_SESSION_BUS_ADDRESS") {
      env.push_back(text);
    }
  }
  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
  env.push_back("HOME=" + home);
  env.push_back("XDG_CONFIG_HOME=" + home + "/config");
  env.push_back("XDG_DATA_HOME=" + home + "/data");
  env.push_back("HONGYAN_STORE=" + home + "/store");
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The pointer arrays and the file names are made before the fork, leaving the child little more
  // than system calls before execve. The strings in argv and env must not change after this.
  std::vector<char*> argp = ExecPointers(argv);
  std::vector<char*> envp = ExecPointers(env);
  const std::string out = home + "/out.txt";
  const std::string err = home + "/err.txt";
  const pid_t pid = ::fork();
  // A pending alarm survives execve, so a hung program gets SIGALRM after 120 seconds instead of
  // blocking the waitpid of its test for good.
  if (pid == 0) {
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::alarm(120);
    ::execve(program, argp.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Paths of the messages in a Maildir folder, read and unread alike; tmp is left out, so a
// half-written message does not count. A folder that does not exist yet gives an empty list, which
// lets a test poll before the first sync has made it.
std::vector<std::string> Files(const std::string& folder) {
  std::vector<std::string> files;
  for (const char* sub : {"/cur", "/new"}) {
    if (!fs::exists(folder + sub)) continue;
    for (const auto& entry : fs::directory_iterator(folder + sub)) files.push_back(entry.path());
  }
  return files;
}

class HongyanSyncDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      server_ = std::make_unique<TDovecotImapServer>();
    } catch (const std::exception& error) {
      // A skip in SetUp keeps the test body from running, so the tests may use server_ without
      // checking it.
      GTEST_SKIP() << "no private Dovecot: " << error.what();
    }
    WriteFileBytes(home_.File("password"), std::string(TDovecotImapServer::kPassword) + "\n");
    WriteAccount("");
  }

  // Replaces the whole account file. The lines in more land in the same [account] group and must
  // each end with a newline. The port is taken from the present server_, so a test that replaces
  // the server has to call this again.
  void WriteAccount(const std::string& more) {
    WriteFileBytes(home_.File("account.conf"),
                   "[account]\n"
                   "imap_user = alice\n"
                   "imap_host = 127.0.0.1\n"
                   "imap_port = " + std::to_string(server_->Port()) + "\n"
                   "imap_tls = starttls\n"
                   "ca_file = " + TDovecotImapServer::CAFile() + "\n" + more);
  }

  TRun Sync(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--config", home_.File("account.conf"), "--password-file",
                               home_.File("password")});
    return RunProgram(HONGYAN_SYNC, args, home_.Path());
  }

  // Puts one message on the server without flags or date. Each byte goes into the Python script as
  // a \x escape, a line feed as \x0a, so quotes, line ends and non-ASCII text cannot break the
  // bytes literal.
  void Append(const std::string& folder, const std::string& text) {
    std::string literal;
    // The unsigned type matters: a negative char would be widened to something like ffffffe5,
    // which does not fit the four characters and the final NUL of hex.
    for (const unsigned char c : text) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      literal += hex;
    }
    const TPythonResult result =
        server_->RunImaplib("M.append('" + folder + "', None, None, b'" + literal + "')");
    ASSERT_EQ(result.ExitCode, 0) << result.Errors;
  }

  // Counts the messages that match an IMAP SEARCH. The reply is one string of numbers, so "1 2 5"
  // splits into 3 and an empty reply into 0. The folder is opened read-only, so that counting
  // changes no flags. The name must already be in the server's encoding.
  int ServerCount(const std::string& folder, const std::string& criteria = "ALL") {
    const TPythonResult result = server_->RunImaplib(
        "M.select('" + folder + "', readonly=True)\n"
        "print(len(M.search(None, '" + criteria + "')[1][0].split()))");
    EXPECT_EQ(result.ExitCode, 0) << result.Errors;
    return std::atoi(result.Output.c_str());
  }

  std::string Inbox() const { return home_.File("store/default/INBOX"); }

  TTempDir home_;
  std::unique_ptr<TDovecotImapServer> server_;
};

TEST_F(HongyanSyncDovecot, SyncsWithTheAccountFileAndHidesTheLoginInTheTrace) {
  Append("INBOX", "Message-ID: <a@x>\r\nSubject: a\r\n\r\nbody\r\n");
  const TRun run = Sync({"--trace", home_.File("trace.txt"), "--progress"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(Files(Inbox()).size(), 1u);
  EXPECT_NE(run.Err.find("INBOX: 1/1 messages downloaded"), std::string::npos) << run.Err;
  const std::string trace = ReadFileBytes(home_.File("trace.txt"));
  EXPECT_NE(trace.find("C: "), std::string::npos);
  // The missing password alone would also hold for a trace that left the login out; the "(hidden)"
  // mark below shows that it was written and masked.
  EXPECT_EQ(trace.find(TDovecotImapServer::kPassword), std::string::npos) << trace;
  EXPECT_NE(trace.find("(hidden)"), std::string::npos) << trace;
}

// Without a password on the command line, in the environment or in the
// file, the sync logs in with the one the window keeps in the secret
// store: the receiving item when the user set a separate one, else the
// account's sending item.
TEST_F(HongyanSyncDovecot, LogsInWithTheWindowsPasswordFromTheSecretStore) {
  if (!TPrivateSecretStore::Installed()) {
    GTEST_SKIP() << "dbus-daemon, gnome-keyring or libsecret-tools is not installed";
  }
  TPrivateSecretStore secrets;
  // The sending item is looked up by the SMTP user and host, so the account needs both keys
  // besides the imap_* ones.
  WriteAccount("user = alice\nhost = smtp.example.org\n");
  Append("INBOX", "Message-ID: <s@x>\r\nSubject: s\r\n\r\nbody\r\n");
  const std::vector<std::string> receiving{"server", "hongyan", "user", "imap:alice@127.0.0.1"};
  const std::vector<std::string> sending{"server", "hongyan", "user", "smtp:alice@smtp.example.org"};
  const std::string right = TDovecotImapServer::kPassword;
  // The last two rows prove the order: with a receiving item present the sending one is not used,
  // neither to harm a right password nor to rescue a wrong one.
  const struct {
    const char* name;
    std::optional<std::string> receivingPassword;
    std::optional<std::string> sendingPassword;
    int exitCode;
    const char* said;
  } cases[] = {
      {"none", std::nullopt, std::nullopt, 2, "No password"},
      {"shared with sending", std::nullopt, right, 0, ""},
      {"separate, first", right, "not it", 0, ""},
      {"separate and wrong", "wrong one", right, 1, "Login failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(secrets.Replace(receiving, c.receivingPassword)) << secrets.Log();
    ASSERT_TRUE(secrets.Replace(sending, c.sendingPassword)) << secrets.Log();
    const TRun run = RunProgram(HONGYAN_SYNC, {"--config", home_.File("account.conf")},
                                home_.Path(), secrets.Address());
    EXPECT_EQ(run.ExitCode, c.exitCode) << run.Err;
    EXPECT_NE(run.Err.find(c.said), std::string::npos) << run.Err;
    for (const char* secret : {"not it", "wrong one", "open sesame"}) {
      EXPECT_EQ(run.Err.find(secret), std::string::npos) << run.Err;
      EXPECT_EQ(run.Out.find(secret), std::string::npos) << run.Out;
    }
  }
  // Two of the cases sync successfully into the same store, and still the message is there once.
  EXPECT_EQ(Files(Inbox()).size(), 1u);
}

TEST_F(HongyanSyncDovecot, DryRunPrintsThePlanAndChangesNothing) {
  Append("INBOX", "Message-ID: <a@x>\r\n\r\nbody\r\n");
  const TRun run = Sync({"--dry-run"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Out, "INBOX: create the folder in the store\nINBOX: download UID 1 (flags none)\n");
  EXPECT_FALSE(fs::exists(home_.File("store/default")));
}

// Emptying a whole folder locally looks like a loss, so the sync holds the deletions back and the
// server keeps all 22 messages until --force is given.
TEST_F(HongyanSyncDovecot, AHeldFolderExitsOneNamingItAndForceGoesOn) {
  for (int i = 0; i < 22; ++i) {
    Append("INBOX", "Message-ID: <m" + std::to_string(i) + "@x>\r\n\r\nbody\r\n");
  }
  ASSERT_EQ(Sync().ExitCode, 0);
  // Files returns a finished list, so removing the files does not disturb a directory walk in
  // progress.
  for (const std::string& file : Files(Inbox())) fs::remove(file);
  const TRun held = Sync();
  EXPECT_EQ(held.ExitCode, 1);
  EXPECT_NE(held.Err.find("INBOX: would delete 22 of 22"), std::string::npos) << held.Err;
  EXPECT_EQ(ServerCount("INBOX"), 22);
  const TRun forced = Sync({"--force"});
  EXPECT_EQ(forced.ExitCode, 0) << forced.Err;
  EXPECT_EQ(ServerCount("INBOX"), 0);
}

TEST_F(HongyanSyncDovecot, ASentCopyReachesTheFolderTheServerMarksSent) {
  TDovecotImapOptions options;
  options.SentFolder = "寄件備份";
  options.DraftsFolder = "草稿";
  options.TrashFolder = "Deleted Messages";
  // The new server starts before the old one is destroyed. account.conf still names the old one
  // until WriteAccount runs below.
  server_ = std::make_unique<TDovecotImapServer>(options);
  // Mailbox names travel in IMAP's modified UTF-7. imaplib does not quote them, so the name with a
  // space brings its own double quotes.
  const TPythonResult made = server_->RunImaplib(
      "M.create('" + IMAPUTF7Encode("寄件備份") + "')\nM.create('" + IMAPUTF7Encode("草稿") +
      "')\nM.create('\"Deleted Messages\"')\nM.create('Trash')");
  ASSERT_EQ(made.ExitCode, 0) << made.Errors;
  TTestSmtpServer smtp;
  WriteAccount("host = 127.0.0.1\nport = " + std::to_string(smtp.Port()) +
               "\ntls = none\nfrom = alice@example.org\n");
  ASSERT_EQ(Sync().ExitCode, 0);  // the store now knows the account
  // Each marked folder recorded under its own name; the sent one where
  // older readers look for it.
  EXPECT_EQ(ReadFileBytes(home_.File("store/default/.hongyan-sync-sent")), "寄件備份\n");
  EXPECT_EQ(ReadFileBytes(home_.File("store/default/.hongyan-sync-drafts")), "草稿\n");
  // A plain folder called Trash exists too, so this name can only come from the server's mark, not
  // from a guess by name.
  EXPECT_EQ(ReadFileBytes(home_.File("store/default/.hongyan-sync-trash")), "Deleted Messages\n");
  WriteFileBytes(home_.File("body.txt"), "hello\n");
  // RunProgram gives both programs the same store, which is how hongyan-send finds the folder name
  // that the sync recorded.
  const TRun sent = RunProgram(HONGYAN_SEND,
                        {"--config", home_.File("account.conf"), "--to", "b@example.org",
                         "--subject", "copied", "--body", home_.File("body.txt")},
                        home_.Path());
  ASSERT_EQ(sent.ExitCode, 0) << sent.Err;
  ASSERT_EQ(Files(home_.File("store/default/寄件備份")).size(), 1u);
  const TRun run = Sync();
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const std::string sentFolder = IMAPUTF7Encode("寄件備份");
  // SEEN and SUBJECT must both match, so the copy has to arrive already marked as read.
  EXPECT_EQ(ServerCount(sentFolder, "SEEN SUBJECT copied"), 1);
  // Once there, it is not uploaded again.
  ASSERT_EQ(Sync().ExitCode, 0);
  EXPECT_EQ(ServerCount(sentFolder), 1);
  EXPECT_FALSE(fs::exists(home_.File("store/default/Sent")));
}

// Another sync of the account at work (here flock(1) holding its lock):
// this one waits for it, says so, then syncs.
TEST_F(HongyanSyncDovecot, ASecondSyncOfTheAccountWaitsForTheFirst) {
  Append("INBOX", "Message-ID: <a@x>\r\n\r\nbody\r\n");
  // flock can create the lock file but not the directories above it.
  fs::create_directories(home_.File("store/default"));
  const std::string held = home_.File("held");
  // The trailing & makes system return at once, so 0 says only that the shell started. The marker
  // file appears once the lock is really held, and the lock is then kept for one second.
  ASSERT_EQ(std::system(("flock " + home_.File("store/default/.hongyan-sync-lock") +
                         " sh -c 'touch " + held + "; sleep 1' &").c_str()),
            0);
  // Waits up to 100 times 20 ms, two seconds, for the marker; a sync started earlier could take
  // the lock first and never have to wait.
  for (int i = 0; i < 100 && !fs::exists(held); ++i) ::usleep(20000);
  const TRun run = Sync();
  EXPECT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Err.find("waiting for another sync of the account to finish"), std::string::npos)
      << run.Err;
  EXPECT_EQ(Files(Inbox()).size(), 1u);
}

TEST_F(HongyanSyncDovecot, IdleSyncsWhatArrivesInTheInbox) {
  Append("INBOX", "Message-ID: <a@x>\r\n\r\nfirst\r\n");
  std::vector<std::string> args = {"--config", home_.File("account.conf"), "--password-file",
                                   home_.File("password"), "--idle"};
  // With --idle the program keeps running, so it is started without waiting and ended by the
  // signal below.
  const pid_t pid = StartProgram(HONGYAN_SYNC, args, home_.Path());
  const auto waitForFiles = [this](size_t count) {
    // Polls for up to 300 times 50 ms, 15 seconds, then counts afresh, so a timeout shows up as
    // too small a number.
    for (int i = 0; i < 300 && Files(Inbox()).size() < count; ++i) ::usleep(50000);
    return Files(Inbox()).size();
  };
  EXPECT_EQ(waitForFiles(1), 1u) << ReadFileBytes(home_.File("err.txt"));
  // Sent only after the first message has arrived, so the process already running has to notice
  // this one by itself.
  Append("INBOX", "Message-ID: <b@x>\r\n\r\nwhile idle\r\n");
  EXPECT_EQ(waitForFiles(2), 2u) << ReadFileBytes(home_.File("err.txt"));
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Needs no server: each case must end with its message before any mail is synced. Status 78 goes
// with faults in the account file, 2 with a bad command line or a missing password.
TEST(HongyanSync, AccountMistakesAndUsage) {
  TTempDir home;
  WriteFileBytes(home.File("none.conf"), "[account]\nhost = smtp.example.org\n");
  WriteFileBytes(home.File("bad.conf"), "[account]\nimap_tls = sometimes\n");
  WriteFileBytes(home.File("ok.conf"), "[account]\nimap_host = 127.0.0.1\nuser = u\n");
  // No CRAM-MD5 in IMAP: never a LOGIN with the password in its stead.
  WriteFileBytes(home.File("cram.conf"),
                 "[account]\nimap_host = 127.0.0.1\nimap_port = 1\nimap_tls = none\n"
                 "imap_auth = cram-md5\nuser = u\npassword_command = echo secret\n");
  struct TCase {
    std::vector<std::string> Args;
    int ExitCode;
    const char* Said;
  } cases[] = {
      {{"--config", home.File("none.conf")}, 78, "no imap_host"},
      {{"--config", home.File("bad.conf")}, 78, "imap_tls"},
      {{"--config", home.File("ok.conf")}, 2, "No password"},
      {{"--config", home.File("cram.conf")}, 78, "imap_auth cram-md5"},
      // "default" is the [account] group; a name is one store folder.
      {{"--config", home.File("none.conf"), "--account", "default"}, 78, "no imap_host"},
      {{"--config", home.File("ok.conf"), "--account", "../x"}, 2, "cannot start with a dot"},
      {{"--config", home.File("ok.conf"), "--account", "a/b"}, 2, "'/'"},
      {{"--no-such-option"}, 2, "no-such-option"},
  };
  for (const TCase& c : cases) {
    // The default bus leads nowhere, so ok.conf cannot pick up a password from a secret store on
    // the machine.
    const TRun run = RunProgram(HONGYAN_SYNC, c.Args, home.Path());
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
    EXPECT_NE(run.Err.find(c.Said), std::string::npos) << run.Err;
  }
}

}  // namespace
