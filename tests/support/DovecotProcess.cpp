/*
 * Runs a Dovecot process for the tests from a temporary folder. The constructor settles the mail
 * user, the folders and two ports; a derived class then fills its mailbox and calls Start with a
 * callback that builds the configuration. Start writes it, forks Dovecot and returns once both
 * ports accept connections, trying again with new ports when one was taken. The destructor ends
 * the process.
 */
#include "tests/support/DovecotProcess.h"

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "tests/support/TestCertificates.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kDovecot = "/usr/sbin/dovecot";

// Binds a listener, notes its port and closes it again so that Dovecot can bind it. Nothing
// reserves the port in between, which is why Start can retry.
int FreePort() {
  int port = 0;
  const int fd = ListenOnLoopback(1, 0, port);
  ::close(fd);
  return port;
}

// Makes one connection attempt and closes it at once; a refused connection counts as not listening
// yet.
bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = LoopbackAddress(port);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string UserName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "root";
}

// Gives Dovecot 100 waits of 50 ms, about 5 s, to end after SIGTERM, then kills it. Either way the
// process is reaped, so no zombie stays behind.
void Stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    ::usleep(50000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

}  // namespace

TDovecotProcess::TDovecotProcess() {
  if (::access(kDovecot, X_OK) != 0) throw std::runtime_error("dovecot is not installed");
  // Dovecot gives no mailbox to root: as root, the mail processes run as
  // nobody, and the folders they use become theirs.
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    // 65534 is the usual number of nobody, used when the system has no such account.
    mailUid_ = nobody != nullptr ? nobody->pw_uid : 65534;
    mailGid_ = nobody != nullptr ? nobody->pw_gid : 65534;
  } else {
    mailUid_ = ::geteuid();
    mailGid_ = ::getegid();
  }
  ::chmod(dir_.Path().c_str(), 0755);
  for (const char* folder : {"base", "state", "mail"}) fs::create_directory(dir_.File(folder));
  // These are first choices: Start may replace both, so the ports are to be read after it has
  // returned.
  port_ = FreePort();
  tlsPort_ = FreePort();
}

TDovecotProcess::~TDovecotProcess() {
  // A server whose start failed has no process left to stop.
  if (pid_ > 0) Stop(pid_);
}

// Besides returning the settings, this writes the password file they point to, so it needs the
// temporary folder to be writable. The mail user's ids appear both as the lowest valid ones and in
// the userdb, and the two must agree or Dovecot refuses the login.
std::string TDovecotProcess::CommonConfiguration(const std::string& protocol,
                                                 const std::string& mechanisms) const {
  const TTestCertificates& certificates = TestCertificates();
  // Only root can switch to Dovecot's own accounts. Otherwise every part of the server runs as the
  // current user.
  const std::string internalUser = ::geteuid() == 0 ? "dovecot" : UserName(::geteuid());
  const std::string loginUser = ::geteuid() == 0 ? "dovenull" : UserName(::geteuid());
  WriteFileBytes(dir_.File("passwd"), std::string(kUser) + ":{PLAIN}" + kPassword + "\n");
  return "protocols = " + protocol + "\n"
         "listen = 127.0.0.1\n"
         "base_dir = " + dir_.File("base") + "\n"
         "state_dir = " + dir_.File("state") + "\n"
         "log_path = " + dir_.File("dovecot.log") + "\n"
         "default_internal_user = " + internalUser + "\n"
         "default_login_user = " + loginUser + "\n"
         "first_valid_uid = " + std::to_string(mailUid_) + "\n"
         "first_valid_gid = " + std::to_string(mailGid_) + "\n"
         "ssl = yes\n"
         "ssl_cert = <" + certificates.Localhost.CertFile + "\n"
         "ssl_key = <" + certificates.Localhost.KeyFile + "\n"
         "ssl_min_protocol = TLSv1.2\n"
         "disable_plaintext_auth = no\n"
         // Refused logins answer at once; the tests refuse on purpose.
         "auth_failure_delay = 0\n"
         "auth_mechanisms = " + mechanisms + "\n"
         "passdb {\n"
         "  driver = passwd-file\n"
         "  args = scheme=PLAIN " + dir_.File("passwd") + "\n"
         "}\n"
         "userdb {\n"
         "  driver = static\n"
         "  args = uid=" + std::to_string(mailUid_) + " gid=" + std::to_string(mailGid_) +
         " home=" + dir_.File("mail") + "/%u\n"
         "}\n"
         // Nor does the penalty that slows down repeated refusals apply.
         "service anvil {\n"
         "  unix_listener anvil-auth-penalty {\n"
         "    mode = 0\n"
         "  }\n"
         "}\n";
}

// The names follow from the protocol: pop3 gives the service pop3-login with the listeners pop3
// and pop3s. The ports are read at the time of the call, so the text is out of date once Start
// picks new ones.
std::string TDovecotProcess::LoginService(const std::string& protocol) const {
  return "service " + protocol + "-login {\n"
         "  inet_listener " + protocol + " {\n"
         "    address = 127.0.0.1\n"
         "    port = " + std::to_string(port_) + "\n"
         "  }\n"
         "  inet_listener " + protocol + "s {\n"
         "    address = 127.0.0.1\n"
         "    port = " + std::to_string(tlsPort_) + "\n"
         "    ssl = yes\n"
         "  }\n"
         "}\n";
}

void TDovecotProcess::Start(const std::function<std::string()>& configuration) {
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    try {
      StartOnce(configuration());
      return;
    } catch (const std::runtime_error& error) {
      // The reason is known only from the log that WaitListening puts into its error text.
      const bool portTaken = std::string(error.what()).find("Address already in use") != std::string::npos;
      // Other errors go to the caller at once, and so does a taken port on the third attempt.
      if (!portTaken || attempt == kAttempts) throw;
      // The text is not searched for which port was taken, so both are replaced; the next call of
      // configuration picks them up.
      port_ = FreePort();
      tlsPort_ = FreePort();
    }
  }
}

void TDovecotProcess::StartOnce(const std::string& configuration) {
  const std::string config = dir_.File("dovecot.conf");
  WriteFileBytes(config, configuration);
  // The -F option keeps Dovecot in the foreground, so pid_ stays the server itself and can be
  // signalled and waited for. If the exec fails, the child leaves with 127 and never runs the
  // test's own code.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execl(kDovecot, kDovecot, "-F", "-c", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  try {
    WaitListening();
  } catch (...) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Tells the destructor that there is nothing to stop; it still runs when a derived constructor
    // fails in Start.
    pid_ = -1;
    throw;
  }
}

void TDovecotProcess::WaitListening() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Both listeners must answer, as they may not open at the same moment.
  while (!Accepts(port_) || !Accepts(tlsPort_)) {
    int status = 0;
    // Checking for an exited child reports a bad configuration at once, without waiting out the 20
    // s.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      throw std::runtime_error("dovecot stopped at start-up: " + Log());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("dovecot did not listen within 20 s: " + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Does nothing unless run as root, since only root can give files away. The path itself is changed
// first because the recursive walk yields only what lies below it; a plain file ends there.
void TDovecotProcess::GiveToMailUser(const std::string& path) const {
  if (::geteuid() != 0) return;
  ::chown(path.c_str(), mailUid_, mailGid_);
  if (!fs::is_directory(path)) return;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
    ::chown(entry.path().c_str(), mailUid_, mailGid_);
  }
}

std::string TDovecotProcess::Log() const {
  // With an error code, exists does not throw, so a failed check cannot replace the start-up error
  // being put together.
  std::error_code error;
  return fs::exists(dir_.File("dovecot.log"), error) ? ReadFileBytes(dir_.File("dovecot.log"))
                                                      : std::string("(no log)");
}
