/*
 * Runs a private Postfix instance as root, with its own configuration, queue, mail folder and log
 * in a temporary folder. The constructor picks the ports, writes main.cf and master.cf, and starts
 * the watchdog before Postfix, so that something can stop the instance if this process dies. Stop
 * goes the other way: Postfix first, then the watchdog is dismissed. Results are read from disk by
 * polling: WaitForLog and Problems look at the mail log, and NextMessage hands out each delivered
 * file once.
 */
#include "tests/support/PostfixServer.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace {

const char* const kPostfix = "/usr/sbin/postfix";

// Mail is delivered as this user, who owns the mail folder: Postfix
// delivers neither as root nor as its own user.
const char* const kDeliveryUser = "nobody";

// The result points to static storage that the next getpwnam may overwrite, so use it up before
// calling User again.
struct passwd* User(const char* name) {
  struct passwd* user = ::getpwnam(name);
  if (user == nullptr) throw std::runtime_error(std::string("no user ") + name);
  return user;
}

void Chown(const std::string& path, const struct passwd* user) {
  if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) {
    throw std::runtime_error("chown " + path + " failed");
  }
}

// The listener only serves to find a number; it is closed so that Postfix can bind the port
// itself.
int FreePort() {
  int port = 0;
  const int fd = ListenOnLoopback(1, 0, port);
  ::close(fd);
  return port;
}

// atoi skips leading blanks and gives 0 for text without a number. Stop checks for a pid above 0,
// because kill with pid 0 would address this process's own group.
pid_t MasterPid(const std::string& pidFile) {
  const std::string text = ReadFileBytes(pidFile);
  return static_cast<pid_t>(std::atoi(text.c_str()));
}

}  // namespace

const std::vector<std::string>& TPostfixServer::Mailboxes() {
  static const std::vector<std::string> mailboxes = {"ok@example.com", "other@example.com",
                                                     "third@example.com"};
  return mailboxes;
}

// An empty string means that the server can run here. The constructor turns any other answer into
// an exception.
std::string TPostfixServer::Unavailable() {
  if (::access(kPostfix, X_OK) != 0) return "Postfix is not installed (package postfix)";
  if (::geteuid() != 0) return "a private Postfix instance starts only as root";
  return std::string();
}

TPostfixServer::TPostfixServer(std::optional<TServerCertificate> startTLS)
    : startTLS_(std::move(startTLS)) {
  const std::string why = Unavailable();
  if (!why.empty()) throw std::runtime_error(why);
  // Postfix's own processes run as its users and must reach the folders.
  ::chmod(dir_.Path().c_str(), 0755);
  port_ = FreePort();
  if (startTLS_) submissionPort_ = FreePort();
  WriteConfiguration();
  StartWatchdog();
  // A constructor that throws gets no destructor call, so Stop cleans up here. It copes with a
  // start that failed early: without a pid file it only ends the watchdog.
  try {
    Start();
  } catch (...) {
    Stop();
    throw;
  }
}

TPostfixServer::~TPostfixServer() {
  Stop();
}

void TPostfixServer::WriteConfiguration() {
  for (const char* folder : {"etc", "spool", "data", "mail"}) fs::create_directory(Folder(folder));
  // Postfix keeps its data_directory under the account named by mail_owner, so the two have to
  // agree.
  Chown(Folder("data"), User("postfix"));
  // This pointer is used again for the uid and gid maps below, so no other user lookup may come in
  // between.
  const struct passwd* delivery = User(kDeliveryUser);
  Chown(Folder("mail"), delivery);

  std::string mailboxes;
  for (const std::string& mailbox : Mailboxes()) {
    mailboxes += (mailboxes.empty() ? "" : ", ") + mailbox + "=Maildir/";
  }
  // With mydestination empty no domain is local, so example.com is handled by the virtual delivery
  // agent alone. Postfix accepts a maillog_file only below one of the listed prefixes, hence the
  // temporary folder there, and it writes that file through the postlog service in master.cf.
  // Inline and static maps need no lookup tables built beforehand.
  const std::pair<std::string, std::string> settings[] = {
      {"compatibility_level", "3.6"},
      {"queue_directory", Folder("spool")},
      {"data_directory", Folder("data")},
      {"mail_owner", "postfix"},
      {"setgid_group", "postdrop"},
      {"myhostname", "mx.hongyan.test"},
      {"mydomain", "hongyan.test"},
      {"mydestination", ""},
      {"local_recipient_maps", ""},
      {"alias_maps", ""},
      {"alias_database", ""},
      {"inet_interfaces", "127.0.0.1"},
      {"inet_protocols", "ipv4"},
      {"mynetworks", "127.0.0.0/8"},
      {"smtpd_peername_lookup", "no"},
      {"maillog_file", Folder("maillog")},
      {"maillog_file_prefixes", dir_.Path()},
      {"virtual_mailbox_domains", "example.com"},
      {"virtual_mailbox_base", Folder("mail")},
      {"virtual_mailbox_maps", "inline:{ " + mailboxes + " }"},
      {"virtual_uid_maps", "static:" + std::to_string(delivery->pw_uid)},
      {"virtual_gid_maps", "static:" + std::to_string(delivery->pw_gid)},
      // The strict settings.
      {"smtpd_forbid_bare_newline", "reject"},
      {"smtpd_forbid_bare_newline_exclusions", ""},
      {"strict_rfc821_envelopes", "yes"},
      {"strict_7bit_headers", "yes"},
      {"strict_8bitmime_body", "yes"},
      {"strict_mime_encoding_domain", "yes"},
      {"smtpd_forbid_unauth_pipelining", "yes"},
  };
  std::string mainCf;
  for (const auto& [name, value] : settings) mainCf += name + " = " + value + "\n";
  if (startTLS_) {
    // Read by smtpd as root before it drops its privileges; the plain port
    // keeps the default level (no TLS offered).
    const std::pair<std::string, std::string> tls[] = {
        {"smtpd_tls_cert_file", startTLS_->CertFile},
        {"smtpd_tls_key_file", startTLS_->KeyFile},
        {"smtpd_tls_protocols", ">=TLSv1.2"},
        {"smtpd_tls_mandatory_protocols", ">=TLSv1.2"},
        {"smtpd_tls_loglevel", "1"},
    };
    for (const auto& [name, value] : tls) mainCf += name + " = " + value + "\n";
  }
  WriteFileBytes(Folder("etc/main.cf"), mainCf);

  // Only what receiving and delivering into a Maildir needs, none of it
  // chrooted (the chroot would need copies of system files).
  const std::string services[] = {
      "127.0.0.1:" + std::to_string(port_) + " inet n - n - - smtpd",
      "cleanup unix n - n - 0 cleanup",
      "qmgr unix n - n 300 1 qmgr",
      "rewrite unix - - n - - trivial-rewrite",
      "bounce unix - - n - 0 bounce",
      "defer unix - - n - 0 bounce",
      "trace unix - - n - 0 bounce",
      "verify unix - - n - 1 verify",
      "proxymap unix - - n - - proxymap",
      "error unix - - n - - error",
      "retry unix - - n - - error",
      "discard unix - - n - - discard",
      "virtual unix - n n - - virtual",
      "anvil unix - - n - 1 anvil",
      "scache unix - - n - 1 scache",
      "postlog unix-dgram n - n - 1 postlogd",
  };
  std::string masterCf;
  for (const std::string& service : services) masterCf += service + "\n";
  if (startTLS_) {
    // The -o option applies to this listener alone: clients must use STARTTLS here, while the
    // plain port keeps the default. The second entry, tlsmgr, serves the TLS sessions of smtpd.
    masterCf += "127.0.0.1:" + std::to_string(submissionPort_) +
                " inet n - n - - smtpd -o smtpd_tls_security_level=encrypt\n"
                "tlsmgr unix - - n 1000? 1 tlsmgr\n";
  }
  WriteFileBytes(Folder("etc/master.cf"), masterCf);
}

void TPostfixServer::Start() {
  // The queue folders with the owners and modes "postfix start" gives them
  // (its post-install step takes seconds); with them in place the slow
  // integrity checks of the whole installation can be skipped
  // (quick-start).
  const struct passwd* postfix = User("postfix");
  const struct group* postdrop = ::getgrnam("postdrop");
  if (postdrop == nullptr) throw std::runtime_error("no group postdrop");
  // Most queues are closed to all but their owner. The postdrop group may create files in maildrop
  // without listing it (0730) and may only pass through public (0710).
  const struct {
    const char* name;
    mode_t mode;
    gid_t group;
  } queues[] = {
      {"active", 0700, 0},
      {"bounce", 0700, 0},
      {"corrupt", 0700, 0},
      {"defer", 0700, 0},
      {"deferred", 0700, 0},
      {"flush", 0700, 0},
      {"hold", 0700, 0},
      {"incoming", 0700, 0},
      {"private", 0700, 0},
      {"saved", 0700, 0},
      {"trace", 0700, 0},
      {"maildrop", 0730, postdrop->gr_gid},
      {"public", 0710, postdrop->gr_gid},
  };
  for (const auto& queue : queues) {
    const std::string path = Folder("spool/") + queue.name;
    // The umask trims the mode given to mkdir, for example 0730 to 0710 under umask 022, so chmod
    // sets it again exactly. An existing folder counts as a failure, so this works on a fresh
    // spool only.
    if (::mkdir(path.c_str(), queue.mode) != 0 || ::chmod(path.c_str(), queue.mode) != 0 ||
        ::chown(path.c_str(), postfix->pw_uid, queue.group) != 0) {
      throw std::runtime_error("cannot make the queue folder " + path);
    }
  }
  fs::create_directory(Folder("spool/pid"));
  WriteFileBytes(Folder("spool/quick-start"), "");
  if (Run({kPostfix, "-c", Folder("etc"), "start"}) != 0) {
    throw std::runtime_error("postfix start failed: " + ReadFileBytes(Folder("commands.log")));
  }
  // The master opens the listening socket before it logs its start; a
  // probing connection would be logged as a lost one.
  if (!WaitForLog("daemon started")) {
    throw std::runtime_error("Postfix did not start: " + Log());
  }
}

void TPostfixServer::Stop() noexcept {
  const std::string pidFile = Folder("spool/pid/master.pid");
  if (fs::exists(pidFile)) {
    // The pid is read before the stop command, while the file still names the running master.
    const pid_t master = MasterPid(pidFile);
    Run({kPostfix, "-c", Folder("etc"), "stop"});
    // The master runs in the background and is not a child of this process, so waitpid cannot wait
    // for it. Signal 0 delivers nothing and only tells whether the process exists; 500 rounds of
    // 20 ms allow about 10 s before the abort.
    for (int i = 0; i < 500 && master > 0 && ::kill(master, 0) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (master > 0 && ::kill(master, 0) == 0) Run({kPostfix, "-c", Folder("etc"), "abort"});
  }
  // The watchdog is dismissed only now, so it would still act if this process died during the
  // stop. Resetting both members lets a second call pass over them.
  if (watchdogFd_ >= 0) {
    (void)!::write(watchdogFd_, "done\n", 5);
    ::close(watchdogFd_);
    watchdogFd_ = -1;
  }
  if (watchdog_ > 0) {
    int status = 0;
    ::waitpid(watchdog_, &status, 0);
    watchdog_ = -1;
  }
}

// A shell that waits on a pipe from this process: told "done", it exits;
// finding the pipe closed without it (this process died), it stops the
// instance and removes its folder.
void TPostfixServer::StartWatchdog() {
  int fds[2];
  // Close-on-exec matters for the write end: if the watchdog shell or a Postfix process inherited
  // a copy, the pipe would stay open after this process died and the shell would never see its
  // end. The read end survives as descriptor 0, because dup2 clears the flag on the copy.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The configuration folder is $1 and the temporary folder $2. Passing them as arguments spares
  // quoting them inside the script. The stop command gets 2 s before abort follows, and the folder
  // goes last.
  const std::string script = "read line; [ \"$line\" = done ] && exit 0; " + std::string(kPostfix) +
                             " -c \"$1\" stop >/dev/null 2>&1; sleep 2; " + kPostfix +
                             " -c \"$1\" abort >/dev/null 2>&1; rm -rf \"$2\"";
  const std::string etc = Folder("etc");
  const char* argv[] = {
      "/bin/sh",           "-c",   script.c_str(), "postfix-watchdog", etc.c_str(),
      dir_.Path().c_str(), nullptr};
  watchdog_ = ::fork();
  if (watchdog_ == 0) {
    ::dup2(fds[0], 0);
    // Not to be taken for one of the test's own children by a stray signal.
    ::setpgid(0, 0);
    ::execv(argv[0], const_cast<char**>(argv));
    ::_exit(127);
  }
  ::close(fds[0]);
  if (watchdog_ < 0) {
    ::close(fds[1]);
    throw std::runtime_error("fork failed");
  }
  // The kernel closes this descriptor however the process ends, even by SIGKILL, and that is what
  // wakes the shell.
  watchdogFd_ = fds[1];
}

// Returns the command's exit status, 127 when it could not be executed, and -1 when the fork
// failed or a signal ended it. The first argument has to be a full path, as execv does not search
// PATH.
int TPostfixServer::Run(const std::vector<std::string>& args) const {
  std::vector<char*> argv;
  // These pointers refer to the strings in args, which live until the child has finished.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const std::string log = Folder("commands.log");
  const pid_t child = ::fork();
  if (child == 0) {
    // Opened for appending, so the output of start, stop and abort collects in one file, which
    // Start quotes when it fails.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (child < 0) return -1;
  int status = 0;
  // A signal handled during the wait interrupts waitpid, which is then simply repeated.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the whole file on each call, and gives an empty string before Postfix has created it.
std::string TPostfixServer::Log() const {
  return fs::exists(Folder("maillog")) ? ReadFileBytes(Folder("maillog")) : std::string();
}

// Lists the log lines after offset that contain one of the signs. Passing the log size noted
// before an action limits the result to that action; an offset past the end gives an empty list.
std::vector<std::string> TPostfixServer::Problems(size_t offset) const {
  static const char* const kSigns[] = {" warning: ", " error: ",        " fatal: ",    " panic: ",
                                       " reject: ",  "lost connection", "improper use"};
  const std::string log = Log();
  std::vector<std::string> problems;
  size_t start = std::min(offset, log.size());
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    // A last line without its line break still counts and ends with the text.
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    for (const char* sign : kSigns) {
      if (line.find(sign) != std::string::npos) {
        problems.push_back(line);
        // One sign is enough; a line with both a warning and a reject is listed once.
        break;
      }
    }
    start = end + 1;
  }
  return problems;
}

// Only text that begins at or after offset counts, so an earlier occurrence does not satisfy the
// wait. The log is looked at before the clock, so even a wait of 0 ms gets one look.
bool TPostfixServer::WaitForLog(const std::string& text, size_t offset, int ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const std::string log = Log();
    if (log.size() > offset && log.find(text, offset) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Returns the oldest message not handed out before, or an empty string when none arrives in time.
// Files stay in the folder; taken_ remembers their names.
std::string TPostfixServer::NextMessage(int ms) {
  const fs::path inbox = Folder("mail/Maildir/new");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::error_code error;
    std::vector<std::pair<fs::file_time_type, std::string>> fresh;
    // The folder may not exist before the first delivery. With an error code the iterator then
    // equals the end, the loop does nothing and the polling goes on.
    for (const auto& entry : fs::directory_iterator(inbox, error)) {
      const std::string name = entry.path().filename().string();
      if (std::find(taken_.begin(), taken_.end(), name) == taken_.end()) {
        fresh.emplace_back(entry.last_write_time(error), name);
      }
    }
    if (!fresh.empty()) {
      // Directory order is arbitrary, so the pairs are compared: by file time first, and by name
      // when two times are equal.
      const auto oldest = std::min_element(fresh.begin(), fresh.end());
      taken_.push_back(oldest->second);
      return ReadFileBytes((inbox / oldest->second).string());
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
