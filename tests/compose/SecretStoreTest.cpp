#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTextEdit>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compose/AccountSettings.h"
#include "compose/SettingsDialog.h"
#include "compose/Unit1.h"
#include "tests/compose/DialogAnswers.h"
#include "tests/compose/SettingsWindowSupport.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

const char kBusDaemon[] = "/usr/bin/dbus-daemon";
const char kKeyringDaemon[] = "/usr/bin/gnome-keyring-daemon";
const char kBusSend[] = "/usr/bin/dbus-send";
const char kSecretTool[] = "/usr/bin/secret-tool";

// The environment of this process with the given variables replaced.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& replaced) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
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

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

struct TChildFds {
  int In = -1;   // -1: /dev/null
  int Out = -1;  // -1: the log
};

// Starts program with environment; it dies with this process (the thread
// that starts it is the test's main thread), so a test that crashes leaves
// no daemon behind.
pid_t Spawn(std::vector<std::string> args, std::vector<std::string> environment,
            const std::string& log, TChildFds fds) {
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(environment);
  const pid_t parent = ::getpid();
  const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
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

// Runs a program to its end: its exit code and standard output.
std::pair<int, std::string> Run(std::vector<std::string> args, std::vector<std::string> environment,
                                const std::string& log) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = Spawn(std::move(args), std::move(environment), log, {-1, out[1]});
  ::close(out[1]);
  std::string output;
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(out[0], buffer, sizeof buffer)) > 0 || (count < 0 && errno == EINTR)) {
    if (count > 0) output.append(buffer, static_cast<size_t>(count));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

void Stop(pid_t& pid) {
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

// A session bus of its own with a secret store on it, unlocked with a
// throwaway password. The store keeps its files in a temporary folder; the
// bus starts no service on demand, so nothing of the machine's user is
// ever reached.
class TPrivateSecretStore {
 public:
  static bool Installed() {
    return ::access(kBusDaemon, X_OK) == 0 && ::access(kKeyringDaemon, X_OK) == 0 &&
           ::access(kBusSend, X_OK) == 0 && ::access(kSecretTool, X_OK) == 0;
  }

  TPrivateSecretStore() {
    for (const char* folder : {"home", "data", "runtime"}) {
      if (::mkdir(dir_.File(folder).c_str(), 0700) != 0) throw std::runtime_error("mkdir failed");
    }
    address_ = "unix:path=" + dir_.File("runtime/bus");
    try {
      StartBus();
      StartKeyring();
    } catch (...) {
      Stop(keyring_);
      Stop(bus_);
      throw;
    }
  }
  ~TPrivateSecretStore() {
    Stop(keyring_);
    Stop(bus_);
  }
  TPrivateSecretStore(const TPrivateSecretStore&) = delete;
  TPrivateSecretStore& operator=(const TPrivateSecretStore&) = delete;

  const std::string& Address() const { return address_; }
  std::string Log() const { return ReadFileBytes(LogPath()); }
  std::string LogPath() const { return dir_.File("daemons.log"); }

  // What secret-tool, a reader of its own, finds under these attributes
  // ("name", "value", ...); nothing when the lookup fails.
  std::optional<std::string> Lookup(const std::vector<std::string>& attributes) const {
    std::vector<std::string> args{kSecretTool, "lookup"};
    args.insert(args.end(), attributes.begin(), attributes.end());
    auto [code, output] = Run(args, DaemonEnvironment(), dir_.File("daemons.log"));
    if (code != 0) return std::nullopt;
    return output;
  }

 private:
  std::vector<std::string> DaemonEnvironment() const {
    return EnvironmentWith({"HOME=" + dir_.File("home"), "XDG_DATA_HOME=" + dir_.File("data"),
                            "XDG_CONFIG_HOME=" + dir_.File("home/.config"),
                            "XDG_RUNTIME_DIR=" + dir_.File("runtime"),
                            "DBUS_SESSION_BUS_ADDRESS=" + address_});
  }

  void StartBus() {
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
                 DaemonEnvironment(), dir_.File("daemons.log"), {-1, ready[1]});
    ::close(ready[1]);
    char buffer[512];
    ssize_t count;
    while ((count = ::read(ready[0], buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    if (count <= 0) throw std::runtime_error("the session bus did not start: " + Log());
  }

  void StartKeyring() {
    int password[2];
    if (::pipe2(password, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    keyring_ = Spawn({kKeyringDaemon, "--foreground", "--unlock", "--components=secrets"},
                     DaemonEnvironment(), dir_.File("daemons.log"), {password[0], -1});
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
    for (int i = 0; i < 250; ++i) {
      if (::waitpid(keyring_, nullptr, WNOHANG) == keyring_) {
        keyring_ = -1;
        break;
      }
      const std::string reply =
          Run(ownerQuery, DaemonEnvironment(), dir_.File("daemons.log")).second;
      if (reply.find("boolean true") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    throw std::runtime_error("the secret store did not come up: " + Log());
  }

  TTempDir dir_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
};

// Windows of this process reach the private store through the session bus.
class SecretStoreWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!TPrivateSecretStore::Installed()) return;
    if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) savedBus_ = previous;
    try {
      store_ = std::make_unique<TPrivateSecretStore>();
    } catch (const std::exception& error) {
      failure_ = error.what();
      return;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", store_->Address().c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (store_ == nullptr) return;  // the bus address was never changed
    store_.reset();
    if (savedBus_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

  void SetUp() override {
    if (!TPrivateSecretStore::Installed()) {
      GTEST_SKIP() << "dbus-daemon, gnome-keyring or libsecret-tools is not installed";
    }
    ASSERT_NE(store_, nullptr) << failure_;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(AccountFilePath()).path()));
    std::remove(AccountFilePath().toStdString().c_str());
    SetSystemLocale(kTaiwan);
  }
  void TearDown() override { std::remove(AccountFilePath().toStdString().c_str()); }

  std::unique_ptr<TForm1> NewWindow() { return NewActiveWindow(); }

  // Sends a message from form; the text of the result box.
  QString Send(TForm1& form) {
    form.Edit1->setText(QStringLiteral("wong@example.org"));
    form.Edit2->setText(QStringLiteral("chan@example.org"));
    form.Edit3->setText(QStringLiteral("密碼庫"));
    form.RichEdit1->setPlainText(QStringLiteral("密碼來自密碼庫"));
    return SendAndReadResult(answers, form);
  }

  static inline std::unique_ptr<TPrivateSecretStore> store_;
  static inline std::optional<std::string> savedBus_;
  static inline std::string failure_;
  TDialogAnswers answers;
};

// The dialog's password goes to the secret store and not to the file; a
// new window, which remembers nothing, logs in with it without asking.
TEST_F(SecretStoreWindowTest, TheSavedPasswordComesBackFromTheStoreWithoutAPrompt) {
  TTestSmtpServer server(StartTLSLoginServer("chan:s3cret 密碼"));
  const QString password = QStringLiteral("s3cret 密碼");

  auto form = NewWindow();
  answers.Expect<TSettingsDialog>([&](TSettingsDialog* dialog) {
    AcceptLoginSettings(dialog, server.Port(), QStringLiteral("chan"), password);
  });
  QTest::mouseClick(form->SettingsButton, Qt::LeftButton);
  form.reset();

  const std::string file = ReadFileBytes(AccountFilePath().toStdString());
  EXPECT_NE(file.find("chan"), std::string::npos) << file;
  EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
  EXPECT_EQ(store_->Lookup({"server", "hongyan", "user", "smtp:chan@localhost"}),
            password.toStdString())
      << store_->Log();

  form = NewWindow();
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_EQ(form->Label7->text(), "連線成功");
  EXPECT_EQ(Send(*form), "發送成功！！");
  EXPECT_EQ(server.Logins(), std::vector<std::string>{"PLAIN chan ok"});

#ifdef HONGYAN_SEND
  // hongyan-send, from a script (no terminal, no other password source),
  // logs in with the same item.
  const auto [code, output] =
      ::Run({HONGYAN_SEND, "--from", "me@example.org", "--to", "a@example.org", "--subject", "x"},
          EnvironmentWith({"DBUS_SESSION_BUS_ADDRESS=" + store_->Address()}), store_->LogPath());
  EXPECT_EQ(code, 0) << store_->Log();
  EXPECT_EQ(server.Logins(), (std::vector<std::string>{"PLAIN chan ok", "PLAIN chan ok"}));
#endif
}

// A password typed at the prompt is stored only once the server accepts
// it: a mistyped one is refused, asked again and never kept.
TEST_F(SecretStoreWindowTest, ATypedPasswordIsStoredOnlyOnceTheServerAcceptsIt) {
  TTestSmtpServer server(StartTLSLoginServer("lee:right 密碼"));
  const std::vector<std::string> entry{"server", "hongyan", "user", "smtp:lee@localhost"};

  auto form = NewWindow();
  answers.Expect<TSettingsDialog>([&](TSettingsDialog* dialog) {
    AcceptLoginSettings(dialog, server.Port(), QStringLiteral("lee"), QString());
  });
  QTest::mouseClick(form->SettingsButton, Qt::LeftButton);
  const auto typeAtPrompt = [&](const QString& password) {
    answers.Expect<QInputDialog>([password](QInputDialog* prompt) {
      prompt->setTextValue(password);
      prompt->accept();
    });
  };

  typeAtPrompt(QStringLiteral("wrong"));
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_EQ(form->Label7->text(), "連線成功");
  const QString refused = Send(*form);
  EXPECT_TRUE(refused.startsWith(QStringLiteral("發送失敗！！ / 登入失敗：使用者名稱或密碼錯誤。\n535")))
      << refused.toStdString();
  EXPECT_EQ(store_->Lookup(entry), std::nullopt) << store_->Log();

  typeAtPrompt(QStringLiteral("right 密碼"));
  EXPECT_EQ(Send(*form), "發送成功！！");
  EXPECT_EQ(store_->Lookup(entry), "right 密碼") << store_->Log();
  form.reset();
  form = NewWindow();
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  EXPECT_EQ(Send(*form), "發送成功！！") << "no prompt: the store has the password that works";
  EXPECT_EQ(server.Logins(),
            (std::vector<std::string>{"PLAIN lee refused", "PLAIN lee ok", "PLAIN lee ok"}));
}

}  // namespace
