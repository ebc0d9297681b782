/*
 * Runs a D-Bus session bus and a keyring daemon as child processes, with their folders under one
 * temporary directory, and works on the stored secrets by calling secret-tool. The constructor
 * makes the folders, starts the bus and then the keyring, which needs a listening bus to claim its
 * name on; stopping goes in the reverse order. Daemons and tools get the same environment, which
 * is how they find the same bus, and share one log that is quoted when a start fails.
 */
#include "tests/support/PrivateSecretStore.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

const char kBusDaemon[] = "/usr/bin/dbus-daemon";
const char kKeyringDaemon[] = "/usr/bin/gnome-keyring-daemon";
const char kBusSend[] = "/usr/bin/dbus-send";
const char kSecretTool[] = "/usr/bin/secret-tool";

// The caller owns both descriptors: Spawn leaves the parent's copies open, so the caller closes
// them after the call.
struct TChildFds {
  int In = -1;   // -1: /dev/null
  int Out = -1;  // -1: the log
};

// Starts program with environment; it dies with this process (the thread
// that starts it is the test's main thread), so a test that crashes leaves
// no daemon behind.
pid_t Spawn(std::vector<std::string> args, std::vector<std::string> environment,
            const std::string& log, TChildFds fds) {
  std::vector<char*> argv = ExecPointers(args);
  std::vector<char*> envp = ExecPointers(environment);
  const pid_t parent = ::getpid();
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If it died between fork and
    // prctl, the child already has another parent and would live on, so it leaves here.
    if (::getppid() != parent) ::_exit(127);
    const int in = fds.In >= 0 ? fds.In : ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(fds.Out >= 0 ? fds.Out : logFd, 1);
    ::dup2(logFd, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (logFd >= 0) ::close(logFd);
  if (child < 0) throw std::runtime_error("fork failed");
  return child;
}

// Sends SIGTERM and polls for about two seconds (100 times 20 ms) before SIGKILL. The child is
// reaped and pid becomes -1, so a second call does nothing.
void Stop(pid_t& pid) {
  // kill() takes 0 or -1 as a whole group of processes, so a daemon that never started must not
  // get that far.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  pid = -1;
}

}  // namespace

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& replaced) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // The name keeps its '=', so the replacement HOME=/tmp drops HOME=/root but leaves HOMEPAGE=x
    // alone.
    const std::string name = variable.substr(0, variable.find('=') + 1);
    bool kept = true;
    for (const std::string& replacement : replaced) {
      if (replacement.compare(0, name.size(), name) == 0) kept = false;
    }
    if (kept) result.push_back(variable);
  }
  result.insert(result.end(), replaced.begin(), replaced.end());
  return result;
}

std::pair<int, std::string> RunWithEnvironment(std::vector<std::string> args,
                                               std::vector<std::string> environment,
                                               const std::string& log, const std::string& input) {
  int out[2];
  // Close-on-exec leaves the program only the copies dup2 makes. With an inherited write end of
  // its own input it would never see that input end.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  int in[2] = {-1, -1};
  if (!input.empty() && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = Spawn(std::move(args), std::move(environment), log, {in[0], out[1]});
  ::close(out[1]);
  if (in[0] >= 0) {
    ::close(in[0]);
    // Small enough for the pipe's buffer.
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
  }
  std::string output;
  char buffer[4096];
  ssize_t count;
  // Drains the output before waitpid, since a program that fills the pipe blocks until someone
  // reads. End of file comes only once the parent's own write end is closed, as done above.
  while ((count = ::read(out[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
    if (count > 0) output.append(buffer, static_cast<size_t>(count));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // 127 can mean that execve failed; -1 stands for a program ended by a signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

bool TPrivateSecretStore::Installed() {
  return ::access(kBusDaemon, X_OK) == 0 && ::access(kKeyringDaemon, X_OK) == 0 &&
         ::access(kBusSend, X_OK) == 0 && ::access(kSecretTool, X_OK) == 0;
}

TPrivateSecretStore::TPrivateSecretStore() {
  for (const char* folder : {"home", "data", "runtime"}) {
    if (::mkdir(dir_.File(folder).c_str(), 0700) != 0) throw std::runtime_error("mkdir failed");
  }
  address_ = "unix:path=" + dir_.File("runtime/bus");
  // The destructor does not run for a constructor that throws, so daemons already started are
  // stopped here; Stop skips those still at -1.
  try {
    StartBus();
    StartKeyring();
  } catch (...) {
    Stop(keyring_);
    Stop(bus_);
    throw;
  }
}

TPrivateSecretStore::~TPrivateSecretStore() {
  Stop(keyring_);
  Stop(bus_);
}

std::optional<std::string> TPrivateSecretStore::Lookup(
    const std::vector<std::string>& attributes) const {
  std::vector<std::string> args{kSecretTool, "lookup"};
  args.insert(args.end(), attributes.begin(), attributes.end());
  auto [code, output] = RunWithEnvironment(args, DaemonEnvironment(), LogPath());
  if (code != 0) return std::nullopt;
  return output;
}

bool TPrivateSecretStore::Store(const std::vector<std::string>& attributes,
                                const std::string& password) const {
  std::vector<std::string> args{kSecretTool, "store", "--label=hongyan test"};
  args.insert(args.end(), attributes.begin(), attributes.end());
  // The password goes in through standard input and stays out of the argument list, which other
  // processes can read.
  return RunWithEnvironment(args, DaemonEnvironment(), LogPath(), password).first == 0;
}

void TPrivateSecretStore::Clear(const std::vector<std::string>& attributes) const {
  std::vector<std::string> args{kSecretTool, "clear"};
  args.insert(args.end(), attributes.begin(), attributes.end());
  RunWithEnvironment(args, DaemonEnvironment(), LogPath());
}

bool TPrivateSecretStore::Replace(const std::vector<std::string>& attributes,
                                  const std::optional<std::string>& password) const {
  Clear(attributes);
  // Without a password the result is true whatever Clear did, as its exit code is not looked at.
  return !password || Store(attributes, *password);
}

std::vector<std::string> TPrivateSecretStore::DaemonEnvironment() const {
  return EnvironmentWith({"HOME=" + dir_.File("home"), "XDG_DATA_HOME=" + dir_.File("data"),
                          "XDG_CONFIG_HOME=" + dir_.File("home/.config"),
                          "XDG_RUNTIME_DIR=" + dir_.File("runtime"),
                          "DBUS_SESSION_BUS_ADDRESS=" + address_});
}

void TPrivateSecretStore::StartBus() {
  const std::string config = dir_.File("bus.conf");
  WriteFileBytes(config,
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                 "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig>\n"
                 "  <type>session</type>\n"
                 "  <listen>" +
                     address_ +
                     "</listen>\n"
                     "  <auth>EXTERNAL</auth>\n"
                     "  <policy context=\"default\">\n"
                     "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                     "    <allow eavesdrop=\"true\"/>\n"
                     "    <allow own=\"*\"/>\n"
                     "  </policy>\n"
                     "</busconfig>\n");
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The address is printed once the bus listens.
  bus_ = Spawn({kBusDaemon, "--nofork", "--config-file=" + config, "--print-address=1"},
               DaemonEnvironment(), LogPath(), {-1, ready[1]});
  ::close(ready[1]);
  char buffer[512];
  ssize_t count;
  // Only the arrival of output matters, not its text. A count of 0 means the daemon closed the
  // pipe without printing, as when it exits early.
  while ((count = ::read(ready[0], buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  if (count <= 0) throw std::runtime_error("the session bus did not start: " + Log());
}

void TPrivateSecretStore::StartKeyring() {
  int password[2];
  if (::pipe2(password, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // With --unlock the daemon reads its password from standard input up to the end, so the write
  // end is closed right after the password is written.
  keyring_ = Spawn({kKeyringDaemon, "--foreground", "--unlock", "--components=secrets"},
                   DaemonEnvironment(), LogPath(), {password[0], -1});
  ::close(password[0]);
  (void)!::write(password[1], "throwaway", 9);
  ::close(password[1]);
  const std::vector<std::string> ownerQuery{kBusSend,
                                            "--bus=" + address_,
                                            "--print-reply",
                                            "--dest=org.freedesktop.DBus",
                                            "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus.NameHasOwner",
                                            "string:org.freedesktop.secrets"};
  // Gives up after 250 rounds, which is ten seconds of pauses plus the time the queries take.
  for (int i = 0; i < 250; ++i) {
    // A daemon that has exited is reaped at once and its pid cleared, so Stop does not later
    // signal a process that got the same number.
    if (::waitpid(keyring_, nullptr, WNOHANG) == keyring_) {
      keyring_ = -1;
      break;
    }
    const std::string reply = RunWithEnvironment(ownerQuery, DaemonEnvironment(), LogPath()).second;
    if (reply.find("boolean true") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  throw std::runtime_error("the secret store did not come up: " + Log());
}
