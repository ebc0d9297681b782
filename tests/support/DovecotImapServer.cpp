#include "tests/support/DovecotImapServer.h"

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

int FreePort() {
  int port = 0;
  const int fd = ListenOnLoopback(1, 0, port);
  ::close(fd);
  return port;
}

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

std::string PythonString(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace

TDovecotImapServer::TDovecotImapServer(TDovecotImapOptions options) : options_(std::move(options)) {
  if (::access(kDovecot, X_OK) != 0) throw std::runtime_error("dovecot is not installed");
  // As root, the mail processes run as nobody, and their folders are theirs.
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    mailUid_ = nobody != nullptr ? nobody->pw_uid : 65534;
    mailGid_ = nobody != nullptr ? nobody->pw_gid : 65534;
  } else {
    mailUid_ = ::geteuid();
    mailGid_ = ::getegid();
  }
  ::chmod(dir_.Path().c_str(), 0755);
  for (const char* folder : {"base", "state", "mail"}) fs::create_directory(dir_.File(folder));
  mailRoot_ = dir_.File(std::string("mail/") + kUser);
  fs::create_directory(mailRoot_);
  GiveToMailUser(dir_.File("mail"));
  port_ = FreePort();
  tlsPort_ = FreePort();
  WriteConfiguration();

  pid_ = ::fork();
  if (pid_ == 0) {
    const std::string config = dir_.File("dovecot.conf");
    ::execl(kDovecot, kDovecot, "-F", "-c", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  try {
    WaitListening();
  } catch (...) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw;
  }
}

TDovecotImapServer::~TDovecotImapServer() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    ::usleep(50000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

std::string TDovecotImapServer::CAFile() {
  return TestCertificates().CAFile;
}

void TDovecotImapServer::WriteConfiguration() {
  const TTestCertificates& certificates = TestCertificates();
  const std::string internalUser = ::geteuid() == 0 ? "dovecot" : UserName(::geteuid());
  const std::string loginUser = ::geteuid() == 0 ? "dovenull" : UserName(::geteuid());
  WriteFileBytes(dir_.File("passwd"), std::string(kUser) + ":{PLAIN}" + kPassword + "\n");
  std::string special;
  if (!options_.SentFolder.empty()) {
    special += "  mailbox \"" + options_.SentFolder +
               "\" {\n    special_use = \\Sent\n  }\n";
  }
  special +=
      "  mailbox Drafts {\n    special_use = \\Drafts\n  }\n"
      "  mailbox Trash {\n    special_use = \\Trash\n  }\n";
  const std::string config =
      "protocols = imap\n"
      "listen = 127.0.0.1\n"
      "base_dir = " +
      dir_.File("base") +
      "\n"
      "state_dir = " +
      dir_.File("state") +
      "\n"
      "log_path = " +
      dir_.File("dovecot.log") +
      "\n"
      "default_internal_user = " +
      internalUser +
      "\n"
      "default_login_user = " +
      loginUser +
      "\n"
      "first_valid_uid = " +
      std::to_string(mailUid_) +
      "\n"
      "first_valid_gid = " +
      std::to_string(mailGid_) +
      "\n"
      "ssl = yes\n"
      "ssl_cert = <" +
      certificates.Localhost.CertFile +
      "\n"
      "ssl_key = <" +
      certificates.Localhost.KeyFile +
      "\n"
      "ssl_min_protocol = TLSv1.2\n"
      "disable_plaintext_auth = no\n"
      "auth_failure_delay = 0\n"
      "auth_mechanisms = plain login\n"
      "mail_location = maildir:" +
      dir_.File("mail") + "/%u" + (options_.SlashDelimiter ? ":LAYOUT=fs" : "") +
      "\n"
      "mail_max_userip_connections = 100\n" +
      (options_.CutDown ? "imap_capability = IMAP4rev1 IDLE\n" : "") +
      (options_.Compress ? "protocol imap {\n  mail_plugins = $mail_plugins imap_zlib\n}\n" : "") +
      "namespace inbox {\n"
      "  inbox = yes\n" +
      special +
      "}\n"
      "passdb {\n"
      "  driver = passwd-file\n"
      "  args = scheme=PLAIN " +
      dir_.File("passwd") +
      "\n"
      "}\n"
      "userdb {\n"
      "  driver = static\n"
      "  args = uid=" +
      std::to_string(mailUid_) + " gid=" + std::to_string(mailGid_) + " home=" + dir_.File("mail") +
      "/%u\n"
      "}\n"
      "service anvil {\n"
      "  unix_listener anvil-auth-penalty {\n"
      "    mode = 0\n"
      "  }\n"
      "}\n"
      "service imap-login {\n"
      "  inet_listener imap {\n"
      "    address = 127.0.0.1\n"
      "    port = " +
      std::to_string(port_) +
      "\n"
      "  }\n"
      "  inet_listener imaps {\n"
      "    address = 127.0.0.1\n"
      "    port = " +
      std::to_string(tlsPort_) +
      "\n"
      "    ssl = yes\n"
      "  }\n"
      "}\n";
  WriteFileBytes(dir_.File("dovecot.conf"), config);
}

void TDovecotImapServer::WaitListening() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Accepts(port_) || !Accepts(tlsPort_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      throw std::runtime_error("dovecot stopped at start-up: " + Log());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("dovecot did not listen within 20 s: " + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TDovecotImapServer::GiveToMailUser(const std::string& path) const {
  if (::geteuid() != 0) return;
  ::chown(path.c_str(), mailUid_, mailGid_);
  if (!fs::is_directory(path)) return;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) {
    ::chown(entry.path().c_str(), mailUid_, mailGid_);
  }
}

TPythonResult TDovecotImapServer::RunImaplib(const std::string& code) const {
  const std::string preamble =
      "import imaplib, ssl, sys\n"
      "context = ssl.create_default_context(cafile=" +
      PythonString(CAFile()) +
      ")\n"
      "M = imaplib.IMAP4('127.0.0.1', " +
      std::to_string(port_) +
      ")\n"
      "M.starttls(ssl_context=context)\n"
      "M.login(" +
      PythonString(kUser) + ", " + PythonString(kPassword) + ")\n";
  return RunPython(preamble + code + "\nM.logout()\n");
}

std::string TDovecotImapServer::Log() const {
  std::error_code error;
  return fs::exists(dir_.File("dovecot.log"), error) ? ReadFileBytes(dir_.File("dovecot.log"))
                                                     : std::string("(no log)");
}
