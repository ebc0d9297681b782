/*
 * Tests reading an account from a configuration file, finding a password among several sources,
 * and splitting INI text into values. Most tests write a small file into their own temporary
 * directory, read it back and compare either the parsed fields or the exact error text, which
 * makes the wording of messages part of what is pinned down here. Some tests change environment
 * variables or a signal handler, which belong to the whole process; the variables are saved first
 * and put back at the end.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/IdAccountFile.h"
#include "account/IdPassword.h"
#include "platform/Stream.h"
#include "tests/support/TestSupport.h"

namespace {

// Uses one fixed name per directory, so a second call in the same test replaces the first file.
// chmod sets the mode exactly, whatever the umask; it matters because a password is refused in a
// file that others can read.
std::string WriteAccountFile(const TTempDir& dir, const std::string& text, mode_t mode = 0600) {
  const std::string path = dir.File("hongyan.conf");
  WriteFileBytes(path, text);
  ::chmod(path.c_str(), mode);
  return path;
}

// Turns the outcome into text so that a test can compare messages. When nothing is raised the text
// is "(no error)", which makes the failed comparison readable. Other exception types pass through
// and fail the test.
std::string ConfigErrorOf(const std::string& path, const std::string& name = "") {
  try {
    ReadAccountFile(path, name, false);
  } catch (const EIdAccountError& error) {
    return error.what();
  }
  return "(no error)";
}

}  // namespace

TEST(AccountFile, ReadsTheWantedGroupAndLeavesOthersAlone) {
  TTempDir dir;
  const std::string path = WriteAccountFile(dir,
                                            "# written by the settings dialog\n"
                                            "[window]\n"
                                            "geometry = 10 20\n"
                                            "[account]\n"
                                            "host = mail.example.org\n"
                                            "port = 587\n"
                                            "tls = starttls\n"
                                            "auth = cram-md5\n"
                                            "user = me\n"
                                            "from = me@example.org\n"
                                            "ca_file = /etc/ca.pem\n"
                                            "timeout = 15000\n"
                                            "password_command = pass show mail\n"
                                            "password = s3cret ; not a comment in a value? \n"
                                            "[account work]\n"
                                            "host = smtp.work.example\n");
  // The empty name selects the plain [account] group. The [window] group before it holds a key no
  // account has, and must not raise an error.
  const std::optional<TIdAccount> account = ReadAccountFile(path, "", true);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->Host, "mail.example.org");
  EXPECT_EQ(account->Port, 587);
  EXPECT_EQ(account->TLS, "starttls");
  EXPECT_EQ(account->Auth, "cram-md5");
  EXPECT_EQ(account->User, "me");
  EXPECT_EQ(account->From, "me@example.org");
  EXPECT_EQ(account->CAFile, "/etc/ca.pem");
  EXPECT_EQ(account->Timeout, 15000);
  EXPECT_EQ(account->PasswordCommand, "pass show mail");
  // A semicolon after a blank starts a comment even in a value, so "s3cret ; not a comment..." is
  // cut to "s3cret", with the blank before it gone too.
  EXPECT_EQ(account->Password, "s3cret");

  const std::optional<TIdAccount> work = ReadAccountFile(path, "work", true);
  ASSERT_TRUE(work);
  EXPECT_EQ(work->Host, "smtp.work.example");
  // Groups do not inherit: the port 587 of [account] does not show up in [account work].
  EXPECT_FALSE(work->Port);
  // A name with no group is an error even though the file itself reads well.
  EXPECT_EQ(ConfigErrorOf(path, "home"), path + ": no group [account home]");
}

TEST(AccountFile, RefusesWhatItCannotTakeNamingFileLineAndKey) {
  TTempDir dir;
  struct TCase {
    std::string text;
    mode_t mode;
    std::string error;  // after "FILE:"
  } cases[] = {
      {"[account]\nhost = a\nprot = 25\n", 0600, "3: key 'prot': not a key of an account"},
      {"[account]\nport = twenty-five\n", 0600, "2: key 'port': a port is a number from 1 to 65535"},
      {"[account]\nport = 0\n", 0600, "2: key 'port': a port is a number from 1 to 65535"},
      {"[account]\n\ntimeout = -1\n", 0600, "3: key 'timeout': a time-out is a number"},
      {"[account]\ntls = yes\n", 0600, "2: key 'tls': takes auto, starttls, implicit or none"},
      {"[account]\nauth = ntlm\n", 0600, "2: key 'auth': takes auto, plain, login"},
      {"[account]\nuser = me\npassword = s3cret\n", 0644,
       "3: key 'password': a password is taken only from a file that group and others cannot"},
      {"[account]\npassword = s3cret\n", 0640, "2: key 'password': a password is taken only"},
      // Readable by others, a password is refused in any account group.
      {"[account]\n[account other]\npassword = x\n", 0604, "3: key 'password'"},
      {"[account]\nhost a\nport = x\n", 0600, "2: not a '[group]' or 'key = value' line"},
      {"[account]\nport = x\nhost a\n", 0600, "2: key 'port'"},
  };
  for (const TCase& c : cases) {
    const std::string path = WriteAccountFile(dir, c.text, c.mode);
    // rfind with position 0 can match only at the start, so this is a prefix test. The table may
    // therefore stop partway through a message.
    EXPECT_EQ(ConfigErrorOf(path).rfind(path + ":" + c.error, 0), 0u)
        << c.text << "\n" << ConfigErrorOf(path);
  }
  // Keys of groups that are not accounts belong to someone else.
  const std::string other = WriteAccountFile(dir, "[window]\npassword = x\nprot = 1\n", 0644);
  // Even a password in a file readable by all raises nothing when its group is not an account;
  // with no [account] group the result is just empty.
  EXPECT_FALSE(ReadAccountFile(other, "", false));
}

// A missing file gives an empty result only when neither the flag nor an account name asks for it;
// either one alone turns it into an error.
TEST(AccountFile, AMissingFileIsNoAccountUnlessNamed) {
  TTempDir dir;
  EXPECT_FALSE(ReadAccountFile(dir.File("none.conf"), "", false));
  EXPECT_THROW(ReadAccountFile(dir.File("none.conf"), "", true), EIdAccountError);
  EXPECT_THROW(ReadAccountFile(dir.File("none.conf"), "work", false), EIdAccountError);
}

TEST(AccountFile, DefaultPathFollowsXdgConfigHome) {
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const char* savedHome = std::getenv("HOME");
  // Copied at once, because setenv may invalidate what getenv returned. The pointers are later
  // used only to tell whether a variable was set.
  const std::string config = savedConfig ? savedConfig : "";
  const std::string home = savedHome ? savedHome : "";
  ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
  ::setenv("HOME", "/x/home", 1);
  EXPECT_EQ(DefaultAccountFilePath(), "/x/config/hongyan/hongyan.conf");
  ::setenv("XDG_CONFIG_HOME", "", 1);
  // An empty XDG_CONFIG_HOME counts as unset, so the path falls back to .config below HOME.
  EXPECT_EQ(DefaultAccountFilePath(), "/x/home/.config/hongyan/hongyan.conf");
  // A variable that was unset before is unset again rather than left empty.
  savedConfig ? ::setenv("XDG_CONFIG_HOME", config.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");
  savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

// The double backslashes leave the escapes for the shell's printf to interpret. The result ends
// before the CR LF and keeps the blank inside, a last line without a line end is taken whole, and
// a non-zero exit status raises an error instead of giving an empty password.
TEST(AccountFile, PasswordCommandGivesItsFirstLine) {
  EXPECT_EQ(RunPasswordCommand("printf 's3 cret\\r\\nsecond\\n'"), "s3 cret");
  EXPECT_EQ(RunPasswordCommand("printf 'no line end'"), "no line end");
  EXPECT_THROW(RunPasswordCommand("exit 3"), EIdPasswordError);
}

TEST(AccountFile, TakesTheReceivingKeysWithUserAsTheirDefault) {
  TTempDir dir;
  const std::string path = WriteAccountFile(dir,
                                            "[account]\n"
                                            "user = me\n"
                                            "pop3_host = pop.example.org\n"
                                            "pop3_port = 995\n"
                                            "pop3_tls = implicit\n"
                                            "pop3_auth = apop\n"
                                            "imap_host = imap.example.org\n"
                                            "imap_port = 143\n"
                                            "imap_tls = starttls\n"
                                            "imap_auth = oauthbearer\n"
                                            "imap_user = me@example.org\n"
                                            "save_sent = yes\n");
  const std::optional<TIdAccount> account = ReadAccountFile(path, "", true);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->POP3Host, "pop.example.org");
  EXPECT_EQ(account->POP3Port, 995);
  EXPECT_EQ(account->POP3TLS, "implicit");
  EXPECT_EQ(account->POP3Auth, "apop");
  // The field stays empty when pop3_user is not given; the fallback to "me" happens in the
  // accessor, so a caller can still tell the two apart. For IMAP the key is given and wins over
  // user.
  EXPECT_FALSE(account->POP3User);
  EXPECT_EQ(account->POP3UserOrDefault(), "me");
  EXPECT_EQ(account->IMAPHost, "imap.example.org");
  EXPECT_EQ(account->IMAPPort, 143);
  EXPECT_EQ(account->IMAPTLS, "starttls");
  EXPECT_EQ(account->IMAPAuth, "oauthbearer");
  EXPECT_EQ(account->IMAPUserOrDefault(), "me@example.org");
  EXPECT_EQ(account->SaveSent, true);

  // The accepted words differ by protocol: stls is taken for POP3 but refused for IMAP, and apop
  // the other way round for imap_auth. "143x" shows that a number with trailing text is refused as
  // a whole.
  const std::pair<const char*, const char*> refused[] = {
      {"pop3_port = 0", "a port is a number from 1 to 65535"},
      {"imap_port = 143x", "a port is a number from 1 to 65535"},
      {"pop3_tls = yes", "takes auto, starttls (or stls), implicit or none"},
      {"imap_tls = stls", "takes auto, starttls, implicit or none"},
      {"pop3_auth = cram-md5", "takes auto, user, apop or plain"},
      {"imap_auth = apop", "takes auto, plain, login, cram-md5, xoauth2 or oauthbearer"},
      {"save_sent = true", "takes yes or no"},
      {"imap_hots = x", "not a key of an account"},
  };
  for (const auto& [line, reason] : refused) {
    const std::string bad = WriteAccountFile(dir, std::string("[account]\n") + line + "\n");
    // The key is the text before the first blank: "imap_port = 143x" gives "imap_port". Here the
    // whole message is compared, not just its start.
    const std::string key(line, std::string_view(line).find(' '));
    EXPECT_EQ(ConfigErrorOf(bad), bad + ":2: key '" + key + "': " + reason) << line;
  }
}

TEST(AccountFile, NamesItsAccountsInFileOrder) {
  TTempDir dir;
  const std::string path = WriteAccountFile(dir,
                                            "[window]\ngeometry = 1\n"
                                            "[account work]\nhost = w\n"
                                            "[account]\nhost = d\n"
                                            "[accounting]\nx = 1\n"
                                            "[account work]\nport = 25\n"
                                            "[account home]\nhost = h\n");
  // The plain [account] group is reported as "default". The second [account work] adds no entry,
  // so work keeps its first place, and [accounting] does not count although it begins with the
  // same letters.
  EXPECT_EQ(AccountNames(path), (std::vector<std::string>{"work", "default", "home"}));
  EXPECT_THROW(AccountNames(dir.File("none.conf")), EIdAccountError);
}

// A name is a group of the file and a folder of the store: what would
// break either is refused, whatever the script.
TEST(AccountFile, AccountNamesThatCannotBeAGroupOrAStoreFolderAreRefused) {
  using enum TIdAccountNameFault;
  // Where a name breaks two rules the table fixes which is reported: "../x" is LeadingDot, not
  // Slash. A backslash counts as Slash and a semicolon as Bracket. 64 characters pass and 65 do
  // not. The name with a NUL is built with its length, 3, as it would otherwise end after "a".
  const struct {
    std::string name;
    TIdAccountNameFault fault;
  } cases[] = {
      {"work", None},           {"\xe5\xb7\xa5\xe4\xbd\x9c", None},  // 工作
      {"home mail", None},      {"a.b", None},
      {std::string(64, 'x'), None},
      {"", Empty},              {std::string(65, 'x'), TooLong},
      {".", LeadingDot},        {"..", LeadingDot},
      {".hidden", LeadingDot},  {" work", EdgeBlank},
      {"work ", EdgeBlank},     {"a\tb", Control},
      {"a\nb", Control},       {std::string("a\0b", 3), Control},
      {"a\x7f", Control},       {"a/b", Slash},
      {"../x", LeadingDot},     {"x/..", Slash},
      {"a\\b", Slash},         {"a]b", Bracket},
      {"a[b", Bracket},         {"a;b", Bracket},
  };
  for (const auto& [name, fault] : cases) {
    EXPECT_EQ(AccountNameFault(name), fault) << name;
    // The reason text must be empty exactly when there is no fault, so a fault without an
    // explanation fails here.
    EXPECT_EQ(AccountNameReason(name).empty(), fault == None) << name;
  }
}

// Sets all six sources at once, then takes away the one that has just answered, so each round
// shows which source comes next. The order is file, command, environment, secret store, account
// command, account password.
TEST(Password, TheFirstSourceGivenAnswers) {
  TTempDir dir;
  const std::string file = dir.File("password");
  WriteFileBytes(file, "from file\r\nsecond\n");
  const char* saved = std::getenv("HONGYAN_PASSWORD");
  const std::string savedText = saved ? saved : "";
  ::setenv("HONGYAN_PASSWORD", "from environment", 1);

  TIdPasswordSources sources;
  sources.AccountPassword = "from account";
  sources.AccountCommand = "echo from account command";
  sources.SecretStore = [] { return std::optional<std::string>("from store"); };
  sources.Command = "printf 'from command\\n'";
  sources.File = file;
  // Each row takes the first source away.
  const char* expected[] = {"from file", "from command", "from environment", "from store",
                            "from account command", "from account"};
  for (const char* password : expected) {
    EXPECT_EQ(ReadPassword(sources), password);
    if (sources.File) {
      sources.File.reset();
    } else if (sources.Command) {
      sources.Command.reset();
    } else if (sources.Environment) {
      // The test never turns this on, so it relies on the environment being consulted by default.
      // The variable stays set; only the switch keeps it from answering in later rounds.
      sources.Environment = false;
    } else if (sources.SecretStore) {
      // A store that is present but holds nothing must let the next source answer, which is
      // checked before the store is taken away altogether.
      sources.SecretStore = [] { return std::optional<std::string>(); };
      EXPECT_EQ(ReadPassword(sources), "from account command") << "an empty store is passed by";
      sources.SecretStore = nullptr;
    } else {
      // Reached in the last two rounds: the first removes the command, and in the second, where
      // the account password answers, the reset changes nothing.
      sources.AccountCommand.reset();
    }
  }
  sources.AccountPassword.reset();
  // With no source left the result is empty, not an error.
  EXPECT_FALSE(ReadPassword(sources));

  sources.File = dir.File("missing");
  // A file that was named but cannot be opened is an error, unlike having no source.
  EXPECT_THROW(ReadPassword(sources), EFOpenError);
  saved ? ::setenv("HONGYAN_PASSWORD", savedText.c_str(), 1) : ::unsetenv("HONGYAN_PASSWORD");
}

// A password file may be a pipe (a shell's <(command), /dev/stdin), which
// has no size to read by.
TEST(Password, AFileThatIsAPipeGivesItsFirstLine) {
  TTempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::signal(SIGPIPE, SIG_IGN);  // a reader that gave up must not end the test
  // Opening a pipe normally waits for the other end, so the writer needs its own thread; in a
  // single thread the test would hang. Its exceptions are swallowed because one leaving a thread
  // function ends the process.
  std::thread writer([&] {
    try {
      TFileStream out(fifo, TFileMode::fmCreate);
      const std::string text = "pipe secret\nsecond\n";
      out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    } catch (const std::exception&) {
    }
  });
  TIdPasswordSources sources;
  sources.File = fifo;
  std::optional<std::string> password;
  // Catching here also makes sure that join is reached: destroying a thread that is still joinable
  // would end the whole test program.
  EXPECT_NO_THROW(password = ReadPassword(sources));
  writer.join();
  EXPECT_EQ(password, "pipe secret");
}

TEST(IniText, ValuesInTextOrderWithTheirGroups) {
  std::vector<TIdIniValue> values;
  ASSERT_TRUE(ParseIniText("top = 1\n[account]\nhost = a ; comment\n  continued\n", values));
  // The text yields three values, not two: the indented line is an entry of its own that repeats
  // the key "host", rather than being appended to "a". A value before the first group has an empty
  // group name.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].Group, "");
  EXPECT_EQ(values[0].Key, "top");
  EXPECT_EQ(values[1].Group, "account");
  EXPECT_EQ(values[1].Value, "a");
  EXPECT_EQ(values[2].Key, "host");
  values.clear();
  // A line that is neither a group nor a key with "=" makes the parser return false instead of
  // raising.
  EXPECT_FALSE(ParseIniText("[account]\nhost a\n", values));
}
