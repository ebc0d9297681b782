/*
 * Runs smtp_server.py as a child process and reads back the files it leaves in a temporary folder.
 * The constructor turns the options into arguments and blocks until the child reports its port;
 * closing the child's standard input later tells it to stop. Messages, Commands and Logins read
 * the files afresh on each call. RunEmailCheck stands apart and runs Python code on a parsed
 * message.
 */
#include "tests/support/SmtpServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace {

std::string ReadLineFrom(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Takes the next quoted string at or after pos and leaves pos just past its closing quote, so
// calls can follow one another: on "a@x", "b@x" from 0 it gives a@x and pos 5. An opening quote
// must lie ahead.
std::string JsonStringAt(const std::string& json, size_t& pos) {
  // Minimal reader for the envelope file: strings without escapes beyond \" and \\.
  std::string value;
  pos = json.find('"', pos) + 1;
  while (pos < json.size() && json[pos] != '"') {
    if (json[pos] == '\\' && pos + 1 < json.size()) ++pos;
    value += json[pos++];
  }
  ++pos;
  return value;
}

}  // namespace

TTestSmtpServer::TTestSmtpServer(const Options& options) {
  int toChild[2];
  int fromChild[2];
  // Without close-on-exec the child would keep a write end of its own standard input and never see
  // it close.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> args = {HONGYAN_PYTHON, SupportFile("smtp_server.py"), dir_.Path()};
  if (options.Port != 0) args.insert(args.end(), {"--port", std::to_string(options.Port)});
  if (!options.Credentials.empty()) {
    args.insert(args.end(), {"--auth", options.Credentials, "--mechanisms", options.Mechanisms});
  }
  args.insert(args.end(), {"--host", options.Host});
  if (options.TLS != TTLS::None) {
    args.insert(args.end(), {"--tls", options.TLS == TTLS::StartTLS ? "starttls" : "implicit",
                             "--cert", options.CertFile, "--key", options.KeyFile});
  }
  if (options.AuthRequiresTLS) args.push_back("--auth-require-tls");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    std::vector<char*> argv = ExecPointers(args);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  stdinFd_ = toChild[1];
  const std::string line = ReadLineFrom(fromChild[0]);
  ::close(fromChild[0]);
  // The destructor will not run after the throw, so the child is stopped and reaped here.
  if (line.rfind("PORT ", 0) != 0) {
    ::close(stdinFd_);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the test SMTP server did not start: '" + line + "'");
  }
  port_ = std::stoi(line.substr(5));
}

TTestSmtpServer::~TTestSmtpServer() {
  ::close(stdinFd_);  // the server stops when its standard input closes
  int status = 0;
  // Allows about five seconds (100 times 50 ms) for the exit before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    ::usleep(50000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

std::vector<TTestSmtpServer::Message> TTestSmtpServer::Messages() const {
  std::vector<Message> messages;
  for (int n = 0;; ++n) {
    const std::string base = dir_.File(std::to_string(n));
    if (!std::filesystem::exists(base + ".eml")) break;
    Message message;
    message.Data = ReadFileBytes(base + ".eml");
    const std::string json = ReadFileBytes(base + ".json");
    // 11 is the length of the key with its quotes, so the next quote found opens the value.
    size_t pos = json.find("\"mail_from\"") + 11;
    message.MailFrom = JsonStringAt(json, pos);
    const size_t listEnd = json.find(']', json.find("\"rcpt_tos\""));
    pos = json.find('[', json.find("\"rcpt_tos\""));
    while (true) {
      const size_t next = json.find('"', pos);
      // Stops at the list's closing bracket, as strings after it are not recipients.
      if (next == std::string::npos || next > listEnd) break;
      message.RcptTos.push_back(JsonStringAt(json, pos));
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

namespace {

std::vector<std::string> LogLines(const std::string& path) {
  std::vector<std::string> lines;
  if (!std::filesystem::exists(path)) return lines;
  const std::string log = ReadFileBytes(path);
  size_t start = 0;
  while (start < log.size()) {
    const size_t end = log.find('\n', start);
    lines.push_back(log.substr(start, end - start));
    // A last line without a newline counts too, and a final newline adds no empty line.
    start = end == std::string::npos ? log.size() : end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> TTestSmtpServer::Commands() const {
  return LogLines(dir_.File("commands.log"));
}

std::vector<std::string> TTestSmtpServer::Logins() const {
  return LogLines(dir_.File("logins.log"));
}

std::vector<std::string> TTestSmtpServer::WaitForCommands(size_t count, int timeoutMs) const {
  std::vector<std::string> commands = Commands();
  // Only the pauses are counted: a timeout of 50 ms allows three of 20 ms. After a timeout the
  // list is shorter than count, so callers must check its size.
  for (int waited = 0; commands.size() < count && waited < timeoutMs; waited += 20) {
    ::usleep(20000);
    commands = Commands();
  }
  return commands;
}

TPythonResult RunEmailCheck(const std::string& pythonCode, const std::string& messageBytes) {
  // pythonCode runs after this and can use raw, the bytes, and msg, the message parsed with the
  // default policy.
  const std::string prelude =
      "import sys, email, email.policy\n"
      "raw = open(sys.argv[1], 'rb').read()\n"
      "msg = email.message_from_bytes(raw, policy=email.policy.default)\n";
  return RunPython(prelude + pythonCode, messageBytes);
}
