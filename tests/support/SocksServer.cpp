/*
 * Runs a proxy program as a child process and treats it as started once its port accepts a
 * connection. The constructor makes up to three attempts, each of which picks a port, builds the
 * command line, forks and polls until the child accepts, exits or runs out of time. An attempt
 * that fails has already reaped its child, and the destructor stops the one that succeeded.
 */
#include "tests/support/SocksServer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

// Binding port 0 lets the system choose the number; closing the listener gives it up so that the
// proxy can bind it.
int FreeLoopbackPort() {
  int port = 0;
  ::close(ListenOnLoopback(1, 0, port));
  return port;
}

bool Accepts(int port) {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LoopbackAddress(port);
  const bool connected =
      ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

std::string DanteConfig(const std::string& logFile, int port) {
  std::string config = "logoutput: " + logFile +
                       "\n"
                       "internal: 127.0.0.1 port = " +
                       std::to_string(port) +
                       "\n"
                       "external: 127.0.0.1\n"
                       "clientmethod: none\n"
                       "socksmethod: none\n";
  // Started by root, Dante wants to be told whom to run as, before the rules.
  if (::geteuid() == 0) config += "user.privileged: root\nuser.unprivileged: nobody\n";
  return config +
         "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
         "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
}

}  // namespace

TTestSocksServer::TTestSocksServer(const Options& options) {
  // The port is picked free and then handed over, so another program may
  // take it in between; a proxy that cannot listen is started again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (StartOnFreePort(options)) return;
  }
  throw std::runtime_error("the test SOCKS proxy did not start: " + Log());
}

bool TTestSocksServer::StartOnFreePort(const Options& options) {
  port_ = FreeLoopbackPort();
  std::vector<std::string> args;
  if (options.Kind == TKind::Microsocks) {
    args = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_), "-b",
            "127.0.0.1"};
    if (!options.Username.empty()) {
      args.insert(args.end(), {"-u", options.Username, "-P", options.Password});
    }
  } else {
    WriteFileBytes(dir_.File("danted.conf"), DanteConfig(dir_.File("proxy.log"), port_));
    args = {"/usr/sbin/danted", "-f", dir_.File("danted.conf"), "-p", dir_.File("danted.pid"),
            "-N", "1"};
  }
  // Dante's own log and the output of either program share this file, which Log() reads; O_APPEND
  // keeps the text of earlier attempts.
  const std::string output = dir_.File("proxy.log");
  pid_ = ::fork();
  if (pid_ == 0) {
    const int log = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(log, 1);
    ::dup2(log, 2);
    std::vector<char*> argv = ExecPointers(args);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  for (int waited = 0; waited < 5000; waited += 20) {
    // Looks for an ended child before probing the port: if the proxy exited because another
    // program holds the port, that program's answer must not count as a start. Exit code 127 means
    // execv failed.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (Accepts(port_)) return true;
    ::usleep(20000);
  }
  Stop();
  return false;
}

TTestSocksServer::~TTestSocksServer() { Stop(); }

void TTestSocksServer::Stop() {
  // kill() with -1 would signal every process the user may signal, so nothing is sent without a
  // child.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 100 waits of 20 ms give the proxy 2 s to end on SIGTERM before SIGKILL, which it cannot
  // ignore.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    ::usleep(20000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string TTestSocksServer::Log() const {
  const std::string log = dir_.File("proxy.log");
  return std::filesystem::exists(log) ? ReadFileBytes(log) : std::string();
}
