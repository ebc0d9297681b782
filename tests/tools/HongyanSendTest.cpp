/*
 * Runs the hongyan-send program as a child process against local servers and checks it from
 * outside: exit status, both output streams, the SMTP commands, the message that arrived and the
 * copy left on disk. RunSend does the running, with one poll loop that feeds standard input and
 * drains the outputs. Accepted messages go through ReaderView, where Python's email package turns
 * them into lines of text, so they are judged by a decoder other than the project's own.
 * TTestSmtpServer plays a working server and keeps what it received; TScriptedPeer plays a fixed
 * dialogue for refusals and silence, recorded in full before Start. The secure tests share their
 * servers, so they compare counts from before and after a run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <functional>
#include <regex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ScriptedPeer.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

// POSIX leaves this declaration to the program; CleanEnvironment walks the array.
extern char** environ;

namespace {

using TLines = std::vector<std::string>;

// ExitCode is the program's own status, 127 when it could not be executed, or 128 plus the signal
// number when a signal ended it. A run killed at the time limit thus shows 137, since SIGKILL is
// 9.
struct TRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
  std::string Echo;  // what the terminal on standard input showed
};

// Input and Typed exclude each other: once Typed is set, Input is not written. With neither, the
// program finds standard input already at its end.
struct TRunOptions {
  TLines Env;  // "NAME=value", added to the cleaned environment
  std::string Input;
  bool StderrIsTerminal = false;
  // Standard input is a terminal; this is typed at it once a password
  // prompt shows on standard error.
  std::optional<std::string> Typed;
};

TRunOptions WithEnv(TLines env) {
  TRunOptions options;
  options.Env = std::move(env);
  return options;
}

TRunOptions WithInput(std::string input) {
  TRunOptions options;
  options.Input = std::move(input);
  return options;
}

TRunOptions OnTerminal() {
  TRunOptions options;
  options.StderrIsTerminal = true;
  return options;
}

// The environment without the variables that choose the locale, carry a
// password or find the store, so that each test states its own; the store
// is a folder of the test's own (none there) unless the test names one.
std::vector<std::string> CleanEnvironment(const TLines& extra) {
  // Static, so the folder outlives this call and the path is still good while the program runs.
  // Nothing here creates "store" inside it.
  static const TTempDir noStore;
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The whole name is compared, so a variable that merely begins like one of these is kept. An
    // entry without "=" gives npos, and its full text then counts as the name.
    const std::string name = text.substr(0, text.find('='));
    if (name == "LC_ALL" || name == "LC_CTYPE" || name == "LANG" || name == "LANGUAGE" ||
        name == "HONGYAN_PASSWORD" || name == "HONGYAN_STORE" || name == "XDG_DATA_HOME") {
      continue;
    }
    env.push_back(text);
  }
  // rfind with position 0 can match only at the start, which makes it a test for a prefix.
  const bool namesStore = std::any_of(extra.begin(), extra.end(), [](const std::string& entry) {
    return entry.rfind("HONGYAN_STORE=", 0) == 0;
  });
  if (!namesStore) env.push_back("HONGYAN_STORE=" + noStore.File("store"));
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Standard error on a pseudo-terminal, so that the program sees a terminal.
int OpenTerminal(int& follower) {
  // The leader stays with the test and the follower goes to the child. O_NOCTTY keeps the terminal
  // from becoming the test program's controlling terminal, and O_CLOEXEC leaves the child with
  // only the copies made by dup2.
  const int leader = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (leader < 0 || ::grantpt(leader) != 0 || ::unlockpt(leader) != 0) return -1;
  // The follower can be opened only after grantpt and unlockpt have succeeded on the leader.
  follower = ::open(::ptsname(leader), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return follower < 0 ? -1 : leader;
}

// Runs hongyan-send with args and collects its output; one that runs for
// two minutes is killed.
TRun RunSend(const TLines& args, const TRunOptions& options = {}) {
  // Index 0 is the end that is read and index 1 the end that is written, as pipe2 fills them. A
  // terminal goes into the same slots: for standard input the child's follower is in[0] and the
  // leader in[1], for standard error the leader is err[0] and the child's follower err[1]. The
  // code after the fork can then treat both kinds alike.
  int in[2], out[2], err[2];
  if (options.Typed) {
    in[1] = OpenTerminal(in[0]);
    if (in[1] < 0) throw std::runtime_error("no pseudo-terminal");
  } else if (::pipe2(in, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (options.StderrIsTerminal) {
    err[0] = OpenTerminal(err[1]);
    if (err[0] < 0) throw std::runtime_error("no pseudo-terminal");
  } else if (::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  std::vector<std::string> argv = {HONGYAN_SEND};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = CleanEnvironment(options.Env);
  const pid_t pid = ::fork();
  // dup2 copies do not inherit the close-on-exec flag, so 0, 1 and 2 survive execve while the
  // original descriptors close there. The parent in turn closes its copies of the child's ends; if
  // it kept a write end, reading that pipe would not come to an end after the child has gone.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(HONGYAN_SEND, ExecPointers(argv).data(), ExecPointers(env).data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  // How much of Input has gone out. A pipe may take only a part at a time, and the next round
  // continues from here.
  size_t written = 0;
  int inFd = in[1];
  const int terminal = options.Typed ? in[1] : -1;
  // A negative descriptor is skipped by poll, so nothing is fed when there is no Input or when the
  // terminal is used instead.
  if (options.Input.empty() || options.Typed) inFd = -1;
  // Closed at once, so that a program reading standard input meets its end instead of waiting for
  // data. A terminal must stay open here, since it has yet to be typed at.
  if (options.Input.empty() && !options.Typed) ::close(in[1]);
  TRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Counts the output streams that have not ended. The loop runs until both have, not until the
  // process exits, so output still in a pipe at the exit is collected too.
  int open = 2;
  bool typed = false;
  // Slots 0 and 1 are the outputs, in the order of sinks below; slot 2 feeds Input and slot 3
  // reads back what the terminal shows.
  pollfd fds[4] = {
      {out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}, {terminal, POLLIN, 0}};
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    fds[2].fd = inFd;
    // Typed once, and only after the prompt has arrived: text typed earlier could reach the
    // terminal while its echo is still on and would then show up in Echo. The search covers all of
    // Err so far, so a prompt that comes in pieces is found as well.
    if (options.Typed && !typed && run.Err.find("Password for ") != std::string::npos) {
      typed = true;
      (void)!::write(terminal, options.Typed->data(), options.Typed->size());
    }
    // The wait is limited to 100 ms so that the deadline is looked at even when the program is
    // silent. A timeout and an interrupted call both just start the next round.
    if (::poll(fds, 4, 100) <= 0) continue;
    if (terminal >= 0 && (fds[3].revents & POLLIN) != 0) {
      char buffer[256];
      const ssize_t n = ::read(terminal, buffer, sizeof buffer);
      if (n > 0) run.Echo.append(buffer, static_cast<size_t>(n));
    }
    // Once the last user of the terminal has gone, poll would report the hang-up at once in each
    // round. Taking the slot out stops that; the descriptor itself stays open and is closed after
    // the loop.
    if ((fds[3].revents & (POLLHUP | POLLERR)) != 0) fds[3].fd = -1;
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      // With SIGPIPE ignored, writing to a program that has stopped reading returns -1, which ends
      // the feeding instead of killing the test program.
      const ssize_t n =
          ::write(inFd, options.Input.data() + written, options.Input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // Closing after the last byte is what tells the program that its input is complete.
      if (n < 0 || written == options.Input.size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
    std::string* sinks[2] = {&run.Out, &run.Err};
    for (int i = 0; i < 2; ++i) {
      // A hang-up can be reported without POLLIN, and the end of the stream shows only in a read,
      // so all three events lead to one.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        // End of a pipe; EIO once the terminal's last user has gone.
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  // Needed only when the hang-up took the leader out of its slot; otherwise the loop above has
  // closed it.
  if (terminal >= 0 && fds[3].fd < 0) ::close(terminal);
  // An output still open here means the deadline passed. The kill has to come before waitpid,
  // which would otherwise wait for as long as the program hangs.
  if (open > 0) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The last line gets a line feed too, and an empty list gives an empty string.
std::string Joined(const TLines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What a reader sees, by Python's email package: the decoded header
// fields, the content type, each text part's charset and lines, and each
// attachment's name, type, transfer encoding and size, and whether its
// decoded bytes equal the file given (in order) after the message.
constexpr const char* kReaderView = R"PY(
import binascii, email, email.policy, sys
raw = open(sys.argv[1], 'rb').read()
msg = email.message_from_bytes(raw, policy=email.policy.default)
files = iter(sys.argv[2:])
XXE = '+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'
UUE = '`' + ''.join(map(chr, range(33, 96)))
def uudecode(text, table):
    lines = text.replace('\r\n', '\n').split('\n')
    assert lines[0].startswith('begin 660 '), lines[0]
    body = lines[1:lines.index('end')]
    return b''.join(binascii.a2b_uu(l.translate(str.maketrans(table, UUE))) for l in body)
out = []
for name in ('Subject', 'From', 'To', 'Cc', 'Bcc', 'X-Mailer', 'X-Injected'):
    if msg[name] is not None:
        out.append(f'{name}: {msg[name]}')
out.append('type: ' + msg.get_content_type())
for part in msg.walk():
    if part.is_multipart():
        continue
    cte = part.get('Content-Transfer-Encoding', '')
    if part.get_content_maintype() == 'text':
        out.append(f'{part.get_content_type()} {part.get_content_charset()} {cte}')
        text = part.get_content().replace('\r\n', '\n').rstrip('\n')
        out += ['| ' + line for line in text.split('\n')]
        continue
    if cte == 'x-xxencode':
        data = uudecode(part.get_payload(), XXE)
    elif cte == 'x-uuencode':
        data = uudecode(part.get_payload(), UUE)
    else:
        data = part.get_content()
    same = 'same' if data == open(next(files), 'rb').read() else 'DIFFERENT'
    out.append(f'file {part.get_filename()} {part.get_content_type()} {cte} {len(data)} {same}')
sys.stdout.buffer.write('\n'.join(out).encode('utf-8') + b'\n')
)PY";

// files must name the originals in the order of the attachments: the script takes the next one for
// each part that is not text, and fails if they run out. A failing script is recorded as a test
// failure here, yet the output is still returned, so the caller's comparison adds its own message.
// A body line "Hello," comes back as "| Hello,", which keeps body text apart from header lines.
std::string ReaderView(const std::string& message, const TLines& files = {}) {
  const TPythonResult result = RunPython(kReaderView, message, files);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  return result.Output;
}

// Lines of text that begin with prefix.
TLines LinesStartingWith(const std::string& text, const std::string& prefix) {
  // A last line without a line feed counts as well: for "a\nb" the second search finds nothing,
  // the end becomes 3, "b" is taken, and the start of 4 ends the loop. Empty text gives no lines.
  TLines lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string PortOf(const TTestSmtpServer& server) {
  return std::to_string(server.Port());
}

// Body lines that exercise the text path: a leading dot, a line that is a
// dot, blanks before the line end, an "=", a line longer than a
// quoted-printable line.
const TLines kBodyLines = {
    "Hello,",
    ".a line that begins with a dot",
    ".",
    "trailing blanks   ",
    "tab\there = sign",
    std::string(150, 'x'),
    "-- ",
    "Sender",
};

TEST(HongyanSend, DeliversTheComposedMessage) {
  TTestSmtpServer server;
  TTempDir dir;
  WriteFileBytes(dir.File("body.txt"), Joined(kBodyLines));
  const std::string data = RandomBytes(100000, 7);
  // The blank in this name has to survive the attachment header, and the empty file below must
  // still arrive as an attachment of 0 bytes.
  WriteFileBytes(dir.File("data 1.bin"), data);
  WriteFileBytes(dir.File("empty.txt"), "");
  const TRun run = RunSend({"--port",    PortOf(server),
                            "--from",    "Sender Name <me@example.com>",
                            "--to",      "a@example.com, Bee <b@example.com>",
                            "--cc",      "c@example.com",
                            "--bcc",     "d@example.com",
                            "--subject", "Minutes of Tuesday",
                            "--body",    dir.File("body.txt"),
                            "--attach",  dir.File("data 1.bin"),
                            "--attach",  dir.File("empty.txt"),
                            "--helo",    "test.host",
                            "--mailer",  "hongyan-send test",
                            "--timeout", "20000"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // Not a terminal and no --progress: nothing to say.
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, "");

  // Nine are due: EHLO, RSET and MAIL, four RCPT for the two --to addresses, --cc and --bcc, then
  // DATA and QUIT.
  TLines commands = server.WaitForCommands(9);
  // The server takes SIZE: the estimate is close above the size received.
  ASSERT_GE(commands.size(), 3u);
  // The estimate is cut off the MAIL line and checked by itself, because its value depends on the
  // composed message. The rest of the line can then be compared literally with the other commands.
  std::smatch size;
  ASSERT_TRUE(std::regex_match(commands[2], size, std::regex("(.*) SIZE=([0-9]+)"))) << commands[2];
  const size_t estimate = std::stoul(size[2]);
  commands[2] = size[1].str();
  EXPECT_EQ(commands,
            (TLines{"EHLO test.host", "RSET", "MAIL FROM:<me@example.com>",
                    "RCPT TO:<a@example.com>", "RCPT TO:<b@example.com>", "RCPT TO:<c@example.com>",
                    "RCPT TO:<d@example.com>", "DATA", "QUIT"}));
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The announced size may not fall below the real one and may exceed it by at most a tenth: for
  // 140000 bytes received, anything from 140000 to 154000 passes.
  EXPECT_GE(estimate, messages[0].Data.size());
  EXPECT_LE(estimate, messages[0].Data.size() * 11 / 10);
  std::string text;
  for (const std::string& line : kBodyLines) text += "| " + line + "\n";
  // With no locale named, the text goes out as iso-8859-1. This block is expected twice, since the
  // message carries the body in two text parts ahead of the attachments.
  const std::string textPart = "text/plain iso-8859-1 quoted-printable\n" + text;
  EXPECT_EQ(ReaderView(messages[0].Data, {dir.File("data 1.bin"), dir.File("empty.txt")}),
            "Subject: Minutes of Tuesday\n"
            "From: Sender Name <me@example.com>\n"
            "To: a@example.com, Bee <b@example.com>\n"
            "Cc: c@example.com\n"
            "X-Mailer: hongyan-send test\n"
            "type: multipart/mixed\n" +
                textPart + textPart +
                "file data 1.bin application/octet-stream base64 100000 same\n"
                "file empty.txt application/octet-stream base64 0 same\n");
}

TEST(HongyanSend, TraditionalChineseUtf8ArgumentsGoOutInBig5) {
  // zh_TW.UTF-8 need not be installed: its name says UTF-8 arguments and a
  // Traditional Chinese (Big5) system.
  TTestSmtpServer server;
  TTempDir dir;
  // The last line begins with a dot, so dot-stuffing is exercised together with Big5 text.
  const TLines body = {"各位好，", "附件是會議紀錄。", ".點開頭的行"};
  WriteFileBytes(dir.File("body.txt"), Joined(body));
  WriteFileBytes(dir.File("報告 一.bin"), RandomBytes(3000, 3));
  const TRun run = RunSend({"--port", PortOf(server), "--from", "寄件人 <me@example.com>", "--to",
                            "收件人 <a@example.com>", "--subject", "鴻雁傳書：會議紀錄", "--body",
                            dir.File("body.txt"), "--attach", dir.File("報告 一.bin")},
                           WithEnv({"LANG=zh_TW.UTF-8"}));
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  std::string text;
  for (const std::string& line : body) text += "| " + line + "\n";
  const std::string textPart = "text/plain big5 quoted-printable\n" + text;
  EXPECT_EQ(ReaderView(messages[0].Data, {dir.File("報告 一.bin")}),
            "Subject: 鴻雁傳書：會議紀錄\n"
            "From: 寄件人 <me@example.com>\n"
            "To: 收件人 <a@example.com>\n"
            "type: multipart/mixed\n" +
                textPart + textPart +
                "file 報告 一.bin application/octet-stream base64 3000 same\n");
  // ReaderView decodes the header and so hides which character set carried it; only the raw
  // message shows that it was Big5.
  EXPECT_NE(messages[0].Data.find("Subject: =?Big5?B?"), std::string::npos) << messages[0].Data;
}

// On the same system, a field with a character Big5 readers cannot read
// goes out in UTF-8, and the others in Big5 as before.
TEST(HongyanSend, WhatBig5CannotHoldGoesOutInUtf8) {
  TTestSmtpServer server;
  TTempDir dir;
  // Either line alone would be enough: the text part has one character set, so a single character
  // that does not fit moves the whole body to UTF-8.
  WriteFileBytes(dir.File("body.txt"), Joined({"價格：€5", "简体 😀"}));
  WriteFileBytes(dir.File("简体 附件.bin"), RandomBytes(300, 4));
  const TRun run = RunSend({"--port", PortOf(server), "--from", "寄件人 <me@example.com>", "--to",
                            "收件人 <a@example.com>", "--subject", "简体与表情 😀", "--body",
                            dir.File("body.txt"), "--attach", dir.File("简体 附件.bin")},
                           WithEnv({"LANG=zh_TW.UTF-8"}));
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string textPart = "text/plain utf-8 quoted-printable\n| 價格：€5\n| 简体 😀\n";
  EXPECT_EQ(ReaderView(messages[0].Data, {dir.File("简体 附件.bin")}),
            "Subject: 简体与表情 😀\n"
            "From: 寄件人 <me@example.com>\n"
            "To: 收件人 <a@example.com>\n"
            "type: multipart/mixed\n" +
                textPart + textPart + "file 简体 附件.bin application/octet-stream base64 300 same\n");
  // The choice is made field by field. In the same message the subject is in UTF-8 while the
  // sender's name, which fits, stays in Big5.
  EXPECT_NE(messages[0].Data.find("Subject: =?UTF-8?B?"), std::string::npos) << messages[0].Data;
  EXPECT_NE(messages[0].Data.find("From: =?Big5?B?"), std::string::npos) << messages[0].Data;
}

// The bytes the message text took on the wire: what the server kept, plus
// the dot it took off each line that begins with one.
size_t WireSize(const std::string& data) {
  // For ".\r\nab\r\n" the data has 7 bytes; the first line begins with a dot and adds one, the
  // second does not, so the result is 8. The line with the single dot that ends the data is not
  // part of the count.
  size_t size = data.size();
  size_t at = 0;
  while (at < data.size()) {
    if (data[at] == '.') ++size;
    const size_t lineFeed = data.find('\n', at);
    if (lineFeed == std::string::npos) break;
    at = lineFeed + 1;
  }
  return size;
}

TEST(HongyanSend, ReadsTheBodyFromStandardInputAndCountsEveryByteInTheProgressLine) {
  TTestSmtpServer server;
  TTempDir dir;
  WriteFileBytes(dir.File("a.bin"), RandomBytes(200000, 5));
  const TRun run =
      RunSend({"--port", PortOf(server), "--from", "me@example.com", "--to", "a@example.com",
               "--body", "-", "--attach", dir.File("a.bin"), "--progress"},
              WithInput(Joined(kBodyLines)));
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const auto messages = server.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const TLines text = LinesStartingWith(ReaderView(messages[0].Data, {dir.File("a.bin")}), "| ");
  // Both text parts of the message contribute their lines, hence twice the number.
  EXPECT_EQ(text.size(), 2 * kBodyLines.size());
  EXPECT_EQ(text.front(), "| " + kBodyLines.front());

  // Redrawn in place with CR; the last state says all of it went.
  const std::string last = run.Err.substr(run.Err.rfind('\r') + 1);
  // Built from what the server received, not from anything the program reports, so the progress
  // line is checked against an independent count.
  const std::string total = std::to_string(WireSize(messages[0].Data));
  EXPECT_EQ(last, "sent " + total + " of " + total + " bytes (100%)\n") << run.Err;
}

TEST(HongyanSend, ShowsProgressByDefaultOnlyOnATerminal) {
  TTestSmtpServer server;
  const TLines args = {"--port",         PortOf(server), "--from",
                       "me@example.com", "--to",         "a@example.com"};
  // The two runs have the same arguments and differ only in what standard error is.
  const TRun onTerminal = RunSend(args, OnTerminal());
  ASSERT_EQ(onTerminal.ExitCode, 0) << onTerminal.Err;
  // Searched for instead of compared with the text after the last CR, as the test before does: a
  // terminal turns each LF into CR LF, so that CR may come after the message.
  EXPECT_TRUE(
      std::regex_search(onTerminal.Err, std::regex("sent [0-9]+ of [0-9]+ bytes \\(100%\\)")))
      << onTerminal.Err;
  const TRun onPipe = RunSend(args);
  ASSERT_EQ(onPipe.ExitCode, 0) << onPipe.Err;
  EXPECT_EQ(onPipe.Err, "");
}

TEST(HongyanSend, UuencodedAttachmentsAreLabelledForTheirReaders) {
  TTempDir dir;
  WriteFileBytes(dir.File("data.bin"), RandomBytes(5000, 9));
  WriteFileBytes(dir.File("empty.bin"), "");
  // The option is written in lower case in one row and in upper case in the other, so both
  // spellings have to be accepted.
  const std::pair<std::string, std::string> cases[] = {{"uue", "x-uuencode"},
                                                       {"XXE", "x-xxencode"}};
  for (const auto& [option, label] : cases) {
    // A fresh server for each encoding, so that exactly one message is expected on it.
    TTestSmtpServer server;
    const TRun run = RunSend({"--port", PortOf(server), "--from", "me@example.com", "--to",
                              "a@example.com", "--attachment-encoding", option, "--attach",
                              dir.File("data.bin"), "--attach", dir.File("empty.bin")});
    ASSERT_EQ(run.ExitCode, 0) << option << ": " << run.Err;
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u) << option;
    const std::string view =
        ReaderView(messages[0].Data, {dir.File("data.bin"), dir.File("empty.bin")});
    EXPECT_EQ(LinesStartingWith(view, "type"), TLines{"type: multipart/mixed"}) << option;
    // "same" means the script decoded the part with the alphabet its label promises and got the
    // original bytes. A wrong label would make it use the wrong table or treat the part as
    // something else.
    EXPECT_EQ(LinesStartingWith(view, "file"),
              (TLines{"file data.bin application/octet-stream " + label + " 5000 same",
                      "file empty.bin application/octet-stream " + label + " 0 same"}))
        << option;
  }
}

TEST(HongyanSend, LogsInWithThePasswordFromTheEnvironmentAFileOrACommand) {
  TTempDir dir;
  // Only the first line is the password. A login with the whole content would be refused.
  WriteFileBytes(dir.File("password"), "s3cret\nnot part of it\n");
  struct TCase {
    TLines extraArgs;
    TLines env;
    int exitCode;
  } cases[] = {
      {{}, {"HONGYAN_PASSWORD=s3cret"}, 0},
      {{"--password-file", dir.File("password")}, {}, 0},
      {{}, {"HONGYAN_PASSWORD=wrong"}, 1},
      // An option wins over the environment.
      {{"--password-file", dir.File("password")}, {"HONGYAN_PASSWORD=wrong"}, 0},
      {{"--password-command", "printf 's3cret\\nsecond line'"}, {"HONGYAN_PASSWORD=wrong"}, 0},
  };
  for (const TCase& c : cases) {
    // A new server for each case, so the count of messages starts from zero.
    TTestSmtpServer server({.Credentials = "user:s3cret"});
    // No TLS here: the clear-text login is chosen explicitly.
    TLines args = {"--port", PortOf(server),   "--user", "user", "--tls", "none", "--auth", "login",
                   "--from", "me@example.com", "--to",   "a@example.com"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const TRun run = RunSend(args, WithEnv(c.env));
    const std::string name =
        (c.extraArgs.empty() ? "" : c.extraArgs.front()) + (c.env.empty() ? "" : c.env.front());
    EXPECT_EQ(run.ExitCode, c.exitCode) << name << ": " << run.Err;
    // A refused login must also keep the message from going out, so the wrong password leaves the
    // server with none.
    EXPECT_EQ(server.Messages().size(), c.exitCode == 0 ? 1u : 0u) << name;
    const TLines commands = server.Commands();
    ASSERT_GE(commands.size(), 3u) << name;
    // Holds for the wrong password too: the method comes from --auth, before the server has judged
    // anything.
    EXPECT_EQ(commands[2], "AUTH LOGIN") << name;
    if (c.exitCode != 0) {
      EXPECT_NE(run.Err.find("hongyan-send: "), std::string::npos);
    }
  }
}

// The sender comes from --from, the account file's from, or a login name
// that is an address; with none the command is refused before any
// connection instead of sending MAIL FROM:<> without a From header.
TEST(HongyanSend, WithoutASenderNothingIsSent) {
  struct TCase {
    const char* name;
    std::string account;  // the [account] group's keys
    TLines args;
    std::string mailFrom;  // empty: refused as bad usage
  };
  const TCase cases[] = {
      {"no from anywhere", "", {}, ""},
      {"a login name that is no address", "user = chan\n", {"--password-file", "/dev/null"}, ""},
      {"an empty --from", "", {"--from", ""}, ""},
      {"the account's from", "from = Chan <chan@example.org>\n", {}, "chan@example.org"},
      {"the login name", "user = chan@example.org\n", {"--password-file", "PASSWORD"},
       "chan@example.org"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The user name is an address here, which lets the last case use it as the sender.
    TTestSmtpServer server({.Credentials = "chan@example.org:pw"});
    TTempDir dir;
    WriteFileBytes(dir.File("password"), "pw\n");
    // The case's keys come last and so fall into the [account] group, after the connection
    // settings that all cases share.
    WriteFileBytes(dir.File("hongyan.conf"),
                   "[account]\nhost = 127.0.0.1\ntls = none\nport = " + PortOf(server) + "\n" +
                       c.account);
    TLines args = {"--config", dir.File("hongyan.conf"), "--to", "a@example.com"};
    // The password file lies in this round's folder, whose path the table cannot know, so the word
    // PASSWORD in a case is exchanged for it here.
    for (const std::string& arg : c.args) args.push_back(arg == "PASSWORD" ? dir.File("password") : arg);
    const TRun run = RunSend(args);
    if (c.mailFrom.empty()) {
      EXPECT_EQ(run.ExitCode, 2) << run.Err;
      EXPECT_NE(run.Err.find("no sender: give --from"), std::string::npos) << run.Err;
      EXPECT_EQ(server.Commands(), TLines{}) << "nothing reaches the server";
    } else {
      ASSERT_EQ(run.ExitCode, 0) << run.Err;
      const auto messages = server.Messages();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].MailFrom, c.mailFrom);
      // The added line end lets the search below find the From field even if it is the first line
      // of the message.
      const std::string data = "\r\n" + messages[0].Data;
      const size_t from = data.find("\r\nFrom: ");
      ASSERT_NE(from, std::string::npos) << messages[0].Data;
      // Cuts out the From line alone. The search for its end starts 2 further on, past the CR LF
      // that the match itself begins with; without that the piece would be empty.
      EXPECT_NE(data.substr(from, data.find("\r\n", from + 2) - from).find(c.mailFrom),
                std::string::npos)
          << messages[0].Data;
    }
  }
  EXPECT_NE(RunSend({"--help"}).Out.find("login name when it is an address"), std::string::npos);
}

// With no other source, the password is asked on the terminal, its echo
// off; in a script (no terminal) the send stops with the reason.
TEST(HongyanSend, ALoginWithoutAPasswordSourceAsksOnTheTerminalOrSaysWhy) {
  // The blank and the two Chinese characters make sure the typed line is taken whole and its bytes
  // are not altered on the way to the login.
  TTestSmtpServer server({.Credentials = "user:s3cret 密碼"});
  const TLines args = {"--port", PortOf(server), "--user", "user", "--tls", "none", "--from",
                       "me@example.com", "--to", "a@example.com"};
  TRunOptions terminal = WithEnv({"LANG=C.UTF-8", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"});
  // The line feed stands for the Enter key; without it the terminal would not hand the line to the
  // program.
  terminal.Typed = "s3cret 密碼\n";
  const TRun asked = RunSend(args, terminal);
  EXPECT_EQ(asked.ExitCode, 0) << asked.Err;
  EXPECT_NE(asked.Err.find("Password for user at this machine: "), std::string::npos) << asked.Err;
  // Echo holds what came back from the terminal's leader side, so a password typed with the echo
  // on would be found in it.
  EXPECT_EQ(asked.Echo.find("s3cret"), std::string::npos) << "echoed: " << asked.Echo;
  EXPECT_EQ(server.Messages().size(), 1u);

  // No Typed this time, so standard input is a pipe already closed and there is nobody to ask.
  const TRun script =
      RunSend(args, WithEnv({"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"}));
  EXPECT_EQ(script.ExitCode, 2);
  EXPECT_NE(script.Err.find("standard input is no terminal to ask on"), std::string::npos)
      << script.Err;
  // Still the one message from the first run; the refused one added none.
  EXPECT_EQ(server.Messages().size(), 1u);
}

TEST(HongyanSend, BadUsageExitsWithTwoBeforeAnyConnection) {
  // Port 1 has no server: a usage error must come before any attempt.
  const TLines cases[] = {
      {"--port", "1"},
      {"--port", "1", "--bogus", "x", "--to", "a@example.com"},
      {"--port", "1", "--to", "a@example.com", "--bogus"},
      {"--port", "1", "--to"},
      {"--to", "a@example.com", "--port", "abc"},
      {"--to", "a@example.com", "--port", "0"},
      {"--to", "a@example.com", "--port", "65536"},
      {"--port", "1", "--to", "a@example.com", "--timeout", "-5"},
      {"--port", "1", "--to", "a@example.com", "--attachment-encoding", "base64"},
      {"--port", "1", "--to", "a@example.com", "--user", "me"},
      {"--port", "1", "--to", "a@example.com", "--tls", "ssl"},
      {"--port", "1", "--to", "a@example.com", "--tls"},
      {"--port", "1", "--to", "a@example.com", "--auth", "CRAM-MD5 "},
      {"--port", "1", "--to", "a@example.com", "--auth", "gssapi"},
      {"--port", "1", "--to", "a@example.com", "--password-file", "/dev/null",
       "--password-command", "true"},
  };
  // The status tells the two outcomes apart: an attempt to connect to port 1 ends with 1, as the
  // test of the exit statuses below checks, while bad usage ends with 2. The ports 0 and 65536 lie
  // just outside the range of 1 to 65535, and "CRAM-MD5 " with its trailing blank is not accepted
  // as the method's name.
  for (const TLines& args : cases) {
    const TRun run = RunSend(args);
    std::string shown;
    for (const std::string& arg : args) shown += arg + " ";
    EXPECT_EQ(run.ExitCode, 2) << shown << run.Err;
    // Scripts can rely on the program's name at the very start of the error, ahead of anything
    // else.
    EXPECT_EQ(run.Err.rfind("hongyan-send: ", 0), 0u) << shown << run.Err;
    EXPECT_EQ(run.Err.find("Socket Error"), std::string::npos) << shown << run.Err;
  }
  const TRun help = RunSend({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Out.rfind("Usage: hongyan-send", 0), 0u) << help.Out;
  const TRun version = RunSend({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out.rfind("hongyan-send ", 0), 0u) << version.Out;
}

// The dialogue up to the message text and the end-of-data line.
TScriptedPeer& UpToTheData(TScriptedPeer& peer) {
  // Answers, in turn, the connection, EHLO, RSET, MAIL, one RCPT and DATA, then waits for the line
  // with the single dot. It fits a message with one recipient only: a second RCPT would get the
  // 354 meant for DATA. The peer is returned so that a case can add the verdict, or its absence.
  peer.Send("220 ready\r\n").ExpectLine().Send("250 hi\r\n");
  peer.ExpectLine().Send("250 reset\r\n").ExpectLine().Send("250 sender ok\r\n");
  peer.ExpectLine().Send("250 recipient ok\r\n").ExpectLine().Send("354 go ahead\r\n");
  return peer.ExpectUntil("\r\n.\r\n");
}

TEST(HongyanSend, ExitsWithZeroOnlyAfterTheServerTookTheMessage) {
  // The message is the server's once it has answered 250 to the end of the data. Up to that point
  // a refusal, a closed connection or silence gives 1; after it, a QUIT without an answer no
  // longer changes the 0.
  struct TCase {
    std::string name;
    std::function<void(TScriptedPeer&)> script;
    int exitCode;
    std::string shown;  // on standard error
  } cases[] = {
      {"accepted, QUIT unanswered",
       [](TScriptedPeer& p) { UpToTheData(p).Send("250 queued\r\n").ExpectLine().Close(); }, 0, ""},
      {"end of data refused",
       [](TScriptedPeer& p) { UpToTheData(p).Send("554 5.7.1 rejected by policy\r\n"); }, 1,
       "rejected by policy"},
      {"closed before the verdict", [](TScriptedPeer& p) { UpToTheData(p).Close(); }, 1,
       "hongyan-send: "},
      {"recipient refused",
       [](TScriptedPeer& p) {
         // The 250s answer EHLO, RSET and MAIL, so that the 550 falls on RCPT and the dialogue
         // stops before DATA.
         p.Send("220 ready\r\n").ExpectLine().Send("250 hi\r\n").ExpectLine().Send("250 ok\r\n");
         p.ExpectLine().Send("250 ok\r\n").ExpectLine().Send("550 5.1.1 no such user\r\n");
       },
       1, "no such user"},
      {"silent after the greeting", [](TScriptedPeer& p) { p.Send("220 ready\r\n"); }, 1,
       "Read Timeout"},
  };
  for (const TCase& c : cases) {
    // The script is recorded first and played from Start on. The short timeout matters for the
    // peer that goes silent, which would otherwise hold up the test.
    TScriptedPeer peer;
    c.script(peer);
    peer.Start();
    const TRun run = RunSend({"--port", std::to_string(peer.Port()), "--from", "me@example.com",
                              "--to", "a@example.com", "--timeout", "500"});
    EXPECT_EQ(run.ExitCode, c.exitCode) << c.name << ": " << run.Err;
    // An empty text is found at position 0, so this check passes by itself for the accepted
    // message.
    EXPECT_NE(run.Err.find(c.shown), std::string::npos) << c.name << ": " << run.Err;
  }
  const TRun refused = RunSend({"--port", "1", "--from", "me@example.com", "--to", "a@example.com"});
  EXPECT_EQ(refused.ExitCode, 1) << refused.Err;
  EXPECT_NE(refused.Err.find("refused"), std::string::npos) << refused.Err;
}

TEST(HongyanSend, AnUnreadableAttachmentStopsBeforeTheServerIsContacted) {
  TTestSmtpServer server;
  TTempDir dir;
  // The readable file comes first, so stopping at the second shows that the files are looked at
  // before the connection is made and not one by one while sending.
  WriteFileBytes(dir.File("there.bin"), "x");
  const std::string missing = dir.File("不在.bin");
  const TRun run = RunSend({"--port", PortOf(server), "--from", "me@example.com", "--to",
                            "a@example.com", "--attach", dir.File("there.bin"), "--attach", missing},
                           WithEnv({"LC_ALL=zh_TW.UTF-8"}));
  EXPECT_EQ(run.ExitCode, 1);
  // The path comes back as it was given.
  EXPECT_NE(run.Err.find("Cannot open file \"" + missing + "\""), std::string::npos) << run.Err;
  EXPECT_EQ(server.Commands(), TLines{});
}

TEST(HongyanSend, LineBreaksInArgumentsStartNoCommandAndNoHeaderLine) {
  // One server serves all the cases, so that the commands of all the runs can be searched together
  // at the end.
  TTestSmtpServer server;
  const std::pair<std::string, std::string> cases[] = {
      {"--subject", "Hi\r\nX-Injected: subject"},
      {"--subject", "Hi\nBcc: evil@example.com"},
      {"--from", "me@example.com>\r\nRCPT TO:<evil@example.com"},
      {"--from", "Me\r\nX-Injected: from <me@example.com>"},
      {"--to", "a@example.com\r\nX-Injected: to"},
      {"--helo", "host\r\nRCPT TO:<evil@example.com>"},
      {"--mailer", "m\r\nX-Injected: mailer"},
  };
  for (const auto& [option, value] : cases) {
    const size_t before = server.Messages().size();
    TLines args = {"--port", PortOf(server),  "--from",    "me@example.com",
                   "--to",   "a@example.com", "--subject", "s"};
    // Added after the usual arguments, so --from, --to and --subject appear twice on the command
    // line in their cases.
    args.insert(args.end(), {option, value});
    const TRun run = RunSend(args);
    // Two outcomes are accepted: the value is sent without starting a line of its own, or the send
    // fails. Another status, such as that of a crash, is not.
    EXPECT_TRUE(run.ExitCode == 0 || run.ExitCode == 1) << option << ": " << run.Err;
    const auto messages = server.Messages();
    // After a failed send the server's last message belongs to an earlier case, so it is looked at
    // only when the count has grown.
    if (messages.size() > before) {
      const std::string view = ReaderView(messages.back().Data);
      EXPECT_EQ(LinesStartingWith(view, "X-Injected"), TLines{}) << option << "\n" << view;
      EXPECT_EQ(LinesStartingWith(view, "Bcc"), TLines{}) << option << "\n" << view;
    }
  }
  // The harmful values for --from, --helo and the second subject contain "evil", so a line break
  // that got through to the dialogue would show up here as a command with that word.
  for (const std::string& command : server.Commands()) {
    EXPECT_EQ(command.find("evil"), std::string::npos) << command;
  }
}

TEST(HongyanSend, LinksNoQt) {
  // The path stands in quotes so that a blank in it does not split the shell command.
  std::FILE* pipe = ::popen(("ldd '" + std::string(HONGYAN_SEND) + "'").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string libraries;
  char buffer[4096];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) libraries.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0);
  // Shows that ldd really listed the libraries; with an empty listing the search for Qt below
  // would prove nothing.
  EXPECT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
  EXPECT_EQ(libraries.find("libQt"), std::string::npos) << libraries;
}

// The secure sends: one server per configuration for the whole suite.
class HongyanSendSecure : public testing::Test {
 protected:
  // Runs once before the first test of the suite. The servers with TLS start from one set of
  // options and differ in a single field each: the implicit one in how TLS begins, the IPv6 one in
  // its host. The plain server has the same user and password but is given no TLS, which the
  // refusal cases need.
  static void SetUpTestSuite() {
    const TTestCertificates& certificates = TestCertificates();
    TTestSmtpServer::Options startTLS;
    startTLS.Credentials = "user:s3cret";
    startTLS.Mechanisms = "LOGIN,PLAIN,CRAM-MD5,XOAUTH2";
    startTLS.TLS = TTestSmtpServer::TTLS::StartTLS;
    startTLS.CertFile = certificates.Localhost.CertFile;
    startTLS.KeyFile = certificates.Localhost.KeyFile;
    startTLS.AuthRequiresTLS = true;
    startTLS_ = new TTestSmtpServer(startTLS);
    TTestSmtpServer::Options implicit = startTLS;
    implicit.TLS = TTestSmtpServer::TTLS::Implicit;
    implicit_ = new TTestSmtpServer(implicit);
    TTestSmtpServer::Options ipv6 = startTLS;
    ipv6.Host = "::1";
    ipv6_ = new TTestSmtpServer(ipv6);
    plain_ = new TTestSmtpServer({.Credentials = "user:s3cret"});
  }
  static void TearDownTestSuite() {
    // A pointer whose server was not created is still null, and deleting null does nothing.
    for (TTestSmtpServer* server : {startTLS_, implicit_, ipv6_, plain_}) delete server;
  }

  static TTestSmtpServer* startTLS_;
  static TTestSmtpServer* implicit_;
  static TTestSmtpServer* ipv6_;
  static TTestSmtpServer* plain_;
};

TTestSmtpServer* HongyanSendSecure::startTLS_ = nullptr;
TTestSmtpServer* HongyanSendSecure::implicit_ = nullptr;
TTestSmtpServer* HongyanSendSecure::ipv6_ = nullptr;
TTestSmtpServer* HongyanSendSecure::plain_ = nullptr;

TEST_F(HongyanSendSecure, SendsOverTLSOrRefusesWithTheReason) {
  const std::string ca = TestCertificates().CAFile;
  // The meaning of seen follows the exit code: for 0 it is the one login record the run must add,
  // otherwise a piece of the error text. The rows without --auth show the method chosen when none
  // is asked for, CRAM-MD5.
  const struct {
    std::string name;
    TTestSmtpServer* server;
    TLines args;
    int exitCode;
    std::string seen;  // the server's login record, or a text on standard error
  } cases[] = {
      {"STARTTLS, auto mechanism", startTLS_, {"--host", "127.0.0.1", "--ca-file", ca}, 0,
       "CRAM-MD5 user ok"},
      {"STARTTLS asked for, PLAIN", startTLS_,
       {"--host", "localhost", "--tls", "starttls", "--auth", "plain", "--ca-file", ca}, 0,
       "PLAIN user ok"},
      {"implicit TLS on localhost, which may be ::1 first", implicit_,
       {"--host", "localhost", "--tls", "implicit", "--auth", "LOGIN", "--ca-file", ca}, 0,
       "LOGIN user ok"},
      {"IPv6 literal, XOAUTH2", ipv6_,
       {"--host", "::1", "--auth", "xoauth2", "--ca-file", ca}, 0, "XOAUTH2 user ok"},
      {"IPv6 in brackets", ipv6_, {"--host", "[::1]", "--ca-file", ca}, 0, "CRAM-MD5 user ok"},
      {"wrong password", startTLS_, {"--host", "localhost", "--ca-file", ca, "--auth", "plain"}, 1,
       "Authentication credentials invalid"},
      {"CA not trusted", startTLS_, {"--host", "localhost"}, 1,
       "certificate verify failed: unable to get local issuer certificate"},
      {"login, no STARTTLS offered", plain_, {"--host", "127.0.0.1"}, 1,
       "the login would go out in clear text"},
      {"STARTTLS asked for, not offered", plain_, {"--host", "127.0.0.1", "--tls", "starttls"}, 1,
       "does not offer STARTTLS"},
      {"mechanism not offered", plain_, {"--tls", "none", "--auth", "cram-md5"}, 1,
       "does not offer the login method CRAM-MD5 (offered: LOGIN, PLAIN)"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    // The servers are shared by all tests of the suite and several rows use the same one, so only
    // the difference made by this run counts.
    const size_t loginsBefore = c.server->Logins().size();
    const size_t messagesBefore = c.server->Messages().size();
    const std::string trace = dir.File("trace.txt");
    TLines args = {"--port", PortOf(*c.server), "--user", "user", "--from", "me@example.com",
                   "--to", "a@example.com", "--trace", trace, "--timeout", "10000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The case's name decides which password is used, so renaming that row would turn it into a
    // login that succeeds.
    const std::string password = c.name == "wrong password" ? "wrong" : "s3cret";
    const TRun run = RunSend(args, WithEnv({"HONGYAN_PASSWORD=" + password}));
    EXPECT_EQ(run.ExitCode, c.exitCode) << c.name << ": " << run.Err;
    EXPECT_EQ(c.server->Messages().size(), messagesBefore + (c.exitCode == 0 ? 1 : 0)) << c.name;
    const TLines logins = c.server->Logins();
    if (c.exitCode == 0) {
      // The records added by this run, which must be exactly one. The failing cases are not
      // compared, as a rejected login may leave a record too.
      EXPECT_EQ(TLines(logins.begin() + static_cast<long>(loginsBefore), logins.end()),
                TLines{c.seen})
          << c.name;
      EXPECT_EQ(run.Err, "") << c.name;
    } else {
      EXPECT_EQ(run.Err.rfind("hongyan-send: ", 0), 0u) << c.name << ": " << run.Err;
      EXPECT_NE(run.Err.find(c.seen), std::string::npos) << c.name << ": " << run.Err;
    }
    // Time-stamped lines; no password in any form.
    const std::string written = ReadFileBytes(trace);
    // Twelve characters of time follow the date, so "2026-12-15 09:05:03.250 S: 220 " at the start
    // of a line matches. The greeting is expected in the refused cases too, since each of them
    // gets as far as talking to the server.
    EXPECT_TRUE(std::regex_search(written, std::regex("(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2} "
                                                      "[0-9:.]{12} S: 220 ")))
        << c.name << "\n" << written;
    for (const std::string& secret : {std::string("s3cret"), std::string("czNjcmV0"),
                                      std::string("zNjcmV0"), std::string("NjcmV0")}) {
      EXPECT_EQ(written.find(secret), std::string::npos) << c.name << "\n" << written;
    }
    if (c.exitCode == 0) {
      EXPECT_NE(written.find("TLS: TLSv1."), std::string::npos) << c.name << "\n" << written;
      // The trace has a note in place of the message, so the content that was sent is not to be
      // found there.
      EXPECT_NE(written.find("C: (message text)"), std::string::npos) << c.name << "\n" << written;
    }
  }
}

TEST_F(HongyanSendSecure, AFailingPasswordCommandStopsBeforeTheServerIsContacted) {
  // Other tests may already have used this server, so the count is compared instead of expecting
  // no commands.
  const size_t before = plain_->Commands().size();
  // The command prints the right password and then fails. If the output were used in spite of the
  // exit status, the login would succeed and the test would notice.
  const TRun run = RunSend({"--port", PortOf(*plain_), "--user", "user", "--tls", "none",
                            "--password-command", "echo s3cret; exit 3", "--from", "me@example.com",
                            "--to", "a@example.com"});
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  EXPECT_NE(run.Err.find("the password command failed (exit status 3)"), std::string::npos)
      << run.Err;
  EXPECT_EQ(plain_->Commands().size(), before);
}

TEST_F(HongyanSendSecure, TheEnvelopeSenderAndATraceOnStandardError) {
  const size_t before = startTLS_->Messages().size();
  // The two senders differ on purpose: --envelope-from has to appear in MAIL FROM, while the From
  // header keeps the address of --from. With "-" the trace goes to standard error, where RunSend
  // collects it.
  const TRun run = RunSend({"--port", PortOf(*startTLS_), "--host", "localhost", "--ca-file",
                            TestCertificates().CAFile, "--from", "Me <me@example.com>",
                            "--envelope-from", "bounces@example.com", "--to", "a@example.com",
                            "--trace", "-"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const auto messages = startTLS_->Messages();
  ASSERT_EQ(messages.size(), before + 1);
  EXPECT_EQ(messages.back().MailFrom, "bounces@example.com");
  EXPECT_EQ(LinesStartingWith(ReaderView(messages.back().Data), "From"),
            TLines{"From: Me <me@example.com>"});
  // The second EHLO follows the hand-shake, whose result is noted.
  EXPECT_TRUE(std::regex_search(run.Err, std::regex("C: STARTTLS\n.*S: 220 .*\n.*TLS: TLSv1\\.[23] "
                                                    "[^\n]*certificate [^\n]*CN=localhost\n.*C: EHLO ")))
      << run.Err;
}

// ---- The copy in the Sent folder ------------------------------------------

// The files of a store folder's cur/, new/ and tmp/, by sub-folder.
std::vector<std::string> FolderFiles(const std::string& folder) {
  // A sub-folder that does not exist is passed over, so a folder never created gives an empty
  // list. Files in tmp/ are listed as well, which makes a copy left there half delivered count
  // against the tests. The order within a sub-folder is whatever the file system returns.
  std::vector<std::string> files;
  for (const char* sub : {"cur", "new", "tmp"}) {
    const std::filesystem::path dir = std::filesystem::path(folder) / sub;
    if (!std::filesystem::exists(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      files.push_back(std::string(sub) + "/" + entry.path().filename().string());
    }
  }
  return files;
}

std::string WithLF(std::string text) {
  // Removes the CR of each pair and leaves a CR that stands elsewhere: "a\r\nb" is found at 1,
  // loses that character and becomes "a\nb". The text is the function's own copy, so the caller's
  // is untouched.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

TEST(HongyanSend, KeepsTheMessageSentInTheSentFolder) {
  // A copy is kept when save_sent asks for it or, without that key, when the account already has a
  // folder in the store. A "no" wins even over an existing store.
  struct TCase {
    const char* Name;
    const char* SaveSent;    // the account file's save_sent, "" for none
    bool StoreExists;        // the account already has a store folder
    const char* SentRecord;  // the folder the last sync saw marked \Sent
    const char* Expected;    // where the copy goes, "" for nowhere
  };
  const TCase cases[] = {
      {"asked for, no store yet", "yes", false, "", "default/Sent"},
      {"the store in use", "", true, "", "default/Sent"},
      {"the server's \\Sent folder", "", true, "\xe5\xaf\x84\xe4\xbb\xb6\xe5\x82\x99\xe4\xbb\xbd\n",
       "default/\xe5\xaf\x84\xe4\xbb\xb6\xe5\x82\x99\xe4\xbb\xbd"},
      {"turned off", "no", true, "", ""},
      {"only sending, no store", "", false, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestSmtpServer server;
    TTempDir dir;
    const std::string store = dir.File("store");
    if (c.StoreExists) std::filesystem::create_directories(store + "/default");
    // Creating the folder again is harmless, since create_directories does nothing for one that
    // exists. The record holds the folder's name and a line feed, and the copy has to go to that
    // folder instead of "Sent".
    if (*c.SentRecord) {
      std::filesystem::create_directories(store + "/default");
      WriteFileBytes(store + "/default/.hongyan-sync-sent", c.SentRecord);
    }
    // The save_sent line is left out altogether when the case gives no value, which is different
    // from giving one and leads to the default behaviour.
    WriteFileBytes(dir.File("account.conf"),
                   std::string("[account]\nhost = 127.0.0.1\nport = ") + PortOf(server) +
                       "\ntls = none\n" + (*c.SaveSent ? std::string("save_sent = ") + c.SaveSent + "\n" : ""));
    // Two lines begin with a dot. The copy has to hold them as written, without the extra dot each
    // of them gets on the wire.
    WriteFileBytes(dir.File("body.txt"), ".a line that begins with a dot\n.\nlast\n");
    const TRun run = RunSend({"--config", dir.File("account.conf"), "--from", "me@example.com",
                              "--to", "a@example.com", "--subject", "copy", "--body",
                              dir.File("body.txt")},
                             WithEnv({"HONGYAN_STORE=" + store}));
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    const auto messages = server.Messages();
    ASSERT_EQ(messages.size(), 1u);
    if (!*c.Expected) {
      EXPECT_FALSE(std::filesystem::exists(store + "/default/Sent"));
      continue;
    }
    const std::string folder = store + "/" + c.Expected;
    const std::vector<std::string> files = FolderFiles(folder);
    // Exactly one file over all three sub-folders, so nothing may be left behind in tmp/ either.
    ASSERT_EQ(files.size(), 1u);
    // In a Maildir, cur/ with the ending ":2,S" marks a message as seen, so the sender's own copy
    // does not show up as new. The length is tested first: "cur/" and ":2,S" take 8 characters
    // together, and a shorter name would let the two pieces overlap or the subtraction wrap
    // around.
    EXPECT_TRUE(files[0].rfind("cur/", 0) == 0 && files[0].size() > 7 &&
                files[0].compare(files[0].size() - 4, 4, ":2,S") == 0)
        << files[0];
    // Byte for byte what the server received, with LF line ends.
    EXPECT_EQ(ReadFileBytes(folder + "/" + files[0]), WithLF(messages[0].Data));
  }
}

TEST(HongyanSend, KeepsNoCopyOfARefusedMessage) {
  TScriptedPeer peer;
  // The refusal comes after the whole text has been received, the latest point at which a message
  // can still be turned down. A copy written before the verdict would therefore be caught.
  peer.Send("220 hi\r\n")
      .ExpectLine().Send("250 ok\r\n")  // EHLO
      .ExpectLine().Send("250 ok\r\n")  // RSET
      .ExpectLine().Send("250 ok\r\n")  // MAIL
      .ExpectLine().Send("250 ok\r\n")  // RCPT
      .ExpectLine().Send("354 go\r\n")  // DATA
      .ExpectUntil("\r\n.\r\n").Send("554 no\r\n")
      .ExpectLine().Send("221 bye\r\n")
      .Close();
  peer.Start();
  TTempDir dir;
  const std::string store = dir.File("store");
  std::filesystem::create_directories(store + "/default");  // a copy would be kept
  // A finished message file. No --to is given, so with -t the recipient has to come from its To
  // line.
  WriteFileBytes(dir.File("message.eml"), "From: me@example.com\nTo: a@example.com\n\nrefused\n");
  const TRun run = RunSend({"--host", "127.0.0.1", "--port", std::to_string(peer.Port()),
                            "--tls", "none", "--message", dir.File("message.eml"), "-t"},
                           WithEnv({"HONGYAN_STORE=" + store}));
  EXPECT_NE(run.ExitCode, 0) << run.Err;
  // Refused after the whole text went out.
  EXPECT_NE(peer.Received().find("\r\nrefused\r\n.\r\n"), std::string::npos) << peer.Received();
  // Covers tmp/ as well as cur/ and new/, and holds equally when the Sent folder was not created
  // at all.
  EXPECT_TRUE(FolderFiles(store + "/default/Sent").empty());
}

}  // namespace
