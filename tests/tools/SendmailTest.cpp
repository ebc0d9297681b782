// hongyan-send with ready messages and as hongyan-sendmail: behind mutt,
// git send-email and cron's command line, with the account file, against
// the real test server; and the exit status of each failure, provoked by a
// scripted peer. HOME and XDG_CONFIG_HOME point into a temporary folder,
// so the user's own files are never read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/ScriptedPeer.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

// POSIX leaves it to the program to declare this variable. RunProgram filters it to build the
// child's environment.
extern char** environ;

namespace {

using TLines = std::vector<std::string>;

// hongyan-sendmail is expected in the same folder as hongyan-send. It is started by that name,
// which is also the name its error messages begin with.
const std::string kSendmail =
    (std::filesystem::path(HONGYAN_SEND).parent_path() / "hongyan-sendmail").string();

// Standard output is discarded by RunProgram, so the exit status and the text of standard error
// are what a test can judge a run by.
struct TRun {
  int ExitCode = -1;
  std::string Err;
};

// Runs program with args, standard input from stdinPath, in an environment
// whose HOME and XDG_CONFIG_HOME are home and home/config.
TRun RunProgram(const std::string& program, const TLines& args, const std::string& home,
         const std::string& stdinPath = "/dev/null", const TLines& extraEnv = {}) {
  std::vector<std::string> env;
  // Compares with the equals sign included, so LC_ALL does not match a longer name that begins the
  // same way. Without this check the variable would stand in the list twice, with the inherited
  // value first, where a lookup would usually find it.
  const auto overridden = [&](const std::string& name) {
    return std::any_of(extraEnv.begin(), extraEnv.end(),
                       [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    // Dropped are variables that could redirect a run to the user's own settings, password or
    // data, and everything starting with GIT_, which would otherwise steer the git test.
    if (name != "HOME" && name != "XDG_CONFIG_HOME" && name != "HONGYAN_PASSWORD" &&
        name != "HONGYAN_STORE" && name != "XDG_DATA_HOME" &&
        name.rfind("GIT_", 0) != 0 && !overridden(name))
      env.push_back(text);
  }
  env.push_back("HOME=" + home);
  env.push_back("XDG_CONFIG_HOME=" + home + "/config");
  // Added after the filter that removes the GIT_ names. It keeps git from reading the system-wide
  // configuration; HOME already leads the per-user one into the temporary folder.
  env.push_back("GIT_CONFIG_NOSYSTEM=1");
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The file lies in the home folder and is truncated at each start, so two runs sharing a home
  // must follow one another, as they do here.
  const std::string errPath = home + "/stderr.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The files are opened before chdir, so a relative stdinPath refers to the caller's folder.
    // Opening a folder for reading succeeds as well and fails only when read, which the last test
    // makes use of.
    const int in = ::open(stdinPath.c_str(), O_RDONLY);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The pointers refer to the strings in argv and env, which stay alive until execve replaces
    // the process. execve searches no PATH and runs after chdir, so program should be a full path.
    // It returns only on failure; _exit then ends the child without running the exit handlers or
    // flushing the buffers it inherited from the test process.
    std::vector<char*> argp = ExecPointers(argv);
    std::vector<char*> envp = ExecPointers(env);
    ::chdir(home.c_str());
    ::execve(program.c_str(), argp.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  TRun run;
  // A normal exit gives its own status; death by a signal gives 128 plus its number, so signal 11
  // shows as 139. A program that could not be started shows as 127.
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read after waitpid, when the child has ended and its messages are complete.
  run.Err = ReadFileBytes(errPath);
  return run;
}

// A home folder with an account file (mode 0600 unless told).
class THome {
 public:
  // The folder config/hongyan is created even without an account text, so WriteAccount can be
  // called later. It lies below what RunProgram sets as XDG_CONFIG_HOME, which is how the programs
  // find the file without --config.
  explicit THome(const std::string& account = "", mode_t mode = 0600) {
    std::filesystem::create_directories(dir_.File("config/hongyan"));
    if (!account.empty()) WriteAccount(account, mode);
  }
  // chmod sets the mode explicitly after writing, so the umask of the test run has no say. The
  // mode matters: a password in a file that others can read is refused.
  void WriteAccount(const std::string& text, mode_t mode = 0600) const {
    WriteFileBytes(AccountPath(), text);
    ::chmod(AccountPath().c_str(), mode);
  }
  std::string AccountPath() const { return dir_.File("config/hongyan/hongyan.conf"); }
  std::string File(const std::string& name, const std::string& bytes) const {
    WriteFileBytes(dir_.File(name), bytes);
    return dir_.File(name);
  }
  const std::string& Path() const { return dir_.Path(); }

 private:
  TTempDir dir_;
};

// The from address serves twice: as envelope sender when the command line names none, and as the
// address of the From header added to a message without one. The text ends in a line end, so added
// keys stay in the same section.
std::string AccountFor(int port, const std::string& more = "") {
  return "[account]\nhost = 127.0.0.1\nport = " + std::to_string(port) +
         "\ntls = none\nfrom = me@example.org\ntimeout = 10000\n" + more;
}

// Header fields by Python's email package, and whether it found defects.
std::string HeaderView(const std::string& message, const std::string& names) {
  // The default policy decodes encoded words, so names compare as readable text. The output has
  // one line for each value, in the order of names, and an absent header gives no line. The defect
  // count comes last, which lets a test compare the whole output at once.
  const TPythonResult result = RunPython(
      "import email, email.policy, sys\n"
      "msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
      "for name in sys.argv[2].split(','):\n"
      "    for value in msg.get_all(name) or []:\n"
      "        print(f'{name}: {value}')\n"
      "print('defects:', len(msg.defects))\n",
      message, {names});
  // EXPECT and not ASSERT, because googletest's ASSERT macros return from the function without a
  // value and do not compile in one that returns a string.
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  return result.Output;
}

// One server runs for the whole suite and its list of messages keeps growing from test to test. A
// test therefore notes the count before a run and hands it to Delivered.
class SendmailDelivery : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new TTestSmtpServer(); }
  static void TearDownTestSuite() { delete server_; }
  static int Port() { return server_->Port(); }
  // The message delivered since count messages had been.
  static TTestSmtpServer::Message Delivered(size_t before) {
    const auto messages = server_->Messages();
    // Exactly one message may have been added; a duplicate fails here just as a lost one does. The
    // check does not stop the test, so the next line guards against calling back() on an empty
    // list.
    EXPECT_EQ(messages.size(), before + 1);
    return messages.empty() ? TTestSmtpServer::Message{} : messages.back();
  }
  static TTestSmtpServer* server_;
};

// Set by SetUpTestSuite before the first test of the suite runs, and null until then, so Port and
// Delivered work only inside these tests.
TTestSmtpServer* SendmailDelivery::server_ = nullptr;

TEST_F(SendmailDelivery, AReadyMessageGoesOutAsItStandsBccLeftOut) {
  const THome home(AccountFor(Port()));
  const std::string crlf =
      "From: Me <me@example.org>\r\n"
      "To: \"Doe, Jane\" <jane@example.org>,\r\n"
      " bob@example.org\r\n"
      "Bcc: hidden@example.org\r\n"
      "Date: Tue, 15 Dec 2026 10:00:00 +0800\r\n"
      "Message-ID: <1@example.org>\r\n"
      "Subject: ready\r\n"
      "\r\n"
      ".\r\n"
      "..two dots\r\n"
      "\tTab line, 8-bit \xe9\r\n";
  // The text expected for all three cases: the same message with the Bcc line cut out and nothing
  // else touched, including the 8-bit byte and the lines that begin with dots.
  std::string withoutBcc = crlf;
  withoutBcc.erase(withoutBcc.find("Bcc: "), std::string("Bcc: hidden@example.org\r\n").size());
  std::string lf = crlf;
  // Erasing one character where CR LF is found removes the CR and keeps the LF. The loop ends when
  // no pair is left.
  for (size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.erase(at, 1);
  const struct {
    std::string name;
    std::string file;
    TLines args;
    // The first case takes its recipients from the headers through -t, Bcc included, although that
    // header is not sent. In the other two the command line names them and the addresses in the
    // headers are ignored.
    TLines recipients;
  } cases[] = {
      {"CR LF file, -t", crlf, {"-t"},
       {"jane@example.org", "bob@example.org", "hidden@example.org"}},
      {"LF file, recipients given", lf, {"--to", "x@example.org", "--progress"},
       {"x@example.org"}},
      {"without a last line end", crlf.substr(0, crlf.size() - 2), {"--bcc", "y@example.org"},
       {"y@example.org"}},
  };
  for (const auto& c : cases) {
    const size_t before = server_->Messages().size();
    TLines args = {"--message", home.File("message.eml", c.file)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRun run = RunProgram(HONGYAN_SEND, args, home.Path());
    ASSERT_EQ(run.ExitCode, 0) << c.name << ": " << run.Err;
    const TTestSmtpServer::Message message = Delivered(before);
    // One comparison covers three inputs: LF becomes CR LF and a missing last line end is
    // supplied, so each file arrives as the same bytes.
    EXPECT_EQ(message.Data, withoutBcc) << c.name;
    EXPECT_EQ(message.MailFrom, "me@example.org") << c.name;
    EXPECT_EQ(message.RcptTos, c.recipients) << c.name;
    // The check applies to the one case whose last argument is --progress. The total counts the
    // two doubled dots but not the dot line that closes the message.
    if (c.args.back() == "--progress") {
      // Two lines begin with a dot and go out with one more.
      const std::string total = std::to_string(withoutBcc.size() + 2);
      EXPECT_NE(run.Err.find("sent " + total + " of " + total + " bytes (100%)"), std::string::npos)
          << run.Err;
    }
  }
}

TEST_F(SendmailDelivery, TheCommandLineOverridesTheAccountFile) {
  // The default file points at a port where nothing answers.
  const THome home("[account]\nhost = 127.0.0.1\nport = 1\ntls = none\nfrom = file@example.org\n");
  const std::string other = home.File("other.conf", AccountFor(Port()));
  const std::string message = home.File("m.eml", "Subject: s\n\nbody\n");
  const struct {
    std::string name;
    TLines args;
    std::string mailFrom;
    // The message has no From header, so one is added. In the last case it is built from the
    // --envelope-from address and not from the file's from, because the envelope sender given on
    // the command line wins there too.
    std::string from;  // the From header added
  } cases[] = {
      {"--port and --from over the file", {"--port", std::to_string(Port()), "--from",
                                           "Given <given@example.org>"},
       "given@example.org", "Given <given@example.org>"},
      {"--config names another file", {"--config", other}, "me@example.org", "me@example.org"},
      {"--envelope-from over the file's from", {"--port", std::to_string(Port()),
                                                 "--envelope-from", "bounce@example.org"},
       "bounce@example.org", "bounce@example.org"},
  };
  for (const auto& c : cases) {
    const size_t before = server_->Messages().size();
    TLines args = {"--message", message, "--to", "a@example.org"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRun run = RunProgram(HONGYAN_SEND, args, home.Path());
    ASSERT_EQ(run.ExitCode, 0) << c.name << ": " << run.Err;
    const TTestSmtpServer::Message sent = Delivered(before);
    EXPECT_EQ(sent.MailFrom, c.mailFrom) << c.name;
    EXPECT_EQ(HeaderView(sent.Data, "From"), "From: " + c.from + "\ndefects: 0\n") << c.name;
  }
  const TRun missing = RunProgram(HONGYAN_SEND, {"--config", home.Path() + "/none.conf", "--to", "a@x"},
                                  home.Path());
  // A file named with --config has to exist. The status is 78 even without --sysexits, as for a
  // broken account file.
  EXPECT_EQ(missing.ExitCode, 78) << missing.Err;
}

TEST_F(SendmailDelivery, CronsCommandLineAddsTheHeadersCronLeavesOut) {
  const THome home(AccountFor(Port()));
  // The input has LF line ends and lacks From, Date and Message-ID, which the program has to add.
  // The line of one dot sits in the middle so that a message cut short there would be noticed.
  const std::string input = home.File("cron.txt",
                                      "To: root\n"
                                      "Subject: Cron <root@host> run-parts /etc/cron.daily\n"
                                      "\n"
                                      "output line\n"
                                      ".\n"
                                      "after a dot line\n");
  const size_t before = server_->Messages().size();
  const TRun run = RunProgram(kSendmail,
                       {"-FCronDaemon", "-i", "-B8BITMIME", "-odi", "-oem", "-oi", "-t", "-f",
                        "root@host.example", "--", "admin@example.org"},
                       home.Path(), input);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const TTestSmtpServer::Message message = Delivered(before);
  EXPECT_EQ(message.MailFrom, "root@host.example");
  // With -t the header's recipients are added to those on the command line, which come first. The
  // bare name root has no domain and is passed to the server unchanged.
  EXPECT_EQ(message.RcptTos, (TLines{"admin@example.org", "root"}));
  const std::string view = HeaderView(message.Data, "From,To,Subject");
  // The name comes from -F and the address from -f. HeaderView lists From first because it was
  // asked for first, so the prefix test does not depend on where the header was put in the
  // message.
  EXPECT_EQ(view.rfind("From: CronDaemon <root@host.example>\nTo: root\n", 0), 0u) << view;
  EXPECT_NE(view.find("defects: 0"), std::string::npos) << view;
  EXPECT_NE(message.Data.find("\r\nDate: "), std::string::npos) << message.Data;
  EXPECT_NE(message.Data.find("\r\nMessage-ID: <"), std::string::npos) << message.Data;
  EXPECT_NE(message.Data.find("after a dot line"), std::string::npos);

  // Without -i too, a line of one dot does not cut the message short; the
  // account's from is the envelope sender when -f is not given.
  const TRun withoutI = RunProgram(kSendmail, {"-t"}, home.Path(), input);
  ASSERT_EQ(withoutI.ExitCode, 0) << withoutI.Err;
  // Delivered expects one message more than its argument, and the first run has already added one.
  const TTestSmtpServer::Message whole = Delivered(before + 1);
  EXPECT_NE(whole.Data.find("\r\n.\r\nafter a dot line\r\n"), std::string::npos) << whole.Data;
  EXPECT_EQ(whole.MailFrom, "me@example.org");
  EXPECT_EQ(HeaderView(whole.Data, "From"), "From: me@example.org\ndefects: 0\n");
}

// A display name typed in the locale's character set goes into the added
// From header as encoded words in the mail charset, never as raw bytes.
TEST_F(SendmailDelivery, ANonAsciiNameOfTheAddedFromIsEncoded) {
  const THome home(AccountFor(Port()));
  const std::string input = home.File("in.txt", "To: a@example.org\nSubject: s\n\nbody\n");
  const struct {
    std::string name;
    std::string program;
    TLines args;
    // Rows that leave out the fifth value take this default; the two rows beyond Big5 give their
    // own.
    std::string from = "王小明 <me@example.org>";
  } cases[] = {
      {"-F", kSendmail, {"-F", "王小明", "-f", "me@example.org", "-t"}},
      {"--from", HONGYAN_SEND, {"--message", "-", "-t", "--from", "王小明 <me@example.org>"}},
      // What Big5 readers cannot read goes in UTF-8.
      {"-F beyond Big5", kSendmail, {"-F", "简体 😀", "-f", "me@example.org", "-t"},
       "简体 😀 <me@example.org>"},
      {"--from beyond Big5", HONGYAN_SEND,
       {"--message", "-", "-t", "--from", "歐元€ <me@example.org>"},
       "歐元€ <me@example.org>"},
  };
  for (const auto& c : cases) {
    const size_t before = server_->Messages().size();
    // The locale tells the program which character set its arguments are in. Passed as extra
    // environment, it replaces an inherited LC_ALL instead of standing beside it.
    const TRun run = RunProgram(c.program, c.args, home.Path(), input, {"LC_ALL=zh_TW.UTF-8"});
    ASSERT_EQ(run.ExitCode, 0) << c.name << ": " << run.Err;
    const TTestSmtpServer::Message message = Delivered(before);
    EXPECT_EQ(HeaderView(message.Data, "From"), "From: " + c.from + "\ndefects: 0\n") << c.name;
    const std::string header = message.Data.substr(0, message.Data.find("\r\n\r\n"));
    // The decoded view above would not reveal raw bytes, so the header block is checked as sent.
    // The cast is needed where char is signed: a byte such as 0xe9 would be negative and pass as
    // less than 128.
    EXPECT_TRUE(std::all_of(header.begin(), header.end(),
                            [](char ch) { return static_cast<unsigned char>(ch) < 128; }))
        << c.name << ": " << header;
  }
}

TEST_F(SendmailDelivery, MuttInBatchModeDeliversThroughIt) {
  const THome home(AccountFor(Port()));
  // The empty record keeps mutt from saving a copy of the sent message, and folder and spoolfile
  // point into the temporary home. Together with -n, which skips the system-wide settings, the
  // result does not depend on the machine's mutt setup.
  const std::string muttrc =
      home.File("muttrc", "set sendmail=\"" + kSendmail +
                              "\"\nset from=\"Me <me@example.org>\"\nset use_from=yes\n"
                              "set record=\"\"\nset folder=\"" + home.Path() +
                              "\"\nset spoolfile=\"" + home.Path() + "\"\n");
  const std::string body = home.File("body.txt", "Hello from mutt.\n.\nStill the body.\n");
  const std::string attachment = home.File("report.bin", RandomBytes(3000));
  const size_t before = server_->Messages().size();
  const TRun run = RunProgram("/usr/bin/mutt",
                       {"-n", "-F", muttrc, "-s", "Quarterly report", "-a", attachment, "--",
                        "boss@example.org"},
                       home.Path(), body);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const TTestSmtpServer::Message message = Delivered(before);
  EXPECT_EQ(message.RcptTos, TLines{"boss@example.org"});
  const TPythonResult parsed = RunPython(
      "import email, email.policy, sys\n"
      "msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)\n"
      "print(msg['Subject'], msg['From'], msg['To'], len(msg.defects))\n"
      "for part in msg.iter_parts():\n"
      "    print(part.get_content_type(), part.get_filename(), len(part.get_content()))\n",
      message.Data);
  ASSERT_EQ(parsed.ExitCode, 0) << parsed.Errors;
  // The body file has 35 bytes, 17 + 2 + 16, and its three line ends became CR LF, which makes 38.
  // That the full count arrives shows that the line of one dot did not end the message. The
  // attachment decodes to its 3000 bytes.
  EXPECT_EQ(parsed.Output,
            "Quarterly report Me <me@example.org> boss@example.org 0\n"
            "text/plain None 38\n"
            "application/octet-stream report.bin 3000\n")
      << message.Data;
}

TEST_F(SendmailDelivery, GitSendEmailDeliversAPatchThroughIt) {
  const THome home(AccountFor(Port()));
  const std::string repo = home.Path() + "/repo";
  // RunProgram starts the script in the home folder, so repo and patches are created there. The
  // commit needs a name and an address set by hand because the user's git configuration is out of
  // reach.
  const std::string script =
      "set -e\n"
      "git init -q repo && cd repo\n"
      "git config user.name 'Pat Coder' && git config user.email pat@example.org\n"
      "printf 'one\\n' > file.txt && git add file.txt && git commit -qm 'Add a file'\n"
      "git format-patch -q -1 -o ../patches\n";
  WriteFileBytes(home.Path() + "/setup.sh", script);
  ASSERT_EQ(RunProgram("/bin/sh", {home.Path() + "/setup.sh"}, home.Path()).ExitCode, 0);
  // format-patch -1 writes one patch, so the first entry of the folder is the right one. It is the
  // script's last command, so the status asserted above is its own and the folder is known to
  // exist.
  const std::string patch =
      std::filesystem::directory_iterator(home.Path() + "/patches")->path().string();
  const size_t before = server_->Messages().size();
  // --suppress-cc=self keeps the author from being copied, which would add a second recipient.
  // --confirm=never avoids a question that could not be answered, as standard input is /dev/null.
  const TRun run = RunProgram("/usr/bin/git",
                       {"-C", repo, "send-email", "--sendmail-cmd=" + kSendmail,
                        "--to=list@example.org", "--from=Pat Coder <pat@example.org>",
                        "--envelope-sender=pat@example.org", "--suppress-cc=self",
                        "--confirm=never", "--quiet", patch},
                       home.Path());
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const TTestSmtpServer::Message message = Delivered(before);
  EXPECT_EQ(message.MailFrom, "pat@example.org");
  EXPECT_EQ(message.RcptTos, TLines{"list@example.org"});
  const std::string view = HeaderView(message.Data, "Subject,From,To");
  EXPECT_EQ(view,
            "Subject: [PATCH] Add a file\nFrom: Pat Coder <pat@example.org>\n"
            "To: list@example.org\ndefects: 0\n");
  // A line of the patch itself, with its line end made CR LF, shows that the diff arrived and not
  // just the headers.
  EXPECT_NE(message.Data.find("\r\n+one\r\n"), std::string::npos) << message.Data;
}

TEST(SendmailSecure, LogsInOverStartTLSWithTheAccountFile) {
  const TTestCertificates& certificates = TestCertificates();
  TTestSmtpServer::Options options;
  options.Credentials = "user:s3cret";
  options.TLS = TTestSmtpServer::TTLS::StartTLS;
  options.CertFile = certificates.Localhost.CertFile;
  options.KeyFile = certificates.Localhost.KeyFile;
  // Login is possible only after STARTTLS, so a login recorded below also proves that the
  // connection was encrypted first.
  options.AuthRequiresTLS = true;
  TTestSmtpServer server(options);
  // The section has a name and is chosen with --account work. ca_file names the test authority,
  // which a machine's own store would not know, so that the server's certificate can be verified.
  const std::string account = "[account work]\nhost = localhost\nport = " +
                              std::to_string(server.Port()) +
                              "\ntls = starttls\nauth = plain\nuser = user\nfrom = me@example.org\n"
                              "ca_file = " + certificates.CAFile + "\n";
  const struct {
    std::string name;
    // Appended as the ninth line of the account file, after the section line and seven keys. That
    // is where the 9 in the expected error message comes from, so adding a key above means
    // changing it.
    std::string passwordLine;
    // The mode matters just for a password written in the file: a password_command in a file of
    // mode 0644 is accepted, while the password itself is refused.
    mode_t mode;
    int exitCode;
    std::string shown;
  } cases[] = {
      {"password in a private file", "password = s3cret\n", 0600, 0, ""},
      {"password command", "password_command = printf 's3cret\\n'\n", 0644, 0, ""},
      {"password others can read", "password = s3cret\n", 0644, 78,
       "hongyan.conf:9: key 'password': a password is taken only from a file that group and "
       "others cannot read"},
  };
  for (const auto& c : cases) {
    const THome home(account + c.passwordLine, c.mode);
    const std::string input = home.File("in.txt", "Subject: secure\n\nbody\n");
    const size_t before = server.Messages().size();
    const TRun run = RunProgram(HONGYAN_SEND,
                         {"--account", "work", "--message", "-", "--to", "a@example.org",
                          "--sysexits"},
                         home.Path(), input);
    EXPECT_EQ(run.ExitCode, c.exitCode) << c.name << ": " << run.Err;
    EXPECT_EQ(server.Messages().size(), before + (c.exitCode == 0 ? 1 : 0)) << c.name;
    // The successful cases expect an empty text, which find reports at position 0, so this line
    // passes for them without a condition.
    EXPECT_NE(run.Err.find(c.shown), std::string::npos) << c.name << ": " << run.Err;
  }
  // Two logins for three cases: the refused file stops the program before it gives the server a
  // password.
  EXPECT_EQ(server.Logins(), (TLines{"PLAIN user ok", "PLAIN user ok"}));
}

// The dialogue up to the first recipient's reply.
TScriptedPeer& UpToRecipient(TScriptedPeer& peer, const std::string& reply) {
  // Replies to the greeting command, RSET, MAIL and RCPT in turn. The greeting offers no
  // extensions, so MAIL goes out without a SIZE. The peer is returned so that callers can go on
  // with the script.
  peer.Send("220 ready\r\n").ExpectLine().Send("250 hi\r\n").ExpectLine().Send("250 reset\r\n");
  return peer.ExpectLine().Send("250 sender ok\r\n").ExpectLine().Send(reply);
}

TEST(SendmailExitStatus, EachFailureHasItsSysexitsStatus) {
  // The return type is written out because a lambda would otherwise return the peer by value, and
  // the rest of the script would not reach the one being run.
  const auto upToData = [](TScriptedPeer& p) -> TScriptedPeer& {
    UpToRecipient(p, "250 ok\r\n").ExpectLine().Send("354 go ahead\r\n");
    return p.ExpectUntil("\r\n.\r\n");
  };
  const struct {
    std::string name;
    std::function<void(TScriptedPeer&)> script;
    // Lines added to the account section. The login case needs a user and a password here, or the
    // client would have no reason to send AUTH.
    std::string accountExtra;
    int exitCode;
  } cases[] = {
      {"sent", [&](TScriptedPeer& p) { upToData(p).Send("250 queued\r\n").ExpectLine(); }, "", 0},
      {"recipient unknown", [](TScriptedPeer& p) { UpToRecipient(p, "550 5.1.1 no user\r\n"); },
       "", 67},
      {"recipient later", [](TScriptedPeer& p) { UpToRecipient(p, "451 4.3.0 try later\r\n"); },
       "", 75},
      {"message refused", [&](TScriptedPeer& p) { upToData(p).Send("554 5.7.1 spam\r\n"); }, "",
       69},
      {"greeting refused", [](TScriptedPeer& p) { p.Send("554 go away\r\n"); }, "", 69},
      {"server busy", [](TScriptedPeer& p) { p.Send("421 busy\r\n"); }, "", 75},
      {"silent", [](TScriptedPeer& p) { p.Send("220 ready\r\n"); }, "", 75},
      {"login refused",
       [](TScriptedPeer& p) {
         // The server has to offer AUTH PLAIN for a login to be tried. RSET comes first and gets
         // its own reply, so the 535 answers AUTH and leads to 77.
         p.Send("220 ready\r\n").ExpectLine().Send("250-hi\r\n250 AUTH PLAIN\r\n");
         p.ExpectLine().Send("250 reset\r\n").ExpectLine().Send("535 5.7.8 bad credentials\r\n");
       },
       "user = me\npassword = s3cret\n", 77},
      {"STARTTLS refused",
       [](TScriptedPeer& p) {
         // Though 454 is a temporary code, the status is 69 and not 75. The program also must not
         // go on without TLS, neither here nor when STARTTLS is not offered.
         p.Send("220 ready\r\n").ExpectLine().Send("250-hi\r\n250 STARTTLS\r\n");
         p.ExpectLine().Send("454 4.7.0 TLS not available\r\n");
       },
       "tls = starttls\n", 69},
      {"STARTTLS not offered",
       [](TScriptedPeer& p) { p.Send("220 ready\r\n").ExpectLine().Send("250 hi\r\n"); },
       "tls = starttls\n", 69},
  };
  for (const auto& c : cases) {
    TScriptedPeer peer;
    c.script(peer);
    peer.Start();
    std::string account = "[account]\nhost = 127.0.0.1\nport = " + std::to_string(peer.Port()) +
                          "\nfrom = me@example.org\ntimeout = 1000\n" + c.accountExtra;
    // tls = none is added unless the case sets the key itself, so that the key stands in the
    // section once.
    if (c.accountExtra.find("tls") == std::string::npos) account += "tls = none\n";
    const THome home(account);
    const std::string input = home.File("in.txt", "Subject: s\n\nbody\n");
    const TRun run = RunProgram(kSendmail, {"-oi", "a@example.org"}, home.Path(), input);
    EXPECT_EQ(run.ExitCode, c.exitCode) << c.name << ": " << run.Err;
    // Success must print nothing, as mailers may show the user what a sendmail program writes; a
    // failure has to say something.
    EXPECT_EQ(run.Err.empty(), c.exitCode == 0) << c.name << ": " << run.Err;
  }
}

TEST(SendmailExitStatus, FailuresBeforeAnyServerAndTheirPlainStatus) {
  // Port 1 has no server: each of these must stop before trying it, or
  // (refused, unknown host) report the attempt.
  const std::string account = "[account]\nhost = 127.0.0.1\nport = 1\ntls = none\n";
  // The account has no from key, which leaves a message without a sender unless -f gives one. The
  // cases that are meant to get further pass it.
  const struct {
    std::string name;
    std::string accountText;
    TLines args;
    std::string input;
    // The status under the sendmail name. The last column differs for the same failure: bad usage
    // is 2 and not 64, an account file error stays 78, and the others become 1.
    int sysexits;
    int plain;  // hongyan-send under its own name, the same failure
  } cases[] = {
      {"unknown option", account, {"-X", "a@x"}, "Subject: s\n\n", 64, 2},
      {"no recipient", account, {}, "Subject: s\n\n", 64, 2},
      {"no sender anywhere", account, {"a@x"}, "Subject: s\n\n", 64, 2},
      {"malformed header block", account, {"-f", "me@x", "a@x"},
       "Subject: s\nnot a header\n\n", 65, 1},
      {"account key unknown", account + "hots = x\n", {"-f", "me@x", "a@x"}, "Subject: s\n\n", 78,
       78},
      {"connection refused", account, {"-f", "me@x", "a@x"}, "Subject: s\n\n", 75, 1},
      {"host unknown", "[account]\nhost = no-such-host.invalid\ntls = none\n",
       {"-f", "me@x", "a@x"}, "Subject: s\n\n", 68, 1},
  };
  for (const auto& c : cases) {
    const THome home(c.accountText);
    const std::string input = home.File("in.txt", c.input);
    const TRun sendmail = RunProgram(kSendmail, c.args, home.Path(), input);
    EXPECT_EQ(sendmail.ExitCode, c.sysexits) << c.name << ": " << sendmail.Err;
    EXPECT_EQ(sendmail.Err.rfind("hongyan-sendmail: ", 0), 0u) << c.name << ": " << sendmail.Err;
    // -X has no counterpart in the translation below, which would pass it on as a recipient after
    // --to.
    if (c.name == "unknown option") continue;
    TLines args = {"--message", "-"};
    for (size_t i = 0; i < c.args.size(); ++i) {
      // Turns the sendmail arguments into those of hongyan-send: -f me@x a@x becomes
      // --envelope-from me@x --to a@x. The ++i takes the sender with its option, so it is not read
      // again as a recipient.
      if (c.args[i] == "-f") {
        args.insert(args.end(), {"--envelope-from", c.args[++i]});
      } else {
        args.insert(args.end(), {"--to", c.args[i]});
      }
    }
    // The case without arguments asks for the recipients in the headers. The message has none, so
    // the failure is still a missing recipient.
    if (c.args.empty()) args.push_back("-t");
    const TRun plain = RunProgram(HONGYAN_SEND, args, home.Path(), input);
    EXPECT_EQ(plain.ExitCode, c.plain) << c.name << ": " << plain.Err;
  }
  // Standard input that cannot be read.
  const THome home(account);
  // The home folder itself serves as standard input: it can be opened, but reading from it fails.
  // The result is 74 and not the 75 of a refused connection, so the message is read before the
  // server is tried.
  const TRun unreadable = RunProgram(kSendmail, {"-f", "me@x", "a@x"}, home.Path(), home.Path());
  EXPECT_EQ(unreadable.ExitCode, 74) << unreadable.Err;
}

}  // namespace
