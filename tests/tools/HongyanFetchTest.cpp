// hongyan-fetch run as a program against a private Dovecot and against a
// scripted peer that fails at every step of the dialogue.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sasl/IdSASL.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/PrivateSecretStore.h"
#include "tests/support/ScriptedPeer.h"
#include "tests/support/SocksServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using TArgs = std::vector<std::string>;

struct TFetchRun {
  int ExitCode = -1;
  std::string Err;
  bool Hung = false;
};

// Runs hongyan-fetch with args and env ("NAME=value", beside an environment
// without HONGYAN_PASSWORD, and with no session bus unless env names one,
// so no secret store of the machine's user is asked); one that runs for 30 seconds is killed and
// reported as hung. Standard input is /dev/null, or with typed a terminal
// at which typed is typed once a password prompt shows.
TFetchRun RunFetch(const TArgs& args, const TArgs& env = {},
                   const std::optional<std::string>& typed = std::nullopt) {
  TTempDir outputDir;
  const std::string errFile = outputDir.File("stderr");
  std::vector<std::string> argv = {HONGYAN_FETCH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment;
  const auto replaced = [&env](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    return name == "HONGYAN_PASSWORD=" || name == "DBUS_SESSION_BUS_ADDRESS=" ||
           std::any_of(env.begin(), env.end(),
                       [&name](const std::string& given) { return given.rfind(name, 0) == 0; });
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!replaced(*entry)) environment.push_back(*entry);
  }
  environment.insert(environment.end(), env.begin(), env.end());
  if (std::none_of(env.begin(), env.end(), [](const std::string& variable) {
        return variable.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
      })) {
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus");
  }
  std::vector<char*> argvPointers = ExecPointers(argv);
  std::vector<char*> envPointers = ExecPointers(environment);
  int terminal = -1;
  int follower = -1;
  if (typed) {
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    follower = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    ::dup2(follower >= 0 ? follower : ::open("/dev/null", O_RDONLY), 0);
    ::execve(HONGYAN_FETCH, argvPointers.data(), envPointers.data());
    ::_exit(127);
  }
  if (follower >= 0) ::close(follower);
  TFetchRun run;
  int status = 0;
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (typed && !answered && fs::exists(errFile) &&
        ReadFileBytes(errFile).find("Password for ") != std::string::npos) {
      answered = true;
      (void)!::write(terminal, typed->data(), typed->size());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.Hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Err = ReadFileBytes(errFile);
  if (terminal >= 0) ::close(terminal);
  return run;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> contents;
  if (!fs::is_directory(folder)) return contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    contents.push_back(ReadFileBytes(entry.path().string()));
  }
  std::sort(contents.begin(), contents.end());
  return contents;
}

std::string WithLF(const std::string& text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// ---- Against Dovecot -------------------------------------------------------

class HongyanFetchDovecot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<TDovecotServer>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { server_->Clear(); }

  std::string Maildir() const { return dir_.File("Mail"); }
  // The arguments for the Dovecot user and the Maildir, TLS by STLS.
  TArgs Args(TArgs extra = {}) const {
    TArgs args = {"--host", "127.0.0.1", "--port", std::to_string(server_->Port()),
                  "--user", TDovecotServer::kUser, "--ca-file", TestCertificates().CAFile,
                  "--maildir", Maildir(), "--timeout", "10000"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  static TArgs Password() { return {std::string("HONGYAN_PASSWORD=") + TDovecotServer::kPassword}; }

  static std::unique_ptr<TDovecotServer> server_;
  TTempDir dir_;
};

std::unique_ptr<TDovecotServer> HongyanFetchDovecot::server_;

// Without a password source the password is asked on the terminal.
TEST_F(HongyanFetchDovecot, AsksForThePasswordOnATerminal) {
  server_->AddMessage("Subject: asked\r\n\r\nbody\r\n");
  const TFetchRun run =
      RunFetch(Args(), {}, std::string(TDovecotServer::kPassword) + "\n");
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_NE(run.Err.find("Password for " + std::string(TDovecotServer::kUser) + " at 127.0.0.1: "),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(FilesIn(Maildir() + "/new").size(), 1u);
}

TEST_F(HongyanFetchDovecot, SavesEveryMessageAsSentAndDeletesItAfterwards) {
  const std::vector<std::string> messages = {
      "Subject: one\r\n\r\n.dot\r\n..two dots\r\nFrom me\r\n",
      "Subject: two\r\n\r\nlone\rCR \xb5\xfe\xff 8-bit, blanks  \r\n" + std::string(100000, 'y') +
          "\r\n",
      "Subject: three\n\nstored with LF\n",
  };
  for (const std::string& message : messages) server_->AddMessage(message);
  const std::string trace = dir_.File("trace");
  const TFetchRun run = RunFetch(Args({"--trace", trace}), Password());
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  std::vector<std::string> expected;
  for (const std::string& message : messages) expected.push_back(WithLF(message));
  EXPECT_EQ(FilesIn(Maildir() + "/new"), Sorted(expected));
  EXPECT_TRUE(FilesIn(Maildir() + "/tmp").empty());
  EXPECT_TRUE(fs::is_directory(Maildir() + "/cur"));
  EXPECT_EQ(server_->MessageCount(), 0);
  // The ids of deleted messages leave the record.
  EXPECT_EQ(ReadFileBytes(Maildir() + "/.hongyan-fetch-uidl"), "");
  const std::string traced = ReadFileBytes(trace);
  EXPECT_NE(traced.find("C: STLS"), std::string::npos) << traced;
  EXPECT_NE(traced.find("C: AUTH PLAIN (hidden)"), std::string::npos) << traced;
  EXPECT_EQ(traced.find(TDovecotServer::kPassword), std::string::npos);
  EXPECT_EQ(traced.find(SASLPlainResponse(TDovecotServer::kUser, TDovecotServer::kPassword)),
            std::string::npos);
  EXPECT_EQ(traced.find("Subject"), std::string::npos);
}

TEST_F(HongyanFetchDovecot, KeptMessagesAreNeverFetchedTwice) {
  server_->AddMessage("Subject: first\r\n\r\nx\r\n");
  ASSERT_EQ(RunFetch(Args({"--keep"}), Password()).ExitCode, 0);
  ASSERT_EQ(RunFetch(Args({"--keep"}), Password()).ExitCode, 0);
  EXPECT_EQ(FilesIn(Maildir() + "/new").size(), 1u);
  EXPECT_EQ(server_->MessageCount(), 1);
  server_->AddMessage("Subject: second\r\n\r\ny\r\n");
  ASSERT_EQ(RunFetch(Args({"--keep"}), Password()).ExitCode, 0);
  EXPECT_EQ(FilesIn(Maildir() + "/new"),
            (std::vector<std::string>{"Subject: first\n\nx\n", "Subject: second\n\ny\n"}));
  // Without --keep the recorded messages go, without a second copy.
  ASSERT_EQ(RunFetch(Args(), Password()).ExitCode, 0);
  EXPECT_EQ(FilesIn(Maildir() + "/new").size(), 2u);
  EXPECT_EQ(server_->MessageCount(), 0);
  EXPECT_EQ(ReadFileBytes(Maildir() + "/.hongyan-fetch-uidl"), "");
}

TEST_F(HongyanFetchDovecot, EachAccountHasItsOwnIdsAndGoneMessagesLeaveTheRecord) {
  server_->AddMessage("Subject: kept\r\n\r\nx\r\n");
  ASSERT_EQ(RunFetch(Args({"--keep"}), Password()).ExitCode, 0);
  const std::string record = ReadFileBytes(Maildir() + "/.hongyan-fetch-uidl");
  ASSERT_EQ(record.rfind("alice@127.0.0.1\t", 0), 0u) << record;
  // The same id fetched by another account does not count for this one.
  const std::string bobs = "bob@127.0.0.1" + record.substr(record.find('\t'));
  WriteFileBytes(Maildir() + "/.hongyan-fetch-uidl", bobs);
  fs::remove_all(Maildir() + "/new");
  ASSERT_EQ(RunFetch(Args({"--keep"}), Password()).ExitCode, 0);
  EXPECT_EQ(FilesIn(Maildir() + "/new").size(), 1u);
  EXPECT_EQ(ReadFileBytes(Maildir() + "/.hongyan-fetch-uidl"), bobs + record);
  // Deleted by another client: this account's id goes, bob's stays.
  server_->Clear();
  ASSERT_EQ(RunFetch(Args({"--keep"}), Password()).ExitCode, 0);
  EXPECT_EQ(ReadFileBytes(Maildir() + "/.hongyan-fetch-uidl"), bobs);
}

TEST_F(HongyanFetchDovecot, TLSAndLoginChoices) {
  const std::string plain = std::to_string(server_->Port());
  const std::string implicit = std::to_string(server_->TLSPort());
  struct TCase {
    TArgs args;
    int exitCode;
    const char* traced;  // a line the trace must hold
  };
  const TCase cases[] = {
      {{"--tls", "implicit", "--port", implicit}, 0, "C: AUTH PLAIN (hidden)"},
      {{"--tls", "stls", "--auth", "user"}, 0, "C: PASS (hidden)"},
      {{"--tls", "none"}, 0, "C: APOP alice (hidden)"},
      {{"--tls", "none", "--auth", "plain"}, 0, "C: AUTH PLAIN (hidden)"},
      // Dovecot's certificate does not chain to the system's CAs.
      {{"--tls", "implicit", "--port", implicit, "--ca-file", ""}, 1, "S: "},
      // No TLS on the implicit port, and TLS on the plain one, both fail.
      {{"--tls", "implicit", "--port", plain, "--timeout", "1000"}, 1, ""},
      {{"--tls", "none", "--port", implicit, "--timeout", "1000"}, 1, ""},
  };
  for (const TCase& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    server_->Clear();
    server_->AddMessage("Subject: tls\r\n\r\nz\r\n");
    TArgs args = Args({"--keep", "--trace", dir_.File("trace")});
    args.insert(args.end(), c.args.begin(), c.args.end());
    fs::remove_all(Maildir());
    const TFetchRun run = RunFetch(args, Password());
    EXPECT_EQ(run.ExitCode, c.exitCode) << run.Err;
    EXPECT_EQ(FilesIn(Maildir() + "/new").size(), c.exitCode == 0 ? 1u : 0u);
    if (c.exitCode == 0) {
      EXPECT_NE(ReadFileBytes(dir_.File("trace")).find(c.traced), std::string::npos);
    } else {
      EXPECT_FALSE(run.Err.empty());
    }
    EXPECT_EQ(server_->MessageCount(), 1);
  }
}

TEST_F(HongyanFetchDovecot, PasswordSources) {
  server_->AddMessage("Subject: p\r\n\r\nz\r\n");
  const std::string file = dir_.File("password");
  WriteFileBytes(file, std::string(TDovecotServer::kPassword) + "\r\nsecond line\n");
  struct TCase {
    const char* name;
    TArgs args;
    TArgs env;
    int exitCode;
  };
  const TCase cases[] = {
      {"file", {"--password-file", file}, {}, 0},
      {"command", {"--password-command", "printf '%s\\n' 'open sesame'; echo more"}, {}, 0},
      {"environment", {}, Password(), 0},
      {"failing command", {"--password-command", "echo 'open sesame'; exit 3"}, {}, 1},
      {"wrong password", {}, {"HONGYAN_PASSWORD=not it"}, 1},
      {"missing file", {"--password-file", dir_.File("none")}, {}, 1},
      {"no source", {}, {}, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TFetchRun run = RunFetch(Args(c.args), c.env);
    EXPECT_EQ(run.ExitCode, c.exitCode) << run.Err;
    EXPECT_EQ(run.Err.find("not it"), std::string::npos);
    if (std::string(c.name) == "wrong password") {
      // The server's words, never the password.
      EXPECT_NE(run.Err.find("Login failed: [AUTH]"), std::string::npos) << run.Err;
    }
  }
  EXPECT_EQ(server_->MessageCount(), 0);
}

TEST_F(HongyanFetchDovecot, ASaveErrorStopsWithoutLosingAMessage) {
  server_->AddMessage("Subject: a\r\n\r\n1\r\n");
  server_->AddMessage("Subject: b\r\n\r\n2\r\n");
  // new/ is a file, so no message can be moved into it.
  fs::create_directories(Maildir() + "/tmp");
  WriteFileBytes(Maildir() + "/new", "");
  const TFetchRun run = RunFetch(Args(), Password());
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("Cannot move the message"), std::string::npos) << run.Err;
  EXPECT_TRUE(FilesIn(Maildir() + "/tmp").empty());
  EXPECT_EQ(server_->MessageCount(), 2);
  // Once the folder is right, a rerun fetches everything.
  fs::remove(Maildir() + "/new");
  ASSERT_EQ(RunFetch(Args(), Password()).ExitCode, 0);
  EXPECT_EQ(FilesIn(Maildir() + "/new").size(), 2u);
  EXPECT_EQ(server_->MessageCount(), 0);
}

TEST_F(HongyanFetchDovecot, AnAccountOfTheAccountFileFetchesIntoItsInboxInTheStore) {
  server_->AddMessage("Subject: by account\r\n\r\nbody\r\n");
  const std::string config = dir_.File("hongyan.conf");
  WriteFileBytes(config, "[account]\nhost = smtp.example.org\n\n[account work]\n"
                         "user = " + std::string(TDovecotServer::kUser) + "\n"
                         "pop3_host = 127.0.0.1\npop3_port = " + std::to_string(server_->Port()) +
                         "\npop3_tls = stls\nca_file = " + TestCertificates().CAFile + "\n");
  const std::string store = dir_.File("store");
  const TFetchRun run =
      RunFetch({"--account", "work", "--config", config, "--store", store, "--keep"}, Password());
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(FilesIn(store + "/work/INBOX/new"),
            std::vector<std::string>{"Subject: by account\n\nbody\n"});
  // The store from the environment; the command line's port wins over the file's.
  const TFetchRun fromEnvironment = RunFetch(
      {"--account", "work", "--config", config, "--port", "1", "--timeout", "2000"},
      {Password()[0], "HONGYAN_STORE=" + store});
  EXPECT_EQ(fromEnvironment.ExitCode, 1) << fromEnvironment.Err;
  // No pop3_host in the default account; no such account at all.
  for (const TArgs& args : {TArgs{"--account", "default", "--config", config},
                            TArgs{"--account", "nosuch", "--config", config},
                            TArgs{"--account", "../x", "--config", config},
                            TArgs{"--config", config}}) {
    const TFetchRun bad = RunFetch(args, Password());
    EXPECT_NE(bad.ExitCode, 0) << args[1];
    EXPECT_FALSE(bad.Err.empty());
  }
}

// With no other source, an account's fetch logs in with the password the
// window keeps in the secret store: the receiving item when the user set a
// separate one, else the account's sending item, before asking on the
// terminal.
TEST_F(HongyanFetchDovecot, AnAccountLogsInWithTheWindowsPasswordFromTheSecretStore) {
  if (!TPrivateSecretStore::Installed()) {
    GTEST_SKIP() << "dbus-daemon, gnome-keyring or libsecret-tools is not installed";
  }
  TPrivateSecretStore secrets;
  const std::string config = dir_.File("hongyan.conf");
  WriteFileBytes(config, "[account]\nhost = smtp.example.org\n"
                         "user = " + std::string(TDovecotServer::kUser) + "\n"
                         "pop3_host = 127.0.0.1\npop3_port = " + std::to_string(server_->Port()) +
                         "\npop3_tls = stls\nca_file = " + TestCertificates().CAFile + "\n");
  const std::string user = TDovecotServer::kUser;
  const std::vector<std::string> receiving{"server", "hongyan", "user", "pop3:" + user + "@127.0.0.1"};
  const std::vector<std::string> sending{"server", "hongyan", "user",
                                         "smtp:" + user + "@smtp.example.org"};
  const std::string right = TDovecotServer::kPassword;
  const struct {
    const char* name;
    std::optional<std::string> receivingPassword;
    std::optional<std::string> sendingPassword;
    int exitCode;
  } cases[] = {
      {"none: no terminal to ask on", std::nullopt, std::nullopt, 2},
      {"shared with sending", std::nullopt, right, 0},
      {"separate, first", right, "not it", 0},
      {"separate and wrong", "wrong one", right, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->AddMessage("Subject: stored\r\n\r\nbody\r\n");
    ASSERT_TRUE(secrets.Replace(receiving, c.receivingPassword)) << secrets.Log();
    ASSERT_TRUE(secrets.Replace(sending, c.sendingPassword)) << secrets.Log();
    const TFetchRun run =
        RunFetch({"--account", "default", "--config", config, "--store", dir_.File("store")},
                 {"DBUS_SESSION_BUS_ADDRESS=" + secrets.Address()});
    EXPECT_EQ(run.ExitCode, c.exitCode) << run.Err;
    EXPECT_EQ(server_->MessageCount(), c.exitCode == 0 ? 0 : 1);
    for (const char* secret : {"not it", "wrong one", "open sesame"}) {
      EXPECT_EQ(run.Err.find(secret), std::string::npos) << run.Err;
    }
    server_->Clear();
  }
  EXPECT_EQ(FilesIn(dir_.File("store/default/INBOX/new")).size(), 2u);
}

TEST(HongyanFetch, BadUsageIsFoundBeforeConnecting) {
  TScriptedPeer peer;
  peer.Start();
  const std::string port = std::to_string(peer.Port());
  const TArgs cases[] = {
      {"--port", port, "--user", "u", "--maildir", "/tmp/x"},
      {"--host", "127.0.0.1", "--port", port, "--maildir", "/tmp/x"},
      {"--host", "127.0.0.1", "--port", port, "--user", "u"},
      {"--host", "127.0.0.1", "--port", port, "--user", "u", "--maildir", "/tmp/x", "--tls", "ssl"},
      {"--host", "127.0.0.1", "--port", port, "--user", "u", "--maildir", "/tmp/x", "--auth", "md5"},
      {"--host", "127.0.0.1", "--port", "0", "--user", "u", "--maildir", "/tmp/x"},
      {"--host", "127.0.0.1", "--port", port, "--user", "u", "--maildir", "/tmp/x", "--timeout",
       "-1"},
      {"--host", "127.0.0.1", "--port", port, "--user", "u", "--maildir", "/tmp/x", "--bogus"},
      {"--host", "127.0.0.1", "--port", port, "--user", "u", "--maildir", "/tmp/x",
       "--password-file", "a", "--password-command", "b"},
      // No password at all.
      {"--host", "127.0.0.1", "--port", port, "--user", "u", "--maildir", "/tmp/x"},
  };
  for (const TArgs& args : cases) {
    const TFetchRun run = RunFetch(args);
    EXPECT_EQ(run.ExitCode, 2) << args.back() << ": " << run.Err;
    EXPECT_FALSE(run.Err.empty());
  }
  EXPECT_EQ(peer.Connections(), 0);
}

// With no store named and none to be found, --account has no folder to
// fetch into (it would be /NAME/INBOX): a usage error, and no connection.
TEST(HongyanFetch, AnAccountWithoutAnyStoreIsAUsageError) {
  TScriptedPeer peer;
  peer.Start();
  TTempDir dir;
  const std::string config = dir.File("hongyan.conf");
  WriteFileBytes(config, "[account]\npop3_host = 127.0.0.1\npop3_port = " +
                             std::to_string(peer.Port()) + "\npop3_tls = none\nuser = u\n");
  const TFetchRun run = RunFetch({"--account", "default", "--config", config},
                                 {"HONGYAN_STORE=", "XDG_DATA_HOME=", "HOME="});
  EXPECT_EQ(run.ExitCode, 2) << run.Err;
  EXPECT_NE(run.Err.find("no store"), std::string::npos) << run.Err;
  EXPECT_EQ(peer.Connections(), 0);
}

// The account name is its store folder: a name the window would refuse
// (hidden, with a backslash, blank-edged) is refused here too, even when
// the account file has a group of that name.
TEST(HongyanFetch, AnAccountNameTheStoreWouldNotHoldIsAUsageError) {
  TScriptedPeer peer;
  peer.Start();
  TTempDir dir;
  const std::string config = dir.File("hongyan.conf");
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {".mine", "cannot start with a dot"},
      {"a\\b", "cannot hold '/' or '\\'"},
      {" mine", "cannot start or end with a blank"},
  };
  for (const auto& c : cases) {
    WriteFileBytes(config, std::string("[account ") + c.name + "]\npop3_host = 127.0.0.1\npop3_port = " +
                               std::to_string(peer.Port()) + "\npop3_tls = none\nuser = u\n");
    const TFetchRun run =
        RunFetch({"--account", c.name, "--config", config, "--store", dir.File("store")},
                 {"HONGYAN_PASSWORD=secret"});
    EXPECT_EQ(run.ExitCode, 2) << c.name << ": " << run.Err;
    EXPECT_NE(run.Err.find(c.reason), std::string::npos) << c.name << ": " << run.Err;
  }
  EXPECT_EQ(peer.Connections(), 0);
}

// ---- Through a SOCKS proxy --------------------------------------------------

TEST_F(HongyanFetchDovecot, FetchesThroughASocksProxy) {
  using TKind = TTestSocksServer::TKind;
  const TTestSocksServer open({TKind::Microsocks});
  const TTestSocksServer login({TKind::Microsocks, "ann", "pw:@%"});
  const TTestSocksServer dante({TKind::Dante});
  const auto at = [](const TTestSocksServer& proxy) {
    return "127.0.0.1:" + std::to_string(proxy.Port());
  };
  const std::string implicit = std::to_string(server_->TLSPort());
  struct TCase {
    std::string proxy;
    TArgs args;
    int exitCode;
    std::string error;  // what standard error must hold
  };
  const std::vector<TCase> cases = {
      {"socks5://" + at(open), {}, 0, ""},
      {"socks5://ann:pw%3A%40%25@" + at(login), {"--tls", "implicit", "--port", implicit}, 0, ""},
      // The proxy looks the name up; the certificate is checked for it.
      {"socks5://" + at(dante), {"--host", "localhost"}, 0, ""},
      {"socks4://" + at(dante), {"--host", "localhost", "--tls", "implicit", "--port", implicit},
       0, ""},
      {"socks5://ann:wrong@" + at(login), {}, 1,
       "SOCKS5: authentication failed: user name or password refused"},
      {"socks5://" + at(login), {}, 1, "SOCKS5: the proxy accepts none of the offered login methods"},
      {"socks5://" + at(open), {"--port", std::to_string(TScriptedPeer().Port())}, 1,
       "SOCKS5: connection refused by destination host"},
      {"socks4://" + at(dante), {"--port", std::to_string(TScriptedPeer().Port())}, 1,
       "SOCKS4: request rejected or failed"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.proxy);
    server_->Clear();
    server_->AddMessage("Subject: proxied\r\n\r\nz\r\n");
    fs::remove_all(Maildir());
    TArgs args = Args({"--proxy", c.proxy});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TFetchRun run = RunFetch(args, Password());
    EXPECT_EQ(run.ExitCode, c.exitCode) << run.Err;
    EXPECT_NE(run.Err.find(c.error), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("wrong"), std::string::npos);
    EXPECT_EQ(FilesIn(Maildir() + "/new"),
              c.exitCode == 0 ? std::vector<std::string>{"Subject: proxied\n\nz\n"}
                              : std::vector<std::string>{});
    EXPECT_EQ(server_->MessageCount(), c.exitCode == 0 ? 0 : 1);
  }
}

TEST(HongyanFetch, ABadProxyIsAUsageErrorFoundBeforeConnecting) {
  TScriptedPeer peer;
  peer.Start();
  const std::string port = std::to_string(peer.Port());
  const std::vector<std::string> proxies = {
      "",
      "127.0.0.1:" + port,
      "http://127.0.0.1:" + port,
      "socks5://",
      "socks5://127.0.0.1:0",
      "socks5://127.0.0.1:65536",
      "socks5://127.0.0.1:x",
      "socks5://127.0.0.1:" + port + "/path",
      "socks5://::1:" + port,
      "socks5://[::1:" + port,
      "socks5://:secret@127.0.0.1:" + port,
      "socks5://ann:secret%zz@127.0.0.1:" + port,
      "socks4://ann:secret@127.0.0.1:" + port,
  };
  for (const std::string& proxy : proxies) {
    const TFetchRun run =
        RunFetch({"--host", "127.0.0.1", "--port", port, "--user", "u", "--maildir", "/tmp/x",
                  "--proxy", proxy},
                 {"HONGYAN_PASSWORD=x"});
    EXPECT_EQ(run.ExitCode, 2) << proxy << ": " << run.Err;
    EXPECT_NE(run.Err.find("--proxy"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("secret"), std::string::npos) << run.Err;
  }
  EXPECT_EQ(peer.Connections(), 0);
}

// ---- Faults at every step ----------------------------------------------------

enum class TFault { Close, Reset, Stall, Err, Garbage, MegabyteLine };

struct TDialogueStep {
  const char* name;
  bool readsCommand;  // false for the greeting
  std::string reply;
  bool startsTLS = false;
};

const std::string kMessage = "Subject: fault\r\n\r\nfirst half\r\n.dotted\r\nsecond half\r\n";

// With TLS by STLS and USER/PASS, and in clear text with APOP.
std::vector<TDialogueStep> Dialogue(bool apop) {
  std::vector<TDialogueStep> steps;
  if (apop) {
    steps = {{"greeting", false, "+OK ready <1.2@host>\r\n"},
             {"CAPA", true, "+OK\r\nUSER\r\n.\r\n"},
             {"APOP", true, "+OK in\r\n"}};
  } else {
    steps = {{"greeting", false, "+OK ready\r\n"},
             {"CAPA", true, "+OK\r\nSTLS\r\nUSER\r\n.\r\n"},
             {"STLS", true, "+OK go ahead\r\n", true},
             {"CAPA again", true, "+OK\r\nUSER\r\n.\r\n"},
             {"USER", true, "+OK\r\n"},
             {"PASS", true, "+OK in\r\n"}};
  }
  const std::vector<TDialogueStep> rest = {
      {"STAT", true, "+OK 1 60\r\n"},
      {"UIDL", true, "+OK\r\n1 uid-1\r\n.\r\n"},
      {"RETR", true, "+OK\r\n" + std::string("Subject: fault\r\n\r\nfirst half\r\n..dotted\r\n"
                                             "second half\r\n.\r\n")},
      {"DELE", true, "+OK\r\n"},
      {"QUIT", true, "+OK bye\r\n"}};
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

void PlayFault(TScriptedPeer& peer, TFault fault) {
  switch (fault) {
    case TFault::Close:
      peer.Close();
      break;
    case TFault::Reset:
      peer.Reset();
      break;
    case TFault::Stall:
      peer.Sleep(5000);
      break;
    case TFault::Err:
      peer.Send("-ERR fault\r\n");
      break;
    case TFault::Garbage:
      peer.Send("\x01\x02 garbage\r\n");
      break;
    case TFault::MegabyteLine:
      peer.Send("+OK " + std::string(1 << 20, 'x') + "\r\n");
      break;
  }
}

TEST(HongyanFetch, AFaultAtAnyStepLosesNothing) {
  const TServerCertificate& certificate = TestCertificates().Localhost;
  const TFault faults[] = {TFault::Close, TFault::Reset,   TFault::Stall,
                           TFault::Err,   TFault::Garbage, TFault::MegabyteLine};
  const char* faultNames[] = {"close", "reset", "stall", "-ERR", "garbage", "megabyte line"};
  for (const bool apop : {false, true}) {
    const std::vector<TDialogueStep> steps = Dialogue(apop);
    for (size_t at = 0; at < steps.size(); ++at) {
      // The clear-text dialogue only adds its APOP step.
      if (apop && std::string(steps[at].name) != "APOP") continue;
      for (size_t f = 0; f < std::size(faults); ++f) {
        SCOPED_TRACE(std::string(steps[at].name) + ": " + faultNames[f]);
        TScriptedPeer peer;
        for (size_t i = 0; i < at; ++i) {
          if (steps[i].readsCommand) peer.ExpectLine();
          peer.Send(steps[i].reply);
          if (steps[i].startsTLS) peer.StartTLS(certificate.CertFile, certificate.KeyFile);
        }
        if (steps[at].readsCommand) peer.ExpectLine();
        // In the middle of the message, the fault replaces its second half.
        if (std::string(steps[at].name) == "RETR") peer.Send("+OK\r\nSubject: fault\r\n\r\nfirst");
        PlayFault(peer, faults[f]);
        peer.Start();

        TTempDir dir;
        const std::string maildir = dir.File("Mail");
        const TFetchRun run = RunFetch(
            {"--host", "127.0.0.1", "--port", std::to_string(peer.Port()), "--user", "u",
             "--maildir", maildir, "--ca-file", TestCertificates().CAFile, "--timeout", "300",
             "--tls", apop ? "none" : "stls", "--auth", apop ? "apop" : "user"},
            {"HONGYAN_PASSWORD=pw"});
        ASSERT_FALSE(run.Hung);
        EXPECT_EQ(run.ExitCode, 1) << run.Err;
        EXPECT_FALSE(run.Err.empty());
        EXPECT_TRUE(FilesIn(maildir + "/tmp").empty());
        const std::vector<std::string> saved = FilesIn(maildir + "/new");
        // Only the whole message, and only once RETR has been answered.
        if (!saved.empty()) {
          EXPECT_EQ(saved, std::vector<std::string>{WithLF(kMessage)});
        }
        // A stalled or reset peer never sees the close; the commands it read
        // are recorded already.
        if (faults[f] != TFault::Stall && faults[f] != TFault::Reset) peer.WaitClientClosed(2000);
        if (peer.Received().find("DELE") != std::string::npos) {
          EXPECT_EQ(saved.size(), 1u);
        }
      }
    }
  }
}

// Messages are made durable and deleted in batches. A connection cut in the
// middle of one keeps the messages that arrived whole (in new/, recorded,
// not deleted); the rerun deletes them without fetching them again.
TEST(HongyanFetch, ACutInTheMiddleOfABatchKeepsTheWholeMessagesForTheRerun) {
  const std::vector<std::string> messages = {"Subject: 1\r\n\r\none\r\n",
                                             "Subject: 2\r\n\r\ntwo\r\n",
                                             "Subject: 3\r\n\r\nthree\r\n"};
  const auto logIn = [](TScriptedPeer& peer) {
    peer.Send("+OK ready\r\n").ExpectLine().Send("+OK\r\nUSER\r\n.\r\n");
    peer.ExpectLine().Send("+OK\r\n").ExpectLine().Send("+OK in\r\n");
    peer.ExpectLine().Send("+OK 3 60\r\n");
    peer.ExpectLine().Send("+OK\r\n1 uid-1\r\n2 uid-2\r\n3 uid-3\r\n.\r\n");
  };
  TTempDir dir;
  const std::string maildir = dir.File("Mail");
  const auto fetch = [&](const TScriptedPeer& peer) {
    return RunFetch({"--host", "127.0.0.1", "--port", std::to_string(peer.Port()), "--user",
                     "u", "--maildir", maildir, "--tls", "none", "--auth", "user", "--timeout",
                     "2000"},
                    {"HONGYAN_PASSWORD=pw"});
  };

  TScriptedPeer cut;
  logIn(cut);
  cut.ExpectLine().Send("+OK\r\n" + messages[0] + ".\r\n");
  cut.ExpectLine().Send("+OK\r\n" + messages[1] + ".\r\n");
  cut.ExpectLine().Send("+OK\r\nSubject: 3\r\n\r\nthr").Close();
  cut.Start();
  const TFetchRun first = fetch(cut);
  EXPECT_EQ(first.ExitCode, 1) << first.Err;
  EXPECT_EQ(cut.Received().find("DELE"), std::string::npos);
  EXPECT_TRUE(FilesIn(maildir + "/tmp").empty());
  EXPECT_EQ(FilesIn(maildir + "/new"), Sorted({WithLF(messages[0]), WithLF(messages[1])}));

  TScriptedPeer rerun;
  logIn(rerun);
  rerun.ExpectLine().Send("+OK\r\n" + messages[2] + ".\r\n");
  for (int i = 0; i < 3; ++i) rerun.ExpectLine().Send("+OK\r\n");
  rerun.ExpectLine().Send("+OK bye\r\n");
  rerun.Start();
  const TFetchRun second = fetch(rerun);
  EXPECT_EQ(second.ExitCode, 0) << second.Err;
  const std::vector<std::string> lines = rerun.Lines();
  ASSERT_GE(lines.size(), 5u);
  const std::vector<std::string> afterLogin(lines.begin() + 5, lines.end());
  EXPECT_EQ(afterLogin, (std::vector<std::string>{"RETR 3\r\n", "DELE 1\r\n", "DELE 2\r\n",
                                                  "DELE 3\r\n", "QUIT\r\n"}));
  EXPECT_EQ(FilesIn(maildir + "/new"),
            Sorted({WithLF(messages[0]), WithLF(messages[1]), WithLF(messages[2])}));
}

}  // namespace
